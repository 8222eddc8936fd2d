// Harmonic distortion of a sweep measurement: a memoryless polynomial system applied to the
// sweep offline, whose harmonics are known, and a linear system, which has none.
#include "analysis/Fft.h"
#include "analysis/HarmonicDistortion.h"
#include "common/HookedAlloc.h"
#include "measure/SweepGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// 20 Hz - 7.5 kHz at 48 kHz: the 3rd harmonic of the top (22.5 kHz) still lies below half the
// sample rate, so the polynomial computed on the samples folds nothing back.
SweepGenerator testSweep()
{
    return SweepGenerator { 48000.0, 20.0, 7500.0, 2.0, 0.5 };
}

// The sweep through y = x + a2 x^2 + a3 x^3 (x at full scale 1), recorded to 16 bits, then 1 s
// of silence.
std::vector<int16_t> recordThrough (const SweepGenerator& sweep, double a2, double a3)
{
    int16_t* played = sweep.makeSweep();
    const int N = sweep.numSamples();
    std::vector<int16_t> recording (static_cast<size_t> (N + 48000), 0);
    for (int n = 0; n < N; ++n)
    {
        const double x = played[n] / 32767.0;
        const double y = x + a2 * x * x + a3 * x * x * x;
        recording[static_cast<size_t> (n)] = static_cast<int16_t> (std::lround (y * 32767.0));
    }
    hookedFree (played);
    return recording;
}

class HarmonicDistortionTest : public ::testing::Test
{
protected:
    void TearDown() override { releaseFftTables(); }
};
} // namespace

// y = x + a2 x^2 + a3 x^3 with x = A sin(phi): the 2nd harmonic has amplitude a2 A^2 / 2 and the
// 3rd a3 A^3 / 4 beside the fundamental's A (1 + 3 a3 A^2 / 4), so relative to the linear
// response a2 A / 2 and a3 A^2 / 4 (a3 kept small enough that the fundamental's growth, 0.08 dB
// here, stays well inside the tolerance). Checked from 2.5 f1 up: nearer the sweep's start its
// own transient (the start is abrupt) lies in the windows as well.
TEST_F (HarmonicDistortionTest, PolynomialSystemGivesItsKnownHarmonicLevels)
{
    const SweepGenerator sweep = testSweep();
    struct Case
    {
        double a2, a3;
    };
    for (const Case& c : { Case { 0.2, 0.05 }, Case { 0.05, 0.1 } })
    {
        SCOPED_TRACE (c.a2);
        const auto recording = recordThrough (sweep, c.a2, c.a3);
        const HarmonicExtractor extractor (sweep, static_cast<int> (recording.size()));
        ASSERT_TRUE (extractor.ready()) << extractor.problem();
        const HarmonicResponses r = extractor.extract (recording.data(), static_cast<int> (recording.size()));
        ASSERT_TRUE (r.valid) << r.error;
        ASSERT_EQ (r.responses.size(), 5u);
        for (int k = 2; k <= 5; ++k)
            EXPECT_NEAR (r.advanceSeconds[static_cast<size_t> (k - 1)], 2.0 * std::log (k) / std::log (7500.0 / 20.0), 1.0 / 48000.0);

        const DistortionCurves curves = extractor.curves (r);
        const double A = sweep.amplitude;
        const double h2 = 20.0 * std::log10 (c.a2 * A / 2.0), h3 = 20.0 * std::log10 (c.a3 * A * A / 4.0);
        int checked2 = 0, checked3 = 0;
        for (size_t i = 0; i < curves.frequencyHz.size(); ++i)
        {
            const double f = curves.frequencyHz[i];
            if (f < 2.5 * sweep.startFreq)
                continue;
            SCOPED_TRACE (f);
            if (! std::isnan (curves.harmonicDb[0][i]))
            {
                EXPECT_NEAR (curves.harmonicDb[0][i], h2, 0.5);
                ++checked2;
            }
            if (! std::isnan (curves.harmonicDb[1][i]))
            {
                EXPECT_NEAR (curves.harmonicDb[1][i], h3, 0.5);
                ++checked3;
            }
            // THD from the harmonics given at this point (above f2 / 3 the 2nd alone).
            const double thd = std::hypot (c.a2 * A / 2.0, std::isnan (curves.harmonicDb[1][i]) ? 0.0 : c.a3 * A * A / 4.0);
            EXPECT_NEAR (curves.thdDb[i], 20.0 * std::log10 (thd), 0.5);
            EXPECT_NEAR (curves.thdPercent[i], 100.0 * std::pow (10.0, curves.thdDb[i] / 20.0), 1e-9);
        }
        // Up to f2 / 2 and f2 / 3 respectively, 12 points per octave.
        EXPECT_GE (checked2, 60);
        EXPECT_GE (checked3, 50);
    }
}

