#pragma once
// The steps between making the responses and writing them: one gain for the whole set, and one
// common range cropped out of every response.
#include "analysis/ResponseSet.h"

#include <string>

// Scales the set to a peak of 1 and returns the gain applied (1 for a silent set), with the
// set's peak after it in peakAfter; says so in the summary.
float normalise (ResponseSet& set, std::string& summary, float& peakAfter);

// Keeps the range from the first to the last sample above thresholdDb re the set's peak, both
// included, of all responses alike; the arrays keep their blocks, the samples move to the front,
// the stationary-noise range moves with them. knownPeak: the set's largest magnitude when known,
// else negative. keepStart: only the end is cropped (the responses of a run with a timing
// reference keep time zero where it is). Says what it kept in the summary.
void crop (ResponseSet& set, float thresholdDb, int sampleRate, std::string& summary, float knownPeak,
           bool keepStart = false);
