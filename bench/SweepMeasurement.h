#pragma once
// The synthetic sweep measurement the benchmarks analyse: every output's sweep in its slot,
// heard by every input through a delay that differs per path and two echoes, as a loopback
// with a little room would give. 16-bit, as the engine records.
#include "analysis/Pipeline.h"
#include "common/HookedAlloc.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

struct SweepMeasurement
{
    MeasurementParams params;
    std::vector<int16_t> record;
    int slotSamples = 0, totalSamples = 0;

    RecordingView view() const { return { record.data(), params.numRecChan, totalSamples, slotSamples, nullptr }; }
    double seconds() const { return static_cast<double> (totalSamples) / params.sampleRate; }
};

inline SweepMeasurement recordSweepMeasurement (int rate, int outputs, int inputs, float sweepTime, float gap)
{
    SweepMeasurement m;
    auto& p = m.params;
    p.sampleRate = rate;
    p.numPlayChan = outputs;
    p.numRecChan = inputs;
    p.sweepTime = sweepTime;
    p.sweepSamples = static_cast<int> (std::round (static_cast<float> (rate) * sweepTime));
    p.ampLinear = 0.5f;
    p.gapDelay = gap;
    p.gapSamples = static_cast<int> (std::round (static_cast<float> (rate) * gap));
    p.sweep = SweepGenerator { static_cast<double> (rate), 20.0, rate * 0.5, static_cast<double> (sweepTime), 0.5 };

    const int n = p.sweep.numSamples();
    m.slotSamples = n + p.gapSamples;
    m.totalSamples = m.slotSamples * outputs;
    m.record.assign (static_cast<size_t> (m.totalSamples) * static_cast<size_t> (inputs), 0);

    int16_t* sweep = p.sweep.makeSweep();
    for (int o = 0; o < outputs; ++o)
        for (int i = 0; i < inputs; ++i)
        {
            const int delay = 20 + 7 * o + 3 * i;
            const std::pair<int, float> taps[] = { { delay, 0.6f }, { delay + 200, 0.2f }, { delay + 3000, 0.05f } };
            for (const auto& [lag, gain] : taps)
                for (int k = 0; k < n && o * m.slotSamples + lag + k < m.totalSamples; ++k)
                {
                    auto& sample = m.record[static_cast<size_t> (o * m.slotSamples + lag + k) * static_cast<size_t> (inputs)
                                            + static_cast<size_t> (i)];
                    sample = static_cast<int16_t> (std::clamp (sample + std::lround (gain * sweep[k]), -32768L, 32767L));
                }
        }
    hookedFree (sweep);
    return m;
}
