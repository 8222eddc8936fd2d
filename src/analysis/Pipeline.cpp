// The analysis of one measurement, in the order it runs: extraction and deconvolution or
// correlation, the harmonics of a sweep, normalisation, crop, the acoustics, writing, report.
#include "analysis/Pipeline.h"

#include "afile/AFile.h"
#include "analysis/Convolution.h"
#include "analysis/OutputNaming.h"
#include "analysis/OutputWriters.h"
#include "analysis/NoiseRange.h"
#include "analysis/AcousticsCsv.h"
#include "analysis/RoomAcoustics.h"
#include "analysis/SignalPresence.h"
#include "analysis/StagedFiles.h"
#include "measure/SweepGenerator.h"
#include "common/HookedAlloc.h"
#include "common/ParallelFor.h"
#include "log/Log.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <new>
#include <utility>

const char* const outOfMemoryMessage = "Not enough memory to analyse the measurement";
const char* const analysisStoppedMessage = "Analysis stopped: no impulse response file was written";

namespace
{
// ---- the response set ------------------------------------------------------------------------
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

template <typename T>
struct HookedBlock
{
    T* data = nullptr;
    explicit HookedBlock (std::size_t count) : data (hookedAllocArray<T> (count)) {}
    explicit HookedBlock (T* block) : data (block) {}
    ~HookedBlock() { hookedFree (data); }
    HookedBlock (const HookedBlock&) = delete;
    HookedBlock& operator= (const HookedBlock&) = delete;
};

std::string format (const char* pattern, double a, double b = 0.0)
{
    char text[128];
    std::snprintf (text, sizeof (text), pattern, a, b);
    return text;
}

// ---- checks ----------------------------------------------------------------------------------
long long responseLengthOf (const MeasurementParams& params)
{
    return params.isMls ? static_cast<long long> (params.mlsLength)
                        : static_cast<long long> (params.sweepSamples) + params.gapSamples;
}

// Empty when the recording can be analysed, else why not.
std::string checkRecording (const MeasurementParams& p, const RecordingView& rec, const OutputSettings& out)
{
    if (p.numPlayChan <= 0 || p.numRecChan <= 0 || p.numPlayChan > 1024 || p.numRecChan > 1024)
        return "No impulse responses to analyse: no output or input channel was measured";
    if (rec.recordBuffer == nullptr || rec.numDeviceInputs < p.numRecChan || rec.totalSamples < 0)
        return "No impulse responses to analyse: the recording is missing";
    if (p.sampleRate <= 0)
        return "No impulse responses to analyse: no sample rate";

    const auto length = responseLengthOf (p);
    if (length <= 0 || length > INT_MAX / 2)
        return "No impulse responses to analyse: the response length is out of range";
    if (p.isMls && (p.mlsPeriods <= 0 || rec.mlsSequence == nullptr))
        return "No impulse responses to analyse: the sequence is missing";
    if (! p.isMls && p.sweep.numSamples() <= 0)
        return "No impulse responses to analyse: the sweep is empty";
    if (out.formatIndex < 0 || out.formatIndex > 3)
        return "No output format selected";
    return {};
}

// ---- 1. extraction ----------------------------------------------------------------------------
// count samples of one input channel from startFrame on. Frames outside the recording (a
// segment whose rounding reaches past its end) read as silence.
void copySegment (const RecordingView& rec, int channel, long long startFrame, int count, int16_t* segment)
{
    for (int k = 0; k < count; ++k)
    {
        const long long frame = startFrame + k;
        segment[k] = frame >= 0 && frame < rec.totalSamples
                         ? rec.recordBuffer[frame * rec.numDeviceInputs + channel]
                         : int16_t { 0 };
    }
}

long long slotStart (const MeasurementParams& p, const RecordingView& rec, int output)
{
    return static_cast<long long> (p.initDelaySamples) + static_cast<long long> (output) * rec.slotSamples;
}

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

bool stopRequestedBy (const PipelineControl& control)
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

// Computes every response of the set with makeResponse (o, i, segment), each on whichever
// worker is free, with a segment buffer of segmentLength samples per response (none, and a
// null segment, for 0). False when a buffer could not be had or the run was cancelled (the
// set keeps what was made; its destructor releases it).
template <typename MakeResponse>
bool analyseAll (ResponseSet& set, long long segmentLength, const PipelineControl& control,
                 ProgressSpan span, MakeResponse makeResponse)
{
    if (segmentLength > INT_MAX)
        return false;

    return forEachResponse (set.count(), control, span, [&] (int r)
    {
        HookedBlock<int16_t> segment (segmentLength > 0 ? hookedAllocArray<int16_t> (static_cast<std::size_t> (segmentLength))
                                                        : nullptr);
        float* response = segment.data != nullptr || segmentLength == 0
                              ? makeResponse (r / set.numInputs, r % set.numInputs, segment.data)
                              : nullptr;
        set.arrays[r] = response;
        return response != nullptr;
    });
}

bool analyseMls (const MeasurementParams& p, const RecordingView& rec, ResponseSet& set,
                 const PipelineControl& control, ProgressSpan span)
{
    const int L = p.mlsLength;
    const long long segmentLength = static_cast<long long> (L) * p.mlsPeriods;

    return analyseAll (set, segmentLength, control, span, [&] (int o, int i, int16_t* segment)
    {
        // The first period only brings the room into its steady state.
        copySegment (rec, i, slotStart (p, rec, o) + L, static_cast<int> (segmentLength), segment);
        return correlateMls (rec.mlsSequence, L, segment, p.mlsPeriods);
    });
}

bool analyseSweep (const MeasurementParams& p, const RecordingView& rec, ResponseSet& set,
                   const PipelineControl& control, ProgressSpan span)
{
    // One inverse filter, transformed and divided by the energy once, for every pair; the
    // workers only read it. Its transform is done by the worker that takes the first pair
    // (index 0 is always taken first), while the others transform their segments' first
    // blocks; they wait for it before they multiply.
    KernelSpectrum inverse;
    if (! beginSweepDeconvolution (p.sweep, set.length, inverse))
        return false;
    std::promise<bool> transformed;
    const std::shared_future<bool> inverseDone = transformed.get_future().share();

    // Each segment is read from the recording as it is transformed.
    const bool ok = analyseAll (set, 0, control, span, [&] (int o, int i, int16_t*)
    {
        if (o == 0 && i == 0)
            transformed.set_value (finishSweepDeconvolution (inverse));
        const std::function<bool()> inverseReady = [done = inverseDone] { return done.get(); };
        return deconvolveSweep (inverse, rec.recordBuffer + i, rec.numDeviceInputs, rec.totalSamples,
                                slotStart (p, rec, o), set.length, inverseReady);
    });
    releaseKernelSpectrum (inverse);
    return ok;
}

// ---- 1b. the harmonics of a sweep ------------------------------------------------------------
// The exponential sweep puts each harmonic's response ahead of the linear one, into lags the
// linear deconvolution leaves out: the segment of every path is deconvolved once more over
// those lags. Each order's responses have one length across the paths, so each order is a
// set of its own, written like the linear one.
struct HarmonicSets
{
    ResponseSet orders[highestHarmonic - 1];    // harmonic k at k - 2, when kept
    std::vector<DistortionCurves> curves;       // per response, when asked for
    std::string problem;                        // why there are none
};

bool analyseHarmonics (const MeasurementParams& p, const RecordingView& rec, int segmentLength, bool keepOrders,
                       bool makeCurves, HarmonicSets& sets, const PipelineControl& control, ProgressSpan span)
{
    const HarmonicExtractor extractor (p.sweep, segmentLength);
    if (! extractor.ready())
    {
        sets.problem = extractor.problem();
        return false;
    }

    const int count = p.numPlayChan * p.numRecChan;
    std::vector<std::string> problems (static_cast<std::size_t> (count));
    for (int k = 2; keepOrders && k <= highestHarmonic; ++k)
        if (! sets.orders[k - 2].allocate (p.numPlayChan, p.numRecChan, extractor.responseLength (k)))
        {
            sets.problem = outOfMemoryMessage;
            return false;
        }
    if (makeCurves)
        sets.curves.resize (static_cast<std::size_t> (count));

    const bool allDone = forEachResponse (count, control, span, [&] (int r)
    {
        auto& problem = problems[static_cast<std::size_t> (r)];
        try
        {
            HookedBlock<int16_t> segment (static_cast<std::size_t> (segmentLength));
            if (segment.data == nullptr)
                throw std::bad_alloc();
            copySegment (rec, r % p.numRecChan, slotStart (p, rec, r / p.numRecChan), segmentLength, segment.data);

            const auto harmonics = extractor.extract (segment.data, segmentLength);
            if (! harmonics.valid)
                problem = harmonics.error;

            for (int k = 2; keepOrders && problem.empty() && k <= highestHarmonic; ++k)
            {
                const auto& samples = harmonics.responses[static_cast<std::size_t> (k - 1)];
                float* copy = hookedAllocArray<float> (samples.size());
                if (copy == nullptr)
                    throw std::bad_alloc();
                std::copy (samples.begin(), samples.end(), copy);
                sets.orders[k - 2].arrays[r] = copy;
            }
            if (makeCurves && problem.empty())
                sets.curves[static_cast<std::size_t> (r)] = extractor.curves (harmonics);
        }
        catch (const std::bad_alloc&)
        {
            problem = outOfMemoryMessage;
        }

        return problem.empty();
    });

    for (const auto& problem : problems)
        if (! problem.empty())
        {
            sets.problem = problem;
            break;
        }
    if (! allDone && sets.problem.empty())
        sets.problem = analysisStoppedMessage;
    if (! sets.problem.empty())
        sets.curves.clear();
    return sets.problem.empty();
}

// ---- 2. normalisation -------------------------------------------------------------------------
// Returns the gain applied, and the set's peak after it in peakAfter: rounding is monotonic,
// so the largest scaled magnitude is the scaled peak, and the crop need not search again.
float normalise (ResponseSet& set, std::string& summary, float& peakAfter)
{
    const float peak = peakAbs (set.arrays, set.length, set.count());
    float gain = 1.0f;
    peakAfter = peak;

    if (peak > 0.0f)
    {
        gain = 1.0f / peak;
        for (int r = 0; r < set.count(); ++r)
            scaleFloats (set.arrays[r], set.length, gain);
        peakAfter = peak * gain;
    }

    const float gainDb = 20.0f * static_cast<float> (std::log10 (static_cast<double> (gain)));
    summary += format ("Applied %.1f dB normalization gain. ", static_cast<double> (gainDb));
    return gain;
}

// ---- 3. crop ----------------------------------------------------------------------------------
// Whether any of x[first .. first+count-1] lies above threshold (no early exit, so the
// comparisons run in vector registers).
bool anyAboveIn (const float* x, int first, int count, float threshold)
{
    int hit = 0;
    for (int k = first; k < first + count; ++k)
        hit |= std::fabs (x[k]) > threshold ? 1 : 0;
    return hit != 0;
}

// First index of x[0 .. length-1] above threshold, or length.
int firstAbove (const float* x, int length, float threshold)
{
    constexpr int chunk = 64;
    int k = 0;
    while (k + chunk <= length && ! anyAboveIn (x, k, chunk, threshold))
        k += chunk;
    for (; k < length; ++k)
        if (std::fabs (x[k]) > threshold)
            return k;
    return length;
}

// Last index of x[from .. length-1] above threshold, or -1.
int lastAbove (const float* x, int from, int length, float threshold)
{
    constexpr int chunk = 64;
    int k = length;
    while (k - chunk >= from && ! anyAboveIn (x, k - chunk, chunk, threshold))
        k -= chunk;
    for (--k; k >= from; --k)
        if (std::fabs (x[k]) > threshold)
            return k;
    return -1;
}

// Keeps the range from the first to the last sample above the threshold, both included,
// of all responses alike. The arrays keep their blocks; the samples move to the front.
// knownPeak: the set's largest magnitude when known, else negative.
void crop (ResponseSet& set, float thresholdDb, int sampleRate, std::string& summary, float knownPeak)
{
    const float peak = knownPeak >= 0.0f && std::isfinite (knownPeak) ? knownPeak
                                                                        : peakAbs (set.arrays, set.length, set.count());
    const float threshold = static_cast<float> (std::pow (10.0, static_cast<double> (thresholdDb / 20.0f))) * peak;

    int start = 0;
    int end = set.length;

    if (peak > 0.0f)
    {
        // The first sample above the threshold in any response (0 if there is none), and
        // the last one from index 1 on (the end stays if there is none).
        start = set.length;
        int last = -1;
        for (int r = 0; r < set.count(); ++r)
        {
            start = std::min (start, firstAbove (set.arrays[r], set.length, threshold));
            last = std::max (last, lastAbove (set.arrays[r], 1, set.length, threshold));
        }
        if (start == set.length)
            start = 0;
        if (last >= 1)
            end = last + 1;
    }

    if (end <= start)
        return;

    for (int r = 0; r < set.count(); ++r)
        moveFloats (set.arrays[r] + start, set.arrays[r], end - start);
    set.length = end - start;
    set.stationaryNoise = { std::clamp (set.stationaryNoise.from - start, 0, set.length),
                            std::clamp (set.stationaryNoise.to - start, 0, set.length) };

    const auto rate = static_cast<float> (sampleRate);
    summary += format ("Cropped to %.3f sec starting at %.3f sec. ",
                       static_cast<double> (static_cast<float> (end - start) / rate),
                       static_cast<double> (static_cast<float> (start) / rate));
}

// ---- 4. writing -------------------------------------------------------------------------------
// Every file is written under a temporary name beside its target; the set is renamed into
// place once all are complete, so a run that fails or is stopped leaves the folder as it was.
struct FileWriter
{
    const MeasurementParams& params;
    const OutputSettings& output;
    const PipelineControl& control;
    PipelineResult& result;
    int filesToWrite = 1;
    std::string nameSuffix {};   // put before the extension of every name: "_H2" for harmonic 2
    StagedFiles staged {};
    int filesWritten = 0;

