#include "ui/PanelMenuBar.h"

PanelMenuBar::PanelMenuBar (juce::ApplicationCommandManager& commandManager) : commands (commandManager)
{
    setApplicationCommandManagerToWatch (&commands);
}

juce::StringArray PanelMenuBar::getMenuBarNames()
{
    return { "File", "Help" };
}

juce::PopupMenu PanelMenuBar::getMenuForIndex (int topLevelMenuIndex, const juce::String&)
{
    juce::PopupMenu menu;
    if (topLevelMenuIndex == 0)
    {
        menu.addCommandItem (&commands, PanelCommands::openResponse);
        menu.addCommandItem (&commands, PanelCommands::showResults);
        menu.addSeparator();
        menu.addCommandItem (&commands, juce::StandardApplicationCommandIDs::quit);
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
