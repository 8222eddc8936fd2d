// What the analysis writes beside the impulse responses when asked: the responses of a
// sweep's harmonics in the same format and organisation, with the same gain, and the
// room-acoustic parameters of the responses as written. A memoryless polynomial system
// gives harmonics of known level; a path of decaying noise a known reverberation time.
#include "PipelineFixtures.h"

#include "analysis/Fft.h"
#include "analysis/RoomAcoustics.h"
#include "support/AllocFailure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace
{
Taps silentPath (int, int) { return {}; }

// outputs x 1 measurement at 48 kHz of a 2 s sweep from 20 Hz to endHz through
// y = x + a2 x^2 + a3 x^3, x the sweep at amplitude A.
SyntheticMeasurement polynomialMeasurement (int outputs, double endHz, double A, double a2, double a3)
{
    auto m = makeSweepMeasurement (48000, 2.0f, 1.0f, 0.05f, outputs, 1, 1, silentPath);
    m.params.sweep = SweepGenerator { 48000.0, 20.0, endHz, 2.0, 1.0 };
    int16_t* played = m.params.sweep.makeSweep();
    for (int o = 0; o < outputs; ++o)
        for (int n = 0; n < m.signalSamples; ++n)
        {
            const double x = A * played[n] / 32767.0;
            const double y = x + a2 * x * x + a3 * x * x * x;
            m.record[static_cast<size_t> (m.params.initDelaySamples + o * m.slotSamples + n)]
                = static_cast<int16_t> (std::lround (y * 32767.0));
        }
    hookedFree (played);
    return m;
}

// Mean power of a mono signal's spectrum over [lowHz, highHz], from a direct DFT at 64 points.
double bandPower (const std::vector<float>& x, double rate, double lowHz, double highHz)
{
    double sum = 0.0;
    constexpr int points = 64;
    for (int p = 0; p < points; ++p)
    {
        const double w = 2.0 * M_PI * (lowHz + (highHz - lowHz) * (p + 0.5) / points) / rate;
        double re = 0.0, im = 0.0;
        for (size_t n = 0; n < x.size(); ++n)
        {
            re += x[n] * std::cos (w * static_cast<double> (n));
            im -= x[n] * std::sin (w * static_cast<double> (n));
        }
        sum += re * re + im * im;
    }
    return sum / points;
}

std::vector<std::vector<std::string>> readCsv (const std::string& path)
{
    std::ifstream file (path);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline (file, line))
    {
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> fields;
        std::stringstream stream (line);
        std::string field;
        while (std::getline (stream, field, ','))
            fields.push_back (field);
        rows.push_back (fields);
    }
    return rows;
}

// Where harmonic k's response arrives within its window for this sweep.
int arrivalIndex (const SweepGenerator& sweep, int k)
{
    const HarmonicExtractor extractor (sweep, sweep.numSamples());
    const std::vector<float> silence (16, 0.0f);
    const HarmonicResponses r = extractor.extract (silence.data(), static_cast<int> (silence.size()));
    return r.valid ? r.arrivalIndex[static_cast<size_t> (k - 1)] : -1;
}

class PipelineCompanionsTest : public ::testing::Test
{
protected:
    void TearDown() override { releaseFftTables(); }
};
} // namespace

