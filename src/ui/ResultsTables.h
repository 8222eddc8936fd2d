#pragma once
// The results window's two tables: the figures of every response of the shown set, and the
// room-acoustic parameters of one response (a row per octave band, then broadband). Their
// models read what is shown through a function the window gives them; the texts of their cells
// are functions of their own, which the window's tests read too.
#include "ui/ResultsPlotting.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ResultsTables
{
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

// The columns of each table, with their titles.
void addFigureColumns (juce::TableHeaderComponent& header);
void addAcousticsColumns (juce::TableHeaderComponent& header);

// A cell's text; a parameter's cell is flagged (drawn in the warning colour) when its value is
// not to be trusted, and its text then ends with "*".
juce::String figureText (const ShownResults& shown, int row, int column);
juce::String acousticsText (const ShownResults& shown, int row, int column);
bool acousticsFlagged (const ShownResults& shown, int row, int column);

// The line under the parameters: whose they are, or why there are none.
juce::String acousticsLegend (const ShownResults& shown);

struct FiguresModel : juce::TableListBoxModel
{
    explicit FiguresModel (std::function<ShownResults()> shownResults) : shown (std::move (shownResults)) {}
    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics& g, int row, int column, int width, int height, bool selected) override;
    std::function<ShownResults()> shown;
};

struct AcousticsModel : juce::TableListBoxModel
{
    explicit AcousticsModel (std::function<ShownResults()> shownResults) : shown (std::move (shownResults)) {}
    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics& g, int row, int column, int width, int height, bool selected) override;
    std::function<ShownResults()> shown;
};
}
