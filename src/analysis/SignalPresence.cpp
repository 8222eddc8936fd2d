#include "analysis/SignalPresence.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace
{
// Lags the median is taken of: enough for an estimate within a few per cent, few enough to
// live on the stack (the analysis allocates its large buffers through the hooked allocator only).
constexpr int medianLags = 4096;

// Fewer noise lags than this say too little about the noise to call a response noise.
constexpr int fewestNoiseLags = 64;
} // namespace

bool recordedDigitalSilence (const RecordingView& recording, int channel)
{
    if ((recording.recordBuffer == nullptr && recording.floatBuffer == nullptr) || channel < 0
        || channel >= recording.numDeviceInputs)
        return false;
    const auto stride = static_cast<std::size_t> (recording.numDeviceInputs);
    if (recording.floatBuffer != nullptr)
    {
        const float* sample = recording.floatBuffer + channel;
        for (int frame = 0; frame < recording.totalSamples; ++frame, sample += stride)
            if (*sample != 0.0f)
                return false;
        return true;
    }
    const int16_t* sample = recording.recordBuffer + channel;
    int any = 0;
    for (int frame = 0; frame < recording.totalSamples; ++frame, sample += stride)
        any |= *sample;
    return any == 0;
}

double peakOverNoiseMedian (const float* response, int length, SampleRange noiseLags)
{
    if (response == nullptr || length <= 0)
        return -1.0;

    const int to = std::clamp (noiseLags.to, 0, length);
    const int from = std::clamp (noiseLags.from + (noiseLags.length() / 2), 0, to);
    const int count = to - from;
    if (count < fewestNoiseLags)
        return -1.0;

    std::array<float, medianLags> magnitudes {};
    const int step = std::max (1, count / medianLags);
    int taken = 0;
    for (int k = from; k < to && taken < medianLags; k += step)
        magnitudes[static_cast<std::size_t> (taken++)] = std::fabs (response[k]);
    const auto middle = magnitudes.begin() + taken / 2;
    std::nth_element (magnitudes.begin(), middle, magnitudes.begin() + taken);
    const double median = static_cast<double> (*middle);

    float peak = 0.0f;
    for (int k = 0; k < length; ++k)
        peak = std::max (peak, std::fabs (response[k]));

    if (median > 0.0)
        return static_cast<double> (peak) / median;
    return peak > 0.0f ? std::numeric_limits<double>::infinity() : 0.0;
}

std::vector<Warning> signalPresenceWarnings (const MeasurementParams& params, const RecordingView& recording,
                                             const float* const* responses, int responseLength)
{
    std::vector<Warning> warnings;
    const auto noiseLags = stationaryNoiseLags (params);

    for (int i = 0; i < params.numRecChan; ++i)
    {
        const auto input = std::to_string (i + 1);
        if (recordedDigitalSilence (recording, i))
        {
            warnings.push_back ({ WarningCode::digitalSilence,
                                  "Warning: input " + input + " recorded digital silence. Check its connection and measure again." });
            continue;
        }

        // Too few noise lags to tell counts as a signal: the warning is never raised on a guess.
        bool anyAboveNoise = false;
        for (int o = 0; o < params.numPlayChan && ! anyAboveNoise; ++o)
        {
            const double ratio = peakOverNoiseMedian (responses[o * params.numRecChan + i], responseLength, noiseLags);
            anyAboveNoise = ratio < 0.0 || ratio >= signalOverNoiseRatio;
        }
        if (! anyAboveNoise)
            warnings.push_back ({ WarningCode::noSignal, "Warning: no signal on input " + input
                                  + ": its responses do not rise above the noise. Check its connection and measure again." });
    }
    return warnings;
}
