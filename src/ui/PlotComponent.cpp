#include "ui/PlotComponent.h"

#include <cmath>

namespace
{
    const juce::Colour plotBackground { 0xff1c2226 };
    const juce::Colour frameColour { 0xff8e989b };
    const juce::Colour majorGrid { 0x50ffffff };
    const juce::Colour minorGrid { 0x20ffffff };
    const juce::Colour textColour { 0xffdde3e5 };
    const juce::Colour shadeColour { 0x66737d80 };
    const juce::Colour cursorColour { 0x90ffffff };
    const juce::Colour markerColour { 0xffffd54f };

    constexpr int leftMargin = 64, rightMargin = 16, topMargin = 10, bottomMargin = 44;
    constexpr float tickFontHeight = 13.0f;
    constexpr float labelFontHeight = 14.0f;
    constexpr int labelLineHeight = 17;        // a second line of the y label widens the left margin by one
    constexpr int titleHeight = 24, subtitleHeight = 18;
    constexpr float dashLengths[] = { 7.0f, 4.0f };

    juce::Font labelFont() { return juce::Font (labelFontHeight, juce::Font::bold); }

    // Words onto lines of at most `length` pixels; a word longer than that has a line of its own.
    juce::StringArray wrapWords (const juce::String& text, const juce::Font& font, float length)
    {
        juce::StringArray words, lines;
        words.addTokens (text, " ", {});
        words.removeEmptyStrings();
        juce::String line;
        for (const auto& word : words)
        {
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

    // 1, 2 or 5 times a power of ten, giving about `wanted` steps over span.
    double niceStep (double span, int wanted)
    {
        const double raw = span / wanted;
        const double magnitude = std::pow (10.0, std::floor (std::log10 (raw)));
        const double normal = raw / magnitude;
        return (normal < 1.5 ? 1.0 : normal < 3.0 ? 2.0 : normal < 7.0 ? 5.0 : 10.0) * magnitude;
    }

    juce::String linearTickText (double value, double step)
    {
        const int decimals = juce::jmax (0, static_cast<int> (-std::floor (std::log10 (step) + 1e-9)));
        if (std::abs (value) < step * 1e-6)
            value = 0.0;
        return juce::String (value, decimals);
    }

    juce::String frequencyText (double hz)
    {
        return hz >= 1000.0 ? juce::String (hz / 1000.0, hz >= 10000.0 || std::fmod (hz, 1000.0) == 0.0 ? 0 : 1) + "k"
                            : juce::String (hz, hz < 1.0 ? 2 : 0);
    }

    juce::Range<double> ordered (double a, double b)
    {
        return { juce::jmin (a, b), juce::jmax (a, b) };
    }
}

PlotComponent::PlotComponent()
{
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
    curves = curveSource && area.getWidth() > 0 ? curveSource (xVisible.getStart(), xVisible.getEnd(), area.getWidth())
                                                : std::vector<Curve>();
    updateReadouts();
    repaint();
}

std::vector<PlotReadout::NamedCurve> PlotComponent::namedCurves() const
{
    std::vector<PlotReadout::NamedCurve> named;
    for (const auto& curve : curves)
        if (curve.name.isNotEmpty() && ! curve.points.empty())
            named.push_back ({ curve.name, curve.colour, &curve.points });
    return named;
}

void PlotComponent::updateReadouts()
{
    const auto named = namedCurves();
    const auto xUnit = PlotReadout::unitOf (xLabel), yUnit = PlotReadout::unitOf (yLabel);
    cursorRows = cursorX ? PlotReadout::atCursor (named, *cursorX, xLogarithmic, xUnit, yUnit) : std::vector<PlotReadout::Row>();
    markerRows = PlotReadout::atMarkers (named, markers, xLogarithmic, xUnit, yUnit);
}

void PlotComponent::placeMarker (double x)
{
    if (markers.size() == 2)
        markers.erase (markers.begin());
    markers.push_back (x);
    updateReadouts();
    repaint();
}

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
    std::swap (legend, pictureLegend);
    auto picture = createComponentSnapshot (getLocalBounds(), true, 1.0f);
    std::swap (legend, pictureLegend);
    headingTitle.clear();
    headingSubtitle.clear();
    repaint();
    return picture;
}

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
void PlotComponent::paint (juce::Graphics& g)
{
    g.fillAll (plotBackground.darker (0.3f));
    const auto area = getPlotArea();
    g.setColour (plotBackground);
    g.fillRect (area);

    const auto xPixel = [this] (double x) { return static_cast<float> (xToPixel (x)); };
    const auto yPixel = [this] (double y) { return static_cast<float> (yToPixel (y)); };
    const auto left = static_cast<float> (area.getX()), right = static_cast<float> (area.getRight());
    const auto top = static_cast<float> (area.getY()), bottom = static_cast<float> (area.getBottom());

    g.setFont (tickFontHeight);

    // Vertical grid and x tick labels.
    if (xLogarithmic)
    {
        const double pixelsPerDecade = area.getWidth() / std::log10 (xVisible.getEnd() / xVisible.getStart());
        for (double decade = std::pow (10.0, std::floor (std::log10 (xVisible.getStart()))); decade <= xVisible.getEnd(); decade *= 10.0)
            for (int m = 1; m <= 9; ++m)
            {
                const double x = decade * m;
                if (x < xVisible.getStart() || x > xVisible.getEnd())
                    continue;
                g.setColour (m == 1 ? majorGrid : minorGrid);
                g.drawVerticalLine (juce::roundToInt (xPixel (x)), top, bottom);
                const bool labelled = m == 1 || ((m == 2 || m == 5) && pixelsPerDecade > 120.0) || pixelsPerDecade > 400.0;
                if (labelled)
                {
                    g.setColour (textColour);
                    g.drawText (frequencyText (x), juce::Rectangle<float> (xPixel (x) - 30.0f, bottom + 2.0f, 60.0f, 16.0f),
                                juce::Justification::centredTop, false);
                }
            }
    }
    else
    {
        const double step = niceStep (xVisible.getLength(), juce::jmax (2, area.getWidth() / 90));
        for (double x = std::ceil (xVisible.getStart() / step) * step; x <= xVisible.getEnd(); x += step)
        {
            g.setColour (majorGrid);
            g.drawVerticalLine (juce::roundToInt (xPixel (x)), top, bottom);
            g.setColour (textColour);
            g.drawText (linearTickText (x, step), juce::Rectangle<float> (xPixel (x) - 40.0f, bottom + 2.0f, 80.0f, 16.0f),
                        juce::Justification::centredTop, false);
        }
    }

    // Horizontal grid and y tick labels.
    {
        const double step = niceStep (yVisible.getLength(), juce::jmax (2, area.getHeight() / 50));
        for (double y = std::ceil (yVisible.getStart() / step) * step; y <= yVisible.getEnd(); y += step)
        {
            g.setColour (majorGrid);
            g.drawHorizontalLine (juce::roundToInt (yPixel (y)), left, right);
            g.setColour (textColour);
            g.drawText (linearTickText (y, step), juce::Rectangle<float> (0.0f, yPixel (y) - 8.0f, left - 6.0f, 16.0f),
                        juce::Justification::centredRight, false);
        }
    }

    // Axis labels.
    g.setColour (textColour);
    g.setFont (labelFont());
    g.drawText (xLabel, juce::Rectangle<float> (left, bottom + 20.0f, right - left, 20.0f), juce::Justification::centred, false);
    {
        // Read upwards, centred on the plot area; a second line sits nearer the axis.
        const auto lines = yLabelLines();
        const int shown = juce::jmin (2, lines.size());
        const float length = yLabelLength(), middle = top + 2.0f + length / 2.0f;
        const float centre = 3.0f + static_cast<float> (shown * labelLineHeight) / 2.0f;
        juce::Graphics::ScopedSaveState saved (g);
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, centre, middle));
        for (int i = 0; i < shown; ++i)
        {
            const auto text = i == shown - 1 ? lines.joinIntoString (" ", i) : lines[i];
            g.drawFittedText (text, juce::Rectangle<float> (centre - length / 2.0f, middle - static_cast<float> (shown * labelLineHeight) / 2.0f
                                                                + static_cast<float> (i * labelLineHeight),
                                                            length, static_cast<float> (labelLineHeight)).toNearestInt(),
                              juce::Justification::centred, 1, 0.7f);
        }
    }

    // The heading of a picture for a file.
    if (headingTitle.isNotEmpty())
    {
        const auto heading = getLocalBounds().removeFromTop (topMargin + headingHeight()).reduced (8, 0).withTrimmedTop (4);
        g.setColour (textColour);
        g.setFont (juce::Font (labelFontHeight + 1.0f, juce::Font::bold));
        g.drawFittedText (headingTitle, heading.withHeight (titleHeight - 4), juce::Justification::centredLeft, 1, 0.8f);
        g.setFont (juce::Font (tickFontHeight));
        g.drawFittedText (headingSubtitle, heading.withTrimmedTop (titleHeight - 4).withHeight (subtitleHeight - 2),
                          juce::Justification::centredLeft, 1, 0.8f);
    }

    // Curves, clipped to the plot area.
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (area);
        for (const auto& curve : curves)
        {
            g.setColour (curve.colour);
            if (! curve.bandHigh.empty())
            {
                juce::Path band;
                bool open = false;
                const auto columns = curve.bandHigh.size();
                std::vector<juce::Point<float>> lower;
                const auto closeBand = [&]
                {
                    for (auto it = lower.rbegin(); it != lower.rend(); ++it)
                        band.lineTo (*it);
                    band.closeSubPath();
                    lower.clear();
                    open = false;
                };
                for (size_t c = 0; c < columns; ++c)
                {
                    const float high = curve.bandHigh[c], low = curve.bandLow[c];
                    if (std::isnan (high) || std::isnan (low))
                    {
                        if (open)
                            closeBand();
                        continue;
                    }
                    const float x = left + static_cast<float> (c), yHigh = yPixel (high) - 0.5f, yLow = yPixel (low) + 0.5f;
                    if (! open)
                        band.startNewSubPath (x, yHigh);
                    band.lineTo (x + 1.0f, yHigh);
                    lower.push_back ({ x, yLow });
                    lower.push_back ({ x + 1.0f, yLow });
                    open = true;
                }
                if (open)
                    closeBand();
                g.fillPath (band);
            }

            if (! curve.points.empty())
            {
                juce::Path line;
                bool open = false;
                for (const auto& p : curve.points)
                {
                    if (std::isnan (p.y) || (xLogarithmic && p.x <= 0.0f))
                    {
                        open = false;
                        continue;
                    }
                    const juce::Point<float> q (xPixel (p.x), juce::jlimit (top - 1000.0f, bottom + 1000.0f, yPixel (p.y)));
                    if (open)
                        line.lineTo (q);
                    else
                        line.startNewSubPath (q);
                    open = true;
                }
                const juce::PathStrokeType stroke (curve.thickness);
                if (curve.dashed)
                {
                    juce::Path dashes;
                    stroke.createDashedStroke (dashes, line, dashLengths, 2);
                    g.fillPath (dashes);
                }
                else
                {
                    g.strokePath (line, stroke);
                }
            }
        }

        g.setColour (shadeColour);
        for (const auto& range : shadedRanges)
        {
            const float from = juce::jlimit (left, right, xPixel (range.getStart()));
            const float to = juce::jlimit (left, right, xPixel (range.getEnd()));
            if (to > from)
                g.fillRect (juce::Rectangle<float> (from, top, to - from, bottom - top));
        }
    }

    // Legend: a box in the top right corner, one line per entry, in columns when they are many.
    if (const auto layout = layOutLegend(); ! legend.empty())
    {
        constexpr float lineHeight = 17.0f, swatchWidth = 18.0f, padding = 6.0f;
        const auto& box = layout.box;
        g.setColour (plotBackground.withAlpha (0.85f));
        g.fillRect (box);
        g.setColour (frameColour.withAlpha (0.6f));
        g.drawRect (box, 1.0f);
        g.setFont (juce::Font (tickFontHeight));
        for (size_t i = 0; i < legend.size(); ++i)
        {
            const auto& entry = legend[i];
            const float x = box.getX() + layout.columnWidth * static_cast<float> (static_cast<int> (i) / layout.rows);
            const float y = box.getY() + padding / 2.0f + lineHeight * static_cast<float> (static_cast<int> (i) % layout.rows);
            g.setColour (entry.colour);
            const auto swatch = juce::Rectangle<float> (x + padding, y + lineHeight / 2.0f - 1.5f, swatchWidth, 3.0f);
            if (entry.dashed)
                for (float from = 0.0f; from < swatchWidth; from += dashLengths[0] + dashLengths[1])
                    g.fillRect (swatch.withTrimmedLeft (from).withWidth (juce::jmin (dashLengths[0], swatchWidth - from)));
            else
                g.fillRect (swatch);
            g.setColour (textColour);
            g.drawText (entry.text, juce::Rectangle<float> (x + swatchWidth + 2.0f * padding, y, layout.columnWidth - swatchWidth - 2.0f * padding, lineHeight),
                        juce::Justification::centredLeft, false);
        }
    }

    // The cursor and the markers, with their boxes in the plot's left corners.
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (area);
        for (size_t m = 0; m < markers.size(); ++m)
        {
            const float x = xPixel (markers[m]);
            g.setColour (markerColour);
            g.drawVerticalLine (juce::roundToInt (x), top, bottom);
            g.drawText (m == 0 ? "A" : "B", juce::Rectangle<float> (x + 3.0f, bottom - 18.0f, 14.0f, 16.0f), juce::Justification::centredLeft, false);
        }
        if (cursorX)
        {
            g.setColour (cursorColour);
            g.drawVerticalLine (juce::roundToInt (xPixel (*cursorX)), top, bottom);
        }
        const auto plotArea = area.toFloat();
        PlotReadout::draw (g, cursorRows, plotArea, true);
        PlotReadout::draw (g, markerRows, plotArea, false);
    }

    if (note.isNotEmpty())
    {
        g.setColour (textColour);
        g.setFont (juce::Font (labelFontHeight + 2.0f));
        g.drawText (note, area, juce::Justification::centred, true);
    }

    g.setColour (frameColour);
    g.drawRect (area, 1);
}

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

