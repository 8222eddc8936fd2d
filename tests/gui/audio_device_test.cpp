// The panel with a real audio device: a JACK server (the dummy driver will do) named by
// JACK_DEFAULT_SERVER. Storing and restoring the device setup, Stop, the timer's button text,
// and the checks that Start makes before it measures.
#include "PanelTestSupport.h"

#include "app/SettingsFile.h"
#include "settings/SettingsKeys.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace
{
    // Looks for the JACK type among the device types JUCE offers and rescans it. A reachable
    // server shows up as at least one device name, so an empty list counts as unreachable, and so
    // does a JUCE build that offers no JACK type.
    bool jackServerReachable (juce::AudioDeviceManager& devices)
    {
        for (auto* type : devices.getAvailableDeviceTypes())
        {
            if (type->getTypeName() == "JACK")
            {
                // JUCE requires a scan before the names of a type may be read, and the scan is
                // also what notices a server started in the meantime.
                type->scanForDevices();
                return ! type->getDeviceNames().isEmpty();
            }
        }

        return false;
    }

    // Gives the tests below a panel whose device manager already has a JACK device open with a
    // setup that counts as chosen by the user. Without a server the tests are skipped, not failed.
    class JackPanelTest : public PanelTest
    {
    protected:
        void SetUp() override
        {
            PanelTest::SetUp();
            seedDefaultSettings (*settings);
            access = std::make_unique<MainComponentTestAccess> (makePanel());

            auto& devices = access->deviceManager();

            // A skip inside SetUp leaves the function at once and keeps the test body from
            // running, but TearDown still runs, so it has to cope with a panel that has no JACK
            // device.
            if (! jackServerReachable (devices))
                GTEST_SKIP() << "no JACK server reachable (start one and name it in JACK_DEFAULT_SERVER)";

            devices.setCurrentAudioDeviceType ("JACK", true);

            // A server still busy with the previous test's client may refuse the first attempt.
            for (int attempt = 0; attempt < 20 && devices.getCurrentAudioDevice() == nullptr; ++attempt)
            {
                // At most 20 attempts 100 ms apart, so about two seconds of waiting. If the device
                // opened on the type change above, the loop body does not run at all.
                juce::Thread::sleep (100);
                devices.setAudioDeviceSetup (devices.getAudioDeviceSetup(), true);
            }

            ASSERT_EQ (devices.getCurrentAudioDeviceType(), "JACK");
            ASSERT_NE (devices.getCurrentAudioDevice(), nullptr);

            // JACK may have been the default already. Reopening it with its setup marks that setup
            // as the user's choice (an unchanged setup on an open device would be ignored).
            const auto setup = devices.getAudioDeviceSetup();
            // The setup was copied beforehand, because closing must come first for the same setup
            // to be applied afresh.
            devices.closeAudioDevice();
            // An empty string is JUCE's sign of success; otherwise the text names the error.
            ASSERT_EQ (devices.setAudioDeviceSetup (setup, true), juce::String());
            // The state is null as long as no setup has been chosen explicitly, and the tests that
            // store the setup would then have nothing to write.
            ASSERT_NE (devices.createStateXml(), nullptr);
        }

        // Dismissing modal components is asynchronous, so the loop runs for a moment to let their
        // callbacks finish while the panel they belong to still exists. The access object is
        // dropped before the base fixture cleans up.
        void TearDown() override
        {
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            runMessageLoopFor (50);
            access.reset();
            PanelTest::TearDown();
        }

        std::unique_ptr<MainComponentTestAccess> access;
    };
}

