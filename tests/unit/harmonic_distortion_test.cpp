// Harmonic distortion of a sweep measurement: a memoryless polynomial system applied to the
// sweep offline (alone or followed by a filter), whose harmonics are known in level and phase,
// and a linear system, which has none.
#include "analysis/Fft.h"
#include "analysis/HarmonicDistortion.h"
#include "common/HookedAlloc.h"
#include "measure/SweepGenerator.h"
#include "support/AllocFailure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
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

// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2].
struct Biquad
{
    double b0, b1, b2, a1, a2;

    std::complex<double> response (double hz, double rate) const
    {
        const std::complex<double> z1 = std::polar (1.0, -2.0 * M_PI * hz / rate);
        return (b0 + z1 * (b1 + z1 * b2)) / (1.0 + z1 * (a1 + z1 * a2));
    }

    std::vector<double> apply (const std::vector<double>& x) const
    {
        std::vector<double> y (x.size());
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (size_t n = 0; n < x.size(); ++n)
        {
            y[n] = b0 * x[n] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x[n];
            y2 = y1;
            y1 = y[n];
        }
        return y;
    }
};

// The second-order low-pass of the audio EQ cookbook.
Biquad lowPass (double hz, double q, double rate)
{
    const double w = 2.0 * M_PI * hz / rate, alpha = std::sin (w) / (2.0 * q), a0 = 1.0 + alpha;
    const double c = std::cos (w);
    return { (1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0 };
}

// Sum of response[n] e^(-j 2 pi hz (n - origin) / rate): the spectrum with the time origin at origin.
std::complex<double> spectrumAt (const std::vector<float>& response, int origin, double hz, double rate)
{
    const std::complex<double> step = std::polar (1.0, -2.0 * M_PI * hz / rate);
    std::complex<double> turn = std::polar (1.0, 2.0 * M_PI * hz * origin / rate), sum = 0.0;
    for (const float v : response)
    {
        sum += static_cast<double> (v) * turn;
        turn *= step;
    }
    return sum;
}

double wrapDegrees (double degrees)
{
    return degrees - 360.0 * std::round (degrees / 360.0);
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
        ASSERT_TRUE (extractor.ready()) << extractor.problem().text;
        const HarmonicResponses r = extractor.extract (recording.data(), static_cast<int> (recording.size()));
        ASSERT_TRUE (r.valid) << r.error.text;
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
    ASSERT_TRUE (r.valid) << r.error.text;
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
    // The linear window holds the response itself: at its arrival the peak of an impulse limited
    // to the sweep's band at the whole band's level, (f2 - f1) / (rate / 2 - 20 Hz).
    const auto& linear = r.responses[0];
    const double bandPeak = (sweep.endFreq - sweep.startFreq) / (sweep.sampleRate / 2.0 - 20.0);
    EXPECT_NEAR (linear[static_cast<size_t> (r.arrivalIndex[0])], bandPeak, 0.2 * bandPeak);
}

TEST_F (HarmonicDistortionTest, UnusableSweepsAndRecordingsAreReported)
{
    const SweepGenerator tooShort { 48000.0, 20.0, 20000.0, 0.0001, 0.5 };
    const HarmonicExtractor extractor (tooShort, 1000);
    EXPECT_FALSE (extractor.ready());
    EXPECT_FALSE (extractor.problem().text.empty());
    EXPECT_EQ (extractor.problem().code, FailureCode::badInput);

    const SweepGenerator sweep = testSweep();
    EXPECT_FALSE (extractHarmonics (sweep, nullptr, 100).valid);
    const HarmonicExtractor good (sweep, 1000);
    const auto nothing = good.extract (static_cast<const float*> (nullptr), 10);
    EXPECT_FALSE (nothing.valid);
    EXPECT_EQ (nothing.error.code, FailureCode::badInput);
    EXPECT_TRUE (good.curves (HarmonicResponses {}).frequencyHz.empty());

    // Memory that cannot be had is told by its code, whichever buffer it was.
    const std::vector<int16_t> silence (static_cast<size_t> (sweep.numSamples()) + 1000, 0);
    ScopedAllocFailure failing (0, true);
    const auto starved = extractHarmonics (sweep, silence.data(), static_cast<int> (silence.size()));
    EXPECT_FALSE (starved.valid);
    EXPECT_EQ (starved.error.code, FailureCode::outOfMemory) << starved.error.text;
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
        ASSERT_TRUE (extractor.ready()) << extractor.problem().text;
        const HarmonicResponses r = extractor.extract (recording.data(), static_cast<int> (recording.size()));
        ASSERT_TRUE (r.valid) << r.error.text;
        const DistortionCurves curves = extractor.curves (r);
        ASSERT_EQ (curves.validFromHz.size(), 4u);

        // Nothing is given below where a curve is valid.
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

        // Every curve starts within the band, and lower for a longer sweep.
        for (int j = 0; j < highestHarmonic; ++j)
        {
            EXPECT_LT (validFrom[j], 200.0) << j;
            EXPECT_LT (validFrom[j], previous[j]) << j;
            previous[j] = validFrom[j];
        }
    }
}

