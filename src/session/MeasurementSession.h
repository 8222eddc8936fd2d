#pragma once
// One measurement from Start to the written files: the parameters and output settings taken at
// Start, the engine's buffers, the device it was started on, the analysis on worker threads,
// and the outcome. Free of any framework code and of controls and settings: the window and the
// console program gather a measurement's description and show what the session reports.
//
//   idle --start--> measuring --timeline played--> analysing --done--> finished (written | failed)
//                       |                              |
//                       +------------stop--------------+--------------> finished (stopped)
//
// An output whose slot the device's dropouts fell into is measured again while measuring, up
// to twice, alone (the initial delay and its slot, on its own channel), and its slot of the
// recording replaced by the first clean repeat: the analysis then runs once, on a whole clean
// recording. The device's latency is the same for every start of the same device, so the
// repeat's slot lines up with the others.
//
// Threads: start, update, stop and every query run on one controlling thread (the message
// thread of the window, the main thread of the console program). The device calls audioBlock
// on its real-time thread between start and the device's stop. The analysis runs on its own
// thread (and the workers of parallelFor) between update seeing the end of the timeline and
// update seeing the analysis done, or stop.
#include "analysis/MeasuredResponses.h"
#include "analysis/Pipeline.h"
#include "measure/MeasurementEngine.h"
#include "measure/MeasurementParams.h"
#include "session/DropoutWatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class MeasurementSession;

// The audio device a measurement runs on, as the session needs it.
class SessionDevice
{
public:
    virtual ~SessionDevice() = default;
    // Starts the device with session.audioBlock as its only callback; false if it cannot start.
    virtual bool start (MeasurementSession& session) = 0;
    // Stops the device the last start started, if it still exists; afterwards no block arrives.
    virtual void stop() = 0;
    // Dropouts (xruns) the device has counted since it was opened; -1 when it cannot tell.
    virtual int dropoutCount() const = 0;
    // Whether the device has stopped or failed since the last start without being asked to
    // (a server that went away, a device unplugged). What the device said, if anything, goes
    // into detail. Asked on the controlling thread while the session measures.
    virtual bool hasFailed (std::string& detail) const
    {
        (void) detail;
        return false;
    }
    // Told, just before stop, that the session gives the device up as gone mid-run: its own
    // threads may still be blocked inside the driver.
    virtual void abandon() {}
};

// The outcome of a run whose device stopped delivering blocks before the timeline's end.
extern const char* const deviceStoppedMessage;

// Wall time without a block from the device, while measuring, after which the device counts
// as gone: far longer than any device's period, short enough to fail within two seconds.
constexpr double deviceSilentSeconds = 1.0;

// Times an output is measured again at most after dropouts during its slot.
constexpr int maxRepeatsPerOutput = 2;

// The time either side of the play positions between which the device's dropout count rose
// that still counts as the dropouts' time (see DropoutWatch).
constexpr double dropoutMarginSeconds = 0.1;

enum class SessionState { idle, measuring, analysing, finished };
enum class SessionOutcome { none, written, failed, stopped };

struct MeasureProgress
{
    int output = 0;                  // the output whose slot is playing, 0-based
    int numOutputs = 0;
    double elapsedSeconds = 0.0;
    double remainingSeconds = 0.0;   // of the whole timeline
};

// Samples of one input that reached full scale during one output's slot.
struct ClippedInput
{
    int input = 0;
    int output = 0;
    long long samples = 0;
};

struct SessionReport
{
    SessionOutcome outcome = SessionOutcome::none;
    std::vector<Warning> warnings;           // dropouts first, then clipping, then the inputs without
                                             // a signal; empty when clean
    int analysisWarnings = 0;                // how many of warnings, at their end, the analysis gave
                                             // (an input that recorded silence or only noise)
    std::string summary;                     // the analysis' summary of what was applied and written
    Failure error;                           // failed or stopped: what happened (deviceStopped,
                                             // cancelled, outOfMemory, a file's ...) and its text
    std::vector<std::string> writtenNames;   // file names in naming order
    int dropouts = 0;                        // counted by the device during the run and its repeats
    std::vector<int> repeatedOutputs;        // outputs (0-based, ascending) whose slot a dropout
                                             // spoiled and that a clean repeat replaced; an output
                                             // still spoiled after its repeats gets the dropout warning
    std::vector<ClippedInput> clipping;
    int timeZeroSamples = -1;                // with a loopback reference: its time zero and latencies
    std::vector<int> referenceLatencies;     // (PipelineResult)
    std::shared_ptr<const MeasuredResponseSet> responses;   // written: the set as written

    // The text a user sees: the warnings, each on its own line, then the summary or the error.
    std::string message() const;

    // "Output 2 was measured again after a dropout.", or the like for several; empty for none.
    std::string repeatedText() const;

    // The title of the box that shows a written measurement's message: "Warning" when the
    // analysis found an input without a signal (meansNoSignal), else "Impulse response written".
    std::string writtenTitle() const;
};

