#pragma once
// Where a measurement's excitation lies in a recording that did not start with it.
//
// Each input channel is cross-correlated with the known excitation: for a sweep, convolved
// with the sweep's inverse filter (which turns every arrival of the sweep into a sharp peak);
// for MLS, correlated with the whole signal of one output (all its periods, so that only the
// true start lines up every period). The squared correlations of all inputs, taken at the
// lags of every output's slot, add up to one score per candidate start; its maximum is the
// start: the lag at which the strongest arrival of the whole measurement sits at time 0.
// A maximum that does not stand out of the score's typical level (its median) by a wide
// margin is no signal.
#include "measure/MeasurementParams.h"

#include <cstdint>
#include <string>

struct SignalSearch
{
    bool found = false;
    long long signalStart = 0;   // frame of the recording where the first output's signal begins
    double prominence = 0.0;     // the peak's amplitude over the median amplitude
    std::string error;           // when not found: why
};

// The peak must stand this many times above the median amplitude of the correlation.
constexpr double minimumProminence = 20.0;

// frames: numFrames x numChannels 16-bit samples, interleaved; the first params.numRecChan
// channels are searched. The recording must hold every output's whole signal after the start
// that is found.
SignalSearch findSignalStart (const MeasurementParams& params, const int16_t* frames,
                              int numChannels, int numFrames);
