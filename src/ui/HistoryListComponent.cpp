#include "ui/HistoryListComponent.h"

#include "log/Log.h"
#include "ui/ResultsControls.h"

namespace
{
    using namespace ResultsControls;
    const juce::Colour missingColour { 0xff8a9499 };
    constexpr int buttonRowHeight = 24;
    constexpr int gap = 4;
}

HistoryListComponent::HistoryListComponent (UserDialogs& dialogsToUse)
    : dialogs (dialogsToUse)
{
    entryList = std::make_unique<juce::ListBox> ("historyList", static_cast<juce::ListBoxModel*> (this));
    entryList->setComponentID ("historyList");
    addAndMakeVisible (*entryList);
    entryList->setMultipleSelectionEnabled (true);
    entryList->setRowHeight (22);
    entryList->setColour (juce::ListBox::backgroundColourId, listBackground);
    entryList->setTooltip ("Every measurement and opened file, newest first: select several to compare their responses");

    renameButton = std::make_unique<juce::TextButton> ("Rename...");
    renameButton->setComponentID ("renameButton");
    addAndMakeVisible (*renameButton);
    renameButton->setTooltip ("Give the selected entry a name of your own");
    renameButton->onClick = [this]
    {
        if (const auto chosen = selectedEntries(); chosen.size() == 1)
            renameEntry (chosen.front());
    };

    removeButton = std::make_unique<juce::TextButton> ("Remove");
    removeButton->setComponentID ("removeButton");
    addAndMakeVisible (*removeButton);
    removeButton->setTooltip ("Take the selected entries out of the list (their files stay where they are)");
    removeButton->onClick = [this] { removeSelected(); };
    updateButtons();
}

HistoryListComponent::~HistoryListComponent()
{
    entryList->setModel (nullptr);
}

void HistoryListComponent::addNewest (HistoryEntry entry)
{
    history.addNewest (std::move (entry));
    listChanged ({ 0 });
}

void HistoryListComponent::replaceAll (std::vector<HistoryEntry> entries)
{
    history.replaceAll (std::move (entries));
    std::vector<int> shown;
    for (int k = 0; k < history.size() && shown.empty(); ++k)
        if (history.entries()[static_cast<size_t> (k)].set != nullptr)
            shown.push_back (k);
    listChanged (shown);
}

bool HistoryListComponent::save (const juce::File& file)
{
    std::string error;
    if (writeSessionFile (file.getFullPathName().toStdString(), history.records(), error))
        return true;
    dialogs.showError (juce::String::fromUTF8 (error.c_str()));
    return false;
}

void HistoryListComponent::renameEntry (int entry)
{
    if (! juce::isPositiveAndBelow (entry, history.size()))
        return;
    const auto& current = history.entries()[static_cast<size_t> (entry)].record.name;
    const auto name = dialogs.askForName ("Rename", juce::String::fromUTF8 (current.c_str()));
    if (name.isEmpty())
        return;
    history.rename (entry, name.toStdString());
    listChanged (selectedEntries());   // the responses' names carry the entry's when several are shown
}

void HistoryListComponent::removeSelected()
{
    const auto chosen = selectedEntries();
    if (chosen.empty())
        return;
    for (auto k = chosen.rbegin(); k != chosen.rend(); ++k)
        history.remove (*k);
    listChanged (history.size() > 0 ? std::vector<int> { 0 } : std::vector<int>());
}

void HistoryListComponent::listChanged (const std::vector<int>& selected)
{
    {
        const juce::ScopedValueSetter<bool> quiet (updating, true);
        entryList->updateContent();
        juce::SparseSet<int> rows;
        for (const int row : selected)
            rows.addRange ({ row, row + 1 });
        entryList->setSelectedRows (rows, juce::dontSendNotification);
        entryList->repaint();
        updateButtons();
    }
    if (keptFile != juce::File())
    {
        std::string error;
        if (! writeSessionFile (keptFile.getFullPathName().toStdString(), history.records(), error))
        {
            logMessage ("Results", "The list of results could not be kept: %s", error.c_str());
            if (! keepingFailed)   // told once: the list itself is still there until the program ends
                dialogs.showError ("The list of results could not be kept for the next start: " + juce::String::fromUTF8 (error.c_str()));
            keepingFailed = true;
        }
    }
    showSelected();
}

void HistoryListComponent::showSelected()
{
    std::vector<const HistoryEntry*> chosen;
    for (const int k : selectedEntries())
        chosen.push_back (&history.entries()[static_cast<size_t> (k)]);
    if (onShow)
        onShow (mergeEntries (chosen));
}

std::vector<int> HistoryListComponent::selectedEntries() const
{
    std::vector<int> chosen;
    const auto rows = entryList->getSelectedRows();
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i] < history.size())
            chosen.push_back (rows[i]);
    return chosen;
}

void HistoryListComponent::updateButtons()
{
    const auto chosen = selectedEntries();
    renameButton->setEnabled (chosen.size() == 1);
    removeButton->setEnabled (! chosen.empty());
}

int HistoryListComponent::getNumRows()
{
    return history.size();
}

void HistoryListComponent::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (! juce::isPositiveAndBelow (row, history.size()))
        return;
    const auto& entry = history.entries()[static_cast<size_t> (row)];
    if (selected)
        g.fillAll (selectedRow);
    const bool missing = entry.set == nullptr;
    g.setColour (missing ? missingColour : selected ? juce::Colours::white : textColour.withAlpha (0.85f));
    g.setFont (juce::Font (15.0f, missing ? juce::Font::italic : juce::Font::plain));
    const auto name = juce::String::fromUTF8 (entry.record.name.c_str()) + (missing ? " (missing)" : "");
    g.drawText (name, 6, 0, width - 8, height, juce::Justification::centredLeft, true);
}

void HistoryListComponent::selectedRowsChanged (int)
{
    updateButtons();
    if (! updating)
        showSelected();
}

void HistoryListComponent::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    renameEntry (row);
}

void HistoryListComponent::deleteKeyPressed (int)
{
    removeSelected();
}

juce::String HistoryListComponent::getTooltipForRow (int row)
{
    if (! juce::isPositiveAndBelow (row, history.size()))
        return {};
    const auto& entry = history.entries()[static_cast<size_t> (row)];
    const auto& where = entry.record.files.empty() ? entry.record.source : entry.record.files.front();
    return juce::String::fromUTF8 ((entry.missing.empty() ? entry.record.date + "  " + where : entry.missing).c_str());
}

void HistoryListComponent::resized()
{
    auto area = getLocalBounds();
    auto buttons = area.removeFromBottom (buttonRowHeight);
    area.removeFromBottom (gap);
    renameButton->setBounds (buttons.removeFromLeft ((buttons.getWidth() - gap) / 2));
    buttons.removeFromLeft (gap);
    removeButton->setBounds (buttons);
    entryList->setBounds (area);
}
