#include "ui/JuceUserDialogs.h"

#include "ui/ErrorAlert.h"

namespace
{
    juce::File chooseFile (const juce::String& title, const juce::String& patterns, bool save, const juce::File& startIn)
    {
        const auto start = startIn.isDirectory() ? startIn : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        juce::FileChooser chooser (title, start, patterns, true);
        if (save)
            return chooser.browseForFileToSave (true) ? chooser.getResult() : juce::File();
        return chooser.browseForFileToOpen() ? chooser.getResult() : juce::File();
    }
}

juce::File JuceUserDialogs::chooseDirectory()
{
    juce::FileChooser chooser ("Please select the directory...",
                               juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                               {}, true);

    return chooser.browseForDirectory() ? chooser.getResult() : juce::File();
}

juce::File JuceUserDialogs::chooseFileToOpen (const juce::File& startIn)
{
    return chooseFile ("Open an impulse response...", "*.wav", false, startIn);
}

juce::File JuceUserDialogs::choosePngFile (const juce::File& startIn)
{
    return chooseFile ("Export the plot as PNG...", "*.png", true, startIn);
}

juce::File JuceUserDialogs::chooseCsvFile (const juce::File& startIn)
{
    return chooseFile ("Export as CSV...", "*.csv", true, startIn);
}

juce::File JuceUserDialogs::chooseCalibrationFile (const juce::File& startIn)
{
    return chooseFile ("Choose a calibration file...", "*.txt;*.cal;*.frd;*", false, startIn);
}

juce::File JuceUserDialogs::chooseSessionToOpen (const juce::File& startIn)
{
    return chooseFile ("Open a session...", "*.json", false, startIn);
}

juce::File JuceUserDialogs::chooseSessionToSave (const juce::File& startIn)
{
    return chooseFile ("Save the session as...", "*.json", true, startIn);
}

juce::String JuceUserDialogs::askForName (const juce::String& title, const juce::String& current)
{
    juce::AlertWindow box (title, {}, juce::MessageBoxIconType::NoIcon);
    box.addTextEditor ("name", current, "Name:");
    box.addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    box.addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    return box.runModalLoop() == 1 ? box.getTextEditorContents ("name").trim() : juce::String();
}

void JuceUserDialogs::showError (const juce::String& message)
{
    showErrorAlert (message);
}

void JuceUserDialogs::showWritten (const juce::String& title, const juce::String& message, bool withWarnings)
{
    juce::AlertWindow::showMessageBoxAsync (withWarnings ? juce::MessageBoxIconType::WarningIcon
                                                         : juce::MessageBoxIconType::InfoIcon,
                                            title, message, "OK");
}

void JuceUserDialogs::openPage (const juce::URL& page)
{
    page.launchInDefaultBrowser();   // a failure stays silent
}
