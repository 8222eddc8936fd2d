#include "ui/ResultsComponent.h"


#include "afile/WaveNativeFileIn.h"
#include "analysis/AcousticsCsv.h"
#include "analysis/OutputNaming.h"
#include "analysis/ResponseFile.h"
#include "analysis/StagedFiles.h"
#include "common/ParallelFor.h"
#include "log/Log.h"
#include "settings/ResultsKeys.h"
#include "settings/SettingsKeys.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

namespace
{
    const juce::Colour panelBackground { 0xff333e44 };
    const juce::Colour listBackground { 0xff273236 };
    const juce::Colour textColour { 0xffdde3e5 };
    const juce::Colour flaggedColour { 0xffff7a5c };

    constexpr int toolbarHeight = 32;
    constexpr int infoHeight = 26;
    constexpr int listWidth = 180;
    constexpr int gateRowHeight = 24;
    constexpr int tableHeight = 150;
    constexpr int acousticsRowHeight = 18;
    constexpr int legendHeight = 20;
    constexpr int statusHeight = 20;
    constexpr int gap = 6;

    enum FigureColumn
    {
        responseColumn = 1,
        peakDbColumn,
        peakSampleColumn,
        peakMsColumn,
        noiseColumn,
        pnrColumn,
        warningsColumn
    };

    enum AcousticsColumn
    {
        bandColumn = 1,
        edtColumn,
        t20Column,
        t30Column,
        c50Column,
        c80Column,
        d50Column,
        tsColumn,
        inrColumn
    };

    // One colour per octave band around the hue circle, low (red) to high (pink); broadband in white.
    const juce::uint32 bandPalette[] = { 0xffef5350, 0xffffa726, 0xffffee58, 0xff9ccc65, 0xff26c6da,
                                         0xff42a5f5, 0xff9575cd, 0xfff06292 };
    const juce::Colour broadbandColour { 0xffeeeeee };
    // The broadband decay's fitted lines, and the energy-time curve's marks.
    const juce::uint32 fitPalette[] = { 0xff00e676, 0xff2979ff, 0xffff9100 };   // EDT, T20, T30
    const char* const fitNames[] = { "EDT line", "T20 line", "T30 line" };

    // The gate's choices: the time kept after each response's peak; 1 ms before it.
    const double gateLengthsMs[] = { 2.5, 5.0, 10.0, 20.0, 50.0 };
    constexpr double gateBeforeMs = 1.0;

    // The broadband decay's fitted lines, in the order of their colours and names.
    std::array<const ReverberationTime*, 3> broadbandFits (const RoomAcoustics& result)
    {
        return { &result.broadband.edt, &result.broadband.t20, &result.broadband.t30 };
    }
    const juce::Colour noiseFloorColour { 0xff9e9e9e };
    const juce::Colour truncationColour { 0xffff7a5c };

    // H2 .. H5, then THD.
    const juce::uint32 harmonicPalette[] = { 0xff4fc3f7, 0xff81c784, 0xffffb74d, 0xffba68c8, 0xffeeeeee };
    // THD is at least the largest harmonic and meets it where that one dominates: it is drawn
    // first, wide and dashed, so that a harmonic on top of it leaves it showing on both sides.
    constexpr float thdThickness = 4.0f;
    // Further responses' harmonics in darker shades of the same colours, by this much per response.
    constexpr float furtherResponseShade = 0.45f;

    // The status line's longest text (a file's name aside), which it is given the room for.
    constexpr const char* computingText = "Computing the views and parameters...";

    constexpr const char* noDistortionNote = "No distortion data: measure with a sweep";
    constexpr const char* flaggedLegend = "* evaluation range too close to the noise";

    // The frequencies a set's excitation did not reach, greyed out on the plots over frequency:
    // below and above the sweep's range; none when the range is not known (MLS, a file).
    std::vector<juce::Range<double>> unexcitedFrequencies (const MeasuredResponseSet* set)
    {
        if (set == nullptr || ! (set->excitedLowHz > 0.0 && set->excitedHighHz > set->excitedLowHz))
            return {};
        return { { 0.0, set->excitedLowHz }, { set->excitedHighHz, std::numeric_limits<double>::infinity() } };
    }

    // Distinct colours for the first responses, then hues spread by the golden angle.
    juce::Colour paletteColour (int index)
    {
        static const juce::uint32 palette[] = { 0xff4fc3f7, 0xffffb74d, 0xff81c784, 0xffe57373, 0xffba68c8,
                                                0xfffff176, 0xff4db6ac, 0xfff06292, 0xffa1887f, 0xff90a4ae };
        constexpr int paletteSize = static_cast<int> (std::size (palette));
        if (index < paletteSize)
            return juce::Colour (palette[index]);
        const float hue = std::fmod (0.11f + 0.618034f * static_cast<float> (index), 1.0f);
        return juce::Colour::fromHSV (hue, 0.55f, 0.95f, 1.0f);
    }

    juce::String fromUtf8 (const std::string& text)
    {
        return juce::String::fromUTF8 (text.c_str());
    }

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

    std::unique_ptr<juce::Label> createLabel (juce::Component& parent, const char* name, const juce::String& text)
    {
        auto label = std::make_unique<juce::Label> (name, text);
        label->setComponentID (name);
        parent.addAndMakeVisible (*label);
        label->setFont (juce::Font (15.0f));
        label->setJustificationType (juce::Justification::centredLeft);
        label->setColour (juce::Label::textColourId, textColour);
        return label;
    }

    // Low and high percentiles of the values, ignoring NaN.
    juce::Range<double> robustRange (std::vector<float> values, double lowFraction, double highFraction)
    {
        values.erase (std::remove_if (values.begin(), values.end(), [] (float v) { return ! std::isfinite (v); }), values.end());
        if (values.empty())
            return { 0.0, 1.0 };
        const auto at = [&] (double fraction)
        {
            const auto k = static_cast<size_t> (fraction * static_cast<double> (values.size() - 1));
            std::nth_element (values.begin(), values.begin() + static_cast<std::ptrdiff_t> (k), values.end());
            return static_cast<double> (values[k]);
        };
        return { at (lowFraction), at (highFraction) };
    }
}

const char* ResultsComponent::plotName (PlotKind kind)
{
    switch (kind)
    {
        case PlotKind::impulse:    return "Impulse response";
        case PlotKind::energyTime: return "Energy-time curve";
        case PlotKind::magnitude:  return "Magnitude";
        case PlotKind::phase:      return "Phase";
        case PlotKind::groupDelay: return "Group delay";
        case PlotKind::decayCurves: return "Decay curves";
        case PlotKind::distortion: return "Distortion";
    }
    return "Impulse response";
}

//==============================================================================
ResultsComponent::ResultsComponent (juce::PropertiesFile* settingsFile, UserDialogs& dialogsToUse)
    : dialogs (dialogsToUse),
      properties (settingsFile)
{
    jassert (properties != nullptr);
    createControls();
    loadSettings();
    setSize (1100, 720);
}

