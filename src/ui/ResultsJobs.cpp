/*
 * Runs the results window's slow work on two background threads, one reading history entries and
 * one computing views and room-acoustic parameters. Reads queue up and run one after another,
 * whereas a new computation stops and replaces the one before. Both threads post their results to
 * the message thread, which joins the finished thread before it calls back. No lock guards the
 * queue, the flags or the job number, so the methods must be called on the message thread; the
 * stop flags are atomic because the threads poll them.
 */
#include "ui/ResultsJobs.h"

#include "common/ParallelFor.h"

// Both threads read their stop flag through this, so they must have ended before the members go.
// Messages still queued by then find their weak reference empty and do nothing.
ResultsJobs::~ResultsJobs()
{
    stopReading.store (true, std::memory_order_release);
    if (reader.joinable())
        reader.join();
    stopComputing();
}

// ---- reading ---------------------------------------------------------------------------------
void ResultsJobs::read (std::vector<HistoryRecord> records, bool replacing, const juce::String& readingText,
                        const std::string& calibrationPath)
{
    // During a read the request just waits here; readFinished() starts it when its turn comes.
    pendingReads.push_back ({ std::move (records), replacing, readingText, calibrationPath });
    if (! reading)
        startNextRead();
}

void ResultsJobs::startNextRead()
{
    if (pendingReads.empty())
        return;
    auto request = std::move (pendingReads.front());
    pendingReads.pop_front();
    reading = true;
    if (onProgress)
        onProgress (request.text);
    juce::WeakReference<ResultsJobs> owner (this);
    reader = std::thread ([this, owner, request = std::move (request)]
    {
        // Read once for all entries of the request. A file that can't be read doesn't stop the
        // reading: the entries are read without calibration and the problem is delivered with
        // them.
        std::optional<Calibration> calibration;
        std::string calibrationProblem;
        if (! request.calibrationPath.empty())
        {
            auto file = readCalibrationFile (request.calibrationPath);
            if (file.ok)
                calibration = std::move (file.calibration);
            else
                calibrationProblem = file.error.text;
        }

        auto entries = std::make_shared<std::vector<HistoryEntry>>();
        int shownPercent = 0;
        const auto count = static_cast<double> (request.records.size());
        for (size_t k = 0; k < request.records.size() && ! stopReading.load (std::memory_order_acquire); ++k)
            entries->push_back (readHistoryEntry (request.records[k], [&] (double fraction)
            {
                // Each record counts as an equal share: halfway through the second of four, 100 *
                // (1 + 0.5) / 4 = 37.5 is cut to 37. Only a higher whole percent is posted, which
                // keeps the message queue from flooding.
                const int percent = static_cast<int> (100.0 * (static_cast<double> (k) + fraction) / count);
                if (percent > shownPercent)
                {
                    shownPercent = percent;
                    juce::MessageManager::callAsync ([owner, text = request.text + " " + juce::String (percent) + " %"]
                    {
                        if (auto* jobs = owner.get(); jobs != nullptr && jobs->reading && jobs->onProgress)
                            jobs->onProgress (text);
                    });
                }
                return ! stopReading.load (std::memory_order_acquire);
            }, calibration));

        juce::MessageManager::callAsync ([owner, entries, replacing = request.replacing, calibrationProblem]
        {
            if (auto* jobs = owner.get())
                jobs->readFinished (std::move (*entries), replacing, calibrationProblem);
        });
    });
}

void ResultsJobs::readFinished (std::vector<HistoryEntry> entries, bool replacing, const std::string& calibrationProblem)
{
    if (reader.joinable())
        reader.join();
    reading = false;
    // This comes before the callback because onEntriesRead may call read() itself. With the order
    // reversed, that call could start a queued request, and starting another here would assign
    // over a running std::thread, which terminates the program.
    startNextRead();
    if (onEntriesRead)
        onEntriesRead (std::move (entries), replacing, calibrationProblem);
}

// ---- computing ---------------------------------------------------------------------------------
namespace
{
    // The views of the set through the gate, each response's window at its own peak (from the
    // views of the set as it is).
    std::shared_ptr<const ResponseSetViews> gatedViewsOf (const MeasuredResponseSet& set, const ResponseSetViews& views,
                                                          const ResponseGate& gate, const std::function<bool()>& stop)
    {
        // The shown set is shared and const, so the gate works on a copy. Peaks come from the
        // ungated views, and only the samples are replaced.
        auto gatedSet = set;
        for (size_t k = 0; k < gatedSet.responses.size() && k < views.responses.size(); ++k)
            gatedSet.responses[k].samples = gatedSamples (gate, set.responses[k].samples, views.responses[k].figures.peakSample,
                                                          set.sampleRate);
        return std::make_shared<const ResponseSetViews> (computeResponseViews (gatedSet, stop));
    }
}

