// Whole measurements with the real main component on JUCE's JACK device (a server with the
// dummy driver, named by JACK_DEFAULT_SERVER), written as one true-stereo 32-bit float file
// and read back: first through a plain loopback (outputs wired to inputs), which gives the
// server's latency and the noise floor, then through a test system of known, different
// responses for each (output, input) path.
#include "JackTestSystem.h"
#include "PipelineFixtures.h"
#include "gui/PanelTestSupport.h"

#include "app/SettingsFile.h"
#include "settings/ChoiceLists.h"
#include "settings/SettingsKeys.h"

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
        access.reset();
        panel.reset();
        system.reset();
        PanelTest::TearDown();
    }

    // The panel on JUCE's JACK device with two outputs and two inputs active, its settings
    // for a single true-stereo 32-bit float file of unnormalised, uncropped responses.
    bool openPanel()
    {
        store ({ { SettingsKeys::numPlayChan, "2" }, { SettingsKeys::numRecChan, "2" },
                 { SettingsKeys::type, "Sweep" }, { SettingsKeys::ampDb, "0" },
                 { SettingsKeys::sweepTime, "1" }, { SettingsKeys::gapDelay, "0.5" }, { SettingsKeys::initDelay, "0" },
                 { SettingsKeys::mlsBits, "15" }, { SettingsKeys::numReps, "2" },
                 { SettingsKeys::outFileFmt, "0" }, { SettingsKeys::fmt, "WAV 32-bit float" },
                 { SettingsKeys::normalize, "0" }, { SettingsKeys::autoCrop, "0" },
                 { SettingsKeys::file, "e2e" }, { SettingsKeys::dir, output.getFullPathName() } });

        access = std::make_unique<MainComponentTestAccess> (makePanel());
        auto& devices = access->deviceManager();
        devices.setCurrentAudioDeviceType ("JACK", true);
        const auto problem = access->setActiveChannels (numPaths, numPaths, 48000.0);
        if (problem.isNotEmpty() || devices.getCurrentAudioDevice() == nullptr || devices.getCurrentAudioDeviceType() != "JACK")
        {
            ADD_FAILURE() << "cannot open JUCE's JACK device: " << problem;
            return false;
        }

        dialogs.onWritten = [this] (const juce::String& text) { summary = text; };
        dialogs.onError = [this] (const juce::String& text) { error = text; };
        return true;
    }

    void select (const char* comboName, const juce::String& text)
    {
        auto& combo = access->combo (comboName);
        for (int index = 0; index < combo.getNumItems(); ++index)
            if (combo.getItemText (index) == text)
                return combo.setSelectedItemIndex (index, juce::sendNotificationSync);
        ADD_FAILURE() << comboName << " has no item " << text;
    }

    // One measurement into the true-stereo file, checked by check (which lists what is
    // wrong with the file). The server's dummy driver runs in real time on a shared machine:
    // a run that saw late cycles and fails its checks is measured again, up to three times.
    template <typename Check>
    void measureAndCheck (bool mls, int trueStereoItem, bool throughSystem, Check check)
    {
        ASSERT_TRUE (access || openPanel());
        ASSERT_TRUE (wire (throughSystem));
        // The server reports the new connections through the message loop, later on a busy
        // machine: Start counts the connected ports.
        runMessageLoopUntil ([&]
        {
            auto* device = access->deviceManager().getCurrentAudioDevice();
            return device != nullptr && device->getActiveOutputChannels().countNumberOfSetBits() >= 2
                   && device->getActiveInputChannels().countNumberOfSetBits() >= 2;
        }, 5000);
        runMessageLoopFor (100);

        select ("typeCombo", mls ? "MLS" : "Sweep");
        select ("ampCombo", throughSystem ? "-6 dB" : "0 dB");
        access->combo ("tsFmtCombo").setSelectedItemIndex (trueStereoItem, juce::sendNotificationSync);

        std::vector<std::string> problems;
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            const int xrunsBefore = system->xruns();
            summary.reset();
            error.clear();
            access->startMeasurement();
            runMessageLoopUntil ([&] { return summary.has_value() || error.isNotEmpty(); }, 30000);
            ASSERT_TRUE (summary.has_value()) << "no summary; error: " << error;
            // Late server cycles are reported ahead of the summary, as they should be; the box
            // ends with the full path of the file.
            const auto written = "Wrote a single 4-channel impulse response file: e2e.wav\n\nFiles written:\n"
                               + output.getChildFile ("e2e.wav").getFullPathName();
            if (system->xruns() == xrunsBefore)
            {
                EXPECT_EQ (*summary, written);
            }
            EXPECT_TRUE (summary->endsWith (written)) << *summary;

            problems = check (result());
            if (problems.empty() || system->xruns() == xrunsBefore)
                break;
            std::printf ("late cycles and a failed check: measuring again\n");
        }
        for (const auto& problem : problems)
            ADD_FAILURE() << problem;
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

    juce::File output;
    std::unique_ptr<JackTestSystem> system;
    std::unique_ptr<MainComponentTestAccess> access;
    std::optional<juce::String> summary;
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
        const double floorLimit = mls ? -88.0 : -95.0;

        measureAndCheck (mls, 0, false, [&] (const WavContents& wav)
        {
            std::vector<std::string> problems;
            const auto problem = [&] (bool failed, const std::string& text) { if (failed) problems.push_back (text); };

            problem (! wav.ok || wav.channels != 4 || wav.bits != 32 || wav.sampleRate != 48000,
                     "not a 4-channel 32-bit float file at 48000 Hz");
            if (! problems.empty())
                return problems;
            problem (wav.frames != (mls ? 32767 : 48000 + 24000), "length " + std::to_string (wav.frames));

            // LL and RR carry the loop; LR and RL stay silent.
            const int latency = wav.peakIndex (0);
            problem (latency >= 4096, "latency " + std::to_string (latency));
            for (const int channel : { 0, 3 })
            {
                const float peak = wav.at (latency, channel);
                const double floor = rmsDb (wav, channel, latency + 4800, wav.frames);
                std::printf ("%s loopback channel %d: latency %d samples, peak %.6f, floor %.1f dB rms\n",
                             mls ? "MLS" : "sweep", channel, latency, static_cast<double> (peak), floor);
                problem (wav.peakIndex (channel) != latency, "channel " + std::to_string (channel) + " peaks elsewhere");
                problem (std::fabs (peak - 1.0f) > 0.001f, "channel " + std::to_string (channel) + " peak " + std::to_string (peak));
                problem (floor > floorLimit, "channel " + std::to_string (channel) + " floor " + std::to_string (floor) + " dB");
            }
            for (const int channel : { 1, 2 })
                problem (rmsDb (wav, channel, 0, wav.frames) > floorLimit, "channel " + std::to_string (channel) + " not silent");
            return problems;
        });
    }
}

