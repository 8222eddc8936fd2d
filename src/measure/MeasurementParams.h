#pragma once
// Snapshot of every measurement setting, rewritten at each Start and read by the
// engine and the analysis until the next Start.
#include "measure/SweepGenerator.h"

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
};
