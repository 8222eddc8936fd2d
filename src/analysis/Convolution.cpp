// FFT convolution by overlap-add, and the sweep and MLS analyses built on it.
//
// fftConvolve cuts the signal into blocks of B samples (B = the kernel length rounded
// up to a power of two) and transforms each with F = 2B points, enough that a block's
// linear convolution (B + M - 1 samples) never wraps around. Each block's output is
// written to the result, and the previous block's tail (its samples B .. B+M-2) is
// added on top. Memory is the result plus four arrays of F floats, whatever the
// signal length.
#include "analysis/Convolution.h"

#include "analysis/Fft.h"
#include "common/HookedAlloc.h"
#include "measure/SweepGenerator.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
float* allocZeroedFloats (long long count)
{
    if (count <= 0 || count > INT_MAX)
        return nullptr;
    float* block = hookedAllocArray<float> (static_cast<std::size_t> (count));
    if (block != nullptr)
        std::memset (block, 0, static_cast<std::size_t> (count) * sizeof (float));
    return block;
}

// The response is count lags of a full convolution, starting at lag first, scaled. Takes
// ownership of convolved (freed on every path); nullptr when out of memory.
float* takeLags (float* convolved, int first, int count, float scale)
{
    float* lags = allocZeroedFloats (count);
    if (lags != nullptr)
    {
        std::memcpy (lags, convolved + first, static_cast<std::size_t> (count) * sizeof (float));
        scaleFloats (lags, count, scale);
    }
    hookedFree (convolved);
    return lags;
}

int blockSizeFor (int kernelLength)
{
    int b = 1;
    while (b < kernelLength)
        b *= 2;
    return b;
}
} // namespace

void spectrumMultiply (const float* a, const float* b, float* out, int n)
{
    if (a == nullptr || b == nullptr || out == nullptr || n < 2)
        return;

    out[0] = a[0] * b[0];
    out[1] = a[1] * b[1];
    for (int k = 2; k + 1 < n; k += 2)
    {
        const float ar = a[k], ai = a[k + 1], br = b[k], bi = b[k + 1];
        out[k] = ar * br - ai * bi;
        out[k + 1] = ar * bi + ai * br;
    }
}

float* fftConvolve (const float* kernel, int kernelLength, const float* signal, int signalLength,
                    int& outLength)
{
    outLength = 0;
    if (kernel == nullptr || signal == nullptr || kernelLength <= 0 || signalLength <= 0
        || kernelLength > (1 << 29))
        return nullptr;

    const int M = kernelLength;
    const long long total = static_cast<long long> (signalLength) + M - 1;
    const int B = blockSizeFor (M);
    const int F = 2 * B;

    float* result = allocZeroedFloats (total);
    float* arrays = allocZeroedFloats (4LL * F);
    if (result == nullptr || arrays == nullptr)
    {
        hookedFree (result);
        hookedFree (arrays);
        return nullptr;
    }
    float* block = arrays;
    float* kernelSpectrum = arrays + F;
    float* current = arrays + 2 * F;
    float* previous = arrays + 3 * F;

    std::memcpy (kernelSpectrum, kernel, static_cast<std::size_t> (M) * sizeof (float));
    bool ok = realFftForward (kernelSpectrum, F);

    const int tailLength = M - 1;
    int p = 0;
    int lastBlockLength = 0;
    for (; ok && p < signalLength; p += B)
    {
        const int blockLength = signalLength - p < B ? signalLength - p : B;
        std::memcpy (block, signal + p, static_cast<std::size_t> (blockLength) * sizeof (float));
        std::memset (block + blockLength, 0, static_cast<std::size_t> (F - blockLength) * sizeof (float));

        ok = realFftForward (block, F);
        spectrumMultiply (block, kernelSpectrum, current, F);
        ok = ok && realFftInverse (current, F);

        const int headLength = tailLength + blockLength < B ? tailLength + blockLength : B;
        std::memcpy (result + p, current, static_cast<std::size_t> (headLength) * sizeof (float));
        if (p > 0)
            for (int i = 0; i < tailLength; ++i)
                result[p + i] += previous[B + i];

        float* swap = current;
        current = previous;
        previous = swap;
        lastBlockLength = blockLength;
    }

    if (! ok)
    {
        hookedFree (arrays);
        hookedFree (result);
        return nullptr;
    }

    // The last block's own tail beyond its B head samples.
    const int rest = tailLength + lastBlockLength - B;
    if (rest > 0)
        std::memcpy (result + p, previous + B, static_cast<std::size_t> (rest) * sizeof (float));

    hookedFree (arrays);
    outLength = static_cast<int> (total);
    return result;
}

