/*
 * Each function here turns a plot's data into axis limits: it finds the extremes or quantiles of
 * the finite values, adds a margin, and for most plots rounds outward to a grid step and bounds
 * the span. quantileRange serves the magnitude, phase and group delay scales. No state is kept,
 * and each function has a fallback for data with nothing to show.
 */
#include "analysis/PlotScales.h"

#include <algorithm>
#include <cmath>
#include <limits>

ScaleRange quantileRange (std::vector<float> values, double lowFraction, double highFraction)
{
    // NaN has to go before nth_element, whose ordering it would break. values is the function's
    // own copy, so erasing and reordering do not touch the caller's data.
    values.erase (std::remove_if (values.begin(), values.end(), [] (float v) { return ! std::isfinite (v); }), values.end());
    if (values.empty())
        return { 0.0, 1.0 };
    const auto at = [&] (double fraction)
    {
        // The rank is truncated, not interpolated: of 10 values, fraction 0.95 gives 0.95 * 9 =
        // 8.55, so index 8, the second largest.
        const auto k = static_cast<size_t> (fraction * static_cast<double> (values.size() - 1));
        std::nth_element (values.begin(), values.begin() + static_cast<std::ptrdiff_t> (k), values.end());
        return static_cast<double> (values[k]);
    };
    return { at (lowFraction), at (highFraction) };
}

ScaleRange magnitudeScale (const std::vector<float>& valuesDb)
{
    const auto range = quantileRange (valuesDb, 0.0, 1.0);
    // Values from -200 to 1 dB give a top of ceil(7 / 6) * 6 = 12 and a bottom of max(-200, -84) -
    // 6 = -90.
    const double top = std::ceil ((range.high + 6.0) / 6.0) * 6.0;
    const double bottom = std::max (range.low, top - 96.0) - 6.0;
    return { std::floor (bottom / 6.0) * 6.0, top };
}

ScaleRange phaseScale (const std::vector<float>& degrees)
{
    const auto range = std::any_of (degrees.begin(), degrees.end(), [] (float v) { return std::isfinite (v); })
                           ? quantileRange (degrees, 0.0, 1.0)
                           : ScaleRange { 0.0, 0.0 };
    // Values from -400 to 100 degrees give floor(-420 / 90) * 90 = -450 and max(180, 180) = 180.
    return { std::min (-180.0, std::floor ((range.low - 20.0) / 90.0) * 90.0),
             std::max (180.0, std::ceil ((range.high + 20.0) / 90.0) * 90.0) };
}

ScaleRange groupDelayScale (const std::vector<float>& ms)
{
    // Leaving out 5 % at each end keeps isolated spikes from setting the scale. The minimum margin
    // keeps the range 1 ms wide even when all values are equal.
    const auto range = quantileRange (ms, 0.05, 0.95);
    const double margin = std::max (0.5, 0.15 * (range.high - range.low));
    return { range.low - margin, range.high + margin };
}

ScaleRange energyTimeScale (float setPeak, const std::vector<float>& noiseFloorsDb)
{
    double lowest = -120.0;
    if (setPeak > 0.0f)
    {
        const double peakDb = 20.0 * std::log10 (setPeak);
        // Floors are made relative to the peak: with a peak of 0.5 (-6 dB), a floor of -130 dB
        // gives -130 + 6 - 20 = -144. Starting from -120, a floor can only lower the limit.
        for (const float floorDb : noiseFloorsDb)
            lowest = std::min (lowest, floorDb - peakDb - 20.0);
    }
    return { std::clamp (lowest, -240.0, -40.0), 5.0 };
}

DecayScale decayScale (const std::vector<RoomAcoustics>& acoustics)
{
    double seconds = 0.0, lowest = -60.0;
    for (const auto& result : acoustics)
    {
        if (! result.valid)
            continue;
        const auto measure = [&] (const BandAcoustics& band)
        {
            seconds = std::max (seconds, result.decayStepSeconds * static_cast<double> (band.decayDb.size()));
            for (const float value : band.decayDb)
                if (std::isfinite (value))
                    lowest = std::min (lowest, static_cast<double> (value));
        };
        measure (result.broadband);
        for (const auto& band : result.bands)
            measure (band);
    }
    // A lowest level of -83 dB opens the plot at -90.
    return { seconds, { std::max (-120.0, std::floor (lowest / 10.0) * 10.0), 5.0 } };
}

DistortionScale distortionScale (const MeasuredResponseSet& set)
{
    // low at 0 means no curve seen yet. top starts below bottom, so without a finite level the
    // test top > bottom fails and the fixed level range is used.
    double low = 0.0, high = 0.0, top = -300.0, bottom = 300.0;
    for (const auto& response : set.responses)
    {
        const auto& d = response.distortion;
        if (d.frequencyHz.empty())
            continue;
        // Taking front and back as the extremes relies on frequencyHz being in ascending order.
        low = low > 0.0 ? std::min (low, d.frequencyHz.front()) : d.frequencyHz.front();
        high = std::max (high, d.frequencyHz.back());
        const auto include = [&] (const std::vector<double>& values)
        {
            for (const double v : values)
                if (std::isfinite (v))
                {
                    top = std::max (top, v);
                    bottom = std::min (bottom, v);
                }
        };
        for (const auto& harmonic : d.harmonicDb)
            include (harmonic);
        include (d.thdDb);
    }
    DistortionScale scale;
    scale.any = high > low && low > 0.0;
    scale.hz = scale.any ? ScaleRange { low / 1.25, high * 1.25 } : ScaleRange { 20.0, 20000.0 };
    const bool levels = scale.any && top > bottom;
    // Levels from -150 to -3 dB give a top of ceil(0.2) * 10 = 10 and a bottom of floor((-110 - 5)
    // / 10) * 10 = -120.
    const double yTop = levels ? std::ceil ((top + 5.0) / 10.0) * 10.0 : 0.0;
    scale.level = { levels ? std::floor ((std::max (bottom, yTop - 120.0) - 5.0) / 10.0) * 10.0 : -100.0, yTop };
    return scale;
}

std::vector<ScaleRange> unexcitedFrequencies (double excitedLowHz, double excitedHighHz)
{
    // Written as a negated condition so that NaN limits also count as an unknown range.
    if (! (excitedLowHz > 0.0 && excitedHighHz > excitedLowHz))
        return {};
    return { { 0.0, excitedLowHz }, { excitedHighHz, std::numeric_limits<double>::infinity() } };
}
