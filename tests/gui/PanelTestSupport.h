#pragma once
// Shared by the control panel's tests: a settings file in a private temporary folder,
// opened the way the application opens its own, and access to the main component's parts.
#include "TestDialogs.h"
#include "support/MessageLoop.h"
#include "ui/MainComponent.h"

#include <gtest/gtest.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <utility>
#include <vector>

// Records the title and message of every alert window the framework creates, so that a
// test can read the box a user would see. Install with LookAndFeel::setDefaultLookAndFeel.
struct AlertRecorder : juce::LookAndFeel_V4
{
    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& b1, const juce::String& b2, const juce::String& b3,
                                          juce::MessageBoxIconType icon, int numButtons,
                                          juce::Component* associated) override
    {
        shown.push_back ({ title, message });
        return LookAndFeel_V4::createAlertWindow (title, message, b1, b2, b3, icon, numButtons, associated);
    }

    std::vector<std::pair<juce::String, juce::String>> shown;
};

// The main component's parts, found as a user's tools find them: the controls by their
// component IDs (their member names), the rest through the component's public functions.
struct MainComponentTestAccess
{
    using ControlList = std::vector<std::pair<juce::String, juce::Component*>>;

    explicit MainComponentTestAccess (MainComponent& c) : panel (&c) {}

    // Every control with its member name, in the order the panel creates them.
    ControlList controls() const
    {
        static const char* const names[] = {
            "titleLabel", "audioSettingsButton", "numPlayChanLabel", "numPlayChanCombo", "numRecChanLabel",
            "numRecChanCombo", "typeLabel", "typeCombo", "ampLabel", "ampCombo", "gapDelayLabel", "gapDelayCombo",
            "sweepTimeLabel", "sweepTimeCombo", "mlsLenLabel", "mlsLenCombo", "repsLabel", "repsCombo",
            "autoCropButton", "cropThreshLabel", "cropThreshCombo", "outFileCombo", "outFileLabel", "normButton",
            "initDelayLabel", "initDelayCombo", "tsFmtLabel", "tsFmtCombo", "dirLabel", "dirText", "browseButton",
            "fileLabel", "fileText", "outFmtLabel", "outFmtCombo", "startButton", "inMeterComp", "outMeterComp",
            "logoLinkComp"
        };
        ControlList list;
        for (const auto* name : names)
            list.push_back ({ name, &control (name) });
        return list;
    }

    juce::Component& control (const juce::String& id) const
    {
        if (auto* found = panel->findChildWithID (id))
            return *found;

        ADD_FAILURE() << "no control " << id;
        std::abort();
    }

    juce::ComboBox& combo (const juce::String& name) const { return as<juce::ComboBox> (name); }
    juce::Button& button (const juce::String& name) const { return as<juce::Button> (name); }
    juce::TextEditor& editor (const juce::String& name) const { return as<juce::TextEditor> (name); }
    juce::Label& label (const juce::String& name) const { return as<juce::Label> (name); }
    MultiMeterComponent& meter (const juce::String& name) const { return as<MultiMeterComponent> (name); }

    juce::AudioDeviceManager& deviceManager() const { return panel->getDeviceManager(); }

    // Makes the first inputs and outputs of the current device active (and, when given, sets
    // the sample rate), as the Audio Settings dialog does. Returns the device manager's
    // error text, empty on success.
    juce::String setActiveChannels (int inputs, int outputs, double sampleRate = 0.0) const
    {
        auto& devices = panel->getDeviceManager();
        auto setup = devices.getAudioDeviceSetup();
        setup.inputChannels.clear();
        setup.outputChannels.clear();
        if (inputs > 0) setup.inputChannels.setRange (0, inputs, true);
        if (outputs > 0) setup.outputChannels.setRange (0, outputs, true);
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
        if (sampleRate > 0.0) setup.sampleRate = sampleRate;
        return devices.setAudioDeviceSetup (setup, true);
    }
    // The session's engine state; tests write the callback's side of it to play a device.
    EngineState& engine() const { return const_cast<EngineState&> (panel->getSession().engineState()); }
    const MeasurementSession& session() const { return panel->getSession(); }
    bool measuring() const { return panel->getSession().state() == SessionState::measuring; }
    MeasurementProgressComponent& progress() const { return as<MeasurementProgressComponent> ("progressComp"); }
    const juce::Image& logo() const { return panel->getLogo(); }

    void storeAudioSettings() const { panel->storeAudioSettings(); }
    void startMeasurement() const { panel->startMeasurement(); }
    // What Start would hand to the session now.
    MeasurementParams measurementParams() const { return panel->readMeasurementParams(); }
    OutputSettings outputSettings() const { return panel->readOutputSettings(); }
    // Shows a finished measurement's outcome as if Start had found dirText in the Directory.
    void showOutcome (const SessionReport& report, const std::string& dirText) const
    {
        panel->showOutcome (report, dirText);
    }
    void tick() const { panel->timerCallback(); }

    MainComponent* panel;

private:
    template <typename T>
    T& as (const juce::String& name) const
    {
        auto* c = dynamic_cast<T*> (&control (name));
        if (c == nullptr)
        {
            ADD_FAILURE() << name << " has an unexpected class";
            std::abort();
        }
        return *c;
    }
};

// A private home and config folder for the test process, a settings file in it opened with
// the application's options, and the dialogs the windows made here are given.
class PanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("quorvel-panel-test", {}, false);
        ASSERT_TRUE (folder.createDirectory().wasOk());
        const auto config = folder.getChildFile (".config");
        config.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);

        settings = openSettings();
    }

    void TearDown() override
    {
        panel.reset();
        settings.reset();
        folder.deleteRecursively();
    }

    std::unique_ptr<juce::PropertiesFile> openSettings() const
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "Quorvel";
        options.filenameSuffix = ".xml";
        options.ignoreCaseOfKeyNames = true;
        options.millisecondsBeforeSaving = 500;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        return std::make_unique<juce::PropertiesFile> (folder.getChildFile ("Quorvel.xml"), options);
    }

    void store (std::initializer_list<std::pair<const char*, juce::String>> values)
    {
        for (auto& [key, value] : values)
            settings->setValue (key, value);
        settings->save();
    }

    // Builds the panel and lets the notifications that loading posts arrive.
    MainComponentTestAccess makePanel()
    {
        panel = std::make_unique<MainComponent> (settings.get(), dialogs);
        panel->setVisible (true);   // as the window's content is
        runMessageLoopFor (100);
        return MainComponentTestAccess (*panel);
    }

    // Closes the panel as the application does and opens a new one on the same file.
    MainComponentTestAccess restartPanel()
    {
        panel.reset();
        return makePanel();
    }

    juce::String stored (const char* key) const { return settings->getValue (key, "<missing>"); }

    juce::File folder;
    TestDialogs dialogs;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<MainComponent> panel;
};
