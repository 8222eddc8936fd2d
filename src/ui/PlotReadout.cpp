/*
 * Turns the curves of a plot into lines of text and paints them as a box over it. atCursor and
 * atMarkers ask valueAt for each curve's value at one or two x positions, format it with the small
 * text helpers and return rows with the heading first; draw then lays those rows out. Nothing is
 * kept between calls, so the caller passes the curves, units and kind of axis each time.
 */
#include "ui/PlotReadout.h"

#include <algorithm>
#include <cmath>

namespace PlotReadout
{
// Finds by binary search the first point at or after x, so the points must be sorted. An x outside
// the first and last points gives no value rather than an extrapolated one.
std::optional<double> valueAt (const std::vector<juce::Point<float>>& points, double x, bool logarithmicX)
{
    if (points.empty() || ! std::isfinite (x))
        return std::nullopt;
    const auto after = std::lower_bound (points.begin(), points.end(), x,
                                         [] (const juce::Point<float>& p, double value) { return p.x < value; });
    if (after == points.end())
        return std::nullopt;
    // A hit on a point needs no neighbour, so a point right beside a NaN gap can still be read.
    if (static_cast<double> (after->x) == x)
        return std::isnan (after->y) ? std::nullopt : std::optional<double> (after->y);
    if (after == points.begin())
        return std::nullopt;

    const auto before = after - 1;
    if (std::isnan (before->y) || std::isnan (after->y))
        return std::nullopt;
    // The floor of 1e-12 keeps the logarithm finite for an x of zero or below.
    const auto position = [logarithmicX] (double value) { return logarithmicX ? std::log (std::max (1e-12, value)) : value; };
    const double from = position (before->x), to = position (after->x);
    // Between (100, 0) and (10000, 10), x = 1000 gives t = 0.5 and the value 5 on a logarithmic
    // axis, but about 0.91 on a linear one. Two x values that the floor makes equal give t = 0
    // instead of a division by zero.
    const double t = to > from ? (position (x) - from) / (to - from) : 0.0;
    return before->y + t * (static_cast<double> (after->y) - before->y);
}

juce::String unitOf (const juce::String& axisLabel)
{
    // A missing bracket is found at -1, so a label without a closing bracket after its last
    // opening one gives an empty unit.
    const int open = axisLabel.lastIndexOfChar ('('), close = axisLabel.lastIndexOfChar (')');
    return open >= 0 && close > open ? axisLabel.substring (open + 1, close) : juce::String();
}

namespace
{
    juce::String number (double value)
    {
        // The sign has no part in the choice of decimals: -250 reads -250.0, while 12.5 reads
        // 12.50 and 0.25 reads 0.250.
        const double size = std::abs (value);
        return juce::String (value, size >= 100.0 ? 1 : size >= 1.0 ? 2 : 3);
    }

    juce::String withUnit (const juce::String& text, const juce::String& unit)
    {
        return unit.isEmpty() ? text : text + " " + unit;
    }