float* deconvolveSweep (const SweepGenerator& sweep, const float* inverse, float energy,
                        const int16_t* segment, int count)
{
    const int N = sweep.numSamples();
    if (inverse == nullptr || segment == nullptr || count <= 0 || N <= 0
        || ! (energy > 0.0f) || ! std::isfinite (energy))
        return nullptr;

    float* y = allocZeroedFloats (count);
    if (y == nullptr)
        return nullptr;
    for (int i = 0; i < count; ++i)
        y[i] = static_cast<float> (segment[i]) / 32767.0f;

    int convolvedLength = 0;
    float* c = fftConvolve (inverse, N, y, count, convolvedLength);
    hookedFree (y);
    if (c == nullptr)
        return nullptr;

    // Lags before N-1 precede the sweep's alignment and are dropped.
    return takeLags (c, N - 1, count, 1.0f / energy);
}

float* correlateMls (const int16_t* sequence, int L, const int16_t* recording, int periods)
{
    if (sequence == nullptr || recording == nullptr || L <= 0 || periods <= 0
        || L > INT_MAX / 3 || static_cast<long long> (L) * periods > INT_MAX)
        return nullptr;
    const int amplitude = std::abs (static_cast<int> (sequence[0]));
    if (amplitude == 0)
        return nullptr;

    float* S = allocZeroedFloats (L);
    float* Y = allocZeroedFloats (2LL * L);
    if (S == nullptr || Y == nullptr)
    {
        hookedFree (S);
        hookedFree (Y);
        return nullptr;
    }

    // The sequence reversed turns convolution into correlation; two copies of the summed
    // periods in a row make the correlation circular.
    for (int i = 0; i < L; ++i)
        S[L - 1 - i] = static_cast<float> (sequence[i]);
    for (int p = 0; p < periods; ++p)
    {
        const int16_t* period = recording + static_cast<long long> (p) * L;
        for (int i = 0; i < L; ++i)
            Y[i] += static_cast<float> (period[i]);
    }
    std::memcpy (Y + L, Y, static_cast<std::size_t> (L) * sizeof (float));

    const float g = static_cast<float> (1.0 / amplitude);
    scaleFloats (S, L, g);
    scaleFloats (Y, 2 * L, g);

    int convolvedLength = 0;
    float* c = fftConvolve (S, L, Y, 2 * L, convolvedLength);
    hookedFree (S);
    hookedFree (Y);
    if (c == nullptr)
        return nullptr;

    return takeLags (c, L - 1, L, static_cast<float> (1.0 / (static_cast<double> (L) * periods)));
}

float peakAbs (const float* const* arrays, int length, int count)
{
    float peak = 0.0f;
    if (arrays == nullptr || length <= 0 || count <= 0)
        return peak;

    for (int a = 0; a < count; ++a)
    {
        const float* x = arrays[a];
        if (x == nullptr)
            continue;
        for (int i = 0; i < length; ++i)
        {
            const float v = std::fabs (x[i]);
            if (v > peak)
                peak = v;
        }
    }
    return peak;
}

void moveFloats (const float* source, float* destination, int count)
{
    if (source == nullptr || destination == nullptr || count <= 0)
        return;
    std::memmove (destination, source, static_cast<std::size_t> (count) * sizeof (float));
}

void scaleFloats (float* data, int count, float factor)
{
    if (data == nullptr || count <= 0)
        return;
    for (int i = 0; i < count; ++i)
        data[i] *= factor;
}
