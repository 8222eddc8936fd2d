// Calibration files: the text format (what is taken, what is refused and where), the
// correction between and beyond the points, the views of a flat response through a file with
// a shelf, and the minimum-phase correction filter.
#include "analysis/Calibration.h"
#include "analysis/Fft.h"
#include "analysis/ResponseViews.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <unistd.h>

namespace
{
// A +6 dB shelf above about 1 kHz, its phase leading by 30 degrees there.
Calibration shelf()
{
    auto read = parseCalibration ("10 0 0\n500 0 0\n2000 6 30\n24000 6 30\n", "shelf.txt");
    EXPECT_TRUE (read.ok) << read.error.text;
    return read.calibration;
}

MeasuredResponseSet flatSet (int length = 8192)
{
    MeasuredResponseSet set;
    set.sampleRate = 48000;
    auto& r = set.responses.emplace_back();
    r.name = "1 -> 1";
    r.samples.assign (static_cast<size_t> (length), 0.0f);
    r.samples[0] = 1.0f;
    return set;
}

size_t gridIndexOf (const std::vector<float>& grid, double hz)
{
    size_t best = 0;
    for (size_t i = 0; i < grid.size(); ++i)
        if (std::abs (std::log (grid[i] / hz)) < std::abs (std::log (grid[best] / hz)))
            best = i;
    return best;
}

// |H| in dB of samples at hz, by direct summation.
double magnitudeDbAt (const std::vector<float>& h, double hz, int rate)
{
    double re = 0.0, im = 0.0;
    for (size_t m = 0; m < h.size(); ++m)
    {
        const double angle = -2.0 * 3.14159265358979323846 * hz * static_cast<double> (m) / rate;
        re += h[m] * std::cos (angle);
        im += h[m] * std::sin (angle);
    }
    return 10.0 * std::log10 (re * re + im * im);
}
} // namespace

//==============================================================================
TEST (CalibrationFile, AMakersFileIsReadWithItsCommentsAndSensitivity)
{
    const std::string text = "\xEF\xBB\xBF\"Sens Factor =-1.378dB, AGain =18dB, SERNO: 7000493\"\r\n"
                             "* measured in the anechoic room\r\n"
                             "\r\n"
                             "20.0\t-0.5\t12\r\n"
                             "  100, 0.25, 3.5  \r\n"
                             "1000;0;-1e0\r\n"
                             "+2.0e4 1.5 -4\r\n";
    const auto read = parseCalibration (text, "mic.txt");
    ASSERT_TRUE (read.ok) << read.error.text;
    const auto& c = read.calibration;
    ASSERT_EQ (c.points.size(), 4u);
    EXPECT_DOUBLE_EQ (c.points[0].hz, 20.0);
    EXPECT_DOUBLE_EQ (c.points[1].db, 0.25);
    EXPECT_DOUBLE_EQ (c.points[2].degrees, -1.0);
    EXPECT_DOUBLE_EQ (c.points[3].hz, 20000.0);
    EXPECT_TRUE (c.hasPhase);
    ASSERT_TRUE (c.sensitivityDb.has_value());
    EXPECT_DOUBLE_EQ (*c.sensitivityDb, -1.378);
    EXPECT_EQ (c.fileName(), "mic.txt");

    // The sensitivity line in the ways files write it; none is a data line.
    const std::pair<const char*, double> lines[] = { { "Sens Factor =-1.23dB", -1.23 },
                                                     { "sens factor= 0.5 dB", 0.5 },
                                                     { "* SENS   FACTOR : +2", 2.0 },
                                                     { "\"Sens Factor=-.7dB, SERNO: 123\"", -0.7 } };
    for (const auto& [line, value] : lines)
    {
        const auto sens = parseCalibration (std::string (line) + "\n100 1\n", "s.txt");
        ASSERT_TRUE (sens.ok) << line << ": " << sens.error.text;
        ASSERT_TRUE (sens.calibration.sensitivityDb.has_value()) << line;
        EXPECT_DOUBLE_EQ (*sens.calibration.sensitivityDb, value) << line;
        EXPECT_EQ (sens.calibration.points.size(), 1u) << line;
    }

    // Without a phase on every line there is none.
    const auto noPhase = parseCalibration ("100 1 45\n200 2\n", "p.txt");
    ASSERT_TRUE (noPhase.ok);
    EXPECT_FALSE (noPhase.calibration.hasPhase);
    EXPECT_DOUBLE_EQ (noPhase.calibration.degreesAt (100.0), 0.0);
}

