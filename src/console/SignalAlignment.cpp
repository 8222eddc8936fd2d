#include "console/SignalAlignment.h"

#include "analysis/Convolution.h"
#include "analysis/Fft.h"
#include "common/HookedAlloc.h"
#include "console/MeasurementOptions.h"
#include "measure/MeasurementEngine.h"
#include "measure/Mls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

namespace
{
std::string seconds (long long frames, int rate)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.3f s", static_cast<double> (frames) / rate);
    return text;
}

// The kernel whose convolution with the recording peaks where the signal starts, reversed in
// time so that convolution correlates: the sweep's inverse filter (already reversed), or the
// whole MLS signal of one output reversed.
float* makeKernel (const MeasurementParams& p, int& length)
{
    if (! p.isMls)
    {
        length = p.sweep.numSamples();
        return p.sweep.makeInverse();
    }

    length = 0;
    int16_t* period = makeMlsPeriod (p);
    if (period == nullptr)
        return nullptr;

    const auto total = static_cast<std::size_t> (p.mlsLength) * static_cast<std::size_t> (p.mlsPeriods + 1);
    float* kernel = hookedAllocArray<float> (total);
    if (kernel != nullptr)
    {
        for (std::size_t k = 0; k < total; ++k)
            kernel[total - 1 - k] = static_cast<float> (period[k % static_cast<std::size_t> (p.mlsLength)]);
        length = static_cast<int> (total);
    }
    hookedFree (period);
    return kernel;
}

// The median of many non-negative values seen one at a time, without keeping them: a count per
// 1/256 of an octave (256 bins between each power of two and the next, zero apart), and the
// value of the middle rank read within its bin as if the bin's values were spread evenly. It
// is off by at most 0.3 %, far finer than the margin the prominence test leaves.
class StreamingMedian
{
public:
    StreamingMedian() : counts (static_cast<size_t> (numOctaves) * binsPerOctave + 1, 0) {}

    void add (double value) { ++counts[binOf (value)]; ++total; }

    // The value of rank total / 2 (from 0) in increasing order.
    double median() const
    {
        if (total == 0)
            return 0.0;
        const auto rank = total / 2;
        unsigned long long before = 0;
        for (size_t bin = 0; bin < counts.size(); ++bin)
        {
            if (before + counts[bin] > rank)
            {
                if (bin == 0)
                    return 0.0;
                const double low = lowerEdge (bin), high = lowerEdge (bin + 1);
                return low + (high - low) * (static_cast<double> (rank - before) + 0.5) / static_cast<double> (counts[bin]);
            }
            before += counts[bin];
        }
        return lowerEdge (counts.size() - 1);
    }

private:
    static constexpr int binsPerOctave = 256, lowestExponent = -400, numOctaves = 800;
    std::vector<unsigned long long> counts;   // bin 0: zero (and below the lowest octave)
    unsigned long long total = 0;

    static size_t binOf (double value)
    {
        if (! (value > 0.0))
            return 0;
        int exponent = 0;
        const double mantissa = std::frexp (value, &exponent);   // value = mantissa 2^exponent, 0.5 <= mantissa < 1
        const int octave = exponent - lowestExponent;
        if (octave < 0)
            return 0;
        if (octave >= numOctaves)
            return static_cast<size_t> (numOctaves) * binsPerOctave;
        const int step = std::min (binsPerOctave - 1, static_cast<int> ((mantissa - 0.5) * 2.0 * binsPerOctave));
        return 1 + static_cast<size_t> (octave) * binsPerOctave + static_cast<size_t> (step);
    }

    static double lowerEdge (size_t bin)
    {
        const auto index = static_cast<long long> (bin) - 1;
        const auto octave = static_cast<int> (index / binsPerOctave);
        const auto step = static_cast<double> (index % binsPerOctave);
        return std::ldexp (0.5 + 0.5 * step / binsPerOctave, octave + lowestExponent);
    }
};
} // namespace

