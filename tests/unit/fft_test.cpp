// The real FFT against a direct DFT evaluated in double precision, its fixed cases,
// the twiddle cache and its behaviour when memory runs out.
#include "analysis/Fft.h"
#include "support/AllocFailure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
using Complex = std::complex<double>;
const double pi = std::acos (-1.0);

std::vector<float> randomSamples (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x (static_cast<size_t> (n));
    for (float& v : x)
        v = dist (rng);
    return x;
}

// X[k] = sum x[m] e^(sign j 2 pi k m / n), all in double.
std::vector<Complex> directDft (const std::vector<Complex>& x, int sign)
{
    const size_t n = x.size();
    std::vector<double> c (n), s (n);
    for (size_t i = 0; i < n; ++i)
    {
        c[i] = std::cos (2.0 * pi * static_cast<double> (i) / static_cast<double> (n));
        s[i] = sign * std::sin (2.0 * pi * static_cast<double> (i) / static_cast<double> (n));
    }
    std::vector<Complex> out (n);
    for (size_t k = 0; k < n; ++k)
    {
        double re = 0.0, im = 0.0;
        for (size_t m = 0, i = 0; m < n; ++m, i = (i + k) & (n - 1))
        {
            const double xr = x[m].real(), xi = x[m].imag();
            re += xr * c[i] - xi * s[i];
            im += xr * s[i] + xi * c[i];
        }
        out[k] = Complex (re, im);
    }
    return out;
}

// The packed layout: DC, Nyquist, then re/im of bins 1 .. n/2-1.
std::vector<double> packed (const std::vector<Complex>& X)
{
    const size_t n = X.size();
    std::vector<double> p (n);
    p[0] = X[0].real();
    p[1] = X[n / 2].real();
    for (size_t k = 1; k < n / 2; ++k)
    {
        p[2 * k] = X[k].real();
        p[2 * k + 1] = X[k].imag();
    }
    return p;
}

// ||got - want|| / ||want|| in the Euclidean norm.
template <typename A, typename B>
double relativeError (const A& got, const B& want)
{
    double diff = 0.0, norm = 0.0;
    for (size_t i = 0; i < want.size(); ++i)
    {
        const double d = static_cast<double> (got[i]) - static_cast<double> (want[i]);
        diff += d * d;
        norm += static_cast<double> (want[i]) * static_cast<double> (want[i]);
    }
    return std::sqrt (diff / norm);
}

// A single-precision FFT loses a few ulps per stage at most.
double boundFor (int n)
{
    return 1e-6 * std::log2 (static_cast<double> (n));
}

class FftTest : public ::testing::Test
{
protected:
    void TearDown() override { releaseFftTables(); }
};
} // namespace

TEST_F (FftTest, ForwardAndInverseMatchDirectDftForEveryPowerOfTwoUpTo16384)
{
    for (int n = 4; n <= 16384; n *= 2)
    {
        SCOPED_TRACE (n);
        const std::vector<float> x = randomSamples (n, static_cast<unsigned> (n));
        std::vector<Complex> xc (x.begin(), x.end());
        const std::vector<double> want = packed (directDft (xc, -1));

        std::vector<float> data = x;
        ASSERT_TRUE (realFftForward (data.data(), n));
        EXPECT_LT (relativeError (data, want), boundFor (n));

        // The inverse of the exact spectrum, rounded to floats, gives x back.
        std::vector<float> spectrum (want.begin(), want.end());
        ASSERT_TRUE (realFftInverse (spectrum.data(), n));
        EXPECT_LT (relativeError (spectrum, x), boundFor (n));
    }
}

