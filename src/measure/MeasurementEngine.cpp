#include "measure/MeasurementEngine.h"

#include "common/HookedAlloc.h"
#include "measure/Mls.h"
#include "settings/Defaults.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

void EngineState::releaseBuffers()
{
    hookedFree (playBuffer);
    hookedFree (recordBuffer);
    hookedFree (mlsSequence);
    hookedFree (sweepSignal);
    hookedFree (clipCounts);
    hookedFree (playFloat);
    hookedFree (recordFloat);
    playBuffer = recordBuffer = mlsSequence = sweepSignal = nullptr;
    playFloat = recordFloat = nullptr;
    clipCounts = nullptr;
}

long long clippedSamples (const EngineState& engine, int input, int output)
{
    if (engine.clipCounts == nullptr || input < 0 || input >= engine.numDeviceInputs || output < 0 || output >= engine.numSlots)
        return 0;
    return engine.clipCounts[static_cast<std::size_t> (input) * static_cast<std::size_t> (engine.numSlots)
                             + static_cast<std::size_t> (output)];
}

namespace
{
// round(rate * seconds) in single precision, half away from zero; 0 when the product is not
// a finite value that an int holds (checkMeasurementParams reports those).
int32_t secondsToSamples (int32_t rate, float seconds)
{
    const float product = std::round (static_cast<float> (rate) * seconds);

    if (! std::isfinite (product) || product < static_cast<float> (INT_MIN) || product >= static_cast<float> (INT_MAX))
        return 0;

    return static_cast<int32_t> (product);
}

std::string formatSeconds (float seconds)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%g", static_cast<double> (seconds));
    return text;
}

std::string formatNumber (double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%g", value);
    return text;
}

// The sweep's range and fades, once its time is known to be usable.
std::string checkSweepRange (const MeasurementParams& p)
{
    const double nyquist = p.sampleRate * 0.5;
    if (! (std::isfinite (p.sweepStartHz) && p.sweepStartHz > 0.0))
        return "Sweep start must be a positive frequency in Hz, not " + formatNumber (p.sweepStartHz);

    if (! (std::isfinite (p.sweepEndHz) && p.sweepEndHz >= 0.0))
        return "Sweep end must be a frequency in Hz, or 0 for half the sample rate, not " + formatNumber (p.sweepEndHz);

    if (p.sweepEndHz > nyquist)
        return "Sweep end must be at most half the sample rate, " + formatNumber (nyquist) + " Hz, not "
               + formatNumber (p.sweepEndHz);

    const double end = p.sweepEndHz == 0.0 ? nyquist : p.sweepEndHz;
    if (p.sweepStartHz >= end)
        return "Sweep start must be below the sweep's end, " + formatNumber (end) + " Hz, not " + formatNumber (p.sweepStartHz);

    if (! (std::isfinite (p.sweepFadeMs) && p.sweepFadeMs >= 0.0f))
        return "Fade must be a number of milliseconds, 0 or more, not " + formatSeconds (p.sweepFadeMs);

    // In samples, as the sweep is made: the two fades must not overlap.
    const double sweepSamples = std::round (static_cast<double> (p.sampleRate) * static_cast<double> (p.sweepTime));
    if (2.0 * std::round (p.sampleRate * (static_cast<double> (p.sweepFadeMs) / 1000.0)) > sweepSamples)
        return "Fade of " + formatSeconds (p.sweepFadeMs) + " ms is longer than half the sweep ("
               + formatNumber (500.0 * static_cast<double> (p.sweepTime)) + " ms)";
    return {};
}

// The frames of one output's signal, in 64 bits so that absurd settings can be detected.
int64_t signalFrames (const MeasurementParams& p)
{
    if (p.isMls)
        return (static_cast<int64_t> (p.mlsPeriods) + 1) * p.mlsLength;

    const double n = std::round (static_cast<double> (p.sampleRate) * static_cast<double> (p.sweepTime));
    return n < 9.0e18 ? static_cast<int64_t> (n) : INT64_MAX;
}

struct Timeline
{
    int64_t signal = 0, response = 0, slot = 0, total = 0;
};

