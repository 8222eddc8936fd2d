// The results window's views (figures, spectrum at every smoothing, sample envelope) of a
// whole set, beside the pipeline that makes a set of that size, in the same process, and
// the views' time as a fraction of the pipeline's (target: at most 50 %).
//   a) 2 x 2, 10 s sweep + 5 s gap at 48 kHz: 4 responses of 15 s
//   b) 8 x 8, 5 s sweep + 3 s gap at 96 kHz: 64 responses of 8 s
#include "analysis/Fft.h"
#include "analysis/Pipeline.h"
#include "SweepMeasurement.h"
#include "analysis/ResponseViews.h"
#include "common/HookedAlloc.h"
#include "common/ParallelFor.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
struct Setup
{
    const char* name;
    int rate, outputs, inputs;
    float sweepTime, gap;
};

const Setup setups[] = {
    { "2x2_15s_48k", 48000, 2, 2, 10.0f, 5.0f },
    { "8x8_8s_96k", 96000, 8, 8, 5.0f, 3.0f },
};

using Measurement = SweepMeasurement;

Measurement record (const Setup& s)
{
    return recordSweepMeasurement (s.rate, s.outputs, s.inputs, s.sweepTime, s.gap);
}

// The set the same measurement hands to the results window: responses of sweep + gap
// samples with the same taps and a noise floor.
MeasuredResponseSet responsesOf (const Setup& s)
{
    MeasuredResponseSet set;
    set.sampleRate = s.rate;
    const auto length = static_cast<size_t> (std::lround (static_cast<double> (s.rate) * (s.sweepTime + s.gap)));
    std::mt19937 random (1);
    std::normal_distribution<float> noise (0.0f, 1e-4f);
    for (int o = 0; o < s.outputs; ++o)
        for (int i = 0; i < s.inputs; ++i)
        {
            auto& r = set.responses.emplace_back();
            r.name = std::to_string (o + 1) + " → " + std::to_string (i + 1);
            r.samples.resize (length);
            for (auto& x : r.samples)
                x = noise (random);
            const size_t delay = static_cast<size_t> (20 + 7 * o + 3 * i);
            r.samples[delay] += 0.6f;
            r.samples[delay + 200] += 0.2f;
            r.samples[delay + 3000] += 0.05f;
        }
    return set;
}

std::map<std::string, double> bestSeconds;

void keepBest (const std::string& name, double seconds)
{
    auto& best = bestSeconds.try_emplace (name, seconds).first->second;
    best = std::min (best, seconds);
}

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

void pipeline (benchmark::State& state)
{
    const Setup& s = setups[state.range (0)];
    const Measurement m = record (s);
    const fs::path folder = fs::temp_directory_path() / ("quorvel-views-bench-" + std::to_string (::getpid()));
    fs::create_directories (folder);

    OutputSettings out;
    out.outFileFmt = 0;
    out.formatIndex = 3;
    out.dirText = folder.string();
    out.fileText = "bench";

    for (auto _ : state)
    {
        releaseFftTables();
        const auto start = std::chrono::steady_clock::now();
        const auto result = processRecording (m.params, m.view(), out);
        keepBest (std::string ("pipeline/") + s.name, secondsSince (start));
        releaseFftTables();
        if (! result.success)
            state.SkipWithError (result.error.text.c_str());
    }
    fs::remove_all (folder);
}

void views (benchmark::State& state)
{
    const Setup& s = setups[state.range (0)];
    const MeasuredResponseSet set = responsesOf (s);

    for (auto _ : state)
    {
        releaseFftTables();
        const auto start = std::chrono::steady_clock::now();
        const auto computed = computeResponseViews (set);
        keepBest (std::string ("views/") + s.name, secondsSince (start));
        releaseFftTables();
        if (! computed.complete)
            state.SkipWithError ("views incomplete");
        benchmark::DoNotOptimize (computed.setPeak);
    }
}
}

BENCHMARK (pipeline)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK (views)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf ("\nBest of the runs, %d worker threads: all views of a set beside the pipeline that makes it\n",
                 workerThreadCount());
    std::printf ("%-16s %12s %12s %18s %8s\n", "set", "pipeline s", "views s", "views / pipeline", "target");
    for (const auto& s : setups)
    {
        const auto seconds = [&] (const std::string& prefix)
        {
            const auto found = bestSeconds.find (prefix + s.name);
            return found != bestSeconds.end() ? found->second : 0.0;
        };
        const double pipelineSeconds = seconds ("pipeline/"), viewsSeconds = seconds ("views/");
        std::printf ("%-16s %12.3f %12.3f %17.1f%% %7s%%\n", s.name, pipelineSeconds, viewsSeconds,
                     pipelineSeconds > 0.0 ? 100.0 * viewsSeconds / pipelineSeconds : 0.0, "50");
    }
    return 0;
}
