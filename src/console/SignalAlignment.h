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
//
// The responses of an aligned recording do not begin at that arrival but a pre-roll before it,
// as those of a measurement through a device with that much latency would: what a system puts
// out ahead of its strongest arrival (the pre-ringing of a linear-phase filter, the rise of a
// band-limited arrival, an earlier and weaker path) lies at negative lags of the arrival, and
// the sweep's linear deconvolution computes no negative lags.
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

// The pre-roll: 10 ms holds the pre-ringing of a converter's anti-alias filters (a
// linear-phase decimation or interpolation filter rings for some tens of samples ahead of its
// peak: about 1 ms at 44.1 kHz, 5 ms at 8 kHz) with room to spare, and it stays clear of what
// the sweep puts before the arrival: its 2nd harmonic arrives T ln 2 / ln (f2 / f1) earlier,
// at least 70 ms for a sweep of 1 s (the window's shortest) at any rate up to 768 kHz.
constexpr double alignmentPreRollSeconds = 0.010;

// The pre-roll in frames at the measurement's rate. Shorter signals get less, so that it never
// reaches what lies before the linear response: for a sweep at most a fifth of the 2nd
// harmonic's advance (the lags before the arrival that the harmonic analysis gives the linear
// response; only sweeps shorter than 0.4 to 0.7 s, by the rate, are concerned), for MLS at
// most an eighth of the period (the response is circular: the pre-roll is taken from the end
// of the period).
long long alignmentPreRollFrames (const MeasurementParams& params);

// frames: numFrames x numChannels 16-bit samples, interleaved; the first params.numRecChan
// channels are searched. The recording must hold every output's whole signal after the start
// that is found. The search reads the recording where it lies, a block at a time: besides it,
// it needs the kernel's transforms and a window of scores as long as the outputs' slots, not
// memory in proportion to the recording.
SignalSearch findSignalStart (const MeasurementParams& params, const int16_t* frames,
                              int numChannels, int numFrames);
// The same for frames of floats on the 16-bit scale (float resolution).
SignalSearch findSignalStart (const MeasurementParams& params, const float* frames, int numChannels, int numFrames);
