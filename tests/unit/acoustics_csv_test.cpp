// The CSV export read back by a separate parser: every number it holds is the computed one
// (to the six digits written), flags and missing values come back as such, names with commas
// and quotes survive, and a file that cannot be written is reported.
#include "analysis/AcousticsCsv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace
{
// RFC 4180 records: quoted fields may hold commas, doubled quotes and line breaks.
std::vector<std::vector<std::string>> parseCsv (const std::string& text)
{
    // Starts with one empty record, so that records.back() exists before the first field is
    // pushed. Each line end adds the next one.
    std::vector<std::vector<std::string>> records (1);
    std::string current;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (quoted)
        {
            // The doubled quote has to be tested before the closing one: in "Hall, ""stage""" the
            // first quote of a pair would otherwise end the field. The extra ++i skips the second
            // quote of the pair.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                current += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                current += c;
        }
        else if (c == '"')
            quoted = true;
        else if (c == ',')
            records.back().push_back (current), current.clear();
        else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
        {
            // Only CR followed by LF outside quotes ends a record. A lone CR or LF falls through
            // to the last branch and becomes part of the field, so wrong line ends show up as
            // wrong record counts.
            records.back().push_back (current), current.clear();
            records.emplace_back();
            ++i;
        }
        else
            current += c;
    }
    // Text that lacks its final CRLF leaves its last field here, which fails the test. After a
    // proper ending the last record is the empty one opened by that CRLF.
    EXPECT_TRUE (current.empty());
    records.pop_back();   // after the last CRLF
    return records;
}

// A value as written: empty for NaN, else close to the computed value.
void expectValue (const std::string& written, double computed)
{
    // Infinities count as missing too, not just NaN.
    if (! std::isfinite (computed))
    {
        EXPECT_TRUE (written.empty()) << written;
        return;
    }
    // An empty string would make std::stod throw. The ASSERT leaves this helper only; the calling
    // test goes on with its next value.
    ASSERT_FALSE (written.empty());
    // Rounding to six significant digits moves a value by at most 5e-6 of itself, so 1e-5 leaves a
    // factor of two. The small absolute term keeps the tolerance above zero when the computed
    // value is 0.
    EXPECT_NEAR (std::stod (written), computed, 1e-5 * std::fabs (computed) + 1e-12) << written;
}

// One second of noise at 48 kHz whose amplitude falls by about 60 dB in t60 seconds, since
// exp(-6.9) is about 0.001. The added 1e-3 is a steady noise floor: with t60 = 0.4 the decay meets
// it near sample 19200. The fixed seed makes the noise the same in each run.
std::vector<float> decay (double t60, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> normal;
    std::vector<float> h (48000);
    for (size_t n = 0; n < h.size(); ++n)
        h[n] = static_cast<float> (normal (rng) * (std::exp (-6.9 * n / (48000.0 * t60)) + 1e-3));
    return h;
}

// Binary mode keeps the CRLF pairs as they were written, which parseCsv depends on.
std::string readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

TEST (AcousticsCsvTest, ParameterTableReadsBackAsComputed)
{
    // Two results with bands and one made from no samples, whose row carries an error text instead
    // of values.
    const auto a = decay (0.4, 1), b = decay (0.7, 2);
    const std::vector<RoomAcoustics> results { analyseRoomAcoustics (a.data(), 48000, 48000.0),
                                               analyseRoomAcoustics (b.data(), 48000, 48000.0),
                                               analyseRoomAcoustics (nullptr, 0, 48000.0) };
    const std::vector<std::string> names { "L \u2192 R", "Hall, \"stage\"", "3 \u2192 1" };

    const auto path = (std::filesystem::temp_directory_path() / ("quorvel-acoustics-" + std::to_string (::getpid()) + ".csv")).string();
    std::string error;
    ASSERT_TRUE (writeCsvFile (path, acousticsTableCsv (names, results), error)) << error;
    const auto records = parseCsv (readFile (path));
    // Removed before the checks below, because a failing ASSERT returns from the test at once.
    std::filesystem::remove (path);

    // The header, nine rows for each analysed response (eight bands and the broadband one), and a
    // single row for the result without data.
    ASSERT_EQ (records.size(), 1u + 9u + 9u + 1u);
    // Name, band label and centre frequency, then three reverberation times of three fields each,
    // then six single values: 3 + 9 + 6 = 18.
    EXPECT_EQ (records[0].size(), 18u);
    EXPECT_EQ (records[0][3], "EDT (s)");
    size_t row = 1;
    for (size_t r = 0; r < 2; ++r)
    {
        // A copy, so that the broadband values can be appended as the last row of each response,
        // the order the table uses.
        std::vector<BandAcoustics> bands = results[r].bands;
        bands.push_back (results[r].broadband);
        for (const BandAcoustics& band : bands)
        {
            const auto& f = records[row++];
            ASSERT_EQ (f.size(), 18u);
            EXPECT_EQ (f[0], names[r]);
            EXPECT_EQ (f[1], band.label);
            // A band without a positive centre frequency is expected to have an empty cell there.
            expectValue (f[2], band.centreHz > 0.0 ? band.centreHz : NAN);
            size_t c = 3;
            for (const ReverberationTime& t : { band.edt, band.t20, band.t30 })
            {
                expectValue (f[c++], t.seconds);
                expectValue (f[c++], t.r);
                EXPECT_EQ (f[c++], t.flagged ? "1" : "0");
            }
            expectValue (f[c++], band.c50Db);
            expectValue (f[c++], band.c80Db);
            // The table holds percent and milliseconds where the struct holds a fraction and
            // seconds: 0.5 is written as 50, and 0.05 s as 50.
            expectValue (f[c++], band.d50 * 100.0);
            expectValue (f[c++], band.tsSeconds * 1000.0);
            expectValue (f[c++], band.inrDb);
            expectValue (f[c++], band.truncationSeconds);
        }
    }
    // row has moved past the header and the 18 band rows, so it is 19 here, the record of the
    // result without data.
    ASSERT_EQ (records[row].size(), 2u);
    EXPECT_EQ (records[row][0], names[2]);
    EXPECT_EQ (records[row][1], results[2].error);
}

