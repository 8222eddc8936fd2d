// Whole measurements with the real main component through JACK servers (dummy driver) that
// the test starts itself, one per block size, with the program's outputs wired back to its
// inputs: the recording must be exactly the played timeline, one server period late. Also
// the Start checks with their boxes, Stop in the middle, and a server that goes away.
#include "gui/PanelTestSupport.h"
#include "support/JackServer.h"

#include "app/SettingsFile.h"
#include "support/AllocFailure.h"
#include "settings/SettingsKeys.h"

#include <jack/jack.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

namespace
{
class EngineJackTest : public PanelTest
{
protected:
    // A panel on a fresh JACK server with the given period, 2 inputs and 2 outputs active.
    void open (int blockSize, std::initializer_list<std::pair<const char*, juce::String>> values)
    {
        server = std::make_unique<JackServer> (blockSize);
        ASSERT_TRUE (server->ready) << "jackd did not start as " << server->name;

        seedDefaultSettings (*settings);
        outDir = folder.getChildFile ("out");
        outDir.createDirectory();
        store ({ { SettingsKeys::numPlayChan, "2" }, { SettingsKeys::numRecChan, "2" }, { SettingsKeys::type, "Sweep" },
                 { SettingsKeys::sweepTime, "1" }, { SettingsKeys::gapDelay, "0.5" }, { SettingsKeys::initDelay, "0" },
                 { SettingsKeys::file, "ir" }, { SettingsKeys::dir, outDir.getFullPathName() } });
        store (values);

        access = std::make_unique<MainComponentTestAccess> (makePanel());
        dialogs.onError = [this] (const juce::String& message) { errors.add (message); };
        // A result box left open would hold the next measurement's completion, as any modal
        // component does.
        dialogs.onWritten = [] (const juce::String&) {};

        auto& devices = access->deviceManager();
        devices.setCurrentAudioDeviceType ("JACK", true);
        setChannels (2, 2);
        ASSERT_NE (devices.getCurrentAudioDevice(), nullptr);
        ASSERT_EQ (devices.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), blockSize);
    }

    void setChannels (int inputs, int outputs)
    {
        access->setActiveChannels (inputs, outputs);
        runMessageLoopFor (50);
    }

    void loopBack()
    {
        ASSERT_TRUE (server->loopOutputsToInputs (2));
        runMessageLoopFor (200);   // the device learns of the new connections on the message thread
        auto* device = access->deviceManager().getCurrentAudioDevice();
        ASSERT_EQ (device->getActiveInputChannels().countNumberOfSetBits(), 2);
        ASSERT_EQ (device->getActiveOutputChannels().countNumberOfSetBits(), 2);
    }

    void TearDown() override
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        runMessageLoopFor (50);
        access.reset();
        panel.reset();
        server.reset();
        PanelTest::TearDown();
    }

    juce::Button& startButton() const { return access->button ("startButton"); }
    EngineState& engine() const { return access->engine(); }

    std::unique_ptr<JackServer> server;
    std::unique_ptr<MainComponentTestAccess> access;
    juce::File outDir;
    juce::StringArray errors;
};

// The first nonzero frame of one channel of an interleaved buffer, or -1.
int firstSignalFrame (const int16_t* data, int frames, int stride, int channel)
{
    for (int f = 0; f < frames; ++f)
        if (data[f * stride + channel] != 0)
            return f;
    return -1;
}
} // namespace

class EngineJackMeasurement : public EngineJackTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P (EngineJackMeasurement, RecordsThePlayedTimelineOnePeriodLate)
{
    const auto [blockSize, mls] = GetParam();
    open (blockSize, { { SettingsKeys::type, mls ? "MLS" : "Sweep" }, { SettingsKeys::mlsBits, "14" }, { SettingsKeys::numReps, "2" } });
    if (HasFatalFailure()) return;
    loopBack();
    if (HasFatalFailure()) return;

