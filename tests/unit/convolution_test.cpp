// FFT convolution against direct convolution, the sweep deconvolution and the MLS
// correlation on signals whose answer is known, the array helpers, and clean failure
// when memory runs out.
#include "analysis/Convolution.h"
#include "analysis/Fft.h"
#include "common/HookedAlloc.h"
#include "measure/Mls.h"
#include "measure/SweepGenerator.h"
#include "support/AllocFailure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace
{
// A fixed seed makes the run repeatable, so a failing index can be looked at again with the same
// values. They lie in [-1, 1).
std::vector<float> randomFloats (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x (static_cast<size_t> (n));
    for (float& v : x)
        v = dist (rng);
    return x;
}

// The reference is the plain double sum, slow but with little rounding: x[i] * h[k] goes to y[i +
// k]. For h = {1, 2} and x = {3, 4} it gives {3, 10, 8}. The inputs must not both be empty, since
// the unsigned length h.size() + x.size() - 1 would then wrap round.
std::vector<double> directConvolution (const std::vector<float>& h, const std::vector<float>& x)
{
    std::vector<double> y (h.size() + x.size() - 1, 0.0);
    for (size_t i = 0; i < x.size(); ++i)
        for (size_t k = 0; k < h.size(); ++k)
            y[i + k] += static_cast<double> (x[i]) * h[k];
    return y;
}

// Owns a block returned by the tested functions and frees it when the scope ends, also when a
// failed ASSERT leaves the test early. It must not be copied, because both copies would free the
// same block.
struct FloatBlock
{
    float* p;
    explicit FloatBlock (float* block) : p (block) {}
    ~FloatBlock() { hookedFree (p); }
};

class ConvolutionTest : public ::testing::Test
{
protected:
    // The FFT tables are cached beyond a single call. Dropping them after each test, failed ones
    // included, keeps one test from running on tables that another has built.
    void TearDown() override { releaseFftTables(); }
};
} // namespace

TEST_F (ConvolutionTest, FftConvolveEqualsDirectConvolution)
{
    struct Case
    {
        int kernelLength, signalLength;
    };
    // Kernel lengths 1, 2, 3, a power of two and a long one; signals shorter than one
    // block, exactly one block, and many blocks with a partial last one.
    const Case cases[] = { { 1, 1 }, { 1, 37 }, { 2, 1 }, { 2, 2 }, { 2, 9 }, { 3, 2 }, { 3, 4 },
                           { 3, 50 }, { 64, 64 }, { 64, 200 }, { 1000, 10 }, { 1000, 1024 },
                           { 1000, 5000 }, { 1025, 3000 } };
    for (const Case c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "M = " << c.kernelLength << ", S = " << c.signalLength);
        // The seeds differ even where both lengths are equal: for { 64, 64 } they are 64 and 1064,
        // so the kernel and the signal are not the same numbers.
        const std::vector<float> h = randomFloats (c.kernelLength, static_cast<unsigned> (c.kernelLength));
        const std::vector<float> x = randomFloats (c.signalLength, 1000u + static_cast<unsigned> (c.signalLength));
        const std::vector<double> want = directConvolution (h, x);

        // Starts at a value that no successful call can give, so the length check below shows that
        // the call wrote it.
        int length = -1;
        FloatBlock y (fftConvolve (h.data(), c.kernelLength, x.data(), c.signalLength, length));
        ASSERT_NE (y.p, nullptr);
        // Must stop the test on a mismatch, because the loop below uses length to index both
        // arrays. For M = 3 and S = 50 it is 52.
        ASSERT_EQ (length, static_cast<int> (want.size()));

        // Errors scale with the size of the sums: sqrt(M) for random data.
        const double tolerance = 1e-5 * std::sqrt (static_cast<double> (c.kernelLength)) * std::log2 (4.0 * c.kernelLength);
        // The tolerance for M = 1 is 1e-5 * 1 * log2(4) = 2e-5, and for M = 64 it is 1e-5 * 8 *
        // log2(256) = 6.4e-4.
        for (int i = 0; i < length; ++i)
            ASSERT_NEAR (y.p[i], want[static_cast<size_t> (i)], tolerance) << "i = " << i;
    }
}

