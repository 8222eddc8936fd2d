/*
 * Shows impulse responses as plots and tables, and connects the controls to the jobs that read
 * files and compute views. Files and sessions go through jobs.read to entriesRead and into the
 * sidebar's history list; the list's onShow leads to showSet, which drops the old results and
 * starts computing, and viewsArrived stores the new ones. The drawing, table and export helpers
 * get the present state as a snapshot from shown(), so a change is stored in the members first and
 * the display refreshed after. A null views beside a non-null set means that the results have not
 * arrived yet.
 */
#include "ui/ResultsComponent.h"

#include "ui/ResultsControls.h"
#include "ui/ResultsExport.h"

#include "afile/WaveNativeFileIn.h"
#include "settings/ResultsKeys.h"
#include "settings/SettingsKeys.h"

#include <algorithm>
#include <cmath>

namespace
{
    using namespace ResultsControls;

    // The toolbar's controls end up 26 high, as resized() takes 3 off above and below; the font
    // sizes worked out there count on the same 6.
    constexpr int toolbarHeight = 32;
    constexpr int infoHeight = 26;
    constexpr int listWidth = 180;
    constexpr int tableHeight = 150;
    // Used both for the table's rows and for the height resized() gives the table, so that the two
    // agree.
    constexpr int acousticsRowHeight = 18;
    constexpr int legendHeight = 20;
    constexpr int statusHeight = 20;
    constexpr int gap = 6;

    // The status line's longest text (a file's name aside), which it is given the room for.
    constexpr const char* computingText = "Computing the views and parameters...";

    juce::String fromUtf8 (const std::string& text)
    {
        // The bytes are read as UTF-8, so that names and paths with letters outside ASCII come
        // through intact.
        return juce::String::fromUTF8 (text.c_str());
    }

    // The caller owns the button: the parent only refers to it as a child, so the returned pointer
    // must be kept for as long as the button is to be seen. The name serves as the component ID
    // too.
    std::unique_ptr<juce::TextButton> createButton (juce::Component& parent, const char* name, const juce::String& text,
                                                    const char* tooltip)
    {
        auto button = std::make_unique<juce::TextButton> (name);
        button->setComponentID (name);
        parent.addAndMakeVisible (*button);
        button->setButtonText (text);
        button->setTooltip (tooltip);
        return button;
    }

}

//==============================================================================
ResultsComponent::ResultsComponent (juce::PropertiesFile* settingsFile, UserDialogs& dialogsToUse)
    : dialogs (dialogsToUse),
      properties (settingsFile)
{
    // The settings file is required: loadSettings and the handlers of the combo boxes use it
    // without a check.
    jassert (properties != nullptr);
    // The callbacks are only stored here. They use controls that createControls makes further
    // down, so no job may be started before that call.
    jobs.onProgress = [this] (const juce::String& text) { statusLabel->setText (text, juce::dontSendNotification); };
    jobs.onEntriesRead = [this] (std::vector<HistoryEntry> entries, bool replacing, const std::string& calibrationProblem)
    {
        entriesRead (std::move (entries), replacing, calibrationProblem);
    };
    jobs.onComputed = [this] (auto newViews, auto newGatedViews, auto newAcoustics) { viewsArrived (newViews, newGatedViews, newAcoustics); };
    jobs.onGatedComputed = [this] (auto gated) { gatedViewsArrived (gated); };
    // The order matters: loadSettings selects items in combo boxes that must exist by then, and
    // setSize calls resized(), which lays out the controls and reads the chosen plot.
    createControls();
    loadSettings();
    setSize (1100, 720);
}

ResultsComponent::~ResultsComponent() = default;   // the jobs end with the component