// A response is one signal and its gap; an output's slot holds one per sweep averaged.
Timeline timelineOf (const MeasurementParams& p)
{
    Timeline t;
    t.signal = signalFrames (p);
    t.response = t.signal + p.gapSamples;
    t.slot = t.response * std::clamp (sweepsPerSlot (p), 1, Defaults::maxAverages);
    t.total = t.slot * p.numPlayChan + p.initDelaySamples;
    return t;
}

// Bytes of physical memory, or 0 when the system does not say.
double physicalMemoryBytes()
{
    const long pages = sysconf (_SC_PHYS_PAGES);
    const long pageSize = sysconf (_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<double> (pages) * static_cast<double> (pageSize) : 0.0;
}

template <typename T>
void freeAndClear (T*& block)
{
    hookedFree (block);
    block = nullptr;
}
} // namespace

int sweepsPerSlot (const MeasurementParams& p)
{
    return p.isMls ? 1 : p.averages;
}

void completeMeasurementParams (MeasurementParams& p)
{
    p.ampLinear = std::pow (10.0f, p.ampDb / 20.0f);
    p.mlsLength = (p.mlsBits >= mlsMinOrder && p.mlsBits <= mlsMaxOrder) ? (1 << p.mlsBits) - 1 : 0;
    p.initDelaySamples = secondsToSamples (p.sampleRate, p.initDelay);
    p.gapSamples = secondsToSamples (p.sampleRate, p.gapDelay);

    p.sweep.sampleRate = p.sampleRate;
    p.sweep.startFreq = p.sweepStartHz;
    p.sweep.endFreq = p.sweepEndHz == 0.0 ? p.sampleRate * 0.5 : p.sweepEndHz;
    p.sweep.duration = p.sweepTime;
    p.sweep.amplitude = p.ampLinear;
    p.sweep.fadeSeconds = static_cast<double> (p.sweepFadeMs) / 1000.0;

    // One rounding for both the timeline and the analysis: the sweep generator's length.
    p.sweepSamples = p.sweep.numSamples();
}

std::string checkReferenceInput (const MeasurementParams& p)
{
    if (p.referenceInput < 0 || p.referenceInput > p.numRecChan)
        return "Reference input " + std::to_string (p.referenceInput) + " is not one of the "
               + std::to_string (p.numRecChan) + " recorded inputs";
    if (p.referenceInput > 0 && p.numRecChan < 2)
        return "A reference input needs at least 2 recorded inputs: the reference and one to measure";
    return {};
}