TEST_F (JackPanelTest, StoredDeviceSetupIsReopenedByTheNextPanel)
{
    auto& devices = access->deviceManager();
    // Two inputs and one output differ on purpose: if the restored channel sets were swapped or
    // left at a default, the counts at the end would show it.
    ASSERT_EQ (access->setActiveChannels (2, 1), juce::String());

    auto* device = devices.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    // Name, rate and buffer size are copied out now, since the device pointer must not be used
    // once the panel has been restarted.
    const auto name = device->getName();
    const auto rate = device->getCurrentSampleRate();
    const auto bufferSize = device->getCurrentBufferSizeSamples();

    access->storeAudioSettings();
    const auto text = stored (SettingsKeys::audioSettings);
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr) << text;
    EXPECT_EQ (xml->getStringAttribute ("deviceType"), "JACK");
    // JUCE's XML writer ends lines with CR LF unless told otherwise; the text kept in the settings
    // must hold no CR.
    EXPECT_FALSE (text.containsChar ('\r'));

    access.reset();
    access = std::make_unique<MainComponentTestAccess> (restartPanel());

    auto& reopened = access->deviceManager();
    ASSERT_NE (reopened.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (reopened.getCurrentAudioDeviceType(), "JACK");
    EXPECT_EQ (reopened.getCurrentAudioDevice()->getName(), name);
    EXPECT_EQ (reopened.getCurrentAudioDevice()->getCurrentSampleRate(), rate);
    EXPECT_EQ (reopened.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), bufferSize);
    EXPECT_EQ (reopened.getCurrentAudioDevice()->getActiveInputChannels().countNumberOfSetBits(), 2);
    EXPECT_EQ (reopened.getCurrentAudioDevice()->getActiveOutputChannels().countNumberOfSetBits(), 1);
}

TEST_F (JackPanelTest, ClosingTheAudioSettingsDialogStoresTheDeviceSetup)
{
    // With the key gone, stored() answers "<missing>" until the dialog writes, which is what the
    // wait below looks for.
    settings->removeValue (SettingsKeys::audioSettings);

    // Closes the dialog from inside its modal loop, the way Escape or the close button would.
    struct DialogCloser : juce::Timer
    {
        // Polls until the topmost modal component is a dialog window. The cast also gives null
        // when nothing is modal yet, and the timer then tries again. Everything of interest is
        // copied before the modal state ends, because the dialog may be destroyed after that.
        void timerCallback() override
        {
            auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
            if (dialog == nullptr)
                return;

            title = dialog->getName();
            resizable = dialog->isResizable();
            background = dialog->getBackgroundColour();
            if (auto* content = dialog->getContentComponent())
            {
                selectorFound = dynamic_cast<juce::AudioDeviceSelectorComponent*> (content) != nullptr;
                contentSize = { content->getWidth(), content->getHeight() };
            }
            stopTimer();
            dialog->exitModalState (0);
        }

        juce::String title;
        // Both start at the value the test does not want, so a callback that never met the dialog
        // fails the expectations.
        bool resizable = true, selectorFound = false;
        juce::Colour background;
        juce::Point<int> contentSize;
    } closer;

    // Started before the message loop can open the dialog: once the modal loop runs, this timer is
    // what brings it to an end.
    closer.startTimer (50);
    access->button ("audioSettingsButton").triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return stored (SettingsKeys::audioSettings) != "<missing>"; }, 5000));

    EXPECT_EQ (closer.title, "Audio Settings");
    EXPECT_TRUE (closer.selectorFound);
    EXPECT_EQ (closer.contentSize.x, 500);   // the selector fits its height to its rows itself
    EXPECT_FALSE (closer.resizable);
    EXPECT_EQ (closer.background, juce::Colour (0xff333e44));

    const auto xml = juce::parseXML (stored (SettingsKeys::audioSettings));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("deviceType"), "JACK");
    // The dialog reopens the device; the channel choices are left alone.
    EXPECT_NE (access->deviceManager().getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (stored (SettingsKeys::numPlayChan), "1");
}

TEST_F (JackPanelTest, MalformedDeviceSetupOpensTheDefaultDevice)
{
    store ({ { SettingsKeys::audioSettings, "<DEVICESETUP deviceType=" } });
    access.reset();
    access = std::make_unique<MainComponentTestAccess> (restartPanel());

    EXPECT_NE (access->deviceManager().getCurrentAudioDeviceType(), "");
    // The broken text stays as it was: falling back to a default device at start-up does not
    // overwrite it.
    EXPECT_EQ (stored (SettingsKeys::audioSettings), "<DEVICESETUP deviceType=");
}

