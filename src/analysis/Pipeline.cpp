// The analysis of one measurement, in the order it runs: the responses (ResponseExtraction),
// the harmonics of a sweep, normalisation and crop (PostProcessing), the acoustics, and the
// files (SetWriter), then the report.
#include "analysis/Pipeline.h"

#include "analysis/Convolution.h"
#include "analysis/OutputNaming.h"
#include "analysis/PostProcessing.h"
#include "analysis/ResponseExtraction.h"
#include "analysis/RoomAcoustics.h"
#include "analysis/SetWriter.h"
#include "analysis/SignalPresence.h"
#include "log/Log.h"

#include <climits>
#include <cstring>
#include <new>
#include <utility>

// Takes one recording through validation, extraction, gain, crop and acoustics to a staged set of
// files. processRecording allocates one ResponseSet, and correction, normalisation and crop alter
// it in place, so their order decides what the acoustics and the files see. Harmonics live in sets
// of their own and may fail without ending the run. After each long step a stop request is tested
// before the step's own failure, because a false return can mean either. The result is handed
// through the failure helpers by move, and success is set just before the normal return.
const char* const outOfMemoryMessage = "Not enough memory to analyse the measurement";
const char* const analysisStoppedMessage = "Analysis stopped: no impulse response file was written";

namespace
{
// Empty when the recording can be analysed, else why not (a badInput failure).
std::string checkRecording (const MeasurementParams& p, const RecordingView& rec, const OutputSettings& out)
{
    // The limit of 1024 on each side keeps the number of responses at 1024 * 1024 = 1048576 or
    // less, so products of the two counts fit an int.
    if (p.numPlayChan <= 0 || p.numRecChan <= 0 || p.numPlayChan > 1024 || p.numRecChan > 1024)
        return "No impulse responses to analyse: no output or input channel was measured";
    // Either buffer is enough, since the float one is read in place of the 16-bit one. The device
    // may have more inputs than were measured, but not fewer.
    if ((rec.recordBuffer == nullptr && rec.floatBuffer == nullptr) || rec.numDeviceInputs < p.numRecChan || rec.totalSamples < 0)
        return "No impulse responses to analyse: the recording is missing";
    if (p.sampleRate <= 0)
        return "No impulse responses to analyse: no sample rate";

    // The length is summed in long long, so that a sweep and gap too long for an int are seen here
    // rather than wrapped. Passing this test is what makes the later cast to int in
    // processRecording lossless.
    const auto length = responseLengthOf (p);
    if (length <= 0 || length > INT_MAX / 2)
        return "No impulse responses to analyse: the response length is out of range";
    if (p.isMls && (p.mlsPeriods <= 0 || rec.mlsSequence == nullptr))
        return "No impulse responses to analyse: the sequence is missing";
    if (! p.isMls && p.sweep.numSamples() <= 0)
        return "No impulse responses to analyse: the sweep is empty";
    if (! p.isMls && (p.averages < 1 || p.averages > Defaults::maxAverages))
        return "No impulse responses to analyse: " + std::to_string (p.averages) + " averages are out of range";
    if (out.formatIndex < 0 || out.formatIndex > 3)
        return "No output format selected";
    return {};
}

// The room-acoustic parameters of every response as written. False when stopped or out of memory.
bool analyseAcoustics (const ResponseSet& set, int sampleRate, const PipelineControl& control, ProgressSpan span,
                       std::vector<RoomAcoustics>& results)
{
    // Sized before the workers start, so that each one writes its own element and no reallocation
    // moves the vector under them.
    results.resize (static_cast<std::size_t> (set.count()));
    return forEachResponse (set.count(), control, span, [&] (int r)
    {
        // The exception becomes a false return inside the callback, which analyseAcoustics passes
        // on; the caller then tells a stop from a lack of memory.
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

// Takes the result by value so that callers can move it in and return it directly. The summary is
// emptied because correction, gain or crop may already have reported in it.
PipelineResult failedForMemory (PipelineResult result)
{
    result.success = false;
    result.error = { FailureCode::outOfMemory, outOfMemoryMessage };
    result.summary.clear();
    return result;
}

// success needs no change here, as it is still false at each place this is called.
PipelineResult stoppedOnRequest (PipelineResult result)
{
    result.error = { FailureCode::cancelled, analysisStoppedMessage };
    return result;
}
}

// Must follow the same naming as the writers. For 2 outputs and 2 inputs with one file per
// response there are 4 names; harmonics 2 to 5 add 16, and the acoustics table makes 21.
std::vector<std::string> plannedOutputFiles (const MeasurementParams& params, const OutputSettings& output)
{
    const std::string extension = fileExtension (output.formatIndex);
    std::vector<std::string> set;
    const int outputs = params.numPlayChan, inputs = params.numRecChan;
    if (output.outFileFmt == 0)
        set.push_back (makeSingleFile (output.dirText, output.fileText, extension));
    // The organisation test sits in the loop condition, so the loops of the organisations not
    // chosen run zero times.
    for (int o = 0; output.outFileFmt == 1 && o < outputs; ++o)
        set.push_back (makePerOutputFile (output.dirText, output.fileText, o, outputs, extension));
    for (int o = 0; output.outFileFmt == 2 && o < outputs; ++o)
        for (int i = 0; i < inputs; ++i)
            set.push_back (makePerResponseFile (output.dirText, output.fileText, o, outputs, i, inputs, extension));

    // A copy, because the loop below walks set while appending to paths; appending to the vector
    // being walked could invalidate its iterators. The order is the whole linear set, then the
    // whole of each harmonic.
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
    // Entries are output * 2 + input. Row 1, for example, writes output 0 input 0, output 1 input
    // 1 (1 * 2 + 1 = 3), output 0 input 1, then output 1 input 0.
    static constexpr int orders[3][4] = { { 0, 1, 2, 3 }, { 0, 3, 1, 2 }, { 0, 1, 3, 2 } };
    // An index outside 0 .. 2 falls back to the first row. chosen is a reference to an array, so
    // the sizeof below covers all four ints, not a pointer.
    const auto& chosen = orders[itemIndex >= 0 && itemIndex < 3 ? itemIndex : 0];
    std::memcpy (order, chosen, sizeof (chosen));
}

PipelineResult processRecording (const MeasurementParams& params, const RecordingView& recording,
                                 const OutputSettings& output, const PipelineControl& control)
{
    PipelineResult result;

    if (auto problem = checkRecording (params, recording, output); ! problem.empty())
    {
        result.error = { FailureCode::badInput, std::move (problem) };
        return result;
    }

    // The calibration is read before anything is measured from the recording, so that a file
    // that cannot be used stops the run at once; its correction filter is made here too.
    std::vector<float> correction;
    if (! output.calibrationFile.empty())
    {
        auto read = readCalibrationFile (output.calibrationFile);
        if (! read.ok)
        {
            result.error = { FailureCode::badInput, std::move (read.error.text) };
            return result;
        }
        // correction stays empty unless it is asked for, and that emptiness is what skips the
        // correction step further down.
        if (output.calibrateResponses)
        {
            // Made before the calibration is moved into the result, since the move below leaves
            // read.calibration unspecified.
            correction = calibrationCorrectionFilter (read.calibration, params.sampleRate);
            if (correction.empty())
                return failedForMemory (std::move (result));
        }
        result.calibration = std::move (read.calibration);
    }

    ResponseSet set;
    if (! set.allocate (params.numPlayChan, params.numRecChan, static_cast<int> (responseLengthOf (params))))
        return failedForMemory (std::move (result));
    // These lags refer to the uncropped responses; crop shifts them together with the samples.
    set.stationaryNoise = stationaryNoiseLags (params);

    // The progress bar's parts: the responses, their harmonics, the acoustics, then the files.
    const bool harmonicsWanted = ! params.isMls && (output.writeHarmonics || control.distortionCurves);
    // With harmonics and acoustics both wanted, the linear responses end at 0.55 * 0.8 = 0.44 of
    // analysisShare, the harmonics at 0.8 of it, and the acoustics take the last fifth.
    const double acousticsFrom = output.writeAcoustics ? 0.8 * analysisShare : analysisShare;
    const ProgressSpan linearSpan { 0.0, harmonicsWanted ? 0.55 * acousticsFrom : acousticsFrom };

    const bool analysed = params.isMls ? analyseMls (params, recording, set, control, linearSpan)
                                       : analyseSweep (params, recording, set, control, linearSpan);
    if (stopRequestedBy (control))
        return stoppedOnRequest (std::move (result));
    if (! analysed)
        return failedForMemory (std::move (result));

    // Harmonics that cannot be had leave the linear responses standing; the summary says why.
    HarmonicSets harmonics;
    // Needs set.length before the crop, since it is the length of the segment read from the
    // recording. The order sets are filled just for writeHarmonics and the curves just for
    // distortionCurves.
    const bool harmonicsMade = harmonicsWanted
                               && analyseHarmonics (params, recording, set.length, output.writeHarmonics,
                                                    control.distortionCurves, harmonics, control,
                                                    { linearSpan.to, acousticsFrom });
    if (stopRequestedBy (control))
        return stoppedOnRequest (std::move (result));

    // Read before any gain or crop: the noise lags are those of the responses as made.
    result.warnings = signalPresenceWarnings (params, recording, set.arrays, set.length);
    if (logLevel > 0)   // ahead of the summary, as the user reads them
        for (const auto& warning : result.warnings)
            logMessage ("Pipeline", "%s", warning.text.c_str());

    if (! correction.empty())
    {
        // The span has no width, so the bar stands still during this step. The filter is shared by
        // the workers, and each call changes one response; the harmonic sets are not corrected.
        const bool corrected = forEachResponse (set.count(), control, { acousticsFrom, acousticsFrom }, [&] (int r)
        {
            return applyCorrectionFilter (correction, set.arrays[r], set.length);
        });
        if (stopRequestedBy (control))
            return stoppedOnRequest (std::move (result));
        if (! corrected)
            return failedForMemory (std::move (result));
        // result.calibration holds a value here, because a filter that is not empty was made from
        // it.
        result.summary += "Corrected by the calibration file " + result.calibration->fileName() + " (boosts limited to "
                          + std::to_string (static_cast<int> (maximumCorrectionBoostDb)) + " dB). ";
    }

    // A negative value makes crop measure the peak itself. normalise replaces it with the peak
    // after the gain, which saves a second scan; any step that changes levels between the two
    // would make it stale.
    float peak = -1.0f;   // not known yet
    if (output.normalize)
    {
        const float gain = normalise (set, result.summary, peak);
        // Harmonics get the gain of the linear set, not one of their own, so their level relative
        // to it is kept. orders[0] holds harmonic 2, hence k - 2.
        for (int k = 2; harmonicsMade && output.writeHarmonics && k <= highestHarmonic; ++k)
            for (int r = 0; r < set.count(); ++r)
                scaleFloats (harmonics.orders[k - 2].arrays[r], harmonics.orders[k - 2].length, gain);
    }

    // Shortens the linear set alone; the harmonic sets keep their own lengths.
    if (output.autoCrop)
        crop (set, output.cropThreshDb, params.sampleRate, result.summary, peak);

    std::vector<RoomAcoustics> acoustics;
    // Runs after gain and crop, so the table describes the samples that go into the files.
    if (output.writeAcoustics && ! analyseAcoustics (set, params.sampleRate, control, { acousticsFrom, analysisShare }, acoustics))
    {
        if (stopRequestedBy (control))
            return stoppedOnRequest (std::move (result));
        return failedForMemory (std::move (result));
    }

    SetWriter writer { params, output, control, result };
    const bool writingHarmonics = harmonicsMade && output.writeHarmonics;
    // The linear set counts as order 1, so orders 1 to highestHarmonic make highestHarmonic sets.
    // With 4 files per set and harmonics up to 5 that is 20, plus 1 for the acoustics table.
    writer.filesToWrite = filesPerSet (set, output.outFileFmt) * (writingHarmonics ? highestHarmonic : 1)
                          + (output.writeAcoustics ? 1 : 0);
    const std::string extension = fileExtension (output.formatIndex);

    // The chain stops at the first failure, so commit is reached only when every wanted file has
    // been staged.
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
    // For a sweep, problem was filled by analyseHarmonics, which must have run and failed to get
    // here.
    if (output.writeHarmonics && ! harmonicsMade)
        result.summary += "\nNo harmonic response files: "
                          + (params.isMls ? std::string ("an MLS measurement has none") : harmonics.problem.text);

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
            // Drops a partial copy, so that a viewer gets either all responses or none.
            result.responses.clear();
        }
    }

    if (harmonicsMade && control.distortionCurves)
        result.distortion = std::move (harmonics.curves);
    // Taken after the crop, so the range indexes the responses as written.
    result.stationaryNoise = set.stationaryNoise;

    if (control.progress)
        control.progress (1.0);
    result.success = true;
    if (logLevel > 1)
        logMessage ("Pipeline", "%s", result.summary.c_str());
    return result;
}