std::string checkMeasurementParams (const MeasurementParams& p)
{
    if (p.sampleRate <= 0)
        return "The audio device reports a sample rate of " + std::to_string (p.sampleRate) + " Hz, check Audio Settings";

    if (p.numPlayChan < 1)
        return "#Chan to play must be at least 1, not " + std::to_string (p.numPlayChan);

    if (p.numRecChan < 1)
        return "#Chan to rec must be at least 1, not " + std::to_string (p.numRecChan);

    if (auto problem = checkReferenceInput (p); ! problem.empty())
        return problem;

    if (p.isMls)
    {
        if (p.mlsBits < mlsMinOrder || p.mlsBits > mlsMaxOrder)
            return "MLS Len: no valid sequence length selected (order " + std::to_string (p.mlsBits) + ")";

        if (p.mlsPeriods < 1)
            return "#Reps: no valid number of repetitions selected";
    }
    else if (! (std::isfinite (p.sweepTime) && p.sweepTime > 0.0f))
    {
        return "Sweep time must be a positive number of seconds, not " + formatSeconds (p.sweepTime);
    }
    else if (p.averages < 1 || p.averages > Defaults::maxAverages)
    {
        return "Averages must be from 1 to " + std::to_string (Defaults::maxAverages) + " sweeps, not " + std::to_string (p.averages);
    }
    else if (auto problem = checkSweepRange (p); ! problem.empty())
    {
        return problem;
    }

    if (! (std::isfinite (p.gapDelay) && p.gapDelay >= 0.0f))
        return "Gap must be a number of seconds, 0 or more, not " + formatSeconds (p.gapDelay);

    if (! (std::isfinite (p.initDelay) && p.initDelay >= 0.0f))
        return "Delay must be a number of seconds, 0 or more, not " + formatSeconds (p.initDelay);

    // A delay or gap too long for an int of samples came out as 0 samples.
    const auto rate = static_cast<double> (p.sampleRate);
    const auto tooLong = [rate] (float seconds) { return rate * static_cast<double> (seconds) >= static_cast<double> (INT_MAX); };

    if (tooLong (p.gapDelay))
        return "Gap of " + formatSeconds (p.gapDelay) + " seconds is too long";

    if (tooLong (p.initDelay))
        return "Delay of " + formatSeconds (p.initDelay) + " seconds is too long";

    const auto t = timelineOf (p);
    const auto seconds = [rate] (int64_t frames) { return formatSeconds (static_cast<float> (static_cast<double> (frames) / rate)); };

    if (! p.isMls && t.signal < 1)
        return "Sweep time of " + formatSeconds (p.sweepTime) + " seconds is shorter than one sample";

    // The signal arrays are made from these fields; they must describe the same length.
    if (p.isMls ? p.mlsLength != (1 << p.mlsBits) - 1
                : (t.signal <= INT_MAX && (p.sweep.numSamples() != t.signal || p.sweepSamples != t.signal)))
        return "No measurement signal can be made at a sample rate of " + std::to_string (p.sampleRate) + " Hz";

    if (t.response > maxSlotSamples)
        return "Each response would be " + seconds (t.response) + " seconds long (signal plus gap), too long for a WAV file; at most "
               + seconds (maxSlotSamples) + " seconds fit";

    const std::string sweeps = sweepsPerSlot (p) > 1 ? std::to_string (sweepsPerSlot (p)) + " x " : "";
    if (t.total > INT_MAX)
        return "The measurement would last " + seconds (t.total) + " seconds (delay plus "
               + std::to_string (p.numPlayChan) + " x " + sweeps + "(signal plus gap)), too long; at most " + seconds (INT_MAX) + " seconds fit";

    return {};
}

