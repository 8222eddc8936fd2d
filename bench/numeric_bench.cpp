// Speed of the real FFT beside FFTW (single precision) in the same process, and of the
// two analyses at measurement sizes. After the runs a table gives our time / FFTW time.
#include "analysis/Convolution.h"
#include "analysis/Fft.h"
#include "common/HookedAlloc.h"
#include "measure/Mls.h"
#include "measure/SweepGenerator.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
std::vector<float> noise (int n)
{
    std::mt19937 rng (12345);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x (static_cast<size_t> (n));
    for (float& v : x)
        v = dist (rng);
    return x;
}

// Every loop copies a fresh block in before transforming: ours works in place and FFTW's
// complex-to-real plan overwrites its input, so both pay the same copy.

void ourForward (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    const std::vector<float> source = noise (n);
    std::vector<float> data (source);
    realFftForward (data.data(), n);  // builds the table outside the timed loop
    for (auto _ : state)
    {
        std::memcpy (data.data(), source.data(), source.size() * sizeof (float));
        realFftForward (data.data(), n);
        benchmark::DoNotOptimize (data.data());
    }
}

void ourInverse (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    std::vector<float> source = noise (n);
    realFftForward (source.data(), n);
    std::vector<float> data (source);
    for (auto _ : state)
    {
        std::memcpy (data.data(), source.data(), source.size() * sizeof (float));
        realFftInverse (data.data(), n);
        benchmark::DoNotOptimize (data.data());
    }
}

// FFTW planned both ways a user would: FFTW_ESTIMATE (no planning time) and FFTW_MEASURE
// (the plan timed on this machine first, as a program that transforms one size many times does).
template <unsigned planning>
void fftwForward (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    const std::vector<float> source = noise (n);
    float* in = fftwf_alloc_real (static_cast<size_t> (n));
    fftwf_complex* out = fftwf_alloc_complex (static_cast<size_t> (n / 2 + 1));
    fftwf_plan plan = fftwf_plan_dft_r2c_1d (n, in, out, planning);
    for (auto _ : state)
    {
        std::memcpy (in, source.data(), source.size() * sizeof (float));
        fftwf_execute (plan);
        benchmark::DoNotOptimize (out);
    }
    fftwf_destroy_plan (plan);
    fftwf_free (in);
    fftwf_free (out);
}

template <unsigned planning>
void fftwInverse (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    const std::vector<float> samples = noise (n);
    float* out = fftwf_alloc_real (static_cast<size_t> (n));
    fftwf_complex* in = fftwf_alloc_complex (static_cast<size_t> (n / 2 + 1));
    std::vector<fftwf_complex> source (static_cast<size_t> (n / 2 + 1));
    for (size_t k = 0; k < source.size(); ++k)
    {
        source[k][0] = samples[(2 * k) % samples.size()];
        source[k][1] = samples[(2 * k + 1) % samples.size()];
    }
    fftwf_plan plan = fftwf_plan_dft_c2r_1d (n, in, out, planning);   // MEASURE overwrites `in` while planning
    for (auto _ : state)
    {
        std::memcpy (in, source.data(), source.size() * sizeof (fftwf_complex));
        fftwf_execute (plan);
        benchmark::DoNotOptimize (out);
    }
    fftwf_destroy_plan (plan);
    fftwf_free (in);
    fftwf_free (out);
}

// A 10 s sweep at 48 kHz against a 720000-sample segment holding it.
void sweepDeconvolution (benchmark::State& state)
{
    SweepGenerator g;
    g.duration = 10.0;
    int16_t* sweep = g.makeSweep();
    float* inverse = g.makeInverse();
    const float energy = static_cast<float> (g.inverseEnergy());
    const int count = 720000;
    std::vector<int16_t> segment (static_cast<size_t> (count), 0);
    std::memcpy (segment.data(), sweep, static_cast<size_t> (g.numSamples()) * sizeof (int16_t));
    for (auto _ : state)
    {
        float* r = deconvolveSweep (g, inverse, energy, segment.data(), count);
        benchmark::DoNotOptimize (r);
        hookedFree (r);
    }
    hookedFree (sweep);
    hookedFree (inverse);
}

void mlsCorrelation (benchmark::State& state)
{
    const int order = static_cast<int> (state.range (0));
    const int periods = static_cast<int> (state.range (1));
    const int L = (1 << order) - 1;
    std::vector<int16_t> s (static_cast<size_t> (L));
    generateMls (order, 8230, s.data());
    std::vector<int16_t> recording (static_cast<size_t> (L) * static_cast<size_t> (periods));
    for (size_t i = 0; i < recording.size(); ++i)
        recording[i] = s[i % static_cast<size_t> (L)];
    for (auto _ : state)
    {
        float* r = correlateMls (s.data(), L, recording.data(), periods);
        benchmark::DoNotOptimize (r);
        hookedFree (r);
    }
}

