// The measurement session from Start to the written files. Offline, a scripted device plays
// the part of the audio callback so that an 8 x 8 analysis can be watched from the message
// thread; through the JACK test server, whole runs go through the session's states, its
// progress, Stop in each state, dropouts the server reports, clipped inputs and a server
// that goes away; and the window completes a measurement only once a modal loop has returned.
#include "JackTestSystem.h"
#include "PipelineFixtures.h"
#include "SessionRun.h"
#include "gui/PanelTestSupport.h"
#include "support/JackServer.h"

#include "app/SettingsFile.h"
#include "common/ParallelFor.h"
#include "log/Log.h"
#include "session/JuceSessionDevice.h"
#include "session/MeasurementSession.h"
#include "ui/ResultsWindow.h"
#include "settings/SettingsKeys.h"

#include <chrono>
#include <fstream>

namespace
{
// A device driven by the test: start and stop are only counted, the blocks come from feed.
struct ScriptedDevice : SessionDevice
{
    bool start (MeasurementSession&) override { ++starts; return true; }
    void stop() override { ++stops; }
    int dropoutCount() const override { return dropouts; }

    int starts = 0, stops = 0, dropouts = 0;
};

// Plays a synthetic recording into the session block by block, as a device's callback would.
void feed (MeasurementSession& session, const SyntheticMeasurement& m, int deviceOutputs)
{
    constexpr int block = 4096;
    std::vector<std::vector<float>> in (static_cast<size_t> (m.numDeviceInputs), std::vector<float> (block));
    std::vector<std::vector<float>> out (static_cast<size_t> (deviceOutputs), std::vector<float> (block));
    std::vector<const float*> inputs;
    std::vector<float*> outputs;
    for (auto& c : in) inputs.push_back (c.data());
    for (auto& c : out) outputs.push_back (c.data());

    for (int frame = 0; ! session.engineState().playDone.load(); frame += block)
    {
        for (int c = 0; c < m.numDeviceInputs; ++c)
            for (int k = 0; k < block; ++k)
            {
                const long f = frame + k;
                in[static_cast<size_t> (c)][static_cast<size_t> (k)] =
                    f < m.totalSamples ? m.record[static_cast<size_t> (f * m.numDeviceInputs + c)] / 32768.0f : 0.0f;
            }
        session.audioBlock (inputs.data(), m.numDeviceInputs, outputs.data(), deviceOutputs, block);
    }
}

OutputSettings perResponseFloatFiles (const juce::File& folder, const char* name = "ir")
{
    OutputSettings output;
    output.outFileFmt = 2;
    output.formatIndex = 3;
    output.dirText = folder.getFullPathName().toStdString();
    output.fileText = name;
    return output;
}

juce::Array<juce::File> filesIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false);
}
} // namespace

// ---- offline ---------------------------------------------------------------------------------
class SessionOfflineTest : public PanelTest {};

TEST_F (SessionOfflineTest, TheMessageThreadKeepsRunningWhileAnEightByEightSetIsAnalysed)
{
    const int rate = 96000;
    auto m = makeSweepMeasurement (rate, 5.0f, 3.0f, 0.0f, 8, 8, 8, [] (int o, int i)
    {
        return Taps { { 40 + 7 * o + 3 * i, 0.5f } };
    });
    MeasurementParams params = m.params;
    params.sweepTime = 5.0f;
    params.gapDelay = 3.0f;
    params.ampDb = 0.0f;
    completeMeasurementParams (params);

    const auto out = folder.getChildFile ("out");
    out.createDirectory();
    MeasurementSession session;
    ScriptedDevice device;
    ASSERT_EQ (session.start (params, perResponseFloatFiles (out), device, 8, 8), "");
    feed (session, m, 8);

    // A timer on the message thread notes the longest time between its calls.
    struct Watch : juce::Timer
    {
        std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
        double longestMs = 0.0;
        int calls = 0;
        void timerCallback() override
        {
            const auto now = std::chrono::steady_clock::now();
            longestMs = std::max (longestMs, std::chrono::duration<double, std::milli> (now - last).count());
            last = now;
            ++calls;
        }
    } watch;
    watch.startTimer (10);

    ASSERT_TRUE (session.update());
    EXPECT_EQ (session.state(), SessionState::analysing);
    EXPECT_EQ (device.stops, 1);
    watch.last = std::chrono::steady_clock::now();
    ASSERT_TRUE (runUntilFinished (session, 300000));
    watch.stopTimer();

    EXPECT_EQ (session.report().outcome, SessionOutcome::written) << session.report().error.text;
    EXPECT_EQ (filesIn (out).size(), 64);
    EXPECT_GT (watch.calls, 10);
    EXPECT_LE (watch.longestMs, 100.0);
    std::printf ("longest message-thread gap during the analysis: %.1f ms over %d timer calls\n", watch.longestMs, watch.calls);
    EXPECT_DOUBLE_EQ (session.analysisProgress(), 1.0);
    ASSERT_NE (session.report().responses, nullptr);
    EXPECT_EQ (session.report().responses->responses.size(), 64u);
    EXPECT_EQ (session.report().responses->responses[8 * 3 + 5].name, "3 \xe2\x86\x92 5");
    EXPECT_EQ (session.report().responses->folder, out.getFullPathName().toStdString());   // where the files went
}

TEST_F (SessionOfflineTest, DropoutsTheDeviceCountedComeFirstInTheResultAndTheLog)
{
    auto m = makeSweepMeasurement (48000, 0.5f, 0.2f, 0.0f, 1, 1, 1, [] (int, int) { return Taps { { 0, 0.5f } }; });
    MeasurementParams params = m.params;
    params.gapDelay = 0.2f;
    completeMeasurementParams (params);

    std::string logged;
    const auto savedOutput = logOutput;
    const auto savedContext = logOutputContext;
    const int savedLevel = logLevel;
    logOutput = [] (void* context, int, const char* line) { *static_cast<std::string*> (context) += line; };
    logOutputContext = &logged;
    logLevel = 2;

    for (const int dropouts : { 0, 3 })
    {
        SCOPED_TRACE (dropouts);
        logged.clear();
        const auto out = folder.getChildFile ("out" + juce::String (dropouts));
        out.createDirectory();
        MeasurementSession session;
        ScriptedDevice device;
        ASSERT_EQ (session.start (params, perResponseFloatFiles (out), device, 1, 1), "");
        device.dropouts = dropouts;   // counted while the run went on
        feed (session, m, 1);
        ASSERT_TRUE (runUntilFinished (session, 20000));

        const auto& report = session.report();
        EXPECT_EQ (report.outcome, SessionOutcome::written);   // still written: the user decides
        EXPECT_EQ (filesIn (out).size(), 1);
        EXPECT_EQ (report.writtenTitle(), "Impulse response written");   // with the warning icon for dropouts
        if (dropouts == 0)
        {
            EXPECT_TRUE (report.warnings.empty());
            EXPECT_EQ (report.message(), report.summary);
        }
        else
        {
            ASSERT_EQ (report.warnings.size(), 1u);
            EXPECT_EQ (report.warnings[0].code, WarningCode::dropouts);
            EXPECT_NE (report.warnings[0].text.find ("3 dropouts"), std::string::npos) << report.warnings[0].text;
            EXPECT_NE (report.warnings[0].text.find ("measure again"), std::string::npos);
            EXPECT_EQ (report.message().rfind (report.warnings[0].text, 0), 0u);
            EXPECT_LT (logged.find ("3 dropouts"), logged.find ("Wrote")) << logged;
        }
    }

    logOutput = savedOutput;
    logOutputContext = savedContext;
    logLevel = savedLevel;
}