// y = x + a2 x^2 + a3 x^3 + a4 x^4 + a5 x^5, x = sin(phi), then a filter F. The powers of the sine
// give x^2 = (1 - cos 2phi) / 2, x^3 = (3 sin phi - sin 3phi) / 4, x^4 = (3 - 4 cos 2phi + cos 4phi) / 8
// and x^5 = (10 sin phi - 5 sin 3phi + sin 5phi) / 16, so re sin(k phi) harmonic k has the factor
//   c2 = -j (a2 / 2 + a4 / 2), c3 = -(a3 / 4 + 5 a5 / 16), c4 = j a4 / 8, c5 = a5 / 16
// beside the linear 1 + 3 a3 / 4 + 10 a5 / 16, and its response at output frequency g is c_k F(g)
// with the time origin at its arrival index: phase and arrival (the phase's slope over
// frequency, as a delay in samples) are checked at every point where the curves are given, and
// there the levels of H2 and H3 re the linear response at g / k. (H4 and H5 read up to 0.9 dB
// off at their lowest points, within 2 f1: their own sweeps start abruptly too, at k f1.) Up to
// 4.5 kHz the 5th harmonic stays below half the sample rate.
TEST_F (HarmonicDistortionTest, HarmonicResponsesHaveTheirTruePhaseAndArrival)
{
    constexpr double rate = 48000.0, a2 = 0.2, a3 = 0.1, a4 = 0.3, a5 = 0.5;
    const std::complex<double> j (0.0, 1.0);
    const std::complex<double> c[highestHarmonic + 1] = { 0.0, 1.0 + 3.0 * a3 / 4.0 + 10.0 * a5 / 16.0, -j * (a2 / 2.0 + a4 / 2.0),
                                                          -(a3 / 4.0 + 5.0 * a5 / 16.0), j * a4 / 8.0, a5 / 16.0 };
    struct Case
    {
        const char* name;
        double seconds;
        Biquad filter;
    };
    const Case cases[] = {
        { "polynomial alone", 1.0, { 1.0, 0.0, 0.0, 0.0, 0.0 } },
        { "2nd-order low-pass at 2 kHz", 2.0, lowPass (2000.0, 0.707, rate) },
        { "3-tap FIR", 5.0, { 0.25, 0.5, -0.15, 0.0, 0.0 } },
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE (test.name);
        const SweepGenerator sweep { rate, 20.0, 4500.0, test.seconds, 1.0 };
        int16_t* played = sweep.makeSweep();
        ASSERT_NE (played, nullptr);
        std::vector<double> y (static_cast<size_t> (sweep.numSamples() + 24000), 0.0);
        for (int n = 0; n < sweep.numSamples(); ++n)
        {
            const double x = played[n] / 32767.0;
            y[static_cast<size_t> (n)] = x + x * x * (a2 + x * (a3 + x * (a4 + x * a5)));
        }
        hookedFree (played);
        y = test.filter.apply (y);
        const std::vector<float> recording (y.begin(), y.end());

        const HarmonicExtractor extractor (sweep, static_cast<int> (recording.size()));
        ASSERT_TRUE (extractor.ready()) << extractor.problem().text;
        const HarmonicResponses r = extractor.extract (recording.data(), static_cast<int> (recording.size()));
        ASSERT_TRUE (r.valid) << r.error.text;
        const DistortionCurves curves = extractor.curves (r);

        for (int k = 2; k <= highestHarmonic; ++k)
        {
            SCOPED_TRACE (k);
            const auto order = static_cast<size_t> (k - 1);
            std::vector<double> hz, errorDegrees;
            double worstPhase = 0.0;
            for (size_t i = 0; i < curves.frequencyHz.size(); ++i)
            {
                if (std::isnan (curves.harmonicDb[order - 1][i]))
                    continue;
                const double f = curves.frequencyHz[i], g = k * f;
                const std::complex<double> h = spectrumAt (r.responses[order], r.arrivalIndex[order], g, rate);
                const std::complex<double> truth = c[k] * test.filter.response (g, rate);
                double error = wrapDegrees (std::arg (h / truth) * 180.0 / M_PI);
                if (! errorDegrees.empty())   // unwrapped along frequency
                    error += 360.0 * std::round ((errorDegrees.back() - error) / 360.0);
                hz.push_back (g);
                errorDegrees.push_back (error);
                worstPhase = std::max (worstPhase, std::abs (wrapDegrees (error)));
                if (k <= 3)
                    EXPECT_NEAR (curves.harmonicDb[order - 1][i], 20.0 * std::log10 (std::abs (truth / (c[1] * test.filter.response (f, rate)))), 0.5) << f;
            }
            ASSERT_GE (hz.size(), 12u);
            // Least squares: error = e0 + slope g; a delay of d samples turns the phase by -360 g d / rate.
            const double n = static_cast<double> (hz.size());
            double sg = 0.0, se = 0.0, sgg = 0.0, sge = 0.0;
            for (size_t i = 0; i < hz.size(); ++i)
            {
                sg += hz[i];
                se += errorDegrees[i];
                sgg += hz[i] * hz[i];
                sge += hz[i] * errorDegrees[i];
            }
            const double slope = (n * sge - sg * se) / (n * sgg - sg * sg);
            const double delaySamples = -slope * rate / 360.0;
            EXPECT_LT (worstPhase, 5.0);
            EXPECT_LT (std::abs (delaySamples), 0.05);
        }
    }
}