TEST_F (ConvolutionTest, FftConvolveRejectsInvalidArguments)
{
    const float v[4] = { 1, 2, 3, 4 };
    struct Case
    {
        const float* kernel;
        int kernelLength;
        const float* signal;
        int signalLength;
    };
    // Each case breaks one argument and leaves the other three valid, so a missing check can't
    // hide behind another one.
    for (const Case c : { Case { v, 0, v, 4 }, Case { v, 4, v, 0 }, Case { v, -1, v, 4 },
                          Case { v, 4, v, -5 }, Case { nullptr, 4, v, 4 }, Case { v, 4, nullptr, 4 } })
    {
        // A nonzero start value shows that a refused call sets the length to 0 itself and doesn't
        // just leave it alone.
        int length = 77;
        EXPECT_EQ (fftConvolve (c.kernel, c.kernelLength, c.signal, c.signalLength, length), nullptr);
        EXPECT_EQ (length, 0);
    }
}

TEST_F (ConvolutionTest, SpectrumMultiplyIsBinwiseComplexProduct)
{
    // The first two floats are multiplied on their own, like two purely real bins: 2 * 5 and 3 *
    // -1. From index 2 on the floats are pairs of real and imaginary part: (1 + 2i)(3 - 4i) = 11 +
    // 2i. The length 8 counts floats, not bins.
    const float a[8] = { 2, 3, 1, 2, 0.5f, -1, 4, 0 };
    const float b[8] = { 5, -1, 3, -4, 2, 2, 0, 1 };
    float out[8];
    spectrumMultiply (a, b, out, 8);
    const float expected[8] = { 10, -3, 1 * 3 + 2 * 4, 1 * -4 + 2 * 3, 0.5f * 2 + 1 * 2, 0.5f * 2 - 1 * 2, 0, 4 };
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ (out[i], expected[i]) << i;
}

TEST_F (ConvolutionTest, DeconvolvedSweepIsAUnitImpulseAtTheDelay)
{
    SweepGenerator g;
    g.sampleRate = 48000.0;
    g.endFreq = 24000.0;
    g.duration = 0.25;
    g.amplitude = 0.5;
    const int N = g.numSamples();
    // Both arrays are handed over to the caller, who has to give them back with hookedFree, as
    // done after the loop.
    int16_t* sweep = g.makeSweep();
    float* inverse = g.makeInverse();
    ASSERT_NE (sweep, nullptr);
    ASSERT_NE (inverse, nullptr);
    const float energy = static_cast<float> (g.inverseEnergy());

    for (int delay : { 0, 1, 777 })
    {
        SCOPED_TRACE (delay);
        // 2000 frames beyond the sweep leave room for the longest delay, 777, so the sweep is
        // never cut off and the writes below stay inside the segment.
        const int count = N + 2000;
        std::vector<int16_t> segment (static_cast<size_t> (count), 0);
        for (int n = 0; n < N; ++n)
            segment[static_cast<size_t> (n + delay)] = sweep[n];

        FloatBlock r (deconvolveSweep (g, inverse, energy, segment.data(), count));
        ASSERT_NE (r.p, nullptr);

        // Compares magnitudes, so an inverted peak would be found as well and then fail the check
        // of its height. Of equal values the first is kept.
        int peakAt = 0;
        for (int k = 1; k < count; ++k)
            if (std::fabs (r.p[k]) > std::fabs (r.p[peakAt]))
                peakAt = k;
        EXPECT_EQ (peakAt, delay);
        // The height is 1 although the sweep has an amplitude of 0.5, because the division by the
        // inverse filter's energy takes the sweep's own level out.
        EXPECT_NEAR (r.p[delay], 1.0f, 1e-3);

        // Away from the main lobe everything lies far below the peak.
        float farPeak = 0.0f;
        // 100 lags on either side of the peak are left out as main lobe, about 2 ms at 48 kHz. The
        // limit of 0.01 is 40 dB below the peak.
        for (int k = 0; k < count; ++k)
            if (std::abs (k - delay) > 100)
                farPeak = std::max (farPeak, std::fabs (r.p[k]));
        EXPECT_LT (farPeak, 0.01f);
    }
    hookedFree (sweep);
    hookedFree (inverse);
}

