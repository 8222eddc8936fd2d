/*
 * Turns the shown set, its views and its acoustics into the curves a plot draws.
 * ResultsPlotting::curves is the way in: it takes the visible range and the width in columns,
 * hands distortion and decay to helpers of their own, and gives the other kinds one curve per
 * selected response, with long time signals thinned to the width. The ShownResults methods settle
 * which response, phase, level reference and time span apply; the axes and legends ask them too,
 * so a change there reaches both. The shown state is only read, and an index beyond the views is
 * skipped.
 */
#include "ui/ResultsPlotting.h"

#include "ui/ResultsPalette.h"


#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace
{
    using namespace ResultsPalette;

    juce::String fromUtf8 (const std::string& text)
    {
        return juce::String::fromUTF8 (text.c_str());
    }
}

const char* const ResultsPlotting::noDistortionNote = "No distortion data: measure with a sweep";

// The switch has no default, which lets a compiler warn about a kind without a name; the return
// after it serves values outside the enumerators.
const char* resultsPlotName (ResultsPlotKind kind)
{
    switch (kind)
    {
        case ResultsPlotKind::impulse:     return "Impulse response";
        case ResultsPlotKind::energyTime:  return "Energy-time curve";
        case ResultsPlotKind::magnitude:   return "Magnitude";
        case ResultsPlotKind::phase:       return "Phase";
        case ResultsPlotKind::groupDelay:  return "Group delay";
        case ResultsPlotKind::decayCurves: return "Decay curves";
        case ResultsPlotKind::distortion:  return "Distortion";
    }
    return "Impulse response";
}

// ---- what is shown ---------------------------------------------------------------------------
int ShownResults::tableResponse() const
{
    // -1 stands for no response at all; callers test for it before they use the result as an
    // index.
    if (set == nullptr || set->responses.empty())
        return -1;
    // The lowest index counts, not the one selected first: { 4, 2 } gives 2. With nothing selected
    // the first response is taken.
    return selected.empty() ? 0 : *std::min_element (selected.begin(), selected.end());
}

const RoomAcoustics* ShownResults::tableAcoustics() const
{
    const int k = tableResponse();
    // The check turns away the -1 of tableResponse() as well as an index the acoustics do not
    // reach. The pointer returned leads into the acoustics vector and is good only as long as that
    // vector is.
    if (acoustics == nullptr || ! juce::isPositiveAndBelow (k, static_cast<int> (acoustics->size())))
        return nullptr;
    return &(*acoustics)[static_cast<size_t> (k)];
}

std::vector<float> ShownResults::shownPhase (int response) const
{
    if (set == nullptr || views == nullptr || ! juce::isPositiveAndBelow (response, static_cast<int> (frequencyViews().responses.size())))
        return {};
    const auto& view = frequencyViews().responses[static_cast<size_t> (response)];
    // Counted in samples, like peakSample: a chosen delay of 2.5 ms at 48000 Hz is 2.5 * 48000 /
    // 1000 = 120.
    const double removed = phaseDelay == PhaseDelay::none     ? 0.0
                         : phaseDelay == PhaseDelay::chosen   ? chosenDelayMs * set->sampleRate / 1000.0
                                                              : view.figures.peakSample;
    // The curve may come from the gated views, but the frequencies are those of the plain ones, so
    // both need the same grid.
    return displayedPhaseDegrees (view.curves[static_cast<size_t> (smoothing)].arrivalPhaseDegrees, views->frequencies,
                                  set->sampleRate, view.figures.peakSample, removed);
}

float ShownResults::etcReference() const
{
    // With an absolute level the reference is full scale, 1.0, so levels read as dBFS; otherwise
    // it is the set's peak. Without views it is 0, which addEtcMarks and the sample loop of
    // addTimeCurve test for before they take a logarithm.
    if (set != nullptr && set->absoluteLevel)
        return 1.0f;
    return views != nullptr ? views->setPeak : 0.0f;
}

std::vector<int> ShownResults::responsesWithDistortion() const
{
    std::vector<int> chosen;
    // Keeps the order of selected, and that order decides the shades: the first response found
    // gets the plain colours, later ones darker ones.
    if (set != nullptr)
        for (const int k : selected)
            if (k < static_cast<int> (set->responses.size()) && ! set->responses[static_cast<size_t> (k)].distortion.frequencyHz.empty())
                chosen.push_back (k);
    return chosen;
}

