#pragma once
// The exponential sweep's five parameters. The operations that make the sweep,
// its inverse filter and the normalising energy are added with the signal code.

struct SweepGenerator
{
    double sampleRate = 48000.0;
    double startFreq = 20.0;
    double endFreq = 24000.0;
    double duration = 1.0;
    double amplitude = 1.0;
};