// The response at lags N-1 .. N-1+count-1 of the segment (scaled to +-1) convolved with the
// inverse filter, divided by the energy, as a full overlap-add convolution gives it.
std::vector<float> deconvolvedByFullConvolution (const SweepGenerator& g, const float* inverse, float energy,
                                                 const std::vector<int16_t>& segment)
{
    std::vector<float> y (segment.size());
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = static_cast<float> (segment[i]) / 32767.0f;
    int length = 0;
    // The full convolution has N + size - 1 values. The loop below reads from index N - 1 up to N
    // + size - 2, which is exactly the last one: with N = 240 and 300 samples, 239 to 538 of 539.
    FloatBlock c (fftConvolve (inverse, g.numSamples(), y.data(), static_cast<int> (y.size()), length));
    std::vector<float> r (segment.size());
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = c.p[static_cast<size_t> (g.numSamples() - 1) + i] / energy;
    return r;
}

// A sweep through three paths (delays 20, 220, 3020 with gains 0.6, 0.2, 0.05).
std::vector<int16_t> recordedSweep (SweepGenerator& g, int count)
{
    int16_t* sweep = g.makeSweep();
    // Paths that begin beyond the segment add nothing: with count = 300 the path at 3020 is
    // skipped and the one at 220 gives its first 80 samples. The rest stays silent.
    std::vector<int16_t> segment (static_cast<size_t> (count), 0);
    const std::pair<int, float> taps[] = { { 20, 0.6f }, { 220, 0.2f }, { 3020, 0.05f } };
    for (const auto& [lag, gain] : taps)
        for (int k = 0; k < g.numSamples() && lag + k < count; ++k)
        {
            auto& v = segment[static_cast<size_t> (lag + k)];
            // Every path is rounded and added to what is already there. The clamp works on the
            // wider long, before the cast, so a sum outside 16 bits would be clipped and not wrap
            // round.
            v = static_cast<int16_t> (std::clamp (v + std::lround (gain * sweep[k]), -32768L, 32767L));
        }
    hookedFree (sweep);
    return segment;
}

TEST_F (ConvolutionTest, DeconvolveSweepEqualsDirectConvolutionLags)
{
    // Short sweeps and segments, one block and several (the lags of blocks meet exactly).
    for (const int count : { 300, 700, 5000 })
    {
        SCOPED_TRACE (count);
        // A sweep of 0.03 s at 8 kHz keeps the double loop below cheap, which takes count * N
        // steps.
        SweepGenerator g { 8000.0, 20.0, 4000.0, 0.03, 0.5 };
        const std::vector<int16_t> segment = recordedSweep (g, count);
        float* inverse = g.makeInverse();
        const auto energy = static_cast<float> (g.inverseEnergy());
        FloatBlock r (deconvolveSweep (g, inverse, energy, segment.data(), count));
        ASSERT_NE (r.p, nullptr);

        const int N = g.numSamples();
        double worst = 0.0;
        for (int t = 0; t < count; ++t)
        {
            double want = 0.0;
            for (int j = 0; j < N; ++j)
            {
                // The lag t pairs inverse[j] with the sample at t + N - 1 - j, which is never
                // before t. Samples past the end count as silence: for t = count - 1 just j = N -
                // 1 remains, reading the last sample. For t = 0 the sum runs over samples N - 1
                // down to 0.
                const int i = t + N - 1 - j;
                if (i < count)
                    want += static_cast<double> (inverse[j]) * (segment[static_cast<size_t> (i)] / 32767.0);
            }
            // The largest error is collected and checked once after the loop, so a broken block
            // gives one message instead of thousands.
            worst = std::max (worst, std::fabs (r.p[t] - want / energy));
        }
        EXPECT_LT (worst, 1e-5);
        hookedFree (inverse);
    }
}

