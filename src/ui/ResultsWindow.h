#pragma once
// The results window: one for the program, resizable, not modal. It shows the responses of
// the last measurement (or of an opened WAV file) and keeps its size and position in the
// settings file.
#include "analysis/MeasuredResponses.h"
#include "ui/ResultsComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class ResultsWindow : public juce::DocumentWindow
{
public:
    // The choosers and the "Error" box come from dialogs, which must outlive the window.
    ResultsWindow (juce::PropertiesFile* settingsFile, UserDialogs& dialogs);
    ~ResultsWindow() override;

    // Shows the set, refreshes every view and brings the window to the front.
    void showResponses (std::shared_ptr<const MeasuredResponseSet> set);

    // Opens a WAV file through the project's reader; a refused file gives the reader's
    // message in an "Error" box and changes nothing.
    bool openFile (const juce::File& wav);

    // The content.
    ResultsComponent& getResults() { return *results; }

    void closeButtonPressed() override;
    void moved() override;
    void resized() override;

private:
    void storeBounds();

    juce::PropertiesFile* properties = nullptr;
    ResultsComponent* results = nullptr;   // owned by the window as its content
    bool restored = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResultsWindow)
};
