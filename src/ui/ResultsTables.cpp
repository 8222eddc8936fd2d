/*
 * Fills the two tables with text and colours, working from a ShownResults on each call and keeping
 * no copy of the results. The models call shown() for a fresh one when JUCE asks for the number of
 * rows or a cell, and the cell painters pass it on to the text functions. Figures follow the rows
 * of the set; parameters go through tableBand(), which maps a row to an octave band or broadband.
 * Results not yet computed give placeholders or no rows instead of an error.
 */
#include "ui/ResultsTables.h"

#include "ui/ResultsControls.h"

#include <cmath>

namespace
{
    using namespace ResultsControls;
    constexpr const char* flaggedLegend = "* evaluation range too close to the noise";

    juce::String fromUtf8 (const std::string& text)
    {
        return juce::String::fromUTF8 (text.c_str());
    }

    // Rows are the octave bands, lowest first, then broadband.
    const BandAcoustics* tableBand (const ShownResults& shown, int row)
    {
        // With 8 bands, rows 0 to 7 are the bands, row 8 is broadband and any other row gives
        // null. Null also stands for parameters not computed or not valid, so callers need one
        // test. The pointer lies inside the result and must not be kept beyond it.
        const auto* result = shown.tableAcoustics();
        if (result == nullptr || ! result->valid)
            return nullptr;
        const int bands = static_cast<int> (result->bands.size());
        if (juce::isPositiveAndBelow (row, bands))
            return &result->bands[static_cast<size_t> (row)];
        return row == bands ? &result->broadband : nullptr;
    }
}

