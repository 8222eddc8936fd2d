// The measurement session, in the order a measurement goes through it: start, the run on the
// device, the analysis on its own thread, the outcome; then stop, which can come at any time.
#include "session/MeasurementSession.h"

#include "analysis/OutputNaming.h"
#include "analysis/SetWriter.h"
#include "analysis/StagedFiles.h"
#include "analysis/TimingReference.h"
#include "log/Log.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace
{
// The WAV files of a written set's responses (the first paths of the run, before any harmonic
// set or table) and the response each of their channels holds: output-major, but for a 2 x 2
// single file in its chosen channel order. None for responses written as text.
void recordWrittenFiles (MeasuredResponseSet& set, const MeasurementParams& params, const OutputSettings& output)
{
    const int inputs = writtenInputCount (params);
    const int count = params.numPlayChan * inputs;
    const int files = filesPerSet (params.numPlayChan, count, output.outFileFmt);
    const auto paths = plannedOutputFiles (params, output);
    if (output.formatIndex == 0 || files == 0 || static_cast<int> (paths.size()) < files)
        return;
    for (int f = 0; f < files; ++f)
        set.files.push_back (absolutePath (paths[static_cast<size_t> (f)]));
    for (int r = 0; r < count; ++r)
        set.channelResponses.push_back (r);
    if (output.outFileFmt == 0 && params.numPlayChan == 2 && inputs == 2)
        trueStereoOrder (output.trueStereoIndex, set.channelResponses.data());
}

std::string localDateTime()
{
    const std::time_t now = std::time (nullptr);
    std::tm local {};
    localtime_r (&now, &local);
    char text[32];
    std::strftime (text, sizeof (text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}
} // namespace

const char* const deviceStoppedMessage = "The audio device stopped during the measurement: nothing was written.";

std::string SessionReport::message() const
{
    std::string text;
    for (const auto& warning : warnings)
        text += warning.text + "\n";
    if (! text.empty())
        text += "\n";
    return text + (outcome == SessionOutcome::written ? summary : error.text);
}

std::string SessionReport::repeatedText() const
{
    if (repeatedOutputs.empty())
        return {};
    if (repeatedOutputs.size() == 1)
        return "Output " + std::to_string (repeatedOutputs.front() + 1) + " was measured again after a dropout.";

    std::string list;
    for (std::size_t k = 0; k < repeatedOutputs.size(); ++k)
        list += (k == 0 ? "" : k + 1 == repeatedOutputs.size() ? " and " : ", ") + std::to_string (repeatedOutputs[k] + 1);
    return "Outputs " + list + " were measured again after dropouts.";
}

std::string SessionReport::writtenTitle() const
{
    // Files of an input that brought nothing back are no measurement, and the title says so. A
    // dropout or a clipped input leaves responses worth a look: the warning icon is enough.
    const bool noSignal = std::any_of (warnings.begin(), warnings.end(), [] (const Warning& w) { return meansNoSignal (w.code); });
    return noSignal ? "Warning" : "Impulse response written";
}

MeasurementSession::MeasurementSession() = default;

MeasurementSession::~MeasurementSession()
{
    stop();
}

// ---- start -----------------------------------------------------------------------------------
std::string MeasurementSession::start (const MeasurementParams& newParams, const OutputSettings& newOutput,
                                       SessionDevice& newDevice, int deviceOutputs, int deviceInputs)
{
    if (isBusy())
        return "A measurement is already running";

    // A calibration file that cannot be used would fail the analysis after the measurement,
    // and the recording with it: it is refused before anything is played. (The analysis
    // reads it again, so a file changed in between is still caught there.)
    if (! newOutput.calibrationFile.empty())
        if (auto calibration = readCalibrationFile (newOutput.calibrationFile); ! calibration.ok)
            return calibration.error.text;

    // Nothing calls the engine now (idle or finished), so the old buffers can go. Parameters
    // that cannot be laid out are refused before anything is allocated.
    std::string error;
    if (! buildPlayBuffer (engine, newParams, deviceOutputs, deviceInputs, error))
        return error;

    params = newParams;
    output = newOutput;
    lastReport = {};
    progressDone.store (0.0, std::memory_order_release);
    cancelRequested.store (false, std::memory_order_release);
    analysisDone.store (false, std::memory_order_release);

    // The device is stopped: the whole timeline is the one it will play.
    repeatedOutput.store (-1, std::memory_order_release);
    repeatEngine.reset();
    spoiled.assign (static_cast<std::size_t> (params.numPlayChan), false);
    repeats.assign (static_cast<std::size_t> (params.numPlayChan), 0);
    inputsAtStart = deviceInputs;

    resetPlayback (engine);
    if (! newDevice.start (*this))
    {
        newDevice.stop();
        return "The audio device could not be started, check Audio Settings";
    }
    device = &newDevice;
    beginWatch (engine);
    currentState = SessionState::measuring;
    return {};
}

void MeasurementSession::beginWatch (const EngineState& timeline)
{
    watch.begin (device->dropoutCount(), timeline.firstSlotFrame, timeline.slotSamples, timeline.numSlots,
                 static_cast<int> (dropoutMarginSeconds * params.sampleRate));
    lastSeenPlayPos = 0;
    lastPlayMove = std::chrono::steady_clock::now();
}

MeasureProgress MeasurementSession::measureProgress() const
{
    MeasureProgress progress;
    progress.numOutputs = params.numPlayChan;
    const auto& timeline = currentState == SessionState::measuring ? playingEngine() : engine;
    if (params.sampleRate <= 0 || timeline.totalSamples <= 0)
        return progress;

    const int played = std::min (timeline.playPos.load (std::memory_order_acquire), timeline.totalSamples);
    const int intoSlots = played - timeline.firstSlotFrame;
    const int again = repeatedOutput.load (std::memory_order_acquire);
    progress.output = again >= 0 ? again
                      : intoSlots > 0 && timeline.slotSamples > 0
                          ? std::min (intoSlots / timeline.slotSamples, params.numPlayChan - 1)
                          : 0;
    progress.elapsedSeconds = static_cast<double> (played) / params.sampleRate;
    progress.remainingSeconds = static_cast<double> (timeline.totalSamples - played) / params.sampleRate;
    return progress;
}

double MeasurementSession::analysisProgress() const
{
    return progressDone.load (std::memory_order_acquire);
}

// ---- the run ends ----------------------------------------------------------------------------
bool MeasurementSession::deviceHasGone (std::string& detail)
{
    if (device->hasFailed (detail))
        return true;

    // A device can also go silent without a word (an ALSA stream whose server has gone blocks
    // until its own timeout, then ends its thread). The position must keep moving.
    const int position = playingEngine().playPos.load (std::memory_order_acquire);
    const auto now = std::chrono::steady_clock::now();
    if (position != lastSeenPlayPos)
    {
        lastSeenPlayPos = position;
        lastPlayMove = now;
        return false;
    }
    return std::chrono::duration<double> (now - lastPlayMove).count() > deviceSilentSeconds;
}

bool MeasurementSession::update()
{
    std::string detail;
    if (currentState == SessionState::measuring && ! playingEngine().playDone.load (std::memory_order_acquire)
        && deviceHasGone (detail))
    {
        device->abandon();
        device->stop();
        device = nullptr;
        if (repeatedOutput.load (std::memory_order_acquire) >= 0)
        {
            // The first run's recording is whole: it is analysed as it is.
            giveUpRepeats ("The audio device stopped while output " + std::to_string (repeatedOutput.load() + 1)
                           + " was measured again" + (detail.empty() ? std::string() : ": " + detail));
            return true;
        }
        lastReport = {};
        lastReport.outcome = SessionOutcome::failed;
        lastReport.error = { FailureCode::deviceStopped, deviceStoppedMessage };
        if (! detail.empty())
            lastReport.error.text += " The device reported: " + detail;
        if (logLevel > 0)
            logMessage ("Session", "%s", lastReport.error.text.c_str());
        currentState = SessionState::finished;
        return true;
    }

    if (currentState == SessionState::measuring)
    {
        auto& timeline = playingEngine();
        const bool played = timeline.playDone.load (std::memory_order_acquire);
        // The count first, then the position: the dropouts counted lie before that position.
        const int dropoutsNow = device->dropoutCount();
        watch.read (dropoutsNow, played ? timeline.totalSamples : timeline.playPos.load (std::memory_order_acquire));
        if (repeatedOutput.load (std::memory_order_acquire) >= 0)
            showRepeatPeaks();
        if (! played)
            return false;

        // Once the device has stopped, the recording and the clip counts are ours.
        device->stop();
        timelinePlayed();
        return true;
    }

    if (currentState == SessionState::analysing && analysisDone.load (std::memory_order_acquire))
    {
        finishAnalysis();
        return true;
    }

    return false;
}

void MeasurementSession::timelinePlayed()
{
    lastReport.dropouts += watch.dropouts();
    const int again = repeatedOutput.load (std::memory_order_acquire);
    if (again < 0)
    {
        for (int o = 0; o < params.numPlayChan; ++o)
            spoiled[static_cast<std::size_t> (o)] = watch.isDamaged (o);
    }
    else if (! watch.anyDamaged() && copyRecordedSlot (engine, again, *repeatEngine))
    {
        spoiled[static_cast<std::size_t> (again)] = false;
        lastReport.repeatedOutputs.push_back (again);
        std::sort (lastReport.repeatedOutputs.begin(), lastReport.repeatedOutputs.end());
    }

    // The next output still spoiled that may be measured again, in the order of the outputs.
    for (int o = 0; o < params.numPlayChan; ++o)
        if (spoiled[static_cast<std::size_t> (o)] && repeats[static_cast<std::size_t> (o)] < maxRepeatsPerOutput)
        {
            if (! startRepeat (o))
                giveUpRepeats ("Output " + std::to_string (o + 1) + " could not be measured again");
            return;
        }

    repeatedOutput.store (-1, std::memory_order_release);
    device = nullptr;
    finishMeasuring();
}

bool MeasurementSession::startRepeat (int again)
{
    ++repeats[static_cast<std::size_t> (again)];
    if (logLevel > 0)
        logMessage ("Session", "Dropout during the signal of output %d: measuring it again", again + 1);

    // The device is stopped: nothing plays either timeline while they are changed.
    repeatedOutput.store (-1, std::memory_order_release);
    if (repeatEngine == nullptr)
        repeatEngine = std::make_unique<EngineState>();
    auto single = params;
    single.numPlayChan = 1;
    std::string error;
    if (! buildPlayBuffer (*repeatEngine, single, 1, inputsAtStart, error))
        return false;
    resetPlayback (*repeatEngine);
    repeatedOutput.store (again, std::memory_order_release);

    if (! device->start (*this))
    {
        device->stop();
        repeatedOutput.store (-1, std::memory_order_release);
        return false;
    }
    beginWatch (*repeatEngine);
    return true;
}

void MeasurementSession::giveUpRepeats (const std::string& why)
{
    if (logLevel > 0)
        logMessage ("Session", "%s", why.c_str());
    repeatedOutput.store (-1, std::memory_order_release);
    device = nullptr;
    finishMeasuring();
}

void MeasurementSession::showRepeatPeaks()
{
    // The meters read the whole timeline's peaks, which no device writes meanwhile: the
    // repeat's are shown there, its one output at that output's place.
    auto& single = *repeatEngine;
    if (! single.peaksFresh.exchange (false, std::memory_order_acq_rel))
        return;
    const int again = repeatedOutput.load (std::memory_order_acquire);
    for (int c = 0; c < maxMeteredChannels; ++c)
    {
        engine.inPeak[c].store (single.inPeak[c].load (std::memory_order_acquire), std::memory_order_release);
        engine.outPeak[c].store (c == again ? single.outPeak[0].load (std::memory_order_acquire) : 0.0f, std::memory_order_release);
    }
    engine.peaksFresh.store (true, std::memory_order_release);
}

void MeasurementSession::finishMeasuring()
{
    // The repeat's buffers stay until the next start: a device given up as gone may not have
    // left its last block yet.
    collectWarnings();
    // The log, like the result, begins with the warnings.
    if (logLevel > 0)
    {
        if (! lastReport.repeatedOutputs.empty())
            logMessage ("Session", "%s", lastReport.repeatedText().c_str());
        for (const auto& warning : lastReport.warnings)
            logMessage ("Session", "%s", warning.text.c_str());
    }
    startAnalysis();
}

void MeasurementSession::collectWarnings()
{
    auto& report = lastReport;

    // Dropouts whose every output was measured again cleanly have left no trace.
    const bool stillSpoiled = std::find (spoiled.begin(), spoiled.end(), true) != spoiled.end();
    if (report.dropouts > 0 && stillSpoiled)
        report.warnings.push_back ({ WarningCode::dropouts,
                                     "Warning: the audio device reported " + std::to_string (report.dropouts)
                                         + (report.dropouts == 1 ? " dropout" : " dropouts")
                                         + " during the measurement. The responses may be damaged; measure again." });

    for (int i = 0; i < params.numRecChan; ++i)
        for (int o = 0; o < params.numPlayChan; ++o)
            if (const auto samples = clippedSamples (engine, i, o); samples > 0)
                report.clipping.push_back ({ i, o, samples });

    for (const auto& clip : report.clipping)
        report.warnings.push_back ({ WarningCode::clipping,
                                     "Warning: input " + std::to_string (clip.input + 1) + " clipped ("
                                         + std::to_string (clip.samples) + " samples at full scale) during the signal of output "
                                         + std::to_string (clip.output + 1) + ". Lower the level and measure again." });
}

// ---- the analysis ----------------------------------------------------------------------------
void MeasurementSession::startAnalysis()
{
    currentState = SessionState::analysing;
    analysisDone.store (false, std::memory_order_release);

    const RecordingView recording { engine.recordBuffer, engine.numDeviceInputs, engine.totalSamples,
                                    engine.slotSamples, engine.mlsSequence, engine.recordFloat };

    // The thread reads the recording and the parameters, which stay unchanged until it is
    // joined (start refuses while analysing), and hands its result over through analysisDone.
    analysisThread = std::thread ([this, recording]
    {
        PipelineControl control;
        control.keepResponses = keepResponses;
        control.distortionCurves = keepResponses;   // shown beside the responses (sweep only)
        control.cancelled = [this] { return cancelRequested.load (std::memory_order_acquire); };
        control.progress = [this] (double fraction)
        {
            // Responses finish in any order on the workers; the fraction shown never goes back.
            double shown = progressDone.load (std::memory_order_relaxed);
            while (fraction > shown && ! progressDone.compare_exchange_weak (shown, fraction, std::memory_order_acq_rel)) {}
        };

        // The pipeline turns a failed allocation into its result; anything that still escapes
        // it ends this run as failed rather than the program.
        try
        {
            analysisResult = processRecording (params, recording, output, control);
        }
        catch (const std::exception&)
        {
            analysisResult = PipelineResult();
            analysisResult.error = { FailureCode::outOfMemory, outOfMemoryMessage };
        }
        analysisDone.store (true, std::memory_order_release);
    });
}

void MeasurementSession::joinAnalysis()
{
    if (analysisThread.joinable())
        analysisThread.join();
}

void MeasurementSession::finishAnalysis()
{
    joinAnalysis();
    auto result = std::move (analysisResult);
    analysisResult = {};
    auto& report = lastReport;

    report.summary = result.summary;
    if (result.success && ! report.repeatedOutputs.empty())
        report.summary = report.repeatedText() + (result.summary.empty() ? "" : "\n" + result.summary);
    report.error = result.error;
    report.writtenNames = result.writtenNames;
    report.timeZeroSamples = result.timeZeroSamples;
    report.referenceLatencies = result.referenceLatencies;
    report.outcome = result.success ? SessionOutcome::written
                     : result.error.code == FailureCode::cancelled ? SessionOutcome::stopped
                                                                   : SessionOutcome::failed;
    // The analysis has logged its own warnings already.
    report.analysisWarnings = static_cast<int> (result.warnings.size());
    report.warnings.insert (report.warnings.end(), result.warnings.begin(), result.warnings.end());

    if (result.success && ! result.responses.empty())
    {
        auto set = std::make_shared<MeasuredResponseSet>();
        set->source = "Measurement";
        set->folder = outputDirectory (output.dirText);
        set->dateTime = localDateTime();
        set->type = params.isMls ? "MLS" : "Sweep";
        set->signalSeconds = params.isMls ? static_cast<double> (params.mlsLength) * (params.mlsPeriods + 1) / params.sampleRate
                                          : static_cast<double> (params.sweepSamples) / params.sampleRate;
        set->sampleRate = params.sampleRate;
        set->absoluteLevel = ! output.normalize;
        set->stationaryNoise = result.stationaryNoise;
        set->calibration = std::move (result.calibration);
        if (! params.isMls)
        {
            set->excitedLowHz = params.sweep.startFreq;
            set->excitedHighHz = params.sweep.endFreq;
        }
        // The whole set's: dropouts and the inputs without a signal (clipping goes with its paths).
        for (const auto& warning : report.warnings)
            if (warning.code != WarningCode::clipping)
                set->warnings.push_back (warning);

        // The inputs as written and named: a loopback reference's responses are not among them.
        const int inputs = writtenInputCount (params);
        for (int o = 0; o < params.numPlayChan; ++o)
            for (int w = 0; w < inputs; ++w)
            {
                const int i = recordedInputOf (params, w);
                MeasuredResponse response;
                response.name = responsePathName (o, params.numPlayChan, w, inputs);
                response.output = o;
                response.input = i;
                const auto r = static_cast<std::size_t> (o * inputs + w);
                response.samples = std::move (result.responses[r]);
                if (r < result.distortion.size())
                    response.distortion = std::move (result.distortion[r]);
                for (const auto& clip : report.clipping)
                    if (clip.input == i && clip.output == o)
                        response.warnings.push_back ({ WarningCode::clipping, "Input clipped (" + std::to_string (clip.samples) + " samples)" });
                set->responses.push_back (std::move (response));
            }
        recordWrittenFiles (*set, params, output);
        report.responses = std::move (set);
    }

    ++engine.measurementsAnalysed;
    currentState = SessionState::finished;
}

// ---- stop ------------------------------------------------------------------------------------
void MeasurementSession::stop()
{
    if (currentState == SessionState::measuring)
    {
        device->stop();
        device = nullptr;
        repeatedOutput.store (-1, std::memory_order_release);
        repeatEngine.reset();
        lastReport = {};
        lastReport.outcome = SessionOutcome::stopped;
        lastReport.error = { FailureCode::cancelled, "Measurement stopped: nothing was analysed or written" };
        currentState = SessionState::finished;
    }
    else if (currentState == SessionState::analysing)
    {
        cancelRequested.store (true, std::memory_order_release);
        joinAnalysis();
        finishAnalysis();
        // An analysis that had already written everything before the request came stands.
    }
}