const long fftSizes[] = { 1 << 10, 1 << 16, 1 << 20, 1 << 21 };

// Each transform is timed five times and the fastest counts, ours and FFTW's alike: a machine
// shared with other work slows single runs now and then, and the fastest of several is the
// one the transform's own code decides.
constexpr int fftRepetitions = 5;

// Keeps each benchmark's CPU time per iteration (ns) by name for the ratio table (the fastest
// of its repetitions), and shows one line a benchmark: that fastest time. CPU time rather than
// wall time, because the machine may be shared with other work.
class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> nanoseconds;

    void ReportRuns (const std::vector<Run>& runs) override
    {
        std::vector<Run> shown;
        for (const Run& run : runs)
        {
            if (run.run_type == Run::RT_Iteration && ! run.error_occurred)
            {
                const double ns = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier (run.time_unit) * 1e9;
                const auto [it, added] = nanoseconds.try_emplace (run.run_name.function_name + "/" + run.run_name.args, ns);
                if (! added && ns < it->second)
                    it->second = ns;
            }
            if (runs.size() == 1 || run.error_occurred || run.aggregate_name == "min")
                shown.push_back (run);
        }
        ConsoleReporter::ReportRuns (shown);
    }
};
} // namespace

int main (int argc, char** argv)
{
    const auto fastest = [] (const std::vector<double>& times) { return *std::min_element (times.begin(), times.end()); };
    for (const long n : fftSizes)
        for (const auto& [name, transform] :
             { std::pair { "realFftForward", ourForward }, std::pair { "fftwForward", fftwForward<FFTW_ESTIMATE> },
               std::pair { "fftwMeasureForward", fftwForward<FFTW_MEASURE> }, std::pair { "realFftInverse", ourInverse },
               std::pair { "fftwInverse", fftwInverse<FFTW_ESTIMATE> }, std::pair { "fftwMeasureInverse", fftwInverse<FFTW_MEASURE> } })
            benchmark::RegisterBenchmark (name, transform)
                ->Arg (n)
                ->Unit (benchmark::kMicrosecond)
                ->Repetitions (fftRepetitions)
                ->ComputeStatistics ("min", fastest);
    benchmark::RegisterBenchmark ("deconvolveSweep/10s48k/720000", sweepDeconvolution)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("correlateMls", mlsCorrelation)
        ->Args ({ 16, 4 })
        ->Args ({ 20, 9 })
        ->Unit (benchmark::kMillisecond);

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    // Our time / FFTW's, each beside the most it may be; the lines starting with "ratio"
    // are gathered by scripts/bench into one table.
    std::printf ("\n%-6s %-42s %10s %10s %8s %8s\n", "", "", "ours us", "FFTW us", "ratio", "target");
    for (const long n : fftSizes)
    {
        const std::string arg = "/" + std::to_string (n);
        const auto& t = reporter.nanoseconds;
        const double estimateTarget = n <= 1024 ? 2.5 : 1.5;
        const double measureTarget = n <= 1024 ? 1.3 : 1.1;
        for (const auto& [ours, peer, label, target] :
             { std::tuple { "realFftForward", "fftwForward", "realFftForward", estimateTarget },
               std::tuple { "realFftInverse", "fftwInverse", "realFftInverse", estimateTarget },
               std::tuple { "realFftForward", "fftwMeasureForward", "realFftForward", measureTarget },
               std::tuple { "realFftInverse", "fftwMeasureInverse", "realFftInverse", measureTarget } })
        {
            const auto a = t.find (ours + arg), b = t.find (peer + arg);
            if (a == t.end() || b == t.end() || b->second <= 0.0)
                continue;
            const double ratio = a->second / b->second;
            const std::string planning = std::strstr (peer, "Measure") != nullptr ? "FFTW_MEASURE" : "FFTW_ESTIMATE";
            const std::string name = std::string (label) + " 2^" + std::to_string (__builtin_ctzl (static_cast<unsigned long> (n)))
                                     + " / " + planning;
            std::printf ("%-6s %-42s %10.1f %10.1f %8.2f %8.2f %s\n", "ratio", name.c_str(), a->second / 1e3,
                         b->second / 1e3, ratio, target, ratio <= target ? "ok" : "OVER");
        }
    }
    releaseFftTables();
    benchmark::Shutdown();
    return 0;
}