ResultsComponent::~ResultsComponent()
{
    // The threads read the set and write their own results; they must end before those go.
    stopReading.store (true, std::memory_order_release);
    if (reader.joinable())
        reader.join();
    stopComputing();
}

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

    historyList = std::make_unique<HistoryListComponent> (history);
    historyList->setComponentID ("history");
    addAndMakeVisible (*historyList);
    historyList->onSelectionChanged = [this] { historySelectionChanged(); };
    historyList->onRename = [this] (int entry) { renameEntry (entry); };
    historyList->onRemove = [this] (const std::vector<int>& entries) { removeEntries (entries); };

    responseList = std::make_unique<juce::ListBox> ("responseList", &listModel);
    responseList->setComponentID ("responseList");
    addAndMakeVisible (*responseList);
    responseList->setMultipleSelectionEnabled (true);
    responseList->setRowHeight (22);
    responseList->setColour (juce::ListBox::backgroundColourId, listBackground);

    // The gate: what is kept of every response for the frequency plots, 1 ms before its peak to
    // the chosen time after it (before the first reflection of a loudspeaker's measurement).
    gateLabel = createLabel (*this, "gateLabel", "Gate:");
    gateCombo = std::make_unique<juce::ComboBox> ("gateCombo");
    gateCombo->setComponentID ("gateCombo");
    addAndMakeVisible (*gateCombo);
    gateCombo->addItem ("Off", 1);
    for (int k = 0; k < static_cast<int> (std::size (gateLengthsMs)); ++k)
        gateCombo->addItem (juce::String (gateLengthsMs[k]) + " ms", k + 2);
    gateCombo->setSelectedId (1, juce::dontSendNotification);
    gateCombo->setTooltip ("Keep 1 ms before each response's peak to this time after it for the magnitude, phase and group delay "
                           "(a loudspeaker's response without the room's reflections); shaded on the impulse response");
    gateCombo->onChange = [this] { gateChosen(); };
    gateShapeCombo = std::make_unique<juce::ComboBox> ("gateShapeCombo");
    gateShapeCombo->setComponentID ("gateShapeCombo");
    addAndMakeVisible (*gateShapeCombo);
    for (int s = 0; s < numGateShapes; ++s)
        gateShapeCombo->addItem (gateShapeName (static_cast<GateShape> (s)), s + 1);
    gateShapeCombo->setSelectedId (1, juce::dontSendNotification);
    gateShapeCombo->setTooltip ("The gate's shape: its sides fade as half a Hann window, a Tukey window's last half, or not at all");
    gateShapeCombo->onChange = [this] { gateChosen(); };

    // The phase without the sound's travel time, which would turn it through a turn every
    // 1 / delay Hz: each response's arrival (its peak) by default, or a delay of the user's.
    phaseDelayLabel = createLabel (*this, "phaseDelayLabel", "Delay:");
    phaseDelayCombo = std::make_unique<juce::ComboBox> ("phaseDelayCombo");
    phaseDelayCombo->setComponentID ("phaseDelayCombo");
    addAndMakeVisible (*phaseDelayCombo);
    phaseDelayCombo->addItem ("Arrival", 1);
    phaseDelayCombo->addItem ("None", 2);
    phaseDelayCombo->addItem ("Other...", 3);
    phaseDelayCombo->setSelectedId (1, juce::dontSendNotification);
    phaseDelayCombo->setTooltip ("The delay taken out of the phase plot: each response's arrival (its peak), none (the phase as "
                                 "measured), or a time of your own in ms");
    phaseDelayCombo->onChange = [this] { phaseDelayChosen(); };

    plot = std::make_unique<PlotComponent>();
    addAndMakeVisible (*plot);
    plot->setName ("plot");
    plot->setComponentID ("plot");
    plot->setCurveSource ([this] (double xMin, double xMax, int columns) { return makeCurves (xMin, xMax, columns); });

    figuresTable = std::make_unique<juce::TableListBox> ("figuresTable", &tableModel);
    figuresTable->setComponentID ("figuresTable");
    addAndMakeVisible (*figuresTable);
    figuresTable->setRowHeight (20);
    figuresTable->setColour (juce::ListBox::backgroundColourId, listBackground);
    auto& header = figuresTable->getHeader();
    const auto columnFlags = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::resizable;
    header.addColumn ("Response", responseColumn, 120, 60, -1, columnFlags);
    header.addColumn ("Peak dBFS", peakDbColumn, 80, 50, -1, columnFlags);
    header.addColumn ("Peak sample", peakSampleColumn, 90, 50, -1, columnFlags);
    header.addColumn ("Peak ms", peakMsColumn, 80, 50, -1, columnFlags);
    header.addColumn ("Noise floor dB", noiseColumn, 100, 50, -1, columnFlags);
    header.addColumn ("Peak-to-noise dB", pnrColumn, 115, 50, -1, columnFlags);
    header.addColumn ("Warnings", warningsColumn, 400, 80, -1, columnFlags);

    acousticsTable = std::make_unique<juce::TableListBox> ("acousticsTable", &acousticsModel);
    acousticsTable->setComponentID ("acousticsTable");
    addChildComponent (*acousticsTable);
    acousticsTable->setRowHeight (acousticsRowHeight);
    acousticsTable->setHeaderHeight (24);
    acousticsTable->setColour (juce::ListBox::backgroundColourId, listBackground);
    auto& parameters = acousticsTable->getHeader();
    parameters.addColumn ("Band", bandColumn, 110, 60, -1, columnFlags);
    const std::pair<AcousticsColumn, const char*> valueColumns[] = {
        { edtColumn, "EDT (s)" }, { t20Column, "T20 (s)" }, { t30Column, "T30 (s)" }, { c50Column, "C50 (dB)" },
        { c80Column, "C80 (dB)" }, { d50Column, "D50 (%)" }, { tsColumn, "Ts (ms)" }, { inrColumn, "INR (dB)" }
    };
    for (const auto& [id, title] : valueColumns)
        parameters.addColumn (title, id, 82, 50, -1, columnFlags);
    parameters.setStretchToFitActive (true);

    acousticsLegend = createLabel (*this, "acousticsLegend", {});
    acousticsLegend->setVisible (false);
    acousticsLegend->setFont (juce::Font (14.0f));
}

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

    plotCombo->setSelectedId (plotId, juce::dontSendNotification);
    smoothingCombo->setSelectedId (smoothingId, juce::dontSendNotification);
    updatePlotAxes();
}

//==============================================================================
void ResultsComponent::showResponses (std::shared_ptr<const MeasuredResponseSet> newSet)
{
    if (newSet == nullptr)
        return showSet (nullptr, 0);
    stopComputing();
    history.addNewest ({ historyRecordOf (*newSet, defaultEntryName (*newSet)), newSet, {} });
    historyChanged ({ 0 });
    showSet (std::move (newSet), 0);
}

void ResultsComponent::showSet (std::shared_ptr<const MeasuredResponseSet> newSet, int leftOut)
{
    stopComputing();
    entriesLeftOut = leftOut;
    set = std::move (newSet);
    views = nullptr;
    acoustics = nullptr;
    if (set != nullptr && ! set->folder.empty())
        lastFolder = juce::File::getCurrentWorkingDirectory().getChildFile (fromUtf8 (set->folder));

    responseList->updateContent();
    responseList->deselectAllRows();
    const int count = set != nullptr ? static_cast<int> (set->responses.size()) : 0;
    // A small set is shown whole; of a larger one the first response.
    if (count > 0)
        responseList->selectRangeOfRows (0, count <= 4 ? count - 1 : 0, true);
    figuresTable->updateContent();
    updateAcousticsTable();
    infoLabel->setText (describeSet(), juce::dontSendNotification);
    resized();   // the info line takes the lines its text needs

    updatePlotAxes();
    startComputing();
}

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

    lastFolder = wav.getParentDirectory();
    HistoryRecord record;
    record.name = wav.getFileName().toStdString();
    record.source = path;
    record.files = { path };
    readEntries ({ record }, false, "Reading " + wav.getFileName() + "...");
    return true;
}

bool ResultsComponent::saveSession (const juce::File& file)
{
    std::string error;
    if (writeSessionFile (file.getFullPathName().toStdString(), history.records(), error))
        return true;
    showErrorBox (fromUtf8 (error));
    return false;
}

bool ResultsComponent::openSession (const juce::File& file)
{
    auto session = readSessionFile (file.getFullPathName().toStdString());
    if (! session.ok)
    {
        showErrorBox (fromUtf8 (session.error));
        return false;
    }
    lastFolder = file.getParentDirectory();
    readEntries (std::move (session.records), true, "Reading the session " + file.getFileName() + "...");
    return true;
}

void ResultsComponent::readEntries (std::vector<HistoryRecord> records, bool replacing, const juce::String& readingText)
{
    pendingReads.push_back ({ std::move (records), replacing, readingText });
    if (! reading)
        startNextRead();
}

void ResultsComponent::startNextRead()
{
    if (pendingReads.empty())
        return;
    auto request = std::move (pendingReads.front());
    pendingReads.pop_front();
    reading = true;
    statusLabel->setText (request.text, juce::dontSendNotification);
    juce::Component::SafePointer<ResultsComponent> safe (this);
    // What is read is corrected by the calibration the measurements use.
    const auto calibrationPath = properties->getValue (SettingsKeys::calibrationFile).toStdString();
    reader = std::thread ([this, safe, request = std::move (request), calibrationPath]
    {
        std::optional<Calibration> calibration;
        std::string calibrationProblem;
        if (! calibrationPath.empty())
        {
            auto read = readCalibrationFile (calibrationPath);
            if (read.ok)
                calibration = std::move (read.calibration);
            else
                calibrationProblem = read.error.text;
        }

        auto entries = std::make_shared<std::vector<HistoryEntry>>();
        int shownPercent = 0;
        const auto count = static_cast<double> (request.records.size());
        for (size_t k = 0; k < request.records.size() && ! stopReading.load (std::memory_order_acquire); ++k)
            entries->push_back (readHistoryEntry (request.records[k], [&] (double fraction)
            {
                const int percent = static_cast<int> (100.0 * (static_cast<double> (k) + fraction) / count);
                if (percent > shownPercent)
                {
                    shownPercent = percent;
                    juce::MessageManager::callAsync ([safe, text = request.text + " " + juce::String (percent) + " %"]
                    {
                        if (safe != nullptr && safe->reading)
                            safe->statusLabel->setText (text, juce::dontSendNotification);
                    });
                }
                return ! stopReading.load (std::memory_order_acquire);
            }, calibration));

        juce::MessageManager::callAsync ([safe, entries, replacing = request.replacing, calibrationProblem]
        {
            if (safe == nullptr)
                return;
            safe->entriesRead (std::move (*entries), replacing);
            if (! calibrationProblem.empty())   // the responses are shown uncorrected
                safe->showErrorBox (fromUtf8 (calibrationProblem));
        });
    });
}