// A dropout the device counts while an output's slot plays: the output is measured again alone,
// on its own channel, and its repeat's slot replaces the first run's in the recording analysed.
// The first run delivers the spoiled slots as silence, so that only the repeats can bring their
// signal back; a repeat that has dropouts of its own is spoiled the same way.
TEST_F (SessionOfflineTest, AnOutputWithADropoutIsMeasuredAgainAndItsRepeatReplacesItsSlot)
{
    auto m = makeSweepMeasurement (48000, 0.5f, 0.2f, 0.1f, 2, 1, 1, [] (int o, int) { return Taps { { 10 + 30 * o, 0.5f } }; });
    MeasurementParams params = m.params;
    params.gapDelay = 0.2f;
    params.initDelay = 0.1f;
    completeMeasurementParams (params);
    const int delay = params.initDelaySamples, slot = m.slotSamples;

    struct Case
    {
        const char* what;
        int dropoutAt;                  // frame of the first run
        std::vector<int> spoiled;       // the outputs whose slots it spoils, with the margin around it
        bool repeatsSpoiled;            // every repeat has a dropout half-way through its slot
        std::vector<int> repeated;
        int runs;
        int dropouts;
    };
    const Case cases[] = {
        { "in the middle of output 2's slot", delay + slot + slot / 2, { 1 }, false, { 1 }, 2, 1 },
        { "at the boundary of the two slots", delay + slot, { 0, 1 }, false, { 0, 1 }, 3, 1 },
        { "in output 1's slot and in each of its repeats", delay + slot / 2, { 0 }, true, {}, 3, 3 },
    };

    std::string logged;
    const auto savedOutput = logOutput;
    const auto savedContext = logOutputContext;
    const int savedLevel = logLevel;
    logOutput = [] (void* context, int, const char* line) { *static_cast<std::string*> (context) += std::string (line) + "\n"; };
    logOutputContext = &logged;
    logLevel = 1;

    int n = 0;
    for (const bool floats : { false, true })
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SCOPED_TRACE (floats ? "float resolution" : "16 bits");
        logged.clear();
        const auto out = folder.getChildFile ("out" + juce::String (n++));
        out.createDirectory();
        MeasurementSession session;
        ScriptedDevice device;
        params.floatResolution = floats;
        ASSERT_EQ (session.start (params, perResponseFloatFiles (out), device, 2, 1), "");

        // The first run's frames in the slots its dropout spoils.
        const auto spoiledInFirstRun = [&] (int f)
        {
            return f >= delay && std::find (c.spoiled.begin(), c.spoiled.end(), (f - delay) / slot) != c.spoiled.end();
        };
        std::vector<int16_t> expected = m.record;   // what the analysed recording must hold
        constexpr int block = 512;
        std::vector<float> in (block), out0 (block), out1 (block);
        const float* inputs[] = { in.data() };
        float* outputs[] = { out0.data(), out1.data() };
        float repeatOtherPeak = 0.0f, repeatOwnPeak = 0.0f;
        int runStarts = device.starts, frame = 0;
        while (session.state() == SessionState::measuring)
        {
            if (device.starts != runStarts)
            {
                runStarts = device.starts;
                frame = 0;
            }
            const bool repeat = device.starts > 1;
            const int again = session.measureProgress().output;
            for (int k = 0; k < block; ++k)
            {
                const int f = frame + k;
                const int source = repeat ? f + again * slot : f;   // a repeat plays its output's slot at the first's place
                const bool silent = repeat ? c.repeatsSpoiled : spoiledInFirstRun (f);
                in[static_cast<size_t> (k)] = source < m.totalSamples && ! silent ? m.record[static_cast<size_t> (source)] / 32768.0f : 0.0f;
            }
            session.audioBlock (inputs, 1, outputs, 2, block);
            if (repeat)
                for (int k = 0; k < block; ++k)
                {
                    repeatOwnPeak = std::max (repeatOwnPeak, std::fabs ((again == 0 ? out0 : out1)[static_cast<size_t> (k)]));
                    repeatOtherPeak = std::max (repeatOtherPeak, std::fabs ((again == 0 ? out1 : out0)[static_cast<size_t> (k)]));
                }
            const int dropoutAt = repeat ? (c.repeatsSpoiled ? delay + slot / 2 : -1) : c.dropoutAt;
            if (dropoutAt >= frame && dropoutAt < frame + block)
                ++device.dropouts;
            frame += block;
            session.update();
        }
        ASSERT_TRUE (runUntilFinished (session, 20000));
        EXPECT_EQ (device.starts, c.runs);

        const auto& report = session.report();
        ASSERT_EQ (report.outcome, SessionOutcome::written) << report.error.text;
        EXPECT_EQ (report.repeatedOutputs, c.repeated);
        EXPECT_EQ (report.dropouts, c.dropouts);
        if (c.runs > 1)
        {
            EXPECT_GT (repeatOwnPeak, 0.1f);         // the sweep on the repeated output's channel ...
            EXPECT_EQ (repeatOtherPeak, 0.0f);       // ... and silence on the other
        }

        if (c.repeatsSpoiled)
        {
            // Output 1 kept its first run's slot, and the result the dropout warning.
            for (int f = 0; f < m.totalSamples; ++f)
                if (spoiledInFirstRun (f))
                    expected[static_cast<size_t> (f)] = 0;
            ASSERT_EQ (report.warnings.size(), 1u);
            EXPECT_EQ (report.warnings[0].text, "Warning: the audio device reported 3 dropouts during the measurement. "
                                                "The responses may be damaged; measure again.");
            EXPECT_EQ (report.summary.find ("measured again"), std::string::npos) << report.summary;
        }
        else
        {
            EXPECT_TRUE (report.warnings.empty()) << report.message();
            const auto sentence = c.repeated.size() == 1 ? "Output 2 was measured again after a dropout."
                                                         : "Outputs 1 and 2 were measured again after dropouts.";
            EXPECT_EQ (report.summary.rfind (std::string (sentence) + "\n", 0), 0u) << report.summary;
            EXPECT_EQ (report.message().rfind (sentence, 0), 0u) << report.message();
            EXPECT_LT (logged.find (sentence), logged.find ("Wrote")) << logged;
        }
        const auto& engine = session.engineState();
        ASSERT_EQ (engine.totalSamples, m.totalSamples);
        if (floats)   // on the 16-bit scale: the same values
            EXPECT_TRUE (std::equal (expected.begin(), expected.end(), engine.recordFloat,
                                     [] (int16_t a, float b) { return static_cast<float> (a) == b; }));
        else
            EXPECT_TRUE (std::equal (expected.begin(), expected.end(), engine.recordBuffer));
    }

    logOutput = savedOutput;
    logOutputContext = savedContext;
    logLevel = savedLevel;
}

