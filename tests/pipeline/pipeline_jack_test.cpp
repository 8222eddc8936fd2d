// Whole measurements with the real main component on JUCE's JACK device (a server with the
// dummy driver, named by JACK_DEFAULT_SERVER), written as one true-stereo 32-bit float file
// and read back: first through a plain loopback (outputs wired to inputs), which gives the
// server's latency and the noise floor, then through a test system of known, different
// responses for each (output, input) path.
#include "JackTestSystem.h"
#include "PipelineFixtures.h"
#include "gui/PanelTestSupport.h"

#include "app/SettingsFile.h"
#include "ui/ChoiceLists.h"
#include "ui/SettingsKeys.h"

#include <cmath>
#include <cstdio>
#include <optional>

namespace
{
constexpr int numPaths = 2;

// Paths of the system: a delay, then a decaying tail; each (output, input) differs.
std::vector<std::vector<PathResponse>> knownPaths()
{
    return { { delayWithTail (30, 0.5f, 40, 0.7f), delayWithTail (55, -0.4f, 30, 0.6f) },
             { delayWithTail (80, 0.3f, 50, 0.7f), delayWithTail (105, 0.45f, 20, 0.5f) } };
}

double rmsDb (const WavContents& wav, int channel, int from, int to)
{
    double sum = 0.0;
    for (int k = from; k < to; ++k)
        sum += static_cast<double> (wav.at (k, channel)) * wav.at (k, channel);
    return 10.0 * std::log10 (sum / std::max (1, to - from) + 1e-30);
}

class JackPipelineTest : public PanelTest
{
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        seedDefaultSettings (*settings);
        output = folder.getChildFile ("responses");
        ASSERT_TRUE (output.createDirectory().wasOk());

        system = std::make_unique<JackTestSystem> (knownPaths());
        std::string message;
        if (! system->open (message))
            GTEST_SKIP() << message << " (start one and name it in JACK_DEFAULT_SERVER)";
    }

    void TearDown() override
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        runMessageLoopFor (50);
        panel.reset();
        system.reset();
        PanelTest::TearDown();
    }

    // One measurement into a single true-stereo float file; the summary, or nothing when an
    // "Error" box came instead (its text in error).
    std::optional<juce::String> measure (bool mls, int trueStereoItem, bool throughSystem, bool normalise = false)
    {
        store ({ { SettingsKeys::numPlayChan, "2" }, { SettingsKeys::numRecChan, "2" },
                 { SettingsKeys::type, mls ? "MLS" : "Sweep" }, { SettingsKeys::ampDb, throughSystem ? "-6" : "0" },
                 { SettingsKeys::sweepTime, "1" }, { SettingsKeys::gapDelay, "0.5" }, { SettingsKeys::initDelay, "0" },
                 { SettingsKeys::mlsBits, "15" }, { SettingsKeys::numReps, "2" },
                 { SettingsKeys::outFileFmt, "0" }, { SettingsKeys::fmt, "WAV 32-bit float" },
                 { SettingsKeys::trueStereoFmt, ChoiceLists::trueStereoFmtItems[static_cast<size_t> (trueStereoItem)] },
                 { SettingsKeys::normalize, normalise ? "1" : "0" }, { SettingsKeys::autoCrop, "0" },
                 { SettingsKeys::file, "e2e" }, { SettingsKeys::dir, output.getFullPathName() } });

        panel.reset();
        auto access = makePanel();
        auto& devices = access.deviceManager();
        devices.setCurrentAudioDeviceType ("JACK", true);
        auto setup = devices.getAudioDeviceSetup();
        setup.inputChannels.clear();
        setup.inputChannels.setRange (0, numPaths, true);
        setup.outputChannels.clear();
        setup.outputChannels.setRange (0, numPaths, true);
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
        setup.sampleRate = 48000;
        const auto problem = devices.setAudioDeviceSetup (setup, true);
        if (problem.isNotEmpty() || devices.getCurrentAudioDevice() == nullptr || devices.getCurrentAudioDeviceType() != "JACK")
        {
            ADD_FAILURE() << "cannot open JUCE's JACK device: " << problem;
            return std::nullopt;
        }
        if (! wire (throughSystem))
            return std::nullopt;

        std::optional<juce::String> summary;
        error.clear();
        panel->writtenSink = [&] (const juce::String& text) { summary = text; };
        panel->errorSink = [&] (const juce::String& text) { error = text; };

        access.startMeasurement();
        EXPECT_TRUE (error.isEmpty()) << error;
        runMessageLoopUntil ([&] { return summary.has_value() || error.isNotEmpty(); }, 30000);
        EXPECT_TRUE (summary.has_value()) << "no summary; error: " << error;
        return summary;
    }

    // The program's first two outputs and inputs, wired to each other or to the test system.
    bool wire (bool throughSystem)
    {
        std::vector<std::string> outs, ins;
        for (int c = 1; c <= numPaths; ++c)
        {
            const auto out = system->ports ("^Quorvel[^:]*:out_" + std::to_string (c) + "$");
            const auto in = system->ports ("^Quorvel[^:]*:in_" + std::to_string (c) + "$");
            if (out.size() != 1 || in.size() != 1)
            {
                ADD_FAILURE() << "expected one program on the server with port " << c;
                return false;
            }
            outs.push_back (out.front());
            ins.push_back (in.front());
            system->disconnectAll (outs.back());
            system->disconnectAll (ins.back());
        }

        bool connected = true;
        for (int c = 0; c < numPaths; ++c)
            connected = connected
                        && (throughSystem ? system->connect (outs[static_cast<size_t> (c)], system->inputPort (c))
                                                && system->connect (system->outputPort (c), ins[static_cast<size_t> (c)])
                                          : system->connect (outs[static_cast<size_t> (c)], ins[static_cast<size_t> (c)]));
        EXPECT_TRUE (connected);
        return connected;
    }

    WavContents result() const { return readWithOurReader (output.getChildFile ("e2e.wav").getFullPathName().toStdString()); }

    // The latency of the server from output to input, from a loopback measurement.
    int measureLatency()
    {
        if (! measure (false, 0, false))
            return -1;
        return result().peakIndex (0);
    }

    juce::File output;
    std::unique_ptr<JackTestSystem> system;
    juce::String error;
};