// Makes the controls and ties each to its handler. The handlers capture this and look up the state
// when they run, so they need no renewal when another set is shown.
void ResultsComponent::createControls()
{
    openButton = createButton (*this, "openButton", "Open...", "Open an impulse response WAV file");
    openButton->onClick = [this] { openClicked(); };
    exportPngButton = createButton (*this, "exportPngButton", "Export PNG...", "Save the plot as a PNG image");
    exportPngButton->onClick = [this] { exportPngClicked(); };
    exportCsvButton = createButton (*this, "exportCsvButton", "Export CSV...",
                                    "Save as CSV, for the selected responses: the room-acoustic parameters with the decay curves, "
                                    "the harmonic distortion with the distortion plot, else the magnitude and phase at the chosen smoothing");
    exportCsvButton->onClick = [this] { exportCsvClicked(); };

    plotLabel = createLabel (*this, "plotLabel", "Plot:");
    plotCombo = std::make_unique<juce::ComboBox> ("plotCombo");
    plotCombo->setComponentID ("plotCombo");
    addAndMakeVisible (*plotCombo);
    // Item IDs are the enum value plus one, because a ComboBox keeps 0 for "nothing selected".
    // currentPlot() takes the one off again.
    for (int k = 0; k < numPlotKinds; ++k)
        plotCombo->addItem (plotName (static_cast<PlotKind> (k)), k + 1);
    plotCombo->onChange = [this] { plotChosen(); };

    smoothingLabel = createLabel (*this, "smoothingLabel", "Smoothing:");
    smoothingCombo = std::make_unique<juce::ComboBox> ("smoothingCombo");
    smoothingCombo->setComponentID ("smoothingCombo");
    addAndMakeVisible (*smoothingCombo);
    for (int s = 0; s < numSmoothings; ++s)
        smoothingCombo->addItem (smoothingName (static_cast<Smoothing> (s)), s + 1);
    smoothingCombo->setTooltip ("Fractional-octave smoothing of the frequency plots and of the CSV export");
    smoothingCombo->onChange = [this] { smoothingChosen(); };

    statusLabel = createLabel (*this, "statusLabel", {});
    statusLabel->setJustificationType (juce::Justification::centredRight);
    infoLabel = createLabel (*this, "infoLabel", "No responses yet: measure, or open a WAV file.");
    infoLabel->setMinimumHorizontalScale (1.0f);   // wrapped onto more lines, never squeezed

    sidebar = std::make_unique<ResultsSidebar> (dialogs);
    sidebar->setComponentID ("sidebar");
    addAndMakeVisible (*sidebar);
    // Both showing a new measurement and choosing from the history end here: the list hands over
    // the merged set and the count of entries left out of it, which the info line is told.
    sidebar->getHistoryList().onShow = [this] (MergedEntries shownEntries) { showSet (std::move (shownEntries.set), shownEntries.leftOut); };
    sidebar->onSelectionChanged = [this] { selectionChanged(); };
    sidebar->onGateChanged = [this] { gateChosen(); };
    // The phase delay changes only how the existing views are drawn, so the axes and curves are
    // renewed and no job is started.
    sidebar->onPhaseDelayChanged = [this]
    {
        updatePlotAxes();
        plot->refreshCurves();
    };

    plot = std::make_unique<PlotComponent>();
    addAndMakeVisible (*plot);
    plot->setName ("plot");
    plot->setComponentID ("plot");
    // The plot asks for its curves through this function, for an x range and a number of columns.
    // As shown() is called anew each time, refreshCurves() is enough to bring in a changed state.
    plot->setCurveSource ([this] (double xMin, double xMax, int columns) { return ResultsPlotting::curves (shown(), xMin, xMax, columns); });

    // The table keeps a pointer to its model, so the model must outlive it.
    figuresTable = std::make_unique<juce::TableListBox> ("figuresTable", &tableModel);
    figuresTable->setComponentID ("figuresTable");
    addAndMakeVisible (*figuresTable);
    figuresTable->setRowHeight (20);
    figuresTable->setColour (juce::ListBox::backgroundColourId, listBackground);
    ResultsTables::addFigureColumns (figuresTable->getHeader());

    acousticsTable = std::make_unique<juce::TableListBox> ("acousticsTable", &acousticsModel);
    acousticsTable->setComponentID ("acousticsTable");
    // Added without being made visible: resized() shows this table and its legend for the decay
    // curves and the figures table for the other plots.
    addChildComponent (*acousticsTable);
    acousticsTable->setRowHeight (acousticsRowHeight);
    acousticsTable->setHeaderHeight (24);
    acousticsTable->setColour (juce::ListBox::backgroundColourId, listBackground);
    ResultsTables::addAcousticsColumns (acousticsTable->getHeader());

    acousticsLegend = createLabel (*this, "acousticsLegend", {});
    acousticsLegend->setVisible (false);
    acousticsLegend->setFont (juce::Font (14.0f));
}