bool buildPlayBuffer (EngineState& engine, const MeasurementParams& p,
                      int numOutputs, int numInputs, std::string& error)
{
    // Whatever happens below, the play and record buffers of the previous start go; the
    // signal array of the other type stays.
    freeAndClear (engine.playBuffer);
    freeAndClear (engine.recordBuffer);
    freeAndClear (engine.playFloat);
    freeAndClear (engine.recordFloat);
    freeAndClear (engine.clipCounts);
    engine.numDeviceOutputs = engine.numDeviceInputs = 0;
    engine.slotSamples = engine.totalSamples = 0;
    engine.firstSlotFrame = engine.numSlots = 0;

    error = checkMeasurementParams (p);

    if (error.empty() && (numOutputs < p.numPlayChan || numInputs < p.numRecChan))
        error = "Only " + std::to_string (numOutputs) + " playback and " + std::to_string (numInputs)
                + " recording channels available, check Audio Settings";

    if (! error.empty())
        return false;

    const auto t = timelineOf (p);
    const auto total = static_cast<std::size_t> (t.total);
    const auto noMemory = [&]
    {
        return "Not enough memory for a measurement of " + formatSeconds (static_cast<float> (static_cast<double> (t.total) / p.sampleRate))
               + " seconds with " + std::to_string (numOutputs) + " outputs and " + std::to_string (numInputs) + " inputs";
    };

    const bool floats = p.floatResolution;
    const double sampleBytes = floats ? sizeof (float) : sizeof (int16_t);
    const double bufferBytes = static_cast<double> (t.total) * (numOutputs + numInputs) * sampleBytes;
    const double machineBytes = physicalMemoryBytes();
    if (machineBytes > 0.0 && bufferBytes > machineBytes)
    {
        error = noMemory();
        return false;
    }

    // Both buffers in the resolution's sample type; the other type's pair stays absent.
    const auto numClipCounts = static_cast<std::size_t> (numInputs) * static_cast<std::size_t> (p.numPlayChan);
    const auto playCount = total * static_cast<std::size_t> (numOutputs);
    const auto recordCount = total * static_cast<std::size_t> (numInputs);
    int16_t* play = floats ? nullptr : hookedAllocArray<int16_t> (playCount);
    float* playF = floats ? hookedAllocArray<float> (playCount) : nullptr;
    const bool havePlay = floats ? playF != nullptr : play != nullptr;
    int16_t* record = havePlay && ! floats ? hookedAllocArray<int16_t> (recordCount) : nullptr;
    float* recordF = havePlay && floats ? hookedAllocArray<float> (recordCount) : nullptr;
    const bool haveRecord = floats ? recordF != nullptr : record != nullptr;
    long long* clips = haveRecord ? hookedAllocArray<long long> (numClipCounts) : nullptr;
    int16_t* signal = nullptr;
    float* sweepF = nullptr;   // the sweep off the grid (float resolution)

    if (clips != nullptr)
    {
        if (p.isMls)
        {
            signal = hookedAllocArray<int16_t> (static_cast<std::size_t> (p.mlsLength));
            if (signal != nullptr)
            {
                std::memset (signal, 0, static_cast<std::size_t> (p.mlsLength) * sizeof (int16_t));
                generateMls (p.mlsBits, mlsLevel (p.ampLinear), signal);
            }
        }
        else if (floats)
        {
            sweepF = p.sweep.makeSweepFloat();
        }
        else
        {
            signal = p.sweep.makeSweep();
        }
    }

    if (signal == nullptr && sweepF == nullptr)
    {
        hookedFree (play);
        hookedFree (playF);
        hookedFree (record);
        hookedFree (recordF);
        hookedFree (clips);
        error = noMemory();
        return false;
    }

    if (floats)
    {
        std::fill (playF, playF + playCount, 0.0f);
        std::fill (recordF, recordF + recordCount, 0.0f);
    }
    else
    {
        std::memset (play, 0, playCount * sizeof (int16_t));
        std::memset (record, 0, recordCount * sizeof (int16_t));
    }
    std::fill (clips, clips + numClipCounts, 0LL);

    const auto stride = static_cast<std::size_t> (numOutputs);
    const auto copyInto = [&] (int channel, int64_t firstFrame, auto source, int64_t count)
    {
        const auto offset = static_cast<std::size_t> (firstFrame) * stride + static_cast<std::size_t> (channel);
        for (int64_t i = 0; i < count; ++i)
        {
            const auto at = offset + static_cast<std::size_t> (i) * stride;
            if (floats)
                playF[at] = static_cast<float> (source[i]);
            else
                play[at] = static_cast<int16_t> (source[i]);
        }
    };

    for (int k = 0; k < p.numPlayChan; ++k)
    {
        const int64_t slotStart = p.initDelaySamples + k * t.slot;

        if (p.isMls)
            for (int j = 0; j <= p.mlsPeriods; ++j)
                copyInto (k, slotStart + static_cast<int64_t> (j) * p.mlsLength, signal, p.mlsLength);
        else
            for (int j = 0; j < sweepsPerSlot (p); ++j)
            {
                if (sweepF != nullptr)
                    copyInto (k, slotStart + j * t.response, sweepF, t.signal);
                else
                    copyInto (k, slotStart + j * t.response, signal, t.signal);
            }
    }

    if (p.isMls)
    {
        hookedFree (engine.mlsSequence);
        engine.mlsSequence = signal;
    }
    else if (sweepF != nullptr)
    {
        // Each sweep now lies in the play buffer; the 16-bit one of an earlier start stays.
        hookedFree (sweepF);
    }
    else
    {
        hookedFree (engine.sweepSignal);
        engine.sweepSignal = signal;
    }

    engine.playBuffer = play;
    engine.recordBuffer = record;
    engine.playFloat = playF;
    engine.recordFloat = recordF;
    engine.clipCounts = clips;
    engine.firstSlotFrame = p.initDelaySamples;
    engine.numSlots = p.numPlayChan;
    engine.numDeviceOutputs = numOutputs;
    engine.numDeviceInputs = numInputs;
    engine.slotSamples = static_cast<int> (t.slot);
    engine.totalSamples = static_cast<int> (t.total);
    return true;
}