TEST (AcousticsCsvTest, DistortionCurvesReadBackAsComputed)
{
    // The first point lies below where any curve is valid: its row keeps its frequency and
    // leaves every value empty.
    DistortionCurves c;
    c.frequencyHz = { 20.0, 28.28, 40.0, 56.57 };
    // Indexed by harmonic, then by frequency point, with H2 first. The gaps differ from curve to
    // curve and the last curve has no value at all, so a value that slipped into a neighbouring
    // column would be noticed.
    c.harmonicDb = { { NAN, -26.1, -26.12, -26.09 }, { NAN, -50.2, -50.19, NAN }, { NAN, -99.5, NAN, NAN }, { NAN, NAN, NAN, NAN } };
    c.thdPercent = { NAN, 4.96, 4.95, 4.97 };
    c.thdDb = { NAN, -26.09, -26.1, -26.07 };

    const auto records = parseCsv (distortionCurvesCsv ({ "1 \u2192 2" }, { c }));
    ASSERT_EQ (records.size(), 5u);
    EXPECT_EQ (records[0][2], "H2 (dB)");
    for (size_t p = 0; p < 4; ++p)
    {
        const auto& f = records[p + 1];
        // Name, frequency, four harmonics, then the distortion in percent and in dB.
        ASSERT_EQ (f.size(), 8u);
        EXPECT_EQ (f[0], "1 \u2192 2");
        expectValue (f[1], c.frequencyHz[p]);
        for (size_t k = 0; k < 4; ++k)
            expectValue (f[2 + k], c.harmonicDb[k][p]);
        expectValue (f[6], c.thdPercent[p]);
        expectValue (f[7], c.thdDb[p]);
    }
}

// The parent folder does not exist, so the file cannot be created. The message has to name the
// path.
TEST (AcousticsCsvTest, UnwritablePathIsReported)
{
    std::string error;
    EXPECT_FALSE (writeCsvFile ("/nonexistent-folder/x.csv", "a\r\n", error));
    EXPECT_NE (error.find ("/nonexistent-folder/x.csv"), std::string::npos);
}

TEST (AcousticsCsvTest, HeaderTextIsPlainAscii)
{
    // Pairs of UTF-8 input and expected ASCII. A whole character without a spelling gives one
    // underscore however many bytes it has, while a sequence cut short gives one for each stray
    // byte, hence two for the last two bytes of "cut".
    const std::pair<const char*, const char*> cases[] = {
        { "L \u2192 R", "L -> R" },
        { "L\u2192R", "L->R" },
        { "Out 1 \u2192 In 2 dB", "Out 1 -> In 2 dB" },
        { "R \u2190 L", "R <- L" },
        { "L \u2194 R", "L <-> R" },
        { "Phase (\u00b0)", "Phase (deg)" },
        { "Delay (\u00b5s)", "Delay (us)" },
        { "Caf\u00e9 \u00c5rhus M\u00fcnchen Stra\u00dfe", "Cafe Arhus Munchen Strasse" },
        { "A \u2013 B \u2014 C", "A - B - C" },
        { "Mic \u201cfront\u201d", "Mic \"front\"" },
        { "\xe6\x97\xa5 1", "_ 1" },                      // a letter with no spelling
        { "\xf0\x9f\x8e\xa4 mic", "_ mic" },              // four bytes, one character
        { "bad \xff byte", "bad _ byte" },                 // not UTF-8
        { "cut \xe2\x86", "cut __" },                      // a sequence cut short
        { "frequency_hz, \"quoted\"", "frequency_hz, \"quoted\"" },
        { "", "" },
    };
    for (const auto& [utf8, ascii] : cases)
    {
        const auto text = asciiHeaderText (utf8);
        EXPECT_EQ (text, ascii) << utf8;
        // Checked apart from the comparison above, so that a table entry whose expected text is
        // itself not ASCII fails as well.
        for (const char c : text)
            EXPECT_LT (static_cast<unsigned char> (c), 0x80u) << utf8;
    }
}
