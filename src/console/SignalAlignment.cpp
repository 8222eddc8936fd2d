#include "console/SignalAlignment.h"

#include "analysis/Convolution.h"
#include "common/HookedAlloc.h"
#include "console/MeasurementOptions.h"
#include "measure/Mls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
struct FloatBlock
{
    float* data = nullptr;
    explicit FloatBlock (float* block) : data (block) {}
    ~FloatBlock() { hookedFree (data); }
    FloatBlock (const FloatBlock&) = delete;
    FloatBlock& operator= (const FloatBlock&) = delete;
};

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
} // namespace

SignalSearch findSignalStart (const MeasurementParams& p, const int16_t* frames, int numChannels, int numFrames)
{
    SignalSearch search;
    const auto outOfMemory = [&search] { search.error = "not enough memory to search the recording for the signal"; return search; };

    int kernelLength = 0;
    FloatBlock kernel (makeKernel (p, kernelLength));
    if (kernel.data == nullptr || kernelLength <= 0)
        return outOfMemory();

    // Candidate starts run from -(kernelLength - 1) (only the signal's end inside the recording)
    // to numFrames - 1; score index j is the start j - (kernelLength - 1).
    const auto lead = static_cast<long long> (kernelLength) - 1;
    const auto numLags = static_cast<std::size_t> (numFrames) + static_cast<std::size_t> (lead);
    const auto slot = slotFrames (p);
    std::vector<double> score (numLags, 0.0);
    FloatBlock channel (hookedAllocArray<float> (static_cast<std::size_t> (numFrames)));
    if (channel.data == nullptr)
        return outOfMemory();

    for (int c = 0; c < std::min (p.numRecChan, numChannels); ++c)
    {
        for (int k = 0; k < numFrames; ++k)
            channel.data[k] = frames[static_cast<std::size_t> (k) * static_cast<std::size_t> (numChannels) + static_cast<std::size_t> (c)];

        int length = 0;
        FloatBlock correlation (fftConvolve (kernel.data, kernelLength, channel.data, numFrames, length));
        if (correlation.data == nullptr)
            return outOfMemory();

        for (int o = 0; o < p.numPlayChan; ++o)
        {
            const auto shift = static_cast<std::size_t> (slot * o);
            for (std::size_t j = 0; j + shift < static_cast<std::size_t> (length) && j < numLags; ++j)
            {
                const auto v = static_cast<double> (correlation.data[j + shift]);
                score[j] += v * v;
            }
        }
    }

    const auto peakAt = static_cast<std::size_t> (std::max_element (score.begin(), score.end()) - score.begin());
    const double peak = std::sqrt (score[peakAt]);

    std::vector<double> amplitudes (score.size());
    std::transform (score.begin(), score.end(), amplitudes.begin(), [] (double s) { return std::sqrt (s); });
    auto middle = amplitudes.begin() + static_cast<std::ptrdiff_t> (amplitudes.size() / 2);
    std::nth_element (amplitudes.begin(), middle, amplitudes.end());
    const double median = *middle;

    search.prominence = median > 0.0 ? peak / median : (peak > 0.0 ? HUGE_VAL : 0.0);
    search.signalStart = static_cast<long long> (peakAt) - lead;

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