// The choices are stored as names rather than numbers, so they survive a reordering of the enums.
// A name that matches nothing falls back to the magnitude plot or to the octave12 smoothing.
void ResultsComponent::loadSettings()
{
    const auto plotText = properties->getValue (ResultsKeys::plot, plotName (PlotKind::magnitude));
    const auto smoothingText = properties->getValue (ResultsKeys::smoothing, smoothingName (Smoothing::octave12));

    int plotId = static_cast<int> (PlotKind::magnitude) + 1;
    for (int k = 0; k < numPlotKinds; ++k)
        if (plotText == plotName (static_cast<PlotKind> (k)))
            plotId = k + 1;
    int smoothingId = static_cast<int> (Smoothing::octave12) + 1;
    for (int s = 0; s < numSmoothings; ++s)
        if (smoothingText == smoothingName (static_cast<Smoothing> (s)))
            smoothingId = s + 1;

    // Set without notification, or plotChosen and smoothingChosen would run and write back what
    // was just read. The axes are therefore updated by hand below.
    plotCombo->setSelectedId (plotId, juce::dontSendNotification);
    smoothingCombo->setSelectedId (smoothingId, juce::dontSendNotification);
    updatePlotAxes();
}

//==============================================================================
// Showing sets: a measurement, the entries read from files or a session, their views.
void ResultsComponent::showResponses (std::shared_ptr<const MeasuredResponseSet> newSet)
{
    // A null set clears the display but leaves the history as it is.
    if (newSet == nullptr)
        return showSet (nullptr, 0);
    sidebar->getHistoryList().addNewest ({ historyRecordOf (*newSet, defaultEntryName (*newSet)), newSet, {} });
    // Counted so that a session still being read does not sweep this entry away when its own
    // entries arrive; see entriesRead.
    ++entriesSinceSessionAsked;
}

void ResultsComponent::showSet (std::shared_ptr<const MeasuredResponseSet> newSet, int leftOut)
{
    // Stopped before the set changes, since results of the running computation would belong to the
    // old set.
    jobs.stopComputing();
    entriesLeftOut = leftOut;
    set = std::move (newSet);
    // Cleared at once, so that the new set is never shown with the old set's figures.
    // exportCsvClicked and gateChosen take the null as "not computed yet".
    views = nullptr;
    acoustics = nullptr;
    // A relative folder is resolved against the working directory, while getChildFile returns an
    // absolute one unchanged. A set without a folder leaves the last one used in place.
    if (set != nullptr && ! set->folder.empty())
        lastFolder = juce::File::getCurrentWorkingDirectory().getChildFile (fromUtf8 (set->folder));

    // The sidebar is updated before anything below calls shown(), which reads the selection from
    // it.
    sidebar->showResponses (set.get());
    figuresTable->updateContent();
    updateAcousticsTable();
    infoLabel->setText (ResultsPlotting::describeSet (set.get(), entriesLeftOut, sidebar->getHistoryList().getHistory().size() > 0), juce::dontSendNotification);
    resized();   // the info line takes the lines its text needs

    updatePlotAxes();
    startComputing();
}