juce::Range<double> ShownResults::arrivalOfSelection() const
{
    juce::Range<double> span;
    if (set == nullptr || views == nullptr || ! (set->sampleRate > 0))
        return span;
    const double rate = set->sampleRate;
    // An empty juce::Range sits at 0, and a union with it would pull the span back to time zero.
    // The first span is therefore taken as it is: 95 to 400 and 110 to 600 ms give 95 to 600.
    bool first = true;
    for (const int k : selected)
    {
        if (k >= static_cast<int> (views->responses.size()) || k >= static_cast<int> (set->responses.size()))
            continue;
        const int peak = views->responses[static_cast<size_t> (k)].figures.peakSample;
        // The decay ends where it meets the noise; failing that, after its reverberation time.
        double decayEnd = std::numeric_limits<double>::quiet_NaN();
        if (acoustics != nullptr && k < static_cast<int> (acoustics->size()) && (*acoustics)[static_cast<size_t> (k)].valid)
        {
            const auto& result = (*acoustics)[static_cast<size_t> (k)];
            const auto& b = result.broadband;
            const double afterOnset = std::isfinite (b.truncationSeconds) ? b.truncationSeconds
                                    : std::isfinite (b.t30.seconds)       ? b.t30.seconds
                                    : std::isfinite (b.t20.seconds)       ? b.t20.seconds
                                                                          : b.edt.seconds;
            // Moves the time from after the onset to after the peak. With the onset at 0.010 s, a
            // decay of 0.5 s and the peak at sample 528 of 48000 Hz (0.011 s), it gives 0.499 s.
            decayEnd = result.onsetSeconds + afterOnset - peak / rate;
        }
        const auto s = arrivalSpanMs (peak, static_cast<int> (set->responses[static_cast<size_t> (k)].samples.size()), rate, decayEnd);
        const juce::Range<double> one { s.from, s.to };
        span = first ? one : span.getUnionWith (one);
        first = false;
    }
    return span;
}

// ---- colours -----------------------------------------------------------------------------------
juce::Colour ResultsPlotting::responseColour (int response)
{
    // Distinct colours for the first responses, then hues spread by the golden angle.
    static const juce::uint32 palette[] = { 0xff4fc3f7, 0xffffb74d, 0xff81c784, 0xffe57373, 0xffba68c8,
                                            0xfffff176, 0xff4db6ac, 0xfff06292, 0xffa1887f, 0xff90a4ae };
    constexpr int paletteSize = static_cast<int> (std::size (palette));
    // Only the upper end is checked, so response must not be negative.
    if (response < paletteSize)
        return juce::Colour (palette[response]);
    // Response 10 is the first to come here: 0.11 + 6.18034 = 6.29034, of which fmod keeps a hue
    // of 0.29034.
    const float hue = std::fmod (0.11f + 0.618034f * static_cast<float> (response), 1.0f);
    return juce::Colour::fromHSV (hue, 0.55f, 0.95f, 1.0f);
}

juce::Colour ResultsPlotting::bandColour (int row)
{
    constexpr int paletteSize = static_cast<int> (std::size (bands));
    // A row outside the palette, negative ones included, gets the broadband colour.
    return juce::isPositiveAndBelow (row, paletteSize) ? juce::Colour (bands[row]) : broadband;
}

// ---- curves ------------------------------------------------------------------------------------
namespace
{
    void addDecayCurves (const ShownResults& shown, std::vector<PlotComponent::Curve>& curves, double xMin, double xMax, int columns)
    {
        const auto* result = shown.tableAcoustics();
        if (result == nullptr || ! result->valid)
            return;
        const double step = result->decayStepSeconds;
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const auto add = [&] (const BandAcoustics& band, juce::Colour colour, const juce::String& name)
        {
            // The reference holds only until the next emplace_back, which may move the vector's
            // elements; each curve is therefore filled before another is added.
            auto& curve = curves.emplace_back();
            curve.colour = colour;
            curve.name = name;
            const int count = static_cast<int> (band.decayDb.size());
            // Starts a point before the visible range and ends a little after it, so that the line
            // does not stop short inside the plot. The limits to 0 and count keep the index within
            // decayDb.
            const int first = std::max (0, static_cast<int> (std::floor (xMin / step)) - 1);
            const int last = std::min (count, static_cast<int> (std::ceil (xMax / step)) + 2);
            // About two points per pixel column: the curves are smooth.
            const int stride = std::max (1, (last - first) / std::max (1, 2 * columns));
            for (int i = first; i < last; i += stride)
            {
                const float value = band.decayDb[static_cast<size_t> (i)];
                // Infinities become NaN too, so missing values reach the plot in one form.
                curve.points.push_back ({ static_cast<float> (step * i), std::isfinite (value) ? value : nan });
            }
        };
        for (size_t b = 0; b < result->bands.size(); ++b)
            add (result->bands[b], ResultsPlotting::bandColour (static_cast<int> (b)), fromUtf8 (result->bands[b].label));
        add (result->broadband, broadband, "Broadband");

        // The broadband's fitted lines over their evaluation ranges, drawn over its curve.
        const auto fits = broadbandFits (*result);
        for (size_t k = 0; k < fits.size(); ++k)
            if (std::isfinite (fits[k]->seconds))
            {
                auto& line = curves.emplace_back();
                line.colour = juce::Colour (fitColours[k]);
                // A fit is straight, so its two end points are enough. The curve gets no name;
                // showNotes names it from fitNames.
                line.points = { { static_cast<float> (fits[k]->fromSeconds), static_cast<float> (fits[k]->fromDb) },
                                { static_cast<float> (fits[k]->toSeconds), static_cast<float> (fits[k]->toDb) } };
            }
    }