    // Markers are read in the order they were placed: A the first, B the second.
    juce::String pairText (double a, double b, const juce::String& unit, bool logarithmicX, bool isX)
    {
        const auto show = [&] (double v) { return isX ? xText (v, logarithmicX, unit) : withUnit (number (v), unit); };
        // Along a logarithmic axis the step between two frequencies is a ratio, read in octaves.
        const auto difference = isX && logarithmicX ? juce::String (std::log2 (b / a), 2) + " oct"
                                                    : withUnit (number (b - a), unit);
        // B placed left of A gives a negative difference: from 2000 back to 500 on a logarithmic
        // axis, log2 (0.25) reads -2.00 oct.
        return "A " + show (a) + "   B " + show (b) + "   B-A " + difference;
    }
}

juce::String xText (double x, bool logarithmicX, const juce::String& xUnit)
{
    // 1250 reads 1.250 kHz, 440 reads 440.0 Hz and 50 reads 50.00 Hz. Hz on a linear axis falls
    // through to the plain number.
    if (logarithmicX && xUnit == "Hz")
        return x >= 1000.0 ? juce::String (x / 1000.0, 3) + " kHz" : juce::String (x, x < 100.0 ? 2 : 1) + " Hz";
    return withUnit (number (x), xUnit);
}

std::vector<Row> atCursor (const std::vector<NamedCurve>& curves, double x, bool logarithmicX,
                           const juce::String& xUnit, const juce::String& yUnit)
{
    // The heading row is there even when no curve has a value; atMarkers relies on that when it
    // changes front().
    std::vector<Row> rows { { juce::Colours::transparentBlack, xText (x, logarithmicX, xUnit) } };
    for (const auto& curve : curves)
        if (const auto value = valueAt (*curve.points, x, logarithmicX); value && curve.name.isNotEmpty())
            rows.push_back ({ curve.colour, curve.name + "   " + withUnit (number (*value), yUnit) });
    return rows;
}

std::vector<Row> atMarkers (const std::vector<NamedCurve>& curves, const std::vector<double>& markers,
                            bool logarithmicX, const juce::String& xUnit, const juce::String& yUnit)
{
    std::vector<Row> rows;
    if (markers.empty())
        return rows;
    if (markers.size() == 1)
    {
        rows = atCursor (curves, markers[0], logarithmicX, xUnit, yUnit);
        rows.front().text = "A " + rows.front().text;
        return rows;
    }
    const double a = markers[0], b = markers[1];
    rows.push_back ({ juce::Colours::transparentBlack, pairText (a, b, xUnit, logarithmicX, true) });
    for (const auto& curve : curves)
    {
        // A curve without a value at either marker is left out, since it has no difference to
        // show.
        const auto atA = valueAt (*curve.points, a, logarithmicX), atB = valueAt (*curve.points, b, logarithmicX);
        if (curve.name.isNotEmpty() && atA && atB)
            rows.push_back ({ curve.colour, curve.name + "   " + pairText (*atA, *atB, yUnit, logarithmicX, false) });
    }
    return rows;
}

void draw (juce::Graphics& g, const std::vector<Row>& rows, juce::Rectangle<float> area, bool top)
{
    if (rows.empty())
        return;
    constexpr float lineHeight = 16.0f, swatchWidth = 12.0f, padding = 6.0f;
    const juce::Font font (12.5f);
    float width = 0.0f;
    for (const auto& row : rows)
        width = std::max (width, font.getStringWidthFloat (row.text));
    // The three paddings lie left of the swatch, between swatch and text, and right of the text.
    // In a narrow area the cap wins and drawText shortens the text with an ellipsis.
    width = std::min (width + swatchWidth + 3.0f * padding, area.getWidth() - 2.0f * padding);
    // Three rows give 3 * 16 + 6 = 54, the padding being split into 3 above and 3 below the rows.
    const float height = lineHeight * static_cast<float> (rows.size()) + padding;
    const auto box = juce::Rectangle<float> (area.getX() + padding, top ? area.getY() + padding : area.getBottom() - padding - height,
                                             width, height);

    g.setColour (juce::Colour (0xe01c2226));
    g.fillRect (box);
    g.setColour (juce::Colour (0x998e989b));
    g.drawRect (box, 1.0f);
    g.setFont (font);
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const float y = box.getY() + padding / 2.0f + lineHeight * static_cast<float> (i);
        // The heading's transparent swatch paints nothing but keeps its text aligned with the
        // others.
        g.setColour (rows[i].colour);
        g.fillRect (juce::Rectangle<float> (box.getX() + padding, y + lineHeight / 2.0f - 1.5f, swatchWidth, 3.0f));
        g.setColour (juce::Colour (0xffdde3e5));
        g.drawText (rows[i].text, juce::Rectangle<float> (box.getX() + swatchWidth + 2.0f * padding, y,
                                                          box.getWidth() - swatchWidth - 3.0f * padding, lineHeight),
                    juce::Justification::centredLeft, true);
    }
}
}