// The harmonic levels of y = x + a2 x^2 + a3 x^3 relative to the linear response are a2 A / 2
// and a3 A^2 / 4: in the curves handed over, and in the files (each harmonic's spectrum at
// k f over the linear file's at f), which therefore carry the same normalisation gain, and
// the phase of each harmonic's own term with the time origin at its arrival.
TEST_F (PipelineCompanionsTest, HarmonicsOfAPolynomialSystemAreWrittenBesideTheResponses)
{
    constexpr double A = 0.5, a2 = 0.2, a3 = 0.05;
    const double h2 = 20.0 * std::log10 (a2 * A / 2.0), h3 = 20.0 * std::log10 (a3 * A * A / 4.0);

    // Up to 7.5 kHz the 3rd harmonic stays below half the sample rate. Up to 24 kHz (the
    // program's own sweep) the polynomial, computed on samples, folds the harmonics of the top
    // octaves back below half the sample rate, and harmonic k's fold lands in its own window at
    // output frequencies near half the sample rate (a converter's anti-alias filter would take
    // them out of a real system's output): there the levels are checked up to k f = 0.35 fs.
    for (const double endHz : { 7500.0, 24000.0 })
    {
        SCOPED_TRACE (endHz);
        const bool folds = endHz > 24000.0 * 0.5;
        const auto m = polynomialMeasurement (2, endHz, A, a2, a3);
        ScratchFolder folder ("quorvel-harmonics");
        auto out = outputTo (folder, 1, 2);   // one 24-bit file per output
        out.normalize = true;
        out.writeHarmonics = true;
        PipelineControl control;
        control.distortionCurves = true;

        const auto result = processRecording (m.params, m.view(), out, control);
        ASSERT_TRUE (result.success) << result.error.text;
        const std::vector<std::string> expectedNames = { "room_L.wav", "room_R.wav", "room_L_H2.wav", "room_R_H2.wav",
                                                         "room_L_H3.wav", "room_R_H3.wav", "room_L_H4.wav", "room_R_H4.wav",
                                                         "room_L_H5.wav", "room_R_H5.wav" };
        EXPECT_EQ (result.writtenNames, expectedNames);
        EXPECT_NE (result.summary.find ("Wrote 2 1-channel impulse response files: room_L.wav, room_R.wav\n"
                                        "Wrote 8 harmonic response files: room_L_H2.wav ... room_R_H5.wav"),
                   std::string::npos) << result.summary;

        // The curves, for both paths.
        ASSERT_EQ (result.distortion.size(), 2u);
        for (const auto& curves : result.distortion)
        {
            int checked = 0;
            for (size_t i = 0; i < curves.frequencyHz.size(); ++i)
            {
                const double f = curves.frequencyHz[i];
                if (f < 50.0)
                    continue;
                SCOPED_TRACE (f);
                if (! std::isnan (curves.harmonicDb[0][i]) && ! (folds && 2.0 * f > 0.35 * 48000.0))
                    EXPECT_NEAR (curves.harmonicDb[0][i], h2, 0.5);
                if (! std::isnan (curves.harmonicDb[1][i]) && ! (folds && 3.0 * f > 0.35 * 48000.0))
                    EXPECT_NEAR (curves.harmonicDb[1][i], h3, 0.5);
                ++checked;
            }
            EXPECT_GE (checked, 60);
        }

        // The files, read by libsndfile: same format, and the levels at 1 kHz. The linear file
        // starts at the response's peak; the pulse of a sweep's deconvolution is symmetric, so
        // its part before the peak is the mirror image of the part after.
        const auto linear = readWithSndfile (folder.file ("room_L.wav"));
        ASSERT_TRUE (linear.ok);
        const int half = std::min (linear.frames, 4096);
        std::vector<float> pulse (static_cast<size_t> (2 * half - 1));
        for (int n = 0; n < half; ++n)
            pulse[static_cast<size_t> (half - 1 + n)] = pulse[static_cast<size_t> (half - 1 - n)] = linear.samples[static_cast<size_t> (n)];
        const double linearPower = bandPower (pulse, 48000.0, 900.0, 1100.0);
        for (int k = 2; k <= 3; ++k)
        {
            const auto harmonic = readWithSndfile (folder.file ("room_L_H" + std::to_string (k) + ".wav"));
            ASSERT_TRUE (harmonic.ok);
            EXPECT_EQ (harmonic.bits, 24);
            EXPECT_EQ (harmonic.channels, 1);
            EXPECT_EQ (harmonic.sampleRate, 48000);
            EXPECT_LT (harmonic.frames, linear.frames);
            const double level = 10.0 * std::log10 (bandPower (harmonic.samples, 48000.0, 900.0 * k, 1100.0 * k) / linearPower);
            EXPECT_NEAR (level, k == 2 ? h2 : h3, 0.5) << "harmonic " << k;

            // Its phase, with the time origin at its arrival: a2 x^2 gives -(a2 A^2 / 2) cos 2phi,
            // -90 degrees re sin 2phi, and a3 x^3 gives -(a3 A^3 / 4) sin 3phi, 180 degrees.
            const int arrival = arrivalIndex (m.params.sweep, k);
            for (const double hz : { 500.0 * k, 1000.0 * k, 2000.0 * k })
            {
                double re = 0.0, im = 0.0;
                for (size_t n = 0; n < harmonic.samples.size(); ++n)
                {
                    const double w = 2.0 * M_PI * hz * (static_cast<double> (n) - arrival) / 48000.0;
                    re += harmonic.samples[n] * std::cos (w);
                    im -= harmonic.samples[n] * std::sin (w);
                }
                const double degrees = std::atan2 (im, re) * 180.0 / M_PI, expected = k == 2 ? -90.0 : 180.0;
                EXPECT_NEAR (std::remainder (degrees - expected, 360.0), 0.0, 5.0) << "harmonic " << k << " at " << hz << " Hz";
            }
        }
    }
}