// Returning true means that the header could be read and the reading was started, not that the
// samples are there. A failure after that is told by entriesRead.
bool ResultsComponent::openFile (const juce::File& wav)
{
    // The header is read here, so that a file that cannot be read is told at once; the samples,
    // which take seconds for a long file, are read on the worker, with their progress shown.
    const auto path = wav.getFullPathName().toStdString();
    {
        WaveNativeFileIn header;
        if (! header.open (path.c_str()))
        {
            showErrorBox (fromUtf8 (header.getErrorText()));
            return false;
        }
        header.close();
    }

    // Changed only once the header has been read, so a failed attempt leaves the dialogs' starting
    // folder alone.
    lastFolder = wav.getParentDirectory();
    HistoryRecord record;
    record.name = wav.getFileName().toStdString();
    record.source = path;
    record.files = { path };
    // The false asks for the entry to be added to the history rather than to replace it.
    jobs.read ({ record }, false, "Reading " + wav.getFileName() + "...", calibrationPath().toStdString());
    return true;
}

// The session file itself is read here, so its errors are told at once; the responses it lists are
// read by the job that showSession starts.
bool ResultsComponent::openSession (const juce::File& file)
{
    auto session = readSessionFile (file.getFullPathName().toStdString());
    if (! session.ok)
    {
        showErrorBox (fromUtf8 (session.error));
        return false;
    }
    lastFolder = file.getParentDirectory();
    showSession (std::move (session.records), file);
    return true;
}

void ResultsComponent::showSession (std::vector<HistoryRecord> records, const juce::File& file)
{
    // Reset before the reading starts, so that the count covers just the entries added while it
    // runs.
    entriesSinceSessionAsked = 0;
    jobs.read (std::move (records), true, "Reading the session " + file.getFileName() + "...", calibrationPath().toStdString());
}

void ResultsComponent::entriesRead (std::vector<HistoryEntry> entries, bool replacing, const std::string& calibrationProblem)
{
    // The reading's progress text is replaced by the computing text if a computation is still
    // running, else removed.
    statusLabel->setText (isComputing() ? computingText : "", juce::dontSendNotification);
    if (! calibrationProblem.empty())   // the responses are shown uncorrected
        showErrorBox (fromUtf8 (calibrationProblem));
    auto& list = sidebar->getHistoryList();
    if (replacing)
    {
        // What was measured or opened while the session was read stays, above its entries.
        const auto& current = list.getHistory().entries();
        // The history has its newest entries first, so those added meanwhile are the leading ones.
        // With 5 entries of which 2 are new, the first 2 are kept and the other 3 give way to the
        // session. The min guards against a history that has become shorter than the count.
        std::vector<HistoryEntry> newer (current.begin(), current.begin() + std::min<std::ptrdiff_t> (entriesSinceSessionAsked,
                                                                                                     static_cast<std::ptrdiff_t> (current.size())));
        newer.insert (newer.end(), std::make_move_iterator (entries.begin()), std::make_move_iterator (entries.end()));
        return list.replaceAll (std::move (newer));
    }
    for (auto& entry : entries)
    {
        if (entry.set == nullptr)   // a file named to be opened that cannot be read is not listed
            showErrorBox (fromUtf8 (entry.missing));
        else
        {
            list.addNewest (std::move (entry));
            ++entriesSinceSessionAsked;
        }
    }
}

juce::String ResultsComponent::calibrationPath() const
{
    // What is read is corrected by the calibration the measurements use.
    return properties->getValue (SettingsKeys::calibrationFile);
}

// Computes everything for the present set under the present gate; viewsArrived receives the
// result. Without a set there is nothing to do and the status stays as it is.
void ResultsComponent::startComputing()
{
    if (set == nullptr)
        return;
    statusLabel->setText (computingText, juce::dontSendNotification);
    jobs.compute (set, gate);
}

void ResultsComponent::viewsArrived (std::shared_ptr<const ResponseSetViews> newViews,
                                     std::shared_ptr<const ResponseSetViews> newGatedViews,
                                     std::shared_ptr<const std::vector<RoomAcoustics>> newAcoustics)
{
    // The three results are stored before any display is updated, because the table and the axes
    // read them back through shown(). newViews must not be null, as its complete flag is read
    // below.
    views = std::move (newViews);
    gatedViews = std::move (newGatedViews);
    acoustics = std::move (newAcoustics);
    updateAcousticsTable();
    // Read through the member, since newViews has been moved from.
    statusLabel->setText (views->complete ? juce::String() : juce::String ("Not every view could be computed"),
                          juce::dontSendNotification);
    figuresTable->updateContent();
    figuresTable->repaint();
    updatePlotAxes();
}