// A linear system: the harmonic windows hold only what the method itself leaves there: from
// 2.5 f1 up more than 60 dB below the linear response, from 4 f1 up more than 90 dB (about
// 100 dB in the middle of the band, where the 16-bit recording sets the floor).
TEST_F (HarmonicDistortionTest, LinearSystemShowsNoHarmonicAboveTheFloor)
{
    const SweepGenerator sweep = testSweep();
    const auto recording = recordThrough (sweep, 0.0, 0.0);
    const HarmonicResponses r = extractHarmonics (sweep, recording.data(), static_cast<int> (recording.size()));
    ASSERT_TRUE (r.valid) << r.error;
    const HarmonicExtractor extractor (sweep, static_cast<int> (recording.size()));
    const DistortionCurves curves = extractor.curves (r);
    ASSERT_FALSE (curves.frequencyHz.empty());
    for (size_t i = 0; i < curves.frequencyHz.size(); ++i)
    {
        const double f = curves.frequencyHz[i];
        if (f < 2.5 * sweep.startFreq)
            continue;
        SCOPED_TRACE (f);
        for (const auto& harmonic : curves.harmonicDb)
            if (! std::isnan (harmonic[i]))
                EXPECT_LT (harmonic[i], f >= 4.0 * sweep.startFreq ? -90.0 : -60.0);
    }
    // The linear window holds the response itself: a peak of about 1 at its arrival.
    const auto& linear = r.responses[0];
    EXPECT_NEAR (linear[static_cast<size_t> (r.arrivalIndex[0])], 1.0, 0.2);
}

TEST_F (HarmonicDistortionTest, UnusableSweepsAndRecordingsAreReported)
{
    const SweepGenerator tooShort { 48000.0, 20.0, 20000.0, 0.0001, 0.5 };
    const HarmonicExtractor extractor (tooShort, 1000);
    EXPECT_FALSE (extractor.ready());
    EXPECT_FALSE (extractor.problem().empty());

    const SweepGenerator sweep = testSweep();
    EXPECT_FALSE (extractHarmonics (sweep, nullptr, 100).valid);
    const HarmonicExtractor good (sweep, 1000);
    EXPECT_FALSE (good.extract (static_cast<const float*> (nullptr), 10).valid);
    EXPECT_TRUE (good.curves (HarmonicResponses {}).frequencyHz.empty());
}

// A perfect loopback (the program's sweep, 20 Hz - 24 kHz at 48 kHz, recorded as it is played)
// shows near the sweep's start what the method leaves in the windows; the curves are given
// only from where that stays below 0.1 %, which comes lower the longer the sweep.
TEST_F (HarmonicDistortionTest, LoopbackGivesNoFalseDistortionWhereTheCurvesAreGiven)
{
    double previous[highestHarmonic] = { HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL };
    for (const double seconds : { 1.0, 5.0, 20.0 })
    {
        SCOPED_TRACE (seconds);
        const SweepGenerator sweep { 48000.0, 20.0, 24000.0, seconds, 1.0 };
        int16_t* played = sweep.makeSweep();
        ASSERT_NE (played, nullptr);
        std::vector<int16_t> recording (played, played + sweep.numSamples());
        hookedFree (played);
        recording.resize (recording.size() + 24000, 0);

        const HarmonicExtractor extractor (sweep, static_cast<int> (recording.size()));
        ASSERT_TRUE (extractor.ready()) << extractor.problem();
        const HarmonicResponses r = extractor.extract (recording.data(), static_cast<int> (recording.size()));
        ASSERT_TRUE (r.valid) << r.error;
        const DistortionCurves curves = extractor.curves (r);
        ASSERT_EQ (curves.validFromHz.size(), 4u);

        // From a point on, every point is given: none below, each harmonic up to where its band leaves the sweep.
        const auto expectGivenFrom = [&] (const std::vector<double>& values, double from)
        {
            for (size_t i = 0; i < values.size(); ++i)
                if (curves.frequencyHz[i] < from)
                    EXPECT_TRUE (std::isnan (values[i])) << curves.frequencyHz[i];
        };
        double validFrom[highestHarmonic];
        for (int k = 2; k <= highestHarmonic; ++k)
        {
            validFrom[k - 2] = curves.validFromHz[static_cast<size_t> (k - 2)];
            expectGivenFrom (curves.harmonicDb[static_cast<size_t> (k - 2)], validFrom[k - 2]);
            for (const double db : curves.harmonicDb[static_cast<size_t> (k - 2)])
                if (! std::isnan (db))
                    EXPECT_LT (db, -60.0) << "harmonic " << k;
        }
        validFrom[highestHarmonic - 1] = curves.thdValidFromHz;
        expectGivenFrom (curves.thdPercent, curves.thdValidFromHz);
        double largestThd = 0.0;
        for (size_t i = 0; i < curves.frequencyHz.size(); ++i)
            if (! std::isnan (curves.thdPercent[i]))
                largestThd = std::max (largestThd, curves.thdPercent[i]);
        EXPECT_LT (largestThd, 0.1);
        std::printf ("%4.0f s: H2 %.1f H3 %.1f H4 %.1f H5 %.1f THD %.1f Hz; largest loopback THD %.4f %%\n", seconds,
                     validFrom[0], validFrom[1], validFrom[2], validFrom[3], validFrom[4], largestThd);

        // Every curve starts within the band, and lower for a longer sweep.
        for (int j = 0; j < highestHarmonic; ++j)
        {
            EXPECT_LT (validFrom[j], 200.0) << j;
            EXPECT_LT (validFrom[j], previous[j]) << j;
            previous[j] = validFrom[j];
        }
    }
}
