// The exponential sweep, its inverse filter and energy against a direct evaluation of
// the sweep's phase law, and the MLS generator against the properties of an m-sequence.
#include "common/HookedAlloc.h"
#include "measure/Mls.h"
#include "measure/SweepGenerator.h"
#include "support/AllocFailure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <vector>

namespace
{
// The sweep's instantaneous phase: phi(t) = 2 pi f1 T / ln(f2/f1) * (e^(t ln(f2/f1) / T) - 1).
double referenceSweep (const SweepGenerator& g, long n)
{
    // The phase grows by this exponent, so the swept frequency f1 e^(rate t) reaches f2 exactly at
    // t = duration.
    const double rate = std::log (g.endFreq / g.startFreq) / g.duration;  // per second
    const double t = static_cast<double> (n) / g.sampleRate;
    // expm1 keeps its precision at small rate * t, where e^x - 1 would lose digits to
    // cancellation, and gives exactly 0 at n = 0.
    return std::sin (2.0 * M_PI * g.startFreq / rate * std::expm1 (rate * t));
}

// Frees a generator's block through hookedFree at the end of the scope, which also covers the
// early return of a failing ASSERT.
template <typename T>
struct Owned
{
    T* p;
    explicit Owned (T* block) : p (block) {}
    ~Owned() { hookedFree (p); }
};

// Fields not passed here, the fade among them, keep the defaults of SweepGenerator.
SweepGenerator makeGenerator (double rate, double f1, double f2, double seconds, double amplitude)
{
    SweepGenerator g;
    g.sampleRate = rate;
    g.startFreq = f1;
    g.endFreq = f2;
    g.duration = seconds;
    g.amplitude = amplitude;
    return g;
}
} // namespace

TEST (SweepGenerator, DefaultsGiveOneSecondAt48kHzStartingAtZero)
{
    const SweepGenerator g;
    EXPECT_EQ (g.numSamples(), 48000);
    Owned<int16_t> sweep (g.makeSweep());
    ASSERT_NE (sweep.p, nullptr);
    EXPECT_EQ (sweep.p[0], 0);
}

TEST (SweepGenerator, SweepInverseAndEnergyMatchTheSweepLaw)
{
    const SweepGenerator cases[] = {
        SweepGenerator(),
        makeGenerator (44100.0, 20.0, 22050.0, 0.5, 0.25118864f),
        makeGenerator (96000.0, 20.0, 48000.0, 2.0, 0.063095726f),
        makeGenerator (8000.0, 100.0, 3000.0, 0.123, 1.0),
        makeGenerator (48000.0, 20.0, 24000.0, 10.0, 0.5),   // phases up to 1.8e5 radians
    };
    for (const SweepGenerator& g : cases)
    {
        SCOPED_TRACE (g.sampleRate);
        // Rounded, not truncated: a product such as 8000 * 0.123 may land just under 984 in
        // floating point and would then lose a sample.
        const long N = std::lround (g.sampleRate * g.duration);
        ASSERT_EQ (g.numSamples(), N);

        Owned<int16_t> sweep (g.makeSweep());
        Owned<float> inverse (g.makeInverse());
        ASSERT_NE (sweep.p, nullptr);
        ASSERT_NE (inverse.p, nullptr);

        // Over the whole filter the envelope falls by about f2/f1. For 100 to 3000 Hz in 984
        // samples this is ln 30 / 984 = 0.003457, so the last tap is scaled by e^(-983 *
        // 0.003457), about 1/30.
        const double decayPerSample = std::log (g.endFreq / g.startFreq) / (g.sampleRate * g.duration);
        double energy = 0.0;
        // Holds the largest deviation beyond rounding: a sample off by 0.5 gives int (0.999999999)
        // = 0, one off by 0.6 gives 1. Zero at the end therefore means that every sample is the
        // rounded law.
        int worstSample = 0;
        for (long n = 0; n < N; ++n)
        {
            const double x = referenceSweep (g, n);
            const double played = g.amplitude * 32767.0 * x;
            // Rounded to the nearest integer; a value lying on .5 may go either way.
            worstSample = std::max (worstSample, static_cast<int> (std::fabs (sweep.p[n] - played) + 0.5 - 1e-9));

            const long k = N - 1 - n;  // inverse[k] is the sweep at n, attenuated by e^(-k rate)
            const double inv = g.amplitude * x * std::exp (-static_cast<double> (k) * decayPerSample);
            ASSERT_NEAR (inverse.p[k], inv, 1e-6) << "k = " << k;

            // The energy is the sweep convolved with the inverse filter at lag N-1.
            energy += g.amplitude * x * inv;
        }
        EXPECT_LE (worstSample, 0) << "a sample is off by more than rounding";
        // The tolerance is relative because the energy scales with the square of the amplitude and
        // with the length of the sweep.
        EXPECT_NEAR (g.inverseEnergy(), energy, 1e-9 * energy);

        // Filter and energy from one pass are exactly those of the two calls.
        double together = -1.0;
        // The energy is a sum of non-negative terms, so a result still at -1 would show that the
        // call never wrote it.
        Owned<float> both (g.makeInverse (together));
        ASSERT_NE (both.p, nullptr);
        // Compared exactly, not within a tolerance: both ways of getting the energy have to add
        // the same terms with the same rounding.
        EXPECT_EQ (together, g.inverseEnergy());
        EXPECT_EQ (std::memcmp (both.p, inverse.p, static_cast<size_t> (N) * sizeof (float)), 0);
    }
}

