/*
 * Sets up a plot for what is shown and words the texts around it. showAxes drives the live plot:
 * it picks titles and scales from the set, its views and its acoustics, then calls
 * showShadedRanges and showNotes, which hand the plot a complete list each time, so that nothing
 * of the previous kind remains. A missing set, views or acoustics leads to fallback scales, not to
 * an early exit. The picture texts only read the shown state, but pictureLegend also takes the
 * plot's legend back, so showNotes has to have run for the same state first.
 */
#include "ui/ResultsPlotting.h"

#include "ui/ResultsPalette.h"

#include "analysis/PlotScales.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

// The plot's axes, the ranges it greys out, its legend and note, and the texts that go with
// what is shown (the info line, the exported picture's heading and legend).
namespace
{
    using namespace ResultsPalette;

    // juce::String's plain char constructor expects ASCII, so a name with an umlaut would come out
    // garbled without this step.
    juce::String fromUtf8 (const std::string& text)
    {
        return juce::String::fromUTF8 (text.c_str());
    }

    // Distortion is left out although its axis is in hertz too: the picture's subtitle names no
    // smoothing or gate for it, and showShadedRanges asks for it separately.
    bool overFrequency (ResultsPlotKind kind)
    {
        return kind == ResultsPlotKind::magnitude || kind == ResultsPlotKind::phase || kind == ResultsPlotKind::groupDelay;
    }

    // juce::Range lifts an end below its start up to the start, so a scale with low above high
    // would become an empty range, not a reversed one.
    juce::Range<double> rangeOf (const ScaleRange& scale) { return { scale.low, scale.high }; }
}

