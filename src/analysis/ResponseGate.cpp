/*
 * Builds a time window around a response's peak and multiplies the response by it. gateWindow
 * turns the two lengths from milliseconds into samples and asks sideValue for the weight at each
 * position; gatedSamples applies the result. The output has as many samples as the input, so the
 * peak stays at its index.
 */
#include "analysis/ResponseGate.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;

// The side's value at x = 0 (far end) .. 1 (the peak), 0 .. 1.
double sideValue (GateShape shape, double x)
{
    switch (shape)
    {
        case GateShape::rectangular: return 1.0;
        case GateShape::hann: return 0.5 - 0.5 * std::cos (pi * x);
        // The doubled angle ends the rise at x = 0.5, where it meets the flat part at 1; x = 0.25
        // gives 0.5.
        case GateShape::tukey: return x >= 0.5 ? 1.0 : 0.5 - 0.5 * std::cos (2.0 * pi * x);
    }
    return 1.0;
}
} // namespace

const char* gateShapeName (GateShape shape)
{
    switch (shape)
    {
        case GateShape::hann: return "Hann";
        case GateShape::tukey: return "Tukey";
        case GateShape::rectangular: return "Rectangular";
    }
    return "";
}

std::vector<float> gateWindow (const ResponseGate& gate, int count, int peakSample, double sampleRate)
{
    std::vector<float> window (static_cast<std::size_t> (std::max (0, count)), gate.on ? 0.0f : 1.0f);
    if (! gate.on || count <= 0)
        return window;

    const double before = std::max (0.0, gate.beforeMs) * sampleRate / 1000.0;
    const double after = std::max (0.0, gate.afterMs) * sampleRate / 1000.0;
    // Rounding inwards keeps x within 0 .. 1. At 48000 Hz with 1 ms before and 5 ms after, a peak
    // at 100 gives samples 52 to 340.
    const int first = std::max (0, static_cast<int> (std::ceil (peakSample - before)));
    const int last = std::min (count - 1, static_cast<int> (std::floor (peakSample + after)));
    for (int n = first; n <= last; ++n)
    {
        // x runs from 0 at the window's far ends to 1 at the peak.
        const double x = n < peakSample ? (before > 0.0 ? (n - (peakSample - before)) / before : 1.0)
                                        : (after > 0.0 ? 1.0 - (n - peakSample) / after : 1.0);
        window[static_cast<std::size_t> (n)] = static_cast<float> (sideValue (gate.shape, std::clamp (x, 0.0, 1.0)));
    }
    return window;
}

std::vector<float> gatedSamples (const ResponseGate& gate, const std::vector<float>& samples, int peakSample, double sampleRate)
{
    if (! gate.on)
        return samples;
    auto gated = gateWindow (gate, static_cast<int> (samples.size()), peakSample, sampleRate);
    for (std::size_t n = 0; n < gated.size(); ++n)
        gated[n] *= samples[n];
    return gated;
}
