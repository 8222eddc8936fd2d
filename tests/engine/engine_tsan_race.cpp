// The exchange between the audio thread and the message thread, run under ThreadSanitizer:
// a device thread feeds blocks to the engine while this thread polls the end flag and the
// peaks the way the progress timer does, clears the freshness flag, and reads the recording
// once the device thread has stopped. Any race is reported by the sanitizer (exit code 66);
// wrong results make the program return 1.
#include "measure/MeasurementEngine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
int fail (const char* what)
{
    std::fprintf (stderr, "engine_tsan_race: %s\n", what);
    return 1;
}

// One measurement: build, run the device thread, poll, stop, check.
int measureOnce (EngineState& engine, bool mls)
{
    MeasurementParams p;
    p.sampleRate = 48000;
    p.numPlayChan = 2;
    p.numRecChan = 2;
    p.isMls = mls;
    p.sweepTime = 0.05f;
    p.mlsBits = 10;
    p.mlsPeriods = 2;
    p.gapDelay = 0.01f;
    p.initDelay = 0.005f;
    completeMeasurementParams (p);

    std::string error;
    if (! buildPlayBuffer (engine, p, 2, 2, error))
        return fail (error.c_str());
    resetPlayback (engine);

    const int blockSize = 64;
    std::atomic<bool> deviceRunning { true };

    // Loops the outputs back to the inputs one block late, as a device would.
    std::thread device ([&]
    {
        std::vector<float> out0 (blockSize), out1 (blockSize), in0 (blockSize, 0.0f), in1 (blockSize, 0.0f);
        float* outs[] = { out0.data(), out1.data() };
        const float* ins[] = { in0.data(), in1.data() };

        while (deviceRunning.load (std::memory_order_acquire))
        {
            processAudioBlock (engine, ins, 2, outs, 2, blockSize);
            in0 = out0;
            in1 = out1;
            std::this_thread::sleep_for (std::chrono::microseconds (50));
        }
    });

    // The timer: poll until the end, reading the peaks each time.
    float loudest = 0.0f;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (! engine.playDone.load (std::memory_order_acquire))
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            deviceRunning.store (false, std::memory_order_release);
            device.join();
            return fail ("the timeline never ended");
        }
        if (engine.peaksFresh.load (std::memory_order_acquire))
            for (int c = 0; c < maxMeteredChannels; ++c)
                loudest = std::max ({ loudest, engine.outPeak[c].load (std::memory_order_acquire),
                                      engine.inPeak[c].load (std::memory_order_acquire) });
        engine.peaksFresh.store (false, std::memory_order_release);
        (void) engine.playPos.load (std::memory_order_acquire);
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    // Stopping the device is what hands the recording back.
    deviceRunning.store (false, std::memory_order_release);
    device.join();

    if (engine.playPos.load (std::memory_order_acquire) != engine.totalSamples)
        return fail ("playPos did not reach the end of the timeline");
    if (loudest <= 0.0f)
        return fail ("the peaks never showed the signal");

    // The recording is the timeline one block late.
    for (int f = blockSize; f < engine.totalSamples; ++f)
        for (int c = 0; c < 2; ++c)
            if (engine.recordBuffer[f * 2 + c] != engine.playBuffer[(f - blockSize) * 2 + c])
                return fail ("the recording differs from the looped-back timeline");

    return 0;
}
} // namespace

int main()
{
    EngineState engine;
    for (const bool mls : { false, true, false })
        if (const int result = measureOnce (engine, mls))
            return result;

    std::puts ("engine_tsan_race: clean");
    return 0;
}