bool copyRecordedSlot (EngineState& whole, int k, const EngineState& single)
{
    const bool floats = whole.recordFloat != nullptr;
    if ((floats ? single.recordFloat == nullptr : whole.recordBuffer == nullptr || single.recordBuffer == nullptr)
        || k < 0 || k >= whole.numSlots || single.numSlots != 1 || single.numDeviceInputs != whole.numDeviceInputs
        || single.slotSamples != whole.slotSamples || single.firstSlotFrame != whole.firstSlotFrame)
        return false;

    const auto frameSize = static_cast<std::size_t> (whole.numDeviceInputs);
    const auto first = static_cast<std::size_t> (whole.firstSlotFrame) * frameSize;
    const auto into = first + static_cast<std::size_t> (k) * static_cast<std::size_t> (whole.slotSamples) * frameSize;
    const auto count = static_cast<std::size_t> (whole.slotSamples) * frameSize;
    if (floats)
        std::copy (single.recordFloat + first, single.recordFloat + first + count, whole.recordFloat + into);
    else
        std::copy (single.recordBuffer + first, single.recordBuffer + first + count, whole.recordBuffer + into);

    for (int c = 0; c < whole.numDeviceInputs; ++c)
        whole.clipCounts[static_cast<std::size_t> (c) * static_cast<std::size_t> (whole.numSlots) + static_cast<std::size_t> (k)]
            = single.clipCounts[static_cast<std::size_t> (c)];
    return true;
}

void resetPlayback (EngineState& engine)
{
    engine.playPos.store (0, std::memory_order_release);
    engine.playDone.store (false, std::memory_order_release);

    for (int c = 0; c < maxMeteredChannels; ++c)
    {
        engine.outPeak[c].store (0.0f, std::memory_order_release);
        engine.inPeak[c].store (0.0f, std::memory_order_release);
    }

    engine.peaksFresh.store (false, std::memory_order_release);
}

namespace
{
inline int16_t toSample (float x) noexcept
{
    // In double precision x * 32768 and the added half are exact, so truncating rounds half
    // away from zero exactly as round() would. Out-of-range values saturate; NaN from a
    // broken driver records as silence.
    double v = static_cast<double> (x) * 32768.0;
    v = v >= -32768.0 ? v : (v < 0.0 ? -32768.0 : 0.0);
    v = v <= 32767.0 ? v : 32767.0;
    return static_cast<int16_t> (static_cast<int> (v + (v < 0.0 ? -0.5 : 0.5)));
}

// An input beyond the positive 16-bit maximum (32767.5 / 32768 and up) saturates; one at
// -1.0 or below has reached the negative end. A full-scale digital signal (+-32767) is neither.
constexpr float clipAbove = 32767.5f / 32768.0f;

// One full-scale sample of input c at frame, counted for the slot the frame lies in (samples in
// the initial delay belong to no output's response and are not counted).
inline void countClip (EngineState& engine, int c, int frame) noexcept
{
    const int offset = frame - engine.firstSlotFrame;
    if (engine.clipCounts == nullptr || offset < 0 || engine.slotSamples <= 0)
        return;
    const int slot = offset / engine.slotSamples;
    if (slot < engine.numSlots)
        ++engine.clipCounts[static_cast<std::size_t> (c) * static_cast<std::size_t> (engine.numSlots) + static_cast<std::size_t> (slot)];
}

// At float resolution an input is kept as it comes, on the 16-bit scale; NaN from a broken
// driver records as silence.
inline float toFloatSample (float x) noexcept
{
    return x == x ? x * 32768.0f : 0.0f;
}

// Largest |sample| of one channel over count frames, divided by 32768.
inline float channelPeak (const int16_t* first, std::size_t stride, int count) noexcept
{
    int peak = 0;
    for (int i = 0; i < count; ++i)
    {
        const int v = first[static_cast<std::size_t> (i) * stride];
        peak = std::max (peak, v < 0 ? -v : v);
    }
    return static_cast<float> (peak) * (1.0f / 32768.0f);
}

inline float channelPeak (const float* first, std::size_t stride, int count) noexcept
{
    float peak = 0.0f;
    for (int i = 0; i < count; ++i)
        peak = std::max (peak, std::fabs (first[static_cast<std::size_t> (i) * stride]));
    return peak * (1.0f / 32768.0f);
}

inline int16_t recordedSample (int16_t*, float x) noexcept { return toSample (x); }
inline float recordedSample (float*, float x) noexcept { return toFloatSample (x); }

// The block's frames of the timeline in one sample type: played, recorded and metered.
template <typename Sample>
void exchangeBlock (EngineState& engine, Sample* playBuffer, Sample* recordBuffer,
                    const float* const* inputs, float* const* outputs,
                    int playChannels, int recChannels, int p0, int count) noexcept
{
    const auto outStride = static_cast<std::size_t> (engine.numDeviceOutputs);
    const auto inStride = static_cast<std::size_t> (engine.numDeviceInputs);

    if (count > 0)
    {
        const Sample* playFrames = playBuffer + static_cast<std::size_t> (p0) * outStride;

        for (int c = 0; c < playChannels; ++c)
        {
            if (float* out = outputs[c])
            {
                const Sample* src = playFrames + c;
                for (int i = 0; i < count; ++i)
                    out[i] = static_cast<float> (src[static_cast<std::size_t> (i) * outStride]) * (1.0f / 32768.0f);
            }
        }

        Sample* recordFrames = recordBuffer + static_cast<std::size_t> (p0) * inStride;

        for (int c = 0; c < recChannels; ++c)
        {
            Sample* dest = recordFrames + c;
            if (const float* in = inputs[c])
                for (int i = 0; i < count; ++i)
                {
                    dest[static_cast<std::size_t> (i) * inStride] = recordedSample (dest, in[i]);
                    if (in[i] >= clipAbove || in[i] <= -1.0f)
                        countClip (engine, c, p0 + i);
                }
        }

        engine.playPos.store (p0 + count, std::memory_order_release);
    }

    for (int c = 0; c < maxMeteredChannels; ++c)
    {
        const float outPeak = (count > 0 && c < playChannels) ? channelPeak (playBuffer + static_cast<std::size_t> (p0) * outStride + c, outStride, count) : 0.0f;
        const float inPeak = (count > 0 && c < recChannels) ? channelPeak (recordBuffer + static_cast<std::size_t> (p0) * inStride + c, inStride, count) : 0.0f;
        engine.outPeak[c].store (outPeak, std::memory_order_release);
        engine.inPeak[c].store (inPeak, std::memory_order_release);
    }
}
} // namespace

