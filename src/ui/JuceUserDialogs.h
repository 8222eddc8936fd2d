#pragma once
// The program's dialogs: JUCE's native file choosers (which run their own modal loop and
// return the choice), asynchronous alert boxes, and the desktop's default browser.
#include "ui/UserDialogs.h"

class JuceUserDialogs : public UserDialogs
{
public:
    juce::File chooseDirectory() override;
    juce::File chooseFileToOpen (const juce::File& startIn) override;
    juce::File choosePngFile (const juce::File& startIn) override;
    juce::File chooseCsvFile (const juce::File& startIn) override;
    juce::File chooseCalibrationFile (const juce::File& startIn) override;
    juce::File chooseSessionToOpen (const juce::File& startIn) override;
    juce::File chooseSessionToSave (const juce::File& startIn) override;
    juce::String askForName (const juce::String& title, const juce::String& current) override;

    void showError (const juce::String& message) override;
    void showWritten (const juce::String& title, const juce::String& message, bool withWarnings) override;
    void openPage (const juce::URL& page) override;
};
