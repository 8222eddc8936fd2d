#pragma once
// The window's content: every control of the program, the two level meters, the logo link,
// the audio device manager and the measurement engine's state live here.
//
// Construction, layout, painting, settings persistence and control events are in
// MainComponent.cpp; the measurement start, the audio callback and the progress timer in
// MainComponentEngine.cpp, the analysis of a finished one in MainComponentProcess.cpp.
#include "measure/MeasurementEngine.h"
#include "measure/MeasurementParams.h"
#include "ui/LogoLinkComponent.h"
#include "ui/MeterComponents.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class MainComponent : public juce::Component,
                      public juce::TextEditor::Listener,
                      public juce::Timer,
                      public juce::AudioIODeviceCallback,
                      public juce::ComboBox::Listener,
                      public juce::Button::Listener
{
public:
    explicit MainComponent (juce::PropertiesFile* settingsFile);
    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* comboBox) override;
    void textEditorTextChanged (juce::TextEditor& editor) override;

    void timerCallback() override;

    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& errorMessage) override;

private:
    friend struct MainComponentTestAccess;

    // Selects the first item reading exactly text, else the list's first item, without
    // notifying, so that loading a value never writes it back.
    static void selectItemByText (juce::ComboBox& combo, const juce::String& text);

    void createControls();
    void loadSettings();
    void refreshControls (const juce::String& whatChanged);
    void updateMeterChannels();

    void showAudioSettings();
    // Keeps the device manager's current setup under "audioSettings", if it has one.
    void storeAudioSettings();
    void browseForDirectory();
    void stopMeasurement();

    void startMeasurement();
    int countActiveOutputs() const;
    int countActiveInputs() const;
    void readMeasurementParams();
    bool buildPlayBuffer (int outputs, int inputs);
    void processMeasurement();
    void showErrorBox (const juce::String& message);

    juce::PropertiesFile* properties = nullptr;
    bool measuring = false;
    MeasurementParams params;
    EngineState engine;
    juce::AudioDeviceManager deviceManager;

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

    juce::Image logo;

public:
    // Asks for a folder; returns it, or an empty File when the user cancelled. Defaults to
    // the native chooser; tests replace it.
    std::function<juce::File()> chooseDirectory;

    // Receives the message of every "Error" box instead of the box when set; tests set it.
    std::function<void (const juce::String& message)> errorSink;

    // Receives the summary of every "Impulse response written" box instead of the box when
    // set; tests set it.
    std::function<void (const juce::String& summary)> writtenSink;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