    void addDistortionCurves (const ShownResults& shown, std::vector<PlotComponent::Curve>& curves)
    {
        const auto chosen = shown.responsesWithDistortion();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // Every THD first, under the harmonics (see thdThickness).
        for (const bool thd : { true, false })
            for (size_t n = 0; n < chosen.size(); ++n)
            {
                const auto& response = shown.set->responses[static_cast<size_t> (chosen[n])];
                const auto& d = response.distortion;
                const float darker = furtherResponseShade * static_cast<float> (n);
                // The THD pass runs once, with k = highestHarmonic - 1; the other runs from 0 to
                // highestHarmonic - 2, which is H2 up to the highest harmonic.
                for (int k = thd ? highestHarmonic - 1 : 0; k < (thd ? highestHarmonic : highestHarmonic - 1); ++k)
                {
                    // A harmonic without data yields an empty list, and so a named curve without
                    // points. The reference keeps the temporary vector alive for the rest of the
                    // loop body.
                    const auto& values = k < highestHarmonic - 1 ? (k < static_cast<int> (d.harmonicDb.size()) ? d.harmonicDb[static_cast<size_t> (k)]
                                                                                                                  : std::vector<double>())
                                                                 : d.thdDb;
                    auto& curve = curves.emplace_back();
                    // The shade grows with the place n in the selection: the third response is
                    // darkened by 2 * 0.45 = 0.9. pictureLegend works it out the same way and has
                    // to follow any change.
                    curve.colour = juce::Colour (harmonics[k]).darker (darker);
                    curve.name = fromUtf8 (response.name) + (k < highestHarmonic - 1 ? " H" + juce::String (k + 2) : juce::String (" THD"));
                    if (thd)
                    {
                        curve.thickness = thdThickness;
                        curve.dashed = true;
                    }
                    // Stops at the shorter of the two lists, so a level without its frequency is
                    // left out.
                    for (size_t i = 0; i < values.size() && i < d.frequencyHz.size(); ++i)
                        curve.points.push_back ({ static_cast<float> (d.frequencyHz[i]),
                                                  std::isfinite (values[i]) ? static_cast<float> (values[i]) : nan });
                }
            }
    }

    void addEtcMarks (const ShownResults& shown, std::vector<PlotComponent::Curve>& curves, int k, double xMin, double xMax)
    {
        const auto& views = *shown.views;
        const auto& figures = views.responses[static_cast<size_t> (k)].figures;
        if (const float reference = shown.etcReference(); figures.noiseFloorDb > -300.0f && reference > 0.0f)
        {
            // The noise floor as the window's figures measure it, across the visible time.
            const float level = figures.noiseFloorDb - 20.0f * std::log10 (reference);
            auto& floorLine = curves.emplace_back();
            floorLine.colour = noiseFloor;
            floorLine.points = { { static_cast<float> (xMin), level }, { static_cast<float> (xMax), level } };
        }
        if (shown.acoustics != nullptr && k < static_cast<int> (shown.acoustics->size()))
        {
            const auto& result = (*shown.acoustics)[static_cast<size_t> (k)];
            if (result.valid && std::isfinite (result.broadband.truncationSeconds))
            {
                // Where the broadband decay meets the noise: a line from the top of the plot down.
                const auto ms = static_cast<float> (1000.0 * (result.onsetSeconds + result.broadband.truncationSeconds));
                auto& mark = curves.emplace_back();
                mark.colour = truncation;
                mark.points = { { ms, 5.0f }, { ms, -300.0f } };
            }
        }
    }

