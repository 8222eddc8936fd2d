#pragma once
// The windows' dialogs in tests: no chooser, box or browser opens unless a test asks for it.
// The choosers answer what the test gives them (cancelled when it gives nothing); every error,
// written box and opened page is recorded, and handed to the test's own handler when it set one.
// With programBoxes the error and written boxes are also the program's own, for a test that
// reads them as the user would see them.
#include "ui/JuceUserDialogs.h"

#include <functional>

struct TestDialogs : UserDialogs
{
    juce::File chooseDirectory() override { return answer (directoryChoice); }
    juce::File chooseFileToOpen (const juce::File& startIn) override { return answer (fileToOpenChoice, openStartedIn = startIn); }
    juce::File choosePngFile (const juce::File& startIn) override { return answer (pngChoice, pngStartedIn = startIn); }
    juce::File chooseCsvFile (const juce::File& startIn) override { return answer (csvChoice, csvStartedIn = startIn); }
    juce::File chooseCalibrationFile (const juce::File&) override { return answer (calibrationChoice); }
    juce::File chooseSessionToOpen (const juce::File&) override { return answer (sessionToOpenChoice); }
    juce::File chooseSessionToSave (const juce::File&) override { return answer (sessionToSaveChoice); }
    juce::String askForName (const juce::String& title, const juce::String& current) override
    {
        namesAskedFor.add (title + ": " + current);
        return nameChoice ? nameChoice() : juce::String();
    }

    void showError (const juce::String& message) override
    {
        errors.add (message);
        if (onError)
            onError (message);
        if (programBoxes)
            program.showError (message);
    }

    void showWritten (const juce::String& title, const juce::String& message, bool withWarnings) override
    {
        written.add (message);
        if (onWritten)
            onWritten (message);
        if (programBoxes)
            program.showWritten (title, message, withWarnings);
    }

    void openPage (const juce::URL& page) override { pagesOpened.add (page.toString (false)); }

    // The choosers' answers; an empty File, or none, is a cancel.
    std::function<juce::File()> directoryChoice, fileToOpenChoice, pngChoice, csvChoice, calibrationChoice,
        sessionToOpenChoice, sessionToSaveChoice;
    std::function<juce::String()> nameChoice;   // the name typed; empty, or none, is a cancel

    std::function<void (const juce::String& message)> onError;
    std::function<void (const juce::String& message)> onWritten;
    bool programBoxes = false;

    juce::StringArray errors, written, pagesOpened, namesAskedFor;
    // Where the file choosers were last asked to start.
    juce::File openStartedIn, pngStartedIn, csvStartedIn;

private:
    static juce::File answer (const std::function<juce::File()>& choice, const juce::File& = {}) { return choice ? choice() : juce::File(); }

    JuceUserDialogs program;
};
