#pragma once
// The results window's left column: the history of what was shown (HistoryListComponent), the
// responses of the shown set to plot, and the choices of the frequency plots: the delay taken
// out of the phase and the gate. It holds the choices; the window reads them.
#include "analysis/MeasuredResponses.h"
#include "analysis/ResponseGate.h"
#include "ui/HistoryListComponent.h"
#include "ui/ResultsPlotting.h"
#include "ui/UserDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class ResultsSidebar : public juce::Component,
                       private juce::ListBoxModel
{
public:
    // The delay is asked of dialogs, which must outlive the component.
    explicit ResultsSidebar (UserDialogs& dialogs);
    ~ResultsSidebar() override;

    HistoryListComponent& getHistoryList() { return *historyList; }
    const HistoryListComponent& getHistoryList() const { return *historyList; }

    // The responses of a newly shown set (null for none): a small set selected whole, of a
    // larger one the first response. set must stay alive while it is shown.
    void showResponses (const MeasuredResponseSet* set);
    std::vector<int> selectedResponses() const;

    ResponseGate gate() const;
    PhaseDelay phaseDelay() const;
    double chosenDelayMs() const { return delayMs; }

    std::function<void()> onSelectionChanged;   // the responses chosen
    std::function<void()> onGateChanged;
    std::function<void()> onPhaseDelayChanged;

    void resized() override;

private:
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void phaseDelayChosen();

    UserDialogs& dialogs;
    const MeasuredResponseSet* shownSet = nullptr;
    double delayMs = 0.0;   // the user's own delay for the phase

    std::unique_ptr<HistoryListComponent> historyList;
    std::unique_ptr<juce::ListBox> responseList;
    std::unique_ptr<juce::Label> phaseDelayLabel;
    std::unique_ptr<juce::ComboBox> phaseDelayCombo;  // each response's arrival, none, or the user's own
    std::unique_ptr<juce::Label> gateLabel;
    std::unique_ptr<juce::ComboBox> gateCombo;        // off, or the time kept after the peak
    std::unique_ptr<juce::ComboBox> gateShapeCombo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResultsSidebar)
};
