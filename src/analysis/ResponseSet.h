#pragma once
// The pipeline's working set of responses and the loop that makes them on every core: each
// step of the analysis (the responses, their harmonics, the acoustics) runs its work once per
// (output, input) pair through forEachResponse, reporting its share of the progress.
#include "analysis/NoiseRange.h"
#include "analysis/Pipeline.h"
#include "common/HookedAlloc.h"
#include "common/ParallelFor.h"

#include <atomic>

// numOutputs x numInputs arrays of one length; response (o, i) at o * numInputs + i.
struct ResponseSet
{
    float** arrays = nullptr;
    int numOutputs = 0;
    int numInputs = 0;
    int length = 0;
    SampleRange stationaryNoise;   // the lags whose noise is stationary, moved along by a crop

    int count() const { return numOutputs * numInputs; }
    float* const* outputRow (int o) const { return arrays + o * numInputs; }

    ResponseSet() = default;
    ResponseSet (const ResponseSet&) = delete;
    ResponseSet& operator= (const ResponseSet&) = delete;

    ~ResponseSet()
    {
        if (arrays == nullptr)
            return;
        for (int r = 0; r < count(); ++r)
            hookedFree (arrays[r]);
        hookedFree (arrays);
    }

    bool allocate (int outputs, int inputs, int samples)
    {
        numOutputs = outputs;
        numInputs = inputs;
        length = samples;
        arrays = hookedAllocArray<float*> (static_cast<std::size_t> (count()));
        if (arrays != nullptr)
            for (int r = 0; r < count(); ++r)
                arrays[r] = nullptr;
        return arrays != nullptr;
    }
};

// Share of the progress that the computing takes; writing the files takes the rest.
constexpr double analysisShare = 0.9;

// The part of the progress bar one step fills.
struct ProgressSpan
{
    double from = 0.0, to = analysisShare;

    void report (const PipelineControl& control, int done, int count) const
    {
        if (control.progress)
            control.progress (from + (to - from) * done / count);
    }
};

inline bool stopRequestedBy (const PipelineControl& control)
{
    return control.cancelled && control.cancelled();
}

// Runs work (r) for every response r, each on whichever worker is free, and reports the
// progress; work returns false when it failed. No further response is started after a failure
// or a stop request. True when every one was done.
template <typename Work>
bool forEachResponse (int count, const PipelineControl& control, ProgressSpan span, Work work)
{
    std::atomic<bool> failed { false };
    std::atomic<int> done { 0 };
    parallelFor (count, [&] (int r)
    {
        if (! work (r))
        {
            failed.store (true);
            return;
        }
        span.report (control, done.fetch_add (1) + 1, count);
    }, [&] { return failed.load() || stopRequestedBy (control); });
    return done.load() == count;
}