void ResultsComponent::entriesRead (std::vector<HistoryEntry> entries, bool replacing)
{
    if (reader.joinable())
        reader.join();
    reading = false;
    statusLabel->setText (isComputing() ? computingText : "", juce::dontSendNotification);
    startNextRead();
    if (replacing)
    {
        history.replaceAll (std::move (entries));
        // The newest entry that could be read is shown.
        std::vector<int> shown;
        for (int k = 0; k < history.size() && shown.empty(); ++k)
            if (history.entries()[static_cast<size_t> (k)].set != nullptr)
                shown.push_back (k);
        historyChanged (shown);
        historySelectionChanged();
        return;
    }
    for (auto& entry : entries)
    {
        if (entry.set == nullptr)   // a file named to be opened that cannot be read is not listed
        {
            showErrorBox (fromUtf8 (entry.missing));
            continue;
        }
        auto shown = entry.set;
        history.addNewest (std::move (entry));
        historyChanged ({ 0 });
        showSet (std::move (shown), 0);
    }
}

void ResultsComponent::historySelectionChanged()
{
    std::vector<const HistoryEntry*> chosen;
    for (const int k : historyList->selectedEntries())
        chosen.push_back (&history.entries()[static_cast<size_t> (k)]);
    auto merged = mergeEntries (chosen);
    showSet (std::move (merged.set), merged.leftOut);
}

void ResultsComponent::historyChanged (const std::vector<int>& selected)
{
    historyList->update (selected);
    if (lastSessionFile == juce::File())
        return;
    std::string error;
    if (writeSessionFile (lastSessionFile.getFullPathName().toStdString(), history.records(), error))
        return;
    logMessage ("Results", "The list of results could not be kept: %s", error.c_str());
    if (! keepingFailed)   // told once: the list itself is still there until the program ends
        showErrorBox ("The list of results could not be kept for the next start: " + fromUtf8 (error));
    keepingFailed = true;
}

void ResultsComponent::renameEntry (int entry)
{
    if (! juce::isPositiveAndBelow (entry, history.size()))
        return;
    const auto& current = history.entries()[static_cast<size_t> (entry)].record.name;
    const auto name = dialogs.askForName ("Rename", fromUtf8 (current));
    if (name.isEmpty())
        return;
    history.rename (entry, name.toStdString());
    historyChanged (historyList->selectedEntries());
    historySelectionChanged();   // the responses' names carry the entry's when several are shown
}

void ResultsComponent::removeEntries (const std::vector<int>& entries)
{
    for (auto k = entries.rbegin(); k != entries.rend(); ++k)
        history.remove (*k);
    historyChanged (history.size() > 0 ? std::vector<int> { 0 } : std::vector<int>());
    historySelectionChanged();
}

namespace
{
    // The views of the set through the gate, each response's window at its own peak (from the
    // views of the set as it is).
    std::shared_ptr<const ResponseSetViews> gatedViewsOf (const MeasuredResponseSet& set, const ResponseSetViews& views,
                                                          const ResponseGate& gate, const std::function<bool()>& stop)
    {
        auto gatedSet = set;
        for (size_t k = 0; k < gatedSet.responses.size() && k < views.responses.size(); ++k)
            gatedSet.responses[k].samples = gatedSamples (gate, set.responses[k].samples, views.responses[k].figures.peakSample,
                                                          set.sampleRate);
        return std::make_shared<const ResponseSetViews> (computeResponseViews (gatedSet, stop));
    }
}

void ResultsComponent::startComputing()
{
    if (set == nullptr)
        return;

    statusLabel->setText (computingText, juce::dontSendNotification);
    stopRequested.store (false, std::memory_order_release);
    const int thisJob = ++job;
    juce::Component::SafePointer<ResultsComponent> safe (this);
    worker = std::thread ([this, safe, thisJob, data = set, chosenGate = gate]
    {
        const auto stop = [this] { return stopRequested.load (std::memory_order_acquire); };
        std::shared_ptr<const ResponseSetViews> computed, gatedComputed;
        auto parameters = std::make_shared<std::vector<RoomAcoustics>> ();
        try
        {
            computed = std::make_shared<const ResponseSetViews> (computeResponseViews (*data, stop));
            if (chosenGate.on)
                gatedComputed = gatedViewsOf (*data, *computed, chosenGate, stop);

            // The parameters response by response, so that a stop leaves the rest out at once.
            parameters->resize (data->responses.size());
            for (auto& p : *parameters)
                p.error = "Not computed";
            parallelFor (static_cast<int> (data->responses.size()), [&] (int k)
            {
                const auto& response = data->responses[static_cast<size_t> (k)];
                (*parameters)[static_cast<size_t> (k)] = analyseRoomAcoustics (response.samples.data(), static_cast<int> (response.samples.size()),
                                                                               static_cast<double> (data->sampleRate),
                                                                               stationaryNoiseOf (*data, response));
            }, stop);
        }
        catch (const std::exception&)
        {
            // Without the memory for them the views stay empty, and the status line says so.
            computed = std::make_shared<const ResponseSetViews>();
            gatedComputed = chosenGate.on ? computed : nullptr;
            parameters->assign (data->responses.size(), RoomAcoustics());
            for (auto& p : *parameters)
                p.error = "Not enough memory";
        }

        std::shared_ptr<const std::vector<RoomAcoustics>> finished = std::move (parameters);
        juce::MessageManager::callAsync ([safe, thisJob, computed, gatedComputed, finished]
        {
            if (safe != nullptr && safe->job == thisJob)
                safe->viewsArrived (computed, gatedComputed, finished);
        });
    });
}

void ResultsComponent::stopComputing()
{
    stopRequested.store (true, std::memory_order_release);
    if (worker.joinable())
        worker.join();
    ++job;   // a result already posted is no longer wanted
}

void ResultsComponent::viewsArrived (std::shared_ptr<const ResponseSetViews> newViews,
                                     std::shared_ptr<const ResponseSetViews> newGatedViews,
                                     std::shared_ptr<const std::vector<RoomAcoustics>> newAcoustics)
{
    if (worker.joinable())
        worker.join();
    views = std::move (newViews);
    gatedViews = std::move (newGatedViews);
    acoustics = std::move (newAcoustics);
    updateAcousticsTable();
    statusLabel->setText (views->complete ? juce::String() : juce::String ("Not every view could be computed"),
                          juce::dontSendNotification);
    figuresTable->updateContent();
    figuresTable->repaint();
    updatePlotAxes();
}

//==============================================================================
ResultsComponent::PlotKind ResultsComponent::currentPlot() const
{
    return static_cast<PlotKind> (juce::jlimit (0, numPlotKinds - 1, plotCombo->getSelectedId() - 1));
}

Smoothing ResultsComponent::currentSmoothing() const
{
    return static_cast<Smoothing> (juce::jlimit (0, numSmoothings - 1, smoothingCombo->getSelectedId() - 1));
}

std::vector<int> ResultsComponent::selectedResponses() const
{
    std::vector<int> chosen;
    const auto rows = responseList->getSelectedRows();
    for (int i = 0; i < rows.size(); ++i)
        chosen.push_back (rows[i]);
    return chosen;
}

juce::Colour ResultsComponent::colourOf (int response)
{
    return paletteColour (response);
}

juce::String ResultsComponent::describeSet() const
{
    if (set == nullptr)
        return history.size() > 0 ? "Select an entry of the list to show its responses."
                                  : "No responses yet: measure, or open a WAV file.";

    size_t longest = 0;
    for (const auto& r : set->responses)
        longest = std::max (longest, r.samples.size());
    const double seconds = set->sampleRate > 0 ? static_cast<double> (longest) / set->sampleRate : 0.0;

    juce::StringArray parts;
    parts.add (fromUtf8 (set->source));
    if (! set->dateTime.empty())
        parts.add (fromUtf8 (set->dateTime));
    if (! set->type.empty())
        parts.add (fromUtf8 (set->type));
    const auto count = static_cast<int> (set->responses.size());
    parts.add (juce::String (count) + (count == 1 ? " response of " : " responses of ")
               + juce::String (seconds, 3) + " s (" + juce::String (static_cast<juce::int64> (longest)) + " samples)");
    parts.add (juce::String (set->sampleRate) + " Hz");
    if (set->calibration)
        parts.add ("Calibrated: " + fromUtf8 (set->calibration->fileName()));
    for (const auto& warning : set->warnings)   // each worded in full by the session, "Warning: ..."
        parts.add (fromUtf8 (warning.text));
    if (entriesLeftOut > 0)
        parts.add (juce::String (entriesLeftOut) + (entriesLeftOut == 1 ? " selected entry is" : " selected entries are")
                   + " at another sample rate and not shown");
    return parts.joinIntoString ("   |   ");
}

