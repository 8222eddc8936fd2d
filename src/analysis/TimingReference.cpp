/*
 * Takes the latency out of a finished measurement, using the peak of the reference input's
 * response as the common time mark. applyTimingReference first checks every output's reference,
 * then shifts the responses and harmonic sets output by output, and last removes the reference's
 * own responses. The order matters: the peaks are read before anything moves, and the indices
 * count the reference input until dropInput closes the gap. writtenInputCount and recordedInputOf
 * do the matching channel arithmetic, and referenceSummary puts the latencies into words.
 */
#include "analysis/TimingReference.h"

#include "analysis/NoiseRange.h"
#include "analysis/SignalPresence.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// x[k] becomes x[k + shift]; what comes in from beyond either end is zero.
void shiftResponse (float* x, int length, int shift)
{
    if (shift == 0 || length <= 0)
        return;
    // A shift as long as the response or longer leaves moved at 0, and the whole response becomes
    // zeros.
    const int moved = std::max (0, length - std::abs (shift));
    if (shift > 0)
    {
        // With length 5 and shift 2, moved is 3: x[2..4] go to x[0..2], then x[3] and x[4] are
        // zeroed. The two ranges can overlap, hence memmove, and zeroing first would wipe samples
        // still to be moved.
        std::memmove (x, x + (length - moved), static_cast<std::size_t> (moved) * sizeof (float));
        std::fill (x + moved, x + length, 0.0f);
    }
    else
    {
        // With length 5 and shift -2, x[0..2] go to x[2..4], then x[0] and x[1] are zeroed.
        std::memmove (x + (length - moved), x, static_cast<std::size_t> (moved) * sizeof (float));
        std::fill (x, x + (length - moved), 0.0f);
    }
}

// The set without the responses of input `dropped`; false (the set unchanged) without memory.
bool dropInput (ResponseSet& set, int dropped)
{
    const int inputs = set.numInputs - 1;
    // Allocated before anything is freed, so a failure leaves the set whole.
    auto** kept = hookedAllocArray<float*> (static_cast<std::size_t> (set.numOutputs * inputs));
    if (kept == nullptr)
        return false;
    for (int o = 0; o < set.numOutputs; ++o)
        for (int i = 0; i < set.numInputs; ++i)
        {
            // Responses lie output by output. Dropping input 1 of 3 takes output 1, input 2 from
            // index 1 * 3 + 2 = 5 to 1 * 2 + 1 = 3.
            float* response = set.arrays[o * set.numInputs + i];
            if (i == dropped)
                hookedFree (response);
            else
                kept[o * inputs + (i < dropped ? i : i - 1)] = response;
        }
    // Frees the old pointer table only; the kept responses now belong to the new one.
    hookedFree (set.arrays);
    set.arrays = kept;
    set.numInputs = inputs;
    return true;
}

std::string format (const char* pattern, double a, double b)
{
    char text[160];
    std::snprintf (text, sizeof (text), pattern, a, b);
    return text;
}
} // namespace

int referenceTimeZero (int sampleRate)
{
    // Whole samples, rounded down: 44100 gives 44, and a rate below 1000 gives 0.
    return std::max (0, sampleRate / 1000);
}

int writtenInputCount (const MeasurementParams& params)
{
    return params.referenceInput > 0 ? params.numRecChan - 1 : params.numRecChan;
}

int recordedInputOf (const MeasurementParams& params, int written)
{
    // referenceInput counts from 1. With reference 2, written inputs 0, 1, 2 are recorded inputs
    // 0, 2, 3.
    return params.referenceInput > 0 && written >= params.referenceInput - 1 ? written + 1 : written;
}

