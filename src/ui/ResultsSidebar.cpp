/*
 * Builds the column's controls, lays them out and turns their state into the values the plots use.
 * The combo boxes themselves store the gate and the kind of delay: gate() and phaseDelay() decode
 * the selected item ids on each call, so the order in which items are added and the arithmetic on
 * the ids must change together. The callbacks carry no values; a listener reads the new choice
 * back through these getters.
 */
#include "ui/ResultsSidebar.h"

#include "ui/ResultsControls.h"

#include <cmath>

namespace
{
    using namespace ResultsControls;
    constexpr int rowHeight = 24;
    constexpr int gap = 6;

    // The gate's choices: the time kept after each response's peak; 1 ms before it.
    const double gateLengthsMs[] = { 2.5, 5.0, 10.0, 20.0, 50.0 };
    constexpr double gateBeforeMs = 1.0;


    // Ids run from 1 in the order of items, since JUCE keeps 0 for no selection. The first item is
    // the default, chosen without a notification.
    std::unique_ptr<juce::ComboBox> createCombo (juce::Component& parent, const char* name, const juce::StringArray& items,
                                                 const char* tooltip)
    {
        auto combo = std::make_unique<juce::ComboBox> (name);
        combo->setComponentID (name);
        parent.addAndMakeVisible (*combo);
        combo->addItemList (items, 1);
        combo->setSelectedId (1, juce::dontSendNotification);
        combo->setTooltip (tooltip);
        return combo;
    }
}

ResultsSidebar::ResultsSidebar (UserDialogs& dialogsToUse)
    : dialogs (dialogsToUse)
{
    historyList = std::make_unique<HistoryListComponent> (dialogs);
    historyList->setComponentID ("history");
    addAndMakeVisible (*historyList);

    responseList = std::make_unique<juce::ListBox> ("responseList", static_cast<juce::ListBoxModel*> (this));
    responseList->setComponentID ("responseList");
    addAndMakeVisible (*responseList);
    responseList->setMultipleSelectionEnabled (true);
    responseList->setRowHeight (22);
    responseList->setColour (juce::ListBox::backgroundColourId, listBackground);

    // The phase without the sound's travel time, which would turn it through a turn every
    // 1 / delay Hz: each response's arrival (its peak) by default, or a delay of the user's.
    phaseDelayLabel = createLabel (*this, "phaseDelayLabel", "Delay:");
    phaseDelayCombo = createCombo (*this, "phaseDelayCombo", { "Arrival", "None", "Other..." },
                                   "The delay taken out of the phase plot: each response's arrival (its peak), none (the phase as "
                                   "measured), or a time of your own in ms");
    phaseDelayCombo->onChange = [this] { phaseDelayChosen(); };

    // The gate: what is kept of every response for the frequency plots, 1 ms before its peak to
    // the chosen time after it (before the first reflection of a loudspeaker's measurement).
    gateLabel = createLabel (*this, "gateLabel", "Gate:");
    // Off takes id 1, so the length at index i gets id i + 2, which gate() undoes.
    juce::StringArray lengths { "Off" };
    for (const double ms : gateLengthsMs)
        lengths.add (juce::String (ms) + " ms");
    gateCombo = createCombo (*this, "gateCombo", lengths,
                             "Keep 1 ms before each response's peak to this time after it for the magnitude, phase and group delay "
                             "(a loudspeaker's response without the room's reflections); shaded on the impulse response");
    gateCombo->onChange = [this] { if (onGateChanged) onGateChanged(); };
    // Added in enum order, so a shape's id is its enum value plus 1.
    juce::StringArray shapes;
    for (int s = 0; s < numGateShapes; ++s)
        shapes.add (gateShapeName (static_cast<GateShape> (s)));
    gateShapeCombo = createCombo (*this, "gateShapeCombo", shapes,
                                  "The gate's shape: its sides fade as half a Hann window, a Tukey window's last half, or not at all");
    gateShapeCombo->onChange = [this] { if (onGateChanged) onGateChanged(); };
}

ResultsSidebar::~ResultsSidebar()
{
    // The list would otherwise keep a pointer to this object as its model while the members are
    // destroyed.
    responseList->setModel (nullptr);
}

void ResultsSidebar::showResponses (const MeasuredResponseSet* set)
{
    // The set goes in first, because updateContent() asks getNumRows() for the new count.
    shownSet = set;
    responseList->updateContent();
    // Drops the rows chosen in the former set. This and the selection below can each reach
    // onSelectionChanged, so a listener may see an empty selection in between.
    responseList->deselectAllRows();
    const int count = set != nullptr ? static_cast<int> (set->responses.size()) : 0;
    // A set of 4 selects rows 0 to 3, a set of 5 row 0 alone; an empty or null set selects
    // nothing.
    if (count > 0)
        responseList->selectRangeOfRows (0, count <= 4 ? count - 1 : 0, true);
}