// Answers computeGated. The ungated views stand in when gated is null, so the plot still has
// curves to draw.
void ResultsComponent::gatedViewsArrived (std::shared_ptr<const ResponseSetViews> gated)
{
    // Without the memory for them, the responses are shown ungated, and the status says so.
    gatedViews = gated != nullptr ? gated : views;
    statusLabel->setText (gated != nullptr && gated->complete ? juce::String() : juce::String ("Not every view could be computed"),
                          juce::dontSendNotification);
    updatePlotAxes();
}

//==============================================================================
// What is shown and chosen.
ShownResults ResultsComponent::shown() const
{
    // The snapshot borrows raw pointers from the members. It is to be used at once and not kept,
    // since showSet or arriving results may release what it points to.
    ShownResults now;
    now.set = set.get();
    now.views = views.get();
    now.gatedViews = gatedViews.get();
    now.acoustics = acoustics.get();
    now.selected = sidebar->selectedResponses();
    now.kind = currentPlot();
    now.smoothing = currentSmoothing();
    now.gate = gate;
    now.phaseDelay = sidebar->phaseDelay();
    now.chosenDelayMs = sidebar->chosenDelayMs();
    return now;
}

ResultsComponent::PlotKind ResultsComponent::currentPlot() const
{
    // With nothing selected the ID is 0, and the limit turns -1 into the first plot. ID 3 gives
    // the enum value 2.
    return static_cast<PlotKind> (juce::jlimit (0, numPlotKinds - 1, plotCombo->getSelectedId() - 1));
}

Smoothing ResultsComponent::currentSmoothing() const
{
    // Limited in the same way, so the cast stays within the known smoothings.
    return static_cast<Smoothing> (juce::jlimit (0, numSmoothings - 1, smoothingCombo->getSelectedId() - 1));
}

// The layout is redone as well, because going to or from the decay curves swaps the tables and
// changes the room left for the plot.
void ResultsComponent::plotChosen()
{
    properties->setValue (ResultsKeys::plot, plotName (currentPlot()));
    updatePlotAxes();
    resized();
}

void ResultsComponent::smoothingChosen()
{
    // The stored views stay as they are: the smoothing goes to the curves through shown(), so
    // asking for them again is enough.
    properties->setValue (ResultsKeys::smoothing, smoothingName (currentSmoothing()));
    plot->refreshCurves();
}

void ResultsComponent::gateChosen()
{
    // Stored even without a set, so the next one shown is computed under this gate.
    gate = sidebar->gate();
    // The old gated views belong to the previous gate and must not be drawn under the new one.
    gatedViews = nullptr;
    if (set == nullptr)
        return;
    if (views == nullptr)
    {
        // The gated views come with the others, now under the new gate.
        startComputing();
        return;
    }
    // Drawn once now, so the plot reflects the new gate setting while the gated views are
    // computed; gatedViewsArrived draws it again.
    updatePlotAxes();
    if (! gate.on)
        return;

    // Only the gated views are new: the set's own views and parameters stay as computed.
    statusLabel->setText (computingText, juce::dontSendNotification);
    jobs.computeGated (set, views, gate);
}

// The views cover the whole set, so another selection needs no computing, only new notes, shaded
// ranges, curves and table rows. One snapshot serves both the notes and the ranges, so they agree.
void ResultsComponent::selectionChanged()
{
    updateAcousticsTable();
    const auto now = shown();
    ResultsPlotting::showNotes (now, *plot);
    ResultsPlotting::showShadedRanges (now, *plot);
    plot->refreshCurves();
}

void ResultsComponent::updatePlotAxes()
{
    // Called after each change of set, views, gate, plot or phase delay, so the state must already
    // be stored by then.
    ResultsPlotting::showAxes (shown(), *plot);
}