// ---- through JACK ----------------------------------------------------------------------------
namespace
{
std::vector<std::vector<PathResponse>> pathsWithGains (std::initializer_list<std::initializer_list<float>> gains)
{
    std::vector<std::vector<PathResponse>> paths;
    for (auto& row : gains)
    {
        paths.emplace_back();
        for (float gain : row)
            paths.back().push_back (gain != 0.0f ? delayWithTail (0, gain, 0, 0.0f) : PathResponse {});
    }
    return paths;
}
} // namespace

class SessionJackTest : public PanelTest
{
protected:
    void TearDown() override
    {
        session.reset();
        device.reset();
        devices.reset();
        system.reset();
        PanelTest::TearDown();
    }

    // JUCE's JACK device with two inputs and outputs, wired through a system of the given paths.
    bool open (std::vector<std::vector<PathResponse>> paths)
    {
        system = std::make_unique<JackTestSystem> (std::move (paths));
        std::string message;
        if (! system->open (message))
        {
            ADD_FAILURE() << message;
            return false;
        }

        devices = std::make_unique<juce::AudioDeviceManager>();
        devices->initialise (2, 2, nullptr, false);
        devices->setCurrentAudioDeviceType ("JACK", true);
        auto setup = devices->getAudioDeviceSetup();
        setup.inputChannels.clear();
        setup.outputChannels.clear();
        setup.inputChannels.setRange (0, 2, true);
        setup.outputChannels.setRange (0, 2, true);
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
        setup.sampleRate = 48000.0;
        const auto problem = devices->setAudioDeviceSetup (setup, true);
        if (problem.isNotEmpty() || devices->getCurrentAudioDevice() == nullptr)
        {
            ADD_FAILURE() << "cannot open JUCE's JACK device: " << problem;
            return false;
        }

        for (int n = 0; n < 2; ++n)
        {
            const auto programOut = "Quorvel:out_" + std::to_string (n + 1);
            const auto programIn = "Quorvel:in_" + std::to_string (n + 1);
            system->disconnectAll (programOut);
            system->disconnectAll (programIn);
            if (! system->connect (programOut, system->inputPort (n)) || ! system->connect (system->outputPort (n), programIn))
            {
                ADD_FAILURE() << "cannot wire " << programOut << " and " << programIn;
                return false;
            }
        }
        runMessageLoopFor (200);

        device = std::make_unique<JuceSessionDevice> (*devices);
        session = std::make_unique<MeasurementSession>();
        out = folder.getChildFile ("out");
        out.createDirectory();
        return true;
    }

    static MeasurementParams sweep (float level, float seconds = 0.5f)
    {
        MeasurementParams p;
        p.sampleRate = 48000;
        p.numPlayChan = 2;
        p.numRecChan = 2;
        p.sweepTime = seconds;
        p.ampDb = level;
        p.gapDelay = 0.25f;
        p.initDelay = 0.1f;
        completeMeasurementParams (p);
        return p;
    }

    // Measures until the signal has been played and the analysis has begun. A dropout of the
    // loaded machine has an output measured again first: such a run is measured again (up to
    // four runs).
    void measureUntilAnalysing (const MeasurementParams& params)
    {
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            ASSERT_EQ (start (params), "");
            ASSERT_TRUE (runMessageLoopUntil ([&] { return session->engineState().playDone.load(); }, 20000));
            ASSERT_TRUE (session->update());
            if (session->state() == SessionState::analysing)
                break;
            session->stop();
            std::printf ("measured again: the run was disturbed by late cycles\n");
        }
        ASSERT_EQ (session->state(), SessionState::analysing);
    }

    std::string start (const MeasurementParams& params)
    {
        return session->start (params, perResponseFloatFiles (out), *device, 2, 2);
    }

    std::unique_ptr<JackTestSystem> system;
    std::unique_ptr<juce::AudioDeviceManager> devices;
    std::unique_ptr<JuceSessionDevice> device;
    std::unique_ptr<MeasurementSession> session;
    juce::File out;
};

TEST_F (SessionJackTest, ARunGoesThroughItsStatesWithProgressThatOnlyMovesForward)
{
    ASSERT_TRUE (open (pathsWithGains ({ { 0.5f, 0.0f }, { 0.0f, 0.5f } })));
    EXPECT_EQ (session->state(), SessionState::idle);
    int xrunsBefore = 0;
    std::vector<MeasureProgress> seen;
    std::vector<double> analysed;
    bool sawAnalysing = false;
    // A dropout of the loaded machine has an output measured again, whose progress begins anew:
    // such a run is measured again (up to four runs).
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        xrunsBefore = system->xruns();
        ASSERT_EQ (start (sweep (-6.0f)), "");
        EXPECT_EQ (session->state(), SessionState::measuring);

        seen.clear();
        analysed.clear();
        sawAnalysing = false;
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            if (session->state() == SessionState::measuring)
                seen.push_back (session->measureProgress());
            session->update();
            if (session->state() == SessionState::analysing)
            {
                sawAnalysing = true;
                analysed.push_back (session->analysisProgress());
            }
            return session->state() == SessionState::finished;
        }, 20000));
        if (session->report().dropouts == 0)
            break;
        std::printf ("measured again: the run was disturbed by late cycles\n");
    }

    EXPECT_TRUE (sawAnalysing);
    ASSERT_GT (seen.size(), 5u);
    for (size_t k = 1; k < seen.size(); ++k)
    {
        EXPECT_GE (seen[k].output, seen[k - 1].output);
        EXPECT_LE (seen[k].remainingSeconds, seen[k - 1].remainingSeconds);
        EXPECT_GE (seen[k].elapsedSeconds, seen[k - 1].elapsedSeconds);
    }
    EXPECT_EQ (seen.front().output, 0);
    const auto last = session->measureProgress();
    EXPECT_EQ (last.output, 1);
    EXPECT_EQ (last.numOutputs, 2);
    EXPECT_DOUBLE_EQ (last.remainingSeconds, 0.0);
    EXPECT_TRUE (std::is_sorted (analysed.begin(), analysed.end()));
    EXPECT_DOUBLE_EQ (session->analysisProgress(), 1.0);

    const auto& report = session->report();
    ASSERT_EQ (report.outcome, SessionOutcome::written) << report.error.text;
    EXPECT_EQ (filesIn (out).size(), 4);
    EXPECT_TRUE (report.clipping.empty());
    if (system->xruns() == xrunsBefore)
    {
        EXPECT_TRUE (report.warnings.empty()) << report.message();
    }
}