// ---- axes, shades, legend ----------------------------------------------------------------------
void ResultsPlotting::showAxes (const ShownResults& shown, PlotComponent& plot)
{
    const auto* set = shown.set;
    const auto* views = shown.views;
    // The fallback keeps the divisions by rate finite and gives an empty plot an ordinary axis:
    // without a set, frequencies end at 48000 / 2 = 24000 Hz.
    const double rate = set != nullptr && set->sampleRate > 0 ? set->sampleRate : 48000.0;
    // Starting at 1 leaves the time axis some length when there is no set or its responses hold no
    // samples.
    size_t longest = 1;
    if (set != nullptr)
        for (const auto& r : set->responses)
            longest = std::max (longest, r.samples.size());
    const double lengthMs = 1000.0 * static_cast<double> (longest) / rate;
    const juce::Range<double> frequencies { gridLowestHz, rate / 2.0 };

    // The scales follow what the excitation reached: a sweep's range (not the deep, meaningless
    // levels of the greyed-out frequencies a narrow sweep leaves), else from 20 Hz up.
    double scaledLowHz = 20.0, scaledHighHz = std::numeric_limits<double>::infinity();
    // The end of the first unexcited range becomes the lower limit, though never below 20 Hz, and
    // the start of the last one the upper limit. With ranges up to 100 Hz and from 5000 Hz on, the
    // scales look at 100 to 5000.005 Hz.
    if (set != nullptr)
        if (const auto unexcited = unexcitedFrequencies (set->excitedLowHz, set->excitedHighHz); ! unexcited.empty())
        {
            scaledLowHz = std::max (scaledLowHz, unexcited.front().high);
            scaledHighHz = unexcited.back().low * (1.0 + 1e-6);   // the grid's float rounding
        }
    // Reads views without testing it, so it may run only where views is known to exist; both users
    // check first. The index counts points of the plain views' grid, which gated curves have to
    // share.
    const auto excited = [&] (size_t i) { return views->frequencies[i] >= scaledLowHz && views->frequencies[i] <= scaledHighHz; };
    // The values of every response's curve over the excited frequencies.
    const auto valuesOf = [&] (auto member, double scale)
    {
        // Stays empty without views, so the scale functions have to cope with an empty list.
        std::vector<float> values;
        if (views != nullptr)
            for (const auto& view : shown.frequencyViews().responses)
            {
                const auto& curve = view.curves[static_cast<size_t> (shown.smoothing)].*member;
                for (size_t i = 0; i < curve.size(); ++i)
                    if (excited (i))
                        values.push_back (static_cast<float> (curve[i] * scale));
            }
        return values;
    };

    switch (shown.kind)
    {
        case ResultsPlotKind::impulse:
        {
            // A set peak of zero would give an axis without height, so 1 is used then. The axis
            // leaves a tenth of room: a peak of 0.5 gives -0.55 to 0.55.
            const double peak = views != nullptr && views->setPeak > 0.0f ? views->setPeak : 1.0;
            plot.setAxes ("Time (ms)", false, { 0.0, lengthMs }, "Amplitude", { -1.1 * peak, 1.1 * peak });
            // Opens on the arrival and the decay of the selected responses, not on seconds of noise.
            if (const auto span = shown.arrivalOfSelection(); span.getLength() > 0.0)
                plot.setVisibleRange (span, plot.getVisibleY());
            break;
        }
        case ResultsPlotKind::energyTime:
        {
            // Takes the floor of each response, selected or not, so the level axis does not move
            // when the selection changes.
            std::vector<float> floors;
            if (views != nullptr)
                for (const auto& view : views->responses)
                    floors.push_back (view.figures.noiseFloorDb);
            const bool absolute = set != nullptr && set->absoluteLevel;
            plot.setAxes ("Time (ms)", false, { 0.0, lengthMs }, absolute ? "Level (dBFS)" : "Level (dB re the set's peak)",
                          rangeOf (energyTimeScale (shown.etcReference(), floors)));
            break;
        }
        case ResultsPlotKind::magnitude:
            plot.setAxes ("Frequency (Hz)", true, frequencies, "Magnitude (dB)", rangeOf (magnitudeScale (valuesOf (&FrequencyCurves::magnitudeDb, 1.0))));
            break;
        case ResultsPlotKind::phase:
        {
            // Unwrapped, a phase may span many turns: the scale follows the shown curves.
            std::vector<float> values;
            // shownPhase returns an empty curve for an index it cannot serve, so k needs no check
            // here.
            if (views != nullptr)
                for (const int k : shown.selected)
                {
                    const auto phase = shown.shownPhase (k);
                    for (size_t i = 0; i < phase.size(); ++i)
                        if (excited (i))
                            values.push_back (phase[i]);
                }
            plot.setAxes ("Frequency (Hz)", true, frequencies, "Phase (degrees)", rangeOf (phaseScale (values)));
            break;
        }
        case ResultsPlotKind::groupDelay:
            // Group delay is kept in samples: at 48000 Hz, 480 of them become 10 ms.
            // ResultsPlotting::curves applies the same factor, and the two must agree for the
            // curve to fit its axis.
            plot.setAxes ("Frequency (Hz)", true, frequencies, "Group delay (ms)",
                          rangeOf (groupDelayScale (valuesOf (&FrequencyCurves::groupDelaySamples, 1000.0 / rate))));
            break;
        case ResultsPlotKind::decayCurves:
        {
            // When decayScale gives no length, the axis takes that of the longest response,
            // divided by 1000 because this plot counts in seconds.
            const auto scale = decayScale (shown.acoustics != nullptr ? *shown.acoustics : std::vector<RoomAcoustics>());
            plot.setAxes ("Time after the onset (s)", false, { 0.0, scale.seconds > 0.0 ? scale.seconds : lengthMs / 1000.0 },
                          "Level (dB re the start of the decay)", rangeOf (scale.level));
            break;
        }
        case ResultsPlotKind::distortion:
        {
            const auto scale = set != nullptr ? distortionScale (*set) : DistortionScale { false, { 20.0, 20000.0 }, { -100.0, 0.0 } };
            plot.setAxes ("Excitation frequency (Hz)", true, rangeOf (scale.hz), "Level (dB re the linear response)", rangeOf (scale.level));
            break;
        }
    }
    showShadedRanges (shown, plot);
    showNotes (shown, plot);
}