void ResultsComponent::updateAcousticsTable()
{
    acousticsLegend->setText (ResultsTables::acousticsLegend (shown()), juce::dontSendNotification);
    // updateContent takes in a changed number of rows; the repaint is for cells whose values
    // changed while the number stayed the same.
    acousticsTable->updateContent();
    acousticsTable->repaint();
}

//==============================================================================
// The buttons.
void ResultsComponent::openClicked()
{
    // A cancelled dialog is seen as an empty File.
    const auto file = dialogs.chooseFileToOpen (lastFolder);
    if (file != juce::File())
        openFile (file);
}

void ResultsComponent::exportPngClicked()
{
    // The picture is made only after a file was chosen, and an empty error text means that it was
    // written.
    if (const auto chosen = dialogs.choosePngFile (lastFolder); chosen != juce::File())
        if (const auto error = ResultsExport::writePng (plot->createPicture (pictureTitle(), pictureSubtitle(), pictureLegend()),
                                                        ResultsExport::withExtension (chosen, "png"));
            error.isNotEmpty())
            showErrorBox (error);
}

void ResultsComponent::exportCsvClicked()
{
    // The two cases need different advice: without a set there is nothing to wait for, while
    // missing views may still arrive.
    if (set == nullptr || views == nullptr)
        return showErrorBox (set == nullptr ? "There are no responses to export"
                                            : "The views are still being computed; try again in a moment");
    if (const auto chosen = dialogs.chooseCsvFile (lastFolder); chosen != juce::File())
        if (const auto error = ResultsExport::writeCsv (shown(), ResultsExport::withExtension (chosen, "csv")); error.isNotEmpty())
            showErrorBox (error);
}

void ResultsComponent::showErrorBox (const juce::String& message)
{
    dialogs.showError (message);
}

//==============================================================================
void ResultsComponent::paint (juce::Graphics& g)
{
    g.fillAll (panelBackground);
}