TEST (CalibrationFile, AMalformedFileIsRefusedAtItsLine)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* where;   // in the message; "" for a refusal of the whole file
        const char* why;
    };
    const Case cases[] = {
        { "unsorted", "* c\n20 0\n100 1\n50 2\n", "line 4", "do not rise" },
        { "repeated frequency", "20 0\n20 1\n", "line 2", "do not rise" },
        { "NaN", "20 0\n\n30 nan\n", "line 3", "not finite" },
        { "infinity", "20 inf 0\n", "line 1", "not finite" },
        { "text on a data line", "20 0\n30 1 abc\n", "line 2", "not a line of numbers" },
        { "a header without a comment mark", "Freq(Hz) dB\n20 0\n", "line 1", "not a line of numbers" },
        { "number glued to text", "20 0dB\n", "line 1", "not a line of numbers" },
        { "zero frequency", "0 1\n", "line 1", "not above 0 Hz" },
        { "negative frequency", "20 1\n-30 1\n", "line 2", "not above 0 Hz" },
        { "decimal commas", "20,5 -1,25\n", "line 1", "more than three numbers" },
        { "a frequency alone", "20 0\n40\n", "line 2", "without a dB value" },
        { "bad sensitivity", "Sens Factor = high\n20 0\n", "line 1", "Sens Factor" },
        { "empty", "", "", "no frequency and dB values" },
        { "only comments", "* a\n\"b\"\n\n", "", "no frequency and dB values" },
    };
    for (const auto& c : cases)
    {
        const auto read = parseCalibration (c.text, "mic.txt");
        EXPECT_FALSE (read.ok) << c.name;
        EXPECT_EQ (read.error.code, FailureCode::badInput) << c.name;
        EXPECT_EQ (read.error.text.rfind ("Calibration file mic.txt", 0), 0u) << c.name << ": " << read.error.text;
        if (*c.where != '\0')
            EXPECT_NE (read.error.text.find (std::string (c.where) + ":"), std::string::npos) << c.name << ": " << read.error.text;
        else
            EXPECT_EQ (read.error.text.find ("line"), std::string::npos) << c.name << ": " << read.error.text;
        EXPECT_NE (read.error.text.find (c.why), std::string::npos) << c.name << ": " << read.error.text;
    }

    const auto missing = readCalibrationFile ("/nonexistent/mic.txt");
    EXPECT_FALSE (missing.ok);
    EXPECT_EQ (missing.error.code, FailureCode::badInput);
    EXPECT_NE (missing.error.text.find ("/nonexistent/mic.txt"), std::string::npos);
}

TEST (CalibrationFile, TheCorrectionIsLinearOverLogFrequencyAndHeldBeyondThePoints)
{
    const auto read = parseCalibration ("100 0 170\n1000 6 -170\n", "c.txt");
    ASSERT_TRUE (read.ok);
    const auto& c = read.calibration;
    EXPECT_NEAR (c.dbAt (std::sqrt (1000.0 * 100.0)), 3.0, 1e-9);   // the geometric middle
    EXPECT_NEAR (c.dbAt (200.0), 6.0 * std::log10 (2.0), 1e-9);
    EXPECT_DOUBLE_EQ (c.dbAt (100.0), 0.0);
    EXPECT_DOUBLE_EQ (c.dbAt (5.0), 0.0);
    EXPECT_DOUBLE_EQ (c.dbAt (0.0), 0.0);
    EXPECT_DOUBLE_EQ (c.dbAt (40000.0), 6.0);
    // 170 to -170 is a step of 20 degrees, not of 340: half way is 180.
    EXPECT_NEAR (std::remainder (c.degreesAt (std::sqrt (1000.0 * 100.0)) - 180.0, 360.0), 0.0, 1e-9);
    EXPECT_NEAR (std::remainder (c.degreesAt (2000.0) + 170.0, 360.0), 0.0, 1e-9);
}

TEST (CalibrationViews, AShelfInTheFileShowsAsTheOppositeShelfOnAFlatResponse)
{
    auto set = flatSet();
    const auto plain = computeResponseViews (set);
    set.calibration = shelf();
    const auto corrected = computeResponseViews (set);
    ASSERT_TRUE (plain.complete && corrected.complete);

    for (int s = 0; s < numSmoothings; ++s)
    {
        const auto& before = plain.responses[0].curves[static_cast<size_t> (s)];
        const auto& after = corrected.responses[0].curves[static_cast<size_t> (s)];
        for (const double hz : { 50.0, 200.0, 400.0 })
        {
            const auto i = gridIndexOf (corrected.frequencies, hz);
            EXPECT_NEAR (after.magnitudeDb[i], 0.0, 0.01) << hz << " Hz, smoothing " << s;
            EXPECT_NEAR (after.phaseDegrees[i], 0.0, 0.01) << hz;
        }
        for (const double hz : { 3000.0, 10000.0, 20000.0 })
        {
            const auto i = gridIndexOf (corrected.frequencies, hz);
            EXPECT_NEAR (before.magnitudeDb[i], 0.0, 0.01) << hz;
            EXPECT_NEAR (after.magnitudeDb[i], -6.0, 0.01) << hz << " Hz, smoothing " << s;
            EXPECT_NEAR (after.phaseDegrees[i], -30.0, 0.01) << hz;
        }
        EXPECT_EQ (after.groupDelaySamples, before.groupDelaySamples);
    }

    // The CSV is made from the views: it shows the corrected curves.
    const auto csv = magnitudePhaseCsv (set, corrected, { 0 }, Smoothing::octave12);
    const auto row = csv.find ("\n10240,");   // 10 Hz times 2^10, on the grid
    ASSERT_NE (row, std::string::npos);
    const auto line = csv.substr (row + 1, csv.find ('\n', row + 1) - row - 1);
    double hz = 0, db = 0, degrees = 0;
    ASSERT_EQ (std::sscanf (line.c_str(), "%lf,%lf,%lf", &hz, &db, &degrees), 3) << line;
    EXPECT_NEAR (db, -6.0, 0.01);
    EXPECT_NEAR (degrees, -30.0, 0.01);
}