TEST_F (ConvolutionTest, DeconvolutionOfTheBenchmarkSetsMatchesTheFullConvolution)
{
    // The measurements of the pipeline benchmark: 10 s at 48 kHz in 15 s, 5 s at 96 kHz in 8 s.
    struct Case
    {
        double rate, seconds;
        int count;
    };
    for (const Case c : { Case { 48000.0, 10.0, 720000 }, Case { 96000.0, 5.0, 768000 } })
    {
        SweepGenerator g { c.rate, 20.0, c.rate / 2, c.seconds, 0.5 };
        const std::vector<int16_t> segment = recordedSweep (g, c.count);
        float* inverse = g.makeInverse();
        const auto energy = static_cast<float> (g.inverseEnergy());

        KernelSpectrum prepared;
        // The spectrum is prepared for this number of lags and already contains the energy, which
        // is why the call that uses it below takes neither the filter nor the energy.
        ASSERT_TRUE (prepareSweepDeconvolution (g, inverse, energy, c.count, prepared));
        // Made from the sweep directly (filter written into the block, table built beside
        // it), the spectrum is the same to the bit.
        KernelSpectrum fromSweep;
        ASSERT_TRUE (prepareSweepDeconvolution (g, c.count, fromSweep));
        // Has to be an ASSERT: the memcmp below reads fftSize floats from both spectra.
        ASSERT_EQ (fromSweep.fftSize, prepared.fftSize);
        EXPECT_EQ (fromSweep.kernelLength, prepared.kernelLength);
        EXPECT_EQ (fromSweep.count, prepared.count);
        EXPECT_EQ (std::memcmp (fromSweep.spectrum, prepared.spectrum, static_cast<size_t> (prepared.fftSize) * sizeof (float)), 0);
        releaseKernelSpectrum (fromSweep);
        // Works on the prepared spectrum, which therefore may be released only after this call.
        FloatBlock r (deconvolveSweep (prepared, segment.data(), c.count));
        ASSERT_NE (r.p, nullptr);
        const std::vector<float> want = deconvolvedByFullConvolution (g, inverse, energy, segment);

        double worst = 0.0, peak = 0.0;
        for (int t = 0; t < c.count; ++t)
        {
            worst = std::max (worst, static_cast<double> (std::fabs (r.p[t] - want[static_cast<size_t> (t)])));
            peak = std::max (peak, static_cast<double> (std::fabs (want[static_cast<size_t> (t)])));
        }
        std::printf ("[          ] %g s at %g Hz: largest difference %.3g (peak %.3g)\n", c.seconds, c.rate, worst, peak);
        // The limit is relative to the peak. With the strongest path at 0.6 it is about 6e-7, far
        // tighter than the check of the path's gain that follows.
        EXPECT_LT (worst, 1e-6 * peak);
        EXPECT_NEAR (r.p[20], 0.6, 1e-3);
        releaseKernelSpectrum (prepared);
        // Releasing also clears the pointer, so a released spectrum can be told from a usable one.
        EXPECT_EQ (prepared.spectrum, nullptr);
        hookedFree (inverse);
    }
}

TEST_F (ConvolutionTest, MlsCorrelationEqualsDirectCircularCorrelation)
{
    for (const int order : { 7, 10 })
    {
        SCOPED_TRACE (order);
        const int L = (1 << order) - 1, periods = 3;
        std::vector<int16_t> s (static_cast<size_t> (L));
        generateMls (order, 3000, s.data());
        std::mt19937 rng (static_cast<unsigned> (order));
        std::uniform_int_distribution<int> dist (-20000, 20000);
        std::vector<int16_t> recording (static_cast<size_t> (L) * periods);
        for (auto& v : recording)
            v = static_cast<int16_t> (dist (rng));

        FloatBlock R (correlateMls (s.data(), L, recording.data(), periods));
        ASSERT_NE (R.p, nullptr);
        for (int k = 0; k < L; ++k)
        {
            // R[k] = sum_i s[i] y[(i + k) mod L] / (a^2 L periods), y the summed periods.
            double want = 0.0;
            // The index wraps inside each period and never runs on into the next: with L = 127, k
            // = 5 and i = 125 it is p * 127 + 3. Adding up over p here is the same as summing the
            // periods first.
            for (int i = 0; i < L; ++i)
                for (int p = 0; p < periods; ++p)
                    want += static_cast<double> (s[static_cast<size_t> (i)])
                            * recording[static_cast<size_t> (p * L + (i + k) % L)];
            // The product starts with a double and so is formed in double. As int it would
            // overflow: for order 10 it is about 2.8e10.
            want /= 3000.0 * 3000.0 * L * periods;
            ASSERT_NEAR (R.p[k], want, 1e-6) << k;
        }
    }
}

