#include "ui/JuceUserDialogs.h"

#include "ui/ErrorAlert.h"

namespace
{
    juce::File chooseFile (const juce::String& title, const juce::String& patterns, bool save)
    {
        juce::FileChooser chooser (title, juce::File::getSpecialLocation (juce::File::userHomeDirectory), patterns, true);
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

juce::File JuceUserDialogs::chooseFileToOpen()
{
    return chooseFile ("Open an impulse response...", "*.wav", false);
}

juce::File JuceUserDialogs::choosePngFile()
{
    return chooseFile ("Export the plot as PNG...", "*.png", true);
}

juce::File JuceUserDialogs::chooseCsvFile()
{
    return chooseFile ("Export as CSV...", "*.csv", true);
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
