#include "ui/MeasurementOptionsComponent.h"

#include "analysis/Calibration.h"
#include "settings/ChoiceLists.h"
#include "settings/Defaults.h"
#include "settings/SettingsKeys.h"

#include <cmath>

namespace
{
namespace Keys = SettingsKeys;

constexpr int labelWidth = 250, rowHeight = 26, rowGap = 8, margin = 16;

// The number a field holds, or NaN when it holds anything else. Empty gives emptyValue.
double fieldNumber (const juce::TextEditor& field, double emptyValue)
{
    const auto text = field.getText().trim();
    if (text.isEmpty())
        return emptyValue;
    return text.containsOnly ("0123456789.") && text.indexOfChar ('.') == text.lastIndexOfChar ('.')
               ? text.getDoubleValue() : std::nan ("");
}

juce::String numberText (double value)
{
    if (value == std::floor (value))
        return juce::String (static_cast<juce::int64> (value));
    return juce::String (value, 3).trimCharactersAtEnd ("0");
}
} // namespace

MeasurementOptionsComponent::MeasurementOptionsComponent (juce::PropertiesFile& settingsFile, UserDialogs& userDialogs)
    : settings (settingsFile), dialogs (userDialogs)
{
    for (auto* label : { &averagesLabel, &referenceLabel, &resolutionLabel, &startLabel, &endLabel, &fadeLabel, &calibrationLabel })
        addAndMakeVisible (label);

    averagesSlider.setComponentID ("averagesSlider");
    averagesSlider.setRange (1.0, Defaults::maxAverages, 1.0);
    addAndMakeVisible (averagesSlider);

    referenceCombo.setComponentID ("referenceCombo");
    referenceCombo.addItem ("None", 1);
    for (int input = 1; input <= ChoiceLists::numChannelItems; ++input)
        referenceCombo.addItem ("Input " + juce::String (input), input + 1);
    addAndMakeVisible (referenceCombo);

    resolutionCombo.setComponentID ("resolutionCombo");
    resolutionCombo.addItem ("16 bit", 1);
    resolutionCombo.addItem ("32-bit float", 2);
    addAndMakeVisible (resolutionCombo);

    for (auto* field : { &startText, &endText, &fadeText })
    {
        field->setInputRestrictions (12, "0123456789.");
        addAndMakeVisible (field);
    }
    startText.setComponentID ("startText");
    endText.setComponentID ("endText");
    fadeText.setComponentID ("fadeText");

    calibrationText.setComponentID ("calibrationText");
    calibrationText.setReadOnly (true);
    calibrationText.setTextToShowWhenEmpty ("None", juce::Colours::grey);
    addAndMakeVisible (calibrationText);
    chooseCalibrationButton.onClick = [this] { chooseCalibrationFile(); };
    addAndMakeVisible (chooseCalibrationButton);
    clearCalibrationButton.onClick = [this] { calibrationText.clear(); calibrateResponsesToggle.setToggleState (false, juce::dontSendNotification); };
    addAndMakeVisible (clearCalibrationButton);
    calibrateResponsesToggle.setComponentID ("calibrateResponsesToggle");
    addAndMakeVisible (calibrateResponsesToggle);

    problemLabel.setComponentID ("problemLabel");
    problemLabel.setColour (juce::Label::textColourId, juce::Colours::orangered);
    addAndMakeVisible (problemLabel);

    okButton.setComponentID ("okButton");
    okButton.onClick = [this]
    {
        if (storeChoices() && onClose)
            onClose();
    };
    addAndMakeVisible (okButton);
    cancelButton.onClick = [this] { if (onClose) onClose(); };
    addAndMakeVisible (cancelButton);

    showStoredValues();
    setSize (2 * margin + labelWidth + 320, 2 * margin + 10 * (rowHeight + rowGap));
}

void MeasurementOptionsComponent::showStoredValues()
{
    averagesSlider.setValue (settings.getIntValue (Keys::averages, Defaults::averages), juce::dontSendNotification);
    referenceCombo.setSelectedId (settings.getIntValue (Keys::referenceInput, Defaults::referenceInput) + 1, juce::dontSendNotification);
    const auto resolution = settings.getValue (Keys::resolution, Defaults::floatResolution ? "float" : "16");
    resolutionCombo.setSelectedId (resolution == "float" ? 2 : 1, juce::dontSendNotification);
    startText.setText (numberText (settings.getDoubleValue (Keys::sweepStart, Defaults::sweepStartHz)), false);
    const double end = settings.getDoubleValue (Keys::sweepEnd, Defaults::sweepEndHz);
    endText.setText (end > 0.0 ? numberText (end) : juce::String(), false);
    fadeText.setText (numberText (settings.getDoubleValue (Keys::sweepFade, Defaults::sweepFadeMs)), false);
    calibrationText.setText (settings.getValue (Keys::calibrationFile, Defaults::calibrationFile), false);
    calibrateResponsesToggle.setToggleState (settings.getBoolValue (Keys::calibrateResponses, Defaults::calibrateResponses),
                                             juce::dontSendNotification);
}