TEST_F (FftTest, InverseOfArbitrarySpectrumMatchesDirectInverseDft)
{
    // A spectrum with independent bins (not one that came from our own forward).
    const int n = 1024;
    const std::vector<float> p = randomSamples (n, 7);
    std::vector<Complex> X (n);
    X[0] = p[0];
    X[n / 2] = p[1];
    for (int k = 1; k < n / 2; ++k)
    {
        X[static_cast<size_t> (k)] = Complex (p[2 * k], p[2 * k + 1]);
        X[static_cast<size_t> (n - k)] = std::conj (X[static_cast<size_t> (k)]);
    }
    std::vector<Complex> x = directDft (X, +1);
    std::vector<double> want (n);
    for (int m = 0; m < n; ++m)
        want[static_cast<size_t> (m)] = x[static_cast<size_t> (m)].real() / n;

    std::vector<float> data = p;
    ASSERT_TRUE (realFftInverse (data.data(), n));
    EXPECT_LT (relativeError (data, want), boundFor (n));
}

TEST_F (FftTest, RoundTripRestoresSamplesUpTo2Pow20)
{
    for (int n = 4; n <= (1 << 20); n *= 2)
    {
        SCOPED_TRACE (n);
        const std::vector<float> x = randomSamples (n, 99u + static_cast<unsigned> (n));
        std::vector<float> data = x;
        ASSERT_TRUE (realFftForward (data.data(), n));
        ASSERT_TRUE (realFftInverse (data.data(), n));
        EXPECT_LT (relativeError (data, x), boundFor (n));
    }
}