// The peak may be one below the maximum because no sample need fall on a crest. 0.25118864 * 32767
// = 8230.7 rounds to 8231. At amplitude 2 the crests reach 65534, which must clamp at the 16-bit
// limits instead of wrapping.
TEST (SweepGenerator, PeakIsFullScaleTimesAmplitudeAndOverloadSaturates)
{
    struct Case
    {
        double amplitude;
        int maxPeak;
    };
    for (const Case c : { Case { 1.0, 32767 }, Case { 0.25118864f, 8231 }, Case { 2.0, 32767 } })
    {
        const SweepGenerator g = makeGenerator (48000.0, 20.0, 24000.0, 1.0, c.amplitude);
        Owned<int16_t> sweep (g.makeSweep());
        ASSERT_NE (sweep.p, nullptr);
        int peak = 0, minimum = 0;
        for (int n = 0; n < g.numSamples(); ++n)
        {
            peak = std::max (peak, static_cast<int> (sweep.p[n]));
            minimum = std::min (minimum, static_cast<int> (sweep.p[n]));
        }
        EXPECT_LE (peak, c.maxPeak);
        EXPECT_GE (peak, c.maxPeak - 1);
        // One step more is allowed on the negative side, since int16_t reaches down to -32768.
        EXPECT_GE (minimum, -(c.maxPeak + 1));
        EXPECT_LE (minimum, -(c.maxPeak - 1));
    }
}

TEST (SweepGenerator, NoSamplesForZeroOrUnusableParameters)
{
    // NaN compares false with everything, so a check of the form duration <= 0 would let it
    // through.
    const double nan = std::nan ("");
    const SweepGenerator cases[] = {
        makeGenerator (48000.0, 20.0, 24000.0, 0.0, 1.0),
        makeGenerator (48000.0, 20.0, 24000.0, -1.0, 1.0),
        makeGenerator (0.0, 20.0, 24000.0, 1.0, 1.0),
        makeGenerator (48000.0, 0.0, 24000.0, 1.0, 1.0),
        makeGenerator (48000.0, 30.0, 20.0, 1.0, 1.0),
        makeGenerator (48000.0, 20.0, 24000.0, nan, 1.0),
        makeGenerator (48000.0, 20.0, 24000.0, 1e9, 1.0),  // more samples than an int holds
    };
    // Unusable parameters must stay distinguishable from a failed allocation, which is what a null
    // block means in AllocationFailureGivesNull.
    for (const SweepGenerator& g : cases)
    {
        EXPECT_EQ (g.numSamples(), 0);
        Owned<int16_t> sweep (g.makeSweep());
        Owned<float> inverse (g.makeInverse());
        EXPECT_NE (sweep.p, nullptr);  // an empty block, not a failure
        EXPECT_NE (inverse.p, nullptr);
        EXPECT_EQ (g.inverseEnergy(), 0.0);
    }
}

TEST (SweepGenerator, AllocationFailureGivesNull)
{
    const SweepGenerator g;
    // The failure has to outlast the first call, because makeInverse must meet it too.
    ScopedAllocFailure failAll (0, true);
    EXPECT_EQ (g.makeSweep(), nullptr);
    EXPECT_EQ (g.makeInverse(), nullptr);
}