    // A stop between two files takes back the ones already written: a run is written whole
    // or not at all.
    bool stopped()
    {
        if (! stopRequestedBy (control))
            return false;
        staged.discard();
        result.cancelled = true;
        result.error = analysisStoppedMessage;
        return true;
    }

    void countWritten()
    {
        ++filesWritten;
        if (control.progress)
            control.progress (analysisShare + (1.0 - analysisShare) * static_cast<double> (filesWritten) / filesToWrite);
    }

    // The temporary for path, or empty with the error set.
    std::string stage (const std::string& path)
    {
        std::string temporary, reason;
        if (! staged.add (path, temporary, reason))
        {
            result.error = "Error creating file " + path + " : " + reason;
            return {};
        }
        return temporary;
    }

    bool write (const std::string& responsePath, const float* const* channels, int frames, int numChannels)
    {
        if (stopped())
            return false;

        const auto path = companionFile (responsePath, nameSuffix);
        result.writtenNames.push_back (fileNameOf (path));
        const auto temporary = stage (path);
        if (temporary.empty())
            return false;

        static constexpr int bitsOfFormat[] = { 0, 16, 24, 32 };
        const bool written = output.formatIndex == 0
                                 ? writeTextFile (temporary, channels, frames, numChannels, result.error, path)
                                 : writeWavFile (temporary, channels, frames, numChannels, params.sampleRate,
                                                 bitsOfFormat[output.formatIndex], result.error, path);
        // The WAV writer ends its message with the file library's text of the failure.
        const std::string memoryText = std::string (" : ") + afileErrorText (outOfMemory);
        if (! written && result.error.size() >= memoryText.size())
            result.outOfMemory = result.error.compare (result.error.size() - memoryText.size(), memoryText.size(), memoryText) == 0;

        if (written)
            countWritten();
        return written;
    }

