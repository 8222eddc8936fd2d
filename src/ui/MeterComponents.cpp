#include "ui/MeterComponents.h"

#include <cmath>

namespace
{
    const juce::Colour greenSegmentColour { 0xffa0ff48 };
    const juce::Colour yellowSegmentColour { 0xfffdfd18 };
    const juce::Colour redSegmentColour { 0xffff1414 };

    constexpr double yellowFromFraction = 5.0 / 7.0;   // -6 dB on the scale
    constexpr double redFromFraction = 6.0 / 7.0;      // -3 dB on the scale
}

//==============================================================================
MeterScale::MeterScale()
{
    const float levels[numPoints] = { -96.0f, -48.0f, -36.0f, -24.0f, -12.0f, -6.0f, -3.0f, 0.0f };

    for (int k = 0; k < numPoints; ++k)
        points[static_cast<size_t> (k)] = { static_cast<float> (k) / 7.0f, levels[k] };
}

const MeterScale& MeterScale::standard()
{
    static const MeterScale scale;
    return scale;
}

float MeterScale::toFraction (float db) const
{
    if (db <= points.front().db)
        return points.front().fraction;

    if (db >= points.back().db)
        return points.back().fraction;

    size_t lo = 0, hi = points.size() - 1;

    while (lo + 1 < hi)
    {
        const auto mid = (lo + hi) / 2;

        if (points[mid].db <= db)
            lo = mid;
        else
            hi = mid;
    }

    const auto& a = points[lo];
    const auto& b = points[hi];
    return a.fraction + (db - a.db) * (b.fraction - a.fraction) / (b.db - a.db);
}

//==============================================================================
float MeterBallistics::nextLevel (float currentDb, float peak, bool fresh) const
{
    float target = floorDb;

    // "! (peak > 0)" also sends a NaN peak to the floor instead of into the logarithm.
    if (fresh && peak > 0.0f)
    {
        target = 20.0f * static_cast<float> (std::log10 (static_cast<double> (peak)));
        target = target < floorDb ? floorDb : std::min (ceilingDb, target);
    }

    if (target >= currentDb)
        return target;

    return currentDb - std::min (decayDb, currentDb - target);
}

//==============================================================================
MeterSegments computeMeterSegments (float fraction, int border, int innerHeight)
{
    const auto h = static_cast<float> (innerHeight);
    const auto yAt = [&] (float reach) { return border + static_cast<int> ((1.0f - reach) * h); };

    MeterSegments s;

    if (fraction > 0.0f)
        s.green = { true, yAt (std::min (fraction, static_cast<float> (yellowFromFraction))), border + innerHeight };

    if (static_cast<double> (fraction) > yellowFromFraction)
        s.yellow = { true, yAt (std::min (fraction, static_cast<float> (redFromFraction))),
                     border + static_cast<int> (h * 2.0f / 7.0f) };

    if (static_cast<double> (fraction) > redFromFraction)
        s.red = { true, yAt (std::min (fraction, 1.0f)), border + static_cast<int> (h * 1.0f / 7.0f) };

    return s;
}

MeterLayout computeMeterLayout (int width, int height, int numVisible,
                                int leftMargin, int topMargin, int barGap, int maxBarWidth)
{
    const int n = juce::jmax (1, numVisible);

    MeterLayout l;
    l.barWidth = juce::jmin (((width - leftMargin) / n) / 2, maxBarWidth);
    if (l.barWidth < 1)
        l.barWidth = 0;

    l.barPitch = 2 * l.barWidth;
    l.barOffset = (width - (n - 1) * l.barPitch - l.barWidth - leftMargin) / 2;
    l.barHeight = height - 2 * topMargin - 2 * barGap;
    return l;
}

juce::StringArray makeChannelLabels (int numChannels)
{
    juce::StringArray result;

    if (numChannels <= 0)
        return result;

    if (numChannels <= 2)
    {
        result.add ("L");
        if (numChannels == 2)
            result.add ("R");
        return result;
    }

    for (int i = 0; i < numChannels; ++i)
        result.add (juce::String (i));

    return result;
}

//==============================================================================
void MeterBarComponent::updateLevel (float peak, bool fresh)
{
    const auto previous = levelDb;
    levelDb = ballistics.nextLevel (levelDb, peak, fresh);

    if (levelDb != previous)
        repaint();
}

void MeterBarComponent::paint (juce::Graphics& g)
{
    const int w = juce::jmax (0, getWidth() - 2 * border);
    const int h = juce::jmax (0, getHeight() - 2 * border);

    g.setColour (backgroundColour);
    g.fillRect (border, border, w, h);

    g.setColour (frameColour);
    g.drawRect (getLocalBounds().toFloat(), static_cast<float> (border));

    const auto segments = computeMeterSegments (scale.toFraction (levelDb), border, h);

    const auto fillSegment = [&] (const MeterSegment& s, juce::Colour colour)
    {
        if (s.drawn)
        {
            g.setColour (colour);
            g.fillRect (border, s.top, w, s.height());
        }
    };

    fillSegment (segments.green, greenSegmentColour);
    fillSegment (segments.yellow, yellowSegmentColour);
    fillSegment (segments.red, redSegmentColour);
}

