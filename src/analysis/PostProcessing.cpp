/*
 * Scales a set of responses by one common gain and cuts one common range out of all of them, both
 * in place. normalise hands the peak it leaves behind to crop through the caller, so that crop
 * need not scan the set again. The threshold searches skip quiet blocks of 64 samples before
 * looking at single ones, and both steps append a sentence to the summary.
 */
#include "analysis/PostProcessing.h"

#include "analysis/Convolution.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
std::string format (const char* pattern, double a, double b = 0.0)
{
    char text[128];
    // A pattern with one placeholder ignores b; text beyond the buffer is cut, not overrun.
    std::snprintf (text, sizeof (text), pattern, a, b);
    return text;
}

// Whether any of x[first .. first+count-1] lies above threshold (no early exit, so the
// comparisons run in vector registers).
bool anyAboveIn (const float* x, int first, int count, float threshold)
{
    int hit = 0;
    for (int k = first; k < first + count; ++k)
        hit |= std::fabs (x[k]) > threshold ? 1 : 0;
    return hit != 0;
}

// First index of x[0 .. length-1] above threshold, or length.
int firstAbove (const float* x, int length, float threshold)
{
    constexpr int chunk = 64;
    int k = 0;
    // Stops at the first block with a hit, or when fewer than 64 samples remain. With a hit at 130
    // of 200, blocks 0 and 64 are skipped and the single steps start at 128.
    while (k + chunk <= length && ! anyAboveIn (x, k, chunk, threshold))
        k += chunk;
    for (; k < length; ++k)
        if (std::fabs (x[k]) > threshold)
            return k;
    return length;
}

// Last index of x[from .. length-1] above threshold, or -1.
int lastAbove (const float* x, int from, int length, float threshold)
{
    constexpr int chunk = 64;
    // k is one past the last sample still to be searched, hence the decrement before the first
    // single step.
    int k = length;
    while (k - chunk >= from && ! anyAboveIn (x, k - chunk, chunk, threshold))
        k -= chunk;
    for (--k; k >= from; --k)
        if (std::fabs (x[k]) > threshold)
            return k;
    return -1;
}
} // namespace

float normalise (ResponseSet& set, std::string& summary, float& peakAfter)
{
    const float peak = peakAbs (set.arrays, set.length, set.count());
    float gain = 1.0f;
    peakAfter = peak;

    // A silent set keeps gain 1, which avoids dividing by zero and reports 0.0 dB.
    if (peak > 0.0f)
    {
        gain = 1.0f / peak;
        for (int r = 0; r < set.count(); ++r)
            scaleFloats (set.arrays[r], set.length, gain);
        // Computed as the samples were, so it carries the same rounding and may differ slightly
        // from 1.
        peakAfter = peak * gain;
    }

    const float gainDb = 20.0f * static_cast<float> (std::log10 (static_cast<double> (gain)));
    summary += format ("Applied %.1f dB normalization gain. ", static_cast<double> (gainDb));
    return gain;
}

void crop (ResponseSet& set, float thresholdDb, int sampleRate, std::string& summary, float knownPeak, bool keepStart)
{
    const float peak = knownPeak >= 0.0f && std::isfinite (knownPeak) ? knownPeak
                                                                        : peakAbs (set.arrays, set.length, set.count());
    // -60 dB gives 0.001 of the peak. The searches compare strictly, so at 0 dB no sample exceeds
    // the threshold and the whole length is kept.
    const float threshold = static_cast<float> (std::pow (10.0, static_cast<double> (thresholdDb / 20.0f))) * peak;

    int start = 0;
    int end = set.length;

    if (peak > 0.0f)
    {
        // The first sample above the threshold in any response (0 if there is none), and
        // the last one from index 1 on (the end stays if there is none).
        start = set.length;
        int last = -1;
        for (int r = 0; r < set.count(); ++r)
        {
            start = std::min (start, firstAbove (set.arrays[r], set.length, threshold));
            // Searching from index 1 means that if sample 0 alone is above the threshold, last
            // stays -1 and the end is not cropped.
            last = std::max (last, lastAbove (set.arrays[r], 1, set.length, threshold));
        }
        if (start == set.length || keepStart)
            start = 0;
        if (last >= 1)
            end = last + 1;
    }

    if (end <= start)
        return;

    // One shift for all responses keeps their relative timing. Source and destination may overlap.
    for (int r = 0; r < set.count(); ++r)
        moveFloats (set.arrays[r] + start, set.arrays[r], end - start);
    set.length = end - start;
    // Uses the new length, so it must follow the line above. A range of 900 .. 1500 with start 100
    // and new length 1000 becomes 800 .. 1000.
    set.stationaryNoise = { std::clamp (set.stationaryNoise.from - start, 0, set.length),
                            std::clamp (set.stationaryNoise.to - start, 0, set.length) };

    const auto rate = static_cast<float> (sampleRate);
    summary += format ("Cropped to %.3f sec starting at %.3f sec. ",
                       static_cast<double> (static_cast<float> (end - start) / rate),
                       static_cast<double> (static_cast<float> (start) / rate));
}