TEST_F (JackPipelineTest, EveryPathOfTheSystemIsFoundInItsTrueStereoChannel)
{
    int latency = -1;
    measureAndCheck (false, 0, false, [&] (const WavContents& wav)
    {
        latency = wav.ok ? wav.peakIndex (0) : -1;
        return latency >= 0 && latency < 4096 ? std::vector<std::string> {} : std::vector<std::string> { "no loopback latency" };
    });
    ASSERT_GE (latency, 0);
    const auto paths = knownPaths();

    struct Run { bool mls; int item; };
    for (const auto& run : { Run { false, 0 }, Run { false, 1 }, Run { false, 2 }, Run { true, 1 } })
    {
        SCOPED_TRACE ((run.mls ? "MLS, item " : "sweep, item ") + std::to_string (run.item));

        measureAndCheck (run.mls, run.item, true, [&] (const WavContents& wav)
        {
            if (! wav.ok || wav.channels != 4)
                return std::vector<std::string> { "not a 4-channel file" };

            std::vector<std::string> problems;
            for (int channel = 0; channel < 4; ++channel)
            {
                const int response = trueStereoChannels[run.item][channel];
                const auto& taps = paths[static_cast<size_t> (response / 2)][static_cast<size_t> (response % 2)].taps;
                int delay = 0;
                while (taps[static_cast<size_t> (delay)] == 0.0f)
                    ++delay;
                const float peak = std::fabs (taps[static_cast<size_t> (delay)]);

                // The whole response against the path shifted by the latency.
                double squaredError = 0.0;
                for (int k = 0; k < wav.frames; ++k)
                {
                    const int lag = k - latency;
                    const float expected = lag >= 0 && lag < static_cast<int> (taps.size()) ? taps[static_cast<size_t> (lag)] : 0.0f;
                    squaredError += std::pow (static_cast<double> (wav.at (k, channel) - expected), 2.0);
                }
                const double relativeDb = 10.0 * std::log10 (squaredError / wav.frames) - 20.0 * std::log10 (peak);
                std::printf ("%s item %d channel %d (path %d%d): peak %.4f at %d, rms error %.1f dB re peak\n",
                             run.mls ? "MLS" : "sweep", run.item, channel, response / 2, response % 2,
                             static_cast<double> (wav.at (latency + delay, channel)), wav.peakIndex (channel), relativeDb);

                const auto name = "channel " + std::to_string (channel);
                if (wav.peakIndex (channel) != latency + delay)
                    problems.push_back (name + " peaks at " + std::to_string (wav.peakIndex (channel)) + ", not "
                                        + std::to_string (latency + delay));
                if (relativeDb > -60.0)
                    problems.push_back (name + " rms error " + std::to_string (relativeDb) + " dB");
            }
            return problems;
        });
    }
}
