// The session's thread exchanges under ThreadSanitizer: a device thread plays blocks into the
// session while this thread polls it as the window's timer does (progress, peaks, update);
// then the analysis runs on its own thread and the workers of parallelFor while this thread
// polls its progress; a second run is stopped while it is analysed; in a third the device counts
// a dropout, and an output is measured again on the same thread. Any race is reported by
// the sanitizer (exit code 66); wrong outcomes make the program return 1.
#include "session/MeasurementSession.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace
{
int fail (const std::string& what)
{
    std::fprintf (stderr, "session_tsan_race: %s\n", what.c_str());
    return 1;
}

// A device whose callback thread starts with start and ends with stop, as a real one does. With
// dropAfterBlocks set, the first start's thread counts a dropout after that many blocks.
class ThreadDevice : public SessionDevice
{
public:
    explicit ThreadDevice (int blocksBeforeDropout) : dropAfterBlocks (blocksBeforeDropout) {}
    ~ThreadDevice() override { stop(); }

    bool start (MeasurementSession& session) override
    {
        running.store (true);
        const bool first = starts++ == 0;
        thread = std::thread ([this, &session, first]
        {
            int blocks = 0;
            constexpr int block = 256;
            std::vector<float> in (block), out0 (block), out1 (block);
            const float* inputs[] = { in.data(), in.data() };
            float* outputs[] = { out0.data(), out1.data() };
            while (running.load())
            {
                for (int k = 0; k < block; ++k)
                    in[static_cast<size_t> (k)] = 0.5f * out0[static_cast<size_t> (k)];
                session.audioBlock (inputs, 2, outputs, 2, block);
                if (first && ++blocks == dropAfterBlocks)
                    dropouts.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });
        return true;
    }

    void stop() override
    {
        running.store (false);
        if (thread.joinable())
            thread.join();
    }

    int dropoutCount() const override { return dropouts.load(); }

private:
    const int dropAfterBlocks;
    int starts = 0;
    std::atomic<int> dropouts { 0 };
    std::atomic<bool> running { false };
    std::thread thread;
};

// Polls the session like the window's timer until it has finished.
void pollUntilFinished (MeasurementSession& session, bool stopWhenAnalysing)
{
    for (int tick = 0; tick < 20000 && session.state() != SessionState::finished; ++tick)
    {
        (void) session.measureProgress();
        (void) session.analysisProgress();
        (void) session.takePeaksFresh();
        (void) session.engineState().inPeak[0].load (std::memory_order_acquire);
        session.update();
        if (stopWhenAnalysing && session.state() == SessionState::analysing)
            session.stop();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}
} // namespace

int main()
{
    const auto folder = std::filesystem::temp_directory_path() / ("quorvel-session-tsan-" + std::to_string (::getpid()));
    std::filesystem::create_directories (folder);

    MeasurementParams params;
    params.sampleRate = 48000;
    params.numPlayChan = 2;
    params.numRecChan = 2;
    params.sweepTime = 0.1f;
    params.ampDb = -6.0f;
    params.gapDelay = 0.05f;
    params.initDelay = 0.01f;
    completeMeasurementParams (params);

    OutputSettings output;
    output.outFileFmt = 2;
    output.formatIndex = 3;
    output.dirText = folder.string();
    output.fileText = "ir";

    int result = 0;
    for (const auto& [stopWhenAnalysing, blocksBeforeDropout] : { std::pair { false, -1 }, std::pair { true, -1 }, std::pair { false, 40 } })
    {
        MeasurementSession session;
        ThreadDevice device (blocksBeforeDropout);
        if (const auto problem = session.start (params, output, device, 2, 2); ! problem.empty())
            return fail (problem);
        pollUntilFinished (session, stopWhenAnalysing);

        const auto expected = stopWhenAnalysing ? SessionOutcome::stopped : SessionOutcome::written;
        if (session.report().outcome != expected)
            result = fail ("unexpected outcome: " + session.report().message());
        if ((blocksBeforeDropout > 0) != ! session.report().repeatedOutputs.empty() || ! session.report().warnings.empty())
            result = fail ("unexpected repeats: " + session.report().message());
    }

    std::filesystem::remove_all (folder);
    return result;
}
