#pragma once
// What the windows ask of the user and of the desktop: a folder or a file chosen, a name, the "Error"
// box, the box of a written measurement, and a web page opened in the browser. The windows are
// handed one; JuceUserDialogs is the program's.
#include <juce_gui_basics/juce_gui_basics.h>

class UserDialogs
{
public:
    virtual ~UserDialogs() = default;

    // Each asks the user and returns the choice, or an empty File when the user cancelled.
    // A file chooser starts in startIn when it is a folder, else where it always starts.
    virtual juce::File chooseDirectory() = 0;                                // where a measurement's files go
    virtual juce::File chooseFileToOpen (const juce::File& startIn) = 0;    // an impulse response WAV file
    virtual juce::File choosePngFile (const juce::File& startIn) = 0;       // where the plot's picture goes
    virtual juce::File chooseCsvFile (const juce::File& startIn) = 0;       // where an exported table goes
    virtual juce::File chooseCalibrationFile (const juce::File& startIn) = 0;  // a microphone's or interface's response
    virtual juce::File chooseSessionToOpen (const juce::File& startIn) = 0;    // a results session file
    virtual juce::File chooseSessionToSave (const juce::File& startIn) = 0;
    // A new name for something named current; empty when the user cancelled.
    virtual juce::String askForName (const juce::String& title, const juce::String& current) = 0;

    // The "Error" box.
    virtual void showError (const juce::String& message) = 0;
    // The box of a measurement whose files were written; withWarnings when it had some.
    virtual void showWritten (const juce::String& title, const juce::String& message, bool withWarnings) = 0;
    // Opens the page in the system's web browser; a failure stays silent.
    virtual void openPage (const juce::URL& page) = 0;
};
