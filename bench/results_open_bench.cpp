// Opening a big set in the results window as a user does: a 16 x 16 measurement of 10 s at
// 96 kHz (256 responses, 1 GB of float samples in one WAV file) opened from the File menu's
// chooser. Measured: the time from the choice to the first drawn plot (the file read, the views
// and parameters of every response computed, the plot painted), and the longest the message
// thread was kept from its events meanwhile (a timer that asks every millisecond sees it; target:
// at most 50 ms, so that the window never stops answering while the set is read and analysed).
// Needs a display (scripts/bench runs it under Xvfb).
#include "analysis/OutputWriters.h"
#include "ui/ResultsWindow.h"
#include "ui/UserDialogs.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{
constexpr int outputs = 16, inputs = 16, rate = 96000, seconds = 10;
constexpr double stallTargetMs = 50.0;

// Nothing is asked of the user here.
struct NoDialogs : UserDialogs
{
    juce::File chooseDirectory() override { return {}; }
    juce::File chooseFileToOpen (const juce::File&) override { return {}; }
    juce::File choosePngFile (const juce::File&) override { return {}; }
    juce::File chooseCsvFile (const juce::File&) override { return {}; }
    juce::File chooseCalibrationFile (const juce::File&) override { return {}; }
    juce::File chooseSessionToOpen (const juce::File&) override { return {}; }
    juce::File chooseSessionToSave (const juce::File&) override { return {}; }
    juce::String askForName (const juce::String&, const juce::String&) override { return {}; }
    void showError (const juce::String& message) override { std::fprintf (stderr, "error: %s\n", message.toRawUTF8()); }
    void showWritten (const juce::String&, const juce::String&, bool) override {}
    void openPage (const juce::URL&) override {}
};

// Every response a room's: a direct sound, two reflections and a decaying tail under noise.
juce::File writeBigSet()
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quorvel-open-bench-16x16.wav");
    const int frames = rate * seconds;
    std::vector<std::vector<float>> channels (outputs * inputs, std::vector<float> (static_cast<size_t> (frames)));
    std::vector<const float*> pointers;
    std::uint32_t state = 1;
    for (size_t c = 0; c < channels.size(); ++c)
    {
        auto& h = channels[c];
        const int arrival = 200 + 13 * static_cast<int> (c);
        for (int t = 0; t < frames; ++t)
        {
            state = state * 1664525u + 1013904223u;
            const float noise = (static_cast<float> (state >> 8) / 16777216.0f - 0.5f) * 2e-4f;
            const float tail = t > arrival ? 0.05f * std::exp (-static_cast<float> (t - arrival) / (0.06f * rate)) : 0.0f;
            h[static_cast<size_t> (t)] = noise + tail * ((state >> 4) % 2 == 0 ? 1.0f : -1.0f);
        }
        h[static_cast<size_t> (arrival)] += 0.7f;
        h[static_cast<size_t> (arrival + 300)] += 0.2f;
        h[static_cast<size_t> (arrival + 1700)] += 0.1f;
        pointers.push_back (h.data());
    }
    Failure error;
    if (! writeWavFile (file.getFullPathName().toStdString(), pointers.data(), frames, static_cast<int> (pointers.size()), rate, 32, error))
        std::fprintf (stderr, "cannot write the set: %s\n", error.text.c_str());
    return file;
}

// The longest gap between the ticks of a 1 ms timer on the message thread.
struct StallWatch : juce::Timer
{
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    double longestMs = 0.0;
    void timerCallback() override
    {
        const auto now = std::chrono::steady_clock::now();
        longestMs = std::max (longestMs, std::chrono::duration<double, std::milli> (now - last).count());
        last = now;
    }
};

void openBigSet (benchmark::State& state)
{
    const auto file = writeBigSet();
    NoDialogs dialogs;
    juce::PropertiesFile::Options options;
    options.applicationName = "QuorvelBench";
    options.folderName = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quorvel-open-bench").getFullPathName();
    options.filenameSuffix = "xml";
    juce::PropertiesFile settings (juce::File (options.folderName).getChildFile ("settings.xml"), options);

    for (auto _ : state)
    {
        ResultsWindow window (&settings, dialogs);
        auto& results = window.getResults();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);   // the window shown

        StallWatch watch;
        watch.startTimer (1);
        const auto start = std::chrono::steady_clock::now();
        watch.last = start;
        window.openFile (file);
        while (results.isComputing())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        // The plot as the window paints it.
        auto* plot = results.findChildWithID ("plot");
        const auto picture = plot->createComponentSnapshot (plot->getLocalBounds());
        const double firstPlotSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        watch.stopTimer();

        state.SetIterationTime (firstPlotSeconds);
        state.counters["first_plot_s"] = firstPlotSeconds;
        state.counters["longest_stall_ms"] = watch.longestMs;
        std::printf ("stall  opening %d x %d, %d s at %d Hz: first plot after %.2f s, longest message-thread stall %.1f ms (target %.0f) %s\n",
                     outputs, inputs, seconds, rate, firstPlotSeconds, watch.longestMs, stallTargetMs,
                     watch.longestMs <= stallTargetMs ? "ok" : "OVER");
        (void) picture;
    }
    file.deleteFile();
}
}

BENCHMARK (openBigSet)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

namespace
{
int ignoreXError (Display*, XErrorEvent*) { return 0; }
}

int main (int argc, char** argv)
{
    XSetErrorHandler (ignoreXError);   // a display without a window manager gives harmless errors
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