TEST_F (SessionJackTest, StopWhileMeasuringOrAnalysingWritesNothingAndSaysSo)
{
    ASSERT_TRUE (open (pathsWithGains ({ { 0.5f, 0.0f }, { 0.0f, 0.5f } })));

    ASSERT_EQ (start (sweep (-6.0f)), "");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return session->engineState().playPos.load() > 4800; }, 5000));
    session->stop();
    EXPECT_EQ (session->state(), SessionState::finished);
    EXPECT_EQ (session->report().outcome, SessionOutcome::stopped);
    EXPECT_FALSE (devices->getCurrentAudioDevice()->isPlaying());
    const int stoppedAt = session->engineState().playPos.load();
    runMessageLoopFor (100);
    EXPECT_EQ (session->engineState().playPos.load(), stoppedAt);   // no block reaches it any more

    // Stopped as soon as the analysis has begun: it is cancelled before anything is written.
    ASSERT_NO_FATAL_FAILURE (measureUntilAnalysing (sweep (-6.0f, 2.0f)));
    session->stop();

    const auto& report = session->report();
    EXPECT_EQ (report.outcome, SessionOutcome::stopped);
    EXPECT_EQ (report.error.text, analysisStoppedMessage);
    EXPECT_EQ (report.error.code, FailureCode::cancelled);
    EXPECT_NE (report.message().find ("no impulse response file was written"), std::string::npos);
    EXPECT_EQ (filesIn (out).size(), 0);

    // The session is ready for the next run.
    ASSERT_EQ (start (sweep (-6.0f)), "");
    ASSERT_TRUE (runUntilFinished (*session, 20000));
    EXPECT_EQ (session->report().outcome, SessionOutcome::written);
}

TEST_F (SessionJackTest, ClippedInputsAreNamedWithTheOutputThatDroveThem)
{
    // Output 1 reaches input 2 four times louder than it was played: 2.0 at -6 dB.
    ASSERT_TRUE (open (pathsWithGains ({ { 0.5f, 4.0f }, { 0.25f, 0.5f } })));
    ASSERT_EQ (start (sweep (-6.0f)), "");
    ASSERT_TRUE (runUntilFinished (*session, 20000));

    const auto& report = session->report();
    ASSERT_EQ (report.outcome, SessionOutcome::written) << report.error.text;
    ASSERT_EQ (report.clipping.size(), 1u);
    EXPECT_EQ (report.clipping[0].input, 1);
    EXPECT_EQ (report.clipping[0].output, 0);
    EXPECT_GT (report.clipping[0].samples, 100);
    const auto message = report.message();
    EXPECT_NE (message.find ("input 2 clipped"), std::string::npos) << message;
    EXPECT_NE (message.find ("output 1"), std::string::npos) << message;
    EXPECT_NE (message.find ("Lower the level"), std::string::npos) << message;

    ASSERT_NE (report.responses, nullptr);
    EXPECT_FALSE (report.responses->responses[1].warnings.empty());   // L -> R
    EXPECT_TRUE (report.responses->responses[0].warnings.empty());
}

// y = x + a2 x^2 + a3 x^3 in the test client: the responses handed to the results window carry
// the harmonic levels a2 A / 2 and a3 A^2 / 4 (A the sweep's amplitude at the client). The
// polynomial works on samples, so its harmonics above half the sample rate fold back and land
// in their own windows near output frequencies of fs / 2: levels are checked up to k f = 0.35 fs.
TEST_F (SessionJackTest, HarmonicsOfAPolynomialSystemAreMeasuredThroughTheServer)
{
    constexpr double a2 = 0.2, a3 = 0.05;
    ASSERT_TRUE (open (pathsWithGains ({ { 1.0f, 0.0f }, { 0.0f, 1.0f } })));
    system->setPolynomial (static_cast<float> (a2), static_cast<float> (a3));
    const auto params = sweep (-6.0f, 2.0f);
    // On a loaded machine the server can drop cycles of the test client, and a run with
    // dropouts (which the session reports) or late cycles (which the server tells the test's
    // client) measures them, not the polynomial: measure again.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const int xrunsBefore = system->xruns();
        ASSERT_EQ (start (params), "");
        ASSERT_TRUE (runUntilFinished (*session, 30000));
        if (session->report().dropouts == 0 && system->xruns() == xrunsBefore)
            break;
        std::printf ("measured again: the run was disturbed by late cycles\n");
    }

    const auto& report = session->report();
    ASSERT_EQ (report.outcome, SessionOutcome::written) << report.error.text;
    ASSERT_NE (report.responses, nullptr);
    const double A = params.sweep.amplitude;
    const double h2 = 20.0 * std::log10 (a2 * A / 2.0), h3 = 20.0 * std::log10 (a3 * A * A / 4.0);
    for (const int r : { 0, 3 })   // L -> L, R -> R
    {
        const auto& curves = report.responses->responses[static_cast<size_t> (r)].distortion;
        SCOPED_TRACE (report.responses->responses[static_cast<size_t> (r)].name);
        ASSERT_FALSE (curves.frequencyHz.empty());
        int checked2 = 0, checked3 = 0;
        for (size_t i = 0; i < curves.frequencyHz.size(); ++i)
        {
            const double f = curves.frequencyHz[i];
            SCOPED_TRACE (f);
            if (f >= 50.0 && 2.0 * f <= 0.35 * 48000.0 && ! std::isnan (curves.harmonicDb[0][i]))
            {
                EXPECT_NEAR (curves.harmonicDb[0][i], h2, 0.5);
                ++checked2;
            }
            if (f >= 50.0 && 3.0 * f <= 0.35 * 48000.0 && ! std::isnan (curves.harmonicDb[1][i]))
            {
                EXPECT_NEAR (curves.harmonicDb[1][i], h3, 0.5);
                ++checked3;
            }
        }
        EXPECT_GE (checked2, 85);   // 12 points per octave, 50 Hz ... 8.4 kHz
        EXPECT_GE (checked3, 75);   // 50 Hz ... 5.6 kHz
        if (r == 0)
            std::printf ("through JACK: H2 %.2f dB at 1 kHz (expected %.2f), H3 %.2f dB (expected %.2f)\n",
                         curves.harmonicDb[0][static_cast<size_t> (12 * std::log2 (1000.0 / 20.0))], h2,
                         curves.harmonicDb[1][static_cast<size_t> (12 * std::log2 (1000.0 / 20.0))], h3);
    }
}

TEST_F (SessionJackTest, DropoutsDuringARunAreReported)
{
    ASSERT_TRUE (open (pathsWithGains ({ { 0.5f, 0.0f }, { 0.0f, 0.5f } })));
    ASSERT_EQ (start (sweep (-6.0f, 1.0f)), "");
    // A client that takes four times a period, three times over, half a second into output 1's
    // slot: in the first run and in each of output 1's repeats, so that the dropouts stay.
    int stalls = 0;
    double lastElapsed = 0.0;
    bool armed = true;
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        session->update();
        if (session->state() == SessionState::measuring)
        {
            const auto progress = session->measureProgress();
            armed = armed || progress.elapsedSeconds < lastElapsed;   // a repeat has begun
            lastElapsed = progress.elapsedSeconds;
            if (armed && progress.output == 0 && progress.elapsedSeconds > 0.5)
            {
                system->stallCycles (3, 4 * 256 * 1000000 / 48000);
                armed = false;
                ++stalls;
            }
        }
        return session->state() == SessionState::finished;
    }, 30000));
    EXPECT_EQ (stalls, 1 + maxRepeatsPerOutput);

    const auto& report = session->report();
    std::printf ("dropouts seen by the test client: %d, reported: %d\n", system->xruns(), report.dropouts);
    EXPECT_EQ (report.outcome, SessionOutcome::written);
    EXPECT_GE (report.dropouts, 1);
    ASSERT_FALSE (report.warnings.empty());
    EXPECT_NE (report.warnings[0].text.find ("dropout"), std::string::npos) << report.warnings[0].text;
    EXPECT_EQ (report.message().rfind ("Warning: the audio device reported", 0), 0u);
}