TEST_F (ConvolutionTest, DeconvolvingAChannelInPlaceEqualsDeconvolvingItsCopiedSegment)
{
    // A three-channel recording whose channel 1 holds the sweep; segments that start before
    // it, inside it, and run past its end read silence where the copy would.
    SweepGenerator g;
    g.duration = 0.02;
    const int N = g.numSamples(), count = N + 300, channels = 3, frames = N + 500;
    int16_t* sweep = g.makeSweep();
    // The filler is 7 and not 0, so that frames inside the recording differ from the silence that
    // stands for frames outside it.
    std::vector<int16_t> recording (static_cast<size_t> (frames) * channels, 7);
    for (int k = 0; k < N; ++k)
        recording[static_cast<size_t> (k + 200) * channels + 1] = sweep[k];
    hookedFree (sweep);

    KernelSpectrum prepared;
    ASSERT_TRUE (prepareSweepDeconvolution (g, count, prepared));
    // The sweep starts at frame 200. A segment from 0 lies wholly inside the recording, one from
    // 200 ends exactly at its end (200 + N + 300 = N + 500), one from -150 begins with 150 silent
    // frames, one from 400 runs 200 frames past the end, and one from frames - 10 has ten real
    // frames.
    for (const long long first : { 0LL, 200LL, -150LL, 400LL, static_cast<long long> (frames) - 10, -5000LL, 5000LL })
    {
        SCOPED_TRACE (first);
        std::vector<int16_t> segment (static_cast<size_t> (count), 0);
        for (int k = 0; k < count; ++k)
            if (first + k >= 0 && first + k < frames)
                segment[static_cast<size_t> (k)] = recording[static_cast<size_t> (first + k) * channels + 1];

        FloatBlock copied (deconvolveSweep (prepared, segment.data(), count));
        // The pointer is to the first sample of channel 1, and the step of three samples stays in
        // that channel. The start frame may be negative; it's the callee that has to keep its
        // reads within the recording.
        FloatBlock inPlace (deconvolveSweep (prepared, recording.data() + 1, channels, frames, first, count));
        ASSERT_NE (copied.p, nullptr);
        ASSERT_NE (inPlace.p, nullptr);
        // Compared to the bit, not within a tolerance: where the samples are read from must not
        // change the arithmetic.
        EXPECT_EQ (std::memcmp (copied.p, inPlace.p, static_cast<size_t> (count) * sizeof (float)), 0);
    }
    // A spectrum finished elsewhere is waited for once, before it is read; one that could
    // not be finished gives no result.
    int asked = 0;
    FloatBlock copied (deconvolveSweep (prepared, recording.data() + 1, channels, frames, 0, count));
    // The callback counts its calls and reports success, so asked shows how often the spectrum was
    // waited for.
    FloatBlock waited (deconvolveSweep (prepared, recording.data() + 1, channels, frames, 0, count, [&] { return ++asked > 0; }));
    ASSERT_NE (waited.p, nullptr);
    EXPECT_EQ (asked, 1);
    EXPECT_EQ (std::memcmp (copied.p, waited.p, static_cast<size_t> (count) * sizeof (float)), 0);
    EXPECT_EQ (deconvolveSweep (prepared, recording.data() + 1, channels, frames, 0, count, [] { return false; }), nullptr);

    EXPECT_EQ (deconvolveSweep (prepared, recording.data(), 0, frames, 0, count), nullptr);
    EXPECT_EQ (deconvolveSweep (prepared, nullptr, channels, frames, 0, count), nullptr);
    releaseKernelSpectrum (prepared);
}

TEST_F (ConvolutionTest, DeconvolveSweepRejectsInvalidArguments)
{
    SweepGenerator g;
    g.duration = 0.01;
    float* inverse = g.makeInverse();
    const std::vector<int16_t> segment (600, 1);
    EXPECT_EQ (deconvolveSweep (g, inverse, 1.0f, segment.data(), 0), nullptr);
    EXPECT_EQ (deconvolveSweep (g, inverse, 0.0f, segment.data(), 600), nullptr);
    // NaN needs a case of its own, because comparisons such as energy <= 0 are false for it and
    // would let it through.
    EXPECT_EQ (deconvolveSweep (g, inverse, std::nanf (""), segment.data(), 600), nullptr);
    EXPECT_EQ (deconvolveSweep (g, nullptr, 1.0f, segment.data(), 600), nullptr);
    EXPECT_EQ (deconvolveSweep (g, inverse, 1.0f, nullptr, 600), nullptr);
    SweepGenerator empty = g;
    empty.duration = 0.0;
    EXPECT_EQ (deconvolveSweep (empty, inverse, 1.0f, segment.data(), 600), nullptr);
    KernelSpectrum prepared;
    EXPECT_FALSE (prepareSweepDeconvolution (g, 0, prepared));
    EXPECT_FALSE (prepareSweepDeconvolution (empty, 600, prepared));
    // A failed preparation leaves no spectrum behind, so there is nothing to release here.
    EXPECT_EQ (prepared.spectrum, nullptr);
    hookedFree (inverse);
}

