#pragma once
// The window's content: every control of the program, the two level meters, the logo link,
// the audio device manager, and the measurement session it drives and shows.
//
// Construction, layout, painting, settings persistence and control events are in
// MainComponent.cpp; the measurement start, the progress timer and the outcome in
// MainComponentEngine.cpp.
#include "measure/MeasurementParams.h"
#include "session/JuceSessionDevice.h"
#include "session/MeasurementSession.h"
#include "ui/LogoLinkComponent.h"
#include "ui/MeasurementProgressComponent.h"
#include "ui/MeterComponents.h"
#include "ui/UserDialogs.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>

class MainComponent : public juce::Component,
                      public juce::TextEditor::Listener,
                      public juce::Timer,
                      public juce::ComboBox::Listener,
                      public juce::Button::Listener
{
public:
    // Every control has a component ID, its member's name (findChildWithID finds it). The
    // choosers and boxes come from dialogs, which must outlive the component.
    MainComponent (juce::PropertiesFile* settingsFile, UserDialogs& dialogs);
    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* comboBox) override;
    void textEditorTextChanged (juce::TextEditor& editor) override;

    void timerCallback() override;

    juce::AudioDeviceManager& getDeviceManager() { return deviceManager; }
    const MeasurementSession& getSession() const { return session; }
    // The maker's logo drawn under the Start button; invalid in a build without the picture.
    const juce::Image& getLogo() const { return logo; }

    // Keeps the device manager's current setup under "audioSettings", if it has one.
    void storeAudioSettings();

    // What Start does while no measurement runs: checks the panel, then starts the session.
    void startMeasurement();
    // What Start would hand to the session now.
    MeasurementParams readMeasurementParams() const;
    OutputSettings readOutputSettings() const;

    // Shows a finished measurement's outcome: the word in the progress area, the responses to
    // onResponsesMeasured and the box. directoryAtStart is the Directory at its Start, where
    // the files went.
    void showOutcome (const SessionReport& report, const std::string& directoryAtStart);

    // Receives the responses of every measurement that was written (the results window).
    std::function<void (std::shared_ptr<const MeasuredResponseSet>)> onResponsesMeasured;

private:
    // Selects the first item reading exactly text, else the list's first item, without
    // notifying, so that loading a value never writes it back.
    static void selectItemByText (juce::ComboBox& combo, const juce::String& text);

    void createControls();
    // Replaces every stored value the panel cannot show by its default (or the nearest value it
    // can show), stores the replacement and logs it.
    void correctLoadedValues();
    void loadSettings();
    void refreshControls (const juce::String& whatChanged);
    void updateMeterChannels();

    void showAudioSettings();
    void browseForDirectory();
    void stopMeasurement();

    // A stored channel count, limited to what the device manager can open.
    int storedChannelCount (const char* key) const;

    int countActiveOutputs() const;
    int countActiveInputs() const;
    void updateProgress();
    // The message of a written measurement's box: the session's text, then every file's full path.
    static juce::String writtenMessage (const SessionReport& report, const std::string& directoryAtStart);
    void showErrorBox (const juce::String& message);

    // The timer completes a measurement only outside modal loops: a dialog's loop may have
    // changed the device, and the analysis must not run under it.
    bool insideModalLoop() const;
    struct ModalLoopScope;

    juce::PropertiesFile* properties = nullptr;
    UserDialogs& dialogs;
    // Owned through a pointer so that a device stuck in its driver can be left to the system
    // when the window goes (see JuceSessionDevice::mayCloseDevice).
    std::unique_ptr<juce::AudioDeviceManager> ownedDeviceManager = std::make_unique<juce::AudioDeviceManager>();
    juce::AudioDeviceManager& deviceManager = *ownedDeviceManager;
    JuceSessionDevice sessionDevice { deviceManager };
    MeasurementSession session;
    int modalLoopDepth = 0;
    std::string startedDirText;   // the Directory at Start: where the measurement's files go

    std::unique_ptr<juce::Label> titleLabel;
    std::unique_ptr<juce::TextButton> audioSettingsButton;
    std::unique_ptr<juce::Label> numPlayChanLabel;
    std::unique_ptr<juce::ComboBox> numPlayChanCombo;
    std::unique_ptr<juce::Label> numRecChanLabel;
    std::unique_ptr<juce::ComboBox> numRecChanCombo;
    std::unique_ptr<juce::Label> typeLabel;
    std::unique_ptr<juce::ComboBox> typeCombo;
    std::unique_ptr<juce::Label> ampLabel;
    std::unique_ptr<juce::ComboBox> ampCombo;
    std::unique_ptr<juce::Label> gapDelayLabel;
    std::unique_ptr<juce::ComboBox> gapDelayCombo;
    std::unique_ptr<juce::Label> sweepTimeLabel;
    std::unique_ptr<juce::ComboBox> sweepTimeCombo;
    std::unique_ptr<juce::Label> mlsLenLabel;
    std::unique_ptr<juce::ComboBox> mlsLenCombo;
    std::unique_ptr<juce::Label> repsLabel;
    std::unique_ptr<juce::ComboBox> repsCombo;
    std::unique_ptr<juce::ToggleButton> autoCropButton;
    std::unique_ptr<juce::Label> cropThreshLabel;
    std::unique_ptr<juce::ComboBox> cropThreshCombo;
    std::unique_ptr<juce::ComboBox> outFileCombo;
    std::unique_ptr<juce::Label> outFileLabel;
    std::unique_ptr<juce::ToggleButton> normButton;
    std::unique_ptr<juce::Label> initDelayLabel;
    std::unique_ptr<juce::ComboBox> initDelayCombo;
    std::unique_ptr<juce::Label> tsFmtLabel;
    std::unique_ptr<juce::ComboBox> tsFmtCombo;
    std::unique_ptr<juce::Label> dirLabel;
    std::unique_ptr<juce::TextEditor> dirText;
    std::unique_ptr<juce::TextButton> browseButton;
    std::unique_ptr<juce::Label> fileLabel;
    std::unique_ptr<juce::TextEditor> fileText;
    std::unique_ptr<juce::Label> outFmtLabel;
    std::unique_ptr<juce::ComboBox> outFmtCombo;
    std::unique_ptr<juce::TextButton> startButton;
    std::unique_ptr<MultiMeterComponent> inMeterComp;
    std::unique_ptr<MultiMeterComponent> outMeterComp;
    std::unique_ptr<LogoLinkComponent> logoLinkComp;
    std::unique_ptr<MeasurementProgressComponent> progressComp;

    juce::Image logo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