void ResultsPlotting::showShadedRanges (const ShownResults& shown, PlotComponent& plot)
{
    const auto kind = shown.kind;
    const double rate = shown.set != nullptr && shown.set->sampleRate > 0 ? shown.set->sampleRate : 48000.0;
    std::vector<juce::Range<double>> shaded;
    if (overFrequency (kind) || kind == ResultsPlotKind::distortion)
    {
        if (shown.set != nullptr)
            for (const auto& range : unexcitedFrequencies (shown.set->excitedLowHz, shown.set->excitedHighHz))
                shaded.push_back (rangeOf (range));
    }
    else if ((kind == ResultsPlotKind::impulse || kind == ResultsPlotKind::energyTime) && shown.gate.on && shown.views != nullptr
             && juce::isPositiveAndBelow (shown.tableResponse(), static_cast<int> (shown.views->responses.size())))
    {
        // What the gate leaves out of the first selected response, around its peak.
        const double peakMs = 1000.0 * shown.views->responses[static_cast<size_t> (shown.tableResponse())].figures.peakSample / rate;
        // With the peak at sample 4800 and 48000 Hz, peakMs is 100; a gate of 5 ms before and 300
        // ms after greys 0 to 95 ms and all from 400 ms on. A gate reaching back past time zero
        // makes the first range empty, since juce::Range does not let its end fall below its
        // start.
        shaded = { { 0.0, peakMs - shown.gate.beforeMs }, { peakMs + shown.gate.afterMs, std::numeric_limits<double>::infinity() } };
    }
    plot.setShadedRanges (shaded);
}

void ResultsPlotting::showNotes (const ShownResults& shown, PlotComponent& plot)
{
    std::vector<PlotComponent::LegendEntry> legend;
    juce::String note;
    if (shown.kind == ResultsPlotKind::decayCurves)
    {
        // Without a valid result the legend stays empty, just as addDecayCurves then draws
        // nothing.
        if (const auto* result = shown.tableAcoustics(); result != nullptr && result->valid)
        {
            for (size_t b = 0; b < result->bands.size(); ++b)
                legend.push_back ({ fromUtf8 (result->bands[b].label), bandColour (static_cast<int> (b)) });
            legend.push_back ({ "Broadband", broadband });
            const auto fits = broadbandFits (*result);
            // The same test decides in addDecayCurves whether the line is drawn, so the legend
            // names no fit that is absent from the plot.
            for (size_t k = 0; k < fits.size(); ++k)
                if (std::isfinite (fits[k]->seconds))
                    legend.push_back ({ fitNames[k], juce::Colour (fitColours[k]) });
        }
    }
    else if (shown.kind == ResultsPlotKind::energyTime && shown.views != nullptr)
    {
        // Gathered over the whole selection, so that each kind of mark is named once however many
        // responses have it.
        bool floorShown = false, truncationShown = false;
        for (const int k : shown.selected)
        {
            // A floor of -300 dB or less counts as none. addEtcMarks draws by the same limit, so
            // the two have to change together.
            if (k < static_cast<int> (shown.views->responses.size()))
                floorShown = floorShown || shown.views->responses[static_cast<size_t> (k)].figures.noiseFloorDb > -300.0f;
            if (shown.acoustics != nullptr && k < static_cast<int> (shown.acoustics->size()))
            {
                const auto& result = (*shown.acoustics)[static_cast<size_t> (k)];
                truncationShown = truncationShown || (result.valid && std::isfinite (result.broadband.truncationSeconds));
            }
        }
        if (floorShown)
            legend.push_back ({ "Noise floor (RMS)", noiseFloor });
        if (truncationShown)
            legend.push_back ({ "Decay meets the noise", truncation });
    }
    else if (shown.kind == ResultsPlotKind::distortion && shown.set != nullptr)
    {
        // Holds only responses whose distortion has frequency points, which is why front() of
        // frequencyHz below has an element to return.
        const auto chosen = shown.responsesWithDistortion();
        if (chosen.empty())
            note = noDistortionNote;
        else
        {
            // A curve that starts above the lowest point (below it the analysis itself would show
            // as distortion) says from where; the valid range is the same for every response of a set.
            const auto& d = shown.set->responses[static_cast<size_t> (chosen.front())].distortion;
            // k counts the harmonics from H2 and ends with THD: for a highestHarmonic of 5, k = 0
            // to 3 are H2 to H5 and 4 is THD. It also indexes the palette's harmonics, so that
            // array needs at least highestHarmonic colours.
            for (int k = 0; k <= highestHarmonic - 1; ++k)
            {
                auto text = k < highestHarmonic - 1 ? "H" + juce::String (k + 2) : juce::String ("THD");
                // A harmonic without a stored limit takes 0, which adds nothing to its text.
                const double from = k < highestHarmonic - 1 ? (k < static_cast<int> (d.validFromHz.size()) ? d.validFromHz[static_cast<size_t> (k)] : 0.0)
                                                            : d.thdValidFromHz;
                // Infinity must be caught first, as it would also pass the comparison below and
                // cannot be rounded to an integer. With a lowest point of 20 Hz that comparison
                // starts at 20.02 Hz: a limit of 20.01 adds nothing, one of 40 gives "H2 valid
                // from 40 Hz".
                if (std::isinf (from))
                    text << " valid nowhere";
                else if (from > d.frequencyHz.front() * 1.001)
                    text << " valid from " << juce::roundToInt (from) << " Hz";
                legend.push_back ({ text, juce::Colour (harmonics[k]), k == highestHarmonic - 1 });
            }
        }
    }
    plot.setLegend (std::move (legend));
    plot.setNote (note);
}

