// quorvel acoustics as a user runs it, on a response made here: tones at the octave bands'
// centres under an exponential envelope of known reverberation time, and noise a known level
// below. The tones give every band a smooth decay, free of the chance fluctuations of narrow-band
// noise, so that the reverberation times can be held to the true one. The printed table, the
// JSON and the CSV must all carry the analysis of the same samples run in this process.
#include "analysis/RoomAcoustics.h"
#include "ConsoleRun.h"
#include "ParseJson.h"

#include <gtest/gtest.h>

#include <limits>
#include <sndfile.h>

#include <cmath>
#include <random>
#include <sstream>

namespace
{
constexpr int rate = 48000;
// The true reverberation time in seconds. The tests allow 2 % around it, 0.49 to 0.51 s.
constexpr double t60 = 0.5;

// A 1.2 s response: 10 ms of noise, then the decay (power falling 60 dB in t60) with the noise
// floorDb below its start; peak about 0.5.
std::vector<float> decayingResponse (double floorDb, unsigned seed)
{
    // 57600 samples in all, with the decay starting at sample 480.
    const int count = static_cast<int> (1.2 * rate), onset = rate / 100;
    // Seeded by the caller, so that a response is the same in each run while different seeds give
    // independent noise and phases.
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> phase (0.0, 2.0 * M_PI);
    std::normal_distribution<double> noise (0.0, 1.0);

    // Eight tones of power 1/2 each: the decay starts at power 4.
    std::vector<double> h (static_cast<size_t> (count), 0.0);
    // Centres from 1000 / 16 = 62.5 Hz up to 1000 * 8 = 8000 Hz, one tone to each octave.
    for (int x = -4; x <= 3; ++x)
    {
        // With random phases the tones do not all start at their maximum together, as eight plain
        // cosines would.
        const double f = 1000.0 * std::pow (2.0, x), start = phase (random);
        for (int n = onset; n < count; ++n)
        {
            const double t = static_cast<double> (n - onset) / rate;
            // The exponent applies to amplitude: at t = t60 the factor is 10^-3, which is 60 dB
            // down in power.
            h[static_cast<size_t> (n)] += std::cos (2.0 * M_PI * f * t + start) * std::pow (10.0, -3.0 * t / t60);
        }
    }
    // The noise level relative to the starting power of 4, before the common scaling below: 70 dB
    // gives an rms of about 0.00063, 25 dB about 0.112.
    const double floorRms = std::sqrt (4.0 * std::pow (10.0, -floorDb / 10.0));
    std::vector<float> samples (static_cast<size_t> (count));
    // Eight tones can add up to at most 8, so 0.5 / 8 holds the decay itself within 0.5. Noise and
    // tones are scaled alike, which keeps their ratio.
    for (size_t n = 0; n < samples.size(); ++n)
        samples[n] = static_cast<float> (0.5 / 8.0 * (h[n] + floorRms * noise (random)));
    return samples;
}

// Channels of equal length as a 32-bit float WAV file, which holds every sample exactly.
void writeFloatWav (const fs::path& path, const std::vector<std::vector<float>>& channels)
{
    // Needs at least one channel, and no channel shorter than the first, whose length sets the
    // number of frames.
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = static_cast<int> (channels.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open (path.c_str(), SFM_WRITE, &info);
    // A fatal assertion leaves this helper but not its caller; the test goes on with the failure
    // recorded.
    ASSERT_NE (file, nullptr) << sf_strerror (nullptr);
    std::vector<float> interleaved;
    // One sample of each channel in turn, frame after frame, the order libsndfile expects.
    for (size_t n = 0; n < channels.front().size(); ++n)
        for (const auto& channel : channels)
            interleaved.push_back (channel[n]);
    // The count is in frames, not in single samples.
    sf_writef_float (file, interleaved.data(), static_cast<sf_count_t> (channels.front().size()));
    sf_close (file);
}

// Keeps empty parts: "a,,b" gives three, and a text ending in the separator gives an empty last
// part. The CSV test uses both, for missing values and for the final line end. The separator must
// not be empty, or the search would not advance.
std::vector<std::string> split (const std::string& text, const std::string& separator)
{
    std::vector<std::string> parts;
    size_t begin = 0;
    for (size_t at; (at = text.find (separator, begin)) != std::string::npos; begin = at + separator.size())
        parts.push_back (text.substr (begin, at - begin));
    parts.push_back (text.substr (begin));
    return parts;
}

// A printed value against the computed one: "-" when there is none, a trailing '*' exactly
// when flagged, the digits rounded to the shown decimals.
void expectCell (const std::string& cell, double value, bool flagged, int decimals, const std::string& where)
{
    if (! std::isfinite (value))
    {
        EXPECT_EQ (cell, "-") << where;
        return;
    }
    ASSERT_FALSE (cell.empty()) << where;
    // Compares both ways: a missing mark fails as much as a mark too many.
    EXPECT_EQ (cell.back() == '*', flagged) << where << ": " << cell;
    // strtod stops at the '*', so "0.512*" reads as 0.512.
    const double shown = std::strtod (cell.c_str(), nullptr);
    // Half a unit of the last shown decimal, 0.0005 for three decimals; the 1e-9 leaves room for
    // binary rounding of a value right at the half.
    EXPECT_NEAR (shown, value, 0.5 * std::pow (10.0, -decimals) + 1e-9) << where << ": " << cell;
}

// A JSON number or null against the computed value.
void expectJson (const nlohmann::json& json, double value, const std::string& where)
{
    // JSON has no way to write NaN or infinity, so null stands for a value that could not be
    // computed.
    if (! std::isfinite (value))
    {
        EXPECT_TRUE (json.is_null()) << where;
        return;
    }
    // Fatal, because get<double> below throws on a value of another type such as null or a string.
    ASSERT_TRUE (json.is_number()) << where << ": " << json;
    // Relative for values above 1 in size, an absolute 1e-8 for smaller ones, so that values near
    // 0 do not need an exact match.
    EXPECT_NEAR (json.get<double>(), value, 1e-8 * std::max (1.0, std::abs (value))) << where;
}

// A CSV field (six significant digits, empty for none) against the computed value.
void expectCsv (const std::string& field, double value, const std::string& where)
{
    if (! std::isfinite (value))
    {
        EXPECT_EQ (field, "") << where;
        return;
    }
    ASSERT_FALSE (field.empty()) << where;
    // Rounding to six significant digits errs by at most 5 parts in a million: 1.00000 may stand
    // for up to 1.000005. The floor of 1e-3 keeps the tolerance at 5e-9 for values near 0.
    EXPECT_NEAR (std::strtod (field.c_str(), nullptr), value, 5e-6 * std::max (1e-3, std::abs (value))) << where;
}

// The bands in their order and the broadband row last, which is the order the tests require of the
// table, the JSON and the CSV. The pointers refer into a, so it must outlive the result.
std::vector<const BandAcoustics*> rowsOf (const RoomAcoustics& a)
{
    std::vector<const BandAcoustics*> rows;
    for (const auto& band : a.bands)
        rows.push_back (&band);
    rows.push_back (&a.broadband);
    return rows;
}

const BandAcoustics& bandAt (const RoomAcoustics& a, const std::string& label)
{
    for (const auto* band : rowsOf (a))
        if (band->label == label)
            return *band;
    // Fatal assertions need a void function, so the failure is recorded and the broadband row
    // returned to give the caller a valid reference.
    ADD_FAILURE() << "no band " << label;
    return a.broadband;
}

// Channel 1 decays into noise 70 dB down; channel 2 into noise 25 dB down, where T30 cannot
// be evaluated from 1 kHz up and T20 is flagged.
class ConsoleAcoustics : public ::testing::Test
{
protected:
    // Runs once for the suite. The tests share the folder and the results, so a test that writes a
    // file there has to remove it again.
    static void SetUpTestSuite()
    {
        folder = new TempFolder();
        channels = { decayingResponse (70.0, 1), decayingResponse (25.0, 2) };
        writeFloatWav (folder->path / "ir.wav", channels);
        // Analyses the very floats written to the file. As the file holds them exactly, the
        // program and this process work on identical input, and differences can only come from how
        // the program reads, analyses or prints them.
        for (const auto& channel : channels)
            expected.push_back (analyseRoomAcoustics (channel.data(), static_cast<int> (channel.size()), rate));
    }
    // SetUpTestSuite appends to expected, so without clearing it a repeated run in the same
    // process would compare against four results instead of two.
    static void TearDownTestSuite()
    {
        delete folder;
        channels.clear();
        expected.clear();
    }

    // Static because googletest makes a new fixture object for each test.
    static TempFolder* folder;
    static std::vector<std::vector<float>> channels;
    static std::vector<RoomAcoustics> expected;
};

// A pointer, so that the folder is made when the suite starts and not while the program loads.
TempFolder* ConsoleAcoustics::folder = nullptr;
std::vector<std::vector<float>> ConsoleAcoustics::channels;
std::vector<RoomAcoustics> ConsoleAcoustics::expected;
} // namespace

// Establishes that the analysis itself is right on a known decay. The tests below compare the
// program's output with this analysis, and so would not notice an error common to both.
TEST_F (ConsoleAcoustics, TheAnalysisOfTheSamplesIsTheKnownDecay)
{
    // Fatal, since the values of an invalid analysis mean nothing.
    ASSERT_TRUE (expected[0].valid) << expected[0].error;
    ASSERT_TRUE (expected[1].valid) << expected[1].error;
    for (const std::string label : { "1 kHz", "Broadband" })
    {
        SCOPED_TRACE (label);
        const auto& clean = bandAt (expected[0], label);
        EXPECT_NEAR (clean.t30.seconds, t60, 0.02 * t60);
        EXPECT_FALSE (clean.t30.flagged);
        const auto& noisy = bandAt (expected[1], label);
        // T30 is fitted down to 35 dB below the start, T20 to 25 dB. White noise spreads over
        // 24000 Hz, so the octave at 1 kHz, about 707 Hz wide, receives 4 * 10^-2.5 * 707 / 24000,
        // or about 0.00037, against the tone's 0.5. That is some 31 dB of room: too little for
        // T30, enough for a T20 that is marked as doubtful.
        EXPECT_TRUE (std::isnan (noisy.t30.seconds));
        EXPECT_TRUE (noisy.t20.flagged);
        EXPECT_TRUE (std::isfinite (noisy.t20.seconds));
    }
}

// Walks the printed lines in step with rowsOf, so that the order of the rows is checked along with
// their contents.
TEST_F (ConsoleAcoustics, TheTableShowsEveryValueRoundedWithFlagsMarkedAndMissingValuesAsDashes)
{
    const auto run = runQuorvel (folder->path, { "acoustics", "ir.wav" });
    ASSERT_EQ (run.status, 0) << run.err;
    EXPECT_EQ (run.err, "");
    // rfind with position 0 tests for a beginning. The length is 57600 / 48000 = 1.200 s.
    EXPECT_EQ (run.out.rfind ("ir.wav: 2 responses, 1.200 s at 48000 Hz\n", 0), 0u) << run.out;

    const auto lines = split (run.out, "\n");
    for (size_t r = 0; r < expected.size(); ++r)
    {
        const std::string name = "Channel " + std::to_string (r + 1);
        SCOPED_TRACE (name);
        // The heading of this channel's block; the column titles come on the next line.
        auto line = std::find_if (lines.begin(), lines.end(), [&] (const std::string& l) { return l.rfind (name + " (onset at ", 0) == 0; });
        ASSERT_NE (line, lines.end()) << run.out;
        ++line;
        ASSERT_NE (line, lines.end());
        EXPECT_EQ (line->find ("Band"), 2u);
        for (const char* title : { "EDT (s)", "T20 (s)", "T30 (s)", "C50 (dB)", "C80 (dB)", "D50 (%)", "Ts (ms)", "INR (dB)" })
            EXPECT_NE (line->find (title), std::string::npos) << title;

        // Collected over the rows of this channel to decide which legend lines must follow.
        bool anyFlagged = false, anyMissing = false;
        for (const auto* band : rowsOf (expected[r]))
        {
            ++line;
            ASSERT_NE (line, lines.end());
            ASSERT_EQ (line->rfind ("  " + band->label + " ", 0), 0u) << *line;
            // The label is cut off first, because it may contain a space itself ("1 kHz") and
            // would split into two cells.
            std::istringstream cells (line->substr (2 + band->label.size()));
            std::vector<std::string> c { std::istream_iterator<std::string> (cells), std::istream_iterator<std::string>() };
            ASSERT_EQ (c.size(), 8u) << *line;
            const auto where = band->label;
            expectCell (c[0], band->edt.seconds, band->edt.flagged, 3, where + " EDT");
            expectCell (c[1], band->t20.seconds, band->t20.flagged, 3, where + " T20");
            expectCell (c[2], band->t30.seconds, band->t30.flagged, 3, where + " T30");
            expectCell (c[3], band->c50Db, false, 2, where + " C50");
            expectCell (c[4], band->c80Db, false, 2, where + " C80");
            // The analysis gives D50 as a fraction and Ts in seconds; the outputs show percent and
            // milliseconds.
            expectCell (c[5], band->d50 * 100.0, false, 1, where + " D50");
            expectCell (c[6], band->tsSeconds * 1000.0, false, 1, where + " Ts");
            expectCell (c[7], band->inrDb, false, 1, where + " INR");
            for (const auto& t : { band->edt, band->t20, band->t30 })
            {
                // A value that could not be computed prints as "-" without a star even when
                // flagged, so it does not call for the legend of the star.
                anyFlagged = anyFlagged || (t.flagged && std::isfinite (t.seconds));
                anyMissing = anyMissing || ! std::isfinite (t.seconds);
            }
        }
        // The legend explains the marks the table holds, and only those.
        ++line;
        const bool flaggedLegend = line != lines.end() && line->find ("* evaluation range too close to the noise") != std::string::npos;
        EXPECT_EQ (flaggedLegend, anyFlagged);
        // Steps on only when the first legend line is there; without it the second one stands in
        // its place.
        if (flaggedLegend)
            ++line;
        EXPECT_EQ (line != lines.end() && line->find ("- could not be computed") != std::string::npos, anyMissing);
    }
    // The printed T30 of the clean response's 1 kHz band is the true one within 2 %.
    const auto row = std::find_if (lines.begin(), lines.end(), [] (const std::string& l) { return l.rfind ("  1 kHz ", 0) == 0; });
    ASSERT_NE (row, lines.end());
    std::istringstream cells (row->substr (8));
    std::string edt, t20, t30;
    cells >> edt >> t20 >> t30;
    EXPECT_NEAR (std::strtod (t30.c_str(), nullptr), t60, 0.02 * t60) << *row;
}

TEST_F (ConsoleAcoustics, JsonHoldsTheAnalysisOfTheSameSamples)
{
    const auto run = runQuorvel (folder->path, { "acoustics", "--json", "ir.wav" });
    ASSERT_EQ (run.status, 0) << run.err;
    // One newline in the whole output, so that a script can read a result as a single line.
    ASSERT_EQ (std::count (run.out.begin(), run.out.end(), '\n'), 1) << "one line";
    nlohmann::json json;
    ASSERT_TRUE (parseJson (run.out, json)) << run.out;

    EXPECT_EQ (json.at ("file").get<std::string>(), "ir.wav");
    EXPECT_EQ (json.at ("sampleRate").get<double>(), rate);
    EXPECT_EQ (json.at ("frames").get<double>(), static_cast<double> (channels[0].size()));
    // The key must be present even without a CSV file; checking contains first reports a missing
    // key as a failure instead of an exception from at.
    EXPECT_TRUE (json.contains ("csv") && json.at ("csv").is_null());
    ASSERT_EQ (json.at ("responses").size(), expected.size());

    for (size_t r = 0; r < expected.size(); ++r)
    {
        const auto& response = json.at ("responses").at (r);
        const auto& a = expected[r];
        EXPECT_EQ (response.at ("name").get<std::string>(), "Channel " + std::to_string (r + 1));
        EXPECT_EQ (response.at ("valid").get<bool>(), true);
        EXPECT_TRUE (response.contains ("error") && response.at ("error").is_null());
        expectJson (response.at ("onsetSeconds"), a.onsetSeconds, "onset");
        const auto rows = rowsOf (a);
        // Fatal, so that the loop below does not index past the end of the array.
        ASSERT_EQ (response.at ("bands").size(), rows.size());
        for (size_t b = 0; b < rows.size(); ++b)
        {
            const auto& band = response.at ("bands").at (b);
            const auto& want = *rows[b];
            const auto where = "response " + std::to_string (r + 1) + " " + want.label;
            EXPECT_EQ (band.at ("band").get<std::string>(), want.label);
            // A row without a centre frequency has 0 or less in centreHz and must show null.
            if (want.centreHz > 0.0)
                expectJson (band.at ("centreHz"), want.centreHz, where + " centre");
            else
                EXPECT_TRUE (band.contains ("centreHz") && band.at ("centreHz").is_null()) << where;
            const std::pair<const char*, const ReverberationTime*> times[] { { "edt", &want.edt }, { "t20", &want.t20 }, { "t30", &want.t30 } };
            for (const auto& [key, time] : times)
            {
                // expectJson also covers missing values, so a time that could not be computed must
                // be null here, and likewise its r.
                expectJson (band.at (key).at ("seconds"), time->seconds, where + " " + key);
                expectJson (band.at (key).at ("r"), time->r, where + " " + key + " r");
                ASSERT_TRUE (band.at (key).at ("flagged").is_boolean()) << where << " " << key;
                EXPECT_EQ (band.at (key).at ("flagged").get<bool>(), time->flagged) << where << " " << key;
            }
            expectJson (band.at ("c50Db"), want.c50Db, where + " C50");
            expectJson (band.at ("c80Db"), want.c80Db, where + " C80");
            expectJson (band.at ("d50Percent"), want.d50 * 100.0, where + " D50");
            expectJson (band.at ("tsMs"), want.tsSeconds * 1000.0, where + " Ts");
            expectJson (band.at ("inrDb"), want.inrDb, where + " INR");
            expectJson (band.at ("truncationSeconds"), want.truncationSeconds, where + " truncation");
        }
    }
    // The noisy response's T30 could not be evaluated: null, and flagged.
    const auto& noisyBroadband = json.at ("responses").at (1).at ("bands").back();
    EXPECT_TRUE (noisyBroadband.at ("t30").at ("seconds").is_null()) << "T30 of the noisy response: " << noisyBroadband.at ("t30").at ("seconds");
    EXPECT_EQ (noisyBroadband.at ("t30").at ("flagged").get<bool>(), true);
}

// Asks for both outputs in one run: the JSON must name the CSV file just as it was given on the
// command line.
TEST_F (ConsoleAcoustics, CsvFileParsesBackToTheAnalysis)
{
    const auto run = runQuorvel (folder->path, { "acoustics", "--csv", "table.csv", "--json", "ir.wav" });
    ASSERT_EQ (run.status, 0) << run.err;
    nlohmann::json json;
    ASSERT_TRUE (parseJson (run.out, json)) << run.out;
    EXPECT_EQ (json.at ("csv").get<std::string>(), "table.csv");

    const auto text = readText (folder->path / "table.csv");
    // Removed straight after reading, before an assertion can end the test, so that the shared
    // folder stays as the other tests expect it.
    fs::remove (folder->path / "table.csv");
    auto lines = split (text, "\r\n");
    ASSERT_FALSE (lines.empty());
    // A text ending in CRLF splits into an empty last part, which is checked and then dropped so
    // that the remaining lines are the header and the rows.
    EXPECT_EQ (lines.back(), "") << "every line ends in CRLF";
    lines.pop_back();
    EXPECT_EQ (lines[0], "Response,Band,Centre (Hz),EDT (s),EDT r,EDT flagged,T20 (s),T20 r,T20 flagged,T30 (s),T30 r,"
                         "T30 flagged,C50 (dB),C80 (dB),D50 (%),Ts (ms),INR (dB),Truncation (s)");

    size_t line = 1;
    for (size_t r = 0; r < expected.size(); ++r)
        for (const auto* band : rowsOf (expected[r]))
        {
            ASSERT_LT (line, lines.size());
            const auto f = split (lines[line++], ",");
            // 3 leading fields, 3 for each of the three times and 6 more make 18. Splitting at
            // commas is enough because neither the channel names nor the labels contain one.
            ASSERT_EQ (f.size(), 18u) << lines[line - 1];
            const auto where = "response " + std::to_string (r + 1) + " " + band->label;
            EXPECT_EQ (f[0], "Channel " + std::to_string (r + 1));
            EXPECT_EQ (f[1], band->label);
            EXPECT_EQ (f[2].empty(), band->centreHz <= 0.0) << where;
            // Moves through the fields in header order: 3 to 11 are the times with their r and
            // flag, 12 to 17 the other figures.
            size_t k = 3;
            for (const auto& t : { band->edt, band->t20, band->t30 })
            {
                expectCsv (f[k++], t.seconds, where);
                expectCsv (f[k++], t.r, where);
                EXPECT_EQ (f[k++], t.flagged ? "1" : "0") << where;
            }
            for (const double v : { band->c50Db, band->c80Db, band->d50 * 100.0, band->tsSeconds * 1000.0, band->inrDb, band->truncationSeconds })
                expectCsv (f[k++], v, where);
        }
    // Rows beyond the expected ones fail here.
    EXPECT_EQ (line, lines.size());

    // An independent check of the printed figures: T30 at 1 kHz within 2 %.
    const auto row = std::find_if (lines.begin(), lines.end(), [] (const std::string& l) { return l.rfind ("Channel 1,1 kHz,", 0) == 0; });
    ASSERT_NE (row, lines.end());
    // Field 9 is the T30 in seconds: three leading fields, then three each for EDT and T20.
    EXPECT_NEAR (std::strtod (split (*row, ",")[9].c_str(), nullptr), t60, 0.02 * t60);
}

TEST_F (ConsoleAcoustics, HelpDescribesTheCommandAndTheOverviewListsIt)
{
    const auto help = runQuorvel (folder->path, { "acoustics", "--help" });
    EXPECT_EQ (help.status, 0);
    EXPECT_EQ (help.out.rfind ("Usage: quorvel acoustics [OPTIONS] IR.wav", 0), 0u) << help.out;
    for (const char* option : { "--csv FILE", "--json", "--help" })
        EXPECT_NE (help.out.find (option), std::string::npos) << option;

    const auto overview = runQuorvel (folder->path, { "--help" });
    // The spaces around the name tie the match to an entry in the list of commands rather than to
    // the word in running text.
    EXPECT_NE (overview.out.find ("  acoustics "), std::string::npos) << overview.out;
}

// ---- bad input --------------------------------------------------------------------------------
struct AcousticsBadInput
{
    const char* name;
    std::vector<std::string> arguments;   // after "quorvel acoustics"
    // In the table below, 1 is for a file that cannot be read or analysed and 2 for a mistake in
    // the arguments.
    int status;
    const char* message;                  // a part of the message on standard error
    bool printsTable;                     // the channels that could be analysed are still shown
};

// Found by googletest through the argument type; a failing case is then shown by its name.
void PrintTo (const AcousticsBadInput& c, std::ostream* out) { *out << c.name; }

class ConsoleAcousticsBadInput : public ::testing::TestWithParam<AcousticsBadInput>
{
protected:
    // Prepares the inputs once; the cases leave the folder unchanged, so they can share it in any
    // order.
    static void SetUpTestSuite()
    {
        folder = new TempFolder();
        const auto& dir = folder->path;
        const auto response = decayingResponse (70.0, 3);
        writeFloatWav (dir / "good.wav", { response });
        writeFloatWav (dir / "silent.wav", { std::vector<float> (4800, 0.0f) });
        // The first channel can be analysed and the second cannot, so the program must print a
        // table and still return 1.
        writeFloatWav (dir / "half.wav", { response, std::vector<float> (response.size(), 0.0f) });
        auto withNaN = response, withInfinity = response;
        // The message gives the sample counted from 0 and the channel from 1: sample 1000 is at
        // 1000 / 48000 = 0.020833 s, in channel 2.
        withNaN[1000] = std::numeric_limits<float>::quiet_NaN();
        // Negative, to cover the other sign; 2400 / 48000 = 0.050000 s.
        withInfinity[2400] = -std::numeric_limits<float>::infinity();
        writeFloatWav (dir / "nan.wav", { response, withNaN });
        writeFloatWav (dir / "inf.wav", { withInfinity });
        // The sample rate field of "fmt " (the first chunk libsndfile writes) set to 0 and to
        // 0xFFFFFFFF.
        for (const auto& [name, rateField] : { std::pair<const char*, uint32_t> { "rate0.wav", 0u }, { "rate-max.wav", 0xFFFFFFFFu } })
        {
            std::string bytes = readText (dir / "good.wav");
            // The rate is at byte 24 only if "fmt " follows the 12-byte RIFF header directly: 4
            // bytes of name, 4 of size, 2 of format and 2 of channel count come before it.
            ASSERT_EQ (bytes.compare (12, 4, "fmt "), 0);
            // WAV numbers are little-endian, so the lowest byte goes first.
            for (int k = 0; k < 4; ++k)
                bytes[static_cast<size_t> (24 + k)] = static_cast<char> ((rateField >> (8 * k)) & 0xFF);
            // The temporary stream closes at the end of the statement, so the file is complete
            // before a case reads it.
            std::ofstream (dir / name, std::ios::binary) << bytes;
        }
        std::ofstream (dir / "notes.wav") << "not a sound file\n";
        fs::create_directory (dir / "folder.wav");
    }
    static void TearDownTestSuite() { delete folder; }
    static TempFolder* folder;
};

TempFolder* ConsoleAcousticsBadInput::folder = nullptr;

TEST_P (ConsoleAcousticsBadInput, ClearMessageRightStatusNothingWritten)
{
    const auto& c = GetParam();
    // Taken before the run and compared after it, so that a file left behind by a failed run, such
    // as a CSV that was begun, is noticed. runQuorvel removes its own two output files.
    const auto before = filesIn (folder->path);
    std::vector<std::string> arguments { "acoustics" };
    arguments.insert (arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto run = runQuorvel (folder->path, arguments);
    EXPECT_EQ (run.status, c.status) << run.err;
    // The message in the table may be just a part, so that cases need not repeat details such as
    // the reason a channel cannot be analysed.
    EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
    // Standard output must be empty exactly when no table is due, so a failed run cannot pass for
    // a result in a pipe.
    EXPECT_EQ (run.out.empty(), ! c.printsTable) << run.out;
    EXPECT_EQ (filesIn (folder->path), before);
}

// One test for each entry. The function at the end takes the test's name from the entry, so names
// must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P (
    Table, ConsoleAcousticsBadInput,
    ::testing::Values (
        AcousticsBadInput { "MissingFile", { "missing.wav" }, 1, "quorvel acoustics: cannot read missing.wav: No such file or directory", false },
        AcousticsBadInput { "NotAWav", { "notes.wav" }, 1, "quorvel acoustics: cannot read notes.wav: Can't find 'WAVE' chunk", false },
        AcousticsBadInput { "Folder", { "folder.wav" }, 1, "cannot read folder.wav: it is a folder", false },
        AcousticsBadInput { "SampleRateZero", { "rate0.wav" }, 1, "cannot read rate0.wav: Unsupported sample rate: 0 Hz", false },
        AcousticsBadInput { "SampleRateAllOnes", { "rate-max.wav" }, 1, "cannot read rate-max.wav: Unsupported sample rate: 4294967295 Hz", false },
        AcousticsBadInput { "Silent", { "silent.wav" }, 1, "silent.wav, Channel 1: cannot be analysed: ", true },
        AcousticsBadInput { "OneChannelSilent", { "half.wav" }, 1, "half.wav, Channel 2: cannot be analysed: ", true },
        AcousticsBadInput { "NotANumber", { "nan.wav" }, 1, "nan.wav: Sample 1000 (0.020833 s) of channel 2 is not a finite number", false },
        AcousticsBadInput { "Infinity", { "inf.wav" }, 1, "inf.wav: Sample 2400 (0.050000 s) of channel 1 is not a finite number", false },
        AcousticsBadInput { "UnknownOption", { "--frobnicate", "good.wav" }, 2, "quorvel acoustics: unknown option --frobnicate\nTry 'quorvel acoustics --help'.", false },
        AcousticsBadInput { "NoFile", {}, 2, "the impulse response (a WAV file) is missing", false },
        AcousticsBadInput { "TwoFiles", { "good.wav", "good.wav" }, 2, "one file, not 2", false },
        AcousticsBadInput { "CsvWithoutValue", { "good.wav", "--csv" }, 2, "--csv needs a value (FILE)", false },
        AcousticsBadInput { "CsvNoFolder", { "--csv", "nowhere/table.csv", "good.wav" }, 2, "--csv nowhere/table.csv: no such folder", false },
        AcousticsBadInput { "CsvIsAFolder", { "--csv", "folder.wav", "good.wav" }, 2, "--csv folder.wav: a folder, not a file", false },
        AcousticsBadInput { "JsonWithValue", { "--json=yes", "good.wav" }, 2, "--json takes no value (given yes)", false }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });
