#pragma once
// What the results window's plot shows, made from what is shown and what the user chose: the
// curves of every plot, its axes (analysis/PlotScales), the ranges it greys out, its legend and
// note, and the heading and legend of its exported picture. No state of its own: the window
// gathers a ShownResults and hands it over.
#include "analysis/MeasuredResponses.h"
#include "analysis/ResponseGate.h"
#include "analysis/ResponseViews.h"
#include "analysis/RoomAcoustics.h"
#include "ui/PlotComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

enum class ResultsPlotKind
{
    impulse,
    energyTime,
    magnitude,
    phase,
    groupDelay,
    decayCurves,
    distortion
};
constexpr int numResultsPlotKinds = 7;
const char* resultsPlotName (ResultsPlotKind kind);

// The delay taken out of the phase: each response's arrival (its peak), none, or the user's.
enum class PhaseDelay
{
    arrival,
    none,
    chosen
};

struct ShownResults
{
    const MeasuredResponseSet* set = nullptr;
    const ResponseSetViews* views = nullptr;              // of the set as it is
    const ResponseSetViews* gatedViews = nullptr;         // through the gate, while it is on
    const std::vector<RoomAcoustics>* acoustics = nullptr;
    std::vector<int> selected;                            // responses, ascending
    ResultsPlotKind kind = ResultsPlotKind::magnitude;
    Smoothing smoothing = Smoothing::octave12;
    ResponseGate gate;
    PhaseDelay phaseDelay = PhaseDelay::arrival;
    double chosenDelayMs = 0.0;

    // The views the frequency plots and the CSV export show: those of the gated responses when
    // the gate is on and they are computed.
    const ResponseSetViews& frequencyViews() const { return gate.on && gatedViews != nullptr ? *gatedViews : *views; }
    // The response whose parameters the table and the decay curves show (the first selected),
    // -1 for none, and its parameters (null until computed).
    int tableResponse() const;
    const RoomAcoustics* tableAcoustics() const;
    // The phase plot's curve of a response: unwrapped, with the chosen delay taken out.
    std::vector<float> shownPhase (int response) const;
    std::vector<int> responsesWithDistortion() const;
    // The energy-time curve's 0 dB: full scale for a set written without normalisation (its
    // levels read in dBFS), else the set's peak.
    float etcReference() const;
    // The time span (ms) of the selected responses' arrivals and decays; empty when none is known.
    juce::Range<double> arrivalOfSelection() const;
};

namespace ResultsPlotting
{
// A response's colour, in the list, the figures table and its curves.
juce::Colour responseColour (int response);
// An octave band's colour in the decay curves and the parameters table (rows: bands, then broadband).
juce::Colour bandColour (int row);

std::vector<PlotComponent::Curve> curves (const ShownResults& shown, double xMin, double xMax, int columns);
// The plot's axes, the ranges it greys out, its legend and its note, for what is shown.
void showAxes (const ShownResults& shown, PlotComponent& plot);
void showShadedRanges (const ShownResults& shown, PlotComponent& plot);
void showNotes (const ShownResults& shown, PlotComponent& plot);

juce::String gateText (const ResponseGate& gate);
juce::String phaseDelayText (const ShownResults& shown);

// What an exported picture carries so that it is read without the window: the plot's and the
// set's names, the smoothing, gate and delay of the frequency plots (and the file's path, the
// response of the decay curves), and a legend of every curve drawn.
juce::String pictureTitle (const ShownResults& shown);
juce::String pictureSubtitle (const ShownResults& shown);
std::vector<PlotComponent::LegendEntry> pictureLegend (const ShownResults& shown, const PlotComponent& plot);

// The info line over the plot: the set's source, date, type, length, rate, calibration and
// warnings, or what to do when nothing is shown.
juce::String describeSet (const MeasuredResponseSet* set, int entriesLeftOut, bool anyEntries);

// The distortion plot's note when no selected response has harmonics.
extern const char* const noDistortionNote;
}