TEST_F (ConvolutionTest, MlsCorrelationOfRepeatedSequence)
{
    const int order = 10, L = (1 << order) - 1, periods = 3;
    const int16_t a = 8230;
    std::vector<int16_t> s (static_cast<size_t> (L));
    ASSERT_EQ (generateMls (order, a, s.data()), L);

    for (int delay : { 0, 1, 500 })
    {
        SCOPED_TRACE (delay);
        // The steady-state recording of a system that only delays: circularly shifted periods.
        std::vector<int16_t> recording (static_cast<size_t> (L) * periods);
        // Adding L keeps the index from going negative. With a delay of 500, frame 0 takes s[523]
        // of the 1023 samples.
        for (int i = 0; i < L * periods; ++i)
            recording[static_cast<size_t> (i)] = s[static_cast<size_t> ((i - delay + L) % L)];

        FloatBlock R (correlateMls (s.data(), L, recording.data(), periods));
        ASSERT_NE (R.p, nullptr);
        // The circular autocorrelation of a maximum length sequence of +-1 is L at lag 0 and -1 at
        // the others, hence 1 and -1/L after scaling. The tolerance lies well below 1/1023 =
        // 9.8e-4, so a plain 0 would not pass.
        for (int k = 0; k < L; ++k)
            ASSERT_NEAR (R.p[k], k == delay ? 1.0 : -1.0 / L, 2e-5) << "k = " << k;
    }

    // A system response h shorter than L: R[k] = h[k](1 + 1/L) - sum(h)/L.
    const double h[3] = { 0.5, -0.25, 0.125 };
    std::vector<int16_t> recording (static_cast<size_t> (L) * periods);
    for (int i = 0; i < L * periods; ++i)
    {
        double v = 0.0;
        for (int j = 0; j < 3; ++j)
            v += h[j] * s[static_cast<size_t> ((i - j + L) % L)];
        // Rounding moves a sample by at most 0.5, which is 0.5 / 8230 = 6.1e-5 of the amplitude.
        // That's why the tolerance below is 1e-4 and not the 2e-5 used for the exact copies.
        recording[static_cast<size_t> (i)] = static_cast<int16_t> (std::lround (v));
    }
    FloatBlock R (correlateMls (s.data(), L, recording.data(), periods));
    ASSERT_NE (R.p, nullptr);
    // The sum is 0.375, so R[0] should be 0.5 * (1 + 1/1023) - 0.375/1023 = 0.500122, and the lags
    // from 3 on about -0.000367.
    const double sum = h[0] + h[1] + h[2];
    for (int k = 0; k < L; ++k)
        ASSERT_NEAR (R.p[k], (k < 3 ? h[k] * (1.0 + 1.0 / L) : 0.0) - sum / L, 1e-4) << k;
}

TEST_F (ConvolutionTest, MlsCorrelationOfSilenceIsZeroAndBadInputFails)
{
    const int L = 127;
    std::vector<int16_t> s (L);
    generateMls (7, 1000, s.data());
    const std::vector<int16_t> silence (static_cast<size_t> (L) * 2, 0);
    FloatBlock R (correlateMls (s.data(), L, silence.data(), 2));
    ASSERT_NE (R.p, nullptr);
    for (int k = 0; k < L; ++k)
        EXPECT_EQ (R.p[k], 0.0f);

    EXPECT_EQ (correlateMls (s.data(), 0, silence.data(), 2), nullptr);
    EXPECT_EQ (correlateMls (s.data(), L, silence.data(), 0), nullptr);
    EXPECT_EQ (correlateMls (silence.data(), L, silence.data(), 2), nullptr);  // amplitude 0
    EXPECT_EQ (correlateMls (nullptr, L, silence.data(), 2), nullptr);
}

