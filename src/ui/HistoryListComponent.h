#pragma once
// The results window's history: a list of the measurements and files shown, newest first (a
// missing one greyed, with its reason as the tooltip), several of which may be selected to be
// shown together, the buttons that rename and remove the selected entries, and the session
// file the list is saved to and kept in (ResultsHistory).
#include "session/ResultsHistory.h"
#include "ui/UserDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class HistoryListComponent : public juce::Component,
                             private juce::ListBoxModel
{
public:
    // Renaming asks dialogs for the name, and failures go to its "Error" box; dialogs must
    // outlive the component.
    explicit HistoryListComponent (UserDialogs& dialogs);
    ~HistoryListComponent() override;

    const ResultsHistory& getHistory() const { return history; }

    // A new entry at the top, shown alone.
    void addNewest (HistoryEntry entry);
    // The whole list replaced (a session opened); its newest entry that could be read is shown.
    void replaceAll (std::vector<HistoryEntry> entries);
    // The list as a session file; a failure is told in an "Error" box. Returns whether it was written.
    bool save (const juce::File& file);
    // Where the list is kept after every change, for the next start (none by default). A
    // failure to keep it is told once and logged.
    void keepIn (const juce::File& file) { keptFile = file; }

    // The responses of the entries selected, as one set (mergeEntries), whenever the selection,
    // the list or a name changes.
    std::function<void (MergedEntries shown)> onShow;

    void resized() override;

private:
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    void deleteKeyPressed (int lastRowSelected) override;
    juce::String getTooltipForRow (int row) override;

    std::vector<int> selectedEntries() const;
    void renameEntry (int entry);
    void removeSelected();
    // After the list changed: the rows again with these selected, the list kept, what they show.
    void listChanged (const std::vector<int>& selected);
    void showSelected();
    void updateButtons();

    UserDialogs& dialogs;
    ResultsHistory history;
    juce::File keptFile;            // see keepIn()
    bool keepingFailed = false;     // the list could not be kept, and the user was told
    bool updating = false;          // selection set by listChanged(), not by the user

    std::unique_ptr<juce::ListBox> entryList;
    std::unique_ptr<juce::TextButton> renameButton;
    std::unique_ptr<juce::TextButton> removeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HistoryListComponent)
};