template <typename Work>
void ResultsJobs::startComputing (Work work)
{
    stopComputing();
    // Cleared only after the old worker has been joined; any earlier, it could miss its stop and
    // run to the end.
    stopRequested.store (false, std::memory_order_release);
    // Identifies this run. If job 3 is running, stopComputing() makes the number 4 and this one
    // becomes 5, so a late result of 3 is dropped.
    const int thisJob = ++job;
    juce::WeakReference<ResultsJobs> owner (this);
    worker = std::thread ([this, owner, thisJob, work = std::move (work)]
    {
        // The work runs on this thread but returns a function, which is called later on the
        // message thread to hand over the result.
        auto deliver = work ([this] { return stopRequested.load (std::memory_order_acquire); });
        juce::MessageManager::callAsync ([owner, thisJob, deliver = std::move (deliver)]
        {
            auto* jobs = owner.get();
            if (jobs == nullptr || jobs->job != thisJob)
                return;
            if (jobs->worker.joinable())
                jobs->worker.join();
            deliver (*jobs);
        });
    });
}

void ResultsJobs::compute (std::shared_ptr<const MeasuredResponseSet> set, const ResponseGate& gate)
{
    startComputing ([set = std::move (set), gate] (const std::function<bool()>& stop)
    {
        std::shared_ptr<const ResponseSetViews> computed, gatedComputed;
        auto parameters = std::make_shared<std::vector<RoomAcoustics>>();
        try
        {
            computed = std::make_shared<const ResponseSetViews> (computeResponseViews (*set, stop));
            if (gate.on)
                gatedComputed = gatedViewsOf (*set, *computed, gate, stop);

            // The parameters response by response, so that a stop leaves the rest out at once.
            parameters->resize (set->responses.size());
            // Filled in beforehand, so that responses skipped by a stop carry an error rather than
            // looking like results.
            for (auto& p : *parameters)
                p.error = "Not computed";
            // The vector already has its full size and each call writes only its own element, so
            // the parallel calls need no lock.
            parallelFor (static_cast<int> (set->responses.size()), [&] (int k)
            {
                const auto& response = set->responses[static_cast<size_t> (k)];
                (*parameters)[static_cast<size_t> (k)] = analyseRoomAcoustics (response.samples.data(), static_cast<int> (response.samples.size()),
                                                                               static_cast<double> (set->sampleRate),
                                                                               stationaryNoiseOf (*set, response));
            }, stop);
        }
        catch (const std::exception&)
        {
            // Without the memory for them the views stay empty, and the status line says so.
            computed = std::make_shared<const ResponseSetViews>();
            // With the gate on, null gated views would count as still computing in
            // ResultsComponent::isComputing(), so the empty views stand in for them.
            gatedComputed = gate.on ? computed : nullptr;
            parameters->assign (set->responses.size(), RoomAcoustics());
            for (auto& p : *parameters)
                p.error = "Not enough memory";
        }
        std::shared_ptr<const std::vector<RoomAcoustics>> finished = std::move (parameters);
        return [computed, gatedComputed, finished] (ResultsJobs& jobs)
        {
            if (jobs.onComputed)
                jobs.onComputed (computed, gatedComputed, finished);
        };
    });
}

// Spares recomputing the ungated views when only the gate changes, taking the peaks from those
// passed in. It shares compute()'s worker, so a compute() still running is stopped and its result
// never delivered.
void ResultsJobs::computeGated (std::shared_ptr<const MeasuredResponseSet> set, std::shared_ptr<const ResponseSetViews> views,
                                const ResponseGate& gate)
{
    startComputing ([set = std::move (set), views = std::move (views), gate] (const std::function<bool()>& stop)
    {
        std::shared_ptr<const ResponseSetViews> gated;
        try
        {
            gated = gatedViewsOf (*set, *views, gate, stop);
        }
        catch (const std::exception&)
        {
            gated = nullptr;
        }
        return [gated] (ResultsJobs& jobs)
        {
            if (jobs.onGatedComputed)
                jobs.onGatedComputed (gated);
        };
    });
}

// Blocks the message thread until the worker has noticed the flag and returned.
void ResultsJobs::stopComputing()
{
    stopRequested.store (true, std::memory_order_release);
    if (worker.joinable())
        worker.join();
    ++job;   // a result already posted is no longer wanted
}