juce::String ResultsComponent::figureText (int row, int column) const
{
    if (set == nullptr || ! juce::isPositiveAndBelow (row, static_cast<int> (set->responses.size())))
        return {};
    const auto& response = set->responses[static_cast<size_t> (row)];
    if (column == responseColumn)
        return fromUtf8 (response.name);
    if (views == nullptr || row >= static_cast<int> (views->responses.size()))
        return column == warningsColumn ? juce::String() : juce::String ("...");

    const auto& f = views->responses[static_cast<size_t> (row)].figures;
    switch (column)
    {
        case peakDbColumn:     return juce::String (f.peakDbfs, 2);
        case peakSampleColumn: return juce::String (f.peakSample);
        case peakMsColumn:     return juce::String (f.peakMs, 3);
        case noiseColumn:      return juce::String (f.noiseFloorDb, 1);
        case pnrColumn:        return juce::String (f.peakToNoiseDb, 1) + (f.lowPeakToNoise ? " (low)" : "");
        case warningsColumn:
        {
            juce::StringArray warnings;
            if (f.lowPeakToNoise)
                warnings.add ("peak-to-noise below " + juce::String (static_cast<int> (minimumPeakToNoiseDb)) + " dB");
            for (const auto& w : response.warnings)
                warnings.add (fromUtf8 (w.text));
            return warnings.joinIntoString ("; ");
        }
        default: return {};
    }
}

int ResultsComponent::tableResponse() const
{
    if (set == nullptr || set->responses.empty())
        return -1;
    const auto chosen = selectedResponses();
    return chosen.empty() ? 0 : *std::min_element (chosen.begin(), chosen.end());
}

const RoomAcoustics* ResultsComponent::tableAcoustics() const
{
    const int k = tableResponse();
    if (acoustics == nullptr || ! juce::isPositiveAndBelow (k, static_cast<int> (acoustics->size())))
        return nullptr;
    return &(*acoustics)[static_cast<size_t> (k)];
}

// Rows are the octave bands, lowest first, then broadband.
const BandAcoustics* ResultsComponent::tableBand (int row) const
{
    const auto* result = tableAcoustics();
    if (result == nullptr || ! result->valid)
        return nullptr;
    const int bands = static_cast<int> (result->bands.size());
    if (juce::isPositiveAndBelow (row, bands))
        return &result->bands[static_cast<size_t> (row)];
    return row == bands ? &result->broadband : nullptr;
}

juce::Colour ResultsComponent::bandColour (int row)
{
    constexpr int paletteSize = static_cast<int> (std::size (bandPalette));
    return juce::isPositiveAndBelow (row, paletteSize) ? juce::Colour (bandPalette[row]) : broadbandColour;
}

juce::String ResultsComponent::acousticsText (int row, int column) const
{
    const auto* band = tableBand (row);
    if (band == nullptr)
        return {};
    const auto number = [] (double value, int decimals, bool flagged)
    {
        const auto text = std::isfinite (value) ? juce::String (value, decimals) : juce::String ("-");
        return flagged ? text + "*" : text;
    };
    switch (column)
    {
        case bandColumn: return fromUtf8 (band->label);
        case edtColumn:  return number (band->edt.seconds, 2, band->edt.flagged);
        case t20Column:  return number (band->t20.seconds, 2, band->t20.flagged);
        case t30Column:  return number (band->t30.seconds, 2, band->t30.flagged);
        case c50Column:  return number (band->c50Db, 1, false);
        case c80Column:  return number (band->c80Db, 1, false);
        case d50Column:  return number (100.0 * band->d50, 1, false);
        case tsColumn:   return number (1000.0 * band->tsSeconds, 1, false);
        case inrColumn:  return number (band->inrDb, 1, false);
        default: return {};
    }
}

bool ResultsComponent::acousticsFlagged (int row, int column) const
{
    const auto* band = tableBand (row);
    return band != nullptr && ((column == edtColumn && band->edt.flagged) || (column == t20Column && band->t20.flagged)
                               || (column == t30Column && band->t30.flagged));
}

void ResultsComponent::updateAcousticsTable()
{
    juce::String legend;
    const int k = tableResponse();
    if (k >= 0)
    {
        legend = "Parameters of " + fromUtf8 (set->responses[static_cast<size_t> (k)].name) + "   |   ";
        const auto* result = tableAcoustics();
        if (result == nullptr)
            legend += "computing...";
        else if (! result->valid)
            legend += "not available: " + fromUtf8 (result->error);
        else
            legend += flaggedLegend;
    }
    acousticsLegend->setText (legend, juce::dontSendNotification);
    acousticsTable->updateContent();
    acousticsTable->repaint();
}

//==============================================================================
void ResultsComponent::plotChosen()
{
    properties->setValue (ResultsKeys::plot, plotName (currentPlot()));
    updatePlotAxes();
    resized();
}

void ResultsComponent::smoothingChosen()
{
    properties->setValue (ResultsKeys::smoothing, smoothingName (currentSmoothing()));
    plot->refreshCurves();
}

void ResultsComponent::gateChosen()
{
    const int lengthIndex = gateCombo->getSelectedId() - 2;
    gate.on = juce::isPositiveAndBelow (lengthIndex, static_cast<int> (std::size (gateLengthsMs)));
    gate.beforeMs = gateBeforeMs;
    gate.afterMs = gate.on ? gateLengthsMs[lengthIndex] : gate.afterMs;
    gate.shape = static_cast<GateShape> (juce::jlimit (0, numGateShapes - 1, gateShapeCombo->getSelectedId() - 1));
    gatedViews = nullptr;
    if (set == nullptr)
        return;
    if (views == nullptr)
    {
        // The gated views come with the others, now under the new gate.
        stopComputing();
        startComputing();
        return;
    }
    updatePlotAxes();
    if (! gate.on)
        return;

    // Only the gated views are new: the set's own views and parameters stay as computed.
    stopComputing();
    statusLabel->setText (computingText, juce::dontSendNotification);
    stopRequested.store (false, std::memory_order_release);
    const int thisJob = ++job;
    juce::Component::SafePointer<ResultsComponent> safe (this);
    worker = std::thread ([this, safe, thisJob, data = set, shown = views, chosenGate = gate]
    {
        std::shared_ptr<const ResponseSetViews> gated;
        try
        {
            gated = gatedViewsOf (*data, *shown, chosenGate, [this] { return stopRequested.load (std::memory_order_acquire); });
        }
        catch (const std::exception&)
        {
            gated = nullptr;   // without the memory for them, the responses are shown ungated, and the status says so
        }
        juce::MessageManager::callAsync ([safe, thisJob, gated, shown]
        {
            if (safe == nullptr || safe->job != thisJob)
                return;
            if (safe->worker.joinable())
                safe->worker.join();
            safe->gatedViews = gated != nullptr ? gated : shown;
            safe->statusLabel->setText (gated != nullptr && gated->complete ? juce::String() : juce::String ("Not every view could be computed"),
                                        juce::dontSendNotification);
            safe->updatePlotAxes();
        });
    });
}

void ResultsComponent::phaseDelayChosen()
{
    if (phaseDelayCombo->getSelectedId() == 3)
    {
        const auto typed = dialogs.askForName ("Delay taken out of the phase (ms)", juce::String (chosenDelayMs, 3));
        const double ms = typed.getDoubleValue();
        if (typed.isNotEmpty() && typed.containsOnly ("0123456789.-+eE ") && std::isfinite (ms) && std::abs (ms) <= 60000.0)
        {
            chosenDelayMs = ms;
            phaseDelayCombo->changeItemText (3, juce::String (ms, 3) + " ms...");
            phaseDelayCombo->setText (phaseDelayCombo->getItemText (2), juce::dontSendNotification);
        }
        else if (typed.isNotEmpty())
            showErrorBox ("A delay is a number of milliseconds: " + typed);
    }
    updatePlotAxes();
    updatePlotNotes();
    plot->refreshCurves();
}

double ResultsComponent::removedDelaySamples (int response) const
{
    const double rate = set != nullptr ? set->sampleRate : 0.0;
    switch (phaseDelayCombo->getSelectedId())
    {
        case 2: return 0.0;
        case 3: return chosenDelayMs * rate / 1000.0;
        default:
            return views != nullptr && juce::isPositiveAndBelow (response, static_cast<int> (frequencyViews().responses.size()))
                       ? frequencyViews().responses[static_cast<size_t> (response)].figures.peakSample
                       : 0.0;
    }
}

std::vector<float> ResultsComponent::shownPhase (int response) const
{
    if (views == nullptr || ! juce::isPositiveAndBelow (response, static_cast<int> (frequencyViews().responses.size())))
        return {};
    const auto& view = frequencyViews().responses[static_cast<size_t> (response)];
    return displayedPhaseDegrees (view.curves[static_cast<size_t> (currentSmoothing())].arrivalPhaseDegrees, views->frequencies,
                                  set->sampleRate, view.figures.peakSample, removedDelaySamples (response));
}