TEST_F (FftTest, FixedSignalsGiveTheirKnownSpectra)
{
    const int n = 64;
    const float v = 0.75f;
    struct Case
    {
        const char* name;
        float (*sample) (int m, float v);
        float (*expected) (int index, int n, float v);
    };
    const Case cases[] = {
        { "impulse", [] (int m, float) { return m == 0 ? 1.0f : 0.0f; },
          // every real part (DC, Nyquist, even indices) 1, every imaginary part 0
          [] (int i, int, float) { return i < 2 || i % 2 == 0 ? 1.0f : 0.0f; } },
        { "constant", [] (int, float a) { return a; },
          [] (int i, int size, float a) { return i == 0 ? static_cast<float> (size) * a : 0.0f; } },
        { "alternating", [] (int m, float a) { return m % 2 == 0 ? a : -a; },
          [] (int i, int size, float a) { return i == 1 ? static_cast<float> (size) * a : 0.0f; } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<float> data (n);
        for (int m = 0; m < n; ++m)
            data[static_cast<size_t> (m)] = c.sample (m, v);
        ASSERT_TRUE (realFftForward (data.data(), n));
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR (data[static_cast<size_t> (i)], c.expected (i, n, v), 1e-5) << "index " << i;
    }
}

TEST_F (FftTest, TinySizesAndInvalidSizes)
{
    // Two points: the exact two-point transform and its inverse.
    float two[2] = { 3.0f, 5.0f };
    ASSERT_TRUE (realFftForward (two, 2));
    EXPECT_FLOAT_EQ (two[0], 8.0f);
    EXPECT_FLOAT_EQ (two[1], -2.0f);
    ASSERT_TRUE (realFftInverse (two, 2));
    EXPECT_FLOAT_EQ (two[0], 3.0f);
    EXPECT_FLOAT_EQ (two[1], 5.0f);

    float one = 4.0f;
    EXPECT_TRUE (realFftForward (&one, 1));
    EXPECT_TRUE (realFftInverse (&one, 1));
    EXPECT_EQ (one, 4.0f);

    for (int n : { 0, -4, 3, 6, 12, 1000 })
    {
        std::vector<float> data (1000, 1.0f);
        EXPECT_FALSE (realFftForward (data.data(), n)) << n;
        EXPECT_FALSE (realFftInverse (data.data(), n)) << n;
        EXPECT_EQ (data, std::vector<float> (1000, 1.0f));
        EXPECT_EQ (getTwiddleTable (n), nullptr);
    }
    EXPECT_FALSE (realFftForward (nullptr, 8));
    EXPECT_EQ (twiddleCache, nullptr);
}

TEST_F (FftTest, TwiddleTablesAreBuiltOncePerSizeAndCachedNewestFirst)
{
    ASSERT_EQ (twiddleCache, nullptr);

    std::vector<float> data (256, 0.5f);
    ASSERT_TRUE (realFftForward (data.data(), 256));
    ASSERT_NE (twiddleCache, nullptr);
    TwiddleCacheEntry* first = twiddleCache;
    EXPECT_EQ (first->n, 256);
    EXPECT_EQ (first->next, nullptr);

    // The same size again, in either direction: no new entry.
    ASSERT_TRUE (realFftInverse (data.data(), 256));
    EXPECT_EQ (getTwiddleTable (256), first->table);
    EXPECT_EQ (twiddleCache, first);

    // A new size goes to the head.
    const ComplexFloat* t64 = getTwiddleTable (64);
    ASSERT_NE (t64, nullptr);
    EXPECT_EQ (twiddleCache->n, 64);
    EXPECT_EQ (twiddleCache->table, t64);
    EXPECT_EQ (twiddleCache->next, first);

    for (int i = 0; i < 64; ++i)
    {
        EXPECT_NEAR (t64[i].re, std::cos (2.0 * pi * i / 64.0), 1e-7);
        EXPECT_NEAR (t64[i].im, -std::sin (2.0 * pi * i / 64.0), 1e-7);
    }

    releaseFftTables();
    EXPECT_EQ (twiddleCache, nullptr);
}

TEST_F (FftTest, InternalStepsComputeComplexAndFullRealSpectra)
{
    const int n = 128, N = n / 2;
    const std::vector<float> x = randomSamples (n, 5);
    const ComplexFloat* table = getTwiddleTable (n);
    ASSERT_NE (table, nullptr);

    // Complex FFT of size N: DIF then bit reversal gives natural order.
    std::vector<ComplexFloat> z (static_cast<size_t> (n), ComplexFloat { 0.0f, 0.0f });
    std::vector<Complex> zc (static_cast<size_t> (N));
    for (int m = 0; m < N; ++m)
    {
        z[static_cast<size_t> (m)] = { x[static_cast<size_t> (2 * m)], x[static_cast<size_t> (2 * m + 1)] };
        zc[static_cast<size_t> (m)] = Complex (x[static_cast<size_t> (2 * m)], x[static_cast<size_t> (2 * m + 1)]);
    }
    complexFftDif (z.data(), N, table);
    bitReversePermute (z.data(), N);
    const std::vector<Complex> Z = directDft (zc, -1);
    for (int k = 0; k < N; ++k)
        EXPECT_LT (std::abs (Complex (z[static_cast<size_t> (k)].re, z[static_cast<size_t> (k)].im) - Z[static_cast<size_t> (k)]), 1e-4) << k;

    // The split turns it into all n bins of the real signal's spectrum, mirror half included.
    realFftSplit (z.data(), n, +1, table);
    const std::vector<Complex> X = directDft (std::vector<Complex> (x.begin(), x.end()), -1);
    for (int k = 0; k < n; ++k)
        EXPECT_LT (std::abs (Complex (z[static_cast<size_t> (k)].re, z[static_cast<size_t> (k)].im) - X[static_cast<size_t> (k)]), 1e-4) << k;
}

TEST_F (FftTest, AllocationFailureIsReportedAndLeavesNothingBehind)
{
    const std::vector<float> x = randomSamples (512, 3);
    std::vector<float> data;
    bool result = true;

    const long allocations = forEachAllocationFailure (
        [&] {
            releaseFftTables();
            data = x;
            result = realFftForward (data.data(), 512);
        },
        [&] (long failedIndex) {
            SCOPED_TRACE (failedIndex);
            EXPECT_FALSE (result);
            EXPECT_EQ (data, x);
            EXPECT_EQ (twiddleCache, nullptr);
        });
    EXPECT_EQ (allocations, 2);  // the table and its cache entry

    // After a failure the same size works once memory is there again.
    releaseFftTables();
    data = x;
    {
        ScopedAllocFailure failTable (0);
        EXPECT_FALSE (realFftInverse (data.data(), 512));
    }
    EXPECT_TRUE (realFftForward (data.data(), 512));
    EXPECT_NE (twiddleCache, nullptr);
}