    // A cycle the loaded machine missed (an xrun) breaks the loop-back for reasons outside
    // the program; such a run is repeated.
    auto* device = access->deviceManager().getCurrentAudioDevice();
    for (int attempt = 1;; ++attempt)
    {
        const int xrunsBefore = device->getXRunCount();
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const int analysedBefore = engine().measurementsAnalysed;
        startButton().triggerClick();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return startButton().getButtonText() == "Stop"; }, 1000));
        const auto stopShownAfter = juce::Time::getMillisecondCounterHiRes() - started;
        EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("; ");
        // The click arrives asynchronously and the text follows at the next 100 ms tick; the
        // margin is for a loaded machine.
        EXPECT_LT (stopShownAfter, 250.0);

        // A dropout has its output measured again, twice at most: up to three timelines' time.
        const int timeoutMs = 3 * (engine().totalSamples / 48) + 3000;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine().measurementsAnalysed == analysedBefore + 1; }, timeoutMs));
        EXPECT_FALSE (access->measuring());
        EXPECT_TRUE (runMessageLoopUntil ([&] { return startButton().getButtonText() == "Start"; }, 500));
        runMessageLoopFor (150);
        EXPECT_EQ (engine().measurementsAnalysed, analysedBefore + 1);

        if (device->getXRunCount() == xrunsBefore || attempt == 2)
            break;
        std::cout << "xrun during the measurement; measuring again\n";
    }

    const int totalSamples = engine().totalSamples;
    EXPECT_EQ (totalSamples, mls ? 2 * (2 * 16383 + 24000) : 2 * (48000 + 24000));

    // Output k was looped into input k: channel k of the recording is channel k of the
    // timeline, shifted by the server's period, sample for sample.
    const auto& e = engine();
    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE (c);
        const int played = firstSignalFrame (e.playBuffer, totalSamples, 2, c);
        const int recorded = firstSignalFrame (e.recordBuffer, totalSamples, 2, c);
        ASSERT_GE (played, 0);
        ASSERT_GE (recorded, 0);
        const int latency = recorded - played;
        EXPECT_EQ (latency, blockSize);

        int mismatches = 0;
        for (int f = 0; f < totalSamples && mismatches < 5; ++f)
        {
            const int source = f - latency;
            const int16_t expected = source >= 0 ? e.playBuffer[source * 2 + c] : 0;
            if (e.recordBuffer[f * 2 + c] != expected)
            {
                ADD_FAILURE() << "frame " << f << ": recorded " << e.recordBuffer[f * 2 + c] << ", played " << expected;
                ++mismatches;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, EngineJackMeasurement,
                          ::testing::Combine (::testing::Values (64, 256, 1024), ::testing::Bool()),
                          [] (const auto& testInfo)
                          {
                              return std::string (std::get<1> (testInfo.param) ? "Mls" : "Sweep") + "_"
                                     + std::to_string (std::get<0> (testInfo.param));
                          });

TEST_F (EngineJackTest, StopInTheMiddleAnalysesNothing)
{
    open (256, { { SettingsKeys::numPlayChan, "1" } });
    if (HasFatalFailure()) return;

    startButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine().playPos.load() > 0; }, 1000));
    runMessageLoopFor (300);

    startButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! access->measuring(); }, 1000));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return startButton().getButtonText() == "Start"; }, 500));
    const int stoppedAt = engine().playPos.load();
    EXPECT_LT (stoppedAt, engine().totalSamples);

    // Well past the end the timeline would have had: the engine got no more blocks, and
    // nothing was analysed or written.
    runMessageLoopFor (1500);
    EXPECT_EQ (engine().playPos.load(), stoppedAt);
    EXPECT_FALSE (engine().playDone.load());
    EXPECT_EQ (engine().measurementsAnalysed, 0);
    EXPECT_EQ (outDir.getNumberOfChildFiles (juce::File::findFiles), 0);
    EXPECT_TRUE (errors.isEmpty());

    // The device runs again with the device manager, and the next measurement starts.
    startButton().triggerClick();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return access->measuring() && engine().playPos.load() > 0; }, 1000));
}

TEST_F (EngineJackTest, ServerGoingAwayLeavesThePanelUsable)
{
    open (256, {});
    if (HasFatalFailure()) return;

    startButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine().playPos.load() > 0; }, 1000));
    server->stop();

    // The window goes on (messages are handled) and the run ends within 2 s, as failed: one
    // "Error" box, nothing analysed.
    bool handled = false;
    juce::MessageManager::callAsync ([&] { handled = true; });
    EXPECT_TRUE (runMessageLoopUntil ([&] { return handled; }, 1000));
    const auto before = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! access->measuring(); }, 5000));
    std::printf ("The run ended %u ms after the server went away\n", juce::Time::getMillisecondCounter() - before);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! errors.isEmpty(); }, 1000));
    EXPECT_EQ (errors.size(), 1);
    EXPECT_EQ (errors[0], "The audio device stopped during the measurement: nothing was written.");
    EXPECT_EQ (engine().measurementsAnalysed, 0);

    // Start again: the panel says that the device is gone.
    errors.clear();
    startButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! errors.isEmpty(); }, 1000));
    EXPECT_EQ (errors.size(), 1);
    EXPECT_EQ (errors[0], "Error, audio device is not open!");
    EXPECT_FALSE (access->measuring());
}