void PlotComponent::mouseUp (const juce::MouseEvent& e)
{
    // A click, not the end of a drag, places a marker.
    if (e.mouseWasClicked() && e.getNumberOfClicks() == 1 && getPlotArea().contains (e.getPosition()))
        placeMarker (pixelToX (e.position.x));
}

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
        const double factor = std::pow (xAtDragStart.getEnd() / xAtDragStart.getStart(), -dx);
        x = { xAtDragStart.getStart() * factor, xAtDragStart.getEnd() * factor };
    }
    else
    {
        x = xAtDragStart - dx * xAtDragStart.getLength();
    }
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
    const double factor = std::exp (-2.0 * static_cast<double> (wheel.deltaY));
    const bool zoomX = ! e.mods.isShiftDown() || e.mods.isCommandDown();
    const bool zoomY = e.mods.isShiftDown() || e.mods.isCommandDown();
    const auto before = std::make_pair (xVisible, yVisible);
    zoomAround (factor, pixelToX (e.position.x), zoomY ? std::optional<double> (pixelToY (e.position.y)) : std::nullopt, zoomX);
    if (std::make_pair (xVisible, yVisible) != before && onRangeChanged)
        onRangeChanged();
}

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
    if (sensible (x, xFull, xLogarithmic) && sensible (y, yFull, false))
        setVisibleRange (x, y);
}
