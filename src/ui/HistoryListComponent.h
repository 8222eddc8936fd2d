#pragma once
// The results window's history: a list of the measurements and files shown, newest first (a
// missing one greyed, with its reason as the tooltip), several of which may be selected to be
// shown together, and the buttons that rename and remove the selected entries.
#include "session/ResultsHistory.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class HistoryListComponent : public juce::Component,
                             private juce::ListBoxModel
{
public:
    // history must outlive the component.
    explicit HistoryListComponent (const ResultsHistory& history);
    ~HistoryListComponent() override;

    // After the history changed: the rows again, with these entries selected.
    void update (const std::vector<int>& selected);
    std::vector<int> selectedEntries() const;

    std::function<void()> onSelectionChanged;
    std::function<void (int entry)> onRename;
    std::function<void (const std::vector<int>& entries)> onRemove;

    void resized() override;

private:
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    void deleteKeyPressed (int lastRowSelected) override;
    juce::String getTooltipForRow (int row) override;
    void updateButtons();

    const ResultsHistory& history;
    bool updating = false;   // selection set by update(), not by the user

    std::unique_ptr<juce::ListBox> entryList;
    std::unique_ptr<juce::TextButton> renameButton;
    std::unique_ptr<juce::TextButton> removeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HistoryListComponent)
};