juce::String ResultsComponent::phaseDelayText() const
{
    switch (phaseDelayCombo->getSelectedId())
    {
        case 2: return "Phase as measured";
        case 3: return "Delay removed: " + juce::String (chosenDelayMs, 3) + " ms";
        default: return "Delay removed: each response's arrival";
    }
}

juce::String ResultsComponent::gateText() const
{
    return gate.on ? "Gate: " + juce::String (gate.beforeMs) + " ms before the peak to " + juce::String (gate.afterMs) + " ms after it, "
                         + gateShapeName (gate.shape)
                   : juce::String();
}

void ResultsComponent::updatePlotAxes()
{
    const auto kind = currentPlot();
    const double rate = set != nullptr && set->sampleRate > 0 ? set->sampleRate : 48000.0;
    size_t longest = 1;
    if (set != nullptr)
        for (const auto& r : set->responses)
            longest = std::max (longest, r.samples.size());
    const double lengthMs = 1000.0 * static_cast<double> (longest) / rate;
    const juce::Range<double> frequencies { gridLowestHz, rate / 2.0 };

    // The scales follow what the excitation reached: a sweep's range (not the deep, meaningless
    // levels of the greyed-out frequencies a narrow sweep leaves), else from 20 Hz up.
    double scaledLowHz = 20.0, scaledHighHz = std::numeric_limits<double>::infinity();
    if (const auto unexcited = unexcitedFrequencies (set.get()); ! unexcited.empty())
    {
        scaledLowHz = std::max (scaledLowHz, unexcited.front().getEnd());
        scaledHighHz = unexcited.back().getStart() * (1.0 + 1e-6);   // the grid's float rounding
    }
    const auto valuesOf = [this, scaledLowHz, scaledHighHz] (auto member, double scale)
    {
        std::vector<float> values;
        if (views != nullptr)
            for (const auto& view : frequencyViews().responses)
            {
                const auto& curve = view.curves[static_cast<size_t> (currentSmoothing())].*member;
                for (size_t i = 0; i < curve.size(); ++i)
                    if (views->frequencies[i] >= scaledLowHz && views->frequencies[i] <= scaledHighHz)
                        values.push_back (static_cast<float> (curve[i] * scale));
            }
        return values;
    };

    switch (kind)
    {
        case PlotKind::impulse:
        {
            const double peak = views != nullptr && views->setPeak > 0.0f ? views->setPeak : 1.0;
            plot->setAxes ("Time (ms)", false, { 0.0, lengthMs }, "Amplitude", { -1.1 * peak, 1.1 * peak });
            // Opens on the arrival and the decay of the selected responses, not on seconds of noise.
            if (const auto span = arrivalOfSelection(); span.getLength() > 0.0)
                plot->setVisibleRange (span, plot->getVisibleY());
            break;
        }
        case PlotKind::energyTime:
        {
            double lowest = -120.0;
            if (views != nullptr && views->setPeak > 0.0f)
            {
                const double peakDb = 20.0 * std::log10 (views->setPeak);
                for (const auto& view : views->responses)
                    lowest = std::min (lowest, view.figures.noiseFloorDb - peakDb - 20.0);
            }
            plot->setAxes ("Time (ms)", false, { 0.0, lengthMs }, "Level (dB re the set's peak)",
                           { juce::jlimit (-240.0, -40.0, lowest), 5.0 });
            break;
        }
        case PlotKind::magnitude:
        {
            const auto range = robustRange (valuesOf (&FrequencyCurves::magnitudeDb, 1.0), 0.0, 1.0);
            const double top = std::ceil ((range.getEnd() + 6.0) / 6.0) * 6.0;
            const double bottom = std::max (range.getStart(), top - 96.0) - 6.0;
            plot->setAxes ("Frequency (Hz)", true, frequencies, "Magnitude (dB)", { std::floor (bottom / 6.0) * 6.0, top });
            break;
        }
        case PlotKind::phase:
        {
            // Unwrapped, a phase may span many turns: the scale follows the shown curves, in
            // quarter turns, and shows at least one turn.
            std::vector<float> values;
            if (views != nullptr)
                for (const int k : selectedResponses())
                {
                    const auto phase = shownPhase (k);
                    for (size_t i = 0; i < phase.size(); ++i)
                        if (views->frequencies[i] >= scaledLowHz && views->frequencies[i] <= scaledHighHz)
                            values.push_back (phase[i]);
                }
            const auto range = values.empty() ? juce::Range<double> (0.0, 0.0) : robustRange (values, 0.0, 1.0);
            plot->setAxes ("Frequency (Hz)", true, frequencies, "Phase (degrees)",
                           { std::min (-180.0, std::floor ((range.getStart() - 20.0) / 90.0) * 90.0),
                             std::max (180.0, std::ceil ((range.getEnd() + 20.0) / 90.0) * 90.0) });
            break;
        }
        case PlotKind::groupDelay:
        {
            const auto range = robustRange (valuesOf (&FrequencyCurves::groupDelaySamples, 1000.0 / rate), 0.05, 0.95);
            const double margin = std::max (0.5, 0.15 * range.getLength());
            plot->setAxes ("Frequency (Hz)", true, frequencies, "Group delay (ms)",
                           { range.getStart() - margin, range.getEnd() + margin });
            break;
        }
        case PlotKind::decayCurves:
        {
            // The same axes for every response of the set, so that they compare as the selection moves.
            double seconds = 0.0, lowest = -60.0;
            if (acoustics != nullptr)
                for (const auto& result : *acoustics)
                {
                    if (! result.valid)
                        continue;
                    const auto measure = [&] (const BandAcoustics& band)
                    {
                        seconds = std::max (seconds, result.decayStepSeconds * static_cast<double> (band.decayDb.size()));
                        for (const float value : band.decayDb)
                            if (std::isfinite (value))
                                lowest = std::min (lowest, static_cast<double> (value));
                    };
                    measure (result.broadband);
                    for (const auto& band : result.bands)
                        measure (band);
                }
            plot->setAxes ("Time after the onset (s)", false, { 0.0, seconds > 0.0 ? seconds : lengthMs / 1000.0 },
                           "Level (dB re the start of the decay)",
                           { std::max (-120.0, std::floor (lowest / 10.0) * 10.0), 5.0 });
            break;
        }
        case PlotKind::distortion:
        {
            double low = 0.0, high = 0.0, top = -300.0, bottom = 300.0;
            if (set != nullptr)
                for (const auto& response : set->responses)
                {
                    const auto& d = response.distortion;
                    if (d.frequencyHz.empty())
                        continue;
                    low = low > 0.0 ? std::min (low, d.frequencyHz.front()) : d.frequencyHz.front();
                    high = std::max (high, d.frequencyHz.back());
                    const auto include = [&] (const std::vector<double>& values)
                    {
                        for (const double v : values)
                            if (std::isfinite (v))
                            {
                                top = std::max (top, v);
                                bottom = std::min (bottom, v);
                            }
                    };
                    for (const auto& harmonic : d.harmonicDb)
                        include (harmonic);
                    include (d.thdDb);
                }
            const bool any = high > low && low > 0.0;
            const double yTop = any && top > bottom ? std::ceil ((top + 5.0) / 10.0) * 10.0 : 0.0;
            const double yBottom = any && top > bottom ? std::floor ((std::max (bottom, yTop - 120.0) - 5.0) / 10.0) * 10.0 : -100.0;
            plot->setAxes ("Excitation frequency (Hz)", true, any ? juce::Range<double> (low / 1.25, high * 1.25) : juce::Range<double> (20.0, 20000.0),
                           "Level (dB re the linear response)", { yBottom, yTop });
            break;
        }
    }
    updateShadedRanges();
    updatePlotNotes();
}

void ResultsComponent::updateShadedRanges()
{
    const auto kind = currentPlot();
    const double rate = set != nullptr && set->sampleRate > 0 ? set->sampleRate : 48000.0;
    const bool overFrequency = kind == PlotKind::magnitude || kind == PlotKind::phase || kind == PlotKind::groupDelay
                               || kind == PlotKind::distortion;
    std::vector<juce::Range<double>> shaded;
    if (overFrequency)
        shaded = unexcitedFrequencies (set.get());
    else if ((kind == PlotKind::impulse || kind == PlotKind::energyTime) && gate.on && views != nullptr
             && juce::isPositiveAndBelow (tableResponse(), static_cast<int> (views->responses.size())))
    {
        // What the gate leaves out of the first selected response, around its peak.
        const double peakMs = 1000.0 * views->responses[static_cast<size_t> (tableResponse())].figures.peakSample / rate;
        shaded = { { 0.0, peakMs - gate.beforeMs }, { peakMs + gate.afterMs, std::numeric_limits<double>::infinity() } };
    }
    plot->setShadedRanges (shaded);
}

