#pragma once
// The "Measurement Options..." dialog: the choices of a measurement beyond the panel's own
// controls (sweeps averaged, a loopback timing reference, resolution, the sweep's range and
// fades, a calibration file). It shows the stored values, checks what is typed, and stores the
// choices in the settings file on OK; the panel reads them at the next Start.
#include "ui/UserDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class MeasurementOptionsComponent : public juce::Component
{
public:
    MeasurementOptionsComponent (juce::PropertiesFile& settings, UserDialogs& dialogs);

    // Called after OK has stored the choices or Cancel has dropped them; the window closes.
    std::function<void()> onClose;

    // OK's work: the choices stored, or the first problem shown in the dialog and false.
    bool storeChoices();

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void showStoredValues();
    void chooseCalibrationFile();

    juce::PropertiesFile& settings;
    UserDialogs& dialogs;

    juce::Label averagesLabel { {}, "Sweeps averaged per output" };
    juce::Slider averagesSlider { juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft };
    juce::Label referenceLabel { {}, "Timing reference (loopback) input" };
    juce::ComboBox referenceCombo;
    juce::Label resolutionLabel { {}, "Resolution" };
    juce::ComboBox resolutionCombo;
    juce::Label startLabel { {}, "Sweep from (Hz)" };
    juce::TextEditor startText;
    juce::Label endLabel { {}, "Sweep to (Hz, empty: half the rate)" };
    juce::TextEditor endText;
    juce::Label fadeLabel { {}, "Fade in and out (ms)" };
    juce::TextEditor fadeText;
    juce::Label calibrationLabel { {}, "Calibration file" };
    juce::TextEditor calibrationText;
    juce::TextButton chooseCalibrationButton { "Choose..." };
    juce::TextButton clearCalibrationButton { "None" };
    juce::ToggleButton calibrateResponsesToggle { "Also correct the written responses" };
    juce::Label problemLabel;
    juce::TextButton okButton { "OK" };
    juce::TextButton cancelButton { "Cancel" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeasurementOptionsComponent)
};

// Opens the dialog over the panel's window.
void showMeasurementOptions (juce::PropertiesFile& settings, UserDialogs& dialogs, juce::Component* over);