    bool writeText (const std::string& path, const std::string& text)
    {
        if (stopped())
            return false;
        result.writtenNames.push_back (fileNameOf (path));
        const auto temporary = stage (path);
        if (temporary.empty())
            return false;
        const bool written = writeTextBytes (temporary, text, result.error, path);
        if (written)
            countWritten();
        return written;
    }

    // Puts the whole set in place; false (the error set, nothing of the set left) when it cannot.
    bool commit()
    {
        if (stopped())
            return false;
        std::string failedPath, reason;
        if (staged.commit (failedPath, reason))
            return true;
        result.error = "Error writing file " + failedPath + " : " + reason;
        return false;
    }
};

std::string joinedNames (const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

bool writeSingle (const ResponseSet& set, FileWriter& writer, const std::string& extension)
{
    HookedBlock<const float*> channels (static_cast<std::size_t> (set.count()));
    if (channels.data == nullptr)
    {
        writer.result.outOfMemory = true;
        writer.result.error = outOfMemoryMessage;
        return false;
    }

    for (int r = 0; r < set.count(); ++r)
        channels.data[r] = set.arrays[r];

    if (set.numOutputs == 2 && set.numInputs == 2)
    {
        int order[4];
        trueStereoOrder (writer.output.trueStereoIndex, order);
        for (int c = 0; c < 4; ++c)
            channels.data[c] = set.arrays[order[c]];
    }

    const auto path = makeSingleFile (writer.output.dirText, writer.output.fileText, extension);
    if (! writer.write (path, channels.data, set.length, set.count()))
        return false;

    if (writer.nameSuffix.empty())
        writer.result.summary += "Wrote a single " + std::to_string (set.count())
                                 + "-channel impulse response file: " + writer.result.writtenNames.front();
    return true;
}

bool writePerOutput (const ResponseSet& set, FileWriter& writer, const std::string& extension)
{
    for (int o = 0; o < set.numOutputs; ++o)
    {
        const auto path = makePerOutputFile (writer.output.dirText, writer.output.fileText, o,
                                             set.numOutputs, extension);
        if (! writer.write (path, set.outputRow (o), set.length, set.numInputs))
            return false;
    }

    if (writer.nameSuffix.empty())
        writer.result.summary += "Wrote " + std::to_string (set.numOutputs) + " " + std::to_string (set.numInputs)
                                 + "-channel impulse response files: " + joinedNames (writer.result.writtenNames);
    return true;
}

bool writePerResponse (const ResponseSet& set, FileWriter& writer, const std::string& extension)
{
    for (int o = 0; o < set.numOutputs; ++o)
        for (int i = 0; i < set.numInputs; ++i)
        {
            const auto path = makePerResponseFile (writer.output.dirText, writer.output.fileText, o,
                                                   set.numOutputs, i, set.numInputs, extension);
            if (! writer.write (path, set.outputRow (o) + i, set.length, 1))
                return false;
        }

    if (writer.nameSuffix.empty())
        writer.result.summary += "Wrote " + std::to_string (set.count()) + " mono impulse response files: "
                                 + joinedNames (writer.result.writtenNames);
    return true;
}

// The set in the chosen organisation; false when a file failed or the run was stopped.
bool writeOrganised (const ResponseSet& set, FileWriter& writer, const std::string& extension)
{
    switch (writer.output.outFileFmt)
    {
        case 0: return writeSingle (set, writer, extension);
        case 1: return writePerOutput (set, writer, extension);
        case 2: return writePerResponse (set, writer, extension);
        default: return true;   // no organisation chosen: nothing to write
    }
}

int filesPerSet (const ResponseSet& set, int outFileFmt)
{
    return outFileFmt == 0 ? 1 : outFileFmt == 1 ? set.numOutputs : outFileFmt == 2 ? set.count() : 0;
}

// The harmonic sets beside the linear one, "_H2" ... after each file's name.
bool writeHarmonicSets (const HarmonicSets& sets, FileWriter& writer, const std::string& extension)
{
    const auto firstName = writer.result.writtenNames.size();
    for (int k = 2; k <= highestHarmonic; ++k)
    {
        writer.nameSuffix = "_H" + std::to_string (k);
        if (! writeOrganised (sets.orders[k - 2], writer, extension))
            return false;
    }
    writer.nameSuffix.clear();

    const auto& names = writer.result.writtenNames;
    const auto count = names.size() - firstName;
    if (count > 0)
        writer.result.summary += "\nWrote " + std::to_string (count) + " harmonic response files: "
                                 + names[firstName] + (count > 2 ? " ... " : count == 2 ? ", " : "")
                                 + (count > 1 ? names.back() : std::string());
    return true;
}

// ---- 5. the acoustics -------------------------------------------------------------------------
// The room-acoustic parameters of every response as written. False when stopped or out of memory.
bool analyseAcoustics (const ResponseSet& set, int sampleRate, const PipelineControl& control, ProgressSpan span,
                       std::vector<RoomAcoustics>& results)
{
    results.resize (static_cast<std::size_t> (set.count()));
    return forEachResponse (set.count(), control, span, [&] (int r)
    {
        try
        {
            results[static_cast<std::size_t> (r)] = analyseRoomAcoustics (set.arrays[r], set.length, sampleRate,
                                                                          &set.stationaryNoise);
            return true;
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    });
}

bool writeAcousticsTable (const ResponseSet& set, const std::vector<RoomAcoustics>& acoustics, FileWriter& writer)
{
    std::vector<std::string> names;
    for (int r = 0; r < set.count(); ++r)
        names.push_back (responsePathName (r / set.numInputs, set.numOutputs, r % set.numInputs, set.numInputs));

    const auto path = makeSingleFile (writer.output.dirText, writer.output.fileText + "_acoustics", "csv");
    if (! writer.writeText (path, acousticsTableCsv (names, acoustics)))
        return false;
    writer.result.summary += "\nWrote the room-acoustic parameters: " + writer.result.writtenNames.back();
    return true;
}

PipelineResult failedForMemory (PipelineResult result)
{
    result.success = false;
    result.outOfMemory = true;
    result.error = outOfMemoryMessage;
    result.summary.clear();
    return result;
}
}

std::vector<std::string> plannedOutputFiles (const MeasurementParams& params, const OutputSettings& output)
{
    const std::string extension = fileExtension (output.formatIndex);
    std::vector<std::string> set;
    const int outputs = params.numPlayChan, inputs = params.numRecChan;
    if (output.outFileFmt == 0)
        set.push_back (makeSingleFile (output.dirText, output.fileText, extension));
    for (int o = 0; output.outFileFmt == 1 && o < outputs; ++o)
        set.push_back (makePerOutputFile (output.dirText, output.fileText, o, outputs, extension));
    for (int o = 0; output.outFileFmt == 2 && o < outputs; ++o)
        for (int i = 0; i < inputs; ++i)
            set.push_back (makePerResponseFile (output.dirText, output.fileText, o, outputs, i, inputs, extension));

    auto paths = set;
    for (int k = 2; ! params.isMls && output.writeHarmonics && k <= highestHarmonic; ++k)
        for (const auto& path : set)
            paths.push_back (companionFile (path, "_H" + std::to_string (k)));
    if (output.writeAcoustics)
        paths.push_back (makeSingleFile (output.dirText, output.fileText + "_acoustics", "csv"));
    return paths;
}

void trueStereoOrder (int itemIndex, int order[4])
{
    static constexpr int orders[3][4] = { { 0, 1, 2, 3 }, { 0, 3, 1, 2 }, { 0, 1, 3, 2 } };
    const auto& chosen = orders[itemIndex >= 0 && itemIndex < 3 ? itemIndex : 0];
    std::memcpy (order, chosen, sizeof (chosen));
}

PipelineResult processRecording (const MeasurementParams& params, const RecordingView& recording,
                                 const OutputSettings& output, const PipelineControl& control)
{
    PipelineResult result;

    if (auto problem = checkRecording (params, recording, output); ! problem.empty())
    {
        result.error = problem;
        return result;
    }

    ResponseSet set;
    if (! set.allocate (params.numPlayChan, params.numRecChan, static_cast<int> (responseLengthOf (params))))
        return failedForMemory (std::move (result));
    set.stationaryNoise = stationaryNoiseLags (params);

    // The progress bar's parts: the responses, their harmonics, the acoustics, then the files.
    const bool harmonicsWanted = ! params.isMls && (output.writeHarmonics || control.distortionCurves);
    const double acousticsFrom = output.writeAcoustics ? 0.8 * analysisShare : analysisShare;
    const ProgressSpan linearSpan { 0.0, harmonicsWanted ? 0.55 * acousticsFrom : acousticsFrom };

    const bool analysed = params.isMls ? analyseMls (params, recording, set, control, linearSpan)
                                       : analyseSweep (params, recording, set, control, linearSpan);
    if (stopRequestedBy (control))
    {
        result.cancelled = true;
        result.error = analysisStoppedMessage;
        return result;
    }
    if (! analysed)
        return failedForMemory (std::move (result));

    // Harmonics that cannot be had leave the linear responses standing; the summary says why.
    HarmonicSets harmonics;
    const bool harmonicsMade = harmonicsWanted
                               && analyseHarmonics (params, recording, set.length, output.writeHarmonics,
                                                    control.distortionCurves, harmonics, control,
                                                    { linearSpan.to, acousticsFrom });
    if (stopRequestedBy (control))
    {
        result.cancelled = true;
        result.error = analysisStoppedMessage;
        return result;
    }

    // Read before any gain or crop: the noise lags are those of the responses as made.
    result.warnings = signalPresenceWarnings (params, recording, set.arrays, set.length);
    if (logLevel > 0)   // ahead of the summary, as the user reads them
        for (const auto& warning : result.warnings)
            logMessage ("Pipeline", "%s", warning.c_str());

    float peak = -1.0f;   // not known yet
    if (output.normalize)
    {
        const float gain = normalise (set, result.summary, peak);
        for (int k = 2; harmonicsMade && output.writeHarmonics && k <= highestHarmonic; ++k)
            for (int r = 0; r < set.count(); ++r)
                scaleFloats (harmonics.orders[k - 2].arrays[r], harmonics.orders[k - 2].length, gain);
    }

    if (output.autoCrop)
        crop (set, output.cropThreshDb, params.sampleRate, result.summary, peak);

    std::vector<RoomAcoustics> acoustics;
    if (output.writeAcoustics && ! analyseAcoustics (set, params.sampleRate, control, { acousticsFrom, analysisShare }, acoustics))
    {
        if (stopRequestedBy (control))
        {
            result.cancelled = true;
            result.error = analysisStoppedMessage;
            return result;
        }
        return failedForMemory (std::move (result));
    }

    FileWriter writer { params, output, control, result };
    const bool writingHarmonics = harmonicsMade && output.writeHarmonics;
    writer.filesToWrite = filesPerSet (set, output.outFileFmt) * (writingHarmonics ? highestHarmonic : 1)
                          + (output.writeAcoustics ? 1 : 0);
    const std::string extension = fileExtension (output.formatIndex);

    const bool written = writeOrganised (set, writer, extension)
                         && (! writingHarmonics || writeHarmonicSets (harmonics, writer, extension))
                         && (! output.writeAcoustics || writeAcousticsTable (set, acoustics, writer))
                         && writer.commit();
    if (! written)
    {
        writer.staged.discard();
        result.summary.clear();
        result.writtenNames.clear();   // nothing of this run is on disk
        return result;
    }
    if (output.writeHarmonics && ! harmonicsMade)
        result.summary += "\nNo harmonic response files: "
                          + (params.isMls ? std::string ("an MLS measurement has none") : harmonics.problem);

    // The copies are for viewing only: without the memory for them the files still stand.
    if (control.keepResponses)
    {
        try
        {
            result.responses.reserve (static_cast<std::size_t> (set.count()));
            for (int r = 0; r < set.count(); ++r)
                result.responses.emplace_back (set.arrays[r], set.arrays[r] + set.length);
        }
        catch (const std::bad_alloc&)
        {
            result.responses.clear();
        }
    }

    if (harmonicsMade && control.distortionCurves)
        result.distortion = std::move (harmonics.curves);
    result.stationaryNoise = set.stationaryNoise;

    if (control.progress)
        control.progress (1.0);
    result.success = true;
    if (logLevel > 1)
        logMessage ("Pipeline", "%s", result.summary.c_str());
    return result;
}