// A path of noise decaying 60 dB in 0.3 s: the parameters file holds every response's bands,
// with the values of the responses as written (cropped here), and T30 near 0.3 s.
TEST_F (PipelineCompanionsTest, TheAcousticsFileHoldsTheParametersOfTheResponsesAsWritten)
{
    constexpr int rate = 16000;
    constexpr double t60 = 0.3;
    std::mt19937 random (7);
    std::normal_distribution<float> noise;
    Taps room;
    for (int k = 0; k < static_cast<int> (0.6 * rate); ++k)
        room.push_back ({ 20 + k, 0.01f * noise (random) * static_cast<float> (std::pow (10.0, -3.0 * k / (t60 * rate))) });
    const auto m = makeSweepMeasurement (rate, 1.0f, 1.0f, 0.0f, 2, 1, 1, [&] (int, int) { return room; });

    ScratchFolder folder ("quorvel-acoustics");
    auto out = outputTo (folder, 2, 3);   // mono 32-bit float files: read back exactly
    out.normalize = true;
    out.autoCrop = true;
    out.cropThreshDb = -90.0f;
    out.writeAcoustics = true;
    const auto result = processRecording (m.params, m.view(), out);
    ASSERT_TRUE (result.success) << result.error.text;
    ASSERT_EQ (result.writtenNames.size(), 3u);
    EXPECT_EQ (result.writtenNames.back(), "room_acoustics.csv");
    EXPECT_NE (result.summary.find ("\nWrote the room-acoustic parameters: room_acoustics.csv"), std::string::npos);

    const auto rows = readCsv (folder.file ("room_acoustics.csv"));
    ASSERT_FALSE (rows.empty());
    EXPECT_EQ (rows.front().at (0), "Response");
    EXPECT_EQ (rows.front().at (9), "T30 (s)");

    const char* const names[] = { "L \xe2\x86\x92 L", "R \xe2\x86\x92 L" };
    const char* const files[] = { "room_LL.wav", "room_RL.wav" };
    for (int r = 0; r < 2; ++r)
    {
        SCOPED_TRACE (names[r]);
        const auto wav = readWithSndfile (folder.file (files[r]));
        ASSERT_TRUE (wav.ok) << files[r];
        const auto expected = analyseRoomAcoustics (wav.samples.data(), wav.frames, rate);
        ASSERT_TRUE (expected.valid) << expected.error;

        std::vector<const BandAcoustics*> bands;
        for (const auto& band : expected.bands)
            bands.push_back (&band);
        bands.push_back (&expected.broadband);

        size_t matched = 0;
        for (const auto& row : rows)
            if (row.size() > 9 && row[0] == names[r])
            {
                ASSERT_LT (matched, bands.size());
                const auto& band = *bands[matched++];
                EXPECT_EQ (row[1], band.label);
                SCOPED_TRACE (band.label);
                for (const auto& [field, value] : { std::pair<size_t, double> { 9, band.t30.seconds },
                                                    std::pair<size_t, double> { 12, band.c50Db } })
                    if (std::isnan (value))
                        EXPECT_EQ (row[field], "");   // a value that does not exist
                    else
                        EXPECT_NEAR (std::stod (row[field]), value, 1e-5 * std::fabs (value) + 1e-9);
            }
        EXPECT_EQ (matched, bands.size());
        EXPECT_NEAR (expected.broadband.t30.seconds, t60, 0.05 * t60);
    }
}

