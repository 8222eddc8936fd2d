#pragma once
// The results window's content: the set's description, the list of its responses, one plot
// (impulse response, energy-time curve, magnitude, phase or group delay) of the selected
// responses, the figures table and the Open / Export buttons.
//
// The views are computed by computeResponseViews on a worker thread of this component;
// everything drawn comes from what it returns.
#include "analysis/MeasuredResponses.h"
#include "analysis/ResponseViews.h"
#include "ui/PlotComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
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
        groupDelay
    };
    static constexpr int numPlotKinds = 5;
    static const char* plotName (PlotKind kind);

    explicit ResultsComponent (juce::PropertiesFile* settingsFile);
    ~ResultsComponent() override;

    // Shows a set (replacing the one shown) and starts computing its views.
    void showResponses (std::shared_ptr<const MeasuredResponseSet> newSet);

    // Reads a WAV file and shows it; a file the reader refuses gives its message in an
    // "Error" box and changes nothing. Returns whether the file is shown.
    bool openFile (const juce::File& wav);

    // True while the views of the shown set are being computed.
    bool isComputing() const { return set != nullptr && views == nullptr; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Ask for the file to open / to write; an empty File means cancelled. Default to the
    // native choosers; tests replace them.
    std::function<juce::File()> chooseFileToOpen;
    std::function<juce::File()> choosePngFile;
    std::function<juce::File()> chooseCsvFile;

    // Receives the message of every "Error" box instead of the box when set; tests set it.
    std::function<void (const juce::String& message)> errorSink;

private:
    friend struct ResultsComponentTestAccess;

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

    void createControls();
    void loadSettings();

    void startComputing();
    void stopComputing();
    void viewsArrived (std::shared_ptr<const ResponseSetViews> newViews);

    PlotKind currentPlot() const;
    Smoothing currentSmoothing() const;
    std::vector<int> selectedResponses() const;
    static juce::Colour colourOf (int response);
    juce::String describeSet() const;
    juce::String figureText (int row, int column) const;

    void plotChosen();
    void smoothingChosen();
    void updatePlotAxes();
    std::vector<PlotComponent::Curve> makeCurves (double xMin, double xMax, int columns) const;

    void openClicked();
    void exportPngClicked();
    void exportCsvClicked();
    void showErrorBox (const juce::String& message);

    juce::PropertiesFile* properties = nullptr;
    std::shared_ptr<const MeasuredResponseSet> set;
    std::shared_ptr<const ResponseSetViews> views;

    std::thread worker;
    std::atomic<bool> stopRequested { false };
    int job = 0;

    ResponseListModel listModel { *this };
    FiguresTableModel tableModel { *this };

    std::unique_ptr<juce::TextButton> openButton;
    std::unique_ptr<juce::TextButton> exportPngButton;
    std::unique_ptr<juce::TextButton> exportCsvButton;
    std::unique_ptr<juce::Label> plotLabel;
    std::unique_ptr<juce::ComboBox> plotCombo;
    std::unique_ptr<juce::Label> smoothingLabel;
    std::unique_ptr<juce::ComboBox> smoothingCombo;
    std::unique_ptr<juce::Label> statusLabel;
    std::unique_ptr<juce::Label> infoLabel;
    std::unique_ptr<juce::ListBox> responseList;
    std::unique_ptr<PlotComponent> plot;
    std::unique_ptr<juce::TableListBox> figuresTable;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResultsComponent)
};
