#pragma once
// Snapshot of every measurement setting, rewritten at each Start and read by the
// engine and the analysis until the next Start.
#include "measure/SweepGenerator.h"
#include "settings/Defaults.h"

#include <cstdint>

struct MeasurementParams
{
    int32_t sampleRate = 0;       // Hz, the device's rate with the fraction dropped
    int32_t numRecChan = 0;       // inputs recorded
    int32_t numPlayChan = 0;      // outputs measured one after another
    bool isMls = false;
    float sweepTime = 0.0f;       // s
    int32_t sweepSamples = 0;
    float ampDb = 0.0f;           // dB
    float ampLinear = 0.0f;       // 10^(ampDb / 20)
    int32_t mlsBits = 0;          // register order
    int32_t mlsLength = 0;        // 2^mlsBits - 1
    int32_t mlsPeriods = 0;       // analysed periods; one more is played ahead of them
    float initDelay = 0.0f;       // s
    int32_t initDelaySamples = 0;
    float gapDelay = 0.0f;        // s
    int32_t gapSamples = 0;
    SweepGenerator sweep;

    // The "Measurement Options..." choices; their defaults measure exactly as without them.
    int32_t averages = Defaults::averages;            // sweeps per output, back to back, averaged (sweep only)
    int32_t referenceInput = Defaults::referenceInput; // 1-based input carrying a loopback of the measured
                                                       // output, the responses' time zero; 0: none
    bool floatResolution = Defaults::floatResolution; // samples kept as 32-bit floats, not on the 16-bit grid
    double sweepStartHz = Defaults::sweepStartHz;     // the sweep's range: start ...
    double sweepEndHz = Defaults::sweepEndHz;         // ... and end, 0: half the sample rate
    float sweepFadeMs = Defaults::sweepFadeMs;        // fade in and out of the sweep, 0: none
};