// Harmonics that cannot be had leave the responses standing and say why; nothing is written
// for them.
TEST_F (PipelineCompanionsTest, HarmonicsThatCannotBeHadAreNamedInTheSummary)
{
    struct Case
    {
        const char* name;
        SyntheticMeasurement measurement;
        const char* reason;
    };
    const Case cases[] = {
        { "MLS", makeMlsMeasurement (8000, 10, 2, 0.0f, 0.0f, 1, 1, 1, [] (int, int) { return Taps { { 2, 0.5f } }; }),
          "No harmonic response files: an MLS measurement has none" },
        { "short sweep", makeSweepMeasurement (8000, 0.002f, 0.01f, 0.0f, 1, 1, 1, [] (int, int) { return Taps { { 2, 0.5f } }; }),
          "No harmonic response files: " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScratchFolder folder ("quorvel-no-harmonics");
        auto out = outputTo (folder, 0, 1);
        out.writeHarmonics = true;
        PipelineControl control;
        control.distortionCurves = true;
        const auto result = processRecording (c.measurement.params, c.measurement.view(), out, control);
        ASSERT_TRUE (result.success) << result.error.text;
        EXPECT_NE (result.summary.find (c.reason), std::string::npos) << result.summary;
        EXPECT_EQ (folder.names(), std::vector<std::string> { "room.wav" });
        EXPECT_TRUE (result.distortion.empty());
    }
}

// Memory that runs out anywhere: either the run fails as before, or (in the harmonics) the
// responses are written and the summary names the missing harmonics; nothing is left allocated.
TEST_F (PipelineCompanionsTest, MemoryRunningOutInTheCompanionsReleasesEverything)
{
    const auto m = makeSweepMeasurement (8000, 0.2f, 0.1f, 0.0f, 2, 1, 1, [] (int o, int) { return Taps { { 3 + o, 0.5f } }; });
    ScratchFolder folder ("quorvel-companions-memory");
    auto out = outputTo (folder, 0, 3);
    out.normalize = true;
    out.writeHarmonics = true;
    out.writeAcoustics = true;
    PipelineControl control;
    control.distortionCurves = true;
    PipelineResult result;
    int harmonicsMissing = 0;

    const long total = forEachAllocationFailure (
        [&]
        {
            fs::remove_all (folder.path);
            fs::create_directories (folder.path);
            releaseFftTables();
            allocHook = &LiveBlocks::alloc;
            freeHook = &LiveBlocks::release;
            LiveBlocks::live = 0;
            result = processRecording (m.params, m.view(), out, control);
            releaseFftTables();
        },
        [&] (long failed)
        {
            SCOPED_TRACE ("allocation " + std::to_string (failed));
            EXPECT_EQ (LiveBlocks::live, 0);
            const std::vector<std::string> everything = { "room.wav", "room_H2.wav", "room_H3.wav", "room_H4.wav",
                                                          "room_H5.wav", "room_acoustics.csv" };
            if (result.success && result.summary.find ("No harmonic response files: Not enough memory") != std::string::npos)
            {
                EXPECT_EQ (folder.names(), (std::vector<std::string> { "room.wav", "room_acoustics.csv" }));
                ++harmonicsMissing;
            }
            else if (result.success)
            {
                EXPECT_EQ (folder.names(), everything);   // only the curves were lost
            }
            else
            {
                EXPECT_EQ (result.error.code, FailureCode::outOfMemory) << result.error.text;
                for (const auto& name : folder.names())   // files before the failure are whole
                    if (name.find (".wav") != std::string::npos)
                        EXPECT_EQ (readWithOurReader (folder.file (name)).frames, readWithSndfile (folder.file (name)).frames);
            }
        });
    EXPECT_GT (total, 10);
    EXPECT_GT (harmonicsMissing, 0);
}
