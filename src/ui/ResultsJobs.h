#pragma once
// The results window's work off the message thread. Response files are read on a thread of
// their own, one request after the other, so that a measurement shown meanwhile neither waits
// for them nor stops them; the views and room-acoustic parameters of the shown set are computed
// on another, and a new set stops the work on the last. Progress and results reach the message
// thread (callAsync), where the owner's callbacks run; a result no longer wanted is dropped.
// Destroying the object stops both threads and waits for them.
#include "analysis/ResponseGate.h"
#include "analysis/ResponseViews.h"
#include "analysis/RoomAcoustics.h"
#include "session/ResultsHistory.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

class ResultsJobs
{
public:
    ResultsJobs() = default;
    ~ResultsJobs();

    ResultsJobs (const ResultsJobs&) = delete;
    ResultsJobs& operator= (const ResultsJobs&) = delete;

    // The status line's texts while reading ("Reading x.wav... 40 %").
    std::function<void (const juce::String& text)> onProgress;
    // A request's entries, in its records' order; calibrationProblem says why the calibration
    // file could not be read (the entries are then uncorrected), empty when it could or none was given.
    std::function<void (std::vector<HistoryEntry> entries, bool replacing, const std::string& calibrationProblem)> onEntriesRead;
    // The views and parameters of the set given to compute(); the views through the gate when it
    // was on (a set's views without their memory are empty, its parameters say "Not enough memory").
    std::function<void (std::shared_ptr<const ResponseSetViews> views, std::shared_ptr<const ResponseSetViews> gatedViews,
                        std::shared_ptr<const std::vector<RoomAcoustics>> acoustics)> onComputed;
    // computeGated()'s views; null when there was not the memory for them.
    std::function<void (std::shared_ptr<const ResponseSetViews> gatedViews)> onGatedComputed;

    // Reads the records' files (corrected by the calibration file, when given) after any request
    // before it.
    void read (std::vector<HistoryRecord> records, bool replacing, const juce::String& readingText, const std::string& calibrationPath);
    bool isReading() const { return reading; }

    // Computes a set's views and parameters, and its views through the gate when it is on.
    void compute (std::shared_ptr<const MeasuredResponseSet> set, const ResponseGate& gate);
    // Only the views through the gate, of a set whose own views are views.
    void computeGated (std::shared_ptr<const MeasuredResponseSet> set, std::shared_ptr<const ResponseSetViews> views,
                       const ResponseGate& gate);
    // Stops the computation; a result already on its way is dropped.
    void stopComputing();

private:
    struct ReadRequest
    {
        std::vector<HistoryRecord> records;
        bool replacing = false;
        juce::String text;
        std::string calibrationPath;
    };
    void startNextRead();
    void readFinished (std::vector<HistoryEntry> entries, bool replacing, const std::string& calibrationProblem);
    template <typename Work>
    void startComputing (Work work);

    std::deque<ReadRequest> pendingReads;
    std::thread reader;
    std::atomic<bool> stopReading { false };
    bool reading = false;

    std::thread worker;
    std::atomic<bool> stopRequested { false };
    int job = 0;   // the computation whose result is wanted

    JUCE_DECLARE_WEAK_REFERENCEABLE (ResultsJobs)
};