TEST_F (SessionJackTest, AServerThatGoesAwayDuringTheAnalysisDoesNotDisturbIt)
{
    // A server of this test's own, which it can stop.
    JackServer server (256, 2);
    ASSERT_TRUE (server.ready);
    ASSERT_TRUE (open (pathsWithGains ({ { 0.5f, 0.0f }, { 0.0f, 0.5f } })));
    ASSERT_NO_FATAL_FAILURE (measureUntilAnalysing (sweep (-6.0f, 2.0f)));

    system.reset();
    server.stop();
    ASSERT_TRUE (runUntilFinished (*session, 20000));
    EXPECT_EQ (session->report().outcome, SessionOutcome::written) << session->report().error.text;
    EXPECT_EQ (filesIn (out).size(), 4);
    devices->closeAudioDevice();
}

// Input 2 left unconnected: JACK delivers nothing for it and the recording holds its zeros.
// The files are written, the report and the log name the input, and its box is titled "Warning".
TEST_F (SessionJackTest, AnUnconnectedInputIsWrittenWithAWarningThatNamesIt)
{
    ASSERT_TRUE (open (pathsWithGains ({ { 0.5f, 0.0f }, { 0.5f, 0.0f } })));
    system->disconnectAll ("Quorvel:in_2");
    runMessageLoopFor (200);

    std::string logged;
    const auto savedOutput = logOutput;
    const auto savedContext = logOutputContext;
    const int savedLevel = logLevel;
    logOutput = [] (void* context, int, const char* line) { *static_cast<std::string*> (context) += std::string (line) + "\n"; };
    logOutputContext = &logged;
    logLevel = 1;
    ASSERT_EQ (start (sweep (-6.0f)), "");
    const bool finished = runUntilFinished (*session, 20000);
    logOutput = savedOutput;
    logOutputContext = savedContext;
    logLevel = savedLevel;
    ASSERT_TRUE (finished);

    const std::string warning = "Warning: input 2 recorded digital silence. Check its connection and measure again.";
    const auto& report = session->report();
    ASSERT_EQ (report.outcome, SessionOutcome::written) << report.error.text;
    EXPECT_EQ (filesIn (out).size(), 4);
    ASSERT_FALSE (report.warnings.empty());
    EXPECT_EQ (report.warnings.back().text, warning);   // after any dropout the machine caused
    EXPECT_EQ (report.analysisWarnings, 1);
    EXPECT_EQ (report.writtenTitle(), "Warning");
    EXPECT_NE (report.message().find (warning + "\n"), std::string::npos) << report.message();
    EXPECT_NE (logged.find (warning), std::string::npos) << logged;
}

// ---- the window and modal loops --------------------------------------------------------------
// Closes a modal dialog from inside its modal loop, as Escape would, once it has opened;
// closed says whether one did.
struct DialogCloser : juce::Timer
{
    DialogCloser() { startTimer (50); }
    void timerCallback() override
    {
        if (auto* dialog = juce::ModalComponentManager::getInstance()->getModalComponent (0))
        {
            stopTimer();
            dialog->exitModalState (0);
            closed = true;
        }
    }
    bool closed = false;
};

class SessionPanelTest : public PanelTest
{
protected:
    void TearDown() override
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        runMessageLoopFor (50);
        access.reset();
        panel.reset();
        system.reset();
        PanelTest::TearDown();
    }

    // paths: the system's, when not the plain loopback of every channel.
    bool openPanel (int channels = 1, std::vector<std::vector<PathResponse>> paths = {})
    {
        if (paths.empty())
            paths = channels == 1 ? pathsWithGains ({ { 0.5f } }) : pathsWithGains ({ { 0.5f, 0.0f }, { 0.0f, 0.5f } });
        system = std::make_unique<JackTestSystem> (std::move (paths));
        std::string message;
        if (! system->open (message))
        {
            ADD_FAILURE() << message;
            return false;
        }

        seedDefaultSettings (*settings);
        out = folder.getChildFile ("out");
        out.createDirectory();
        const juce::String count (channels);
        store ({ { SettingsKeys::numPlayChan, count }, { SettingsKeys::numRecChan, count }, { SettingsKeys::type, "Sweep" },
                 { SettingsKeys::sweepTime, "1" }, { SettingsKeys::gapDelay, "0.5" }, { SettingsKeys::initDelay, "0" },
                 { SettingsKeys::file, "ir" }, { SettingsKeys::dir, out.getFullPathName() } });
        access = std::make_unique<MainComponentTestAccess> (makePanel());
        access->deviceManager().setCurrentAudioDeviceType ("JACK", true);
        access->setActiveChannels (channels, channels, 48000.0);
        if (access->deviceManager().getCurrentAudioDevice() == nullptr)
        {
            ADD_FAILURE() << "no JACK device";
            return false;
        }
        for (int c = 0; c < channels; ++c)
        {
            const auto programIn = "Quorvel:in_" + std::to_string (c + 1);
            system->disconnectAll (programIn);
            system->connect ("Quorvel:out_" + std::to_string (c + 1), system->inputPort (c));
            system->connect (system->outputPort (c), programIn);
        }
        dialogs.onWritten = [this] (const juce::String& summary) { summaries.add (summary); };
        dialogs.onError = [this] (const juce::String& text) { errors.add (text); };
        runMessageLoopFor (200);
        return true;
    }

    std::unique_ptr<JackTestSystem> system;
    std::unique_ptr<MainComponentTestAccess> access;
    juce::File out;
    juce::StringArray summaries, errors;
};

TEST_F (SessionPanelTest, AMeasurementThatEndsUnderAModalLoopIsCompletedWhenItReturns)
{
    ASSERT_TRUE (openPanel());
    auto* device = access->deviceManager().getCurrentAudioDevice();

    // The folder chooser runs a loop of its own until the signal has long ended.
    bool measuringInside = false, playingInside = false, chooserRan = false;
    dialogs.directoryChoice = [&]
    {
        chooserRan = true;
        runMessageLoopUntil ([&] { return access->engine().playDone.load(); }, 20000);
        runMessageLoopFor (400);   // four timer ticks inside the loop
        measuringInside = access->measuring();
        playingInside = device->isPlaying();
        return out;   // the files still go where the fields pointed at Start
    };

    access->startMeasurement();
    ASSERT_TRUE (access->measuring());
    access->editor ("fileText").setText ("renamed");
    access->button ("browseButton").triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return chooserRan; }, 5000));

    EXPECT_TRUE (measuringInside);
    EXPECT_TRUE (playingInside);
    EXPECT_EQ (access->engine().measurementsAnalysed, 0);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! summaries.isEmpty() || ! errors.isEmpty(); }, 20000));
    EXPECT_EQ (errors.size(), 0) << errors.joinIntoString ("\n");
    EXPECT_EQ (access->engine().measurementsAnalysed, 1);
    EXPECT_EQ (access->deviceManager().getCurrentAudioDevice(), device);
    EXPECT_FALSE (device->isPlaying());
    EXPECT_TRUE (out.getChildFile ("ir.wav").existsAsFile());
    EXPECT_FALSE (out.getChildFile ("renamed.wav").existsAsFile());
}

