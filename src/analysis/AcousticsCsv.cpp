/*
 * Turns room-acoustics and distortion results into CSV text, writes text to disk, and reduces
 * header names to ASCII. The table functions collect each row as a list of fields and pass it to
 * line, which only joins them, so free text has to go through field and values through number
 * beforehand. The whole text is built in memory first; writeCsvFile then has writeTextBytes put it
 * under a temporary name and lets StagedFiles move it into place. No state is kept between calls.
 */
#include "analysis/AcousticsCsv.h"

#include "analysis/StagedFiles.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// Text without a special character is returned as it is. Otherwise the whole field is wrapped and
// each inner quote doubled, so 5" pipe becomes "5"" pipe".
std::string field (const std::string& text)
{
    if (text.find_first_of (",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string ("\"\"") : std::string (1, c);
    return quoted + "\"";
}

// Infinities give an empty field just as NaN does. Large values turn to exponent form: 1234567 is
// written as 1.23457e+06.
std::string number (double value)
{
    if (! std::isfinite (value))
        return {};
    char text[32];
    std::snprintf (text, sizeof (text), "%.6g", value);
    return text;
}

// The fields must already be quoted where they need it, because a comma inside one would be taken
// for a separator here.
std::string line (const std::vector<std::string>& fields)
{
    std::string text;
    for (size_t i = 0; i < fields.size(); ++i)
        text += (i > 0 ? "," : "") + fields[i];
    return text + "\r\n";
}

// A result with no matching name still gets its column, so the later fields stay under their
// headings.
std::string nameAt (const std::vector<std::string>& names, size_t i)
{
    return field (i < names.size() ? names[i] : std::string());
}

// The order of the pushes must match the header in acousticsTableCsv: 3 leading fields, 3 for each
// of the 3 decay times and 6 more make its 18 columns. The name goes in unchanged, so the caller
// passes it already quoted by nameAt, while the label is quoted here.
std::vector<std::string> bandRow (const std::string& name, const BandAcoustics& b)
{
    // A centre that is not above zero is left empty rather than printed as a frequency.
    std::vector<std::string> row { name, field (b.label), b.centreHz > 0.0 ? number (b.centreHz) : std::string() };
    for (const ReverberationTime& t : { b.edt, b.t20, b.t30 })
    {
        row.push_back (number (t.seconds));
        row.push_back (number (t.r));
        row.push_back (t.flagged ? "1" : "0");
    }
    // Two values change unit to suit their headings: a d50 of 0.5 is written as 50 (%), a
    // tsSeconds of 0.08 as 80 (ms).
    for (double v : { b.c50Db, b.c80Db, b.d50 * 100.0, b.tsSeconds * 1000.0, b.inrDb, b.truncationSeconds })
        row.push_back (number (v));
    return row;
}
} // namespace

std::string acousticsTableCsv (const std::vector<std::string>& names, const std::vector<RoomAcoustics>& results)
{
    std::string text = line ({ "Response", "Band", "Centre (Hz)", "EDT (s)", "EDT r", "EDT flagged", "T20 (s)",
                               "T20 r", "T20 flagged", "T30 (s)", "T30 r", "T30 flagged", "C50 (dB)", "C80 (dB)",
                               "D50 (%)", "Ts (ms)", "INR (dB)", "Truncation (s)" });
    for (size_t i = 0; i < results.size(); ++i)
    {
        const RoomAcoustics& r = results[i];
        if (! r.valid)
        {
            // This row has only two fields, fewer than the header, so a reader must accept short
            // rows.
            text += line ({ nameAt (names, i), field (r.error) });
            continue;
        }
        for (const BandAcoustics& band : r.bands)
            text += line (bandRow (nameAt (names, i), band));
        text += line (bandRow (nameAt (names, i), r.broadband));
    }
    return text;
}

std::string distortionCurvesCsv (const std::vector<std::string>& names, const std::vector<DistortionCurves>& curves)
{
    std::string text = line ({ "Response", "Frequency (Hz)", "H2 (dB)", "H3 (dB)", "H4 (dB)", "H5 (dB)", "THD (%)", "THD (dB)" });
    for (size_t i = 0; i < curves.size(); ++i)
    {
        const DistortionCurves& c = curves[i];
        // The frequency list alone decides how many rows a response gets. Harmonic and THD lists
        // may be shorter; the size checks below turn their absent values into empty fields.
        for (size_t p = 0; p < c.frequencyHz.size(); ++p)
        {
            std::vector<std::string> row { nameAt (names, i), number (c.frequencyHz[p]) };
            // One column is written per entry of harmonicDb, so it has to hold four to line up
            // with H2 to H5.
            for (const auto& harmonic : c.harmonicDb)
                row.push_back (p < harmonic.size() ? number (harmonic[p]) : std::string());
            row.push_back (p < c.thdPercent.size() ? number (c.thdPercent[p]) : std::string());
            row.push_back (p < c.thdDb.size() ? number (c.thdDb[p]) : std::string());
            text += line (row);
        }
    }
    return text;
}