namespace ResultsTables
{
void addFigureColumns (juce::TableHeaderComponent& header)
{
    // Ids come from FigureColumn, which starts at 1 because JUCE takes 0 for no column. Each width
    // is followed by its minimum; -1 sets no maximum.
    const auto flags = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::resizable;
    header.addColumn ("Response", responseColumn, 120, 60, -1, flags);
    header.addColumn ("Peak dBFS", peakDbColumn, 80, 50, -1, flags);
    header.addColumn ("Peak sample", peakSampleColumn, 90, 50, -1, flags);
    header.addColumn ("Peak ms", peakMsColumn, 80, 50, -1, flags);
    header.addColumn ("Noise floor dB", noiseColumn, 100, 50, -1, flags);
    header.addColumn ("Peak-to-noise dB", pnrColumn, 115, 50, -1, flags);
    header.addColumn ("Warnings", warningsColumn, 400, 80, -1, flags);
}

void addAcousticsColumns (juce::TableHeaderComponent& header)
{
    const auto flags = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::resizable;
    header.addColumn ("Band", bandColumn, 110, 60, -1, flags);
    const std::pair<AcousticsColumn, const char*> valueColumns[] = {
        { edtColumn, "EDT (s)" }, { t20Column, "T20 (s)" }, { t30Column, "T30 (s)" }, { c50Column, "C50 (dB)" },
        { c80Column, "C80 (dB)" }, { d50Column, "D50 (%)" }, { tsColumn, "Ts (ms)" }, { inrColumn, "INR (dB)" }
    };
    for (const auto& [id, title] : valueColumns)
        header.addColumn (title, id, 82, 50, -1, flags);
    header.setStretchToFitActive (true);
}

juce::String figureText (const ShownResults& shown, int row, int column)
{
    const auto* set = shown.set;
    if (set == nullptr || ! juce::isPositiveAndBelow (row, static_cast<int> (set->responses.size())))
        return {};
    const auto& response = set->responses[static_cast<size_t> (row)];
    if (column == responseColumn)
        return fromUtf8 (response.name);
    // The views can be null or shorter than the set: number cells then read "..." and the warnings
    // stay blank, even those the set already carries. The name above needs no views and shows at
    // once.
    if (shown.views == nullptr || row >= static_cast<int> (shown.views->responses.size()))
        return column == warningsColumn ? juce::String() : juce::String ("...");

    const auto& f = shown.views->responses[static_cast<size_t> (row)].figures;
    switch (column)
    {
        case peakDbColumn:     return juce::String (std::abs (f.peakDbfs) < 0.005f ? 0.0f : f.peakDbfs, 2);   // never "-0.00"
        case peakSampleColumn: return juce::String (f.peakSample);
        case peakMsColumn:     return juce::String (f.peakMs, 3);
        case noiseColumn:      return juce::String (f.noiseFloorDb, 1);
        case pnrColumn:        return juce::String (f.peakToNoiseDb, 1) + (f.lowPeakToNoise ? " (low)" : "");
        case warningsColumn:
        {
            // The low peak-to-noise warning comes first, then the response's own. The limit is cut
            // to a whole number for the text.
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

juce::String acousticsText (const ShownResults& shown, int row, int column)
{
    const auto* band = tableBand (shown, row);
    if (band == nullptr)
        return {};
    // An infinite or NaN value prints as a dash. With 2 decimals 0.456 reads 0.46, or 0.46* when
    // flagged.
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
        // Scaled to the units of the column titles: a d50 of 0.5 reads 50.0, and below, a
        // tsSeconds of 0.08 reads 80.0.
        case d50Column:  return number (100.0 * band->d50, 1, false);
        case tsColumn:   return number (1000.0 * band->tsSeconds, 1, false);
        case inrColumn:  return number (band->inrDb, 1, false);
        default: return {};
    }
}

// Covers the three columns for which acousticsText() passes a flag; the two must change together,
// or the colour and the asterisk disagree.
bool acousticsFlagged (const ShownResults& shown, int row, int column)
{
    const auto* band = tableBand (shown, row);
    return band != nullptr && ((column == edtColumn && band->edt.flagged) || (column == t20Column && band->t20.flagged)
                               || (column == t30Column && band->t30.flagged));
}

juce::String acousticsLegend (const ShownResults& shown)
{
    const int k = shown.tableResponse();
    if (k < 0)
        return {};
    // An index from tableResponse() that is not negative is taken to mean that shown.set is
    // non-null and holds that response.
    juce::String legend = "Parameters of " + fromUtf8 (shown.set->responses[static_cast<size_t> (k)].name) + "   |   ";
    const auto* result = shown.tableAcoustics();
    // Null means not computed yet, whereas a result that is not valid carries its reason in error.
    if (result == nullptr)
        return legend + "computing...";
    if (! result->valid)
        return legend + "not available: " + fromUtf8 (result->error);
    return legend + flaggedLegend;
}

//==============================================================================
int FiguresModel::getNumRows()
{
    const auto now = shown();
    return now.set != nullptr ? static_cast<int> (now.set->responses.size()) : 0;
}

void FiguresModel::paintRowBackground (juce::Graphics& g, int row, int, int, bool selected)
{
    g.fillAll (selected ? selectedRow : (row % 2 == 0 ? listBackground : listBackground.brighter (0.06f)));
}

void FiguresModel::paintCell (juce::Graphics& g, int row, int column, int width, int height, bool)
{
    // One ShownResults serves the whole cell, so that its text and colour agree. The row is
    // checked against the views, which may have fewer responses than the set.
    const auto now = shown();
    const bool flagged = now.views != nullptr && juce::isPositiveAndBelow (row, static_cast<int> (now.views->responses.size()))
                      && now.views->responses[static_cast<size_t> (row)].figures.lowPeakToNoise
                      && (column == pnrColumn || column == warningsColumn);
    if (column == responseColumn)
    {
        g.setColour (ResultsPlotting::responseColour (row));
        g.fillRect (4, height / 2 - 4, 8, 8);
    }
    g.setColour (flagged ? flaggedColour : textColour);
    g.setFont (14.0f);
    const int indent = column == responseColumn ? 16 : 4;
    g.drawText (figureText (now, row, column), indent, 0, width - indent - 4, height,
                column == responseColumn || column == warningsColumn ? juce::Justification::centredLeft
                                                                     : juce::Justification::centredRight,
                true);
}

//==============================================================================
int AcousticsModel::getNumRows()
{
    // One row more than the bands, for broadband, and no rows until the result is valid. The
    // ShownResults is a temporary; the pointer can outlive it because the parameters are held
    // elsewhere and only referred to.
    const auto* result = shown().tableAcoustics();
    return result != nullptr && result->valid ? static_cast<int> (result->bands.size()) + 1 : 0;
}

void AcousticsModel::paintRowBackground (juce::Graphics& g, int row, int, int, bool)
{
    // The broadband row closes the table, set apart a little.
    const bool broadband = row == getNumRows() - 1;
    g.fillAll (broadband ? listBackground.brighter (0.14f) : (row % 2 == 0 ? listBackground : listBackground.brighter (0.06f)));
}

void AcousticsModel::paintCell (juce::Graphics& g, int row, int column, int width, int height, bool)
{
    const auto now = shown();
    if (column == bandColumn)
    {
        // The last row is passed as -1, since the index of broadband depends on how many bands
        // there are.
        g.setColour (ResultsPlotting::bandColour (row == getNumRows() - 1 ? -1 : row));
        g.fillRect (4, height / 2 - 1, 12, 3);
    }
    g.setColour (acousticsFlagged (now, row, column) ? flaggedColour : textColour);
    g.setFont (14.0f);
    const int indent = column == bandColumn ? 22 : 4;
    g.drawText (acousticsText (now, row, column), indent, 0, width - indent - 6, height,
                column == bandColumn ? juce::Justification::centredLeft : juce::Justification::centred, true);
}
}
