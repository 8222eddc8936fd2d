#pragma once
// The results window's content: the history of the measurements and files shown, the shown
// set's description, the list of its responses, one plot
// (impulse response, energy-time curve, magnitude, phase, group delay, the decay curves of
// the octave bands or the harmonic distortion) of the selected responses, the figures table
// (or, with the decay curves, the room-acoustic parameters of the first selected response)
// and the Open / Export buttons.
//
// The views (computeResponseViews) and the room-acoustic parameters (analyseRoomAcoustics)
// are computed on a worker thread of this component, and files are read there; everything
// drawn comes from what they return. The entries selected in the history are shown as one set
// (mergeEntries).
#include "analysis/MeasuredResponses.h"
#include "analysis/ResponseFile.h"
#include "analysis/ResponseGate.h"
#include "analysis/ResponseViews.h"
#include "analysis/RoomAcoustics.h"
#include "session/ResultsHistory.h"
#include "ui/HistoryListComponent.h"
#include "ui/PlotComponent.h"
#include "ui/UserDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <deque>
#include <memory>
#include <thread>

class ResultsComponent : public juce::Component
{
public:
    enum class PlotKind
    {
        impulse,
        energyTime,
        magnitude,
        phase,
        groupDelay,
        decayCurves,
        distortion
    };
    static constexpr int numPlotKinds = 7;
    static const char* plotName (PlotKind kind);

    // Every control has a component ID, its member's name (findChildWithID finds it). The
    // choosers and the "Error" box come from dialogs, which must outlive the component.
    ResultsComponent (juce::PropertiesFile* settingsFile, UserDialogs& dialogs);
    ~ResultsComponent() override;

    // Adds a set to the history as its newest entry, shows it alone and starts computing its views.
    void showResponses (std::shared_ptr<const MeasuredResponseSet> newSet);

    // Reads a WAV file into the history and shows it: the header at once, the samples on the
    // worker with their progress in the status line (isComputing() is true meanwhile). A file
    // the reader refuses gives its message in an "Error" box and changes nothing. Returns
    // whether the reading began.
    bool openFile (const juce::File& wav);

    // The history as a session file; a failure is told in an "Error" box. Returns whether it was written.
    bool saveSession (const juce::File& file);
    // Replaces the history by a session file's entries, read on the worker with their progress
    // (an entry whose files are gone is listed as missing). A file that is not a session is
    // refused in an "Error" box and changes nothing. Returns whether the reading began.
    bool openSession (const juce::File& file);
    // Where the history is kept after every change, for the next start (none by default).
    void keepSessionIn (const juce::File& file) { lastSessionFile = file; }

    const ResultsHistory& getHistory() const { return history; }

    // True while the views of the shown set are being computed.
    bool isComputing() const { return reading || (set != nullptr && (views == nullptr || (gate.on && gatedViews == nullptr))); }

    void paint (juce::Graphics& g) override;
    void resized() override;

    // What the window shows. The views and parameters of the shown set, null until computed.
    const ResponseSetViews* getViews() const { return views.get(); }
    const std::vector<RoomAcoustics>* getAcoustics() const { return acoustics.get(); }
    // The text of a cell of the figures table and of the parameters table; a parameter's cell
    // is flagged (drawn in the warning colour) when its value is not to be trusted.
    juce::String figureText (int row, int column) const;
    juce::String acousticsText (int row, int column) const;
    bool acousticsFlagged (int row, int column) const;
    // The colour of a response's curves and of its rows in the list and the figures table.
    static juce::Colour colourOf (int response);

    // What the exported picture of the plot carries so that it is read without the window: the
    // plot's and the set's names, the smoothing of the frequency plots (and the file's path, the
    // response of the decay curves), and a legend of every curve drawn.
    juce::String pictureTitle() const;
    juce::String pictureSubtitle() const;
    std::vector<PlotComponent::LegendEntry> pictureLegend() const;

    // Where the file choosers start: the folder of the last measurement shown or of the file
    // last opened; an empty File before either.
    juce::File startFolder() const { return lastFolder; }

private:
    struct ResponseListModel : juce::ListBoxModel
    {
        explicit ResponseListModel (ResultsComponent& c) : owner (c) {}
        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
        void selectedRowsChanged (int lastRowSelected) override;
        ResultsComponent& owner;
    };

    struct FiguresTableModel : juce::TableListBoxModel
    {
        explicit FiguresTableModel (ResultsComponent& c) : owner (c) {}
        int getNumRows() override;
        void paintRowBackground (juce::Graphics& g, int row, int width, int height, bool selected) override;
        void paintCell (juce::Graphics& g, int row, int column, int width, int height, bool selected) override;
        ResultsComponent& owner;
    };

    // The parameters of one response: a row per octave band, then broadband.
    struct AcousticsTableModel : juce::TableListBoxModel
    {
        explicit AcousticsTableModel (ResultsComponent& c) : owner (c) {}
        int getNumRows() override;
        void paintRowBackground (juce::Graphics& g, int row, int width, int height, bool selected) override;
        void paintCell (juce::Graphics& g, int row, int column, int width, int height, bool selected) override;
        ResultsComponent& owner;
    };

    void createControls();
    void loadSettings();

    // The history's entries: read on the worker (replacing the history, or added as the newest),
    // shown as chosen in the list, renamed and removed; every change kept in lastSessionFile.
    void readEntries (std::vector<HistoryRecord> records, bool replacing, const juce::String& readingText);
    void entriesRead (std::vector<HistoryEntry> entries, bool replacing);
    void historySelectionChanged();
    void historyChanged (const std::vector<int>& selected);
    void renameEntry (int entry);
    void removeEntries (const std::vector<int>& entries);
    // Shows a set (replacing the one shown) and starts computing its views.
    void showSet (std::shared_ptr<const MeasuredResponseSet> newSet, int entriesLeftOut);

