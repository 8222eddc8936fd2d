#pragma once
// The exponential sine sweep: five parameters and the three things made from them.
//
//   N = round(sampleRate * duration)            sweep length in samples
//   L = ln(endFreq / startFreq)
//   x(n) = sin( (2 pi startFreq duration / L) * (exp(n L / (sampleRate duration)) - 1) )
//
// The sweep is x scaled to 16 bits; the inverse filter is x reversed in time and
// attenuated exponentially (-6 dB/octave), so that sweep * inverse peaks at lag N-1
// with the value inverseEnergy(). Every operation recomputes N and L from the fields.
//
// Buffers come from hookedAlloc and belong to the caller (hookedFree). A null result
// means the allocation failed; a sweep of 0 samples still gives a (non-null) empty block.
#include "settings/Defaults.h"

#include <cstdint>

struct SweepGenerator
{
    double sampleRate = Defaults::sampleRateHz;          // Hz
    double startFreq = Defaults::sweepStartHz;           // Hz
    double endFreq = Defaults::sampleRateHz * 0.5;       // Hz
    double duration = Defaults::Bare::sweepSeconds;      // s
    double amplitude = Defaults::Bare::sweepAmplitude;   // linear, 1.0 = full scale

    // N, or 0 when the fields cannot describe a sweep (rate or duration not positive,
    // frequencies not 0 < start < end, non-finite values, or more samples than an int holds).
    int numSamples() const;

    // N samples: round(x(n) * amplitude * 32767), half away from zero, clamped to 16 bits.
    int16_t* makeSweep() const;

    // The same N samples off the 16-bit grid: x(n) * amplitude * 32767 unrounded, clamped
    // to -32768 ... 32767 (float resolution).
    float* makeSweepFloat() const;

    // N floats: amplitude * x(N-1-k) / exp(k L / (sampleRate duration)).
    float* makeInverse() const;

    // The same filter, with inverseEnergy() in energy, from one evaluation of the sweep
    // (both come out exactly as from the two calls).
    float* makeInverse (double& energy) const;

    // The same filter written into destination (numSamples() floats), for a caller that
    // wants it inside a larger block; returns inverseEnergy().
    double writeInverse (float* destination) const;

    // Sum over n of (amplitude x(n))^2 / exp((N-1-n) L / (sampleRate duration)); 0 when N = 0.
    double inverseEnergy() const;
};
