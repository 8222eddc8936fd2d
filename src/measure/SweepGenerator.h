#pragma once
// The exponential sine sweep: six parameters and the three things made from them.
//
//   N = round(sampleRate * duration)            sweep length in samples
//   L = ln(endFreq / startFreq)
//   x(n) = sin( (2 pi startFreq duration / L) * (exp(n L / (sampleRate duration)) - 1) )
//
// The sweep is x scaled to 16 bits; the inverse filter is x reversed in time and
// attenuated exponentially (-6 dB/octave), so that sweep * inverse peaks at lag N-1
// with the value inverseEnergy(). Every operation recomputes N and L from the fields.
//
// With fadeSeconds > 0, x(n) is multiplied by g(n), a half-Hann fade in over the first
// F = fadeSamples() samples and the same fade out over the last F:
//   g(n) = 0.5 - 0.5 cos(pi (n + 1/2) / F) for n < F, g(N-1-n) for n >= N-F, 1 between.
// The fades are part of x for all three: the sweep, the inverse filter and the energy.
// With fadeSeconds = 0 there are none, and no value is multiplied by g.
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
    double fadeSeconds = 0.0;                            // s, each of the fade in and the fade out

    // N, or 0 when the fields cannot describe a sweep (rate or duration not positive,
    // frequencies not 0 < start < end, a negative fade, non-finite values, or more samples
    // than an int holds).
    int numSamples() const;

    // F: round(sampleRate * fadeSeconds), at most N / 2 (the fades never overlap).
    int fadeSamples() const;

    // g(n), 1 outside the fades (and for n outside 0 .. N-1).
    double fadeGain (int n) const;

    // N samples: round(x(n) * amplitude * 32767), half away from zero, clamped to 16 bits
    // (x faded by g(n) in the fades).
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

    // What a deconvolution divides by, given the inverse filter's energy: the energy makes a
    // loopback peak at 1, which puts the level over a narrower or faded sweep's band above that
    // of the whole band (by (rate/2 - 20 Hz) / (end - start), and by what the fades take out).
    // This divisor gives every range and fade the level a sweep over the whole band gives in
    // its band; for the whole band without fades it is the energy itself.
    double deconvolutionDivisor (double energy) const;
};