Failure applyTimingReference (const MeasurementParams& params, ResponseSet& set, HarmonicSets* harmonics,
                              ReferenceTiming& timing)
{
    // Needs params.referenceInput to be at least 1: 0 would give index -1.
    const int reference = params.referenceInput - 1;
    timing = {};
    timing.timeZero = std::min (referenceTimeZero (params.sampleRate), std::max (0, set.length - 1));

    // Every reference first: a run with one bad reference changes nothing.
    for (int o = 0; o < set.numOutputs; ++o)
    {
        const float* x = set.arrays[o * set.numInputs + reference];
        double ratio = peakOverNoiseMedian (x, set.length, set.stationaryNoise);
        if (ratio < 0.0)   // too few stationary lags (a sweep without a gap): the whole response
            ratio = peakOverNoiseMedian (x, set.length, { 0, set.length });
        // Written as a negated comparison so that a NaN ratio is refused too.
        if (! (ratio >= signalOverNoiseRatio))
        {
            // A ratio of zero or less has no logarithm and is reported as 0 dB.
            const double db = ratio > 0.0 ? 20.0 * std::log10 (ratio) : 0.0;
            return { FailureCode::badInput,
                     "The reference, input " + std::to_string (params.referenceInput)
                         + ", shows no clear peak during the signal of output " + std::to_string (o + 1)
                         + format (" (%.0f dB above its noise, %.0f dB needed): check its loopback connection", db,
                                   20.0 * std::log10 (signalOverNoiseRatio)) };
        }
        timing.latencies.push_back (peakIndex (x, set.length));
    }

    // A sample at k ends up at k - shift, so the noise range common to all outputs starts at from
    // - leastShift and ends at to - mostShift. With range 1000 to 5000 and shifts 464 and 500 that
    // is 536 to 4500.
    int leastShift = 0, mostShift = 0;
    for (int o = 0; o < set.numOutputs; ++o)
    {
        const int shift = timing.latencies[static_cast<std::size_t> (o)] - timing.timeZero;
        leastShift = o == 0 ? shift : std::min (leastShift, shift);
        mostShift = o == 0 ? shift : std::max (mostShift, shift);
        for (int i = 0; i < set.numInputs; ++i)
            shiftResponse (set.arrays[o * set.numInputs + i], set.length, shift);
        for (int k = 0; harmonics != nullptr && k < highestHarmonic - 1; ++k)
            if (auto& order = harmonics->orders[k]; order.arrays != nullptr)
                for (int i = 0; i < order.numInputs; ++i)
                    shiftResponse (order.arrays[o * order.numInputs + i], order.length, shift);
    }
    // The stationary lags as every output's responses now have them.
    set.stationaryNoise = { std::clamp (set.stationaryNoise.from - leastShift, 0, set.length),
                            std::clamp (set.stationaryNoise.to - mostShift, 0, set.length) };

    // From here the responses have already moved, so an outOfMemory failure does not leave the set
    // as it was.
    if (! dropInput (set, reference))
        return { FailureCode::outOfMemory, outOfMemoryMessage };
    for (int k = 0; harmonics != nullptr && k < highestHarmonic - 1; ++k)
        if (harmonics->orders[k].arrays != nullptr && ! dropInput (harmonics->orders[k], reference))
            return { FailureCode::outOfMemory, outOfMemoryMessage };
    if (harmonics != nullptr && ! harmonics->curves.empty())
    {
        std::vector<DistortionCurves> kept;
        // The curves lie output by output with numRecChan inputs each, so the remainder is the
        // input. set.numInputs would not do here: dropInput has already lowered it.
        for (std::size_t r = 0; r < harmonics->curves.size(); ++r)
            if (static_cast<int> (r) % params.numRecChan != reference)
                kept.push_back (std::move (harmonics->curves[r]));
        harmonics->curves = std::move (kept);
    }
    return {};
}

std::string referenceSummary (const MeasurementParams& params, const ReferenceTiming& timing)
{
    std::string text = "Time zero at sample " + std::to_string (timing.timeZero) + " (the loopback reference, input "
                       + std::to_string (params.referenceInput) + ", not written); latency ";
    const auto& l = timing.latencies;
    // True for an empty list as well, without calling the predicate; the next line then writes 0.
    if (std::all_of (l.begin(), l.end(), [&] (int v) { return v == l.front(); }))
        return text + std::to_string (l.empty() ? 0 : l.front()) + " samples. ";
    for (std::size_t o = 0; o < l.size(); ++o)
        text += (o == 0 ? "" : ", ") + std::to_string (l[o]) + " samples at output " + std::to_string (o + 1);
    return text + ". ";
}
