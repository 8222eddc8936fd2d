// The whole analysis of a measurement at two sizes: time, peak memory of the buffers, and
// the time as a fraction of the measurement's own duration. Beside each, in the same
// process, the same deconvolutions alone, ours and FFTW's (one transform per segment), and
// at the end a table of our time / FFTW's.
//   a) 2 x 2, 10 s sweep + 5 s gap at 48 kHz, normalised, cropped, one 24-bit file
//   b) 8 x 8, 5 s sweep + 3 s gap at 96 kHz, one 32-bit float file per response
#include "analysis/Convolution.h"
#include "analysis/Fft.h"
#include "analysis/Pipeline.h"
#include "SweepMeasurement.h"
#include "common/HookedAlloc.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// ---- the measurements --------------------------------------------------------------------------
struct Setup
{
    const char* name;
    int rate, outputs, inputs;
    float sweepTime, gap;
    bool normaliseAndCrop;
    int outFileFmt, formatIndex;
};

const Setup setups[] = {
    { "2x2_10s_48k_single24", 48000, 2, 2, 10.0f, 5.0f, true, 0, 2 },
    { "8x8_5s_96k_perResponseFloat", 96000, 8, 8, 5.0f, 3.0f, false, 2, 3 },
};

using Measurement = SweepMeasurement;

Measurement record (const Setup& s)
{
    return recordSweepMeasurement (s.rate, s.outputs, s.inputs, s.sweepTime, s.gap);
}

const Measurement& measurementOf (int index)
{
    static std::map<int, Measurement> made;
    auto found = made.find (index);
    if (found == made.end())
        found = made.emplace (index, record (setups[index])).first;
    return found->second;
}

// ---- buffer bytes through the allocation hooks --------------------------------------------------
struct ByteCounter
{
    static inline std::size_t live = 0, peak = 0;
    static constexpr std::size_t header = 16;

    static void* alloc (std::size_t n)
    {
        auto* block = static_cast<unsigned char*> (std::malloc (n + header));
        if (block == nullptr)
            return nullptr;
        *reinterpret_cast<std::size_t*> (block) = n;
        live += n;
        peak = std::max (peak, live);
        return block + header;
    }

    static void release (void* p)
    {
        auto* block = static_cast<unsigned char*> (p) - header;
        live -= *reinterpret_cast<std::size_t*> (block);
        std::free (block);
    }
};

std::map<std::string, double> bestSeconds;

double seconds (const std::string& prefix, const Setup& s)
{
    const auto found = bestSeconds.find (prefix + s.name);
    return found != bestSeconds.end() ? found->second : 0.0;
}

void keepBest (const std::string& name, double seconds)
{
    auto& best = bestSeconds.try_emplace (name, seconds).first->second;
    best = std::min (best, seconds);
}

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// ---- the whole pipeline ------------------------------------------------------------------------
void wholePipeline (benchmark::State& state)
{
    const int index = static_cast<int> (state.range (0));
    const Setup& s = setups[index];
    const Measurement& m = measurementOf (index);

    const fs::path folder = fs::temp_directory_path() / ("quorvel-pipeline-bench-" + std::to_string (::getpid()));
    fs::create_directories (folder);

    OutputSettings out;
    out.normalize = out.autoCrop = s.normaliseAndCrop;
    out.cropThreshDb = -60.0f;
    out.outFileFmt = s.outFileFmt;
    out.formatIndex = s.formatIndex;
    out.dirText = folder.string();
    out.fileText = "bench";

    double fraction = 0.0;
    for (auto _ : state)
    {
        releaseFftTables();   // every run pays for its tables, as the first measurement does
        ByteCounter::live = ByteCounter::peak = 0;
        allocHook = &ByteCounter::alloc;
        freeHook = &ByteCounter::release;

        const auto start = std::chrono::steady_clock::now();
        const auto result = processRecording (m.params, m.view(), out);
        const double seconds = secondsSince (start);
        releaseFftTables();
        allocHook = nullptr;
        freeHook = nullptr;

        if (! result.success)
            state.SkipWithError (result.error.text.c_str());
        keepBest (std::string ("pipeline/") + s.name, seconds);
        fraction = seconds / m.seconds();
    }

    state.counters["peakMiB"] = static_cast<double> (ByteCounter::peak) / (1024.0 * 1024.0);
    state.counters["ofMeasurement"] = fraction;
    state.counters["measurementSec"] = m.seconds();
    fs::remove_all (folder);
}

// ---- the deconvolutions alone, ours and FFTW's -------------------------------------------------
// Every pair's segment, cut out before the clock starts.
std::vector<std::vector<int16_t>> segmentsOf (const Measurement& m, int count)
{
    std::vector<std::vector<int16_t>> segments;
    for (int o = 0; o < m.params.numPlayChan; ++o)
        for (int i = 0; i < m.params.numRecChan; ++i)
        {
            auto& segment = segments.emplace_back (static_cast<size_t> (count));
            for (int k = 0; k < count; ++k)
                segment[static_cast<size_t> (k)] = m.record[static_cast<size_t> (o * m.slotSamples + k) * static_cast<size_t> (m.params.numRecChan)
                                                            + static_cast<size_t> (i)];
        }
    return segments;
}

