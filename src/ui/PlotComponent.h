#pragma once
// One x-y plot: a frame with labelled axes and a grid (linear or logarithmic x), curves
// that a source decimates to the plot's pixel columns for the visible range, zoom with the
// mouse wheel (x; with Shift y; with Ctrl/Cmd both), pan by dragging and a double-click that
// returns to the full range. A cursor follows the mouse and reads the value of every named
// curve there; a click places a marker (two at most, the older one gives way), and the box of
// the markers gives their values and differences. Keys: the arrows move the last marker by a
// pixel (with Shift by ten), + and - zoom x around it, Home fits, Escape removes the markers.
// Ranges of x may be greyed out. A legend (names and colours of the
// curves) may sit in the plot's top right corner, and a note in its centre says why there is
// nothing to see. A picture of the plot for a file can carry a heading and a legend of its own.
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/PlotReadout.h"

#include <functional>
#include <optional>
#include <vector>

class PlotComponent : public juce::Component
{
public:
    // A curve in data units: a line through points (NaN y breaks it), or a band from low to
    // high over the plot's columns (one value per column of the plot area), or both. Curves are
    // drawn in their order, the last on top.
    struct Curve
    {
        juce::Colour colour;
        std::vector<juce::Point<float>> points;
        std::vector<float> bandLow, bandHigh;
        float thickness = 1.5f;   // of the line, in pixels
        bool dashed = false;
        juce::String name;        // read out by the cursor and markers; marks without one are not
    };

    // Curves for x from xMin to xMax spread over `columns` pixel columns.
    using CurveSource = std::function<std::vector<Curve> (double xMin, double xMax, int columns)>;

    PlotComponent();

    // Axes, labels and the full ranges that a double-click returns to; shows the full range.
    void setAxes (const juce::String& xLabel, bool xLogarithmic, juce::Range<double> xFull,
                  const juce::String& yLabel, juce::Range<double> yFull);
    void setCurveSource (CurveSource source);

    struct LegendEntry
    {
        juce::String text;
        juce::Colour colour;
        bool dashed = false;   // the curve's line is
    };
    // Both stay until replaced; empty ones are not drawn.
    void setLegend (std::vector<LegendEntry> entries);
    void setNote (const juce::String& text);
    const juce::String& getNote() const { return note; }
    const std::vector<LegendEntry>& getLegend() const { return legend; }

    // Ranges of x greyed out over the plot area, e.g. frequencies the excitation did not reach
    // (an end may lie beyond the axis, 0 or infinity). They stay until replaced.
    void setShadedRanges (std::vector<juce::Range<double>> ranges);
    const std::vector<juce::Range<double>>& getShadedRanges() const { return shadedRanges; }

    void setVisibleRange (juce::Range<double> x, juce::Range<double> y);
    juce::Range<double> getVisibleX() const { return xVisible; }
    juce::Range<double> getVisibleY() const { return yVisible; }
    void fitToFullRange();

    // Asks the source again (data or selection changed).
    void refreshCurves();

    juce::Rectangle<int> getPlotArea() const;
    // Where the legend is drawn (empty without one): a box of one column, or of more when the
    // entries do not fit the plot's height.
    juce::Rectangle<int> getLegendBounds() const;
    // Whether the axis labels are drawn whole: the y label takes a second line when one is
    // too long for the plot's height.
    bool axisLabelsFit() const;

    // The plot as a picture of its size for a file: a heading (a title and a second line)
    // above the axes and the given legend in place of the plot's own.
    juce::Image createPicture (const juce::String& title, const juce::String& subtitle,
                               std::vector<LegendEntry> pictureLegend);

    void paint (juce::Graphics& g) override;
    void resized() override;

    // What the cursor's and the markers' boxes show (empty when there is nothing to show).
    const std::vector<PlotReadout::Row>& getCursorReadout() const { return cursorRows; }
    const std::vector<PlotReadout::Row>& getMarkerReadout() const { return markerRows; }
    const std::vector<double>& getMarkers() const { return markers; }
    void placeMarker (double x);

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    // Called after every change of the visible range by the user.
    std::function<void()> onRangeChanged;

private:
    double xToPixel (double x) const;
    double pixelToX (double px) const;
    double yToPixel (double y) const;
    double pixelToY (double py) const;
    int headingHeight() const;
    float yLabelLength() const;             // room along the y axis for its label
    juce::StringArray yLabelLines() const;  // the y label, on one line or two
    struct LegendLayout
    {
        juce::Rectangle<float> box;
        int rows = 0;
        float columnWidth = 0.0f;
    };
    LegendLayout layOutLegend() const;
    // The drawing, layer by layer (PlotPainting.cpp).
    void paintGrid (juce::Graphics& g, juce::Rectangle<int> area) const;
    void paintLabels (juce::Graphics& g, juce::Rectangle<int> area) const;
    void paintHeading (juce::Graphics& g) const;
    void paintCurves (juce::Graphics& g, juce::Rectangle<int> area) const;
    void paintLegend (juce::Graphics& g) const;
    void paintReadouts (juce::Graphics& g, juce::Rectangle<int> area) const;
    // Zooms the visible range by factor around the anchors (y only when given).
    void zoomAround (double factor, double xAnchor, std::optional<double> yAnchor, bool zoomX);
    std::vector<PlotReadout::NamedCurve> namedCurves() const;
    void updateReadouts();

    juce::String xLabel, yLabel;
    bool xLogarithmic = false;
    juce::Range<double> xFull { 0.0, 1.0 }, yFull { 0.0, 1.0 };
    juce::Range<double> xVisible { 0.0, 1.0 }, yVisible { 0.0, 1.0 };
    CurveSource curveSource;
    std::vector<Curve> curves;
    std::vector<LegendEntry> legend;
    juce::String note;
    std::vector<juce::Range<double>> shadedRanges;
    juce::String headingTitle, headingSubtitle;   // set only while a picture is made

    juce::Range<double> xAtDragStart, yAtDragStart;
    std::optional<double> cursorX;
    std::vector<double> markers;   // A, then B
    std::vector<PlotReadout::Row> cursorRows, markerRows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlotComponent)
};