class MeasurementSession
{
public:
    MeasurementSession();
    ~MeasurementSession();   // stops the device and the analysis, writes nothing further

    MeasurementSession (const MeasurementSession&) = delete;
    MeasurementSession& operator= (const MeasurementSession&) = delete;

    // Whether a finished measurement hands its responses over in the report (the results
    // window wants them; a console run does not). On by default.
    void setKeepResponses (bool keep) { keepResponses = keep; }

    // From idle or finished: checks the parameters, lays out the timeline on a device of
    // deviceOutputs x deviceInputs active channels and starts the device. A calibration file
    // that cannot be used is refused here, with the reader's text. Returns an empty
    // text on success (state measuring), else the message for the user; then nothing was
    // started and the state is as before.
    std::string start (const MeasurementParams& params, const OutputSettings& output,
                       SessionDevice& device, int deviceOutputs, int deviceInputs);

    // Call periodically. Measuring: once the timeline has been played, stops the device,
    // takes the dropout count and starts the analysis. A device that has failed, or whose play
    // position has not moved for deviceSilentSeconds, ends the run as failed (deviceStoppedMessage,
    // nothing written). Analysing: once the analysis is done,
    // takes its result (finished). Returns true when the state changed.
    bool update();

    // Measuring: stops the device. Analysing: cancels the analysis, waits for it, and removes
    // any file it had written. Both end finished with the outcome stopped. Otherwise nothing.
    void stop();

    SessionState state() const { return currentState; }
    bool isBusy() const { return currentState == SessionState::measuring || currentState == SessionState::analysing; }
    MeasureProgress measureProgress() const;
    double analysisProgress() const;          // 0 ... 1
    const SessionReport& report() const { return lastReport; }
    const MeasurementParams& parameters() const { return params; }
    const OutputSettings& outputSettings() const { return output; }
    const EngineState& engineState() const { return engine; }
    // For the meters: whether the device has left new peaks since the last call.
    bool takePeaksFresh() { return engine.peaksFresh.exchange (false, std::memory_order_acq_rel); }

    // One device block, on the device's real-time thread: allocates and locks nothing. While an
    // output is measured again, its one-slot timeline plays on that output's channel.
    void audioBlock (const float* const* inputs, int numInputs,
                     float* const* outputs, int numOutputs, int numSamples) noexcept
    {
        const int again = repeatedOutput.load (std::memory_order_acquire);
        if (again < 0)
            return processAudioBlock (engine, inputs, numInputs, outputs, numOutputs, numSamples);

        // The channels before it are silent; the engine silences those after it.
        for (int c = 0; c < std::min (again, numOutputs); ++c)
            if (outputs != nullptr && outputs[c] != nullptr)
                std::fill (outputs[c], outputs[c] + std::max (0, numSamples), 0.0f);
        const bool reaches = outputs != nullptr && again < numOutputs;
        processAudioBlock (*repeatEngine, inputs, numInputs, reaches ? outputs + again : nullptr,
                           reaches ? numOutputs - again : 0, numSamples);
    }

private:
    EngineState& playingEngine() { return repeatedOutput.load (std::memory_order_acquire) < 0 ? engine : *repeatEngine; }
    const EngineState& playingEngine() const
    {
        return repeatedOutput.load (std::memory_order_acquire) < 0 ? engine : *repeatEngine;
    }
    void beginWatch (const EngineState& timeline);
    void timelinePlayed();
    bool startRepeat (int again);
    void giveUpRepeats (const std::string& why);
    void finishMeasuring();
    void showRepeatPeaks();
    void startAnalysis();
    void finishAnalysis();
    void collectWarnings();
    void joinAnalysis();
    bool deviceHasGone (std::string& detail);

    SessionState currentState = SessionState::idle;
    bool keepResponses = true;
    MeasurementParams params;
    OutputSettings output;
    EngineState engine;
    SessionDevice* device = nullptr;
    // The dropouts of the timeline playing, the outputs still spoiled by dropouts, and how many
    // times each was measured again.
    DropoutWatch watch;
    std::vector<bool> spoiled;
    std::vector<int> repeats;
    int inputsAtStart = 0;   // the device's active inputs at start
    // The one-slot timeline of the output measured again, and that output (0-based; -1 while
    // the whole timeline plays). Set only while the device is stopped.
    std::unique_ptr<EngineState> repeatEngine;
    std::atomic<int> repeatedOutput { -1 };
    // The watchdog on the device: the play position last seen and when it was seen to move.
    int lastSeenPlayPos = -1;
    std::chrono::steady_clock::time_point lastPlayMove {};
    SessionReport lastReport;

    // The analysis thread's exchange with the controlling thread.
    std::thread analysisThread;
    std::atomic<bool> analysisDone { false };
    std::atomic<bool> cancelRequested { false };
    std::atomic<double> progressDone { 0.0 };
    PipelineResult analysisResult;   // written by the analysis thread before analysisDone
};