void ourDeconvolutions (benchmark::State& state)
{
    const int index = static_cast<int> (state.range (0));
    const Measurement& m = measurementOf (index);
    const auto& p = m.params;
    const int count = p.sweepSamples + p.gapSamples;
    // The inverse filter's spectrum is made once, outside the clock, as FFTW's is below.
    float* inverse = p.sweep.makeInverse();
    const auto energy = static_cast<float> (p.sweep.inverseEnergy());
    KernelSpectrum prepared;
    if (! prepareSweepDeconvolution (p.sweep, inverse, energy, count, prepared))
        state.SkipWithError ("out of memory");
    hookedFree (inverse);

    const auto segments = segmentsOf (m, count);
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& segment : segments)
        {
            float* response = deconvolveSweep (prepared, segment.data(), count);
            benchmark::DoNotOptimize (response);
            hookedFree (response);
        }
        keepBest (std::string ("deconvolve/ours/") + setups[index].name, secondsSince (start));
    }
    releaseKernelSpectrum (prepared);
}

// The segment and the inverse filter transformed in one block each, multiplied, transformed
// back, the lags after the sweep's alignment kept.
void fftwDeconvolutions (benchmark::State& state)
{
    const int index = static_cast<int> (state.range (0));
    const Measurement& m = measurementOf (index);
    const auto& p = m.params;
    const int count = p.sweepSamples + p.gapSamples;
    const int n = p.sweep.numSamples();
    int size = 1;
    while (size < count + n - 1)
        size *= 2;
    const int bins = size / 2 + 1;

    float* real = fftwf_alloc_real (static_cast<size_t> (size));
    fftwf_complex* spectrum = fftwf_alloc_complex (static_cast<size_t> (bins));
    fftwf_complex* inverseSpectrum = fftwf_alloc_complex (static_cast<size_t> (bins));
    fftwf_plan forward = fftwf_plan_dft_r2c_1d (size, real, spectrum, FFTW_ESTIMATE);
    fftwf_plan backward = fftwf_plan_dft_c2r_1d (size, spectrum, real, FFTW_ESTIMATE);

    float* inverse = p.sweep.makeInverse();
    const auto energy = static_cast<float> (p.sweep.inverseEnergy());
    std::fill (real, real + size, 0.0f);
    std::copy (inverse, inverse + n, real);
    fftwf_execute (forward);
    std::memcpy (inverseSpectrum, spectrum, static_cast<size_t> (bins) * sizeof (fftwf_complex));
    hookedFree (inverse);

    const float scale = 1.0f / (32767.0f * energy * static_cast<float> (size));
    std::vector<float> response (static_cast<size_t> (count));

    const auto segments = segmentsOf (m, count);

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& segment : segments)
        {
            std::fill (real, real + size, 0.0f);
            std::copy (segment.begin(), segment.end(), real);
            fftwf_execute (forward);
            for (int b = 0; b < bins; ++b)
            {
                const float re = spectrum[b][0] * inverseSpectrum[b][0] - spectrum[b][1] * inverseSpectrum[b][1];
                const float im = spectrum[b][0] * inverseSpectrum[b][1] + spectrum[b][1] * inverseSpectrum[b][0];
                spectrum[b][0] = re;
                spectrum[b][1] = im;
            }
            fftwf_execute (backward);
            for (int k = 0; k < count; ++k)
                response[static_cast<size_t> (k)] = real[n - 1 + k] * scale;
            benchmark::DoNotOptimize (response.data());
        }
        keepBest (std::string ("deconvolve/fftw/") + setups[index].name, secondsSince (start));
    }

    fftwf_destroy_plan (forward);
    fftwf_destroy_plan (backward);
    fftwf_free (real);
    fftwf_free (spectrum);
    fftwf_free (inverseSpectrum);
}
}

BENCHMARK (wholePipeline)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (ourDeconvolutions)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (fftwDeconvolutions)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf ("\nBest of the runs: the whole analysis beside the deconvolutions alone\n");
    std::printf ("%-30s %12s %12s %12s\n", "measurement", "pipeline s", "ours s", "FFTW s");
    for (const auto& s : setups)
        std::printf ("%-30s %12.3f %12.3f %12.3f\n", s.name, seconds ("pipeline/", s), seconds ("deconvolve/ours/", s),
                     seconds ("deconvolve/fftw/", s));

    // The lines starting with "ratio" are gathered by scripts/bench into one table.
    std::printf ("\n%-6s %-50s %8s %8s\n", "", "", "ratio", "target");
    const auto printRatio = [] (const std::string& name, double a, double b, double target) {
        if (a <= 0.0 || b <= 0.0)
            return;
        std::printf ("%-6s %-50s %8.2f %8.2f %s\n", "ratio", name.c_str(), a / b, target, a / b <= target ? "ok" : "OVER");
    };
    for (const auto& s : setups)
        printRatio (std::string ("deconvolutions ") + s.name + " / FFTW", seconds ("deconvolve/ours/", s),
                    seconds ("deconvolve/fftw/", s), 1.5);
    printRatio (std::string ("pipeline ") + setups[0].name + " / its deconvolutions", seconds ("pipeline/", setups[0]),
                seconds ("deconvolve/ours/", setups[0]), 1.3);
    return 0;
}