    void startComputing();
    void stopComputing();
    void viewsArrived (std::shared_ptr<const ResponseSetViews> newViews, std::shared_ptr<const ResponseSetViews> newGatedViews,
                       std::shared_ptr<const std::vector<RoomAcoustics>> newAcoustics);

    PlotKind currentPlot() const;
    Smoothing currentSmoothing() const;
    std::vector<int> selectedResponses() const;
    // The time span (ms) of the selected responses' arrivals and decays; empty when none is known.
    juce::Range<double> arrivalOfSelection() const;
    void addEtcMarks (std::vector<PlotComponent::Curve>& curves, int response, double xMin, double xMax) const;
    juce::String describeSet() const;

    // The response whose parameters the table shows (the first selected), -1 for none.
    int tableResponse() const;
    const RoomAcoustics* tableAcoustics() const;
    const BandAcoustics* tableBand (int row) const;
    static juce::Colour bandColour (int row);
    void updateAcousticsTable();

    void plotChosen();
    void smoothingChosen();
    void gateChosen();
    // The views the frequency plots and the CSV export show: those of the gated responses when
    // the gate is on.
    const ResponseSetViews& frequencyViews() const { return gate.on && gatedViews != nullptr ? *gatedViews : *views; }
    juce::String gateText() const;
    // The phase plot's delay: the phase is shown with this much taken out, unwrapped.
    void phaseDelayChosen();
    double removedDelaySamples (int response) const;   // for a response of the shown set
    std::vector<float> shownPhase (int response) const;
    juce::String phaseDelayText() const;
    void updatePlotAxes();
    void updatePlotNotes();   // the plot's legend and note for the chosen plot and selection
    // Greyed out: the frequencies the sweep did not excite, or on the time plots what the gate
    // leaves out of the first selected response.
    void updateShadedRanges();
    std::vector<PlotComponent::Curve> makeCurves (double xMin, double xMax, int columns) const;
    void addDecayCurves (std::vector<PlotComponent::Curve>& curves, double xMin, double xMax, int columns) const;
    void addDistortionCurves (std::vector<PlotComponent::Curve>& curves) const;
    std::vector<int> responsesWithDistortion() const;

    void openClicked();
    void exportPngClicked();
    void exportCsvClicked();

    // The files written beside every measurement's responses, chosen from a menu and kept
    // in the settings for the next measurements.
    void showErrorBox (const juce::String& message);

    UserDialogs& dialogs;
    juce::PropertiesFile* properties = nullptr;
    ResultsHistory history;
    juce::File lastSessionFile;       // see keepSessionIn()
    bool keepingFailed = false;       // it could not be written, and the user was told
    int entriesLeftOut = 0;           // selected entries at another sample rate than the shown ones
    std::shared_ptr<const MeasuredResponseSet> set;   // what is shown: the selected entries' responses
    std::shared_ptr<const ResponseSetViews> views;
    ResponseGate gate;                                   // off until the user chooses one
    std::shared_ptr<const ResponseSetViews> gatedViews;  // of the responses through the gate, while it is on
    std::shared_ptr<const std::vector<RoomAcoustics>> acoustics;   // one per response, with the views
    double chosenDelayMs = 0.0;       // the user's own delay for the phase plot
    juce::File lastFolder;            // see startFolder()

    std::thread worker;               // computes the views and parameters
    std::atomic<bool> stopRequested { false };
    int job = 0;

    // Files are read on a thread of their own, one request after the other, so that a
    // measurement shown meanwhile neither waits for them nor stops them.
    struct ReadRequest
    {
        std::vector<HistoryRecord> records;
        bool replacing = false;
        juce::String text;
    };
    std::deque<ReadRequest> pendingReads;
    std::thread reader;
    std::atomic<bool> stopReading { false };
    bool reading = false;             // a request is being read
    void startNextRead();

    ResponseListModel listModel { *this };
    FiguresTableModel tableModel { *this };
    AcousticsTableModel acousticsModel { *this };

    std::unique_ptr<juce::TextButton> openButton;
    std::unique_ptr<juce::TextButton> exportPngButton;
    std::unique_ptr<juce::TextButton> exportCsvButton;
    std::unique_ptr<juce::Label> plotLabel;
    std::unique_ptr<juce::ComboBox> plotCombo;
    std::unique_ptr<juce::Label> smoothingLabel;
    std::unique_ptr<juce::ComboBox> smoothingCombo;
    std::unique_ptr<juce::Label> statusLabel;
    std::unique_ptr<juce::Label> infoLabel;
    std::unique_ptr<HistoryListComponent> historyList;
    std::unique_ptr<juce::ListBox> responseList;
    std::unique_ptr<juce::Label> gateLabel;
    std::unique_ptr<juce::ComboBox> gateCombo;        // off, or the time kept after the peak
    std::unique_ptr<juce::ComboBox> gateShapeCombo;
    std::unique_ptr<juce::Label> phaseDelayLabel;
    std::unique_ptr<juce::ComboBox> phaseDelayCombo;  // each response's arrival, none, or the user's own
    std::unique_ptr<PlotComponent> plot;
    std::unique_ptr<juce::TableListBox> figuresTable;
    std::unique_ptr<juce::TableListBox> acousticsTable;
    std::unique_ptr<juce::Label> acousticsLegend;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResultsComponent)
};
