// FFT convolution by overlap-add, lags of a convolution by overlap-save, and the sweep and
// MLS analyses built on the latter.
//
// fftConvolve cuts the signal into blocks of B samples (B = the kernel length rounded
// up to a power of two) and transforms each with F = 2B points, enough that a block's
// linear convolution (B + M - 1 samples) never wraps around. Each block's output is
// written to the result, and the previous block's tail (its samples B .. B+M-2) is
// added on top. Memory is the result plus four arrays of F floats, whatever the
// signal length.
//
// convolveLags wants only lags M-1 .. M-1+count-1 of kernel (M samples) * signal. A
// circular convolution of F points of the signal from sample t0 on holds, at its positions
// M-1 .. F-1, exactly the lags t0 + M-1 .. t0 + F-1 of the linear one (no term wraps
// there), so every block yields F - M + 1 lags with nothing to add up afterwards. The
// kernel's spectrum is made once at F and reused by every block and every signal.
#include "analysis/Convolution.h"

#include "analysis/Fft.h"
#include "common/HookedAlloc.h"
#include "common/ParallelFor.h"
#include "measure/SweepGenerator.h"

#include <algorithm>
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

int blockSizeFor (int kernelLength)
{
    int b = 1;
    while (b < kernelLength)
        b *= 2;
    return b;
}

// The transform size for count lags of a kernel of M samples: each transform pair costs
// about F log2 F and yields F - M + 1 lags; the size with the smallest total wins (a
// single block is often not the cheapest: two blocks of half the size stay in the cache).
int fftSizeForLags (int M, int count)
{
    int best = 0;
    double bestCost = 0.0;
    int log2F = 1;
    while ((1 << log2F) < M)
        ++log2F;
    for (; log2F <= 30; ++log2F)
    {
        const long long F = 1LL << log2F;
        const long long perBlock = F - M + 1;
        const long long blocks = (count + perBlock - 1) / perBlock;
        const double cost = static_cast<double> (blocks) * static_cast<double> (F) * log2F;
        if (best == 0 || cost < bestCost)
        {
            best = static_cast<int> (F);
            bestCost = cost;
        }
        if (blocks == 1)
            break;
    }
    return best;
}

// x = x * k bin by bin (packed spectra of n floats).
void multiplySpectrum (float* x, const float* k, int n)
{
    x[0] *= k[0];
    x[1] *= k[1];
    for (int i = 2; i + 1 < n; i += 2)
    {
        const float ar = x[i], ai = x[i + 1], br = k[i], bi = k[i + 1];
        x[i] = ar * br - ai * bi;
        x[i + 1] = ar * bi + ai * br;
    }
}

// count lags of kernel * signal (see the top of the file); loadBlock (block, first, F)
// writes F samples of the signal from sample first on, zeros past its end. spectrumReady,
// when given, is asked once before the kernel's spectrum is first read (false: no result).
template <typename LoadBlock>
float* convolveLags (const KernelSpectrum& k, int count, LoadBlock loadBlock,
                     const std::function<bool()>& spectrumReady = {})
{
    const int F = k.fftSize, M = k.kernelLength;
    float* result = hookedAllocArray<float> (static_cast<std::size_t> (count));
    float* block = hookedAllocArray<float> (static_cast<std::size_t> (F));
    bool ok = result != nullptr && block != nullptr;

    const int lagsPerBlock = F - M + 1;
    for (int first = 0; ok && first < count; first += lagsPerBlock)
    {
        loadBlock (block, first, F);
        ok = realFftForward (block, F);
        if (ok && first == 0 && spectrumReady)
            ok = spectrumReady();
        if (ok)
            multiplySpectrum (block, k.spectrum, F);
        ok = ok && realFftInverse (block, F);
        const int lags = count - first < lagsPerBlock ? count - first : lagsPerBlock;
        if (ok)
            std::memcpy (result + first, block + M - 1, static_cast<std::size_t> (lags) * sizeof (float));
    }

    hookedFree (block);
    if (! ok)
    {
        hookedFree (result);
        return nullptr;
    }
    return result;
}
} // namespace

bool makeKernelSpectrum (const float* kernel, int kernelLength, int count, float scale, KernelSpectrum& out)
{
    if (kernel == nullptr || kernelLength <= 0 || count <= 0 || kernelLength > (1 << 29) || ! std::isfinite (scale))
        return false;

    const int F = fftSizeForLags (kernelLength, count);
    float* spectrum = hookedAllocArray<float> (static_cast<std::size_t> (F));
    if (spectrum == nullptr)
        return false;
    for (int i = 0; i < kernelLength; ++i)
        spectrum[i] = kernel[i] * scale;
    std::memset (spectrum + kernelLength, 0, static_cast<std::size_t> (F - kernelLength) * sizeof (float));
    if (! realFftForward (spectrum, F))
    {
        hookedFree (spectrum);
        return false;
    }
    out = { spectrum, kernelLength, F, count };
    return true;
}