std::vector<int> ResultsSidebar::selectedResponses() const
{
    std::vector<int> chosen;
    // A SparseSet yields its rows in ascending order, as ShownResults::selected needs.
    const auto rows = responseList->getSelectedRows();
    for (int i = 0; i < rows.size(); ++i)
        chosen.push_back (rows[i]);
    return chosen;
}

ResponseGate ResultsSidebar::gate() const
{
    ResponseGate chosen;
    // With 10 ms chosen the id is 4, giving index 2 and gateLengthsMs[2] = 10.0. Off has id 1 and
    // gives -1, which leaves the gate off and afterMs at its default.
    const int lengthIndex = gateCombo->getSelectedId() - 2;
    chosen.on = juce::isPositiveAndBelow (lengthIndex, static_cast<int> (std::size (gateLengthsMs)));
    chosen.beforeMs = gateBeforeMs;
    if (chosen.on)
        chosen.afterMs = gateLengthsMs[lengthIndex];
    chosen.shape = static_cast<GateShape> (juce::jlimit (0, numGateShapes - 1, gateShapeCombo->getSelectedId() - 1));
    return chosen;
}

PhaseDelay ResultsSidebar::phaseDelay() const
{
    switch (phaseDelayCombo->getSelectedId())
    {
        case 2: return PhaseDelay::none;
        case 3: return PhaseDelay::chosen;
        default: return PhaseDelay::arrival;
    }
}

// Asks for a time when the third item is picked. A cancelled or refused entry leaves delayMs as it
// was, and the callback runs either way.
void ResultsSidebar::phaseDelayChosen()
{
    if (phaseDelayCombo->getSelectedId() == 3)
    {
        const auto typed = dialogs.askForName ("Delay taken out of the phase (ms)", juce::String (delayMs, 3));
        const double ms = typed.getDoubleValue();
        // getDoubleValue() reads a leading number and ignores the rest, so 12ms would pass as 12
        // without the character test. The limit is a minute either way; negative delays are
        // accepted.
        if (typed.isNotEmpty() && typed.containsOnly ("0123456789.-+eE ") && std::isfinite (ms) && std::abs (ms) <= 60000.0)
        {
            delayMs = ms;
            phaseDelayCombo->changeItemText (3, juce::String (ms, 3) + " ms...");
            // getSelectedId() answers 0 while the box's text differs from its item's, and
            // phaseDelay() would then fall back to arrival; setting the new text keeps the item
            // selected. Index 2 is the item with id 3.
            phaseDelayCombo->setText (phaseDelayCombo->getItemText (2), juce::dontSendNotification);
        }
        else if (typed.isNotEmpty())
            dialogs.showError ("A delay is a number of milliseconds: " + typed);
    }
    if (onPhaseDelayChanged)
        onPhaseDelayChanged();
}

int ResultsSidebar::getNumRows()
{
    return shownSet != nullptr ? static_cast<int> (shownSet->responses.size()) : 0;
}

void ResultsSidebar::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (shownSet == nullptr || ! juce::isPositiveAndBelow (row, getNumRows()))
        return;
    if (selected)
        g.fillAll (selectedRow);
    g.setColour (ResultsPlotting::responseColour (row).withAlpha (selected ? 1.0f : 0.35f));
    g.fillRect (6, height / 2 - 5, 10, 10);
    g.setColour (selected ? juce::Colours::white : textColour.withAlpha (0.8f));
    g.setFont (15.0f);
    g.drawText (juce::String::fromUTF8 (shownSet->responses[static_cast<size_t> (row)].name.c_str()), 22, 0, width - 24, height,
                juce::Justification::centredLeft, true);
}

void ResultsSidebar::selectedRowsChanged (int)
{
    if (onSelectionChanged)
        onSelectionChanged();
}

void ResultsSidebar::resized()
{
    auto column = getLocalBounds();
    gateShapeCombo->setBounds (column.removeFromBottom (rowHeight));
    column.removeFromBottom (gap / 2);
    auto gateRow = column.removeFromBottom (rowHeight);
    gateLabel->setBounds (gateRow.removeFromLeft (labelWidth (*gateLabel)));
    gateCombo->setBounds (gateRow);
    column.removeFromBottom (gap / 2);
    auto delayRow = column.removeFromBottom (rowHeight);
    phaseDelayLabel->setBounds (delayRow.removeFromLeft (labelWidth (*phaseDelayLabel)));
    phaseDelayCombo->setBounds (delayRow);
    column.removeFromBottom (gap);
    // The history above the responses: a third of the column, with room for three entries
    // when the column has it, never more than half.
    const int historyHeight = juce::jmin (column.getHeight() / 2, juce::jmax (3 * 22 + 2 + gap + rowHeight, column.getHeight() / 3));
    // With 400 pixels left the history gets 133, with 240 it gets its minimum of 98, and with 150
    // it gets half, 75.
    historyList->setBounds (column.removeFromTop (historyHeight));
    column.removeFromTop (gap);
    responseList->setBounds (column);
}
