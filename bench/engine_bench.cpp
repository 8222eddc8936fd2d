// The audio block's cost at 16 outputs x 16 inputs: play, record with its conversions, and
// the 32 peaks. "budget_pct" is the CPU time per block in percent of the block's real-time
// budget at 48 kHz (blockSize / 48000 s).
#include "measure/MeasurementEngine.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
void audioBlock (benchmark::State& state)
{
    const int blockSize = static_cast<int> (state.range (0));
    constexpr int channels = 16;
    constexpr double sampleRate = 48000.0;

    MeasurementParams p;
    p.sampleRate = 48000;
    p.numPlayChan = channels;
    p.numRecChan = channels;
    p.sweepTime = 0.5f;
    p.gapDelay = 0.0f;
    p.initDelay = 0.0f;
    completeMeasurementParams (p);

    EngineState engine;
    std::string error;
    if (! buildPlayBuffer (engine, p, channels, channels, error))
    {
        state.SkipWithError (error.c_str());
        return;
    }
    resetPlayback (engine);

    std::vector<std::vector<float>> out (channels, std::vector<float> (static_cast<std::size_t> (blockSize)));
    std::vector<std::vector<float>> in (channels, std::vector<float> (static_cast<std::size_t> (blockSize)));
    std::vector<float*> outPtrs;
    std::vector<const float*> inPtrs;
    for (int c = 0; c < channels; ++c)
    {
        for (int i = 0; i < blockSize; ++i)
            in[static_cast<std::size_t> (c)][static_cast<std::size_t> (i)] = 0.3f * static_cast<float> ((i * 7 + c) % 13 - 6) / 6.0f;
        outPtrs.push_back (out[static_cast<std::size_t> (c)].data());
        inPtrs.push_back (in[static_cast<std::size_t> (c)].data());
    }

    for (auto _ : state)
    {
        // Stay inside the timeline: every block plays, records and meters.
        if (engine.playPos.load (std::memory_order_relaxed) + blockSize > engine.totalSamples)
            engine.playPos.store (0, std::memory_order_relaxed);

        processAudioBlock (engine, inPtrs.data(), channels, outPtrs.data(), channels, blockSize);
        benchmark::DoNotOptimize (out[0][0]);
        benchmark::ClobberMemory();
    }

    const double budgetSeconds = blockSize / sampleRate;
    state.counters["budget_pct"] = benchmark::Counter (static_cast<double> (state.iterations()) * budgetSeconds / 100.0,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed (state.iterations() * blockSize * channels * 2);
}
} // namespace

BENCHMARK (audioBlock)->Arg (64)->Arg (256)->Arg (1024);

BENCHMARK_MAIN();