void releaseKernelSpectrum (KernelSpectrum& k)
{
    hookedFree (k.spectrum);
    k = KernelSpectrum {};
}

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

bool prepareSweepDeconvolution (const SweepGenerator& sweep, const float* inverse, float energy, int count,
                                KernelSpectrum& out)
{
    const int N = sweep.numSamples();
    if (inverse == nullptr || count <= 0 || N <= 0 || ! (energy > 0.0f) || ! std::isfinite (energy))
        return false;
    return makeKernelSpectrum (inverse, N, count, 1.0f / energy, out);
}

bool beginSweepDeconvolution (const SweepGenerator& sweep, int count, KernelSpectrum& out)
{
    const int N = sweep.numSamples();
    if (count <= 0 || N <= 0 || N > (1 << 29))
        return false;

    const int F = fftSizeForLags (N, count);
    float* spectrum = hookedAllocArray<float> (static_cast<std::size_t> (F));
    if (spectrum == nullptr)
        return false;

    // The inverse filter is written straight into the transform's block on one thread while
    // another builds the transform's twiddle table (the first analysis of a run pays for it)
    // and zeroes the padding. Neither allocates anything the other needs.
    double energy = 0.0;
    bool tableMade = false;
    parallelFor (2, [&] (int task) {
        if (task == 0)
        {
            tableMade = getTwiddleTable (F) != nullptr;
            std::memset (spectrum + N, 0, static_cast<std::size_t> (F - N) * sizeof (float));
        }
        else
        {
            energy = sweep.deconvolutionDivisor (sweep.writeInverse (spectrum));
        }
    });

    // The scale as prepareSweepDeconvolution with a float energy applies it.
    const auto energyAsFloat = static_cast<float> (energy);
    const float scale = 1.0f / energyAsFloat;
    if (! tableMade || ! (energyAsFloat > 0.0f) || ! std::isfinite (energyAsFloat) || ! std::isfinite (scale))
    {
        hookedFree (spectrum);
        return false;
    }
    scaleFloats (spectrum, N, scale);
    out = { spectrum, N, F, count };
    return true;
}

bool finishSweepDeconvolution (const KernelSpectrum& begun)
{
    return begun.spectrum != nullptr && realFftForward (begun.spectrum, begun.fftSize);
}

bool prepareSweepDeconvolution (const SweepGenerator& sweep, int count, KernelSpectrum& out)
{
    KernelSpectrum begun;
    if (! beginSweepDeconvolution (sweep, count, begun))
        return false;
    if (! finishSweepDeconvolution (begun))
    {
        releaseKernelSpectrum (begun);
        return false;
    }
    out = begun;
    return true;
}

float* deconvolveSweep (const KernelSpectrum& preparedInverse, const int16_t* segment, int count)
{
    if (preparedInverse.spectrum == nullptr || segment == nullptr || count <= 0)
        return nullptr;

    // Lags N-1 .. of the convolution: the ones before precede the sweep's alignment.
    return convolveLags (preparedInverse, count, [segment, count] (float* block, int first, int length) {
        const int samples = count - first < length ? count - first : length;
        for (int i = 0; i < samples; ++i)
            block[i] = static_cast<float> (segment[first + i]) / 32767.0f;
        std::memset (block + samples, 0, static_cast<std::size_t> (length - samples) * sizeof (float));
    });
}

float* deconvolveSweepFloats (const KernelSpectrum& preparedInverse, const float* segment, int count)
{
    if (preparedInverse.spectrum == nullptr || segment == nullptr || count <= 0)
        return nullptr;

    return convolveLags (preparedInverse, count, [segment, count] (float* block, int first, int length) {
        const int samples = count - first < length ? count - first : length;
        std::memcpy (block, segment + first, static_cast<std::size_t> (samples) * sizeof (float));
        std::memset (block + samples, 0, static_cast<std::size_t> (length - samples) * sizeof (float));
    });
}