void processAudioBlock (EngineState& engine,
                        const float* const* inputs, int numInputs,
                        float* const* outputs, int numOutputs,
                        int numSamples) noexcept
{
    if (numSamples < 0)
        numSamples = 0;

    const int total = engine.totalSamples;
    // The buffers have one channel per active channel at the start; a device that offers
    // more channels than that gets silence on the extra outputs, and extra inputs are dropped.
    const int playChannels = outputs != nullptr ? std::min (numOutputs, engine.numDeviceOutputs) : 0;
    const int recChannels = inputs != nullptr ? std::min (numInputs, engine.numDeviceInputs) : 0;

    const int p0 = engine.playPos.load (std::memory_order_acquire);
    const int count = std::max (0, std::min (total - p0, numSamples));

    if (engine.playFloat != nullptr || engine.recordFloat != nullptr)
        exchangeBlock (engine, engine.playFloat, engine.recordFloat, inputs, outputs, playChannels, recChannels, p0, count);
    else
        exchangeBlock (engine, engine.playBuffer, engine.recordBuffer, inputs, outputs, playChannels, recChannels, p0, count);

    // Silence after the timeline's end, and on outputs the buffer has no channel for.
    if (outputs != nullptr)
    {
        for (int c = 0; c < numOutputs; ++c)
        {
            if (float* out = outputs[c])
            {
                const int from = c < playChannels ? count : 0;
                if (numSamples > from)
                    std::memset (out + from, 0, static_cast<std::size_t> (numSamples - from) * sizeof (float));
            }
        }
    }

    // Only a block that lies wholly after the end says the timeline has been played.
    if (numSamples > 0 && count == 0 && p0 >= total)
        engine.playDone.store (true, std::memory_order_release);

    engine.peaksFresh.store (true, std::memory_order_release);
}