TEST (Mls, EveryOrderGivesAFullPeriodWithOneMoreNegativeThanPositive)
{
    for (int order = 1; order <= 20; ++order)
    {
        SCOPED_TRACE (order);
        const int length = (1 << order) - 1;
        // One extra element holds 99, a value the sequence cannot contain, so a write just past
        // the period is noticed.
        std::vector<int16_t> out (static_cast<size_t> (length) + 1, 99);
        ASSERT_EQ (generateMls (order, 1000, out.data()), length);
        EXPECT_EQ (out[static_cast<size_t> (length)], 99);  // nothing beyond the period

        long negatives = 0, sum = 0;
        for (int i = 0; i < length; ++i)
        {
            ASSERT_TRUE (out[static_cast<size_t> (i)] == 1000 || out[static_cast<size_t> (i)] == -1000);
            negatives += out[static_cast<size_t> (i)] < 0;
            sum += out[static_cast<size_t> (i)];
        }
        // Order 3 has 7 values, 4 negative and 3 positive, which leaves a sum of one negative
        // level, -1000.
        EXPECT_EQ (negatives, 1L << (order - 1));
        EXPECT_EQ (sum, -1000);
    }
}

TEST (Mls, CircularAutocorrelationIsTwoValued)
{
    // An m-sequence of +-1 correlates to L with itself and to -1 at every other shift.
    for (int order = 2; order <= 11; ++order)
    {
        SCOPED_TRACE (order);
        const int L = (1 << order) - 1;
        std::vector<int16_t> s (static_cast<size_t> (L));
        ASSERT_EQ (generateMls (order, 1, s.data()), L);
        for (int shift = 0; shift < L; ++shift)
        {
            long c = 0;
            for (int i = 0; i < L; ++i)
                c += s[static_cast<size_t> (i)] * s[static_cast<size_t> ((i + shift) % L)];
            // At order 3 a shifted copy agrees in 3 places and differs in 4, giving -1.
            ASSERT_EQ (c, shift == 0 ? L : -1) << "shift " << shift;
        }
    }
}

// Pins the actual sequence and its starting point. The balance and autocorrelation tests would
// also accept a rotated or time-reversed one.
TEST (Mls, OrderThreeSequence)
{
    const int16_t a = 123;
    int16_t out[7] = {};
    ASSERT_EQ (generateMls (3, a, out), 7);
    const int16_t expected[7] = { a, -a, -a, -a, a, a, -a };
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (out[i], expected[i]) << i;
}

TEST (Mls, OrdersOutsideOneToTwentyWriteNothing)
{
    // A length computed as 1 << order would be undefined for -1 and 64, so the range has to be
    // checked before the shift.
    for (int order : { 0, 21, -1, 64 })
    {
        std::vector<int16_t> out (16, 7);
        EXPECT_EQ (generateMls (order, 100, out.data()), 0);
        EXPECT_EQ (out, std::vector<int16_t> (16, 7));
    }
    // Order 8 is valid, so here only the null buffer can be the reason for the 0.
    EXPECT_EQ (generateMls (8, 100, nullptr), 0);
}

TEST (Mls, LevelIsTruncatedFromTheSinglePrecisionAmplitude)
{
    struct Case
    {
        float ampDb;
        int16_t level;
    };
    // Only the -12 dB row separates truncation from rounding: 0.251189 * 32767 = 8230.7 becomes
    // 8230, while the sweep's peak at that amplitude rounds to 8231.
    for (const Case c : { Case { 0.0f, 32767 }, Case { -6.0f, 16422 }, Case { -12.0f, 8230 },
                          Case { -18.0f, 4125 }, Case { -24.0f, 2067 } })
    {
        const float ampLinear = std::pow (10.0f, c.ampDb / 20.0f);
        EXPECT_EQ (mlsLevel (ampLinear), c.level) << c.ampDb;
    }
    EXPECT_EQ (mlsLevel (0.25118864f), 8230);
    // Levels above full scale clamp, and negative or NaN amplitudes give silence. NaN needs its
    // own handling, as converting it to an integer is undefined.
    EXPECT_EQ (mlsLevel (2.0f), 32767);
    EXPECT_EQ (mlsLevel (-1.0f), 0);
    EXPECT_EQ (mlsLevel (std::nanf ("")), 0);
}
