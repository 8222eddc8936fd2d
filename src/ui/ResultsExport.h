#pragma once
// The results window's exports: the plot's picture as PNG and what is shown as CSV, each file
// written whole under a temporary name and renamed into place (StagedFiles), so that a file of
// that name is only ever replaced by a complete one.
#include "ui/ResultsPlotting.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace ResultsExport
{
// The chosen file, with the format's extension when the user typed none.
juce::File withExtension (const juce::File& file, const char* extension);

// Writes the picture; the message for the "Error" box, empty when it was written.
juce::String writePng (const juce::Image& picture, const juce::File& file);

// The CSV of the shown plot for the selected responses (all of them when none is selected):
// the room-acoustic parameters with the decay curves, the harmonics with the distortion plot,
// else the magnitude and phase at the chosen smoothing (through the gate when it is on); the
// file written, or the message for the "Error" box when there is nothing to write or it could
// not be written.
juce::String writeCsv (const ShownResults& shown, const juce::File& file);
}