TEST_F (ConvolutionTest, ArrayHelpers)
{
    const float a[3] = { 0.1f, -0.8f, 0.3f };
    const float b[3] = { 0.5f, 0.0f, -0.2f };
    const float zeros[3] = {};
    const float* both[2] = { a, b };
    const float* silent[2] = { zeros, zeros };
    const float* withNull[2] = { nullptr, b };
    EXPECT_FLOAT_EQ (peakAbs (both, 3, 2), 0.8f);
    EXPECT_EQ (peakAbs (silent, 3, 2), 0.0f);
    // A null channel is skipped and the others still count, so the peak is the 0.5 of b.
    EXPECT_FLOAT_EQ (peakAbs (withNull, 3, 2), 0.5f);
    EXPECT_EQ (peakAbs (both, 0, 2), 0.0f);
    EXPECT_EQ (peakAbs (nullptr, 3, 2), 0.0f);

    // Overlapping moves in both directions.
    float up[6] = { 1, 2, 3, 4, 5, 6 };
    // The source comes first, then the destination, the reverse of memmove. Copying upwards from
    // the front would overwrite values before they are read and give 1, 2, 1, 2, 1, 2.
    moveFloats (up, up + 2, 4);
    const float upWant[6] = { 1, 2, 1, 2, 3, 4 };
    float down[6] = { 1, 2, 3, 4, 5, 6 };
    // The opposite overlap: here copying from the back would be wrong and give 5, 6, 5, 6, 5, 6.
    moveFloats (down + 2, down, 4);
    const float downWant[6] = { 3, 4, 5, 6, 5, 6 };
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (up[i], upWant[i]);
        EXPECT_EQ (down[i], downWant[i]);
    }
    moveFloats (up, down, -3);  // nothing happens

    float s[3] = { 1, -2, 4 };
    scaleFloats (s, 3, 0.5f);
    EXPECT_EQ (s[0], 0.5f);
    EXPECT_EQ (s[1], -1.0f);
    EXPECT_EQ (s[2], 2.0f);
    // A length of 0 must not touch the array; otherwise s[0] would become 50.
    scaleFloats (s, 0, 100.0f);
    EXPECT_EQ (s[0], 0.5f);
}

TEST_F (ConvolutionTest, EveryAllocationFailureGivesNullAndLeavesNothing)
{
    SweepGenerator g;
    g.duration = 0.02;
    float* inverse = g.makeInverse();
    int16_t* sweep = g.makeSweep();
    ASSERT_NE (inverse, nullptr);
    const int count = g.numSamples() + 100;
    std::vector<int16_t> segment (static_cast<size_t> (count), 0);
    std::copy (sweep, sweep + g.numSamples(), segment.begin());
    const float energy = static_cast<float> (g.inverseEnergy());

    const int L = 255;
    std::vector<int16_t> s (L);
    generateMls (8, 4000, s.data());
    std::vector<int16_t> recording (static_cast<size_t> (L) * 2);
    for (size_t i = 0; i < recording.size(); ++i)
        recording[i] = s[i % L];

    const std::vector<float> h = randomFloats (40, 1), x = randomFloats (300, 2);

    struct Case
    {
        const char* name;
        // Returns a block that the caller must free, or null on failure.
        std::function<float*()> run;
    };
    const Case cases[] = {
        { "fftConvolve", [&] { int n = 0; return fftConvolve (h.data(), 40, x.data(), 300, n); } },
        { "deconvolveSweep", [&] { return deconvolveSweep (g, inverse, energy, segment.data(), count); } },
        { "deconvolveSweep prepared from the sweep", [&] {
              KernelSpectrum prepared;
              // Returns without releasing anything, so a failed preparation has to clean up after
              // itself. The cast gives both return statements the same type, which the lambda's
              // deduced return type needs.
              if (! prepareSweepDeconvolution (g, count, prepared))
                  return static_cast<float*> (nullptr);
              float* response = deconvolveSweep (prepared, segment.data(), count);
              // Released whether or not the deconvolution gave a result, so a failure in the
              // second step doesn't leak the spectrum of the first.
              releaseKernelSpectrum (prepared);
              return response;
          } },
        { "correlateMls", [&] { return correlateMls (s.data(), L, recording.data(), 2); } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        float* result = nullptr;
        // Each run starts with an empty table cache, so table and cache entry are tried too.
        const long allocations = forEachAllocationFailure (
            [&] {
                // Frees what the previous run returned before the variable is overwritten; on the
                // first run it is still null.
                hookedFree (result);
                releaseFftTables();
                result = c.run();
            },
            [&] (long failedIndex) { EXPECT_EQ (result, nullptr) << "allocation " << failedIndex; });
        hookedFree (result);
        // Guards the test itself: with fewer allocations the failures would hardly have reached
        // into the function.
        EXPECT_GE (allocations, 3);
    }
    hookedFree (inverse);
    hookedFree (sweep);
}
