/*
 * Holds the plot's state and turns mouse and key input into changes of the visible range, the
 * cursor and the markers. Range changes go through setVisibleRange, which asks the curve source
 * for new curves and then rebuilds the read-outs from them; cursor and marker changes rebuild only
 * the read-outs. The pixel conversions and the label and legend layouts are worked out from the
 * current size, labels and ranges at each call, so painting and mouse handling agree.
 */
#include "ui/PlotComponent.h"

#include "ui/PlotStyle.h"

#include <cmath>

namespace
{
    using namespace PlotStyle;

    // Words onto lines of at most `length` pixels; a word longer than that has a line of its own.
    juce::StringArray wrapWords (const juce::String& text, const juce::Font& font, float length)
    {
        juce::StringArray words, lines;
        words.addTokens (text, " ", {});
        words.removeEmptyStrings();
        juce::String line;
        for (const auto& word : words)
        {
            // A word joins the line while the result still fits. The test for a non-empty line
            // keeps an overlong first word from leaving an empty line before it.
            const auto longer = line.isEmpty() ? word : line + " " + word;
            if (line.isNotEmpty() && font.getStringWidthFloat (longer) > length)
            {
                lines.add (line);
                line = word;
            }
            else
            {
                line = longer;
            }
        }
        if (line.isNotEmpty())
            lines.add (line);
        return lines;
    }

    juce::Range<double> ordered (double a, double b)
    {
        return { juce::jmin (a, b), juce::jmax (a, b) };
    }
}

PlotComponent::PlotComponent()
{
    // Opaque means that nothing behind the plot is drawn, so paint has to fill the whole
    // component. The focus flag lets grabKeyboardFocus in mouseDown bring key presses here.
    setOpaque (true);
    setWantsKeyboardFocus (true);
    setMouseCursor (juce::MouseCursor::CrosshairCursor);
}

void PlotComponent::setAxes (const juce::String& newXLabel, bool logarithmic, juce::Range<double> xFullRange,
                             const juce::String& newYLabel, juce::Range<double> yFullRange)
{
    xLabel = newXLabel;
    yLabel = newYLabel;
    xLogarithmic = logarithmic;
    xFull = xFullRange;
    yFull = yFullRange;
    // A logarithmic axis needs a start above zero. setStart also pushes up an end that lies below
    // the new start; the empty range this leaves is widened by the next check.
    if (xLogarithmic)
        xFull.setStart (juce::jmax (1e-6, xFull.getStart()));
    if (xFull.getLength() <= 0.0)
        xFull = { xFull.getStart(), xFull.getStart() + 1.0 };
    if (yFull.getLength() <= 0.0)
        yFull = { yFull.getStart() - 1.0, yFull.getStart() + 1.0 };
    fitToFullRange();
}

void PlotComponent::setCurveSource (CurveSource source)
{
    curveSource = std::move (source);
    refreshCurves();
}

void PlotComponent::setLegend (std::vector<LegendEntry> entries)
{
    legend = std::move (entries);
    repaint();
}

void PlotComponent::setNote (const juce::String& text)
{
    note = text;
    repaint();
}

void PlotComponent::setShadedRanges (std::vector<juce::Range<double>> ranges)
{
    shadedRanges = std::move (ranges);
    repaint();
}

// The one place that writes the visible range. An empty range leaves its axis as it was, because
// the pixel conversions divide by the length. On a logarithmic axis 0 to 100 becomes 1e-6 to 100.
void PlotComponent::setVisibleRange (juce::Range<double> x, juce::Range<double> y)
{
    if (xLogarithmic)
        x = { juce::jmax (1e-6, x.getStart()), juce::jmax (2e-6, x.getEnd()) };
    if (x.getLength() > 0.0)
        xVisible = x;
    if (y.getLength() > 0.0)
        yVisible = y;
    refreshCurves();
}

void PlotComponent::fitToFullRange()
{
    setVisibleRange (xFull, yFull);
}

void PlotComponent::refreshCurves()
{
    const auto area = getPlotArea();
    // The source is asked for one column per pixel; without a source or any width there are no
    // curves. The read-outs follow because they are computed from the new points.
    curves = curveSource && area.getWidth() > 0 ? curveSource (xVisible.getStart(), xVisible.getEnd(), area.getWidth())
                                                : std::vector<Curve>();
    updateReadouts();
    repaint();
}