    // The impulse response or the energy-time curve of one response over the visible time.
    void addTimeCurve (const ShownResults& shown, PlotComponent::Curve& curve, int k, double xMin, double xMax, int columns)
    {
        // Neither pointer nor k is tested here: ResultsPlotting::curves has checked them, and
        // relies on views made from the same set, with a response for each k.
        const auto& views = *shown.views;
        const auto& samples = shown.set->responses[static_cast<size_t> (k)].samples;
        const auto& view = views.responses[static_cast<size_t> (k)];
        const double rate = shown.set->sampleRate;
        const int count = static_cast<int> (samples.size());
        const bool impulse = shown.kind == ResultsPlotKind::impulse;
        const float reference = shown.etcReference();
        const double first = xMin * rate / 1000.0, last = xMax * rate / 1000.0;
        // Below two samples per column thinning gains nothing. At 48000 Hz and 800 columns, 10 ms
        // are 480 samples or 0.6 per column and are drawn whole; 1000 ms are 60 per column and are
        // thinned.
        if ((last - first) / columns < 2.0)
        {
            // Few samples: a line through every sample.
            const int i0 = std::max (0, static_cast<int> (std::floor (first)));
            const int i1 = std::min (count, static_cast<int> (std::ceil (last)) + 1);
            for (int i = i0; i < i1; ++i)
            {
                const float value = samples[static_cast<size_t> (i)];
                // A zero sample has no logarithm, so it is put at -300 dB, as is every sample when
                // there is no reference.
                const float y = impulse ? value
                                        : (value != 0.0f && reference > 0.0f ? 20.0f * std::log10 (std::abs (value) / reference) : -300.0f);
                curve.points.push_back ({ static_cast<float> (1000.0 * i / rate), y });
            }
        }
        else if (impulse)
        {
            // Fills bandLow and bandHigh and leaves points empty, so a thinned impulse response is
            // a band, not a line.
            decimateMinMax (samples.data(), count, view.envelope, first, last, columns, curve.bandLow, curve.bandHigh);
        }
        else
        {
            const auto etc = decimateEtcDb (samples.data(), count, view.envelope, first, last, columns, reference);
            // Each level stands at the middle of its column: over 0 to 800 ms in 400 columns, the
            // first lies at 1 ms and the last at 799 ms.
            for (int c = 0; c < columns; ++c)
                curve.points.push_back ({ static_cast<float> (xMin + (c + 0.5) * (xMax - xMin) / columns), etc[static_cast<size_t> (c)] });
        }
    }
}

std::vector<PlotComponent::Curve> ResultsPlotting::curves (const ShownResults& shown, double xMin, double xMax, int columns)
{
    std::vector<PlotComponent::Curve> curves;
    // Also keeps the helpers from dividing by a width of zero, as in a plot not laid out yet.
    if (shown.set == nullptr || columns <= 0)
        return curves;
    // Comes before the test of views because distortion is read from the set alone and can be
    // drawn without them.
    if (shown.kind == ResultsPlotKind::distortion)
    {
        addDistortionCurves (shown, curves);
        return curves;
    }
    if (shown.views == nullptr)
        return curves;
    if (shown.kind == ResultsPlotKind::decayCurves)
    {
        addDecayCurves (shown, curves, xMin, xMax, columns);
        return curves;
    }

    const auto& views = *shown.views;
    for (const int k : shown.selected)
    {
        if (k >= static_cast<int> (views.responses.size()))
            continue;
        auto& curve = curves.emplace_back();
        curve.colour = responseColour (k);
        curve.name = fromUtf8 (shown.set->responses[static_cast<size_t> (k)].name);
        if (shown.kind == ResultsPlotKind::impulse || shown.kind == ResultsPlotKind::energyTime)
        {
            // curve has to be complete before addEtcMarks runs: that adds to curves, after which
            // the reference may no longer be valid.
            addTimeCurve (shown, curve, k, xMin, xMax, columns);
            if (shown.kind == ResultsPlotKind::energyTime)
                addEtcMarks (shown, curves, k, xMin, xMax);
            continue;
        }

        const auto& frequencyCurves = shown.frequencyViews().responses[static_cast<size_t> (k)].curves[static_cast<size_t> (shown.smoothing)];
        // Held in a variable of its own because values may refer to it, and so it must last until
        // the points are added.
        const auto phase = shown.kind == ResultsPlotKind::phase ? shown.shownPhase (k) : std::vector<float>();
        const auto& values = shown.kind == ResultsPlotKind::magnitude ? frequencyCurves.magnitudeDb
                           : shown.kind == ResultsPlotKind::phase     ? phase
                                                                      : frequencyCurves.groupDelaySamples;
        // The factor showAxes uses for the group delay's scale; magnitude and phase pass through
        // unchanged.
        const double scale = shown.kind == ResultsPlotKind::groupDelay ? 1000.0 / shown.set->sampleRate : 1.0;
        // The whole curve is given whatever xMin and xMax are, since only the time and decay
        // curves are cut to the visible range.
        for (size_t i = 0; i < values.size() && i < views.frequencies.size(); ++i)
            curve.points.push_back ({ views.frequencies[i], static_cast<float> (values[i] * scale) });
    }
    return curves;
}

