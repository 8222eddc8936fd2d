// The analysis of a whole measurement as the session runs it: on every core, beside the same
// analysis on one thread in the same process, and the longest time the controlling thread
// (the window's message thread) waits between two of its 10 ms polls while set (b) is analysed.
//   a) 2 x 2, 10 s sweep + 5 s gap at 48 kHz, normalised, cropped, one 24-bit file
//   b) 8 x 8, 5 s sweep + 3 s gap at 96 kHz, one 32-bit float file per response
// Target: (b) at most 3 % of the measurement's own duration, no stall above 50 ms.
#include "common/HookedAlloc.h"
#include "common/ParallelFor.h"
#include "session/MeasurementSession.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{
struct Set
{
    const char* name;
    int rate, size;
    float sweepTime, gap;
    bool normaliseAndCrop;
    int outFileFmt, formatIndex;
};

const Set sets[] = {
    { "2x2_10s_48k", 48000, 2, 10.0f, 5.0f, true, 0, 2 },
    { "8x8_5s_96k", 96000, 8, 5.0f, 3.0f, false, 2, 3 },
};

MeasurementParams paramsOf (const Set& s)
{
    MeasurementParams p;
    p.sampleRate = s.rate;
    p.numPlayChan = p.numRecChan = s.size;
    p.sweepTime = s.sweepTime;
    p.ampDb = -6.0f;
    p.gapDelay = s.gap;
    completeMeasurementParams (p);
    return p;
}

// The timeline as the engine lays it out, heard by every input through one echo per path.
struct Recording
{
    MeasurementParams params;
    EngineState engine;

    explicit Recording (const Set& s) : params (paramsOf (s))
    {
        std::string error;
        buildPlayBuffer (engine, params, s.size, s.size, error);
        const auto frames = static_cast<size_t> (engine.totalSamples);
        for (size_t f = 0; f < frames; ++f)
            for (int i = 0; i < s.size; ++i)
            {
                int sum = 0;
                for (int o = 0; o < s.size; ++o)
                {
                    const long source = static_cast<long> (f) - (20 + 13 * o + 7 * i);
                    if (source >= 0)
                        sum += engine.playBuffer[static_cast<size_t> (source) * static_cast<size_t> (s.size) + static_cast<size_t> (o)] / 2;
                }
                engine.recordBuffer[f * static_cast<size_t> (s.size) + static_cast<size_t> (i)] = static_cast<int16_t> (std::clamp (sum, -32768, 32767));
            }
    }

    RecordingView view() const
    {
        return { engine.recordBuffer, engine.numDeviceInputs, engine.totalSamples, engine.slotSamples, engine.mlsSequence };
    }
    double seconds() const { return static_cast<double> (engine.totalSamples) / params.sampleRate; }
};

OutputSettings outputOf (const Set& s, const fs::path& folder)
{
    OutputSettings out;
    out.normalize = out.autoCrop = s.normaliseAndCrop;
    out.cropThreshDb = -90.0f;
    out.outFileFmt = s.outFileFmt;
    out.formatIndex = s.formatIndex;
    out.dirText = folder.string();
    out.fileText = "bench";
    return out;
}

double secondsOf (const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// A device that plays nothing: the recording is made beforehand and copied into the session.
struct SilentDevice : SessionDevice
{
    bool start (MeasurementSession&) override { return true; }
    void stop() override {}
    int dropoutCount() const override { return 0; }
};

void BM_sessionAnalysis (benchmark::State& state)
{
    const auto& s = sets[state.range (0)];
    const Recording recording (s);
    const auto folder = fs::temp_directory_path() / ("quorvel-session-bench-" + std::to_string (getpid()));
    fs::create_directories (folder);

    double parallel = 0.0, single = 0.0, longestStallMs = 0.0;
    for (auto _ : state)
    {
        setWorkerThreadCount (1);
        single = secondsOf ([&] { processRecording (recording.params, recording.view(), outputOf (s, folder)); });
        setWorkerThreadCount (0);
        parallel = secondsOf ([&] { processRecording (recording.params, recording.view(), outputOf (s, folder)); });

        // The session: the recording copied into its engine as a device would, then its
        // analysis thread watched from here at the window's polling rate.
        MeasurementSession session;
        SilentDevice device;
        session.start (recording.params, outputOf (s, folder), device, s.size, s.size);
        auto& engine = const_cast<EngineState&> (session.engineState());
        std::copy (recording.engine.recordBuffer,
                   recording.engine.recordBuffer + static_cast<size_t> (engine.totalSamples) * static_cast<size_t> (s.size),
                   engine.recordBuffer);
        engine.playPos.store (engine.totalSamples);
        engine.playDone.store (true);

        longestStallMs = 0.0;
        auto last = std::chrono::steady_clock::now();
        while (session.state() != SessionState::finished)
        {
            session.update();
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            const auto now = std::chrono::steady_clock::now();
            longestStallMs = std::max (longestStallMs, std::chrono::duration<double, std::milli> (now - last).count() - 10.0);
            last = now;
        }
    }

    state.counters["threads"] = workerThreadCount();
    state.counters["parallel_s"] = parallel;
    state.counters["single_s"] = single;
    state.counters["share_of_run_%"] = 100.0 * parallel / recording.seconds();
    state.counters["longest_stall_ms"] = longestStallMs;
    std::printf ("%s: %d threads %.3f s, one thread %.3f s (x%.2f); %.2f %% of the %.0f s measurement; "
                 "longest stall of the polling thread %.1f ms (targets: (b) <= 3 %%, <= 50 ms)\n",
                 s.name, workerThreadCount(), parallel, single, single / parallel, 100.0 * parallel / recording.seconds(),
                 recording.seconds(), longestStallMs);
    fs::remove_all (folder);
}
} // namespace

BENCHMARK (BM_sessionAnalysis)->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
