/*
 * Builds the panel's menus and keeps the two "also write" choices in the settings. Menu items are
 * added by command ID, so their text, tick and key come from the command manager, which also runs
 * them. The free functions describe and flip the also-write commands; both find the settings key
 * through one lookup and do nothing for other commands.
 */
#include "ui/PanelMenuBar.h"

#include "settings/SettingsKeys.h"

namespace
{
const char* alsoWriteKey (juce::CommandID command)
{
    return command == PanelCommands::alsoWriteAcoustics ? SettingsKeys::writeAcoustics
         : command == PanelCommands::alsoWriteHarmonics ? SettingsKeys::writeHarmonics
                                                        : nullptr;
}
} // namespace

void describeAlsoWrite (juce::CommandID command, const juce::PropertiesFile& settings, juce::ApplicationCommandInfo& info)
{
    const char* key = alsoWriteKey (command);
    if (key == nullptr)
        return;
    info.setInfo (command == PanelCommands::alsoWriteAcoustics ? "The room-acoustic parameters (<file>_acoustics.csv)"
                                                               : "The harmonic responses of a sweep (<file>_H2 ... _H5)",
                  "Files to write beside the impulse responses of every measurement from now on", "Measure", 0);
    // A key that was never stored reads as off, so the first toggle stores true.
    info.setTicked (settings.getBoolValue (key, false));
}

void toggleAlsoWrite (juce::CommandID command, juce::PropertiesFile& settings)
{
    if (const char* key = alsoWriteKey (command))
        settings.setValue (key, ! settings.getBoolValue (key, false));
}

PanelMenuBar::PanelMenuBar (juce::ApplicationCommandManager& commandManager) : commands (commandManager)
{
    // The base class listens to the manager until it is destroyed, so the manager must outlive
    // this object.
    setApplicationCommandManagerToWatch (&commands);
}

juce::StringArray PanelMenuBar::getMenuBarNames()
{
    return { "File", "Measure", "Help" };
}

// The index follows the order of getMenuBarNames: 0 is File, 1 is Measure, and whatever else gets
// the Help items. The two must be changed together.
juce::PopupMenu PanelMenuBar::getMenuForIndex (int topLevelMenuIndex, const juce::String&)
{
    juce::PopupMenu menu;
    if (topLevelMenuIndex == 0)
    {
        menu.addCommandItem (&commands, PanelCommands::openResponse);
        menu.addCommandItem (&commands, PanelCommands::showResults);
        menu.addSeparator();
        menu.addCommandItem (&commands, PanelCommands::saveSession);
        menu.addCommandItem (&commands, PanelCommands::openSession);
        menu.addSeparator();
        menu.addCommandItem (&commands, juce::StandardApplicationCommandIDs::quit);
    }
    else if (topLevelMenuIndex == 1)
    {
        menu.addCommandItem (&commands, PanelCommands::measurementOptions);
        menu.addSeparator();
        menu.addSectionHeader ("With every measurement, also write");
        menu.addCommandItem (&commands, PanelCommands::alsoWriteAcoustics);
        menu.addCommandItem (&commands, PanelCommands::alsoWriteHarmonics);
    }
    else
    {
        menu.addCommandItem (&commands, PanelCommands::about);
    }
    return menu;
}

void PanelMenuBar::menuItemSelected (int, int)
{
    // Every item is a command: the command manager invokes it.
}