void ResultsComponent::updatePlotNotes()
{
    std::vector<PlotComponent::LegendEntry> legend;
    juce::String note;
    if (currentPlot() == PlotKind::decayCurves)
    {
        if (const auto* result = tableAcoustics(); result != nullptr && result->valid)
        {
            for (size_t b = 0; b < result->bands.size(); ++b)
                legend.push_back ({ fromUtf8 (result->bands[b].label), bandColour (static_cast<int> (b)) });
            legend.push_back ({ "Broadband", broadbandColour });
            const auto fits = broadbandFits (*result);
            for (size_t k = 0; k < fits.size(); ++k)
                if (std::isfinite (fits[k]->seconds))
                    legend.push_back ({ fitNames[k], juce::Colour (fitPalette[k]) });
        }
    }
    else if (currentPlot() == PlotKind::energyTime && views != nullptr)
    {
        bool floorShown = false, truncationShown = false;
        for (const int k : selectedResponses())
        {
            if (k < static_cast<int> (views->responses.size()))
                floorShown = floorShown || views->responses[static_cast<size_t> (k)].figures.noiseFloorDb > -300.0f;
            if (acoustics != nullptr && k < static_cast<int> (acoustics->size()))
            {
                const auto& result = (*acoustics)[static_cast<size_t> (k)];
                truncationShown = truncationShown || (result.valid && std::isfinite (result.broadband.truncationSeconds));
            }
        }
        if (floorShown)
            legend.push_back ({ "Noise floor (RMS)", noiseFloorColour });
        if (truncationShown)
            legend.push_back ({ "Decay meets the noise", truncationColour });
    }
    else if (currentPlot() == PlotKind::distortion && set != nullptr)
    {
        const auto chosen = responsesWithDistortion();
        if (chosen.empty())
            note = noDistortionNote;
        else
        {
            // A curve that starts above the lowest point (below it the analysis itself would show
            // as distortion) says from where; the valid range is the same for every response of a set.
            const auto& d = set->responses[static_cast<size_t> (chosen.front())].distortion;
            for (int k = 0; k <= highestHarmonic - 1; ++k)
            {
                auto text = k < highestHarmonic - 1 ? "H" + juce::String (k + 2) : juce::String ("THD");
                const double from = k < highestHarmonic - 1 ? (k < static_cast<int> (d.validFromHz.size()) ? d.validFromHz[static_cast<size_t> (k)] : 0.0)
                                                            : d.thdValidFromHz;
                if (std::isinf (from))
                    text << " valid nowhere";
                else if (from > d.frequencyHz.front() * 1.001)
                    text << " valid from " << juce::roundToInt (from) << " Hz";
                legend.push_back ({ text, juce::Colour (harmonicPalette[k]), k == highestHarmonic - 1 });
            }
        }
    }
    plot->setLegend (std::move (legend));
    plot->setNote (note);
}

std::vector<int> ResultsComponent::responsesWithDistortion() const
{
    std::vector<int> chosen;
    if (set != nullptr)
        for (const int k : selectedResponses())
            if (k < static_cast<int> (set->responses.size()) && ! set->responses[static_cast<size_t> (k)].distortion.frequencyHz.empty())
                chosen.push_back (k);
    return chosen;
}

void ResultsComponent::addDecayCurves (std::vector<PlotComponent::Curve>& curves, double xMin, double xMax, int columns) const
{
    const auto* result = tableAcoustics();
    if (result == nullptr || ! result->valid)
        return;
    const double step = result->decayStepSeconds;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto add = [&] (const BandAcoustics& band, juce::Colour colour, const juce::String& name)
    {
        auto& curve = curves.emplace_back();
        curve.colour = colour;
        curve.name = name;
        const int count = static_cast<int> (band.decayDb.size());
        const int first = std::max (0, static_cast<int> (std::floor (xMin / step)) - 1);
        const int last = std::min (count, static_cast<int> (std::ceil (xMax / step)) + 2);
        // About two points per pixel column: the curves are smooth.
        const int stride = std::max (1, (last - first) / std::max (1, 2 * columns));
        for (int i = first; i < last; i += stride)
        {
            const float value = band.decayDb[static_cast<size_t> (i)];
            curve.points.push_back ({ static_cast<float> (step * i), std::isfinite (value) ? value : nan });
        }
    };
    for (size_t b = 0; b < result->bands.size(); ++b)
        add (result->bands[b], bandColour (static_cast<int> (b)), fromUtf8 (result->bands[b].label));
    add (result->broadband, broadbandColour, "Broadband");

    // The broadband's fitted lines over their evaluation ranges, drawn over its curve.
    const auto fits = broadbandFits (*result);
    for (size_t k = 0; k < fits.size(); ++k)
        if (std::isfinite (fits[k]->seconds))
        {
            auto& line = curves.emplace_back();
            line.colour = juce::Colour (fitPalette[k]);
            line.points = { { static_cast<float> (fits[k]->fromSeconds), static_cast<float> (fits[k]->fromDb) },
                            { static_cast<float> (fits[k]->toSeconds), static_cast<float> (fits[k]->toDb) } };
        }
}

juce::Range<double> ResultsComponent::arrivalOfSelection() const
{
    juce::Range<double> span;
    if (set == nullptr || views == nullptr || ! (set->sampleRate > 0))
        return span;
    const double rate = set->sampleRate;
    bool first = true;
    for (const int k : selectedResponses())
    {
        if (k >= static_cast<int> (views->responses.size()) || k >= static_cast<int> (set->responses.size()))
            continue;
        const int peak = views->responses[static_cast<size_t> (k)].figures.peakSample;
        // The decay ends where it meets the noise; failing that, after its reverberation time.
        double decayEnd = std::numeric_limits<double>::quiet_NaN();
        if (acoustics != nullptr && k < static_cast<int> (acoustics->size()) && (*acoustics)[static_cast<size_t> (k)].valid)
        {
            const auto& result = (*acoustics)[static_cast<size_t> (k)];
            const auto& b = result.broadband;
            const double afterOnset = std::isfinite (b.truncationSeconds) ? b.truncationSeconds
                                    : std::isfinite (b.t30.seconds)       ? b.t30.seconds
                                    : std::isfinite (b.t20.seconds)       ? b.t20.seconds
                                                                          : b.edt.seconds;
            decayEnd = result.onsetSeconds + afterOnset - peak / rate;
        }
        const auto s = arrivalSpanMs (peak, static_cast<int> (set->responses[static_cast<size_t> (k)].samples.size()), rate, decayEnd);
        const juce::Range<double> one { s.from, s.to };
        span = first ? one : span.getUnionWith (one);
        first = false;
    }
    return span;
}

void ResultsComponent::addDistortionCurves (std::vector<PlotComponent::Curve>& curves) const
{
    const auto chosen = responsesWithDistortion();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Every THD first, under the harmonics (see thdThickness).
    for (const bool thd : { true, false })
        for (size_t n = 0; n < chosen.size(); ++n)
        {
            const auto& d = set->responses[static_cast<size_t> (chosen[n])].distortion;
            const float darker = furtherResponseShade * static_cast<float> (n);
            for (int k = thd ? highestHarmonic - 1 : 0; k < (thd ? highestHarmonic : highestHarmonic - 1); ++k)
            {
                const auto& values = k < highestHarmonic - 1 ? (k < static_cast<int> (d.harmonicDb.size()) ? d.harmonicDb[static_cast<size_t> (k)]
                                                                                                              : std::vector<double>())
                                                             : d.thdDb;
                auto& curve = curves.emplace_back();
                curve.colour = juce::Colour (harmonicPalette[k]).darker (darker);
                curve.name = fromUtf8 (set->responses[static_cast<size_t> (chosen[n])].name)
                             + (k < highestHarmonic - 1 ? " H" + juce::String (k + 2) : juce::String (" THD"));
                if (thd)
                {
                    curve.thickness = thdThickness;
                    curve.dashed = true;
                }
                for (size_t i = 0; i < values.size() && i < d.frequencyHz.size(); ++i)
                    curve.points.push_back ({ static_cast<float> (d.frequencyHz[i]),
                                              std::isfinite (values[i]) ? static_cast<float> (values[i]) : nan });
            }
        }
}

void ResultsComponent::addEtcMarks (std::vector<PlotComponent::Curve>& curves, int k, double xMin, double xMax) const
{
    const auto& figures = views->responses[static_cast<size_t> (k)].figures;
    if (figures.noiseFloorDb > -300.0f && views->setPeak > 0.0f)
    {
        // The noise floor as the window's figures measure it, across the visible time.
        const float level = figures.noiseFloorDb - 20.0f * std::log10 (views->setPeak);
        auto& floorLine = curves.emplace_back();
        floorLine.colour = noiseFloorColour;
        floorLine.points = { { static_cast<float> (xMin), level }, { static_cast<float> (xMax), level } };
    }
    if (acoustics != nullptr && k < static_cast<int> (acoustics->size()))
    {
        const auto& result = (*acoustics)[static_cast<size_t> (k)];
        if (result.valid && std::isfinite (result.broadband.truncationSeconds))
        {
            // Where the broadband decay meets the noise: a line from the top of the plot down.
            const auto ms = static_cast<float> (1000.0 * (result.onsetSeconds + result.broadband.truncationSeconds));
            auto& mark = curves.emplace_back();
            mark.colour = truncationColour;
            mark.points = { { ms, 5.0f }, { ms, -300.0f } };
        }
    }
}

