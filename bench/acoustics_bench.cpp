// The acoustic analyses beside the pipeline's own time for the same measurement, in one process:
//   pipeline     the whole analysis of the 8 x 8, 5 s sweep + 3 s gap set at 96 kHz, one
//                32-bit float file per response (as in pipeline_bench)
//   parameters   ISO 3382-1 parameters (broadband and eight octave bands) of 64 responses of
//                8 s at 96 kHz, on all cores, and on one
//   harmonics    the harmonic analysis (responses H1..H5, levels and THD) of every path of
//                that measurement, on one thread
//   the pipeline again, with the harmonics (their files and the curves), and with the
//   parameters file: what each adds to the pipeline's own time
// At the end the best time of each and its fraction of the pipeline's, in wall-clock time and
// in processor time (which a machine busy with other work disturbs less).
#include "analysis/Fft.h"
#include "analysis/HarmonicDistortion.h"
#include "analysis/MeasuredResponses.h"
#include "analysis/Pipeline.h"
#include "analysis/RoomAcoustics.h"
#include "SweepMeasurement.h"
#include "common/HookedAlloc.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{
constexpr int rate = 96000, outputs = 8, inputs = 8;
constexpr float sweepSeconds = 5.0f, gapSeconds = 3.0f;

using Measurement = SweepMeasurement;

// Every path: a delay that differs per pair, then two echoes (as pipeline_bench records).
const Measurement& measurement()
{
    static const Measurement m = recordSweepMeasurement (rate, outputs, inputs, sweepSeconds, gapSeconds);
    return m;
}

// 64 room responses of 8 s: noise decaying with T60 0.6 .. 2.5 s, a direct sound, and a
// noise floor 70 dB below the start of the decay.
const MeasuredResponseSet& roomResponses()
{
    static MeasuredResponseSet set;
    if (! set.responses.empty())
        return set;
    set.sampleRate = rate;
    std::mt19937 rng (1);
    std::normal_distribution<float> normal;
    for (int r = 0; r < outputs * inputs; ++r)
    {
        MeasuredResponse response;
        response.samples.resize (static_cast<size_t> (8 * rate));
        const double t60 = 0.6 + 1.9 * r / (outputs * inputs - 1.0);
        const int delay = 200 + 13 * r;
        for (size_t n = 0; n < response.samples.size(); ++n)
        {
            const double t = (static_cast<double> (n) - delay) / rate;
            const float tail = t >= 0.0 ? static_cast<float> (0.1 * std::exp (-6.9078 * t / t60)) : 0.0f;
            response.samples[n] = normal (rng) * (tail + 3.2e-5f);
        }
        response.samples[static_cast<size_t> (delay)] += 1.0f;
        set.responses.push_back (std::move (response));
    }
    return set;
}

// Wall-clock and processor time (all threads of the process) of each run; the best of each.
struct Clock
{
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = processSeconds();

    static double processSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double> (t.tv_sec) + 1e-9 * static_cast<double> (t.tv_nsec);
    }
};

std::map<std::string, std::pair<double, double>> bestSeconds;   // wall, processor

void keepBest (const std::string& name, const Clock& start)
{
    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start.wall).count();
    const double cpu = Clock::processSeconds() - start.cpu;
    auto& best = bestSeconds.try_emplace (name, wall, cpu).first->second;
    best = { std::min (best.first, wall), std::min (best.second, cpu) };
}