// ---- texts and the exported picture ------------------------------------------------------------
juce::String ResultsPlotting::gateText (const ResponseGate& gate)
{
    return gate.on ? "Gate: " + juce::String (gate.beforeMs) + " ms before the peak to " + juce::String (gate.afterMs) + " ms after it, "
                         + gateShapeName (gate.shape)
                   : juce::String();
}

juce::String ResultsPlotting::phaseDelayText (const ShownResults& shown)
{
    switch (shown.phaseDelay)
    {
        case PhaseDelay::none:   return "Phase as measured";
        case PhaseDelay::chosen: return "Delay removed: " + juce::String (shown.chosenDelayMs, 3) + " ms";
        // Leaves the switch for the return after it, so that every path ends in a text.
        case PhaseDelay::arrival: break;
    }
    return "Delay removed: each response's arrival";
}

juce::String ResultsPlotting::pictureTitle (const ShownResults& shown)
{
    juce::String title = resultsPlotName (shown.kind);
    if (shown.set == nullptr)
        return title;
    const auto source = fromUtf8 (shown.set->source);
    // A source that is an absolute path is cut to its file name here, and pictureSubtitle gives
    // the path in full; any other source appears in the title alone.
    title << "  -  " << (juce::File::isAbsolutePath (source) ? juce::File (source).getFileName() : source);
    if (! shown.set->dateTime.empty())
        title << " of " << fromUtf8 (shown.set->dateTime);
    return title;
}

juce::String ResultsPlotting::pictureSubtitle (const ShownResults& shown)
{
    juce::StringArray parts;
    if (shown.set != nullptr && juce::File::isAbsolutePath (fromUtf8 (shown.set->source)))
        parts.add (fromUtf8 (shown.set->source));
    if (overFrequency (shown.kind))
    {
        parts.add ("Smoothing: " + juce::String (smoothingName (shown.smoothing)));
        if (shown.gate.on)
            parts.add (gateText (shown.gate));
        if (shown.kind == ResultsPlotKind::phase)
            parts.add (phaseDelayText (shown));
    }
    // tableResponse() is 0 or more only when there is a set with responses, so this test also
    // covers the use of shown.set below.
    if (shown.kind == ResultsPlotKind::decayCurves && shown.tableResponse() >= 0)
        parts.add ("Octave bands of " + fromUtf8 (shown.set->responses[static_cast<size_t> (shown.tableResponse())].name));
    return parts.joinIntoString ("   |   ");
}