void MeasurementOptionsComponent::chooseCalibrationFile()
{
    const juce::File current (calibrationText.getText());
    const auto chosen = dialogs.chooseCalibrationFile (current.getParentDirectory());
    if (chosen != juce::File())
        calibrationText.setText (chosen.getFullPathName(), false);
}

bool MeasurementOptionsComponent::storeChoices()
{
    const double start = fieldNumber (startText, std::nan (""));
    const double end = fieldNumber (endText, 0.0);
    const double fade = fieldNumber (fadeText, 0.0);
    const auto calibration = calibrationText.getText();

    juce::String problem;
    if (! (start > 0.0))
        problem = "Sweep from: a frequency above 0 Hz is needed";
    else if (! (end == 0.0 || end > start))
        problem = "Sweep to: a frequency above the start, or empty for half the rate";
    else if (! (fade >= 0.0))
        problem = "Fade: a number of milliseconds is needed";
    else if (calibration.isNotEmpty() && ! juce::File (calibration).existsAsFile())
        problem = "Calibration file: " + calibration + " does not exist";
    else if (const auto read = calibration.isNotEmpty() ? readCalibrationFile (calibration.toStdString()) : CalibrationResult {};
             read.error.failed())
        problem = juce::String::fromUTF8 (read.error.text.c_str());
    else if (calibrateResponsesToggle.getToggleState() && calibration.isEmpty())
        problem = "Correcting the responses needs a calibration file";
    problemLabel.setText (problem, juce::dontSendNotification);
    if (problem.isNotEmpty())
        return false;

    settings.setValue (Keys::averages, static_cast<int> (averagesSlider.getValue()));
    settings.setValue (Keys::referenceInput, referenceCombo.getSelectedId() - 1);
    settings.setValue (Keys::resolution, resolutionCombo.getSelectedId() == 2 ? "float" : "16");
    settings.setValue (Keys::sweepStart, numberText (start));
    settings.setValue (Keys::sweepEnd, numberText (end));
    settings.setValue (Keys::sweepFade, numberText (fade));
    settings.setValue (Keys::calibrationFile, calibration);
    settings.setValue (Keys::calibrateResponses, calibrateResponsesToggle.getToggleState());
    return true;
}

void MeasurementOptionsComponent::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void MeasurementOptionsComponent::resized()
{
    auto area = getLocalBounds().reduced (margin);
    const auto row = [&area]
    {
        auto r = area.removeFromTop (rowHeight);
        area.removeFromTop (rowGap);
        return r;
    };
    const auto labelled = [&row] (juce::Label& label, juce::Component& control, int controlWidth)
    {
        auto r = row();
        label.setBounds (r.removeFromLeft (labelWidth));
        control.setBounds (r.removeFromLeft (controlWidth));
    };

    labelled (averagesLabel, averagesSlider, 120);
    labelled (referenceLabel, referenceCombo, 140);
    labelled (resolutionLabel, resolutionCombo, 140);
    labelled (startLabel, startText, 100);
    labelled (endLabel, endText, 100);
    labelled (fadeLabel, fadeText, 100);

    auto calibrationRow = row();
    calibrationLabel.setBounds (calibrationRow.removeFromLeft (labelWidth));
    clearCalibrationButton.setBounds (calibrationRow.removeFromRight (60));
    calibrationRow.removeFromRight (4);
    chooseCalibrationButton.setBounds (calibrationRow.removeFromRight (80));
    calibrationRow.removeFromRight (4);
    calibrationText.setBounds (calibrationRow);
    calibrateResponsesToggle.setBounds (row().withTrimmedLeft (labelWidth));

    problemLabel.setBounds (row());
    auto buttons = row();
    cancelButton.setBounds (buttons.removeFromRight (90));
    buttons.removeFromRight (8);
    okButton.setBounds (buttons.removeFromRight (90));
}

void showMeasurementOptions (juce::PropertiesFile& settings, UserDialogs& dialogs, juce::Component* over)
{
    auto* content = new MeasurementOptionsComponent (settings, dialogs);
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Measurement Options";
    options.content.setOwned (content);
    options.componentToCentreAround = over;
    options.useNativeTitleBar = true;
    options.resizable = false;
    auto* window = options.launchAsync();
    content->onClose = [window] { window->exitModalState (0); };
}
