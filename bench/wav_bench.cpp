// Writing 10 million 4-channel frames as 24-bit WAV from interleaved floats: our writer's
// writeFloats beside libsndfile's sf_writef_float, into the same folder, in one process.
// Prints our time divided by libsndfile's at the end.
//
// The folder is $QUORVEL_BENCH_DIR, else /tmp. Each write starts on a fresh file.
#include "afile/WaveNativeFileOut.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr int numFrames = 10'000'000;
constexpr int numChannels = 4;

const std::vector<float>& interleavedSignal()
{
    static const std::vector<float> samples = [] {
        std::vector<float> s (static_cast<std::size_t> (numFrames) * numChannels);
        for (std::size_t k = 0; k < s.size(); ++k)
            s[k] = 0.8f * std::sin (0.001f * static_cast<float> (k % 100000)) + 1e-4f * static_cast<float> (k % 7);
        return s;
    }();
    return samples;
}

std::string outputPath (const char* name)
{
    const char* dir = std::getenv ("QUORVEL_BENCH_DIR");
    return std::string (dir != nullptr ? dir : "/tmp") + "/" + name;
}

void BM_OurWriter24Bit (benchmark::State& state)
{
    const std::vector<float>& samples = interleavedSignal();
    const std::string path = outputPath ("quorvel-bench-ours.wav");
    for (auto _ : state)
    {
        state.PauseTiming();
        std::remove (path.c_str());
        state.ResumeTiming();

        WaveNativeFileOut writer;
        if (! writer.open (path.c_str(), 48000, 24, numChannels)
            || writer.writeFloats (samples.data(), numFrames) != numFrames || ! writer.close())
            state.SkipWithError (writer.getErrorText());
    }
    std::remove (path.c_str());
    state.SetBytesProcessed (state.iterations() * static_cast<int64_t> (numFrames) * numChannels * 3);
}

void BM_Libsndfile24Bit (benchmark::State& state)
{
    const std::vector<float>& samples = interleavedSignal();
    const std::string path = outputPath ("quorvel-bench-sndfile.wav");
    for (auto _ : state)
    {
        state.PauseTiming();
        std::remove (path.c_str());
        state.ResumeTiming();

        SF_INFO info {};
        info.samplerate = 48000;
        info.channels = numChannels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* sf = sf_open (path.c_str(), SFM_WRITE, &info);
        if (sf == nullptr || sf_writef_float (sf, samples.data(), numFrames) != numFrames || sf_close (sf) != 0)
            state.SkipWithError ("libsndfile failed to write");
    }
    std::remove (path.c_str());
    state.SetBytesProcessed (state.iterations() * static_cast<int64_t> (numFrames) * numChannels * 3);
}

BENCHMARK (BM_OurWriter24Bit)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
BENCHMARK (BM_Libsndfile24Bit)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();

// Console output as usual, keeping each benchmark's real time for the ratio.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> realTimes;

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && ! run.error_occurred)
                realTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    interleavedSignal(); // built before any timing
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    const auto ours = reporter.realTimes.find ("BM_OurWriter24Bit/iterations:5/real_time");
    const auto theirs = reporter.realTimes.find ("BM_Libsndfile24Bit/iterations:5/real_time");
    if (ours != reporter.realTimes.end() && theirs != reporter.realTimes.end() && theirs->second > 0)
        std::printf ("24-bit writeFloats, ours / libsndfile sf_writef_float: %.3f\n", ours->second / theirs->second);
    return 0;
}
