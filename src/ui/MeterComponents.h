#pragma once
// The two peak meters of the panel: a row of vertical bars with a dB scale on the left,
// channel labels underneath and a title on top. The scale lookup, the bar ballistics and the
// row layout are plain calculations, kept apart from the drawing.
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

// Maps a level in dB to a fraction of the bar height by linear interpolation between fixed
// points, ordered by increasing fraction and level.
class MeterScale
{
public:
    struct Point
    {
        float fraction;
        float db;
    };

    static constexpr int numPoints = 8;

    MeterScale();

    float toFraction (float db) const;
    const std::array<Point, numPoints>& getPoints() const { return points; }

    // The table every bar uses: -96, -48, -36, -24, -12, -6, -3, 0 dB at k/7 of the height.
    static const MeterScale& standard();

private:
    std::array<Point, numPoints> points;
};

// One bar's response to the peaks of successive timer ticks: instant rise, a fall of at most
// decayDb per tick, and the floor when no fresh peak arrived.
struct MeterBallistics
{
    float floorDb = -96.0f;
    float ceilingDb = 3.0f;
    float decayDb = 6.0f;

    // The level one tick after currentDb, given a linear peak and whether it is fresh.
    float nextLevel (float currentDb, float peak, bool fresh) const;
};

// Vertical extent of one coloured segment of a bar, in the bar's pixel coordinates.
struct MeterSegment
{
    bool drawn = false;
    int top = 0;
    int bottom = 0;
    int height() const { return juce::jmax (0, bottom - top); }
};

struct MeterSegments
{
    MeterSegment green, yellow, red;
};

// Where the green (to -6 dB), yellow (to -3 dB) and red segments reach for a bar filled to
// the given fraction, with the inner area starting at y = border and innerHeight high.
MeterSegments computeMeterSegments (float fraction, int border, int innerHeight);

// Sizes of the bar row of a meter, for a meter of the given size showing numVisible bars.
struct MeterLayout
{
    int barWidth = 0;
    int barPitch = 0;
    int barOffset = 0;
    int barHeight = 0;
};

MeterLayout computeMeterLayout (int width, int height, int numVisible,
                                int leftMargin, int topMargin, int barGap, int maxBarWidth);

// Labels under the bars: "L", "R" for up to two channels, else "0", "1", ... n - 1.
juce::StringArray makeChannelLabels (int numChannels);

//==============================================================================
class MeterBarComponent : public juce::Component
{
public:
    MeterBarComponent() = default;

    // One timer tick: moves the level and repaints only when it changed.
    void updateLevel (float peak, bool fresh);

    float getLevelDb() const { return levelDb; }

    void setBorder (int newBorder) { border = newBorder; }
    void setFrameColour (juce::Colour c) { frameColour = c; }
    void setBackgroundColour (juce::Colour c) { backgroundColour = c; }

    void paint (juce::Graphics& g) override;
    void resized() override {}

private:
    int border = 1;
    juce::Colour frameColour { 0xffd3d3d3 };
    juce::Colour backgroundColour { 0xff000000 };
    MeterBallistics ballistics;
    float levelDb = ballistics.floorDb;
    const MeterScale& scale = MeterScale::standard();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterBarComponent)
};

//==============================================================================
class MultiMeterComponent : public juce::Component
{
public:
    MultiMeterComponent();
    ~MultiMeterComponent() override;

    // Replaces all bars by n new ones (at least one: the layout divides by the bar count).
    void setNumBars (int n);
    // Shows the first n bars (limited to 1 ... number of bars) and lays them out.
    void setNumVisible (int n);

    void setTitle (const juce::String& text);
    void setLabels (const juce::StringArray& newLabels);
    void setBackgroundColour (juce::Colour c);
    void setTextColour (juce::Colour c);
    void setFrameColour (juce::Colour c);
    void setBarBackgroundColour (juce::Colour c);

    void updateBarLevel (int index, float peak, bool fresh);

    int getNumBars() const { return static_cast<int> (bars.size()); }
    int getNumVisible() const { return numVisible; }
    MeterBarComponent* getBar (int index) const;
    const MeterLayout& getLayout() const { return layout; }
    const juce::StringArray& getLabels() const { return labels; }
    const juce::String& getTitle() const { return title; }

    // The font of the channel labels: the given default, or height 10 from 9 visible bars on.
    juce::Font labelFont (const juce::Font& defaultFont) const;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    static constexpr float smallFontHeight = 10.0f;

    int topMargin = 30;
    int barGap = 4;
    int leftMargin = 30;
    int barBorder = 1;
    int maxBarWidth = 24;
    MeterLayout layout;
    juce::Colour backgroundColour { 0x00000000 };
    juce::Colour textColour { 0x00000000 };
    juce::Colour frameColour { 0x00000000 };
    juce::StringArray labels;
    juce::String title;
    int numVisible = 2;
    std::vector<std::unique_ptr<MeterBarComponent>> bars;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiMeterComponent)
};