TEST_F (SessionPanelTest, AModalComponentHoldsTheCompletionAndAudioSettingsWaitForTheEnd)
{
    ASSERT_TRUE (openPanel());
    access->startMeasurement();
    ASSERT_TRUE (access->measuring());

    // Audio Settings during a run: no dialog, only a word in the progress area.
    access->button ("audioSettingsButton").triggerClick();
    runMessageLoopFor (250);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_TRUE (access->progress().getStatusText().contains ("wait until the measurement ends"))
        << access->progress().getStatusText();

    juce::Component dialog;
    dialog.enterModalState (false);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return access->engine().playDone.load(); }, 20000));
    runMessageLoopFor (400);
    EXPECT_TRUE (access->measuring());
    EXPECT_EQ (access->engine().measurementsAnalysed, 0);

    dialog.exitModalState (0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! summaries.isEmpty(); }, 20000));
    EXPECT_EQ (access->engine().measurementsAnalysed, 1);
}

TEST_F (SessionPanelTest, TheProgressIsShownWhileMeasuringAndAnalysingWithoutCoveringAControl)
{
    ASSERT_TRUE (openPanel());
    auto& progress = access->progress();
    for (auto& [name, control] : access->controls())
        EXPECT_FALSE (control->getBounds().intersects (progress.getBounds())) << name;
    EXPECT_EQ (panel->getWidth(), 700);
    EXPECT_EQ (panel->getHeight(), 600);

    const auto shots = juce::File::getCurrentWorkingDirectory().getChildFile ("screenshots");
    shots.createDirectory();
    const auto snapshot = [&] (const char* name)
    {
        const auto image = panel->createComponentSnapshot (panel->getLocalBounds());
        juce::FileOutputStream stream (shots.getChildFile (name));
        stream.setPosition (0);
        stream.truncate();
        juce::PNGImageFormat().writeImageToStream (image, stream);
    };

    access->startMeasurement();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return access->engine().playPos.load() > 24000; }, 5000));
    access->tick();
    EXPECT_TRUE (progress.getStatusText().startsWith ("Output 1 of 1 playing")) << progress.getStatusText();
    EXPECT_TRUE (progress.getStatusText().contains ("left"));
    snapshot ("panel_measuring.png");

    // The analysis of one short response is over in milliseconds: for the picture, the panel's
    // timer is held while the bar shows a fraction.
    panel->stopTimer();
    progress.showAnalysing (0.4);
    EXPECT_TRUE (progress.isBarVisible());
    runMessageLoopFor (150);   // the bar follows its value on a timer of its own
    snapshot ("panel_analysing.png");
    progress.showNotice ("Audio Settings: wait until the measurement ends");
    progress.showMeasuring (1, 2, 12.0, 48.0);
    snapshot ("panel_notice.png");
    panel->startTimer (100);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! summaries.isEmpty(); }, 20000));
    access->tick();
    EXPECT_FALSE (progress.isBarVisible());
}

// With the settings for the extra files on, the harmonic responses and the parameters file are
// written beside the responses, and the results window gets the distortion curves.
TEST_F (SessionPanelTest, AWrittenMeasurementOpensTheResultsWindowWithEveryPath)
{
    ASSERT_TRUE (openPanel (2));
    store ({ { SettingsKeys::writeAcoustics, "1" }, { SettingsKeys::writeHarmonics, "1" } });
    system->setPolynomial (0.2f, 0.05f);   // harmonics to see in the distortion plot
    std::shared_ptr<const MeasuredResponseSet> shown;
    ResultsWindow results (settings.get(), dialogs);
    panel->onResponsesMeasured = [&] (std::shared_ptr<const MeasuredResponseSet> set) { shown = set; results.showResponses (std::move (set)); };

    access->startMeasurement();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! summaries.isEmpty() || ! errors.isEmpty(); }, 20000));
    ASSERT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
    runMessageLoopFor (300);

    EXPECT_TRUE (results.isVisible());
    juce::ListBox* list = nullptr;
    if (auto* sidebar = results.getResults().findChildWithID ("sidebar"))
        list = dynamic_cast<juce::ListBox*> (sidebar->findChildWithID ("responseList"));
    ASSERT_NE (list, nullptr);
    ASSERT_NE (list->getModel(), nullptr);
    EXPECT_EQ (list->getModel()->getNumRows(), 4);

    ASSERT_NE (shown, nullptr);
    for (const auto& response : shown->responses)
        EXPECT_FALSE (response.distortion.frequencyHz.empty()) << response.name;
    int linear = 0, harmonic = 0;
    for (const auto& file : filesIn (out))
        (file.getFileNameWithoutExtension().contains ("_H") ? harmonic : linear) += file.hasFileExtension ("csv") ? 0 : 1;
    EXPECT_GE (linear, 1);
    EXPECT_EQ (harmonic, 4 * linear);
    EXPECT_TRUE (out.getChildFile ("ir_acoustics.csv").existsAsFile());
    EXPECT_TRUE (summaries[0].contains ("harmonic response files")) << summaries[0];

    // The measured distortion as the user sees it.
    for (auto* child : results.getResults().getChildren())
        if (auto* combo = dynamic_cast<juce::ComboBox*> (child); combo != nullptr && combo->getName() == "plotCombo")
            combo->setText ("Distortion", juce::sendNotificationSync);
    list->selectRangeOfRows (0, 3);
    runMessageLoopFor (300);
    const auto shots = juce::File::getCurrentWorkingDirectory().getChildFile ("screenshots");
    shots.createDirectory();
    juce::FileOutputStream stream (shots.getChildFile ("results_measured_distortion.png"));
    stream.setPosition (0);
    stream.truncate();
    juce::PNGImageFormat().writeImageToStream (results.getResults().createComponentSnapshot (results.getResults().getLocalBounds()), stream);
}

// An input that brings nothing back, through the window: fed by a port that only ever carries
// zeros (JACK counts an unconnected port as inactive, and the window refuses to measure more
// inputs than are active). The box of the written run is titled "Warning" and begins with its
// warning, and the results window gets it with the set, together with the range the sweep excited.
TEST_F (SessionPanelTest, AnInputFedOnlyZerosIsWrittenWithAWarningThatNamesIt)
{
    ASSERT_TRUE (openPanel (2, pathsWithGains ({ { 0.5f, 0.0f }, { 0.5f, 0.0f } })));
    std::shared_ptr<const MeasuredResponseSet> shown;
    panel->onResponsesMeasured = [&] (std::shared_ptr<const MeasuredResponseSet> set) { shown = std::move (set); };

    access->startMeasurement();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! summaries.isEmpty() || ! errors.isEmpty(); }, 20000));
    ASSERT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");

    const std::string warning = "Warning: input 2 recorded digital silence. Check its connection and measure again.";
    const auto& report = access->session().report();
    EXPECT_EQ (report.outcome, SessionOutcome::written);
    ASSERT_FALSE (report.warnings.empty());
    EXPECT_EQ (report.warnings.back().text, warning);   // after any dropout the machine caused
    EXPECT_EQ (report.writtenTitle(), "Warning");
    EXPECT_TRUE (summaries[0].startsWith ("Warning: ")) << summaries[0];
    EXPECT_TRUE (summaries[0].contains (juce::String (warning) + "\n")) << summaries[0];
    EXPECT_TRUE (out.getChildFile ("ir.wav").existsAsFile());   // written all the same

    ASSERT_NE (shown, nullptr);
    ASSERT_FALSE (shown->warnings.empty());
    EXPECT_EQ (shown->warnings.back().text, warning);
    EXPECT_EQ (shown->warnings.back().code, WarningCode::digitalSilence);
    EXPECT_DOUBLE_EQ (shown->excitedLowHz, 20.0);
    EXPECT_DOUBLE_EQ (shown->excitedHighHz, 24000.0);
}

