#pragma once
// A time window over an impulse response, for a loudspeaker's free-field response out of a room
// measurement: the samples from `beforeMs` ahead of the arrival (the peak) to `afterMs` after
// it are kept, the first reflection and the room after it are left out, and the magnitude,
// phase and group delay are those of the windowed response.
//
//   w(n) = 0                         n < p - B  or  n > p + A
//   w(n) = rise ((n - (p - B)) / B)  p - B <= n < p        (the left side)
//   w(n) = fall ((n - p) / A)        p <= n <= p + A       (the right side)
//
// with p the peak sample, B and A the two lengths in samples. The shape gives rise and fall:
// rectangular 1 throughout; Hann the half-Hann over the whole side, 0.5 - 0.5 cos (pi x) rising
// and 0.5 + 0.5 cos (pi x) falling; Tukey flat over the first half of the right side and the
// last half of the left side, a half-Hann over the rest. The window keeps the response's length
// and position, so that its delay is the response's own.
#include <vector>

enum class GateShape
{
    hann,
    tukey,
    rectangular
};

constexpr int numGateShapes = 3;
const char* gateShapeName (GateShape shape);   // "Hann", "Tukey", "Rectangular"

struct ResponseGate
{
    bool on = false;
    double beforeMs = 1.0;
    double afterMs = 5.0;
    GateShape shape = GateShape::hann;
};

// w(n) of a response whose peak is at peakSample, for n in 0 .. count - 1.
std::vector<float> gateWindow (const ResponseGate& gate, int count, int peakSample, double sampleRate);

// The response multiplied by the window (unchanged when the gate is off).
std::vector<float> gatedSamples (const ResponseGate& gate, const std::vector<float>& samples, int peakSample, double sampleRate);