// Start's checks in their order, then the values that cannot be laid out: each row gives the
// device state, the file name and the settings, and the one message that Start shows.
TEST_F (EngineJackTest, StartChecksShowTheirBoxInOrder)
{
    open (256, {});
    if (HasFatalFailure()) return;

    enum class Device { none, closed, open };
    struct Case
    {
        const char* what;
        Device device;
        int inputs, outputs;
        const char* file;
        const char* numRecChan;
        const char* numPlayChan;
        const char* sweepTime;
        const char* gap;
        const char* delay;
        const char* message;
    };

    const Case cases[] = {
        { "no device, no name", Device::none, 2, 2, "", "2", "2", "1", "0.5", "0", "No audio devices selected, check Audio Settings" },
        { "no name", Device::open, 2, 2, "", "2", "2", "1", "0.5", "0", "Please enter a filename" },
        { "no inputs", Device::open, 0, 2, " ", "2", "2", "1", "0.5", "0", "No recording channels available, check Audio Settings" },
        { "few inputs", Device::open, 2, 0, "ir", "3", "2", "1", "0.5", "0", "Only 2 recording channels available, check Audio Settings" },
        { "no outputs", Device::open, 2, 0, "ir", "2", "2", "1", "0.5", "0", "No playback channels available, check Audio Settings" },
        { "few outputs", Device::open, 2, 1, "ir", "2", "2", "1", "0.5", "0", "Only 1 playback channels available, check Audio Settings" },
        { "closed", Device::closed, 2, 2, "ir", "2", "2", "1", "0.5", "0", "Error, audio device is not open!" },
        { "sweep time text", Device::open, 2, 2, "ir", "2", "2", "abc", "0.5", "0", "Sweep time must be a positive number of seconds, not 0" },
        { "negative gap", Device::open, 2, 2, "ir", "2", "2", "1", "-1", "0", "Gap must be a number of seconds, 0 or more, not -1" },
        { "nan delay", Device::open, 2, 2, "ir", "2", "2", "1", "0.5", "nan", "Delay must be a number of seconds, 0 or more, not nan" },
        { "no outputs measured", Device::open, 2, 2, "ir", "2", "0", "1", "0.5", "0", "#Chan to play must be at least 1, not 0" },
        { "no inputs measured", Device::open, 2, 2, "ir", "", "2", "1", "0.5", "0", "#Chan to rec must be at least 1, not 0" },
        { "endless", Device::open, 2, 2, "ir", "2", "2", "30000", "0.5", "0",
          "Each response would be 30000.5 seconds long (signal plus gap), too long for a WAV file; at most 22369.6 seconds fit" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& devices = access->deviceManager();
        if (c.device == Device::none)
            devices.closeAudioDevice();
        else
        {
            if (devices.getCurrentAudioDevice() == nullptr)
                devices.restartLastAudioDevice();
            setChannels (c.inputs, c.outputs);
            if (c.device == Device::closed)
                devices.getCurrentAudioDevice()->close();
        }

        access->editor ("fileText").setText (c.file);
        settings->setValue (SettingsKeys::numRecChan, c.numRecChan);
        settings->setValue (SettingsKeys::numPlayChan, c.numPlayChan);
        access->combo ("sweepTimeCombo").setText (c.sweepTime, juce::dontSendNotification);
        access->combo ("gapDelayCombo").setText (c.gap, juce::dontSendNotification);
        access->combo ("initDelayCombo").setText (c.delay, juce::dontSendNotification);
        errors.clear();

        access->startMeasurement();

        ASSERT_EQ (errors.size(), 1);
        EXPECT_EQ (errors[0], c.message);
        EXPECT_FALSE (access->measuring());
        EXPECT_EQ (engine().playBuffer, nullptr);

        if (c.device == Device::closed)
            devices.closeAudioDevice();
    }

    // With every check passed, the measurement starts.
    access->deviceManager().restartLastAudioDevice();
    setChannels (2, 2);
    access->combo ("sweepTimeCombo").setText ("1", juce::dontSendNotification);
    access->combo ("gapDelayCombo").setText ("0.5", juce::dontSendNotification);
    access->combo ("initDelayCombo").setText ("0", juce::dontSendNotification);
    settings->setValue (SettingsKeys::numRecChan, "2");
    settings->setValue (SettingsKeys::numPlayChan, "2");
    errors.clear();
    access->startMeasurement();
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("; ");
    EXPECT_TRUE (access->measuring());
    EXPECT_EQ (engine().totalSamples, 144000);
}

// Memory for the timeline refused: a box, no buffers, the engine not attached.
TEST_F (EngineJackTest, StartWithoutMemoryShowsABoxAndDoesNotStart)
{
    open (256, {});
    if (HasFatalFailure()) return;
    loopBack();
    if (HasFatalFailure()) return;

    {
        ScopedAllocFailure noMemory (0, true);
        access->startMeasurement();
    }

    ASSERT_EQ (errors.size(), 1);
    EXPECT_TRUE (errors[0].startsWith ("Not enough memory for a measurement of 3 seconds")) << errors[0];
    EXPECT_FALSE (access->measuring());
    EXPECT_EQ (engine().playBuffer, nullptr);
    EXPECT_EQ (engine().recordBuffer, nullptr);

    // Had the engine been attached, its empty timeline would end at once.
    runMessageLoopFor (300);
    EXPECT_FALSE (engine().playDone.load());
    EXPECT_FALSE (engine().peaksFresh.load());
}

// Closing the window during a measurement: the device stops calling the engine before the
// engine's buffers go (the address sanitizer build would see a late block).
TEST_F (EngineJackTest, ClosingDuringAMeasurementStopsTheDeviceFirst)
{
    open (64, {});
    if (HasFatalFailure()) return;

    startButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine().playPos.load() > 0; }, 1000));
    access.reset();
    panel.reset();
    SUCCEED();
}