// The sweep's range and fades chosen in Measurement Options: Start measures with the faded sweep
// of the range, and the results window gets the set with that range (what lies outside it is
// greyed out there), not 20 Hz and half the rate.
TEST_F (SessionPanelTest, TheSweepsRangeReachesTheMeasurementAndTheResultsWindow)
{
    ASSERT_TRUE (openPanel());
    store ({ { SettingsKeys::sweepStart, "1000" }, { SettingsKeys::sweepEnd, "20000" }, { SettingsKeys::sweepFade, "10" } });
    const auto params = access->measurementParams();
    EXPECT_EQ (params.sweep.startFreq, 1000.0);
    EXPECT_EQ (params.sweep.endFreq, 20000.0);
    EXPECT_EQ (params.sweep.fadeSamples(), 480);

    std::shared_ptr<const MeasuredResponseSet> shown;
    panel->onResponsesMeasured = [&] (std::shared_ptr<const MeasuredResponseSet> set) { shown = std::move (set); };
    access->startMeasurement();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! summaries.isEmpty() || ! errors.isEmpty(); }, 20000));
    ASSERT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
    ASSERT_NE (shown, nullptr);
    EXPECT_DOUBLE_EQ (shown->excitedLowHz, 1000.0);
    EXPECT_DOUBLE_EQ (shown->excitedHighHz, 20000.0);
    EXPECT_EQ (shown->responses.size(), 1u);
}

// ---- the user's JACK wiring and a server that goes away ---------------------------------------
// openPanel wires the program's input to the test system instead of the server's capture port,
// as a user does in a patchbay. Stop and the Audio Settings dialog after it (which hands the
// device back to its manager) leave that wiring, and the next run hears the system again.
TEST_F (SessionPanelTest, StopAndAudioSettingsKeepTheUsersConnections)
{
    ASSERT_TRUE (openPanel());
    const auto wiredIn = system->connections ("Quorvel:in_1");
    const auto wiredOut = system->connections ("Quorvel:out_1");
    ASSERT_EQ (wiredIn, std::vector<std::string> { system->outputPort (0) });
    ASSERT_NE (std::find (wiredOut.begin(), wiredOut.end(), system->inputPort (0)), wiredOut.end());
    auto* device = access->deviceManager().getCurrentAudioDevice();

    access->startMeasurement();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return access->engine().playPos.load() > 4800; }, 5000));
    access->button ("startButton").triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! access->measuring(); }, 2000));
    ASSERT_EQ (access->session().report().outcome, SessionOutcome::stopped);
    runMessageLoopFor (200);
    EXPECT_EQ (access->deviceManager().getCurrentAudioDevice(), device);   // kept open
    EXPECT_EQ (system->connections ("Quorvel:in_1"), wiredIn);
    EXPECT_EQ (system->connections ("Quorvel:out_1"), wiredOut);

    // The dialog, closed from inside its modal loop as Escape would.
    DialogCloser closer;
    access->button ("audioSettingsButton").triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return closer.closed; }, 5000));
    runMessageLoopFor (200);
    EXPECT_EQ (system->connections ("Quorvel:in_1"), wiredIn);
    EXPECT_EQ (system->connections ("Quorvel:out_1"), wiredOut);

    // The next run records the system, not silence.
    access->startMeasurement();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! summaries.isEmpty() || ! errors.isEmpty(); }, 20000));
    ASSERT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
    EXPECT_FALSE (summaries[0].contains ("silence")) << summaries[0];
    EXPECT_TRUE (out.getChildFile ("ir.wav").existsAsFile());
    EXPECT_EQ (system->connections ("Quorvel:in_1"), wiredIn);
}

// The device adapter's own part: after the device was closed and opened again (JUCE wires its
// ports to the chosen client then), the user's connections come back; a port the reopening left
// unconnected stays so.
TEST_F (SessionJackTest, ReopeningTheDeviceGivesTheUsersConnectionsBack)
{
    ASSERT_TRUE (open (pathsWithGains ({ { 0.5f, 0.0f }, { 0.0f, 0.5f } })));
    const auto wiring = device->saveWiring();
    ASSERT_FALSE (wiring.connections.empty());
    std::vector<std::vector<std::string>> before;
    for (const char* port : { "Quorvel:in_1", "Quorvel:in_2", "Quorvel:out_1", "Quorvel:out_2" })
        before.push_back (system->connections (port));

    devices->closeAudioDevice();
    devices->restartLastAudioDevice();
    ASSERT_NE (devices->getCurrentAudioDevice(), nullptr);
    EXPECT_NE (system->connections ("Quorvel:in_1"), before[0]);   // JUCE's own wiring
    device->restoreWiring (wiring);
    int k = 0;
    for (const char* port : { "Quorvel:in_1", "Quorvel:in_2", "Quorvel:out_1", "Quorvel:out_2" })
        EXPECT_EQ (system->connections (port), before[static_cast<size_t> (k++)]) << port;

    ASSERT_EQ (start (sweep (-6.0f)), "");
    ASSERT_TRUE (runUntilFinished (*session, 20000));
    EXPECT_EQ (session->report().outcome, SessionOutcome::written) << session->report().error.text;
    EXPECT_EQ (session->report().analysisWarnings, 0) << session->report().message();
}

// The server is killed mid-run (one of the test's own, so that the suite's stays). The window
// ends the run within two seconds with the reason in an "Error" box and leaves no file.
TEST_F (SessionPanelTest, AServerKilledMidRunEndsTheRunWithAnErrorAndNoFile)
{
    JackServer server (256, 2);
    ASSERT_TRUE (server.ready);
    ASSERT_TRUE (openPanel());
    access->combo ("sweepTimeCombo").setText ("10", juce::sendNotificationSync);

    access->startMeasurement();
    ASSERT_TRUE (access->measuring());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return access->engine().playPos.load() > 48000; }, 5000));
    system.reset();
    const auto killedAt = std::chrono::steady_clock::now();
    server.kill();

    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! errors.isEmpty() || ! summaries.isEmpty(); }, 30000));
    const auto took = std::chrono::duration<double> (std::chrono::steady_clock::now() - killedAt).count();
    std::printf ("the window ended the run %.2f s after its JACK server was killed\n", took);
    EXPECT_LT (took, 5.0);
    ASSERT_EQ (errors.size(), 1) << summaries.joinIntoString ("\n");
    EXPECT_EQ (errors[0], deviceStoppedMessage);
    EXPECT_EQ (access->session().report().outcome, SessionOutcome::failed);
    access->tick();
    EXPECT_EQ (access->progress().getStatusText(), "Failed");
    EXPECT_EQ (access->button ("startButton").getButtonText(), "Start");
    EXPECT_EQ (filesIn (out).size(), 0);
}