std::vector<PlotComponent::LegendEntry> ResultsPlotting::pictureLegend (const ShownResults& shown, const PlotComponent& plot)
{
    // The bands of the decay curves are the plot's own legend; the harmonics are named with
    // their response; every other plot draws a curve per selected response.
    std::vector<PlotComponent::LegendEntry> legend;
    if (shown.set == nullptr)
        return legend;
    if (shown.kind == ResultsPlotKind::decayCurves)
        return plot.getLegend();
    if (shown.kind == ResultsPlotKind::distortion)
    {
        // Repeats the plot's entries for each response, so two responses with five entries make
        // ten. The shade follows the place n in this list, not the response's index, exactly as in
        // addDistortionCurves; the first response keeps the plain colours.
        const auto chosen = shown.responsesWithDistortion();
        const auto& own = plot.getLegend();
        for (size_t n = 0; n < chosen.size(); ++n)
            for (const auto& entry : own)
                legend.push_back ({ fromUtf8 (shown.set->responses[static_cast<size_t> (chosen[n])].name) + ": " + entry.text,
                                    entry.colour.darker (furtherResponseShade * static_cast<float> (n)), entry.dashed });
        return legend;
    }
    if (shown.views == nullptr)
        return legend;
    // Passes over the indices that ResultsPlotting::curves passes over, and takes the same
    // colours, so the legend matches the curves drawn.
    for (const int k : shown.selected)
        if (k < static_cast<int> (shown.views->responses.size()))
            legend.push_back ({ fromUtf8 (shown.set->responses[static_cast<size_t> (k)].name), responseColour (k) });
    return legend;
}

juce::String ResultsPlotting::describeSet (const MeasuredResponseSet* set, int entriesLeftOut, bool anyEntries)
{
    if (set == nullptr)
        return anyEntries ? "Select an entry of the list to show its responses."
                                  : "No responses yet: measure, or open a WAV file.";

    size_t longest = 0;
    for (const auto& r : set->responses)
        longest = std::max (longest, r.samples.size());
    // The longest response speaks for the set: 144000 samples at 48000 Hz read "3.000 s (144000
    // samples)". Without a sample rate the length is given as 0 s, which avoids a division by
    // zero.
    const double seconds = set->sampleRate > 0 ? static_cast<double> (longest) / set->sampleRate : 0.0;

    juce::StringArray parts;
    parts.add (fromUtf8 (set->source));
    if (! set->dateTime.empty())
        parts.add (fromUtf8 (set->dateTime));
    if (! set->type.empty())
        parts.add (fromUtf8 (set->type));
    const auto count = static_cast<int> (set->responses.size());
    parts.add (juce::String (count) + (count == 1 ? " response of " : " responses of ")
               + juce::String (seconds, 3) + " s (" + juce::String (static_cast<juce::int64> (longest)) + " samples)");
    parts.add (juce::String (set->sampleRate) + " Hz");
    if (set->calibration)
        parts.add ("Calibrated: " + fromUtf8 (set->calibration->fileName()));
    for (const auto& warning : set->warnings)   // each worded in full by the session, "Warning: ..."
        parts.add (fromUtf8 (warning.text));
    if (entriesLeftOut > 0)
        parts.add (juce::String (entriesLeftOut) + (entriesLeftOut == 1 ? " selected entry is" : " selected entries are")
                   + " at another sample rate and not shown");
    return parts.joinIntoString ("   |   ");
}
