// The noise floor's stretch and the fade after it, from interval levels after the peak.
#include "analysis/NoiseRange.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// Half the width of the band of levels a noise floor keeps to (its 20 ms intervals of wideband
// noise scatter by a few tenths of a dB), and how far below it the level must fall for a fade.
constexpr double floorBandDb = 1.5;
constexpr double fadeDb = 6.0;
// A floor lasts at least this many intervals and a tenth of the time after the peak; over its
// stretch a line may fall by no more than this (a slow decay holds one level band too, but
// falls steadily through it).
constexpr int minimumFloorIntervals = 10;
constexpr double maximumFloorFallDb = 2.0;

int lastNonZero (const float* samples, int count)
{
    for (int n = count - 1; n >= 0; --n)
        if (samples[n] != 0.0f)
            return n;
    return -1;
}

// Sum of the squared samples; four running sums, so that each addition need not wait for the
// one before (a single sum would be bound by the adder's latency).
double sumOfSquares (const float* samples, int count)
{
    double sums[4] = {};
    int n = 0;
    for (; n + 4 <= count; n += 4)
        for (int k = 0; k < 4; ++k)
            sums[k] += static_cast<double> (samples[n + k]) * samples[n + k];
    for (; n < count; ++n)
        sums[0] += static_cast<double> (samples[n]) * samples[n];
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

// Mean squared sample of every whole interval from `from` on, in dB (-inf for silence).
std::vector<double> intervalLevels (const float* samples, int from, int end, int interval)
{
    std::vector<double> levels;
    for (int start = from; start + interval <= end; start += interval)
    {
        const double sum = sumOfSquares (samples + start, interval);
        levels.push_back (sum > 0.0 ? 10.0 * std::log10 (sum / interval) : -HUGE_VAL);
    }
    return levels;
}

// The level band of floorBandDb either side that holds the most intervals; its middle level.
double mostCommonLevel (std::vector<double> levels, int& held)
{
    std::vector<double> sorted;
    for (double level : levels)
        if (std::isfinite (level))
            sorted.push_back (level);
    std::sort (sorted.begin(), sorted.end());
    held = 0;
    double middle = -HUGE_VAL;
    size_t top = 0;
    for (size_t bottom = 0; bottom < sorted.size(); ++bottom)
    {
        while (top < sorted.size() && sorted[top] <= sorted[bottom] + 2.0 * floorBandDb)
            ++top;
        if (static_cast<int> (top - bottom) > held)
        {
            held = static_cast<int> (top - bottom);
            middle = sorted[(bottom + top) / 2];
        }
    }
    return middle;
}

// Fall in dB over the stretch of a least-squares line through the intervals near `level`.
double fallAcross (const std::vector<double>& levels, double level)
{
    double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    double first = HUGE_VAL, last = -HUGE_VAL;
    for (size_t i = 0; i < levels.size(); ++i)
        if (std::fabs (levels[i] - level) <= floorBandDb)
        {
            const double x = static_cast<double> (i);
            n += 1.0;
            sx += x;
            sy += levels[i];
            sxx += x * x;
            sxy += x * levels[i];
            first = std::min (first, x);
            last = std::max (last, x);
        }
    const double denominator = n * sxx - sx * sx;
    if (! (denominator > 0.0))
        return 0.0;
    const double slope = (n * sxy - sx * sy) / denominator;
    return -slope * (last - first);
}
} // namespace

int peakIndex (const float* samples, int end)
{
    // The largest magnitude first, then where it first occurs. The magnitudes are compared as
    // the integers of their bits (the sign cleared), which for numbers keep the floats' order:
    // these the compiler compares eight at a time in vector instructions, the floats' absolute
    // values it compared one by one. A NaN counts as 0, so that it never wins.
    const auto magnitudeBits = [] (const float* sample)
    {
        std::int32_t bits;
        std::memcpy (&bits, sample, sizeof (bits));
        bits &= 0x7fffffff;
        return bits > 0x7f800000 ? 0 : bits;
    };
    std::int32_t lanes[8] = {};
    int n = 0;
    for (; n + 8 <= end; n += 8)
        for (int k = 0; k < 8; ++k)
            lanes[k] = std::max (lanes[k], magnitudeBits (samples + n + k));
    std::int32_t highestBits = *std::max_element (lanes, lanes + 8);
    for (; n < end; ++n)
        highestBits = std::max (highestBits, magnitudeBits (samples + n));
    float highest;
    std::memcpy (&highest, &highestBits, sizeof (highest));
    return static_cast<int> (std::find_if (samples, samples + end, [highest] (float x) { return std::fabs (x) == highest; }) - samples);
}

SampleRange detectStationaryNoise (const float* samples, int count, double sampleRate)
{
    if (samples == nullptr || count <= 0)
        return {};
    const int end = lastNonZero (samples, count) + 1;
    if (end <= 0 || ! (sampleRate > 0.0))
        return { 0, std::max (0, end) };

    const int interval = std::max (256, static_cast<int> (std::lround (0.020 * sampleRate)));
    const int peak = peakIndex (samples, end);
    const std::vector<double> levels = intervalLevels (samples, peak, end, interval);
    const int numIntervals = static_cast<int> (levels.size());
    if (numIntervals < 2 * minimumFloorIntervals)
        return { 0, end };

    int held = 0;
    const double floorLevel = mostCommonLevel (levels, held);
    if (held < std::max (minimumFloorIntervals, numIntervals / 10) || fallAcross (levels, floorLevel) > maximumFloorFallDb)
        return { 0, end };

    // The last interval still on the floor before the level falls fadeDb below it for good.
    int fadeFrom = numIntervals;
    while (fadeFrom > 0 && ! (levels[static_cast<size_t> (fadeFrom - 1)] >= floorLevel - fadeDb))
        --fadeFrom;
    if (fadeFrom >= numIntervals - 1)
        return { 0, end };
    int lastOnFloor = fadeFrom - 1;
    while (lastOnFloor > 0 && ! (levels[static_cast<size_t> (lastOnFloor)] >= floorLevel - floorBandDb))
        --lastOnFloor;
    return { 0, std::min (end, peak + (lastOnFloor + 1) * interval) };
}

int stationaryNoiseEnd (const float* samples, int count, double sampleRate, const SampleRange* known)
{
    // Digital silence at the end of a response holds no noise, whatever the measurement was.
    if (known != nullptr)
        return samples == nullptr ? 0 : std::min (std::clamp (known->to, 0, std::max (0, count)), lastNonZero (samples, count) + 1);
    return detectStationaryNoise (samples, count, sampleRate).to;
}