//==============================================================================
MultiMeterComponent::MultiMeterComponent()
{
    setNumBars (2);
}

MultiMeterComponent::~MultiMeterComponent() = default;

void MultiMeterComponent::setNumBars (int n)
{
    for (auto& bar : bars)
        removeChildComponent (bar.get());

    bars.clear();

    for (int i = 0; i < juce::jmax (1, n); ++i)
    {
        auto bar = std::make_unique<MeterBarComponent>();
        bar->setBorder (barBorder);
        addAndMakeVisible (*bar);
        bars.push_back (std::move (bar));
    }

    // A shown count above the new number of bars would lay out bars that no longer exist.
    numVisible = juce::jmin (numVisible, getNumBars());
}

void MultiMeterComponent::setNumVisible (int n)
{
    numVisible = juce::jlimit (1, getNumBars(), n);

    for (int i = 0; i < getNumBars(); ++i)
        bars[static_cast<size_t> (i)]->setVisible (i < numVisible);

    resized();
}

void MultiMeterComponent::setTitle (const juce::String& text)
{
    title = text;
    repaint();
}

void MultiMeterComponent::setLabels (const juce::StringArray& newLabels)
{
    labels = newLabels;
    repaint();
}

void MultiMeterComponent::setBackgroundColour (juce::Colour c)
{
    backgroundColour = c;
    repaint();
}

void MultiMeterComponent::setTextColour (juce::Colour c)
{
    textColour = c;
    repaint();
}

void MultiMeterComponent::setFrameColour (juce::Colour c)
{
    frameColour = c;

    for (auto& bar : bars)
    {
        bar->setFrameColour (c);
        bar->repaint();
    }

    repaint();
}

void MultiMeterComponent::setBarBackgroundColour (juce::Colour c)
{
    for (auto& bar : bars)
    {
        bar->setBackgroundColour (c);
        bar->repaint();
    }
}

void MultiMeterComponent::updateBarLevel (int index, float peak, bool fresh)
{
    if (auto* bar = getBar (index))
        bar->updateLevel (peak, fresh);
}

MeterBarComponent* MultiMeterComponent::getBar (int index) const
{
    return juce::isPositiveAndBelow (index, getNumBars()) ? bars[static_cast<size_t> (index)].get()
                                                          : nullptr;
}

juce::Font MultiMeterComponent::labelFont (const juce::Font& defaultFont) const
{
    return numVisible > 8 ? defaultFont.withHeight (smallFontHeight) : defaultFont;
}

void MultiMeterComponent::resized()
{
    layout = computeMeterLayout (getWidth(), getHeight(), numVisible,
                                 leftMargin, topMargin, barGap, maxBarWidth);

    for (int i = 0; i < numVisible; ++i)
        bars[static_cast<size_t> (i)]->setBounds (layout.barOffset + leftMargin + i * layout.barPitch,
                                                  topMargin + barGap, layout.barWidth, layout.barHeight);

    repaint();
}

void MultiMeterComponent::paint (juce::Graphics& g)
{
    g.setColour (backgroundColour);
    g.fillRect (getLocalBounds());
    g.setColour (frameColour);
    g.drawRect (getLocalBounds(), 1);

    g.setColour (textColour);
    g.drawText (title, 0, 0, getWidth(), topMargin, juce::Justification::centred, false);

    g.setFont (labelFont (g.getCurrentFont()));

    const int labelY = topMargin + 2 * barGap + layout.barHeight;

    for (int i = 0; i < numVisible && i < labels.size(); ++i)
        g.drawText (labels[i],
                    layout.barOffset + leftMargin + layout.barWidth / 2 - leftMargin / 2 + i * layout.barPitch,
                    labelY, leftMargin, topMargin, juce::Justification::centred, false);

    if (g.getCurrentFont().getHeight() != smallFontHeight)
        g.setFont (g.getCurrentFont().withHeight (smallFontHeight));

    const auto& points = MeterScale::standard().getPoints();
    const int scaleStep = layout.barHeight / 7;

    for (const auto& point : points)
    {
        const int y = topMargin + barGap
                    + static_cast<int> ((1.0f - point.fraction) * static_cast<float> (layout.barHeight));
        g.drawText (juce::String::formatted ("%g", static_cast<double> (point.db)),
                    layout.barOffset, y - scaleStep / 2, leftMargin, scaleStep,
                    juce::Justification::centred, false);
    }

    g.setColour (frameColour);

    for (const auto& point : points)
    {
        int y = topMargin + barGap
              + static_cast<int> ((1.0f - point.fraction) * static_cast<float> (layout.barHeight));
        if (&point == &points.front())
            --y;   // the bottom mark sits on the bar's last row, not below it

        for (int i = 0; i < numVisible; ++i)
            g.fillRect (layout.barOffset + leftMargin - 2 + i * layout.barPitch, y, 2, 1);
    }
}
