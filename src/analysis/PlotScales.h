#pragma once
// The scales the results window's plots open on, found from what they show. Pure functions of
// the values, so that a plot's default ranges are checked without a display.
#include "analysis/MeasuredResponses.h"
#include "analysis/RoomAcoustics.h"

#include <vector>

struct ScaleRange
{
    double low = 0.0, high = 0.0;
};

// The lowFraction and highFraction quantiles of the values (NaN and infinities left out);
// 0 .. 1 when there are none.
ScaleRange quantileRange (std::vector<float> values, double lowFraction, double highFraction);

// Magnitude: in 6 dB steps, from 6 dB over the highest value down to the lowest, but never more
// than 96 dB below the top (a deep notch does not squash the rest of the curve).
ScaleRange magnitudeScale (const std::vector<float>& valuesDb);

// Phase (unwrapped): in quarter turns around the values with 20 degrees to spare, at least
// one turn (-180 .. 180).
ScaleRange phaseScale (const std::vector<float>& degrees);

// Group delay: the middle 90 % of the values with 15 % of their spread (at least 0.5 ms) to spare.
ScaleRange groupDelayScale (const std::vector<float>& ms);

// Energy-time curve, in dB re the set's peak: up to 5 dB, down to 20 dB below the lowest noise
// floor, but at least to -120 dB and at most to -240 dB.
ScaleRange energyTimeScale (float setPeak, const std::vector<float>& noiseFloorsDb);

// Decay curves: over the longest decay of the set (0 when none), down to its lowest level in
// 10 dB steps (at least -60, at most -120 dB), up to 5 dB; the same for every response, so
// that they compare as the selection moves.
struct DecayScale
{
    double seconds = 0.0;
    ScaleRange level;
};
DecayScale decayScale (const std::vector<RoomAcoustics>& acoustics);

// Harmonic distortion: over the curves' frequencies with a quarter to spare on each side
// (20 Hz .. 20 kHz when there are none), levels in 10 dB steps within 120 dB of the top.
struct DistortionScale
{
    bool any = false;
    ScaleRange hz, level;
};
DistortionScale distortionScale (const MeasuredResponseSet& set);

// The frequencies a sweep did not excite, below and above its range (the last range reaches
// infinity); none when the range is not known (an MLS excites every frequency, a file does not say).
std::vector<ScaleRange> unexcitedFrequencies (double excitedLowHz, double excitedHighHz);
