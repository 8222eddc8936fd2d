#pragma once
// What the plot's cursor and markers read: the value of every named curve at a point of the
// x axis, and between two markers their difference. The values are those of the curves as
// drawn, between two of their points interpolated the way the plot draws the line (straight
// on the plot's axes: in log x on a logarithmic axis).
#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <vector>

namespace PlotReadout
{
    // A line through points sorted by x, NaN y breaking it.
    std::optional<double> valueAt (const std::vector<juce::Point<float>>& points, double x, bool logarithmicX);

    struct Row
    {
        juce::Colour colour;      // the curve's, transparent for the heading row
        juce::String text;
    };

    // The rows of the read-out box: the x value ("1.25 kHz", "12.5 ms"), then each curve's name
    // and its value in yUnit. Curves without a name, or without a value there, are left out.
    struct NamedCurve
    {
        juce::String name;
        juce::Colour colour;
        const std::vector<juce::Point<float>>* points;
    };
    std::vector<Row> atCursor (const std::vector<NamedCurve>& curves, double x, bool logarithmicX,
                               const juce::String& xUnit, const juce::String& yUnit);

    // The rows for markers A and B: their x values and their difference, then each curve's
    // values at both and B - A. With one marker, its values alone.
    std::vector<Row> atMarkers (const std::vector<NamedCurve>& curves, const std::vector<double>& markers,
                                bool logarithmicX, const juce::String& xUnit, const juce::String& yUnit);

    // "Level (dB)" -> "dB": the unit in the last parentheses of an axis label, or nothing.
    juce::String unitOf (const juce::String& axisLabel);

    // The x value as read: a frequency in Hz or kHz, else the number in its unit.
    juce::String xText (double x, bool logarithmicX, const juce::String& xUnit);

    // The rows in a box at the given corner of area, over the plot.
    void draw (juce::Graphics& g, const std::vector<Row>& rows, juce::Rectangle<float> area, bool top);
}