// The entries point into curves, so the result must not be kept past the next refreshCurves.
std::vector<PlotReadout::NamedCurve> PlotComponent::namedCurves() const
{
    std::vector<PlotReadout::NamedCurve> named;
    for (const auto& curve : curves)
        if (curve.name.isNotEmpty() && ! curve.points.empty())
            named.push_back ({ curve.name, curve.colour, &curve.points });
    return named;
}

// Has to run after a change of the curves, the cursor or the markers, since painting uses the
// stored rows as they are.
void PlotComponent::updateReadouts()
{
    const auto named = namedCurves();
    const auto xUnit = PlotReadout::unitOf (xLabel), yUnit = PlotReadout::unitOf (yLabel);
    cursorRows = cursorX ? PlotReadout::atCursor (named, *cursorX, xLogarithmic, xUnit, yUnit) : std::vector<PlotReadout::Row>();
    markerRows = PlotReadout::atMarkers (named, markers, xLogarithmic, xUnit, yUnit);
}

void PlotComponent::placeMarker (double x)
{
    // With A and B set, a third marker drops A, and the former B becomes A.
    if (markers.size() == 2)
        markers.erase (markers.begin());
    markers.push_back (x);
    updateReadouts();
    repaint();
}

// The left margin grows by one line when the y label wraps. This relies on yLabelLines using only
// heights: if it asked for the plot area, the two would call each other without end.
juce::Rectangle<int> PlotComponent::getPlotArea() const
{
    const int labelLines = juce::jlimit (1, 2, yLabelLines().size());
    return getLocalBounds().withTrimmedLeft (leftMargin + (labelLines - 1) * labelLineHeight).withTrimmedRight (rightMargin)
                           .withTrimmedTop (topMargin + headingHeight()).withTrimmedBottom (bottomMargin);
}

int PlotComponent::headingHeight() const
{
    return headingTitle.isEmpty() ? 0 : titleHeight + (headingSubtitle.isEmpty() ? 0 : subtitleHeight);
}

float PlotComponent::yLabelLength() const
{
    // Beside the plot area and, when that is too short for the label, beside the x axis's labels too.
    const int areaHeight = getHeight() - topMargin - headingHeight() - bottomMargin;
    const bool beyondArea = labelFont().getStringWidthFloat (yLabel) > static_cast<float> (areaHeight - 4);
    return static_cast<float> (beyondArea ? getHeight() - topMargin - headingHeight() : areaHeight) - 4.0f;
}

// May return more than two lines; getPlotArea reserves room for two at most, and axisLabelsFit
// then returns false.
juce::StringArray PlotComponent::yLabelLines() const
{
    const auto font = labelFont();
    if (font.getStringWidthFloat (yLabel) <= yLabelLength())
        return juce::StringArray (yLabel);
    return wrapWords (yLabel, font, yLabelLength());
}

bool PlotComponent::axisLabelsFit() const
{
    const auto font = labelFont();
    const auto lines = yLabelLines();
    bool fit = lines.size() <= 2 && font.getStringWidthFloat (xLabel) <= static_cast<float> (getPlotArea().getWidth());
    for (const auto& line : lines)
        fit = fit && font.getStringWidthFloat (line) <= yLabelLength();
    return fit;
}

juce::Rectangle<int> PlotComponent::getLegendBounds() const
{
    return layOutLegend().box.getSmallestIntegerContainer();
}

PlotComponent::LegendLayout PlotComponent::layOutLegend() const
{
    constexpr float lineHeight = 17.0f, swatchWidth = 18.0f, padding = 6.0f, inset = 8.0f;
    LegendLayout layout;
    if (legend.empty())
        return layout;
    const juce::Font font (tickFontHeight);
    float textWidth = 0.0f;
    for (const auto& entry : legend)
        textWidth = juce::jmax (textWidth, font.getStringWidthFloat (entry.text));
    const auto area = getPlotArea().toFloat();
    // As many rows as the plot's height takes, in as few columns as that allows.
    const int count = static_cast<int> (legend.size());
    // In a plot 100 pixels high, (100 - 16 - 6) / 17 lets 4 rows fit. Six entries then need (6 +
    // 3) / 4 = 2 columns of (6 + 1) / 2 = 3 rows.
    const int rowsFit = juce::jmax (1, static_cast<int> ((area.getHeight() - 2.0f * inset - padding) / lineHeight));
    const int columns = (count + rowsFit - 1) / rowsFit;
    layout.rows = (count + columns - 1) / columns;
    layout.columnWidth = textWidth + swatchWidth + 3.0f * padding;
    const float width = layout.columnWidth * static_cast<float> (columns);
    // Never out over the axis labels, even when the plot is too narrow for every column.
    layout.box = { juce::jmax (area.getX() + inset, area.getRight() - width - inset), area.getY() + inset, width,
                   lineHeight * static_cast<float> (layout.rows) + padding };
    return layout;
}