// The correlation of every input with the kernel is made block by block (overlap-add, blocks
// of the kernel's length rounded up to a power of two, as fftConvolve makes it) straight from
// the recording's interleaved samples, and a candidate start's score is complete once the lags
// of every output's slot after it have been seen: what is kept is a window of scores as long
// as the outputs' slots and a block, never a copy of a channel or a score for every frame.
namespace
{
template <typename Sample>
SignalSearch searchSignalStart (const MeasurementParams& p, const Sample* frames, int numChannels, int numFrames)
{
    SignalSearch search;
    const auto outOfMemory = [&search] { search.error = "not enough memory to search the recording for the signal"; return search; };
    const int channels = std::min (p.numRecChan, numChannels);
    if (frames == nullptr || channels <= 0 || numFrames <= 0)
    {
        search.error = "no measurement signal of these settings found in the recording";
        return search;
    }

    int kernelLength = 0;
    HookedBlock<float> kernel (makeKernel (p, kernelLength));
    if (kernel.data == nullptr || kernelLength <= 0 || kernelLength > (1 << 29))
        return outOfMemory();

    // Candidate starts run from -(kernelLength - 1) (only the signal's end inside the recording)
    // to numFrames - 1; score index j is the start j - (kernelLength - 1), and adds up the
    // squared correlations of every input at lags j + slot x o, o every output.
    const long long lead = static_cast<long long> (kernelLength) - 1;
    const long long numLags = static_cast<long long> (numFrames) + lead;
    const long long slot = slotFrames (p);
    // Averaged sweeps follow one another in each slot: every one of them adds to the score of
    // the first one's start, so that only the start of the whole signal gathers them all.
    const int sweeps = std::max (1, sweepsPerSlot (p));
    const long long spacing = p.isMls ? 0 : static_cast<long long> (p.sweepSamples) + p.gapSamples;
    const long long widestShift = std::max (0LL, slot * (p.numPlayChan - 1) + spacing * (sweeps - 1));

    int B = 1;
    while (B < kernelLength)
        B *= 2;
    const int F = 2 * B;
    const int tail = kernelLength - 1;

    // The kernel's spectrum, the block being transformed, its product with the kernel, and
    // per input what its last block left beyond its own length.
    HookedBlock<float> work (hookedAllocArray<float> (3 * static_cast<std::size_t> (F)
                                              + static_cast<std::size_t> (std::max (1, tail)) * static_cast<std::size_t> (channels)));
    if (work.data == nullptr)
        return outOfMemory();
    float* const kernelSpectrum = work.data;
    float* const block = work.data + F;
    float* const product = work.data + 2 * F;
    float* const tails = work.data + 3 * F;
    std::fill (kernelSpectrum, kernelSpectrum + F, 0.0f);
    std::copy (kernel.data, kernel.data + kernelLength, kernelSpectrum);
    if (! realFftForward (kernelSpectrum, F))
        return outOfMemory();

    std::vector<double> scores;
    std::vector<float> lagValues;
    StreamingMedian median;
    try
    {
        scores.assign (static_cast<std::size_t> (std::min (numLags, widestShift + B)), 0.0);
        lagValues.assign (static_cast<std::size_t> (B), 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        return outOfMemory();
    }
    const auto ringSize = static_cast<long long> (scores.size());
    const auto score = [&] (long long j) -> double& { return scores[static_cast<std::size_t> (j % ringSize)]; };
    double peakScore = -1.0;
    long long peakAt = 0;
    long long complete = 0;   // the scores before it are complete and counted

    for (long long at = 0; at < numLags; at += B)
    {
        const auto lags = static_cast<int> (std::min<long long> (B, numLags - at));
        const auto blockLength = static_cast<int> (std::clamp<long long> (numFrames - at, 0, B));
        for (int c = 0; c < channels; ++c)
        {
            float* const previousTail = tails + static_cast<std::size_t> (tail) * static_cast<std::size_t> (c);
            if (blockLength > 0)
            {
                for (int k = 0; k < blockLength; ++k)
                    block[k] = frames[static_cast<std::size_t> (at + k) * static_cast<std::size_t> (numChannels) + static_cast<std::size_t> (c)];
                std::fill (block + blockLength, block + F, 0.0f);
                if (! realFftForward (block, F))
                    return outOfMemory();
                spectrumMultiply (block, kernelSpectrum, product, F);
                if (! realFftInverse (product, F))
                    return outOfMemory();
                const int headLength = std::min (tail + blockLength, B);
                for (int i = 0; i < lags; ++i)
                {
                    float v = i < headLength ? product[i] : 0.0f;
                    if (at > 0 && i < tail)
                        v += previousTail[i];
                    lagValues[static_cast<std::size_t> (i)] = v;
                }
                std::copy (product + B, product + B + tail, previousTail);
            }
            else
            {
                // Past the recording's end: only the last block's own tail is left.
                std::copy (previousTail, previousTail + lags, lagValues.begin());
            }

            for (int i = 0; i < lags; ++i)
            {
                const auto v = static_cast<double> (lagValues[static_cast<std::size_t> (i)]);
                const long long q = at + i;
                for (int o = 0; o < p.numPlayChan && q - slot * o >= 0; ++o)
                    for (int m = 0; m < sweeps && q - slot * o - spacing * m >= 0; ++m)
                        score (q - slot * o - spacing * m) += v * v;
            }
        }

        const long long nowComplete = at + lags >= numLags ? numLags : std::max (0LL, at + lags - widestShift);
        for (; complete < nowComplete; ++complete)
        {
            double& value = score (complete);
            if (value > peakScore)
            {
                peakScore = value;
                peakAt = complete;
            }
            median.add (value);
            value = 0.0;
        }
    }

    const double peak = std::sqrt (std::max (0.0, peakScore));
    const double typical = std::sqrt (median.median());
    search.prominence = typical > 0.0 ? peak / typical : (peak > 0.0 ? HUGE_VAL : 0.0);
    search.signalStart = peakAt - lead;

    if (! (peak > 0.0) || search.prominence < minimumProminence)
    {
        search.error = "no measurement signal of these settings found in the recording";
        return search;
    }

    if (search.signalStart < 0)
    {
        search.error = "the recording starts " + seconds (-search.signalStart, p.sampleRate)
                       + " after the signal did; it must start before the signal";
        return search;
    }

    const auto needed = search.signalStart + slot * (p.numPlayChan - 1) + signalFrames (p);
    if (needed > numFrames)
    {
        search.error = "the recording ends " + seconds (needed - numFrames, p.sampleRate)
                       + " before the signal found at " + seconds (search.signalStart, p.sampleRate) + " does";
        return search;
    }

    search.found = true;
    return search;
}
} // namespace

SignalSearch findSignalStart (const MeasurementParams& p, const int16_t* frames, int numChannels, int numFrames)
{
    return searchSignalStart (p, frames, numChannels, numFrames);
}

SignalSearch findSignalStart (const MeasurementParams& p, const float* frames, int numChannels, int numFrames)
{
    return searchSignalStart (p, frames, numChannels, numFrames);
}

long long alignmentPreRollFrames (const MeasurementParams& p)
{
    const auto preRoll = static_cast<long long> (std::lround (alignmentPreRollSeconds * p.sampleRate));
    if (p.isMls)
        return std::min (preRoll, static_cast<long long> (p.mlsLength) / 8);

    // The same rounding as the harmonic analysis's advance of the 2nd harmonic.
    const double spread = std::log (p.sweep.endFreq / p.sweep.startFreq);
    if (! (spread > 0.0))
        return 0;
    const auto secondAdvance = std::llround (p.sweep.sampleRate * p.sweep.duration * std::log (2.0) / spread);
    return std::max (0LL, std::min (preRoll, secondAdvance / 5));
}
