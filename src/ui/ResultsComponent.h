#pragma once
// The results window's content: the history of the measurements and files shown, the shown
// set's description, the list of its responses, one plot (impulse response, energy-time curve,
// magnitude, phase, group delay, the decay curves of the octave bands or the harmonic
// distortion) of the selected responses, the figures table (or, with the decay curves, the
// room-acoustic parameters of the first selected response) and the Open / Export buttons.
//
// The component gathers the user's choices and shows what the others make of them: the entries
// selected in the history (ResultsHistory) are shown as one set (mergeEntries); files are read
// and the views and parameters computed off the message thread (ResultsJobs); the plot's curves,
// axes and legends come from ResultsPlotting, the tables' cells from ResultsTables.
#include "analysis/MeasuredResponses.h"
#include "analysis/ResponseGate.h"
#include "analysis/ResponseViews.h"
#include "analysis/RoomAcoustics.h"
#include "session/ResultsHistory.h"
#include "ui/PlotComponent.h"
#include "ui/ResultsJobs.h"
#include "ui/ResultsPlotting.h"
#include "ui/ResultsSidebar.h"
#include "ui/ResultsTables.h"
#include "ui/UserDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class ResultsComponent : public juce::Component
{
public:
    using PlotKind = ResultsPlotKind;
    static constexpr int numPlotKinds = numResultsPlotKinds;
    static const char* plotName (PlotKind kind) { return resultsPlotName (kind); }

    // Every control has a component ID, its member's name (findChildWithID finds it). The
    // choosers and the "Error" box come from dialogs, which must outlive the component.
    ResultsComponent (juce::PropertiesFile* settingsFile, UserDialogs& dialogs);
    ~ResultsComponent() override;

    // Adds a set to the history as its newest entry, shows it alone and starts computing its views.
    void showResponses (std::shared_ptr<const MeasuredResponseSet> newSet);

    // Reads a WAV file into the history and shows it: the header at once, the samples off the
    // message thread with their progress in the status line (isComputing() is true meanwhile). A
    // file the reader refuses gives its message in an "Error" box and changes nothing. Returns
    // whether the reading began.
    bool openFile (const juce::File& wav);

    // The history as a session file; a failure is told in an "Error" box. Returns whether it was written.
    bool saveSession (const juce::File& file) { return sidebar->getHistoryList().save (file); }
    // Replaces the history by a session file's entries, read off the message thread with their
    // progress (an entry whose files are gone is listed as missing). A file that is not a session
    // is refused in an "Error" box and changes nothing. Returns whether the reading began.
    bool openSession (const juce::File& file);
    // The same for a session file's entries already read from it.
    void showSession (std::vector<HistoryRecord> records, const juce::File& file);
    // Where the history is kept after every change, for the next start (none by default).
    void keepSessionIn (const juce::File& file) { sidebar->getHistoryList().keepIn (file); }

    const ResultsHistory& getHistory() const { return sidebar->getHistoryList().getHistory(); }

    // True while files are read or the views of the shown set are being computed.
    bool isComputing() const
    {
        return jobs.isReading() || (set != nullptr && (views == nullptr || (gate.on && gatedViews == nullptr)));
    }

    void paint (juce::Graphics& g) override;
    void resized() override;

    // What the window shows. The views and parameters of the shown set, null until computed.
    const ResponseSetViews* getViews() const { return views.get(); }
    const std::vector<RoomAcoustics>* getAcoustics() const { return acoustics.get(); }
    // The text of a cell of the figures table and of the parameters table; a parameter's cell
    // is flagged (drawn in the warning colour) when its value is not to be trusted.
    juce::String figureText (int row, int column) const { return ResultsTables::figureText (shown(), row, column); }
    juce::String acousticsText (int row, int column) const { return ResultsTables::acousticsText (shown(), row, column); }
    bool acousticsFlagged (int row, int column) const { return ResultsTables::acousticsFlagged (shown(), row, column); }
    // The colour of a response's curves and of its rows in the list and the figures table.
    static juce::Colour colourOf (int response) { return ResultsPlotting::responseColour (response); }

    // What the exported picture of the plot carries (ResultsPlotting).
    juce::String pictureTitle() const { return ResultsPlotting::pictureTitle (shown()); }
    juce::String pictureSubtitle() const { return ResultsPlotting::pictureSubtitle (shown()); }
    std::vector<PlotComponent::LegendEntry> pictureLegend() const { return ResultsPlotting::pictureLegend (shown(), *plot); }

    // Where the file choosers start: the folder of the last measurement shown or of the file
    // last opened; an empty File before either.
    juce::File startFolder() const { return lastFolder; }

private:
    void createControls();
    void loadSettings();

    // What is shown and chosen, for the plot and the tables.
    ShownResults shown() const;

    // Entries read: replacing the history, or added as the newest.
    void entriesRead (std::vector<HistoryEntry> entries, bool replacing, const std::string& calibrationProblem);
    // Shows a set (replacing the one shown) and starts computing its views.
    void showSet (std::shared_ptr<const MeasuredResponseSet> newSet, int entriesLeftOut);
    juce::String describeSet() const;
    juce::String calibrationPath() const;

    void startComputing();
    void viewsArrived (std::shared_ptr<const ResponseSetViews> newViews, std::shared_ptr<const ResponseSetViews> newGatedViews,
                       std::shared_ptr<const std::vector<RoomAcoustics>> newAcoustics);
    void gatedViewsArrived (std::shared_ptr<const ResponseSetViews> gated);

    PlotKind currentPlot() const;
    Smoothing currentSmoothing() const;

    void plotChosen();
    void smoothingChosen();
    void gateChosen();
    void selectionChanged();
    void updatePlotAxes();   // the axes, shaded ranges, legend and note for the chosen plot and selection
    void updateAcousticsTable();

    void openClicked();
    void exportPngClicked();
    void exportCsvClicked();
    void showErrorBox (const juce::String& message);

    UserDialogs& dialogs;
    juce::PropertiesFile* properties = nullptr;
    int entriesLeftOut = 0;           // selected entries at another sample rate than the shown ones
    int entriesSinceSessionAsked = 0; // added to the list since a session was asked for (they stay when it comes)
    std::shared_ptr<const MeasuredResponseSet> set;   // what is shown: the selected entries' responses
    std::shared_ptr<const ResponseSetViews> views;
    ResponseGate gate;                                   // the sidebar's, as the views were computed
    std::shared_ptr<const ResponseSetViews> gatedViews;  // of the responses through the gate, while it is on
    std::shared_ptr<const std::vector<RoomAcoustics>> acoustics;   // one per response, with the views
    juce::File lastFolder;            // see startFolder()
    ResultsJobs jobs;

    ResultsTables::FiguresModel tableModel { [this] { return shown(); } };
    ResultsTables::AcousticsModel acousticsModel { [this] { return shown(); } };

    std::unique_ptr<juce::TextButton> openButton;
    std::unique_ptr<juce::TextButton> exportPngButton;
    std::unique_ptr<juce::TextButton> exportCsvButton;
    std::unique_ptr<juce::Label> plotLabel;
    std::unique_ptr<juce::ComboBox> plotCombo;
    std::unique_ptr<juce::Label> smoothingLabel;
    std::unique_ptr<juce::ComboBox> smoothingCombo;
    std::unique_ptr<juce::Label> statusLabel;
    std::unique_ptr<juce::Label> infoLabel;
    std::unique_ptr<ResultsSidebar> sidebar;          // the history, the responses, the phase's delay and the gate
    std::unique_ptr<PlotComponent> plot;
    std::unique_ptr<juce::TableListBox> figuresTable;
    std::unique_ptr<juce::TableListBox> acousticsTable;
    std::unique_ptr<juce::Label> acousticsLegend;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResultsComponent)
};