juce::Image PlotComponent::createPicture (const juce::String& title, const juce::String& subtitle,
                                          std::vector<LegendEntry> pictureLegend)
{
    // The heading moves only the top of the plot area: the curves, decimated to its width, stay valid.
    headingTitle = title;
    headingSubtitle = subtitle;
    // The snapshot paints at once with the members as they are, so the legend is exchanged just
    // for that call. The second swap puts the plot's own back.
    std::swap (legend, pictureLegend);
    auto picture = createComponentSnapshot (getLocalBounds(), true, 1.0f);
    std::swap (legend, pictureLegend);
    headingTitle.clear();
    headingSubtitle.clear();
    repaint();
    return picture;
}

// On a logarithmic axis from 20 to 20000, x = 200 lies at log 10 / log 1000, a third of the width.
// The floor of 1e-12 keeps the logarithm finite for x at or below zero. Values outside the visible
// range give pixels outside the area.
double PlotComponent::xToPixel (double x) const
{
    const auto area = getPlotArea().toDouble();
    const double t = xLogarithmic ? std::log (juce::jmax (1e-12, x) / xVisible.getStart()) / std::log (xVisible.getEnd() / xVisible.getStart())
                                  : (x - xVisible.getStart()) / xVisible.getLength();
    return area.getX() + t * area.getWidth();
}

double PlotComponent::pixelToX (double px) const
{
    const auto area = getPlotArea().toDouble();
    const double t = (px - area.getX()) / area.getWidth();
    return xLogarithmic ? xVisible.getStart() * std::pow (xVisible.getEnd() / xVisible.getStart(), t)
                        : xVisible.getStart() + t * xVisible.getLength();
}

double PlotComponent::yToPixel (double y) const
{
    const auto area = getPlotArea().toDouble();
    return area.getBottom() - (y - yVisible.getStart()) / yVisible.getLength() * area.getHeight();
}

double PlotComponent::pixelToY (double py) const
{
    const auto area = getPlotArea().toDouble();
    return yVisible.getStart() + (area.getBottom() - py) / area.getHeight() * yVisible.getLength();
}

//==============================================================================
void PlotComponent::resized()
{
    refreshCurves();
}

//==============================================================================
void PlotComponent::mouseMove (const juce::MouseEvent& e)
{
    if (getPlotArea().contains (e.getPosition()))
        cursorX = pixelToX (e.position.x);
    else
        cursorX.reset();
    updateReadouts();
    repaint();
}

void PlotComponent::mouseExit (const juce::MouseEvent&)
{
    cursorX.reset();
    updateReadouts();
    repaint();
}

// The second click of a double-click has a click count of 2 and places nothing, so only the first
// one leaves a marker.
void PlotComponent::mouseUp (const juce::MouseEvent& e)
{
    // A click, not the end of a drag, places a marker.
    if (e.mouseWasClicked() && e.getNumberOfClicks() == 1 && getPlotArea().contains (e.getPosition()))
        placeMarker (pixelToX (e.position.x));
}

// Marker keys return early because the range stays as it is; Home and the zoom keys go on to the
// callback at the end. Arrows and Escape without a marker return false, as unused keys.
bool PlotComponent::keyPressed (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::homeKey)
    {
        fitToFullRange();
    }
    else if (code == juce::KeyPress::escapeKey && ! markers.empty())
    {
        markers.clear();
        updateReadouts();
        repaint();
        return true;
    }
    else if ((code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey) && ! markers.empty())
    {
        const double pixels = (code == juce::KeyPress::leftKey ? -1.0 : 1.0) * (key.getModifiers().isShiftDown() ? 10.0 : 1.0);
        // The step is taken in pixels and converted back, so it looks the same anywhere on a
        // logarithmic axis.
        markers.back() = pixelToX (xToPixel (markers.back()) + pixels);
        updateReadouts();
        repaint();
        return true;
    }
    else if (const auto c = key.getTextCharacter(); c == '+' || c == '=' || c == '-')
    {
        const double anchor = markers.empty() ? pixelToX (getPlotArea().toDouble().getCentreX()) : markers.back();
        zoomAround (c == '-' ? 2.0 : 0.5, anchor, std::nullopt, true);
    }
    else
    {
        return false;
    }
    if (onRangeChanged)
        onRangeChanged();
    return true;
}