// Lays out by cutting strips off area, so the order of the cuts decides what lies outermost and
// the plot gets what remains. Besides a change of size, showSet and plotChosen call this when the
// info text or the kind of plot changes.
void ResultsComponent::resized()
{
    auto area = getLocalBounds().reduced (gap);

    // The toolbar's controls are as wide as their texts; the status line takes what is left,
    // or, when that is too little for its longest text, a line of its own at the bottom.
    auto toolbar = area.removeFromTop (toolbarHeight).reduced (0, 3);
    // Measures the text in the font size a button 26 high is given, min (16, 26 * 0.6) = 15.6,
    // plus 24 for the space around it.
    const auto buttonWidth = [] (juce::TextButton& button)
    {
        const juce::Font font (juce::jmin (16.0f, static_cast<float> (toolbarHeight - 6) * 0.6f));
        return juce::roundToInt (std::ceil (font.getStringWidthFloat (button.getButtonText()))) + 24;
    };
    // Measured over all the items rather than the selected one, so the toolbar does not shift with
    // the choice.
    const auto comboWidth = [] (juce::ComboBox& combo)
    {
        const juce::Font font (juce::jmin (16.0f, static_cast<float> (toolbarHeight - 6) * 0.85f));
        float widest = 0.0f;
        for (int i = 0; i < combo.getNumItems(); ++i)
            widest = juce::jmax (widest, font.getStringWidthFloat (combo.getItemText (i)));
        return juce::roundToInt (std::ceil (widest)) + 44;   // the text's border and the arrow
    };
    // Reserved for the longest text even while the status is empty, so the label does not jump
    // between toolbar and bottom as jobs start and end.
    const int statusWidth = juce::roundToInt (std::ceil (statusLabel->getFont().getStringWidthFloat (computingText)))
                          + statusLabel->getBorderSize().getLeftAndRight() + 2;
    const int spacing = 2 * gap;
    // Must match the cuts below: two gaps between the buttons, two spacings around the plot choice
    // and a last gap before the status, 12 + 24 + 6 = 42 besides the controls.
    const int controlsWidth = buttonWidth (*openButton) + buttonWidth (*exportPngButton) + buttonWidth (*exportCsvButton)
                            + labelWidth (*plotLabel) + comboWidth (*plotCombo) + labelWidth (*smoothingLabel) + comboWidth (*smoothingCombo)
                            + 2 * gap + 2 * spacing + gap;
    const bool statusOnToolbar = toolbar.getWidth() - controlsWidth >= statusWidth;
    openButton->setBounds (toolbar.removeFromLeft (buttonWidth (*openButton)));
    toolbar.removeFromLeft (gap);
    exportPngButton->setBounds (toolbar.removeFromLeft (buttonWidth (*exportPngButton)));
    toolbar.removeFromLeft (gap);
    exportCsvButton->setBounds (toolbar.removeFromLeft (buttonWidth (*exportCsvButton)));
    toolbar.removeFromLeft (spacing);
    plotLabel->setBounds (toolbar.removeFromLeft (labelWidth (*plotLabel)));
    plotCombo->setBounds (toolbar.removeFromLeft (comboWidth (*plotCombo)));
    toolbar.removeFromLeft (spacing);
    smoothingLabel->setBounds (toolbar.removeFromLeft (labelWidth (*smoothingLabel)));
    smoothingCombo->setBounds (toolbar.removeFromLeft (comboWidth (*smoothingCombo)));
    toolbar.removeFromLeft (gap);
    // The strip at the bottom is cut only when the toolbar is too narrow, and before the tables
    // take theirs, so the status lies below them.
    statusLabel->setBounds (statusOnToolbar ? toolbar : area.removeFromBottom (statusHeight));

    // The info line takes as many lines as its text needs (three at most), so that a long
    // warning is read whole rather than cut.
    {
        // The text is wrapped as a trial and its height divided by the font's to count the lines.
        // With a font 15 high, a wrapped height of 30 gives 2 lines and a label of 26 + 15 = 41;
        // an empty text still gets one line.
        const auto font = infoLabel->getFont();
        const int width = juce::jmax (1, area.getWidth() - infoLabel->getBorderSize().getLeftAndRight());
        juce::GlyphArrangement wrapped;
        wrapped.addJustifiedText (font, infoLabel->getText(), 0.0f, 0.0f, static_cast<float> (width),
                                  juce::Justification::left);
        const auto lines = juce::jlimit (1, 3, static_cast<int> (std::round (wrapped.getBoundingBox (0, -1, true).getHeight()
                                                                               / font.getHeight())));
        infoLabel->setBounds (area.removeFromTop (infoHeight + (lines - 1) * static_cast<int> (std::ceil (font.getHeight()))));
    }
    area.removeFromTop (gap / 2);

    // The decay curves come with the parameters of their response in place of the figures.
    const bool parameters = currentPlot() == PlotKind::decayCurves;
    figuresTable->setVisible (! parameters);
    acousticsTable->setVisible (parameters);
    acousticsLegend->setVisible (parameters);
    if (parameters)
    {
        // Cut before the table, so that the legend lies beneath it.
        acousticsLegend->setBounds (area.removeFromBottom (legendHeight));
        // At least nine rows are reserved, so the plot keeps its height while the parameters are
        // still being computed: 24 + 9 * 18 + 2 = 188, the 2 being spare room.
        const int rows = std::max (9, acousticsModel.getNumRows());   // 8 octave bands and broadband
        acousticsTable->setBounds (area.removeFromBottom (acousticsTable->getHeaderHeight() + rows * acousticsRowHeight + 2));
    }
    else
    {
        figuresTable->setBounds (area.removeFromBottom (tableHeight));
    }
    area.removeFromBottom (gap);
    // The sidebar is cut after the table, which therefore runs the full width beneath both sidebar
    // and plot.
    sidebar->setBounds (area.removeFromLeft (listWidth));
    area.removeFromLeft (gap);
    plot->setBounds (area);
}

//==============================================================================
