#pragma once
// Where a measured response's background noise can be read.
//
// A sweep response at lag k is the recording from k on correlated with the whole inverse
// filter. Only up to the lag where the filter still lies entirely within the recorded segment
// (the sweep plus the gap after it) does every lag gather the same amount of noise; beyond it
// the filter runs past the segment's end, the sweep's high frequencies drop out first, and the
// noise fades by tens of dB towards the end of the response. An estimate of the noise taken
// from there finds almost none. An MLS response is a circular correlation: every lag of the
// period carries the same noise.
#include "measure/MeasurementParams.h"

#include <algorithm>

// Samples [from, to) of a response.
struct SampleRange
{
    int from = 0;
    int to = 0;

    bool empty() const { return to <= from; }
    int length() const { return std::max (0, to - from); }
};

// The lags of a response of this measurement (before any crop) over which the noise is stationary.
inline SampleRange stationaryNoiseLags (const MeasurementParams& p)
{
    if (p.isMls)
        return { 0, std::max (0, p.mlsLength) };
    const int responseLength = std::max (0, p.sweepSamples) + std::max (0, p.gapSamples);
    const int lastCovered = responseLength - p.sweep.numSamples();   // the filter's last sample on the segment's last
    return { 0, std::clamp (lastCovered + 1, 0, responseLength) };
}

// The same for a response whose measurement is not known (a file): the samples up to where
// its noise fades or digital silence begins. Found on the level of the squared samples in
// short intervals after the peak: a noise floor is a long stretch of intervals at one level,
// and a fade is where the level then leaves that floor downwards for good. A response without
// such a floor (no noise, or a decay all the way to its end) is taken whole, less any digital
// silence at its end.
SampleRange detectStationaryNoise (const float* samples, int count, double sampleRate);

// The first index of the largest |sample| of samples[0 .. end - 1]; end when none is a number.
int peakIndex (const float* samples, int end);

// The end of the samples over which a response's noise can be read: the known range's end,
// clamped to the response, or the detected one when none is known (known == nullptr).
int stationaryNoiseEnd (const float* samples, int count, double sampleRate, const SampleRange* known);