// Through ALSA, with alsa-lib's JACK plugin as the sound card on a server of the test's own:
// killed mid-run, the server leaves the device's thread blocked in the plugin for good. The run
// fails as it does through JACK; the device, which cannot be closed under that thread, is left
// alone: Audio Settings says so instead of reopening it, and the window goes without a crash.
TEST_F (SessionPanelTest, AServerKilledUnderAnAlsaRunFailsAndTheStuckDeviceIsLeftAlone)
{
    JackServer server (256, 2);
    ASSERT_TRUE (server.ready);
    system = std::make_unique<JackTestSystem> (pathsWithGains ({ { 0.5f, 0.0f }, { 0.0f, 0.5f } }));
    std::string message;
    ASSERT_TRUE (system->open (message)) << message;
    // HOME is the test's own folder: the PCM is seen by this process only.
    std::ofstream (folder.getChildFile (".asoundrc").getFullPathName().toStdString())
        << "pcm.quorvel_loop {\n    type jack\n"
        << "    playback_ports { 0 " << system->inputPort (0) << " 1 " << system->inputPort (1) << " }\n"
        << "    capture_ports { 0 " << system->outputPort (0) << " 1 " << system->outputPort (1) << " }\n"
        << "    hint { show on description \"Quorvel test loop\" }\n}\n";

    seedDefaultSettings (*settings);
    out = folder.getChildFile ("out");
    out.createDirectory();
    store ({ { SettingsKeys::numPlayChan, "1" }, { SettingsKeys::numRecChan, "1" }, { SettingsKeys::type, "Sweep" },
             { SettingsKeys::sweepTime, "10" }, { SettingsKeys::gapDelay, "0.5" }, { SettingsKeys::initDelay, "0" },
             { SettingsKeys::file, "ir" }, { SettingsKeys::dir, out.getFullPathName() } });
    access = std::make_unique<MainComponentTestAccess> (makePanel());
    auto& devices = access->deviceManager();
    devices.setCurrentAudioDeviceType ("ALSA", true);
    auto setup = devices.getAudioDeviceSetup();
    setup.outputDeviceName = setup.inputDeviceName = "Quorvel test loop";
    setup.sampleRate = 48000.0;
    setup.bufferSize = 256;
    ASSERT_EQ (devices.setAudioDeviceSetup (setup, true), "");
    ASSERT_EQ (access->setActiveChannels (1, 1, 48000.0), "");
    ASSERT_NE (devices.getCurrentAudioDevice(), nullptr);
    dialogs.onWritten = [this] (const juce::String& summary) { summaries.add (summary); };
    dialogs.onError = [this] (const juce::String& text) { errors.add (text); };

    access->startMeasurement();
    ASSERT_TRUE (access->measuring()) << errors.joinIntoString ("\n");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return access->engine().playPos.load() > 48000; }, 5000));
    system.reset();
    server.kill();

    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! errors.isEmpty() || ! summaries.isEmpty(); }, 30000));
    ASSERT_EQ (errors.size(), 1) << summaries.joinIntoString ("\n");
    EXPECT_EQ (errors[0], deviceStoppedMessage);
    EXPECT_EQ (filesIn (out).size(), 0);

    // Reopening the device for the dialog would close it under its stuck thread.
    DialogCloser closer;
    access->button ("audioSettingsButton").triggerClick();
    runMessageLoopFor (300);
    EXPECT_FALSE (closer.closed);
    EXPECT_TRUE (access->progress().getStatusText().contains ("the audio device stopped responding")) << access->progress().getStatusText();

    // The window goes (as when the program quits) while the device's thread is still stuck.
    access.reset();
    panel.reset();
}

// A device that stops delivering blocks without a word: the play position's watchdog ends the run.
TEST_F (SessionOfflineTest, ADeviceThatFallsSilentEndsTheRunAsFailed)
{
    auto m = makeSweepMeasurement (48000, 0.5f, 0.2f, 0.0f, 1, 1, 1, [] (int, int) { return Taps { { 0, 0.5f } }; });
    MeasurementParams params = m.params;
    params.gapDelay = 0.2f;
    completeMeasurementParams (params);

    const auto out = folder.getChildFile ("out");
    out.createDirectory();
    MeasurementSession session;
    ScriptedDevice device;
    ASSERT_EQ (session.start (params, perResponseFloatFiles (out), device, 1, 1), "");
    std::vector<float> in (256), outBlock (256);
    const float* inputs[] = { in.data() };
    float* outputs[] = { outBlock.data() };
    session.audioBlock (inputs, 1, outputs, 1, 256);   // one block, then nothing

    const auto startedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE (runUntilFinished (session, 10000));
    const auto took = std::chrono::duration<double> (std::chrono::steady_clock::now() - startedAt).count();
    EXPECT_GE (took, deviceSilentSeconds);
    EXPECT_LT (took, deviceSilentSeconds + 3.0);
    EXPECT_EQ (session.report().outcome, SessionOutcome::failed);
    EXPECT_EQ (session.report().error.text, deviceStoppedMessage);
    EXPECT_EQ (session.report().error.code, FailureCode::deviceStopped);
    EXPECT_EQ (device.stops, 1);
    EXPECT_EQ (filesIn (out).size(), 0);
}

// A measured set carries the calibration file it was analysed with, for the results window;
// a file that cannot be used is refused before anything is played, so no measurement is lost.
TEST_F (SessionOfflineTest, TheCalibrationFileGoesWithTheSetAndABadOneIsRefusedAtStart)
{
    const int rate = 48000;
    auto m = makeSweepMeasurement (rate, 0.5f, 0.2f, 0.0f, 1, 1, 1, [] (int, int) { return Taps { { 30, 0.5f } }; });
    MeasurementParams params = m.params;
    params.sweepTime = 0.5f;
    params.gapDelay = 0.2f;
    params.ampDb = 0.0f;
    completeMeasurementParams (params);

    const auto out = folder.getChildFile ("out");
    out.createDirectory();
    const auto mic = folder.getChildFile ("mic.txt");
    auto output = perResponseFloatFiles (out);
    output.calibrationFile = mic.getFullPathName().toStdString();

    MeasurementSession session;
    ScriptedDevice device;
    ASSERT_TRUE (mic.replaceWithText ("* mic\n20 0\n20000 0\n10000 1\n"));
    const auto refused = session.start (params, output, device, 1, 1);
    EXPECT_NE (refused.find ("mic.txt, line 4"), std::string::npos) << refused;
    EXPECT_EQ (device.starts, 0);
    EXPECT_NE (session.state(), SessionState::measuring);

    ASSERT_TRUE (mic.replaceWithText ("* mic\n20 0\n10000 1\n20000 0\n"));
    ASSERT_EQ (session.start (params, output, device, 1, 1), "");
    feed (session, m, 1);
    ASSERT_TRUE (runUntilFinished (session, 60000));
    ASSERT_EQ (session.report().outcome, SessionOutcome::written) << session.report().error.text;
    ASSERT_NE (session.report().responses, nullptr);
    ASSERT_TRUE (session.report().responses->calibration.has_value());
    EXPECT_EQ (session.report().responses->calibration->fileName(), "mic.txt");
    EXPECT_EQ (session.report().responses->calibration->points.size(), 3u);
}