float* deconvolveSweep (const KernelSpectrum& preparedInverse, const int16_t* recording, int stride, long long frames,
                        long long first, int count, const std::function<bool()>& spectrumReady)
{
    if (preparedInverse.spectrum == nullptr || recording == nullptr || stride < 1 || frames < 0 || count <= 0)
        return nullptr;

    // Segment samples begin .. end-1 lie inside the recording; the others are silence.
    const auto clampToCount = [count] (long long k) { return k < 0 ? 0LL : (k > count ? static_cast<long long> (count) : k); };
    const long long begin = clampToCount (-first), end = std::max (begin, clampToCount (frames - first));
    return convolveLags (preparedInverse, count, [=] (float* block, int blockFirst, int length) {
        const auto clampToBlock = [length] (long long i) { return static_cast<int> (i < 0 ? 0 : (i > length ? length : i)); };
        const int from = clampToBlock (begin - blockFirst), to = std::max (from, clampToBlock (end - blockFirst));
        std::memset (block, 0, static_cast<std::size_t> (from) * sizeof (float));
        if (from < to)
        {
            const int16_t* source = recording + (first + blockFirst + from) * stride;
            for (int i = from; i < to; ++i)
                block[i] = static_cast<float> (source[static_cast<long long> (i - from) * stride]) / 32767.0f;
        }
        std::memset (block + to, 0, static_cast<std::size_t> (length - to) * sizeof (float));
    }, spectrumReady);
}

float* deconvolveSweep (const SweepGenerator& sweep, const float* inverse, float energy,
                        const int16_t* segment, int count)
{
    if (segment == nullptr)
        return nullptr;
    KernelSpectrum prepared;
    if (! prepareSweepDeconvolution (sweep, inverse, energy, count, prepared))
        return nullptr;
    float* response = deconvolveSweep (prepared, segment, count);
    releaseKernelSpectrum (prepared);
    return response;
}

namespace
{
template <typename Sample>
float* correlateMlsPeriods (const int16_t* sequence, int L, const Sample* recording, int periods)
{
    if (sequence == nullptr || recording == nullptr || L <= 0 || periods <= 0
        || L > INT_MAX / 3 || static_cast<long long> (L) * periods > INT_MAX)
        return nullptr;
    const int amplitude = std::abs (static_cast<int> (sequence[0]));
    if (amplitude == 0)
        return nullptr;

    float* S = allocZeroedFloats (L);
    float* Y = allocZeroedFloats (L);
    if (S == nullptr || Y == nullptr)
    {
        hookedFree (S);
        hookedFree (Y);
        return nullptr;
    }

    // The sequence reversed turns convolution into correlation; the summed periods read
    // around and around (lags L-1 .. 2L-2 reach sample 2L-2) make it circular. The scale
    // of the result (1/a for each of the two signals, 1/(L periods)) goes into the kernel.
    for (int i = 0; i < L; ++i)
        S[L - 1 - i] = static_cast<float> (sequence[i]);
    for (int p = 0; p < periods; ++p)
    {
        const Sample* period = recording + static_cast<long long> (p) * L;
        for (int i = 0; i < L; ++i)
            Y[i] += static_cast<float> (period[i]);
    }

    const double g = 1.0 / amplitude;
    const auto scale = static_cast<float> (g * g / (static_cast<double> (L) * periods));
    KernelSpectrum kernel;
    const bool prepared = makeKernelSpectrum (S, L, L, scale, kernel);
    hookedFree (S);
    float* R = prepared ? convolveLags (kernel, L, [Y, L] (float* block, int first, int length) {
        for (int i = 0; i < length; ++i)
        {
            const long long at = static_cast<long long> (first) + i;
            block[i] = at < 2LL * L - 1 ? Y[at % L] : 0.0f;
        }
    })
                        : nullptr;
    releaseKernelSpectrum (kernel);
    hookedFree (Y);
    return R;
}
} // namespace

float* correlateMls (const int16_t* sequence, int L, const int16_t* recording, int periods)
{
    return correlateMlsPeriods (sequence, L, recording, periods);
}

float* correlateMlsFloats (const int16_t* sequence, int L, const float* recording, int periods)
{
    return correlateMlsPeriods (sequence, L, recording, periods);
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
        // Eight running maxima side by side, so the loop runs in vector registers; the
        // largest of them is the same value one running maximum would give.
        float lanes[8] = {};
        int i = 0;
        for (; i + 8 <= length; i += 8)
            for (int j = 0; j < 8; ++j)
            {
                const float v = std::fabs (x[i + j]);
                lanes[j] = v > lanes[j] ? v : lanes[j];
            }
        for (; i < length; ++i)
        {
            const float v = std::fabs (x[i]);
            if (v > peak)
                peak = v;
        }
        for (const float v : lanes)
            if (v > peak)
                peak = v;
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
