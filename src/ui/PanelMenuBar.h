#pragma once
// The menu bar above the panel: the choices that go beyond the panel's own controls (File,
// Measure, Help). Each item
// is a command of the application's command manager, so that its key (Ctrl+O, Ctrl+R, Ctrl+Q)
// works wherever the panel's window has the focus and the menu shows that key beside it.
#include <juce_gui_basics/juce_gui_basics.h>

namespace PanelCommands
{
enum : juce::CommandID
{
    openResponse = 0x51000,   // "Open Response...": a WAV file into the results window
    showResults,              // "Show Results": the results window, with what it last showed
    about,                    // "About Quorvel"
    alsoWriteAcoustics,       // with every measurement, also the room-acoustic parameters
    alsoWriteHarmonics,       // with every measurement, also the harmonic responses of a sweep
    measurementOptions,       // "Measurement Options...": averaging, reference, range, calibration
    saveSession,              // "Save Session...": the results window's list as a session file
    openSession,              // "Open Session...": a session file's entries into that list
};
}

// The "also write" choices are settings of their own, ticked in the menu when on; the window
// reads them at Start.
void describeAlsoWrite (juce::CommandID command, const juce::PropertiesFile& settings, juce::ApplicationCommandInfo& info);
void toggleAlsoWrite (juce::CommandID command, juce::PropertiesFile& settings);

class PanelMenuBar : public juce::MenuBarModel
{
public:
    explicit PanelMenuBar (juce::ApplicationCommandManager& commandManager);

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

private:
    juce::ApplicationCommandManager& commands;
};
