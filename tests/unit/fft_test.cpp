// The real FFT against a direct DFT evaluated in double precision, its fixed cases,
// the twiddle cache and its behaviour when memory runs out.
#include "analysis/Fft.h"
#include "support/AllocFailure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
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

// The transforms on each code path against sums evaluated directly in double precision:
// every bin (or sample) up to 4096 points, a spread of them above, where a full direct
// transform would take minutes.
class FftPathTest : public ::testing::TestWithParam<FftPath>
{
protected:
    void SetUp() override
    {
        before = fftPath();
        if (! setFftPathForTesting (GetParam()))
            GTEST_SKIP() << "this processor cannot run the path";
    }
    void TearDown() override
    {
        setFftPathForTesting (before);
        releaseFftTables();
    }
    FftPath before = FftPath::portable;
};

// Bins or samples to check: all of them for small n, else the edges, the quarter points
// and a random spread.
std::vector<int> indicesToCheck (int count, unsigned seed)
{
    std::vector<int> k;
    if (count <= 2048)
    {
        for (int i = 0; i < count; ++i)
            k.push_back (i);
        return k;
    }
    for (int i : { 0, 1, 2, count / 4 - 1, count / 4, count / 2 - 1, count / 2, count - 2, count - 1 })
        k.push_back (i);
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> pick (0, count - 1);
    for (int i = 0; i < (count <= (1 << 16) ? 48 : 16); ++i)
        k.push_back (pick (rng));
    return k;
}

struct CosSin
{
    std::vector<double> c, s;
    explicit CosSin (int n) : c (static_cast<size_t> (n)), s (static_cast<size_t> (n))
    {
        for (int i = 0; i < n; ++i)
        {
            c[static_cast<size_t> (i)] = std::cos (2.0 * pi * i / n);
            s[static_cast<size_t> (i)] = std::sin (2.0 * pi * i / n);
        }
    }
};

TEST_P (FftPathTest, ForwardMatchesDirectDftForEveryPowerOfTwoUpTo2Pow16AndSomeLarger)
{
    std::vector<int> sizes;
    for (int n = 2; n <= (1 << 16); n *= 2)
        sizes.push_back (n);
    for (int n : { 1 << 17, 1 << 20 })
        sizes.push_back (n);

    for (const int n : sizes)
    {
        SCOPED_TRACE (n);
        const std::vector<float> x = randomSamples (n, static_cast<unsigned> (n));
        std::vector<float> data = x;
        ASSERT_TRUE (realFftForward (data.data(), n));

        // X[k] = sum x[m] e^(-j 2 pi k m / n) for the bins checked, in the packed layout.
        const CosSin w (n);
        std::vector<double> got, want;
        for (const int k : indicesToCheck (n / 2 + 1, 7u + static_cast<unsigned> (n)))
        {
            double re = 0.0, im = 0.0;
            for (size_t m = 0, i = 0; m < static_cast<size_t> (n); ++m, i = (i + static_cast<size_t> (k)) & static_cast<size_t> (n - 1))
            {
                re += x[m] * w.c[i];
                im -= x[m] * w.s[i];
            }
            if (k == 0 || k == n / 2)
            {
                got.push_back (data[k == 0 ? 0 : 1]);
                want.push_back (re);
            }
            else
            {
                got.insert (got.end(), { data[static_cast<size_t> (2 * k)], data[static_cast<size_t> (2 * k + 1)] });
                want.insert (want.end(), { re, im });
            }
        }
        EXPECT_LT (relativeError (got, want), boundFor (n));
    }
}

TEST_P (FftPathTest, InverseMatchesDirectInverseDftForEveryPowerOfTwoUpTo2Pow16AndSomeLarger)
{
    std::vector<int> sizes;
    for (int n = 2; n <= (1 << 16); n *= 2)
        sizes.push_back (n);
    for (int n : { 1 << 17, 1 << 20 })
        sizes.push_back (n);

    for (const int n : sizes)
    {
        SCOPED_TRACE (n);
        // A spectrum with independent bins (not one that came from our own forward).
        const std::vector<float> p = randomSamples (n, 11u + static_cast<unsigned> (n));
        std::vector<float> data = p;
        ASSERT_TRUE (realFftInverse (data.data(), n));

        // x[m] = (1/n) (X0 + (-1)^m X(n/2) + 2 sum_k Re (X[k] e^(+j 2 pi k m / n))).
        const CosSin w (n);
        std::vector<double> got, want;
        for (const int m : indicesToCheck (n, 13u + static_cast<unsigned> (n)))
        {
            double sum = p[0] + (m % 2 == 0 ? 1.0 : -1.0) * p[1];
            for (size_t k = 1, i = static_cast<size_t> (m); k < static_cast<size_t> (n / 2);
                 ++k, i = (i + static_cast<size_t> (m)) & static_cast<size_t> (n - 1))
                sum += 2.0 * (p[2 * k] * w.c[i] - p[2 * k + 1] * w.s[i]);
            got.push_back (data[static_cast<size_t> (m)]);
            want.push_back (sum / n);
        }
        EXPECT_LT (relativeError (got, want), boundFor (n));
    }
}