void PlotComponent::mouseDown (const juce::MouseEvent&)
{
    grabKeyboardFocus();
    // mouseDrag computes from these ranges and not from the last ones, so rounding does not add up
    // during a drag.
    xAtDragStart = xVisible;
    yAtDragStart = yVisible;
}

void PlotComponent::mouseDrag (const juce::MouseEvent& e)
{
    const auto area = getPlotArea().toDouble();
    const double dx = e.getDistanceFromDragStartX() / area.getWidth();
    const double dy = e.getDistanceFromDragStartY() / area.getHeight();

    juce::Range<double> x;
    if (xLogarithmic)
    {
        // Both ends are multiplied by one factor, which keeps their ratio. Dragging 20 to 20000
        // right by a third of the width gives 1000^(-1/3) = 0.1, so 2 to 2000.
        const double factor = std::pow (xAtDragStart.getEnd() / xAtDragStart.getStart(), -dx);
        x = { xAtDragStart.getStart() * factor, xAtDragStart.getEnd() * factor };
    }
    else
    {
        x = xAtDragStart - dx * xAtDragStart.getLength();
    }
    // Dragging down makes dy positive and moves the range up, so the curves follow the mouse.
    setVisibleRange (x, yAtDragStart + dy * yAtDragStart.getLength());
    if (onRangeChanged)
        onRangeChanged();
}

void PlotComponent::mouseDoubleClick (const juce::MouseEvent&)
{
    fitToFullRange();
    if (onRangeChanged)
        onRangeChanged();
}

void PlotComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Exponential in the wheel movement, so equal turns up and down cancel: 0.1 gives a factor of
    // 0.82, -0.1 gives 1.22.
    const double factor = std::exp (-2.0 * static_cast<double> (wheel.deltaY));
    const bool zoomX = ! e.mods.isShiftDown() || e.mods.isCommandDown();
    const bool zoomY = e.mods.isShiftDown() || e.mods.isCommandDown();
    const auto before = std::make_pair (xVisible, yVisible);
    zoomAround (factor, pixelToX (e.position.x), zoomY ? std::optional<double> (pixelToY (e.position.y)) : std::nullopt, zoomX);
    if (std::make_pair (xVisible, yVisible) != before && onRangeChanged)
        onRangeChanged();
}

// The anchor keeps its pixel while distances from it scale by the factor. Linear: 0 to 10 around 4
// by 0.5 becomes 2 to 7. Logarithmic: distances are ratios, so the factor is an exponent; 20 to
// 20000 around 200 by 0.5 becomes about 63 to 2000, with 200 still a third of the way along.
void PlotComponent::zoomAround (double factor, double xAnchor, std::optional<double> yAnchor, bool zoomX)
{
    auto x = xVisible, y = yVisible;
    if (zoomX)
    {
        const double anchor = xAnchor;
        if (xLogarithmic)
            x = ordered (anchor * std::pow (xVisible.getStart() / anchor, factor), anchor * std::pow (xVisible.getEnd() / anchor, factor));
        else
            x = ordered (anchor + (xVisible.getStart() - anchor) * factor, anchor + (xVisible.getEnd() - anchor) * factor);
    }
    if (yAnchor)
    {
        const double anchor = *yAnchor;
        y = ordered (anchor + (yVisible.getStart() - anchor) * factor, anchor + (yVisible.getEnd() - anchor) * factor);
    }
    // Not beyond a millionth of the full range, nor a hundred times it.
    const auto sensible = [] (juce::Range<double> r, juce::Range<double> full, bool logarithmic)
    {
        const double span = logarithmic ? std::log (r.getEnd() / r.getStart()) : r.getLength();
        const double fullSpan = logarithmic ? std::log (full.getEnd() / full.getStart()) : full.getLength();
        return span > fullSpan * 1e-6 && span < fullSpan * 100.0;
    };
    // One axis out of bounds stops the zoom of both.
    if (sensible (x, xFull, xLogarithmic) && sensible (y, yFull, false))
        setVisibleRange (x, y);
}