std::vector<PlotComponent::Curve> ResultsComponent::makeCurves (double xMin, double xMax, int columns) const
{
    std::vector<PlotComponent::Curve> curves;
    if (set == nullptr || columns <= 0)
        return curves;
    if (currentPlot() == PlotKind::distortion)
    {
        addDistortionCurves (curves);
        return curves;
    }
    if (views == nullptr)
        return curves;
    if (currentPlot() == PlotKind::decayCurves)
    {
        addDecayCurves (curves, xMin, xMax, columns);
        return curves;
    }

    const double rate = set->sampleRate;
    const auto kind = currentPlot();
    const auto smoothing = static_cast<size_t> (currentSmoothing());

    for (const int k : selectedResponses())
    {
        if (k >= static_cast<int> (views->responses.size()))
            continue;
        const auto& samples = set->responses[static_cast<size_t> (k)].samples;
        const auto& view = views->responses[static_cast<size_t> (k)];
        auto& curve = curves.emplace_back();
        curve.colour = colourOf (k);
        curve.name = fromUtf8 (set->responses[static_cast<size_t> (k)].name);
        const int count = static_cast<int> (samples.size());

        if (kind == PlotKind::impulse || kind == PlotKind::energyTime)
        {
            const double first = xMin * rate / 1000.0, last = xMax * rate / 1000.0;
            const double perColumn = (last - first) / columns;
            if (perColumn < 2.0)
            {
                // Few samples: a line through every sample.
                const int i0 = std::max (0, static_cast<int> (std::floor (first)));
                const int i1 = std::min (count, static_cast<int> (std::ceil (last)) + 1);
                for (int i = i0; i < i1; ++i)
                {
                    const float value = samples[static_cast<size_t> (i)];
                    const float y = kind == PlotKind::impulse ? value
                                                              : (value != 0.0f && views->setPeak > 0.0f
                                                                     ? 20.0f * std::log10 (std::abs (value) / views->setPeak) : -300.0f);
                    curve.points.push_back ({ static_cast<float> (1000.0 * i / rate), y });
                }
            }
            else if (kind == PlotKind::impulse)
            {
                decimateMinMax (samples.data(), count, view.envelope, first, last, columns, curve.bandLow, curve.bandHigh);
            }
            else
            {
                const auto etc = decimateEtcDb (samples.data(), count, view.envelope, first, last, columns, views->setPeak);
                for (int c = 0; c < columns; ++c)
                    curve.points.push_back ({ static_cast<float> (xMin + (c + 0.5) * (xMax - xMin) / columns), etc[static_cast<size_t> (c)] });
            }
            if (kind == PlotKind::energyTime)
                addEtcMarks (curves, k, xMin, xMax);
            continue;
        }

        const auto& curves3 = frequencyViews().responses[static_cast<size_t> (k)].curves[smoothing];
        const auto phase = kind == PlotKind::phase ? shownPhase (k) : std::vector<float>();
        const auto& values = kind == PlotKind::magnitude ? curves3.magnitudeDb
                           : kind == PlotKind::phase     ? phase
                                                         : curves3.groupDelaySamples;
        const double scale = kind == PlotKind::groupDelay ? 1000.0 / rate : 1.0;
        for (size_t i = 0; i < values.size() && i < views->frequencies.size(); ++i)
            curve.points.push_back ({ views->frequencies[i], static_cast<float> (values[i] * scale) });
    }
    return curves;
}

//==============================================================================
void ResultsComponent::openClicked()
{
    const auto file = dialogs.chooseFileToOpen (lastFolder);
    if (file != juce::File())
        openFile (file);
}

namespace
{
    // The chosen file, with the format's extension when the user typed none.
    juce::File withExtension (const juce::File& file, const char* extension)
    {
        return juce::File (fromUtf8 (withDefaultExtension (file.getFullPathName().toStdString(), extension)));
    }
}

juce::String ResultsComponent::pictureTitle() const
{
    juce::String title = plotName (currentPlot());
    if (set == nullptr)
        return title;
    const auto source = fromUtf8 (set->source);
    title << "  -  " << (juce::File::isAbsolutePath (source) ? juce::File (source).getFileName() : source);
    if (! set->dateTime.empty())
        title << " of " << fromUtf8 (set->dateTime);
    return title;
}

juce::String ResultsComponent::pictureSubtitle() const
{
    const auto kind = currentPlot();
    juce::StringArray parts;
    if (set != nullptr && juce::File::isAbsolutePath (fromUtf8 (set->source)))
        parts.add (fromUtf8 (set->source));
    if (kind == PlotKind::magnitude || kind == PlotKind::phase || kind == PlotKind::groupDelay)
    {
        parts.add ("Smoothing: " + juce::String (smoothingName (currentSmoothing())));
        if (gate.on)
            parts.add (gateText());
        if (kind == PlotKind::phase)
            parts.add (phaseDelayText());
    }
    if (kind == PlotKind::decayCurves && tableResponse() >= 0)
        parts.add ("Octave bands of " + fromUtf8 (set->responses[static_cast<size_t> (tableResponse())].name));
    return parts.joinIntoString ("   |   ");
}

std::vector<PlotComponent::LegendEntry> ResultsComponent::pictureLegend() const
{
    // The bands of the decay curves are the plot's own legend; the harmonics are named with
    // their response; every other plot draws a curve per selected response.
    std::vector<PlotComponent::LegendEntry> legend;
    if (set == nullptr)
        return legend;
    const auto kind = currentPlot();
    if (kind == PlotKind::decayCurves)
        return plot->getLegend();
    if (kind == PlotKind::distortion)
    {
        const auto chosen = responsesWithDistortion();
        const auto& own = plot->getLegend();
        for (size_t n = 0; n < chosen.size(); ++n)
            for (const auto& entry : own)
                legend.push_back ({ fromUtf8 (set->responses[static_cast<size_t> (chosen[n])].name) + ": " + entry.text,
                                    entry.colour.darker (furtherResponseShade * static_cast<float> (n)), entry.dashed });
        return legend;
    }
    if (views == nullptr)
        return legend;
    for (const int k : selectedResponses())
        if (k < static_cast<int> (views->responses.size()))
            legend.push_back ({ fromUtf8 (set->responses[static_cast<size_t> (k)].name), colourOf (k) });
    return legend;
}

void ResultsComponent::exportPngClicked()
{
    const auto chosen = dialogs.choosePngFile (lastFolder);
    if (chosen == juce::File())
        return;
    const auto file = withExtension (chosen, "png");

    const auto picture = plot->createPicture (pictureTitle(), pictureSubtitle(), pictureLegend());

    // Written beside the chosen name and renamed into place once complete: a file of that
    // name is replaced only by a whole image.
    const auto path = file.getFullPathName().toStdString();
    StagedFiles staged;
    std::string temporary, reason, failedPath;
    if (! staged.add (path, temporary, reason))
        return showErrorBox ("Can't write " + file.getFullPathName() + ": " + fromUtf8 (reason));

    bool written = false;
    {
        juce::FileOutputStream out (juce::File (fromUtf8 (temporary)));
        written = out.openedOk() && juce::PNGImageFormat().writeImageToStream (picture, out);
        out.flush();
        written = written && out.getStatus().wasOk();
        reason = out.getStatus().getErrorMessage().toStdString();
    }
    if (! written)
        return showErrorBox ("Can't write " + file.getFullPathName() + (reason.empty() ? juce::String() : ": " + fromUtf8 (reason)));
    if (! staged.commit (failedPath, reason))
        showErrorBox ("Can't write " + file.getFullPathName() + ": " + fromUtf8 (reason));
}