// The kernels access data on a register boundary differently from data off one (a block
// from malloc is on 16 bytes, not 32): the results must not depend on where the samples lie,
// to the bit, down to data on 4 bytes.
TEST_P (FftPathTest, ResultsAreTheSameWhereverTheDataLies)
{
    for (const int n : { 32, 256, 1024, 1 << 15, 1 << 17 })
    {
        SCOPED_TRACE (n);
        const std::vector<float> x = randomSamples (n, 21u + static_cast<unsigned> (n));
        std::vector<float> block (static_cast<size_t> (n) + 32);
        // First float of the block on a 64-byte boundary, then 0 .. 7 floats further.
        const auto address = reinterpret_cast<std::uintptr_t> (block.data());
        const size_t lineStart = static_cast<size_t> ((64 - address % 64) % 64) / sizeof (float);
        std::vector<float> forwardOnLine, inverseOnLine;
        for (size_t offset = 0; offset < 8; ++offset)
        {
            SCOPED_TRACE (offset);
            float* data = block.data() + lineStart + offset;
            std::copy (x.begin(), x.end(), data);
            ASSERT_TRUE (realFftForward (data, n));
            const std::vector<float> forward (data, data + n);
            ASSERT_TRUE (realFftInverse (data, n));
            const std::vector<float> inverse (data, data + n);
            if (offset == 0)
            {
                forwardOnLine = forward;
                inverseOnLine = inverse;
                continue;
            }
            EXPECT_EQ (forward, forwardOnLine);
            EXPECT_EQ (inverse, inverseOnLine);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (BothPaths, FftPathTest, ::testing::Values (FftPath::portable, FftPath::avx2),
                          [] (const ::testing::TestParamInfo<FftPath>& info) {
                              return info.param == FftPath::portable ? std::string ("portable") : std::string ("avx2");
                          });

TEST (FftPathChoice, TheProcessorsPathIsTakenByDefault)
{
    // A fresh process starts on AVX2 exactly when the processor has AVX2 and FMA.
    __builtin_cpu_init();
    const bool hasAvx2 = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    EXPECT_EQ (fftPath(), hasAvx2 ? FftPath::avx2 : FftPath::portable);
    EXPECT_EQ (setFftPathForTesting (FftPath::avx2), hasAvx2);
    EXPECT_TRUE (setFftPathForTesting (FftPath::portable));
    EXPECT_EQ (fftPath(), FftPath::portable);
    setFftPathForTesting (hasAvx2 ? FftPath::avx2 : FftPath::portable);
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
    EXPECT_TRUE (cachedFftSizes().empty());
}

TEST_F (FftTest, TwiddleTablesAreBuiltOncePerSizeAndCachedNewestFirst)
{
    ASSERT_TRUE (cachedFftSizes().empty());

    std::vector<float> data (256, 0.5f);
    ASSERT_TRUE (realFftForward (data.data(), 256));
    EXPECT_EQ (cachedFftSizes(), std::vector<int> { 256 });
    const ComplexFloat* t256 = getTwiddleTable (256);

    // The same size again, in either direction: no new entry.
    ASSERT_TRUE (realFftInverse (data.data(), 256));
    EXPECT_EQ (getTwiddleTable (256), t256);
    EXPECT_EQ (cachedFftSizes(), std::vector<int> { 256 });

    // A new size goes to the head.
    const ComplexFloat* t64 = getTwiddleTable (64);
    ASSERT_NE (t64, nullptr);
    EXPECT_EQ (cachedFftSizes(), (std::vector<int> { 64, 256 }));
    EXPECT_EQ (getTwiddleTable (64), t64);

    // Its plain part: the first half of the circle.
    for (int i = 0; i < 32; ++i)
    {
        EXPECT_NEAR (t64[i].re, std::cos (2.0 * pi * i / 64.0), 1e-7);
        EXPECT_NEAR (t64[i].im, -std::sin (2.0 * pi * i / 64.0), 1e-7);
    }

    releaseFftTables();
    EXPECT_TRUE (cachedFftSizes().empty());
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
            EXPECT_TRUE (cachedFftSizes().empty());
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
    EXPECT_EQ (cachedFftSizes(), std::vector<int> { 512 });
}