TEST_F (JackPanelTest, TimerShowsStopWhileMeasuringAndStopReturnsToStart)
{
    auto& startButton = access->button ("startButton");
    // Start refuses an empty file name, so one is entered first.
    access->editor ("fileText").setText ("ir");
    access->startMeasurement();
    ASSERT_TRUE (access->measuring());

    // Runs the timer's work by hand, so the button text can be checked without waiting for a real
    // timer interval.
    access->tick();
    EXPECT_EQ (startButton.getButtonText(), "Stop");

    startButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! access->measuring(); }, 2000));
    // Stop ends the measurement but leaves the device open for the next one.
    EXPECT_NE (access->deviceManager().getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return startButton.getButtonText() == "Start"; }, 1000));
    EXPECT_EQ (access->session().report().outcome, SessionOutcome::stopped);
}

TEST_F (JackPanelTest, TimerEndsAFinishedMeasurementOnce)
{
    // createTempFile only picks an unused name, so the folder has to be created separately.
    const auto folder = juce::File::createTempFile ("quorvel-timer");
    folder.createDirectory();
    access->editor ("dirText").setText (folder.getFullPathName());
    access->editor ("fileText").setText ("ir");
    juce::StringArray summaries;
    dialogs.onWritten = [&] (const juce::String& summary) { summaries.add (summary); };

    // Fetched before the measurement so that the same device can be asked afterwards whether it is
    // still playing.
    auto* device = access->deviceManager().getCurrentAudioDevice();
    access->startMeasurement();
    ASSERT_TRUE (access->measuring());

    // The callback's word that the timeline has been played.
    access->engine().playDone.store (true);
    // This one tick must both end the measurement and stop the device. The analysis goes on
    // afterwards, hence the long wait for the finished state.
    access->tick();

    EXPECT_FALSE (access->measuring());
    EXPECT_FALSE (device->isPlaying());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return access->session().state() == SessionState::finished; }, 20000));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return access->button ("startButton").getButtonText() == "Start"; }, 1000));
    // The message loop kept running during the waits, so a second ending would show up here as a
    // second summary or a second analysis.
    EXPECT_EQ (summaries.size(), 1);
    EXPECT_EQ (access->engine().measurementsAnalysed, 1);
    folder.deleteRecursively();
}

TEST_F (JackPanelTest, StartReportsTheFirstMissingRequirement)
{
    AlertRecorder recorder;
    // Alert boxes are made through the default look and feel, which lets the recorder note the
    // title and message of each one.
    juce::LookAndFeel::setDefaultLookAndFeel (&recorder);
    dialogs.programBoxes = true;

    auto& devices = access->deviceManager();
    const auto setChannels = [&] (int inputs, int outputs) { access->setActiveChannels (inputs, outputs); };

    struct Case
    {
        const char* file;
        int inputs, outputs;
        const char* numRecChan;
        const char* numPlayChan;
        const char* message;
    };

    // Rows follow the order of the checks. In the second, a single blank passes as a file name, so
    // the missing inputs are reported. In the third, one input is open while the settings ask for
    // two, which gives "Only 1". The last asks for three outputs with one open.
    const Case cases[] = {
        { "", 1, 1, "1", "1", "Please enter a filename" },
        { " ", 0, 1, "1", "1", "No recording channels available, check Audio Settings" },
        { "ir", 1, 1, "2", "1", "Only 1 recording channels available, check Audio Settings" },
        { "ir", 1, 0, "1", "1", "No playback channels available, check Audio Settings" },
        { "ir", 1, 1, "1", "3", "Only 1 playback channels available, check Audio Settings" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        setChannels (c.inputs, c.outputs);
        access->editor ("fileText").setText (c.file);
        settings->setValue (SettingsKeys::numRecChan, c.numRecChan);
        settings->setValue (SettingsKeys::numPlayChan, c.numPlayChan);
        // Cleared for each row, so a size of one means that this start raised a single box and
        // stopped at its first failed check.
        recorder.shown.clear();

        access->startMeasurement();
        runMessageLoopUntil ([&] { return ! recorder.shown.empty(); }, 2000);

        ASSERT_EQ (recorder.shown.size(), 1u);
        EXPECT_EQ (recorder.shown[0].first, "Error");
        EXPECT_EQ (recorder.shown[0].second, c.message);
        EXPECT_FALSE (access->measuring());

        // The box must be gone before the next row starts, and its dismissal needs the message
        // loop.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        runMessageLoopFor (50);
    }

    // Null brings back JUCE's own default, as the recorder is a local about to be destroyed.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