void ResultsComponent::exportCsvClicked()
{
    if (set == nullptr || views == nullptr)
        return showErrorBox (set == nullptr ? "There are no responses to export"
                                            : "The views are still being computed; try again in a moment");
    const auto chosenFile = dialogs.chooseCsvFile (lastFolder);
    if (chosenFile == juce::File())
        return;
    const auto file = withExtension (chosenFile, "csv");

    auto chosen = selectedResponses();
    if (chosen.empty())
        for (int k = 0; k < static_cast<int> (set->responses.size()); ++k)
            chosen.push_back (k);

    std::string text;
    if (currentPlot() == PlotKind::decayCurves || currentPlot() == PlotKind::distortion)
    {
        // The table of the chosen plot, for the selected responses (those with curves for distortion).
        std::vector<std::string> names;
        std::vector<RoomAcoustics> parameters;
        std::vector<DistortionCurves> curves;
        for (const int k : chosen)
        {
            const auto& response = set->responses[static_cast<size_t> (k)];
            if (currentPlot() == PlotKind::decayCurves && acoustics != nullptr)
            {
                names.push_back (response.name);
                parameters.push_back ((*acoustics)[static_cast<size_t> (k)]);
            }
            else if (currentPlot() == PlotKind::distortion && ! response.distortion.frequencyHz.empty())
            {
                names.push_back (response.name);
                curves.push_back (response.distortion);
            }
        }
        if (currentPlot() == PlotKind::distortion && curves.empty())
            return showErrorBox (noDistortionNote);
        text = currentPlot() == PlotKind::decayCurves ? acousticsTableCsv (names, parameters) : distortionCurvesCsv (names, curves);
        std::string error;
        if (! writeCsvFile (file.getFullPathName().toStdString(), text, error))
            showErrorBox (fromUtf8 (error));
        return;
    }

    text = magnitudePhaseCsv (*set, frequencyViews(), chosen, currentSmoothing());
    std::string error;
    if (! writeCsvFile (file.getFullPathName().toStdString(), text, error))
        showErrorBox (fromUtf8 (error));
}

// The same box as the main component's errors.
void ResultsComponent::showErrorBox (const juce::String& message)
{
    dialogs.showError (message);
}

//==============================================================================
void ResultsComponent::paint (juce::Graphics& g)
{
    g.fillAll (panelBackground);
}

void ResultsComponent::resized()
{
    auto area = getLocalBounds().reduced (gap);

    // The toolbar's controls are as wide as their texts; the status line takes what is left,
    // or, when that is too little for its longest text, a line of its own at the bottom.
    auto toolbar = area.removeFromTop (toolbarHeight).reduced (0, 3);
    const auto buttonWidth = [] (juce::TextButton& button)
    {
        const juce::Font font (juce::jmin (16.0f, static_cast<float> (toolbarHeight - 6) * 0.6f));
        return juce::roundToInt (std::ceil (font.getStringWidthFloat (button.getButtonText()))) + 24;
    };
    const auto labelWidth = [] (juce::Label& label)
    {
        return juce::roundToInt (std::ceil (label.getFont().getStringWidthFloat (label.getText()))) + label.getBorderSize().getLeftAndRight() + 2;
    };
    const auto comboWidth = [] (juce::ComboBox& combo)
    {
        const juce::Font font (juce::jmin (16.0f, static_cast<float> (toolbarHeight - 6) * 0.85f));
        float widest = 0.0f;
        for (int i = 0; i < combo.getNumItems(); ++i)
            widest = juce::jmax (widest, font.getStringWidthFloat (combo.getItemText (i)));
        return juce::roundToInt (std::ceil (widest)) + 44;   // the text's border and the arrow
    };
    const int statusWidth = juce::roundToInt (std::ceil (statusLabel->getFont().getStringWidthFloat (computingText)))
                          + statusLabel->getBorderSize().getLeftAndRight() + 2;
    const int spacing = 2 * gap;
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
    statusLabel->setBounds (statusOnToolbar ? toolbar : area.removeFromBottom (statusHeight));

    // The info line takes as many lines as its text needs (three at most), so that a long
    // warning is read whole rather than cut.
    {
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
        acousticsLegend->setBounds (area.removeFromBottom (legendHeight));
        const int rows = std::max (9, acousticsModel.getNumRows());   // 8 octave bands and broadband
        acousticsTable->setBounds (area.removeFromBottom (acousticsTable->getHeaderHeight() + rows * acousticsRowHeight + 2));
    }
    else
    {
        figuresTable->setBounds (area.removeFromBottom (tableHeight));
    }
    area.removeFromBottom (gap);
    auto listColumn = area.removeFromLeft (listWidth);
    gateShapeCombo->setBounds (listColumn.removeFromBottom (gateRowHeight));
    listColumn.removeFromBottom (gap / 2);
    auto gateRow = listColumn.removeFromBottom (gateRowHeight);
    gateLabel->setBounds (gateRow.removeFromLeft (labelWidth (*gateLabel)));
    gateCombo->setBounds (gateRow);
    listColumn.removeFromBottom (gap / 2);
    auto delayRow = listColumn.removeFromBottom (gateRowHeight);
    phaseDelayLabel->setBounds (delayRow.removeFromLeft (labelWidth (*phaseDelayLabel)));
    phaseDelayCombo->setBounds (delayRow);
    listColumn.removeFromBottom (gap);
    // The history above the responses: a third of the column, with room for three entries
    // when the column has it, never more than half.
    const int historyHeight = juce::jmin (listColumn.getHeight() / 2, juce::jmax (3 * 22 + 2 + gap + gateRowHeight, listColumn.getHeight() / 3));
    historyList->setBounds (listColumn.removeFromTop (historyHeight));
    listColumn.removeFromTop (gap);
    responseList->setBounds (listColumn);
    area.removeFromLeft (gap);
    plot->setBounds (area);
}

//==============================================================================
int ResultsComponent::ResponseListModel::getNumRows()
{
    return owner.set != nullptr ? static_cast<int> (owner.set->responses.size()) : 0;
}

void ResultsComponent::ResponseListModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (owner.set == nullptr || ! juce::isPositiveAndBelow (row, getNumRows()))
        return;
    if (selected)
        g.fillAll (juce::Colour (0xff4a5a62));
    g.setColour (colourOf (row).withAlpha (selected ? 1.0f : 0.35f));
    g.fillRect (6, height / 2 - 5, 10, 10);
    g.setColour (selected ? juce::Colours::white : textColour.withAlpha (0.8f));
    g.setFont (15.0f);
    g.drawText (fromUtf8 (owner.set->responses[static_cast<size_t> (row)].name), 22, 0, width - 24, height,
                juce::Justification::centredLeft, true);
}

void ResultsComponent::ResponseListModel::selectedRowsChanged (int)
{
    owner.updateAcousticsTable();
    owner.updatePlotNotes();
    owner.updateShadedRanges();
    owner.plot->refreshCurves();
}

int ResultsComponent::FiguresTableModel::getNumRows()
{
    return owner.set != nullptr ? static_cast<int> (owner.set->responses.size()) : 0;
}

void ResultsComponent::FiguresTableModel::paintRowBackground (juce::Graphics& g, int row, int, int, bool selected)
{
    g.fillAll (selected ? juce::Colour (0xff4a5a62) : (row % 2 == 0 ? listBackground : listBackground.brighter (0.06f)));
}

void ResultsComponent::FiguresTableModel::paintCell (juce::Graphics& g, int row, int column, int width, int height, bool)
{
    const bool flagged = owner.views != nullptr && juce::isPositiveAndBelow (row, static_cast<int> (owner.views->responses.size()))
                      && owner.views->responses[static_cast<size_t> (row)].figures.lowPeakToNoise
                      && (column == pnrColumn || column == warningsColumn);
    if (column == responseColumn)
    {
        g.setColour (colourOf (row));
        g.fillRect (4, height / 2 - 4, 8, 8);
    }
    g.setColour (flagged ? flaggedColour : textColour);
    g.setFont (14.0f);
    const int indent = column == responseColumn ? 16 : 4;
    g.drawText (owner.figureText (row, column), indent, 0, width - indent - 4, height,
                column == responseColumn || column == warningsColumn ? juce::Justification::centredLeft
                                                                     : juce::Justification::centredRight,
                true);
}

//==============================================================================
int ResultsComponent::AcousticsTableModel::getNumRows()
{
    const auto* result = owner.tableAcoustics();
    return result != nullptr && result->valid ? static_cast<int> (result->bands.size()) + 1 : 0;
}

void ResultsComponent::AcousticsTableModel::paintRowBackground (juce::Graphics& g, int row, int, int, bool)
{
    // The broadband row closes the table, set apart a little.
    const bool broadband = row == getNumRows() - 1;
    g.fillAll (broadband ? listBackground.brighter (0.14f) : (row % 2 == 0 ? listBackground : listBackground.brighter (0.06f)));
}

void ResultsComponent::AcousticsTableModel::paintCell (juce::Graphics& g, int row, int column, int width, int height, bool)
{
    if (column == bandColumn)
    {
        g.setColour (row == getNumRows() - 1 ? broadbandColour : bandColour (row));
        g.fillRect (4, height / 2 - 1, 12, 3);
    }
    g.setColour (owner.acousticsFlagged (row, column) ? flaggedColour : textColour);
    g.setFont (14.0f);
    const int indent = column == bandColumn ? 22 : 4;
    g.drawText (owner.acousticsText (row, column), indent, 0, width - indent - 6, height,
                column == bandColumn ? juce::Justification::centredLeft : juce::Justification::centred, true);
}