void pipeline (benchmark::State& state)
{
    const Measurement& m = measurement();
    const fs::path folder = fs::temp_directory_path() / ("quorvel-acoustics-bench-" + std::to_string (::getpid()));
    fs::create_directories (folder);
    OutputSettings out;
    out.outFileFmt = 2;
    out.formatIndex = 3;
    out.dirText = folder.string();
    out.fileText = "bench";
    const int companions = static_cast<int> (state.range (0));   // 0 none, 1 harmonics, 2 parameters
    out.writeHarmonics = companions == 1;
    out.writeAcoustics = companions == 2;
    PipelineControl control;
    control.distortionCurves = companions == 1;

    for (auto _ : state)
    {
        releaseFftTables();
        const Clock start;
        const auto result = processRecording (m.params, m.view(), out, control);
        keepBest ("pipeline/" + std::to_string (companions), start);
        releaseFftTables();
        if (! result.success)
            state.SkipWithError (result.error.text.c_str());
    }
    fs::remove_all (folder);
}

void parameters (benchmark::State& state)
{
    const MeasuredResponseSet& set = roomResponses();
    const int threads = static_cast<int> (state.range (0));
    for (auto _ : state)
    {
        const Clock start;
        const auto results = analyseRoomAcoustics (set, threads);
        keepBest ("parameters/" + std::to_string (threads), start);
        benchmark::DoNotOptimize (results.data());
        if (! results.front().valid)
            state.SkipWithError (results.front().error.c_str());
    }
}

void harmonics (benchmark::State& state)
{
    const Measurement& m = measurement();
    const int count = m.slotSamples;
    std::vector<int16_t> segment (static_cast<size_t> (count));
    for (auto _ : state)
    {
        releaseFftTables();
        const Clock start;
        const HarmonicExtractor extractor (m.params.sweep, count);
        for (int o = 0; o < outputs; ++o)
            for (int i = 0; i < inputs; ++i)
            {
                for (int k = 0; k < count; ++k)
                    segment[static_cast<size_t> (k)] = m.record[static_cast<size_t> (o * m.slotSamples + k) * inputs + static_cast<size_t> (i)];
                const HarmonicResponses r = extractor.extract (segment.data(), count);
                const DistortionCurves c = extractor.curves (r);
                benchmark::DoNotOptimize (c.thdDb.data());
                if (! r.valid)
                    state.SkipWithError (r.error.text.c_str());
            }
        keepBest ("harmonics", start);
        releaseFftTables();
    }
}
} // namespace

BENCHMARK (pipeline)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (parameters)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (harmonics)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto best = [] (const std::string& name)
    {
        const auto found = bestSeconds.find (name);
        return found != bestSeconds.end() ? found->second : std::pair { 0.0, 0.0 };
    };
    const auto base = best ("pipeline/0");
    const auto percent = [] (double part, double whole) { return whole > 0.0 ? 100.0 * part / whole : 0.0; };
    std::printf ("\nBest of the runs, beside the pipeline of the 8 x 8, 5 s + 3 s set at 96 kHz"
                 " (%.3f s, processor %.3f s)\n", base.first, base.second);
    std::printf ("%-36s %9s %12s %12s %14s\n", "analysis", "seconds", "of pipeline", "processor s", "of pipeline's");
    const std::pair<const char*, std::string> rows[] = {
        { "parameters, 64 x 8 s, all cores", "parameters/0" },
        { "parameters, 64 x 8 s, one thread", "parameters/1" },
        { "harmonics, 8 x 8 paths", "harmonics" },
    };
    const auto row = [&] (const char* label, std::pair<double, double> t)
    {
        std::printf ("%-36s %9.3f %11.1f%% %12.3f %13.1f%%\n", label, t.first, percent (t.first, base.first), t.second,
                     percent (t.second, base.second));
    };
    for (const auto& [label, name] : rows)
        row (label, best (name));
    const auto added = [&] (const char* name)
    {
        const auto t = best (name);
        return t.first > 0.0 ? std::pair { t.first - base.first, t.second - base.second } : std::pair { 0.0, 0.0 };
    };
    row ("harmonics added to the pipeline", added ("pipeline/1"));
    row ("parameters file added to it", added ("pipeline/2"));
    std::printf ("(%u cores; processor time is that of all the process's threads)\n", std::thread::hardware_concurrency());
    return 0;
}