TEST (CalibrationViews, ASetWithoutACalibrationIsShownAsMeasured)
{
    auto set = flatSet (1000);
    set.responses[0].samples[3] = -0.4f;
    set.responses[0].samples[17] = 0.25f;
    const auto views = computeResponseViews (set);

    const int n = spectrumSize (1000);
    std::vector<float> packed;
    ASSERT_TRUE (computePackedSpectrum (set.responses[0].samples.data(), 1000, n, packed));
    const auto curves = smoothedCurves (packed, n, set.sampleRate, views.frequencies);
    for (int s = 0; s < numSmoothings; ++s)
    {
        EXPECT_EQ (views.responses[0].curves[static_cast<size_t> (s)].magnitudeDb, curves[static_cast<size_t> (s)].magnitudeDb);
        EXPECT_EQ (views.responses[0].curves[static_cast<size_t> (s)].phaseDegrees, curves[static_cast<size_t> (s)].phaseDegrees);
    }
}

TEST (CalibrationFilter, TheFilterInvertsTheFileAndIsMinimumPhase)
{
    constexpr int rate = 48000;
    // A rising response with a dip, as a small microphone's: the correction is its inverse.
    const auto read = parseCalibration ("10 -3\n100 -1\n1000 0\n4000 2\n8000 -2\n12000 4\n20000 6\n", "mic.txt");
    ASSERT_TRUE (read.ok);
    const auto filter = calibrationCorrectionFilter (read.calibration, rate);
    ASSERT_FALSE (filter.empty());

    for (const double hz : { 15.0, 31.0, 100.0, 440.0, 1000.0, 2500.0, 4000.0, 6000.0, 8000.0, 12000.0, 16000.0, 20000.0 })
        EXPECT_NEAR (magnitudeDbAt (filter, hz, rate), -read.calibration.dbAt (hz), 0.2) << hz << " Hz";

    // Minimum phase: the energy is at the start (a linear- or zero-phase filter would have
    // its peak in the middle or half of it at the end).
    double total = 0.0, first = 0.0;
    for (size_t m = 0; m < filter.size(); ++m)
    {
        const double e = static_cast<double> (filter[m]) * filter[m];
        total += e;
        if (m < 480)   // 10 ms
            first += e;
    }
    EXPECT_GT (first, 0.999 * total);
    EXPECT_GT (std::abs (filter[0]), 0.1f);

    // A deep notch is corrected by at most the limit.
    const auto notch = parseCalibration ("100 0\n900 0\n1000 -60\n1100 0\n20000 0\n", "notch.txt");
    ASSERT_TRUE (notch.ok);
    const auto limited = calibrationCorrectionFilter (notch.calibration, rate);
    ASSERT_FALSE (limited.empty());
    EXPECT_NEAR (magnitudeDbAt (limited, 1000.0, rate), maximumCorrectionBoostDb, 0.5);
    EXPECT_NEAR (magnitudeDbAt (limited, 300.0, rate), 0.0, 0.2);

    // Applied to a response in place, keeping its length.
    std::vector<float> impulse (4000, 0.0f);
    impulse[0] = 1.0f;
    ASSERT_TRUE (applyCorrectionFilter (filter, impulse.data(), static_cast<int> (impulse.size())));
    for (size_t m = 0; m < impulse.size(); ++m)
        ASSERT_NEAR (impulse[m], filter[m], 1e-5f) << m;
}

TEST (CalibrationFile, AFileOnDiskIsReadWhole)
{
    const std::string path = ::testing::TempDir() + "quorvel-calibration-" + std::to_string (::getpid()) + ".txt";
    {
        std::ofstream out (path);
        out << "* mic\n20 -1\n20000 1\n";
    }
    const auto read = readCalibrationFile (path);
    std::remove (path.c_str());
    ASSERT_TRUE (read.ok) << read.error.text;
    EXPECT_EQ (read.calibration.path, path);
    EXPECT_EQ (read.calibration.points.size(), 2u);
}
