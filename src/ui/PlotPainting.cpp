// The plot's drawing, layer by layer from the grid up: what is drawn is all computed before
// (the curves by their source, the legend's layout, the read-outs), so each layer only draws.
#include "ui/PlotComponent.h"

#include "ui/PlotStyle.h"

#include <cmath>

using namespace PlotStyle;

// Runs the layers from back to front. The fill of the whole bounds is required because the
// component is opaque. The note and the frame come last, so that grid lines and curves cannot
// cover them.
void PlotComponent::paint (juce::Graphics& g)
{
    g.fillAll (plotBackground.darker (0.3f));
    const auto area = getPlotArea();
    g.setColour (plotBackground);
    g.fillRect (area);

    paintGrid (g, area);
    paintLabels (g, area);
    paintHeading (g);
    paintCurves (g, area);
    paintLegend (g);
    paintReadouts (g, area);

    if (note.isNotEmpty())
    {
        g.setColour (textColour);
        g.setFont (juce::Font (labelFontHeight + 2.0f));
        g.drawText (note, area, juce::Justification::centred, true);
    }

    g.setColour (frameColour);
    g.drawRect (area, 1);
}

void PlotComponent::paintGrid (juce::Graphics& g, juce::Rectangle<int> area) const
{
    const auto xPixel = [this] (double x) { return static_cast<float> (xToPixel (x)); };
    const auto yPixel = [this] (double y) { return static_cast<float> (yToPixel (y)); };
    const auto left = static_cast<float> (area.getX()), right = static_cast<float> (area.getRight());
    const auto top = static_cast<float> (area.getY()), bottom = static_cast<float> (area.getBottom());

    g.setFont (tickFontHeight);

    // Vertical grid and x tick labels.
    if (xLogarithmic)
    {
        // With 600 pixels for 20 to 20000 a decade takes 200 pixels, so the multiples 1, 2 and 5
        // get labels. Above 400 pixels all nine do, and at 120 or fewer only the powers of ten.
        const double pixelsPerDecade = area.getWidth() / std::log10 (xVisible.getEnd() / xVisible.getStart());
        // Starts at the power of ten at or below the visible start, which must be above zero, as
        // setVisibleRange ensures. From 20 the loop begins at 10, skips 10 itself and draws 20, 30
        // and so on.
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
        // The count handed to niceStep is one per 90 pixels, 8 at a width of 720, and at least 2.
        const double step = niceStep (xVisible.getLength(), juce::jmax (2, area.getWidth() / 90));
        // The first tick is the first multiple of step in the range: a start of 0.7 and a step of
        // 0.5 give ceil (1.4) * 0.5 = 1.0. Ticks therefore keep their values while the plot is
        // panned.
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
}

void PlotComponent::paintLabels (juce::Graphics& g, juce::Rectangle<int> area) const
{
    const auto left = static_cast<float> (area.getX()), right = static_cast<float> (area.getRight());
    const auto top = static_cast<float> (area.getY()), bottom = static_cast<float> (area.getBottom());
    // Axis labels.
    g.setColour (textColour);
    g.setFont (labelFont());
    g.drawText (xLabel, juce::Rectangle<float> (left, bottom + 20.0f, right - left, 20.0f), juce::Justification::centred, false);
    {
        // Read upwards, centred on the plot area; a second line sits nearer the axis.
        const auto lines = yLabelLines();
        const int shown = juce::jmin (2, lines.size());
        // The label's span starts 2 pixels below the top of the plot area. When yLabelLength adds
        // the room beside the x axis's labels, the span grows only downwards, and its middle moves
        // down with it.
        const float length = yLabelLength(), middle = top + 2.0f + length / 2.0f;
        const float centre = 3.0f + static_cast<float> (shown * labelLineHeight) / 2.0f;
        juce::Graphics::ScopedSaveState saved (g);
        // The text is laid out in horizontal lines around (centre, middle) and turned a quarter
        // anticlockwise about that point. The saved state undoes the turn at the end of the block;
        // without it, later layers would be drawn rotated.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, centre, middle));
        for (int i = 0; i < shown; ++i)
        {
            // The last line shown takes all the remaining words: of three wrapped lines, the
            // second one drawn holds the second and third joined. drawFittedText may then squeeze
            // the text to 0.7 of its width.
            const auto text = i == shown - 1 ? lines.joinIntoString (" ", i) : lines[i];
            g.drawFittedText (text, juce::Rectangle<float> (centre - length / 2.0f, middle - static_cast<float> (shown * labelLineHeight) / 2.0f
                                                                + static_cast<float> (i * labelLineHeight),
                                                            length, static_cast<float> (labelLineHeight)).toNearestInt(),
                              juce::Justification::centred, 1, 0.7f);
        }
    }
}

void PlotComponent::paintHeading (juce::Graphics& g) const
{
    // The heading of a picture for a file.
    if (headingTitle.isNotEmpty())
    {
        // This strip is what getPlotArea leaves free above the axes. The title takes titleHeight -
        // 4 below a gap of 4, so the second line starts titleHeight below the top. A subtitle
        // without a title is not drawn, and headingHeight reserves nothing for it.
        const auto heading = getLocalBounds().removeFromTop (topMargin + headingHeight()).reduced (8, 0).withTrimmedTop (4);
        g.setColour (textColour);
        g.setFont (juce::Font (labelFontHeight + 1.0f, juce::Font::bold));
        g.drawFittedText (headingTitle, heading.withHeight (titleHeight - 4), juce::Justification::centredLeft, 1, 0.8f);
        g.setFont (juce::Font (tickFontHeight));
        g.drawFittedText (headingSubtitle, heading.withTrimmedTop (titleHeight - 4).withHeight (subtitleHeight - 2),
                          juce::Justification::centredLeft, 1, 0.8f);
    }
}

void PlotComponent::paintCurves (juce::Graphics& g, juce::Rectangle<int> area) const
{
    const auto xPixel = [this] (double x) { return static_cast<float> (xToPixel (x)); };
    const auto yPixel = [this] (double y) { return static_cast<float> (yToPixel (y)); };
    const auto left = static_cast<float> (area.getX()), right = static_cast<float> (area.getRight());
    const auto top = static_cast<float> (area.getY()), bottom = static_cast<float> (area.getBottom());

    // Curves, clipped to the plot area.
    {
        juce::Graphics::ScopedSaveState saved (g);
        // Points outside the visible range still get pixel positions, so the clip is what keeps
        // lines off the axis labels.
        g.reduceClipRegion (area);
        for (const auto& curve : curves)
        {
            g.setColour (curve.colour);
            if (! curve.bandHigh.empty())
            {
                // The band is filled as a polygon: the upper edge is added from left to right,
                // while the lower edge is collected and then walked backwards to close the shape.
                // A NaN in either value closes the current piece, and the next valid column starts
                // a new one.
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
                    // Both are read with the index of bandHigh, so bandLow must hold at least as
                    // many values.
                    const float high = curve.bandHigh[c], low = curve.bandLow[c];
                    if (std::isnan (high) || std::isnan (low))
                    {
                        if (open)
                            closeBand();
                        continue;
                    }
                    // Column c covers one pixel from left + c without going through xToPixel, so
                    // the band fits only the range and width its source was asked for. The half
                    // pixels keep a band with equal low and high one pixel tall.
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
                    // A logarithmic axis has no place for x at or below zero, so such a point
                    // breaks the line as NaN does.
                    if (std::isnan (p.y) || (xLogarithmic && p.x <= 0.0f))
                    {
                        open = false;
                        continue;
                    }
                    // The limit gives infinite or huge values a usable position: a y of minus
                    // infinity goes to bottom + 1000, and the line still leaves through the lower
                    // edge.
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
                    // The result already holds the outlines of the dashes at the curve's
                    // thickness, so it is filled, not stroked.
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
            // Clamping handles ends beyond the axis: infinity becomes the right edge, and 0 on a
            // logarithmic axis the left one. A range wholly outside ends with from equal to to and
            // is skipped.
            const float from = juce::jlimit (left, right, xPixel (range.getStart()));
            const float to = juce::jlimit (left, right, xPixel (range.getEnd()));
            if (to > from)
                g.fillRect (juce::Rectangle<float> (from, top, to - from, bottom - top));
        }
    }
}

void PlotComponent::paintLegend (juce::Graphics& g) const
{
    // Legend: a box in the top right corner, one line per entry, in columns when they are many.
    if (const auto layout = layOutLegend(); ! legend.empty())
    {
        // These sizes must equal those in layOutLegend, which computed the box and the column
        // width from them.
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
            // Entries fill one column downwards before the next begins: with 3 rows, entry 4 goes
            // to column 1, row 1, all counted from 0.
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
}

void PlotComponent::paintReadouts (juce::Graphics& g, juce::Rectangle<int> area) const
{
    const auto xPixel = [this] (double x) { return static_cast<float> (xToPixel (x)); };
    const auto top = static_cast<float> (area.getY()), bottom = static_cast<float> (area.getBottom());
    // The cursor and the markers, with their boxes in the plot's left corners.
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (area);
        // Letters go by position, so a marker turns from B into A when a third one is placed. A
        // marker outside the visible range stays in the list, and the clip hides its line.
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
        // Both boxes show the rows stored by updateReadouts, so a change that skipped it would
        // leave old values on screen.
        PlotReadout::draw (g, cursorRows, plotArea, true);
        PlotReadout::draw (g, markerRows, plotArea, false);
    }
}
