#include "ui/MeasurementProgressComponent.h"

#include <cmath>

namespace
{
juce::String minutesAndSeconds (double seconds)
{
    const auto whole = static_cast<int> (std::ceil (std::max (0.0, seconds)));
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}
}

MeasurementProgressComponent::MeasurementProgressComponent()
{
    setName ("progressComp");
    statusLabel.setName ("progressLabel");
    statusLabel.setJustificationType (juce::Justification::topLeft);
    statusLabel.setFont (juce::Font (13.0f));
    statusLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    statusLabel.setBorderSize ({ 0, 0, 0, 0 });
    addAndMakeVisible (statusLabel);

    progressBar.setName ("progressBar");
    progressBar.setPercentageDisplay (true);
    addChildComponent (progressBar);
}

void MeasurementProgressComponent::showMeasuring (int output, int numOutputs, double elapsedSeconds,
                                                  double remainingSeconds)
{
    progressBar.setVisible (false);
    setStatus ("Output " + juce::String (output + 1) + " of " + juce::String (numOutputs) + " playing\n"
               + minutesAndSeconds (elapsedSeconds) + " elapsed, " + minutesAndSeconds (remainingSeconds) + " left");
}

void MeasurementProgressComponent::showAnalysing (double fractionDone)
{
    fraction = fractionDone;
    setStatus ("Analysing...");
    progressBar.setVisible (true);
}

void MeasurementProgressComponent::showMessage (const juce::String& text)
{
    progressBar.setVisible (false);
    setStatus (text);
}

void MeasurementProgressComponent::showNotice (const juce::String& text)
{
    notice = text;
    noticeUntil = juce::Time::getMillisecondCounter() + 4000;
    setStatus (statusLabel.getText().upToFirstOccurrenceOf ("\n\n", false, false));
}

void MeasurementProgressComponent::setStatus (const juce::String& text)
{
    const bool noticeShown = notice.isNotEmpty() && juce::Time::getMillisecondCounter() < noticeUntil;
    statusLabel.setText (noticeShown ? text + "\n\n" + notice : text, juce::dontSendNotification);
}

void MeasurementProgressComponent::resized()
{
    auto area = getLocalBounds();
    progressBar.setBounds (area.removeFromBottom (20));
    statusLabel.setBounds (area);
}