// On a failed write the partial file stays at path, and removing it is up to the caller;
// writeCsvFile leaves that to its StagedFiles. An empty text succeeds and gives an empty file.
bool writeTextBytes (const std::string& path, const std::string& text, Failure& error, const std::string& shownPath)
{
    const auto& shown = shownPath.empty() ? path : shownPath;
    errno = 0;
    std::FILE* file = std::fopen (path.c_str(), "wb");
    if (file == nullptr)
    {
        error = { FailureCode::cannotCreateFile, "Can't write " + shown + ": " + std::strerror (errno) };
        return false;
    }
    errno = 0;
    // The flush brings out errors of buffered data here, while errno still belongs to the write
    // and not to the close.
    const bool written = std::fwrite (text.data(), 1, text.size(), file) == text.size() && std::fflush (file) == 0;
    // Saved before fclose, which may overwrite errno. The file is closed whether or not the write
    // succeeded, and the first error is the one reported.
    int code = written ? 0 : errno;
    const bool closed = std::fclose (file) == 0;
    code = code != 0 ? code : closed ? 0 : errno;
    if (! written || ! closed)
    {
        error = { FailureCode::cannotWriteFile, "Can't write " + shown + ": " + (code != 0 ? std::strerror (code) : "the disk may be full") };
        return false;
    }
    return true;
}

bool writeCsvFile (const std::string& path, const std::string& text, std::string& error)
{
    StagedFiles staged;
    std::string temporary, reason, failed;
    if (! staged.add (path, temporary, reason))
    {
        error = "Can't write " + path + ": " + reason;
        return false;
    }
    Failure written;
    // The target path is passed as the name to show, so a message never mentions the temporary
    // one.
    if (! writeTextBytes (temporary, text, written, path))
    {
        error = written.text;
        return false;   // the temporary goes with staged
    }
    if (! staged.commit (failed, reason))
    {
        error = "Can't write " + path + ": " + reason;
        return false;
    }
    return true;
}

namespace
{
// The code point of the UTF-8 sequence at text[i], advancing i past it; a byte that begins no
// valid sequence stands for itself (and then becomes "_").
char32_t nextCodePoint (const std::string& text, size_t& i)
{
    const auto byte = [&] (size_t k) { return static_cast<unsigned char> (text[k]); };
    const unsigned char lead = byte (i);
    // The high bits of the lead byte give the length: 0xe2 >> 4 is 0xe, so 3 bytes. A continuation
    // byte met as a lead matches none and gives 0.
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
    // At least one byte is consumed on every path, which is what ends the loop in asciiHeaderText.
    if (length <= 1 || i + static_cast<size_t> (length) > text.size())
    {
        ++i;
        return length == 1 ? lead : 0xfffd;
    }
    // The mask keeps the payload bits of the lead, 0x0f for 3 bytes. For e2 86 92 the code goes
    // 0x2, 0x86, 0x2192, the right arrow.
    char32_t code = lead & (0x7f >> length);
    for (int k = 1; k < length; ++k)
    {
        if ((byte (i + static_cast<size_t> (k)) & 0xc0) != 0x80)
        {
            // Only the lead is skipped, so a valid character that follows a broken sequence is
            // still read.
            ++i;
            return 0xfffd;
        }
        code = (code << 6) | (byte (i + static_cast<size_t> (k)) & 0x3f);
    }
    i += static_cast<size_t> (length);
    return code;
}

const char* asciiSpelling (char32_t c)
{
    // Latin-1 letters from U+00C0, by their base letter.
    static const char* const latin1[] = {
        "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",
        "D", "N", "O", "O", "O", "O", "O", "x", "O", "U", "U", "U", "U", "Y", "Th", "ss",
        "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
        "d", "n", "o", "o", "o", "o", "o", "/", "o", "u", "u", "u", "u", "y", "th", "y"
    };
    // The table has 64 entries, one for each code from 0xc0 to 0xff, so this range check is also
    // its bounds check. 0xe9 gives index 41, "e".
    if (c >= 0xc0 && c <= 0xff)
        return latin1[c - 0xc0];
    switch (c)
    {
        case 0x2192: case 0x27f6: case 0x21d2: case 0x2794: return "->";
        case 0x2190: case 0x27f5: case 0x21d0: return "<-";
        case 0x2194: case 0x21d4: return "<->";
        case 0x00a0: case 0x2009: case 0x202f: return " ";
        case 0x00b0: return "deg";
        case 0x00b5: case 0x03bc: return "u";
        case 0x00b1: return "+/-";
        case 0x00b2: return "2";
        case 0x00b3: return "3";
        case 0x00b9: return "1";
        case 0x00bd: return "1/2";
        case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2212: return "-";
        case 0x2018: case 0x2019: case 0x00b4: return "'";
        case 0x201c: case 0x201d: return "\"";
        case 0x2026: return "...";
        case 0x2022: case 0x00b7: return ".";
        case 0x03a9: case 0x2126: return "Ohm";
        case 0x0152: return "OE";
        case 0x0153: return "oe";
        default: return "_";
    }
}
} // namespace

// The result can hold a comma or a straight quote (curly ones become straight), so it still needs
// quoting before it goes into a CSV row.
std::string asciiHeaderText (const std::string& utf8)
{
    std::string text;
    // Only a first estimate: a two-byte sign such as the degree sign grows to three letters.
    text.reserve (utf8.size());
    for (size_t i = 0; i < utf8.size();)
    {
        const char32_t c = nextCodePoint (utf8, i);
        if (c < 0x80)
            text += static_cast<char> (c);
        else
            text += asciiSpelling (c);
    }
    return text;
}
