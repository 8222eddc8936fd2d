#pragma once
// What a running measurement is doing, in the free corner of the panel below the Start
// button: which output plays and how long the run has left, then the analysis' progress bar,
// then a one-line outcome.
#include <juce_gui_basics/juce_gui_basics.h>

class MeasurementProgressComponent : public juce::Component
{
public:
    MeasurementProgressComponent();

    void showMeasuring (int output, int numOutputs, double elapsedSeconds, double remainingSeconds);
    void showAnalysing (double fractionDone);
    void showMessage (const juce::String& text);
    // A line shown under the progress for a few seconds.
    void showNotice (const juce::String& text);

    juce::String getStatusText() const { return statusLabel.getText(); }
    bool isBarVisible() const { return progressBar.isVisible(); }

    void resized() override;

private:
    void setStatus (const juce::String& text);

    juce::String notice;
    juce::uint32 noticeUntil = 0;      // millisecond counter
    double fraction = 0.0;   // read by the progress bar on its own timer
    juce::Label statusLabel;
    juce::ProgressBar progressBar { fraction };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeasurementProgressComponent)
};