// Response index (output * 2 + input) of each file channel, for the three items.
constexpr int trueStereoChannels[3][4] = { { 0, 1, 2, 3 }, { 0, 3, 1, 2 }, { 0, 1, 3, 2 } };
}

TEST_F (JackPipelineTest, LoopbackSweepAndMlsGiveAUnitImpulseAtTheLatency)
{
    for (const bool mls : { false, true })
    {
        SCOPED_TRACE (mls ? "MLS" : "sweep");
        const auto summary = measure (mls, 0, false);
        ASSERT_TRUE (summary.has_value());
        EXPECT_EQ (*summary, "Wrote a single 4-channel impulse response file: e2e.wav");

        const auto wav = result();
        ASSERT_TRUE (wav.ok);
        ASSERT_EQ (wav.channels, 4);
        EXPECT_EQ (wav.bits, 32);
        EXPECT_EQ (wav.sampleRate, 48000);
        EXPECT_EQ (wav.frames, mls ? 32767 : 48000 + 24000);

        // LL and RR carry the loop; LR and RL stay silent.
        const int latency = wav.peakIndex (0);
        EXPECT_GE (latency, 0);
        EXPECT_LT (latency, 4096);
        for (const int channel : { 0, 3 })
        {
            EXPECT_EQ (wav.peakIndex (channel), latency);
            EXPECT_NEAR (wav.at (latency, channel), 1.0f, 0.001f);
            const double floor = rmsDb (wav, channel, latency + 4800, wav.frames);
            EXPECT_LE (floor, mls ? -88.0 : -95.0);
            std::printf ("%s loopback: latency %d samples, peak %.6f, floor %.1f dB rms\n",
                         mls ? "MLS" : "sweep", latency, static_cast<double> (wav.at (latency, channel)), floor);
        }
        for (const int channel : { 1, 2 })
            EXPECT_LE (rmsDb (wav, channel, 0, wav.frames), mls ? -88.0 : -95.0);
    }
}

TEST_F (JackPipelineTest, EveryPathOfTheSystemIsFoundInItsTrueStereoChannel)
{
    const int latency = measureLatency();
    ASSERT_GE (latency, 0);
    const auto paths = knownPaths();

    struct Run { bool mls; int item; };
    for (const auto& run : { Run { false, 0 }, Run { false, 1 }, Run { false, 2 }, Run { true, 1 } })
    {
        SCOPED_TRACE ((run.mls ? "MLS, item " : "sweep, item ") + std::to_string (run.item));
        ASSERT_TRUE (measure (run.mls, run.item, true).has_value());
        const auto wav = result();
        ASSERT_TRUE (wav.ok);
        ASSERT_EQ (wav.channels, 4);

        for (int channel = 0; channel < 4; ++channel)
        {
            const int response = trueStereoChannels[run.item][channel];
            const auto& taps = paths[static_cast<size_t> (response / 2)][static_cast<size_t> (response % 2)].taps;
            int delay = 0;
            while (taps[static_cast<size_t> (delay)] == 0.0f)
                ++delay;
            const float peak = std::fabs (taps[static_cast<size_t> (delay)]);

            EXPECT_EQ (wav.peakIndex (channel), latency + delay) << "channel " << channel;

            // The whole response against the path shifted by the latency.
            double squaredError = 0.0;
            for (int k = 0; k < wav.frames; ++k)
            {
                const int lag = k - latency;
                const float expected = lag >= 0 && lag < static_cast<int> (taps.size()) ? taps[static_cast<size_t> (lag)] : 0.0f;
                squaredError += std::pow (static_cast<double> (wav.at (k, channel) - expected), 2.0);
            }
            const double relativeDb = 10.0 * std::log10 (squaredError / wav.frames) - 20.0 * std::log10 (peak);
            EXPECT_LE (relativeDb, -60.0) << "channel " << channel;
            std::printf ("%s item %d channel %d (path %d%d): peak %.4f at %d, rms error %.1f dB re peak\n",
                         run.mls ? "MLS" : "sweep", run.item, channel, response / 2, response % 2,
                         static_cast<double> (wav.at (latency + delay, channel)), wav.peakIndex (channel), relativeDb);
        }
    }
}
