// The results window as the user sees it: a 2 x 2 set listed and described, plots that
// follow the selection, the smoothing and the mouse, the figures table, a damaged file's
// error, the PNG and CSV exports, its settings across a restart, a room's parameters and
// decay curves, harmonic distortion, and a picture of every plot; exports that are read without
// the window, the choosers' folders, the window at its minimum size, and every distortion
// curve seen.
#include "PanelTestSupport.h"

#include "analysis/Convolution.h"
#include "analysis/OutputWriters.h"
#include "analysis/ResponseFile.h"
#include "analysis/RoomAcoustics.h"
#include "common/HookedAlloc.h"
#include "measure/SweepGenerator.h"
#include "settings/ResultsKeys.h"
#include "settings/SettingsKeys.h"
#include "ui/PlotReadout.h"
#include "ui/ResultsWindow.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <complex>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <tuple>

// The results window's parts: its controls by their component IDs (their member names), what
// it shows through its public functions.
struct ResultsComponentTestAccess
{
    // Keeps a plain reference, so an accessor is valid only as long as the window it came from.
    // Tests that close and reopen the window therefore take a new accessor from makeWindow.
    explicit ResultsComponentTestAccess (ResultsComponent& c) : results (c) {}

    juce::ListBox& list() const { return child<juce::ListBox> ("responseList"); }
    PlotComponent& plot() const { return child<PlotComponent> ("plot"); }
    juce::ComboBox& plotCombo() const { return child<juce::ComboBox> ("plotCombo"); }
    juce::ComboBox& smoothingCombo() const { return child<juce::ComboBox> ("smoothingCombo"); }
    juce::Button& exportPngButton() const { return child<juce::Button> ("exportPngButton"); }
    juce::Button& exportCsvButton() const { return child<juce::Button> ("exportCsvButton"); }
    juce::Button& openButton() const { return child<juce::Button> ("openButton"); }
    juce::TableListBox& table() const { return child<juce::TableListBox> ("figuresTable"); }
    juce::TableListBox& acousticsTable() const { return child<juce::TableListBox> ("acousticsTable"); }
    juce::Label& acousticsLegend() const { return child<juce::Label> ("acousticsLegend"); }
    juce::ComboBox& phaseDelayCombo() const { return child<juce::ComboBox> ("phaseDelayCombo"); }
    juce::ListBox& historyList() const { return child<juce::ListBox> ("historyList"); }
    juce::Button& renameButton() const { return child<juce::Button> ("renameButton"); }
    juce::Button& removeButton() const { return child<juce::Button> ("removeButton"); }
    const std::vector<RoomAcoustics>* acoustics() const { return results.getAcoustics(); }
    // Reads a cell's text as the table shows it. A value whose evaluation range lies too close to
    // the noise carries a trailing "*", and parameterFlagged reports the same state without
    // parsing the text.
    juce::String parameter (int row, int column) const { return results.acousticsText (row, column); }
    bool parameterFlagged (int row, int column) const { return results.acousticsFlagged (row, column); }
    juce::Label& info() const { return child<juce::Label> ("infoLabel"); }
    juce::Label& status() const { return child<juce::Label> ("statusLabel"); }
    const ResponseSetViews* views() const { return results.getViews(); }
    juce::String figure (int row, int column) const { return results.figureText (row, column); }
    static juce::Colour colourOf (int k) { return ResultsComponent::colourOf (k); }

    // Item IDs are the enum values plus one, because a JUCE combo box uses ID 0 for "nothing
    // selected". The synchronous notification runs the change handler before this returns, so the
    // caller can look at the plot straight away. Choosing the plot already shown sends no
    // notification.
    void choosePlot (ResultsComponent::PlotKind kind) const
    {
        plotCombo().setSelectedId (static_cast<int> (kind) + 1, juce::sendNotificationSync);
    }
    // Same mapping as choosePlot: the enum value plus one is the item ID, and the handler has run
    // when this returns.
    void chooseSmoothing (Smoothing s) const
    {
        smoothingCombo().setSelectedId (static_cast<int> (s) + 1, juce::sendNotificationSync);
    }

    ResultsComponent& results;

    // A control anywhere in the window, by its ID.
    static juce::Component* find (juce::Component& parent, const juce::String& id)
    {
        // The direct children are compared before any of them is entered, so of two components
        // with one ID the child of this parent wins over one nested deeper in a sibling.
        for (auto* c : parent.getChildren())
            if (c->getComponentID() == id)
                return c;
        for (auto* c : parent.getChildren())
            if (auto* found = find (*c, id))
                return found;
        // Null means the ID exists nowhere below this parent; the loop above then goes on with the
        // next branch.
        return nullptr;
    }

private:
    // Looks the control up on each call instead of keeping a pointer. A dynamic_cast of null is
    // null, so a missing control and a control of another class end in the same failure.
    template <typename T>
    T& child (const juce::String& id) const
    {
        if (auto* c = dynamic_cast<T*> (find (results, id)))
            return *c;
        ADD_FAILURE() << "no " << id << " of the expected class";
        // A reference can't stand for "not found", so after recording the failure the run has to
        // stop here rather than go on with nothing to return.
        std::abort();
    }
};

namespace
{
    // An int, so that rate / 2 is a whole number of samples: 24000, half a second. Divisions that
    // need a fraction have a double on the other side.
    constexpr int rate = 48000;

    // A loopback-like 2 x 2 set: every path a delayed, slightly low-passed impulse with a
    // decaying tail and a little noise; the last path is noisy enough to be flagged.
    std::shared_ptr<const MeasuredResponseSet> loopbackSet()
    {
        auto set = std::make_shared<MeasuredResponseSet>();
        set->source = "Measurement";
        set->dateTime = "2026-12-13 17:41:06";
        set->type = "Sweep";
        set->signalSeconds = 1.0;
        set->sampleRate = rate;
        set->warnings = { { WarningCode::dropouts, "Warning: the audio device reported 1 dropout during the measurement." } };   // as the session words it
        const char* names[] = { "L → L", "L → R", "R → L", "R → R" };
        // The fixed seed gives the same noise on each run, which lets the tests compare measured
        // figures with fixed tolerances.
        std::mt19937 random (7);
        std::normal_distribution<double> normal;
        for (int k = 0; k < 4; ++k)
        {
            auto& r = set->responses.emplace_back();
            r.name = names[k];
            // The index counts inputs fastest: k = 2 is output 1 into input 0, the path named "R →
            // L". The names above must stay in this order.
            r.output = k / 2;
            r.input = k % 2;
            r.samples.assign (rate / 2, 0.0f);
            // Each path gets its own arrival, 240, 277, 314 and 351 samples, and its own gain,
            // 0.9, 0.75, 0.6 and 0.45. A figure shown in the wrong row therefore can't match by
            // accident.
            const int delay = 240 + 37 * k;
            const double noise = k == 3 ? 1e-2 : 1e-5;
            const double gain = 0.9 - 0.15 * k;
            for (size_t t = 0; t < r.samples.size(); ++t)
            {
                const double since = static_cast<double> (t) - delay;
                double value = noise * normal (random);
                // The impulse lands on the one sample where `since` is zero. The tail is a sine
                // and starts at zero there, so the sample at the delay keeps the path's gain, and
                // at 5 % of the gain the tail never competes with it as the peak.
                if (since >= 0.0)
                    value += gain * (since < 1.0 ? 1.0 : 0.0)
                           + 0.05 * gain * std::exp (-since / (400.0 * (k + 1))) * std::sin (0.05 * (k + 1) * since);
                r.samples[t] = static_cast<float> (value);
            }
        }
        // A warning of one response, as opposed to the set's own above: this one is expected in
        // the second row of the figures table, the set's in the info line.
        set->responses[1].warnings = { { WarningCode::clipping, "input 2 clipped during output 1" } };
        return set;
    }

    // A room's impulse response: Gaussian noise decaying exponentially with reverberation
    // time t60 after 10 ms of silence, over a steady noise floor floorDb below its start.
    MeasuredResponse roomResponse (const char* name, double t60, double floorDb, unsigned seed)
    {
        MeasuredResponse r;
        r.name = name;
        // 1.6 seconds, 76800 samples, twice the T60 the tests use. With T60 0.8 s a floor 90 dB
        // down is met after 0.8 x 90 / 60 = 1.2 s, still inside the response; a floor 35 dB down
        // is met after about 0.47 s.
        r.samples.assign (static_cast<size_t> (1.6 * rate), 0.0f);
        std::mt19937 random (seed);
        std::normal_distribution<double> normal;
        const int onset = rate / 100;
        // The floor is given relative to the start of the decay, which has the same factor of 0.3:
        // -35 dB gives 0.0178 of it.
        const double floorGain = std::pow (10.0, floorDb / 20.0);
        for (size_t t = 0; t < r.samples.size(); ++t)
        {
            const double since = (static_cast<double> (t) - onset) / rate;
            double value = floorGain * 0.3 * normal (random);
            // After t60 seconds the exponent is -ln 1000, so the amplitude has fallen to a
            // thousandth, which is the 60 dB that defines a reverberation time. The decay draws
            // its own random values and is added to the floor, so the floor runs on underneath it.
            if (since >= 0.0)
                value += 0.3 * std::exp (-std::log (1000.0) * since / t60) * normal (random);
            r.samples[t] = static_cast<float> (value);
        }
        return r;
    }

    // True where the second harmonic lies below 20 kHz, that is for f under 10 kHz. H2 is the last
    // harmonic to leave the range as f rises, so this is also the condition for a THD: where it is
    // false no harmonic has added to the power, and its logarithm would be minus infinity.
    bool k2Given (double f) { return 2.0 * f < 20000.0; }

    // Harmonics falling with their order and rising towards low frequencies, at twelve points
    // per octave from 20 Hz; a harmonic beyond 20 kHz is not given.
    DistortionCurves syntheticDistortion()
    {
        DistortionCurves d;
        // NaN stands for "not given". It is stored rather than left out, so that each harmonic's
        // list keeps one entry per frequency and an index means the same frequency in all of them.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        d.harmonicDb.resize (4);
        for (int i = 0; i < 120; ++i)
        {
            // The half step puts each point in the middle of its twelfth of an octave. 120 points
            // cover ten octaves, from 20.6 Hz to about 19.9 kHz.
            const double f = 20.0 * std::pow (2.0, (i + 0.5) / 12.0);
            d.frequencyHz.push_back (f);
            double power = 0.0;
            for (int k = 2; k <= 5; ++k)
            {
                // H2 starts at -30 dB at 20 Hz, each further order lies 12 dB lower, and a decade
                // of frequency takes off 8 dB: H3 at 200 Hz is -30 - 12 - 8 = -50 dB. The distinct
                // levels keep the curves apart on the plot.
                const double level = -30.0 - 12.0 * (k - 2) - 8.0 * std::log10 (f / 20.0);
                const bool given = k * f < 20000.0;
                d.harmonicDb[static_cast<size_t> (k - 2)].push_back (given ? level : nan);
                if (given)
                    power += std::pow (10.0, level / 10.0);
            }
            // The harmonics add as powers. A sum of 0.001 reads as 3.16 % here and as -30 dB in
            // the next line, so both lists describe the same distortion.
            d.thdPercent.push_back (k2Given (f) ? 100.0 * std::sqrt (power) : nan);
            d.thdDb.push_back (k2Given (f) ? 10.0 * std::log10 (power) : nan);
        }
        return d;
    }

    // A room (T60 0.8 s, noise 90 dB down) and a noisy one whose late decay is lost in the noise.
    std::shared_ptr<MeasuredResponseSet> roomSet()
    {
        // Returned writable, unlike loopbackSet, so that a test can put distortion curves on a
        // response before showing the set. The fixed seeds repeat the noise.
        auto set = std::make_shared<MeasuredResponseSet>();
        set->source = "Measurement";
        set->type = "Sweep";
        set->sampleRate = rate;
        set->responses.push_back (roomResponse ("Room", 0.8, -90.0, 11));
        set->responses.push_back (roomResponse ("Noisy room", 0.8, -35.0, 12));
        return set;
    }

    // A plain split at commas without any handling of quotes, enough as long as the response names
    // in these tests contain no comma.
    std::vector<std::string> csvFields (const juce::String& line)
    {
        std::vector<std::string> fields;
        std::stringstream in (line.toStdString());
        std::string field;
        while (std::getline (in, field, ','))
            fields.push_back (field);
        // getline gives no last field when the line ends in a comma: "a,b," would yield two. The
        // empty field is added here, because a value that could not be computed is written as an
        // empty field and the tests count the columns.
        if (line.endsWithChar (','))
            fields.emplace_back();
        return fields;
    }

    // Compares exactly, pixel for pixel. The tests use it both ways: to prove that an action
    // changed the plot, and that a zoom or an export left nothing behind. The sizes come first, so
    // the loops never read beyond the second image.
    bool sameImage (const juce::Image& a, const juce::Image& b)
    {
        if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
            return false;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }

    // Pixels of the plot area close to a colour.
    int pixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
    {
        // A channel may differ by up to 39 of 255, so the blended edges of a thin line count as
        // well. The area must be in the image's own coordinates: for a picture of the whole window
        // the plot's position has to be added first.
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto p = image.getPixelAt (x, y);
                if (std::abs (p.getRed() - colour.getRed()) < 40 && std::abs (p.getGreen() - colour.getGreen()) < 40
                    && std::abs (p.getBlue() - colour.getBlue()) < 40)
                    ++count;
            }
        return count;
    }

    // Builds an event to hand straight to a component's mouse handler, in that component's
    // coordinates; the real mouse is not involved. Giving `downAt` sets where the button went down
    // and also marks the event as dragged. Without it the button went down at the same point,
    // which makes the event a click.
    juce::MouseEvent mouseAt (juce::Component& target, juce::Point<float> at, juce::ModifierKeys mods, int clicks = 1,
                              std::optional<juce::Point<float>> downAt = {})
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &target, &target, now, downAt.value_or (at), now, clicks, downAt.has_value());
    }

    // Moves the mouse over the plot to `fraction` of its area's width; the frequency there.
    double moveCursorTo (PlotComponent& plot, float fraction)
    {
        const auto area = plot.getPlotArea().toFloat();
        const float px = area.getX() + fraction * area.getWidth();
        plot.mouseMove (mouseAt (plot, { px, area.getCentreY() }, {}));
        const auto visible = plot.getVisibleX();
        // The frequency axis is logarithmic, so equal widths are equal ratios: on an axis from 20
        // Hz to 20 kHz, half the width is 20 x 1000^0.5 = 632 Hz. On a plot over time the result
        // has no meaning, and the caller ignores it.
        return visible.getStart() * std::pow (visible.getEnd() / visible.getStart(), (px - area.getX()) / area.getWidth());
    }

    // The words of a read-out's row ("L → L   -1.23 dB").
    juce::StringArray wordsOf (const juce::String& text)
    {
        // Empty pieces are dropped, so runs of blanks count as one. "L → L   -1.23 dB" becomes
        // five words with the number at index 3, or second from the end, which also holds for
        // names of another length.
        juce::StringArray words;
        words.addTokens (text, " ", {});
        words.removeEmptyStrings();
        return words;
    }

    void savePng (const juce::Image& image, const juce::File& file)
    {
        file.getParentDirectory().createDirectory();
        // A FileOutputStream appends to a file that exists, so a picture from an earlier run has
        // to go first, or the new one would be written behind it.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }
}

class ResultsWindowTest : public PanelTest
{
protected:
    // The window was given a raw pointer to the settings and refers to the dialogs, so it has to
    // go first, while the fixture still has both. Left to the member's own destructor, it would
    // outlive the base class's TearDown.
    void TearDown() override
    {
        window.reset();
        PanelTest::TearDown();
    }

    // Creates the window and gathers its error messages in `errors` instead of opening boxes. The
    // new window is built before an old one in `window` is destroyed, so tests that reopen it call
    // window.reset() themselves first.
    ResultsComponentTestAccess makeWindow()
    {
        window = std::make_unique<ResultsWindow> (settings.get(), dialogs);
        dialogs.onError = [this] (const juce::String& message) { errors.add (message); };
        return ResultsComponentTestAccess (window->getResults());
    }

    // Shows the set and waits for its views.
    void show (std::shared_ptr<const MeasuredResponseSet> set)
    {
        // The views come from a worker whose result arrives through the message loop, so the loop
        // has to run for the wait to end. The extra 50 ms let follow-up messages and repaints
        // through before a picture is taken. An ASSERT in here ends this helper, not the test that
        // called it.
        window->showResponses (std::move (set));
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! window->getResults().isComputing(); }, 20000));
        runMessageLoopFor (50);
    }

    // One response, "L → L", of half a second of silence, for a test to fill.
    static std::shared_ptr<MeasuredResponseSet> oneSilentResponse()
    {
        // Returned writable: the test sets its samples first and shows the set afterwards. With
        // silence everywhere else, the spectrum can be written down as a formula of the few
        // samples set.
        auto set = std::make_shared<MeasuredResponseSet>();
        set->source = "Measurement";
        set->sampleRate = rate;
        auto& r = set->responses.emplace_back();
        r.name = "L → L";
        r.samples.assign (rate / 2, 0.0f);
        return set;
    }

    // The window as the user sees it, in the build folder's "screenshots".
    void saveWindowScreenshot (const char* name)
    {
        const auto shot = juce::File::getCurrentWorkingDirectory().getChildFile ("screenshots").getChildFile (name);
        savePng (window->getResults().createComponentSnapshot (window->getResults().getLocalBounds()), shot);
        std::cout << "results screenshot: " << shot.getFullPathName() << std::endl;
    }

    juce::Image plotPicture (ResultsComponentTestAccess& access) const
    {
        // A picture in the plot's own coordinates, so getPlotArea applies to it directly, unlike a
        // picture of the whole window.
        return access.plot().createComponentSnapshot (access.plot().getLocalBounds());
    }

    std::unique_ptr<ResultsWindow> window;
    juce::StringArray errors;
};

//==============================================================================
TEST_F (ResultsWindowTest, ListsTheResponsesWithTheSetAndTheirFigures)
{
    auto access = makeWindow();
    const auto set = loopbackSet();
    // Calls showResponses itself instead of show(), which would run the message loop until the
    // work is done and leave no moment to see the computing state.
    window->showResponses (set);
    // The views are computed away from the message thread: nothing is there yet.
    EXPECT_TRUE (window->getResults().isComputing());
    EXPECT_TRUE (window->isVisible());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! window->getResults().isComputing(); }, 20000));

    ASSERT_EQ (access.list().getModel()->getNumRows(), 4);
    // A new set arrives with all four of its responses selected, before the user has clicked
    // anything.
    EXPECT_EQ (access.list().getNumSelectedRows(), 4);
    EXPECT_EQ (access.table().getModel()->getNumRows(), 4);

    const auto info = access.info().getText();
    for (const auto* part : { "Measurement", "2026-12-13 17:41:06", "Sweep", "4 responses of 0.500 s (24000 samples)",
                              "48000 Hz", "Warning: the audio device reported 1 dropout" })
        EXPECT_TRUE (info.contains (juce::String::fromUTF8 (part))) << info << " lacks " << part;
    // The set's warning already begins with the word, so the info line must not put a second one
    // in front.
    EXPECT_FALSE (info.contains ("Warning: Warning")) << info;

    for (int k = 0; k < 4; ++k)
    {
        SCOPED_TRACE (k);
        EXPECT_EQ (access.figure (k, 1), juce::String::fromUTF8 (set->responses[static_cast<size_t> (k)].name.c_str()));
        // Column 3 is the peak's sample and column 4 the same place in milliseconds with three
        // decimals: the first path's 240 samples are 5.000 ms, the second's 277 are 5.771 ms.
        EXPECT_EQ (access.figure (k, 3), juce::String (240 + 37 * k));
        EXPECT_EQ (access.figure (k, 4), juce::String (1000.0 * (240 + 37 * k) / rate, 3));
        // The peak's level follows from the gain alone: 0.9 is -0.92 dB, 0.45 is -6.94 dB. The
        // tolerance leaves room for the noise that lands on the peak sample, which counts most on
        // the last path.
        EXPECT_NEAR (access.figure (k, 2).getDoubleValue(), 20.0 * std::log10 (0.9 - 0.15 * k), 0.2);
    }
    // Noise at -100 dB and -40 dB; only the last path is flagged.
    EXPECT_NEAR (access.figure (0, 5).getDoubleValue(), -100.0, 1.0);
    EXPECT_NEAR (access.figure (3, 5).getDoubleValue(), -40.0, 1.0);
    EXPECT_FALSE (access.figure (0, 6).contains ("low"));
    // The last path's peak of about -7 dB over noise at -40 dB leaves about 33 dB, below the 40 dB
    // the warning names. The first path has about 99 dB.
    EXPECT_TRUE (access.figure (3, 6).endsWith ("(low)"));
    EXPECT_EQ (access.figure (3, 7), "peak-to-noise below 40 dB");
    EXPECT_EQ (access.figure (1, 7), "input 2 clipped during output 1");
    EXPECT_TRUE (errors.isEmpty());
}

TEST_F (ResultsWindowTest, SelectionSmoothingAndMouseChangeThePlot)
{
    auto access = makeWindow();
    show (loopbackSet());
    // The plot and the smoothing are set explicitly, so that the later change to one octave is a
    // real change and not the state the window opened in.
    access.choosePlot (ResultsComponent::PlotKind::magnitude);
    access.chooseSmoothing (Smoothing::none);
    runMessageLoopFor (50);

    const auto all = plotPicture (access);
    // selectRow deselects the other rows unless told otherwise, so one curve remains. The colour
    // belongs to the response and not to its place in the selection: row 2 is drawn in colour 2
    // even when it is alone.
    access.list().selectRow (2);
    const auto one = plotPicture (access);
    EXPECT_FALSE (sameImage (all, one));
    const auto area = access.plot().getPlotArea();
    EXPECT_EQ (pixelsNear (one, area, access.colourOf (0)), 0);
    EXPECT_GT (pixelsNear (one, area, access.colourOf (2)), 200);

    access.chooseSmoothing (Smoothing::octave1);
    const auto smoothed = plotPicture (access);
    EXPECT_FALSE (sameImage (one, smoothed));
    // The choice is in the settings at once and as the text the user reads, not as an enum number.
    EXPECT_EQ (settings->getValue (ResultsKeys::smoothing), "1/1 octave");

    // Zoom in around the middle with the wheel: the visible x range narrows there.
    auto& plot = access.plot();
    const auto fullX = plot.getVisibleX(), fullY = plot.getVisibleY();
    const auto centre = area.getCentre().toFloat();
    // The braces set the remaining members to zero or false, so that deltaY alone describes the
    // turn of the wheel.
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.5f;
    plot.mouseWheelMove (mouseAt (plot, centre, {}), wheel);
    // On a logarithmic axis a zoom shows in the ratio of the two ends, not in their distance. A
    // range of 1000:1 has to shrink to less than 500:1.
    EXPECT_LT (plot.getVisibleX().getEnd() / plot.getVisibleX().getStart(), fullX.getEnd() / fullX.getStart() / 2.0);
    EXPECT_EQ (plot.getVisibleY(), fullY);
    const auto zoomed = plotPicture (access);
    EXPECT_FALSE (sameImage (smoothed, zoomed));

    // Shift zooms y only; a drag pans; a double-click fits again.
    const auto zoomedX = plot.getVisibleX();
    plot.mouseWheelMove (mouseAt (plot, centre, juce::ModifierKeys (juce::ModifierKeys::shiftModifier)), wheel);
    EXPECT_EQ (plot.getVisibleX(), zoomedX);
    EXPECT_LT (plot.getVisibleY().getLength(), fullY.getLength());

    // A drag is a press followed by a move that still names the pressed point. Pulling 100 pixels
    // to the right carries the curve along, so lower frequencies come into view and the visible
    // start drops.
    plot.mouseDown (mouseAt (plot, centre, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    plot.mouseDrag (mouseAt (plot, centre + juce::Point<float> (100.0f, 0.0f),
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1, centre));
    EXPECT_LT (plot.getVisibleX().getStart(), zoomedX.getStart());

    plot.mouseDoubleClick (mouseAt (plot, centre, {}, 2));
    EXPECT_EQ (plot.getVisibleX(), fullX);
    EXPECT_EQ (plot.getVisibleY(), fullY);
    // Comparing pictures as well as ranges proves that the fit leaves no trace of the zoom and the
    // pan, and that the smoothing chosen before them stayed.
    EXPECT_TRUE (sameImage (smoothed, plotPicture (access)));
}

TEST_F (ResultsWindowTest, ImpulseResponseZoomedToSamplesDrawsEverySample)
{
    auto access = makeWindow();
    show (loopbackSet());
    access.choosePlot (ResultsComponent::PlotKind::impulse);
    access.list().selectRow (0);
    auto& plot = access.plot();
    // 24000 samples at 48 kHz last 500 ms: the plot opens on the whole response.
    EXPECT_NEAR (plot.getVisibleX().getEnd(), 500.0, 1e-9);

    // 5 ms around the first path's peak at 5 ms: its impulse reaches 0.9.
    plot.setVisibleRange ({ 4.9, 5.1 }, plot.getVisibleY());
    const auto picture = plotPicture (access);
    const auto area = plot.getPlotArea();
    // Turns the amplitude 0.9 into a pixel row. Rows count downwards while the axis counts
    // upwards, so the distance is taken from the area's bottom edge. The band of six rows checked
    // below allows for rounding and the width of the line.
    const int peakRow = juce::roundToInt (area.getBottom() - (0.9 - plot.getVisibleY().getStart()) / plot.getVisibleY().getLength() * area.getHeight());
    EXPECT_GT (pixelsNear (picture, area.withY (peakRow - 3).withHeight (6), access.colourOf (0)), 0);
}

//==============================================================================
// A long file's samples are read on the worker: openFile returns at once with the reading in
// the status line, the set shown before stays until the new one is read, and a second file
// opened meanwhile takes the first one's place.
TEST_F (ResultsWindowTest, ALongFileIsReadOnTheWorkerWhileTheWindowGoesOn)
{
    auto access = makeWindow();
    show (loopbackSet());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! window->getResults().isComputing(); }, 20000));
    const auto rowsBefore = access.list().getModel()->getNumRows();

    // Writes a test file with one impulse per channel, at sample 100 plus the channel, so the
    // peak's position tells which channel was read. The writer owns the stream; it is destroyed as
    // the lambda ends, which completes the file before anyone opens it.
    const auto writeFile = [&] (const char* name, int channels, int frames)
    {
        const auto file = folder.getChildFile (name);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (file), 48000.0,
                                                                                   static_cast<unsigned int> (channels), 24, {}, 0));
        juce::AudioBuffer<float> buffer (channels, frames);
        buffer.clear();
        for (int c = 0; c < channels; ++c)
            buffer.setSample (c, 100 + c, 0.5f);
        EXPECT_TRUE (writer != nullptr && writer->writeFromAudioSampleBuffer (buffer, 0, frames));
        return file;
    };
    // Four channels of 20 seconds against two of a tenth of a second: the channel count tells
    // afterwards which of the files the window shows.
    const auto longFile = writeFile ("long.wav", 4, 48000 * 20);
    const auto shortFile = writeFile ("short.wav", 2, 4800);

    ASSERT_TRUE (window->openFile (longFile));
    // These checks run before the message loop gets another turn, while the reading is under way:
    // the status names the file and the list still holds the rows of the set before.
    EXPECT_TRUE (access.status().getText().startsWith ("Reading long.wav...")) << access.status().getText();
    EXPECT_TRUE (window->getResults().isComputing());
    EXPECT_EQ (access.list().getModel()->getNumRows(), rowsBefore);
    ASSERT_TRUE (window->openFile (shortFile));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! window->getResults().isComputing(); }, 60000));
    // Two rows, not four: the result of the long file, although it was asked for first, must not
    // replace that of the file opened last.
    EXPECT_EQ (access.list().getModel()->getNumRows(), 2);
    EXPECT_EQ (access.figure (1, 1), "Channel 2");

    // The long file again, this time without a rival, to show that it can be read to its end. Its
    // fourth channel has the impulse at sample 100 + 3 = 103.
    ASSERT_TRUE (window->openFile (longFile));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! window->getResults().isComputing(); }, 60000));
    EXPECT_EQ (access.list().getModel()->getNumRows(), 4);
    EXPECT_EQ (access.figure (3, 3), "103");
}

//==============================================================================
TEST_F (ResultsWindowTest, DamagedFileShowsTheReadersErrorAndChangesNothing)
{
    auto access = makeWindow();
    show (loopbackSet());
    const auto infoBefore = access.info().getText();

    const auto damaged = folder.getChildFile ("damaged.wav");
    // A RIFF header whose form type is not WAVE: twelve bytes are enough for the reader to refuse
    // the file.
    const char bytes[] = { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'J', 'U', 'N', 'K' };
    ASSERT_TRUE (damaged.replaceWithData (bytes, sizeof (bytes)));

    // Stands in for the file chooser and gives back the damaged file. Calling onClick directly
    // runs the button's handler here and now, so the error can be checked in the next line.
    dialogs.fileToOpenChoice = [&] { return damaged; };
    access.openButton().onClick();
    ASSERT_EQ (errors.size(), 1);
    EXPECT_EQ (errors[0], "Can't find 'WAVE' chunk");
    EXPECT_EQ (access.info().getText(), infoBefore);
    EXPECT_EQ (access.list().getModel()->getNumRows(), 4);

    // Without the sink: an "Error" box with the reader's message.
    AlertRecorder recorder;
    // As the default look and feel the recorder is asked when an alert box is made, and so learns
    // its title and message. It lives on this function's stack, so the default has to be set back
    // before the function ends.
    juce::LookAndFeel::setDefaultLookAndFeel (&recorder);
    // With no sink for the errors, and the program's boxes switched on, the message takes the way
    // a user sees it.
    dialogs.onError = nullptr;
    dialogs.programBoxes = true;
    EXPECT_FALSE (window->openFile (folder.getChildFile ("missing.wav")));
    runMessageLoopUntil ([&] { return ! recorder.shown.empty(); }, 2000);
    // Closes the box the test has provoked. The loop then runs on so that the closing is finished
    // before the recorder is taken away.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    runMessageLoopFor (50);
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    ASSERT_EQ (recorder.shown.size(), 1u);
    EXPECT_EQ (recorder.shown[0].first, "Error");
    // The expected text comes from the reader itself, asked for the same missing path, so the test
    // does not depend on how the reader words the failure.
    const auto missing = readResponseFile (folder.getChildFile ("missing.wav").getFullPathName().toStdString());
    EXPECT_FALSE (missing.error.empty());
    EXPECT_EQ (recorder.shown[0].second, juce::String (missing.error));

    // A good file replaces the set, one response per channel.
    const auto good = folder.getChildFile ("good.wav");
    {
        juce::WavAudioFormat format;
        // The writer is confined to this block, since its destructor completes the file that the
        // window opens next. The rate of 44100 Hz differs from the set's before, so the info line
        // proves that it was taken from the file.
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (good), 44100.0, 3, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> buffer (3, 4410);
        buffer.clear();
        for (int c = 0; c < 3; ++c)
            buffer.setSample (c, 10 * (c + 1), 0.5f);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, 4410));
    }
    ASSERT_TRUE (window->openFile (good));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! window->getResults().isComputing(); }, 20000));
    EXPECT_EQ (access.list().getModel()->getNumRows(), 3);
    EXPECT_EQ (access.figure (2, 1), "Channel 3");
    // Channel c has its impulse at 10 x (c + 1), so the third one peaks at sample 30.
    EXPECT_EQ (access.figure (2, 3), "30");
    EXPECT_TRUE (access.info().getText().contains ("44100 Hz"));
}

TEST_F (ResultsWindowTest, ExportsAPngAndACsvOfTheChosenSmoothing)
{
    auto access = makeWindow();
    show (loopbackSet());
    access.choosePlot (ResultsComponent::PlotKind::magnitude);
    access.chooseSmoothing (Smoothing::octave3);
    access.list().selectRow (1);
    // The last argument keeps what is selected, so rows 1 and 3 end up selected together. The gap
    // between them shows that the export follows the selection and not the first rows.
    access.list().selectRow (3, false, false);

    const auto png = folder.getChildFile ("plot.png");
    dialogs.pngChoice = [&] { return png; };
    access.exportPngButton().onClick();
    ASSERT_TRUE (png.existsAsFile());
    juce::ChildProcess identify;
    // Uses the command line tool "identify" of ImageMagick as an independent judge of the PNG, so
    // the tool has to be installed where the test runs. Its output is read to the end before the
    // exit code is asked for.
    ASSERT_TRUE (identify.start (juce::StringArray { "identify", png.getFullPathName() }));
    const auto said = identify.readAllProcessOutput();
    EXPECT_EQ (identify.getExitCode(), 0u) << said;
    const auto size = juce::String (access.plot().getWidth()) + "x" + juce::String (access.plot().getHeight());
    EXPECT_TRUE (said.contains ("PNG " + size)) << said;

    const auto csv = folder.getChildFile ("response.csv");
    dialogs.csvChoice = [&] { return csv; };
    access.exportCsvButton().onClick();
    juce::StringArray lines;
    lines.addLines (csv.loadFileAsString());
    lines.removeEmptyStrings();
    const auto* views = access.views();
    ASSERT_NE (views, nullptr);
    // One line per frequency of the views and one for the header.
    ASSERT_EQ (lines.size(), static_cast<int> (views->frequencies.size()) + 1);
    // Two columns for each selected response, in the order of the rows, with the arrow spelled
    // "->".
    EXPECT_EQ (lines[0], "frequency_hz,L -> R dB,L -> R degrees,R -> R dB,R -> R degrees");
    for (int row = 1; row < lines.size(); ++row)
    {
        juce::StringArray fields;
        fields.addTokens (lines[row], ",", {});
        ASSERT_EQ (fields.size(), 5);
        const auto i = static_cast<size_t> (row - 1);
        // Compared for equality after the text is turned back into a float: the file has to carry
        // enough digits for the value to come back unchanged.
        EXPECT_EQ (static_cast<float> (fields[0].getDoubleValue()), views->frequencies[i]);
        for (int k = 0; k < 2; ++k)
        {
            // The k-th pair of columns belongs to response 1 or 3, the two rows selected. Its
            // magnitude is in field 1 + 2k and its phase in field 2 + 2k, so the second response
            // is in fields 3 and 4.
            const auto& curves = views->responses[static_cast<size_t> (k == 0 ? 1 : 3)].curves[static_cast<size_t> (Smoothing::octave3)];
            EXPECT_EQ (static_cast<float> (fields[1 + 2 * k].getDoubleValue()), curves.magnitudeDb[i]);
            EXPECT_EQ (static_cast<float> (fields[2 + 2 * k].getDoubleValue()), curves.phaseDegrees[i]);
        }
    }
    EXPECT_TRUE (errors.isEmpty());
}

//==============================================================================
TEST_F (ResultsWindowTest, SizePositionPlotAndSmoothingSurviveARestart)
{
    {
        // The first session has a block of its own, so that the accessor ends with the window it
        // refers to.
        auto access = makeWindow();
        access.choosePlot (ResultsComponent::PlotKind::phase);
        access.chooseSmoothing (Smoothing::octave3);
        window->setBounds (90, 70, 940, 610);
        runMessageLoopFor (50);
        window.reset();
    }
    ASSERT_TRUE (settings->saveIfNeeded());
    // The settings object is replaced only after the window is gone, because the window holds a
    // raw pointer to it. Reading the file again proves that the values were written and not merely
    // remembered.
    settings = openSettings();
    EXPECT_EQ (settings->getValue (ResultsKeys::windowBounds), "90 70 940 610");

    auto access = makeWindow();
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (90, 70, 940, 610));
    EXPECT_EQ (access.plotCombo().getText(), "Phase");
    EXPECT_EQ (access.smoothingCombo().getText(), "1/3 octave");

    // A first run: magnitude at 1/12 octave in a window of the default size.
    settings->removeValue (ResultsKeys::windowBounds);
    settings->removeValue (ResultsKeys::plot);
    settings->removeValue (ResultsKeys::smoothing);
    window.reset();
    // With the three keys removed each choice falls back to its default. A new accessor is needed,
    // since the one above refers to the window just destroyed.
    auto fresh = makeWindow();
    EXPECT_EQ (fresh.plotCombo().getText(), "Magnitude");
    EXPECT_EQ (fresh.smoothingCombo().getText(), "1/12 octave");
    EXPECT_EQ (window->getContentComponent()->getWidth(), 1100);
}

// At the window's narrowest a long info line wraps instead of being cut: the label takes the
// lines its text needs, and the whole text fits it.
TEST_F (ResultsWindowTest, ALongInfoLineWrapsInsteadOfBeingCut)
{
    auto access = makeWindow();
    window->setBounds (40, 40, 760, 480);
    // loopbackSet gives out a const set, so the test copies it in order to add a warning.
    auto set = std::make_shared<MeasuredResponseSet> (*loopbackSet());
    set->warnings.push_back ({ WarningCode::digitalSilence, "Warning: input 2 recorded digital silence. Check its connection and measure again." });
    show (set);

    auto& info = access.info();
    const auto font = info.getFont();
    EXPECT_GE (info.getHeight(), 2 * font.getHeight());
    const auto area = info.getBorderSize().subtractedFrom (info.getLocalBounds()).toFloat();
    // Lays the text out a second time, in the label's inner area and with as many lines as fit its
    // height. The scale of 1.0 forbids squeezing, so text that does not fit would lose characters,
    // which the comparison below finds.
    juce::GlyphArrangement fitted;
    fitted.addFittedText (font, info.getText(), area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                          juce::Justification::centredLeft, static_cast<int> (area.getHeight() / font.getHeight()), 1.0f);
    // Blanks are left out on both sides, because a line break may swallow them. What remains has
    // to match character for character.
    juce::String shown, whole;
    for (int g = 0; g < fitted.getNumGlyphs(); ++g)
        if (! fitted.getGlyph (g).isWhitespace())
            shown += juce::String::charToString (fitted.getGlyph (g).getCharacter());
    for (auto c : info.getText())
        if (! juce::CharacterFunctions::isWhitespace (c))
            whole += juce::String::charToString (c);
    EXPECT_EQ (shown, whole);

    savePng (window->getResults().createComponentSnapshot (window->getResults().getLocalBounds()),
             juce::File::getCurrentWorkingDirectory().getChildFile ("screenshots").getChildFile ("results_info_wrapped.png"));
}

TEST_F (ResultsWindowTest, ClosingWhileABigSetIsComputedStopsTheWork)
{
    // 24 responses of two seconds at 96 kHz, 192000 samples each: enough work for the worker to be
    // still busy when the window closes.
    auto big = std::make_shared<MeasuredResponseSet>();
    big->sampleRate = 96000;
    for (int k = 0; k < 24; ++k)
    {
        auto& r = big->responses.emplace_back();
        r.name = std::to_string (k / 4 + 1) + " → " + std::to_string (k % 4 + 1);
        r.samples.assign (96000 * 2, 0.0f);
        r.samples[static_cast<size_t> (100 + k)] = 1.0f;
    }
    makeWindow();
    // The time is taken around showResponses alone. It has to hand the work over and return; a
    // call that computed the views itself would hold up the message thread.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    window->showResponses (big);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
    EXPECT_TRUE (window->getResults().isComputing());
    // The window is hidden and destroyed without running the message loop in between, so the
    // computation is interrupted in the middle, not after its result was delivered.
    window->setVisible (false);
    window.reset();   // joins the worker, which starts no further response
}

//==============================================================================
TEST_F (ResultsWindowTest, ScreenshotsOfEveryPlot)
{
    auto access = makeWindow();
    window->setBounds (40, 40, 1100, 720);
    show (loopbackSet());
    access.chooseSmoothing (Smoothing::octave12);
    access.list().selectRangeOfRows (0, 3);

    const auto folderOut = juce::File::getCurrentWorkingDirectory().getChildFile ("screenshots");
    // The plots of every response; the room-acoustic ones have a test of their own.
    for (int k = 0; k < static_cast<int> (ResultsComponent::PlotKind::decayCurves); ++k)
    {
        // The loop counts through the enum up to decayCurves, so it relies on the plots drawn for
        // several responses standing before that value. A new kind placed there is covered without
        // a change here.
        const auto kind = static_cast<ResultsComponent::PlotKind> (k);
        SCOPED_TRACE (ResultsComponent::plotName (kind));
        access.choosePlot (kind);
        // The time plots show the first 30 ms, where the four paths arrive, as a user would zoom.
        if (kind == ResultsComponent::PlotKind::impulse || kind == ResultsComponent::PlotKind::energyTime)
            access.plot().setVisibleRange ({ 0.0, 30.0 }, access.plot().getVisibleY());
        runMessageLoopFor (50);
        const auto picture = window->getResults().createComponentSnapshot (window->getResults().getLocalBounds());
        // Makes a file name of the plot's title: small letters, with blanks and hyphens turned
        // into underscores. "Magnitude" becomes results_magnitude.png.
        const auto name = juce::String ("results_") + juce::String (ResultsComponent::plotName (kind)).toLowerCase().replaceCharacter (' ', '_').replaceCharacter ('-', '_') + ".png";
        savePng (picture, folderOut.getChildFile (name));
        std::cout << "results screenshot: " << folderOut.getChildFile (name).getFullPathName() << std::endl;

        // Every selected response's curve is on the plot.
        const auto plotArea = access.plot().getPlotArea() + access.plot().getPosition();
        // The limit is low because the four curves lie partly over one another, and a curve drawn
        // later covers the ones before it.
        for (int r = 0; r < 4; ++r)
            EXPECT_GT (pixelsNear (picture, plotArea, access.colourOf (r)), 20) << "response " << r;
    }
}

//==============================================================================
// The frequencies a sweep did not excite are greyed out on every plot over frequency, below its
// start and above its end; an MLS set and an opened file, whose range is not known, have none.
TEST_F (ResultsWindowTest, PlotsOverFrequencyGreyOutWhatTheSweepDidNotExcite)
{
    using Kind = ResultsComponent::PlotKind;
    using Ranges = std::vector<juce::Range<double>>;
    auto access = makeWindow();
    window->setBounds (40, 40, 1100, 720);
    // Two open-ended ranges, from zero to the sweep's start and from its end to infinity, so the
    // shading reaches the edge of the plot however far the user zooms out.
    const Ranges sweepShading { { 0.0, 20.0 }, { 24000.0, std::numeric_limits<double>::infinity() } };

    // Copies of one set that differ in what the test is about: this one gets an excited range,
    // while the MLS set and the file are left without one.
    auto sweep = std::make_shared<MeasuredResponseSet> (*loopbackSet());
    sweep->excitedLowHz = 20.0;
    sweep->excitedHighHz = 24000.0;
    auto mls = std::make_shared<MeasuredResponseSet> (*loopbackSet());
    mls->type = "MLS";
    const auto wire = folder.getChildFile ("wire.wav");
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (wire), rate, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> buffer (1, rate / 10);
        buffer.clear();
        buffer.setSample (0, 100, 0.5f);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
    }

    // Each case brings its own way of showing its responses, since the file has to go through
    // openFile. An ASSERT in such a function ends that function and not the loop below.
    struct Case { const char* name; std::function<void()> showSet; Ranges overFrequency; };
    const Case cases[] = {
        { "sweep", [&] { show (sweep); }, sweepShading },
        { "MLS", [&] { show (mls); }, {} },
        { "file", [&] { ASSERT_TRUE (window->openFile (wire));
                        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! window->getResults().isComputing(); }, 20000)); }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.showSet();
        for (const auto kind : { Kind::magnitude, Kind::phase, Kind::groupDelay, Kind::distortion })
        {
            access.choosePlot (kind);
            EXPECT_EQ (access.plot().getShadedRanges(), c.overFrequency) << ResultsComponent::plotName (kind);
        }
        // These have a time axis, where a range in hertz would be wrong. They come after the
        // frequency plots on purpose: shading left over from the plot before would be found here.
        for (const auto kind : { Kind::impulse, Kind::energyTime, Kind::decayCurves })
        {
            access.choosePlot (kind);
            EXPECT_TRUE (access.plot().getShadedRanges().empty()) << ResultsComponent::plotName (kind);
        }
    }

    // As the user sees it: the plot's background below 20 Hz is lighter than above.
    show (sweep);
    access.chooseSmoothing (Smoothing::octave12);
    access.choosePlot (Kind::magnitude);
    runMessageLoopFor (50);
    const auto picture = plotPicture (access);
    const auto area = access.plot().getPlotArea();
    const auto visible = access.plot().getVisibleX();
    // From frequency to pixel on the logarithmic axis, the reverse of the calculation in
    // moveCursorTo.
    const auto pixelOf = [&] (double hz)
    {
        return area.getX() + juce::roundToInt (area.getWidth() * std::log (hz / visible.getStart()) / std::log (visible.getEnd() / visible.getStart()));
    };
    // 14 Hz lies below the sweep's start of 20 Hz and 150 Hz well inside its range. Both pixels
    // are taken three rows under the top of the area, so they compare the same height of the
    // background.
    const auto shaded = picture.getPixelAt (pixelOf (14.0), area.getY() + 3);
    const auto clear = picture.getPixelAt (pixelOf (150.0), area.getY() + 3);
    EXPECT_GT (shaded.getBrightness(), clear.getBrightness() + 0.05f);

    const auto shot = juce::File::getCurrentWorkingDirectory().getChildFile ("screenshots").getChildFile ("results_magnitude_unexcited.png");
    savePng (window->getResults().createComponentSnapshot (window->getResults().getLocalBounds()), shot);
    std::cout << "results screenshot: " << shot.getFullPathName() << std::endl;
}

// A tweeter's loopback, swept from 1 kHz to 20 kHz: below 1 kHz its response lies some 60 dB
// down, where nothing was excited. The magnitude's scale follows the sweep's range, not those
// greyed-out depths; a set whose range is not known scales over everything from 20 Hz.
TEST_F (ResultsWindowTest, MagnitudeScaleFollowsTheSweepsRange)
{
    auto access = makeWindow();
    window->setBounds (40, 40, 1100, 720);
    const SweepGenerator sweep { static_cast<double> (rate), 1000.0, 20000.0, 0.5, 0.5, 0.01 };
    // The lead of 240 samples puts the arrival at 5 ms, as in the first path of loopbackSet.
    const int N = sweep.numSamples(), lead = 240;
    // Room for the lead, the whole sweep and half a second after it, in which the response of rate
    // / 2 samples can still ring out. The rest is silence.
    std::vector<int16_t> recording (static_cast<size_t> (lead + N + rate / 2), 0);
    int16_t* played = sweep.makeSweep();
    double energy = 0.0;
    // Fills `energy` as well as returning the inverse sweep, and the deconvolution needs both, so
    // this call has to come first.
    float* inverse = sweep.makeInverse (energy);
    ASSERT_NE (played, nullptr);
    ASSERT_NE (inverse, nullptr);
    // The recording is the played sweep itself, only later: an ideal loopback, whose response
    // contains nothing but the sweep's own limits.
    std::copy (played, played + N, recording.begin() + lead);
    float* response = deconvolveSweep (sweep, inverse, static_cast<float> (energy), recording.data(), rate / 2);
    ASSERT_NE (response, nullptr);

    auto tweeter = std::make_shared<MeasuredResponseSet> (*loopbackSet());
    tweeter->responses.resize (1);
    // Copies the samples into the set, which has to happen before the buffers are released. They
    // came as raw pointers and go back through hookedFree, not through delete.
    tweeter->responses[0].samples.assign (response, response + rate / 2);
    hookedFree (response);
    hookedFree (inverse);
    hookedFree (played);
    // Copied before the range is set, so the two sets have the same samples and differ only in
    // whether the range is known. A difference between their scales can have no other cause.
    auto unknownRange = std::make_shared<MeasuredResponseSet> (*tweeter);
    tweeter->excitedLowHz = sweep.startFreq;
    tweeter->excitedHighHz = sweep.endFreq;

    access.choosePlot (ResultsComponent::PlotKind::magnitude);
    show (tweeter);
    const auto swept = access.plot().getVisibleY();
    show (unknownRange);
    const auto everything = access.plot().getVisibleY();
    // Within the range, the fades' taper at its very ends is the deepest (-30 dB scale).
    EXPECT_GE (swept.getStart(), -36.0) << swept.getStart() << " .. " << swept.getEnd();
    // Without a range the scale has to include what lies below 1 kHz, some 60 dB down.
    EXPECT_LE (everything.getStart(), -60.0) << everything.getStart() << " .. " << everything.getEnd();
}

//==============================================================================
TEST_F (ResultsWindowTest, ParametersTableOfTheSelectedResponse)
{
    auto access = makeWindow();
    show (roomSet());
    access.choosePlot (ResultsComponent::PlotKind::decayCurves);
    // The table shows one response at a time, so the test selects a single row; the legend has to
    // name it.
    access.list().selectRow (0);
    runMessageLoopFor (50);

    EXPECT_TRUE (access.acousticsTable().isVisible());
    EXPECT_FALSE (access.table().isVisible());
    ASSERT_NE (access.acoustics(), nullptr);
    ASSERT_EQ (access.acousticsTable().getModel()->getNumRows(), 9);   // 63 Hz .. 8 kHz and broadband
    EXPECT_EQ (access.parameter (0, 1), "63 Hz");
    EXPECT_EQ (access.parameter (8, 1), "Broadband");
    EXPECT_TRUE (access.acousticsLegend().getText().contains ("Room"));
    EXPECT_TRUE (access.acousticsLegend().getText().contains ("* evaluation range too close to the noise"));

    // 250 Hz .. 4 kHz and broadband: the room's 0.8 s, unflagged. The early decay (the first
    // 10 dB) of a low band holds few independent samples of the noise, so EDT is checked
    // from 1 kHz up only.
    for (int row : { 2, 3, 4, 5, 6, 8 })
        for (int column : { 2, 3, 4 })
        {
            // The rows go up in octaves from 63 Hz: row 2 is 250 Hz, row 4 is 1 kHz, row 6 is 4
            // kHz and row 8 the broadband value. Columns 2 to 4 hold the decay times, with EDT in
            // column 2 and T30 in column 4.
            SCOPED_TRACE (access.parameter (row, 1) + " column " + juce::String (column));
            const auto text = access.parameter (row, column);
            EXPECT_FALSE (text.endsWith ("*"));
            EXPECT_FALSE (access.parameterFlagged (row, column));
            // Leaves out EDT in the rows for 250 and 500 Hz, where it varies too much for a
            // tolerance of 0.06 s. That those values are unflagged has been checked above all the
            // same.
            if (column != 2 || row >= 4)
                EXPECT_NEAR (text.getDoubleValue(), 0.8, 0.06);
        }
    // The energy ratio of an exponential decay: C80 = 10 log10 (e^(ln (10^6) x 0.08 / 0.8) - 1) = 4.7 dB.
    EXPECT_NEAR (access.parameter (8, 6).getDoubleValue(), 10.0 * std::log10 (std::exp (std::log (1e6) * 0.08 / 0.8) - 1.0), 0.5);

    // The noisy room's T30 reaches into its noise: marked, in another colour.
    access.list().selectRow (1);
    EXPECT_TRUE (access.acousticsLegend().getText().contains ("Noisy room"));
    // T30 is fitted to the decay between -5 and -35 dB, and this room's noise lies 35 dB below the
    // start, so the lower end of the fit runs into it.
    EXPECT_TRUE (access.parameter (8, 4).endsWith ("*"));
    EXPECT_TRUE (access.parameterFlagged (8, 4));

    // Back to a plot of the views: the figures again.
    access.choosePlot (ResultsComponent::PlotKind::magnitude);
    EXPECT_FALSE (access.acousticsTable().isVisible());
    EXPECT_TRUE (access.table().isVisible());
}

TEST_F (ResultsWindowTest, DecayAndDistortionPlotsDrawTheirCurves)
{
    auto access = makeWindow();
    // Kept in a variable because the set is copied further down to add distortion curves to it.
    auto set = roomSet();
    show (set);
    access.list().selectRow (0);
    access.choosePlot (ResultsComponent::PlotKind::magnitude);
    runMessageLoopFor (50);
    const auto magnitude = plotPicture (access);

    access.choosePlot (ResultsComponent::PlotKind::decayCurves);
    const auto decay = plotPicture (access);
    EXPECT_FALSE (sameImage (magnitude, decay));
    const auto& legend = access.plot().getLegend();
    // The order matters for the lines below: the bands come first from 63 Hz up, so index 4 is 1
    // kHz and index 8 the broadband curve; 9 to 11 are its lines.
    ASSERT_EQ (legend.size(), 12u);   // eight bands, broadband, the broadband's three lines
    const auto area = access.plot().getPlotArea();
    EXPECT_GT (pixelsNear (decay, area, legend[4].colour), 100) << "1 kHz";
    EXPECT_GT (pixelsNear (decay, area, legend[8].colour), 100) << "broadband";

    // Without distortion data: the note and nothing else.
    access.choosePlot (ResultsComponent::PlotKind::distortion);
    EXPECT_EQ (access.plot().getNote(), "No distortion data: measure with a sweep");
    EXPECT_TRUE (access.plot().getLegend().empty());
    const auto empty = plotPicture (access);
    EXPECT_FALSE (sameImage (decay, empty));
    const auto csv = folder.getChildFile ("distortion.csv");
    dialogs.csvChoice = [&] { return csv; };
    // With nothing to write, the export reports the sentence the plot shows and creates no file.
    access.exportCsvButton().onClick();
    ASSERT_EQ (errors.size(), 1);
    EXPECT_EQ (errors[0], "No distortion data: measure with a sweep");
    EXPECT_FALSE (csv.existsAsFile());
    // Cleared so that the check after the second export sees only errors of that export.
    errors.clear();

    // With curves on the second response: H2 .. H5 and THD over a logarithmic axis.
    auto withCurves = std::make_shared<MeasuredResponseSet> (*set);
    withCurves->responses[1].distortion = syntheticDistortion();
    show (withCurves);
    // Both responses are selected but only the second has curves. The legend's five entries, H2 to
    // H5 and THD, show that the first adds nothing and does not bring the note back.
    access.list().selectRangeOfRows (0, 1);
    runMessageLoopFor (50);
    EXPECT_TRUE (access.plot().getNote().isEmpty());
    ASSERT_EQ (access.plot().getLegend().size(), 5u);
    const auto curves = plotPicture (access);
    EXPECT_FALSE (sameImage (empty, curves));
    for (const auto& entry : access.plot().getLegend())
        EXPECT_GT (pixelsNear (curves, area, entry.colour), 100) << entry.text;

    access.exportCsvButton().onClick();
    EXPECT_TRUE (errors.isEmpty());
    juce::StringArray lines;
    lines.addLines (csv.loadFileAsString());
    lines.removeEmptyStrings();
    // 120 frequencies and the header. The selected response without distortion data contributes no
    // lines.
    ASSERT_EQ (lines.size(), 121);
    EXPECT_EQ (lines[0], "Response,Frequency (Hz),H2 (dB),H3 (dB),H4 (dB),H5 (dB),THD (%),THD (dB)");
    const auto first = csvFields (lines[1]);
    ASSERT_EQ (first.size(), 8u);
    EXPECT_EQ (first[0], "Noisy room");
    // At the first frequency, 20.6 Hz, H2 is -30 - 8 log10 (1.029) = -30.1 dB. The file rounds,
    // hence the tolerance.
    EXPECT_NEAR (std::stod (first[2]), withCurves->responses[1].distortion.harmonicDb[0][0], 1e-3);
}

TEST_F (ResultsWindowTest, ExportedParametersReadBackAsComputed)
{
    auto access = makeWindow();
    const auto set = roomSet();
    show (set);
    access.choosePlot (ResultsComponent::PlotKind::decayCurves);
    access.list().selectRow (0);

    const auto csv = folder.getChildFile ("acoustics.csv");
    dialogs.csvChoice = [&] { return csv; };
    access.exportCsvButton().onClick();
    EXPECT_TRUE (errors.isEmpty());
    juce::StringArray lines;
    lines.addLines (csv.loadFileAsString());
    lines.removeEmptyStrings();

    const auto& samples = set->responses[0].samples;
    // Runs the analysis once more on the same samples, away from the window. The test then
    // compares what was written with what the function gives, whatever the values are.
    const auto expected = analyseRoomAcoustics (samples.data(), static_cast<int> (samples.size()), rate);
    ASSERT_TRUE (expected.valid);
    // Eight bands, the broadband line and the header make ten lines.
    ASSERT_EQ (lines.size(), static_cast<int> (expected.bands.size()) + 2);
    EXPECT_TRUE (lines[0].startsWith ("Response,Band,Centre (Hz),EDT (s)"));
    for (size_t b = 0; b <= expected.bands.size(); ++b)
    {
        // The loop goes one step beyond the bands, and that last step stands for the broadband
        // values, which are written after them.
        const auto& band = b < expected.bands.size() ? expected.bands[b] : expected.broadband;
        SCOPED_TRACE (band.label);
        const auto fields = csvFields (lines[static_cast<int> (b) + 1]);
        // Holds also when values are missing, since those are written as empty fields and
        // csvFields keeps a last empty one.
        ASSERT_EQ (fields.size(), 18u);
        EXPECT_EQ (fields[0], "Room");
        EXPECT_EQ (fields[1], band.label);
        // A value that is not finite has to be an empty field, not "nan" or a zero. Others may
        // differ by 1e-5, taken relative to the value above 1 and as an absolute step below it, to
        // allow for the rounding in the text.
        const auto same = [] (const std::string& field, double value)
        {
            if (! std::isfinite (value))
                return field.empty();
            return ! field.empty() && std::abs (std::stod (field) - value) <= 1e-5 * std::max (1.0, std::abs (value));
        };
        // Pairs of column and expected value. Two of them change unit on the way: D50 is written
        // in percent and the centre time in milliseconds, so 0.5 becomes 50 and 0.06 s becomes 60.
        // The flags in columns 5, 8 and 11 are checked on their own below.
        const std::pair<int, double> values[] = {
            { 3, band.edt.seconds }, { 4, band.edt.r }, { 6, band.t20.seconds }, { 7, band.t20.r }, { 9, band.t30.seconds },
            { 10, band.t30.r }, { 12, band.c50Db }, { 13, band.c80Db }, { 14, 100.0 * band.d50 }, { 15, 1000.0 * band.tsSeconds },
            { 16, band.inrDb }, { 17, band.truncationSeconds }
        };
        for (const auto& [column, value] : values)
            EXPECT_TRUE (same (fields[static_cast<size_t> (column)], value)) << "column " << column << ": " << fields[static_cast<size_t> (column)] << " vs " << value;
        EXPECT_EQ (fields[5], band.edt.flagged ? "1" : "0");
        EXPECT_EQ (fields[8], band.t20.flagged ? "1" : "0");
        EXPECT_EQ (fields[11], band.t30.flagged ? "1" : "0");
    }
    // What the table shows is what was written.
    EXPECT_EQ (access.parameter (8, 4), juce::String (expected.broadband.t30.seconds, 2));
}

TEST_F (ResultsWindowTest, ScreenshotsOfTheRoomAcousticPlots)
{
    auto access = makeWindow();
    window->setBounds (40, 40, 1100, 720);
    auto set = roomSet();
    // Synthetic curves on the first room, so that its distortion plot has something to draw.
    set->responses[0].distortion = syntheticDistortion();
    show (set);
    access.list().selectRow (0);

    // The room, its distortion, and the noisy room whose flagged values are marked.
    const auto folderOut = juce::File::getCurrentWorkingDirectory().getChildFile ("screenshots");
    const std::tuple<ResultsComponent::PlotKind, int, const char*> shots[] = {
        { ResultsComponent::PlotKind::decayCurves, 0, "results_decay_curves.png" },
        { ResultsComponent::PlotKind::distortion, 0, "results_distortion.png" },
        { ResultsComponent::PlotKind::decayCurves, 1, "results_decay_curves_flagged.png" }
    };
    for (const auto& [kind, row, name] : shots)
    {
        SCOPED_TRACE (name);
        access.choosePlot (kind);
        access.list().selectRow (row);
        runMessageLoopFor (50);
        const auto picture = window->getResults().createComponentSnapshot (window->getResults().getLocalBounds());
        savePng (picture, folderOut.getChildFile (name));
        std::cout << "results screenshot: " << folderOut.getChildFile (name).getFullPathName() << std::endl;
        // getPlotArea is relative to the plot, but this picture shows the whole window, so the
        // plot's position is added.
        const auto plotArea = access.plot().getPlotArea() + access.plot().getPosition();
        // Each colour the legend lists must occur on the plot, the broadband's three lines
        // included.
        for (const auto& entry : access.plot().getLegend())
            EXPECT_GT (pixelsNear (picture, plotArea, entry.colour), 20) << entry.text;
    }
}

// A room measurement's time views open on what a user judges it by: the impulse response from
// just before its arrival to past the end of its decay (not seconds of noise), the energy-time
// curve with the noise floor and where the decay meets it, the decay curves with the lines the
// reverberation times come from.
TEST_F (ResultsWindowTest, ARoomMeasurementsViewsOpenOnItsArrivalAndShowWhereItsDecayEnds)
{
    auto access = makeWindow();
    window->setBounds (40, 40, 1100, 720);
    auto set = roomSet();
    show (set);
    const auto folderOut = juce::File::getCurrentWorkingDirectory().getChildFile ("screenshots");
    // Saves a picture of the whole window and hands it back, so that the pixels checked afterwards
    // are those in the saved file.
    const auto shoot = [&] (const char* name)
    {
        runMessageLoopFor (50);
        const auto picture = window->getResults().createComponentSnapshot (window->getResults().getLocalBounds());
        savePng (picture, folderOut.getChildFile (name));
        std::cout << "results screenshot: " << folderOut.getChildFile (name).getFullPathName() << std::endl;
        return picture;
    };

    for (const int row : { 0, 1 })
    {
        SCOPED_TRACE (set->responses[static_cast<size_t> (row)].name);
        access.list().selectRow (row);
        // A detour: on the second pass the impulse plot is already shown, and choosing it again
        // would send no notification. Going by way of the magnitude makes it open anew for the row
        // just selected.
        access.choosePlot (ResultsComponent::PlotKind::magnitude);
        access.choosePlot (ResultsComponent::PlotKind::impulse);
        ASSERT_NE (access.views(), nullptr);
        ASSERT_NE (access.acoustics(), nullptr);
        const auto& figures = access.views()->responses[static_cast<size_t> (row)].figures;
        const auto& room = (*access.acoustics())[static_cast<size_t> (row)];
        ASSERT_TRUE (room.valid);
        const double peakMs = figures.peakMs, lengthMs = 1000.0 * 1.6;
        // The truncation time counts from the response's onset, while the plot's axis starts with
        // the first sample, so the onset is added.
        const double decayEndMs = 1000.0 * (room.onsetSeconds + room.broadband.truncationSeconds);
        const auto x = access.plot().getVisibleX();
        // The view starts 3 ms before the peak, but not before the response itself: a peak at 2 ms
        // would give a start at zero and not at -1.
        EXPECT_NEAR (x.getStart(), std::max (0.0, peakMs - 3.0), 0.01);
        EXPECT_GT (x.getEnd(), decayEndMs);
        // Allows 15 % beyond the decay, counted from the peak: with a peak at 10 ms and an end at
        // 1200 ms, 10 + 1.15 x 1190 = 1378.5 ms. It also stays within the response's 1600 ms.
        EXPECT_LT (x.getEnd(), std::min (lengthMs, peakMs + 1.15 * (decayEndMs - peakMs)));
        if (row == 1)
            EXPECT_LT (x.getEnd(), lengthMs / 2.0);   // the noisy room's decay is gone after half a second
    }
    shoot ("results_room_impulse.png");

    // The energy-time curve: the floor across it, the truncation as a line from top to bottom.
    access.list().selectRow (0);
    access.choosePlot (ResultsComponent::PlotKind::energyTime);
    const auto etc = shoot ("results_room_energy_time.png");
    const auto plotArea = access.plot().getPlotArea() + access.plot().getPosition();
    std::vector<juce::String> texts;
    for (const auto& entry : access.plot().getLegend())
    {
        texts.push_back (entry.text);
        EXPECT_GT (pixelsNear (etc, plotArea, entry.colour), 100) << entry.text;
    }
    // Only the two marks are listed, since the curve of a single response needs no entry of its
    // own.
    EXPECT_EQ (texts, (std::vector<juce::String> { "Noise floor (RMS)", "Decay meets the noise" }));

    // The decay curves with the broadband's three lines; a room lost in the noise has no T30 line.
    access.choosePlot (ResultsComponent::PlotKind::decayCurves);
    const auto decay = shoot ("results_room_decay.png");
    const auto& legend = access.plot().getLegend();
    ASSERT_EQ (legend.size(), 12u);
    // Behind the eight bands and the broadband curve come the three straight lines, at 9 to 11.
    // They are thin and lie close to the broadband curve, hence the lower limit.
    for (size_t k = 9; k < 12; ++k)
        EXPECT_GT (pixelsNear (decay, plotArea, legend[k].colour), 20) << legend[k].text;
    EXPECT_EQ (legend[11].text, "T30 line");
    access.list().selectRow (1);
    runMessageLoopFor (50);
    // Whether the noisy room still yields a T30 is up to the analysis, so the expected count
    // follows its result: without a finite value there is no line and the legend has 11 entries.
    const bool noisyT30 = std::isfinite ((*access.acoustics())[1].broadband.t30.seconds);
    EXPECT_EQ (access.plot().getLegend().size(), noisyT30 ? 12u : 11u);

    access.list().selectRow (0);
    access.choosePlot (ResultsComponent::PlotKind::magnitude);
    shoot ("results_room_magnitude.png");
}

// An export that cannot be written says why and leaves what was there as it was: a folder in
// the way of the PNG, a read-only CSV of the user's.
TEST_F (ResultsWindowTest, AnExportThatCannotBeWrittenLeavesTheFolderAsItWas)
{
    auto access = makeWindow();
    show (loopbackSet());
    const auto exports = folder.getChildFile ("exports");
    ASSERT_TRUE (exports.createDirectory());
    const auto png = exports.getChildFile ("plot.png"), csv = exports.getChildFile ("response.csv");
    // A folder that bears the picture's name, which no file can then be written under.
    ASSERT_TRUE (png.createDirectory());
    ASSERT_TRUE (csv.replaceWithText ("the user's own table"));
    ASSERT_TRUE (csv.setReadOnly (true));
    dialogs.pngChoice = [&] { return png; };
    dialogs.csvChoice = [&] { return csv; };

    access.exportPngButton().onClick();
    access.exportCsvButton().onClick();
    // One message for each export. Both are written to `errors` in the order of the clicks.
    ASSERT_EQ (errors.size(), 2) << errors.joinIntoString ("\n");
    EXPECT_EQ (errors[0], "Can't write " + png.getFullPathName() + ": a folder of that name is in the way");
    EXPECT_EQ (errors[1], "Can't write " + csv.getFullPathName() + ": the file is read-only");
    EXPECT_TRUE (png.isDirectory());
    EXPECT_EQ (csv.loadFileAsString(), "the user's own table");
    // Still the two entries from the start: a failed export must not leave a temporary or
    // half-written file behind.
    EXPECT_EQ (exports.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}

//==============================================================================
// Exports that are read without the window: the picture's heading and legend, the file
// extensions, a CSV header in plain ASCII, and choosers that start where the responses are.
namespace
{
    // A legend's swatch: three rows of `width` pixels of the colour.
    bool hasSwatch (const juce::Image& image, juce::Colour colour, int width)
    {
        // Stricter than pixelsNear, less than 10 per channel, since a swatch is a solid block of
        // colour and not a blended line.
        const auto near = [&] (int x, int y)
        {
            const auto p = image.getPixelAt (x, y);
            return std::abs (p.getRed() - colour.getRed()) < 10 && std::abs (p.getGreen() - colour.getGreen()) < 10
                && std::abs (p.getBlue() - colour.getBlue()) < 10;
        };
        // Looks at three neighbouring rows at once and counts the columns in which all three have
        // the colour. `run` starts at zero in every row, so pixels at the end of one row are never
        // joined with the start of the next.
        for (int y = 0; y + 2 < image.getHeight(); ++y)
            for (int x = 0, run = 0; x < image.getWidth(); ++x)
            {
                // A single column that does not match sets the count back, so the block has to be
                // unbroken. That tells a swatch from a curve, which is rarely flat and three rows
                // thick for so long.
                run = near (x, y) && near (x, y + 1) && near (x, y + 2) ? run + 1 : 0;
                if (run >= width)
                    return true;
            }
        return false;
    }

    // Pixels near a colour in area but outside `outside`.
    int pixelsNearOutside (const juce::Image& image, juce::Rectangle<int> area, juce::Rectangle<int> outside, juce::Colour colour)
    {
        // The part to leave out is cut to the area first. Otherwise pixels of it that lie beyond
        // the area would be subtracted without ever having been counted.
        return pixelsNear (image, area, colour) - pixelsNear (image, area.getIntersection (outside), colour);
    }

    const juce::Colour plotTextColour { 0xffdde3e5 };
    // Made of the source and the time that loopbackSet writes into its set; the two have to be
    // changed together.
    constexpr const char* measuredAt = "Measurement of 2026-12-13 17:41:06";
}

TEST_F (ResultsWindowTest, AnExportedPictureCarriesItsHeadingAndLegend)
{
    using Kind = ResultsComponent::PlotKind;
    auto access = makeWindow();
    window->setBounds (40, 40, 1100, 720);
    auto set = std::make_shared<MeasuredResponseSet> (*loopbackSet());
    // Distortion belongs to the second response, "L → R", whose name therefore stands before each
    // harmonic in the expected legend.
    set->responses[1].distortion = syntheticDistortion();
    show (set);

    const auto c = [] (int k) { return ResultsComponent::colourOf (k); };
    // Builds an expected entry from the harmonic's name and colour. The colours are written out,
    // since they are the distortion plot's own and not those of colourOf.
    const auto harmonic = [] (const char* name, juce::uint32 colour) { return PlotComponent::LegendEntry { juce::String::fromUTF8 ("L → R: ") + name, juce::Colour (colour) }; };
    const struct
    {
        Kind kind;
        Smoothing smoothing;
        std::vector<int> rows;
        const char* typed;
        // The file expected on disk for the name typed in the chooser: "plot" gets the extension,
        // while "delay.PNG" has it already, in capitals, and stays as it is.
        const char* written;
        const char* subtitle;
        std::vector<PlotComponent::LegendEntry> legend;
    } cases[] = {
        { Kind::magnitude, Smoothing::octave3, { 1, 3 }, "plot", "plot.png", "Smoothing: 1/3 octave",
          { { juce::String::fromUTF8 ("L → R"), c (1) }, { juce::String::fromUTF8 ("R → R"), c (3) } } },
        { Kind::groupDelay, Smoothing::octave6, { 0 }, "delay.PNG", "delay.PNG", "Smoothing: 1/6 octave",
          { { juce::String::fromUTF8 ("L → L"), c (0) } } },
        { Kind::impulse, Smoothing::octave6, { 0, 1, 2, 3 }, "impulse", "impulse.png", "",
          { { juce::String::fromUTF8 ("L → L"), c (0) }, { juce::String::fromUTF8 ("L → R"), c (1) },
            { juce::String::fromUTF8 ("R → L"), c (2) }, { juce::String::fromUTF8 ("R → R"), c (3) } } },
        { Kind::distortion, Smoothing::octave6, { 1 }, "distortion", "distortion.png", "",
          { harmonic ("H2", 0xff4fc3f7), harmonic ("H3", 0xff81c784), harmonic ("H4", 0xffffb74d), harmonic ("H5", 0xffba68c8),
            harmonic ("THD", 0xffeeeeee) } },
    };
    for (const auto& t : cases)
    {
        SCOPED_TRACE (t.written);
        access.choosePlot (t.kind);
        access.chooseSmoothing (t.smoothing);
        // Everything is deselected first and the rows are then added one by one, so nothing of the
        // selection before remains.
        access.list().deselectAllRows();
        for (const int row : t.rows)
            access.list().selectRow (row, false, false);
        runMessageLoopFor (50);

        auto& results = window->getResults();
        EXPECT_EQ (results.pictureTitle(), juce::String (ResultsComponent::plotName (t.kind)) + "  -  " + measuredAt);
        // Empty for the impulse and distortion plots, which the smoothing does not apply to,
        // although one is chosen in those cases too.
        EXPECT_EQ (results.pictureSubtitle(), t.subtitle);
        const auto legend = results.pictureLegend();
        ASSERT_EQ (legend.size(), t.legend.size());
        for (size_t i = 0; i < legend.size(); ++i)
        {
            EXPECT_EQ (legend[i].text, t.legend[i].text);
            EXPECT_EQ (legend[i].colour, t.legend[i].colour) << legend[i].text;
        }

        // The state of the plot on the screen is recorded before the export and compared after it,
        // because the picture needs a heading and a legend that the window must not keep.
        const auto screenLegend = access.plot().getLegend().size();
        const auto screenArea = access.plot().getPlotArea();
        const auto onScreen = plotPicture (access);
        dialogs.pngChoice = [&] { return folder.getChildFile (t.typed); };
        access.exportPngButton().onClick();
        ASSERT_TRUE (folder.getChildFile (t.written).existsAsFile());
        // Where an extension was added, nothing may exist under the bare name as well.
        if (juce::String (t.typed) != t.written)
            EXPECT_FALSE (folder.getChildFile (t.typed).exists());
        const auto picture = juce::ImageFileFormat::loadFrom (folder.getChildFile (t.written));
        ASSERT_TRUE (picture.isValid());
        // The heading takes its space inside the picture, whose size stays that of the plot in the
        // window.
        EXPECT_EQ (picture.getWidth(), access.plot().getWidth());
        EXPECT_EQ (picture.getHeight(), access.plot().getHeight());

        // The heading is drawn above the axes, where the window shows the plot, and every
        // entry of the legend has its swatch.
        const juce::Rectangle<int> heading (0, 0, picture.getWidth(), screenArea.getY() + 30);
        // Counts the text's colour in the same strip of both pictures. The strip contains a part
        // of the axes too, so the screen's count is the base and the heading has to add more than
        // 60 pixels to it.
        EXPECT_GT (pixelsNear (picture, heading, plotTextColour), pixelsNear (onScreen, heading, plotTextColour) + 60);
        // A dashed entry has gaps in its swatch, so one dash of 6 columns is enough; a solid one
        // has to reach 16.
        for (const auto& entry : legend)
            EXPECT_TRUE (hasSwatch (picture, entry.colour, entry.dashed ? 6 : 16)) << entry.text;
        // The counter-check: these two plots show no legend in the window, so there must be no
        // swatch there. It also proves that hasSwatch does not take the curves themselves for one.
        if (t.kind == Kind::magnitude || t.kind == Kind::groupDelay)
            for (const auto& entry : legend)
                EXPECT_FALSE (hasSwatch (onScreen, entry.colour, 16)) << entry.text << " has no legend on the screen";

        // The window's plot is as it was.
        EXPECT_EQ (access.plot().getLegend().size(), screenLegend);
        EXPECT_EQ (access.plot().getPlotArea(), screenArea);
        EXPECT_TRUE (sameImage (onScreen, plotPicture (access)));

        if (t.kind == Kind::magnitude)
        {
            const auto shot = juce::File::getCurrentWorkingDirectory().getChildFile ("screenshots").getChildFile ("results_exported_magnitude.png");
            savePng (picture, shot);
            std::cout << "results screenshot: " << shot.getFullPathName() << std::endl;
        }
    }
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
}

TEST_F (ResultsWindowTest, ACsvHeaderIsPlainAsciiAndTheFileGetsItsExtension)
{
    auto access = makeWindow();
    auto set = std::make_shared<MeasuredResponseSet> (*loopbackSet());
    // Names with an arrow, an accent and a micro sign. The header expected below turns them into
    // "->", a plain "e" and "u".
    set->responses[0].name = "Out 1 \u2192 In 2 (Caf\u00e9)";
    set->responses[2].name = "R\u2192L \u00b5";
    show (set);
    access.choosePlot (ResultsComponent::PlotKind::phase);
    access.chooseSmoothing (Smoothing::octave3);
    access.list().deselectAllRows();
    access.list().selectRangeOfRows (0, 2);

    // The name typed and the file expected: without an extension it gets .csv, an extension the
    // user chose is kept, and a dot at the end is completed rather than doubled.
    const std::tuple<const char*, const char*> cases[] = { { "table", "table.csv" }, { "table.txt", "table.txt" }, { "dotted.", "dotted.csv" } };
    for (const auto& [typed, written] : cases)
    {
        SCOPED_TRACE (typed);
        // `typed` is a structured binding, which a lambda of C++17 cannot capture by name, so it
        // is copied into a variable of the capture.
        dialogs.csvChoice = [&, name = typed] { return folder.getChildFile (name); };
        access.exportCsvButton().onClick();
        const auto file = folder.getChildFile (written);
        ASSERT_TRUE (file.existsAsFile());
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        const auto text = bytes.toString();
        const auto header = text.upToFirstOccurrenceOf ("\n", false, false);
        EXPECT_EQ (header, "frequency_hz,Out 1 -> In 2 (Cafe) dB,Out 1 -> In 2 (Cafe) degrees,L -> R dB,L -> R degrees,R->L u dB,R->L u degrees");
        // Looks at the bytes and not at characters: in UTF-8 anything beyond ASCII consists of
        // bytes from 0x80 up.
        for (size_t i = 0; i < static_cast<size_t> (header.getNumBytesAsUTF8()); ++i)
            EXPECT_LT (static_cast<unsigned char> (header.toRawUTF8()[i]), 0x80u);

        // Below the header, the numbers as computed, byte for byte.
        const auto expected = magnitudePhaseCsv (*set, *access.views(), { 0, 1, 2 }, Smoothing::octave3);
        const std::string body (static_cast<const char*> (bytes.getData()), bytes.getSize());
        // Both texts are compared from the first line break on, so the header is left out and the
        // numbers have to match exactly.
        EXPECT_EQ (body.substr (body.find ('\n')), expected.substr (expected.find ('\n')));
    }
    EXPECT_FALSE (folder.getChildFile ("table").exists());
    EXPECT_FALSE (folder.getChildFile ("table.txt.csv").exists());
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
}

TEST_F (ResultsWindowTest, ChoosersStartInTheFolderOfTheLastMeasurementOrFile)
{
    auto access = makeWindow();
    // Presses the three buttons and returns the folders their choosers started in, so one
    // comparison covers them all.
    const auto chosen = [&]
    {
        access.openButton().onClick();
        access.exportPngButton().onClick();
        access.exportCsvButton().onClick();
        return std::make_tuple (dialogs.openStartedIn, dialogs.pngStartedIn, dialogs.csvStartedIn);
    };
    // Before any set: where the choosers always start (no PNG or CSV chooser without a set).
    access.openButton().onClick();
    EXPECT_EQ (dialogs.openStartedIn, juce::File());

    const auto measured = folder.getChildFile ("measured");
    ASSERT_TRUE (measured.createDirectory().wasOk());
    auto set = std::make_shared<MeasuredResponseSet> (*loopbackSet());
    // The set says where its measurement was written, and from then on the choosers start there.
    set->folder = measured.getFullPathName().toStdString();
    show (set);
    EXPECT_EQ (chosen(), std::make_tuple (measured, measured, measured));
    EXPECT_EQ (window->getResults().startFolder(), measured);

    // An opened file's folder, kept when a set that does not say where it was written follows.
    const auto files = folder.getChildFile ("files");
    ASSERT_TRUE (files.createDirectory().wasOk());
    const auto wav = files.getChildFile ("two.wav");
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (wav), 48000.0, 2, 24, {}, 0));
        juce::AudioBuffer<float> buffer (2, 4800);
        buffer.clear();
        buffer.setSample (0, 100, 0.5f);
        buffer.setSample (1, 120, 0.5f);
        ASSERT_TRUE (writer != nullptr && writer->writeFromAudioSampleBuffer (buffer, 0, 4800));
    }
    ASSERT_TRUE (window->openFile (wav));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! window->getResults().isComputing(); }, 20000));
    EXPECT_EQ (chosen(), std::make_tuple (files, files, files));
    show (loopbackSet());
    // The set just shown has no folder of its own, so the opened file's folder stays in force
    // instead of being reset.
    EXPECT_EQ (chosen(), std::make_tuple (files, files, files));
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
}

//==============================================================================
// At the window's minimum size every control lies within the window, none overlaps another and
// each shows its text whole, the plot's axis labels included, for each layout of the window.
TEST_F (ResultsWindowTest, AtTheMinimumSizeEveryControlIsWhole)
{
    using Kind = ResultsComponent::PlotKind;
    auto access = makeWindow();
    auto* constrainer = window->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    window->setBounds (40, 40, constrainer->getMinimumWidth(), constrainer->getMinimumHeight());
    auto& results = window->getResults();
    // The check concerns the content, which must not be wider than the frame the constrainer
    // allows.
    ASSERT_LE (results.getWidth(), constrainer->getMinimumWidth());

    // The decay and distortion cases need a room and distortion curves. The two long warnings make
    // the info line wrap, which takes height away from the other controls at the size where there
    // is least of it.
    auto longInfo = std::make_shared<MeasuredResponseSet> (*roomSet());
    longInfo->responses[0].distortion = syntheticDistortion();
    longInfo->warnings = { { WarningCode::digitalSilence, "Warning: input 2 recorded digital silence. Check its connection and measure again." },
                           { WarningCode::dropouts, "Warning: the audio device reported 3 dropouts during the measurement." } };
    const struct
    {
        Kind kind;
        bool longInfoLine;
        const char* screenshot;
    } cases[] = {
        { Kind::magnitude, false, "results_minimum_magnitude.png" },
        { Kind::energyTime, false, "results_minimum_energy_time.png" },
        { Kind::decayCurves, true, "results_minimum_decay_curves.png" },
        { Kind::distortion, true, "results_minimum_distortion.png" },
    };
    for (const auto& t : cases)
    {
        SCOPED_TRACE (t.screenshot);
        // The two sets have pointers of different types, one to const and one not, so the first is
        // converted to give the expression a single type.
        show (t.longInfoLine ? std::shared_ptr<const MeasuredResponseSet> (longInfo) : loopbackSet());
        access.choosePlot (t.kind);
        access.list().selectRow (0);
        runMessageLoopFor (50);

        // The window's controls, and those of its left column and of the history in it.
        for (auto* container : { static_cast<juce::Component*> (&results), results.findChildWithID ("sidebar"),
                                  results.findChildWithID ("sidebar")->findChildWithID ("history") })
        {
        // Hidden controls are passed over: the two tables, for instance, take turns, and only the
        // one shown needs room.
        std::vector<juce::Component*> shown;
        for (auto* child : container->getChildren())
            if (child->isVisible())
                shown.push_back (child);
        for (size_t i = 0; i < shown.size(); ++i)
        {
            const auto& a = *shown[i];
            EXPECT_TRUE (container->getLocalBounds().contains (a.getBounds())) << a.getComponentID() << " " << a.getBounds().toString();
            // Checked on its own because a control of no size would pass the other tests: it lies
            // within its container and overlaps nothing.
            EXPECT_FALSE (a.getBounds().isEmpty()) << a.getComponentID();
            // Starts behind i, so each pair is compared once and no control with itself.
            for (size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE (a.getBounds().intersects (shown[j]->getBounds())) << a.getComponentID() << " and " << shown[j]->getComponentID();

            // Texts whole: a button's, a label's (the status line's longest), a chooser's longest item.
            if (auto* button = dynamic_cast<const juce::TextButton*> (&a))
                EXPECT_LE (juce::Font (15.6f).getStringWidthFloat (button->getButtonText()) + 8.0f, static_cast<float> (button->getWidth()))
                    << a.getComponentID();
            if (auto* label = dynamic_cast<const juce::Label*> (&a); label != nullptr && a.getComponentID() != "infoLabel"
                                                                     && a.getComponentID() != "acousticsLegend")
            {
                // The status line is short or empty at this moment, so its longest message is
                // measured instead. The info line is left out above, since it wraps and its width
                // as a single line says nothing.
                const auto text = a.getComponentID() == "statusLabel" ? juce::String ("Computing the views and parameters...") : label->getText();
                EXPECT_LE (label->getFont().getStringWidthFloat (text), static_cast<float> (label->getBorderSize().subtractedFrom (label->getLocalBounds()).getWidth()))
                    << a.getComponentID();
            }
            if (auto* combo = dynamic_cast<const juce::ComboBox*> (&a))
                for (int item = 0; item < combo->getNumItems(); ++item)
                    EXPECT_LE (juce::Font (16.0f).getStringWidthFloat (combo->getItemText (item)) + 30.0f, static_cast<float> (combo->getWidth()))
                        << combo->getItemText (item);
        }
        }
        EXPECT_TRUE (access.plot().axisLabelsFit());
        // Guards against a layout in which everything fits at the cost of the plot.
        EXPECT_GE (access.plot().getPlotArea().getHeight(), 60);

        const auto shot = juce::File::getCurrentWorkingDirectory().getChildFile ("screenshots").getChildFile (t.screenshot);
        savePng (results.createComponentSnapshot (results.getLocalBounds()), shot);
        std::cout << "results screenshot: " << shot.getFullPathName() << std::endl;
    }
}

//==============================================================================
// A response with one reflection: |H(f)| = |1 + 0.5 exp(-j 2 pi f d / fs)|, known at every
// frequency. The cursor reads the curve where the mouse is; two clicks place markers whose
// box gives both values and their difference; the keys move the last marker and zoom.
TEST_F (ResultsWindowTest, TheCursorAndTwoMarkersReadTheCurvesAtTheirFrequencies)
{
    auto access = makeWindow();
    auto set = oneSilentResponse();
    auto& r = set->responses.front();
    // 48 samples are 1 ms, so the comb repeats every 1 kHz: 1.5 or +3.52 dB at multiples of 1 kHz,
    // 0.5 or -6.02 dB halfway between them.
    constexpr int reflectionDelay = 48;
    r.samples[100] = 1.0f;
    r.samples[100 + reflectionDelay] = 0.5f;
    show (set);
    access.choosePlot (ResultsComponent::PlotKind::magnitude);
    access.chooseSmoothing (Smoothing::none);
    runMessageLoopFor (50);

    const auto trueDb = [] (double hz)
    {
        const double phase = 2.0 * juce::MathConstants<double>::pi * hz * reflectionDelay / rate;
        // The sum 1 + 0.5 exp(-j phase) in real and imaginary parts. The arrival at sample 100 is
        // left out, since a delay alone does not change a magnitude.
        return 20.0 * std::log10 (std::abs (std::complex<double> (1.0 + 0.5 * std::cos (phase), -0.5 * std::sin (phase))));
    };
    // The value a read-out row gives: the number before its unit.
    const auto readValue = [] (const juce::String& text, int field)
    {
        juce::StringArray parts;
        parts.addTokens (text, " ", {});
        parts.removeEmptyStrings();
        return parts[field].getDoubleValue();
    };

    auto& plot = access.plot();
    const auto area = plot.getPlotArea().toFloat();
    // Asks for the visible range on each call, so the result stays right after a zoom.
    const auto xOfPixel = [&] (float px)
    {
        const auto visible = plot.getVisibleX();
        return visible.getStart() * std::pow (visible.getEnd() / visible.getStart(), (px - area.getX()) / area.getWidth());
    };

    // The cursor at three points of the curve, a peak, a notch's side and between.
    for (const float fraction : { 0.35f, 0.52f, 0.61f })
    {
        const float px = area.getX() + fraction * area.getWidth();
        plot.mouseMove (mouseAt (plot, { px, area.getCentreY() }, {}));
        const auto& rows = plot.getCursorReadout();
        // The first row gives the cursor's position and the second the one curve selected.
        ASSERT_EQ (rows.size(), 2u);
        const double hz = xOfPixel (px);
        SCOPED_TRACE (rows[0].text);
        EXPECT_TRUE (rows[1].text.startsWith (juce::String::fromUTF8 ("L → L"))) << rows[1].text;
        EXPECT_TRUE (rows[1].text.endsWith (" dB")) << rows[1].text;
        // The number follows the three words of the name "L → L", so it is at index 3.
        EXPECT_NEAR (readValue (rows[1].text, 3), trueDb (hz), 0.02) << hz << " Hz";
    }
    plot.mouseExit (mouseAt (plot, { 0.0f, 0.0f }, {}));
    EXPECT_TRUE (plot.getCursorReadout().empty());

    // Two clicks, two markers; their box gives the values at both and B - A.
    const float pa = area.getX() + 0.40f * area.getWidth(), pb = area.getX() + 0.55f * area.getWidth();
    // A mouseUp that was not dragged counts as a click and places a marker at its pixel; the press
    // before it is not needed here.
    for (const float px : { pa, pb })
        plot.mouseUp (mouseAt (plot, { px, area.getCentreY() }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    ASSERT_EQ (plot.getMarkers().size(), 2u);
    const auto& markerRows = plot.getMarkerReadout();
    ASSERT_EQ (markerRows.size(), 2u);
    const double a = trueDb (xOfPixel (pa)), b = trueDb (xOfPixel (pb));
    // "L → L   A -1.23 dB   B 2.34 dB   B-A 3.57 dB"
    EXPECT_NEAR (readValue (markerRows[1].text, 4), a, 0.02) << markerRows[1].text;
    // Counting words from zero, the row reads L, →, L, A, value, dB, B, value, dB, B-A, value, dB:
    // the numbers are at 4, 7 and 10.
    EXPECT_NEAR (readValue (markerRows[1].text, 7), b, 0.02) << markerRows[1].text;
    // A little wider than for the single values, as two rounded numbers may enter the difference.
    EXPECT_NEAR (readValue (markerRows[1].text, 10), b - a, 0.03) << markerRows[1].text;
    // The heading row gives the distance between the markers in octaves, the base-2 logarithm of
    // the ratio of their frequencies: from 1 kHz to 4 kHz it is 2.
    EXPECT_NEAR (std::log2 (xOfPixel (pb) / xOfPixel (pa)), readValue (markerRows[0].text, 7), 0.01) << markerRows[0].text;

    // A drag pans and places nothing; a third click replaces the older marker.
    plot.mouseUp (mouseAt (plot, { pa + 40.0f, area.getCentreY() }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1,
                           juce::Point<float> (pa, area.getCentreY())));
    ASSERT_EQ (plot.getMarkers().size(), 2u);
    EXPECT_NEAR (plot.getMarkers()[0], xOfPixel (pa), 1e-6 * xOfPixel (pa));
    const float pc = area.getX() + 0.70f * area.getWidth();
    plot.mouseUp (mouseAt (plot, { pc, area.getCentreY() }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    // At most two markers are kept, oldest first. After the third click the list therefore holds B
    // and the new one, as the two lines below check.
    ASSERT_EQ (plot.getMarkers().size(), 2u);
    EXPECT_NEAR (plot.getMarkers()[0], xOfPixel (pb), 1e-6 * xOfPixel (pb));
    EXPECT_NEAR (plot.getMarkers()[1], xOfPixel (pc), 1e-6 * xOfPixel (pc));

    // The arrows move the last marker by a pixel; + zooms around it, Home fits.
    const double before = plot.getMarkers().back();
    EXPECT_TRUE (plot.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_GT (plot.getMarkers().back(), before);
    const auto fullX = plot.getVisibleX();
    EXPECT_TRUE (plot.keyPressed (juce::KeyPress ('+', {}, '+')));
    EXPECT_LT (plot.getVisibleX().getEnd() / plot.getVisibleX().getStart(), fullX.getEnd() / fullX.getStart());
    // The zoom is around the marker, so it has to stay in view.
    EXPECT_TRUE (plot.getVisibleX().contains (plot.getMarkers().back()));
    EXPECT_TRUE (plot.keyPressed (juce::KeyPress (juce::KeyPress::homeKey)));
    EXPECT_EQ (plot.getVisibleX(), fullX);

    plot.mouseMove (mouseAt (plot, { area.getX() + 0.47f * area.getWidth(), area.getCentreY() }, {}));
    saveWindowScreenshot ("results_cursor_markers.png");
}

// A loudspeaker measured in a room: its own response, then a reflection 10 ms later. Gated
// 5 ms after the peak (Hann), the magnitude is that of the windowed response, as an FFT of it
// computed here on its own gives it, without the reflection's comb; the impulse response shows
// what the gate leaves out greyed.
TEST_F (ResultsWindowTest, AGateShowsTheMagnitudeOfTheWindowedResponseAndShadesWhatItLeavesOut)
{
    auto access = makeWindow();
    auto set = oneSilentResponse();
    auto& r = set->responses.front();
    constexpr int peak = 200;
    // Six samples as the loudspeaker's own response. The first is the largest, so the peak, from
    // which the gate is counted, is at sample 200.
    const float loudspeaker[] = { 1.0f, 0.6f, 0.3f, -0.2f, -0.1f, 0.05f };
    for (int k = 0; k < 6; ++k)
        r.samples[static_cast<size_t> (peak + k)] = loudspeaker[k];
    r.samples[peak + 480] = 0.5f;   // the reflection, 10 ms later
    show (set);
    access.choosePlot (ResultsComponent::PlotKind::magnitude);
    access.chooseSmoothing (Smoothing::none);

    // The same window, computed here: 1 ms (48 samples) up, 5 ms (240 samples) down.
    const double pi = juce::MathConstants<double>::pi;
    // One term of a Fourier transform, summed directly at the frequency asked for. It shares no
    // code with the program, so an error there can't cancel out here.
    const auto windowedDb = [&] (double hz)
    {
        std::complex<double> sum;
        for (int n = peak - 48; n <= peak + 240; ++n)
        {
            // Two half cosines: from 0 at 48 samples before the peak up to 1 at the peak, then
            // down to 0 at 240 samples after it. Both are level where they meet. The reflection,
            // 480 samples after the peak, lies outside and has no weight.
            const double w = n < peak ? 0.5 - 0.5 * std::cos (pi * (n - (peak - 48)) / 48.0)
                                      : 0.5 - 0.5 * std::cos (pi * (1.0 - (n - peak) / 240.0));
            sum += w * r.samples[static_cast<size_t> (n)] * std::polar (1.0, -2.0 * pi * hz * n / rate);
        }
        return 20.0 * std::log10 (std::abs (sum));
    };

    auto& plot = access.plot();
    // Places the cursor at a fraction of the width and returns the frequency there with the level
    // the read-out shows, so that both belong to the same pixel.
    const auto readAt = [&] (float fraction)
    {
        const auto area = plot.getPlotArea().toFloat();
        const float px = area.getX() + fraction * area.getWidth();
        plot.mouseMove (mouseAt (plot, { px, area.getCentreY() }, {}));
        const auto visible = plot.getVisibleX();
        const double hz = visible.getStart() * std::pow (visible.getEnd() / visible.getStart(), (px - area.getX()) / area.getWidth());
        juce::StringArray parts;
        parts.addTokens (plot.getCursorReadout().back().text, " ", {});
        parts.removeEmptyStrings();
        return std::make_pair (hz, parts[3].getDoubleValue());
    };

    const float fractions[] = { 0.55f, 0.62f, 0.7f, 0.8f, 0.9f };
    double ungatedSpread = 0.0;
    // Before the gate is set the curve must differ from the windowed one. The largest difference
    // is taken, because a comb crosses the smooth curve and a single point may happen to agree.
    for (const float fraction : fractions)
    {
        const auto [hz, level] = readAt (fraction);
        ungatedSpread = std::max (ungatedSpread, std::abs (level - windowedDb (hz)));
    }
    EXPECT_GT (ungatedSpread, 1.0);   // the reflection's comb

    auto& gate = dynamic_cast<juce::ComboBox&> (*ResultsComponentTestAccess::find (window->getResults(), "gateCombo"));
    gate.setSelectedId (3, juce::sendNotificationSync);   // 5 ms
    // A new gate means new views from the worker, so the test waits as it does after showing a
    // set.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! window->getResults().isComputing(); }, 20000));
    runMessageLoopFor (50);
    for (const float fraction : fractions)
    {
        const auto [hz, level] = readAt (fraction);
        EXPECT_NEAR (level, windowedDb (hz), 0.05) << hz << " Hz";
    }
    plot.mouseExit (mouseAt (plot, { 0.0f, 0.0f }, {}));
    saveWindowScreenshot ("results_gated_magnitude.png");

    access.choosePlot (ResultsComponent::PlotKind::impulse);
    const auto& shaded = plot.getShadedRanges();
    // One range before the window and one after it. The peak is at 200 / 48 = 4.167 ms, so the
    // first ends at 3.167 ms and the second begins at 9.167 ms.
    ASSERT_EQ (shaded.size(), 2u);
    const double peakMs = 1000.0 * peak / rate;
    EXPECT_NEAR (shaded[0].getEnd(), peakMs - 1.0, 1e-9);
    EXPECT_NEAR (shaded[1].getStart(), peakMs + 5.0, 1e-9);
    plot.setVisibleRange ({ 0.0, 15.0 }, plot.getVisibleY());
    saveWindowScreenshot ("results_gated_impulse.png");

    // Off again: the comb is back.
    gate.setSelectedId (1, juce::sendNotificationSync);
    // ID 1 switches the gate off, which again is computed on the worker.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! window->getResults().isComputing(); }, 20000));
    access.choosePlot (ResultsComponent::PlotKind::magnitude);
    double spread = 0.0;
    for (const float fraction : fractions)
    {
        const auto [hz, level] = readAt (fraction);
        spread = std::max (spread, std::abs (level - windowedDb (hz)));
    }
    EXPECT_GT (spread, 1.0);
}

// Every curve the distortion plot's legend lists shows on the plot, also where THD meets the
// harmonic that makes it (H2 far above the others: THD is H2 to the pixel).
TEST_F (ResultsWindowTest, EveryCurveOfTheDistortionLegendIsSeen)
{
    auto access = makeWindow();
    window->setBounds (40, 40, 1100, 720);
    // H2 30 dB and more above the others: THD is within a twentieth of a dB of it.
    auto h2Dominant = syntheticDistortion();
    // Rewrites the harmonics point by point: H3 goes 30 dB below H2, H4 36 and H5 42. Together
    // they add about 0.006 dB to H2, so THD falls on the same pixels.
    for (size_t i = 0; i < h2Dominant.frequencyHz.size(); ++i)
    {
        if (! std::isfinite (h2Dominant.thdDb[i]))
            continue;
        double power = 0.0;
        for (size_t k = 0; k < h2Dominant.harmonicDb.size(); ++k)
        {
            auto& level = h2Dominant.harmonicDb[k][i];
            // H2 itself stays as it is, and harmonics that are not given stay NaN, so the curves
            // end where they did before.
            if (k > 0 && std::isfinite (level))
                level = h2Dominant.harmonicDb[0][i] - 24.0 - 6.0 * static_cast<double> (k);
            if (std::isfinite (level))
                power += std::pow (10.0, level / 10.0);
        }
        // THD is computed again from the new levels; the old values belonged to the harmonics
        // before the change.
        h2Dominant.thdDb[i] = 10.0 * std::log10 (power);
        h2Dominant.thdPercent[i] = 100.0 * std::sqrt (power);
    }
    const std::tuple<const char*, DistortionCurves> cases[] = {
        { "results_distortion_h2_dominant.png", h2Dominant },
        { "results_distortion_all_harmonics.png", syntheticDistortion() },
    };
    for (const auto& [screenshot, curves] : cases)
    {
        SCOPED_TRACE (screenshot);
        auto set = std::make_shared<MeasuredResponseSet> (*roomSet());
        set->responses[0].distortion = curves;
        show (set);
        access.choosePlot (ResultsComponent::PlotKind::distortion);
        access.list().selectRow (0);
        runMessageLoopFor (50);

        const auto picture = plotPicture (access);
        const auto& legend = access.plot().getLegend();
        ASSERT_EQ (legend.size(), 5u);
        // The legend's swatches lie inside the plot area and have the curves' colours, so they are
        // left out of the count. Otherwise a hidden curve would pass on the strength of its
        // swatch.
        for (const auto& entry : legend)
            EXPECT_GT (pixelsNearOutside (picture, access.plot().getPlotArea(), access.plot().getLegendBounds(), entry.colour), 60)
                << entry.text;
        // THD is the last entry and dashed, which lets H2 show through the gaps where the two
        // curves coincide.
        EXPECT_TRUE (legend.back().dashed) << "THD";

        const auto shot = juce::File::getCurrentWorkingDirectory().getChildFile ("screenshots").getChildFile (screenshot);
        savePng (picture, shot);
        std::cout << "results screenshot: " << shot.getFullPathName() << std::endl;
    }
}

//==============================================================================
// A calibration: a measured set brings its own; a file opened from disk takes the one in the
// settings. The magnitude view shows the response corrected by it and the info line names it.
TEST_F (ResultsWindowTest, ShowsTheResponsesThroughTheirCalibrationAndNamesIt)
{
    auto access = makeWindow();
    const auto mic = folder.getChildFile ("mic.txt");
    // A calibration with a comment line and pairs of frequency and dB: 0 dB up to 500 Hz, 6 dB
    // from 2 kHz on. The test frequencies, 100 Hz and 10 kHz, lie on the two flat parts, so
    // interpolation does not enter.
    ASSERT_TRUE (mic.replaceWithText ("* a +6 dB shelf\n10 0\n500 0\n2000 6\n24000 6\n"));
    // Reads the computed curve at the point nearest to the frequency asked for, from the first
    // response at 1/12 octave.
    const auto levelAt = [&] (double hz)
    {
        const auto* views = access.views();
        size_t best = 0;
        for (size_t i = 0; i < views->frequencies.size(); ++i)
            if (std::abs (views->frequencies[i] - hz) < std::abs (views->frequencies[best] - hz))
                best = i;
        return views->responses[0].curves[static_cast<size_t> (Smoothing::octave12)].magnitudeDb[best];
    };

    auto measured = std::make_shared<MeasuredResponseSet> (*loopbackSet());
    measured->calibration = readCalibrationFile (mic.getFullPathName().toStdString()).calibration;
    show (measured);
    EXPECT_TRUE (access.info().getText().contains ("Calibrated: mic.txt")) << access.info().getText();
    // Both levels are kept while the calibrated set is shown. The same responses then follow
    // without a calibration, so the differences below are the calibration alone.
    const auto measuredLow = levelAt (100.0), measuredHigh = levelAt (10000.0);
    show (loopbackSet());
    EXPECT_FALSE (access.info().getText().contains ("Calibrated")) << access.info().getText();
    EXPECT_NEAR (measuredLow - levelAt (100.0), 0.0, 0.01);
    // The microphone reads 6 dB too high up there, so the correction takes 6 dB off.
    EXPECT_NEAR (measuredHigh - levelAt (10000.0), -6.0, 0.01);

    // A flat file opened from disk, with the settings' calibration: a -6 dB shelf.
    const auto wav = folder.getChildFile ("flat.wav");
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (wav), rate, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> buffer (1, 8192);
        buffer.clear();
        // A single sample has a flat spectrum, here at 20 log10 (0.5) = -6.02 dB, so any slope in
        // the result comes from the calibration.
        buffer.setSample (0, 0, 0.5f);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, 8192));
    }
    settings->setValue (SettingsKeys::calibrationFile, mic.getFullPathName());
    ASSERT_TRUE (window->openFile (wav));
    // Waits for the single row as well: the four rows of the set before remain until the file has
    // been read.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return access.views() != nullptr && ! window->getResults().isComputing()
                                                   && access.list().getModel()->getNumRows() == 1; }, 20000));
    EXPECT_TRUE (access.info().getText().contains ("Calibrated: mic.txt")) << access.info().getText();
    const double half = 20.0 * std::log10 (0.5);
    EXPECT_NEAR (levelAt (100.0), half, 0.05);
    EXPECT_NEAR (levelAt (10000.0), half - 6.0, 0.05);
    EXPECT_TRUE (errors.isEmpty());

    // A calibration that cannot be used is told; the file is shown as it is.
    ASSERT_TRUE (mic.replaceWithText ("10 0\n500 0\n400 6\n"));
    ASSERT_TRUE (window->openFile (wav));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! errors.isEmpty() && ! window->getResults().isComputing(); }, 20000));
    runMessageLoopFor (50);
    ASSERT_EQ (errors.size(), 1);
    EXPECT_TRUE (errors[0].contains ("mic.txt, line 3")) << errors[0];
    EXPECT_FALSE (access.info().getText().contains ("Calibrated")) << access.info().getText();
    // Back at -6.02 dB, not at -12: the response is uncorrected, and nothing of the earlier valid
    // calibration is used.
    EXPECT_NEAR (levelAt (10000.0), half, 0.05);
    settings->removeValue (SettingsKeys::calibrationFile);
}

//==============================================================================
// Before and after: two measurements of one path, a reflection at half the level and then at
// a tenth. Both stay in the history; selected together their responses share the plot, named
// by their entries, and the cursor reads each curve at its frequency.
TEST_F (ResultsWindowTest, TwoMeasurementsInTheHistoryOverlayAndTheCursorReadsBoth)
{
    auto access = makeWindow();
    constexpr int reflectionDelay = 48;
    // The two sets differ in the reflection's level and in nothing else, so a read-out tells which
    // measurement its curve came from.
    const auto withReflection = [&] (float level)
    {
        auto set = oneSilentResponse();
        set->responses.front().samples[100] = 1.0f;
        set->responses.front().samples[100 + reflectionDelay] = level;
        return set;
    };
    show (withReflection (0.5f));
    show (withReflection (0.1f));
    ASSERT_EQ (access.results.getHistory().size(), 2);

    auto& history = access.historyList();
    EXPECT_EQ (history.getSelectedRows().size(), 1);   // the newest, shown alone
    // Row 0 is the newest entry, so the measurement with the weaker reflection stands above the
    // first one.
    EXPECT_EQ (history.getSelectedRows()[0], 0);
    // Selects an entry, prepares the answer to the name dialog and presses Rename. triggerClick
    // posts the click as a message, so the loop has to run before the new name is there.
    const auto renameRow = [&] (int row, const char* name)
    {
        history.selectRow (row);
        dialogs.nameChoice = [name] { return juce::String (name); };
        access.renameButton().triggerClick();
        runMessageLoopFor (20);
    };
    renameRow (0, "After");
    renameRow (1, "Before");
    // The dialog names the entry by its old name, here the set's source, as it had not been given
    // one yet.
    EXPECT_EQ (dialogs.namesAskedFor[1], "Rename: Measurement");
    history.selectRangeOfRows (0, 1);
    // Selecting two entries builds a joint set, whose views are computed on the worker again.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! window->getResults().isComputing(); }, 20000));
    runMessageLoopFor (50);

    ASSERT_EQ (access.list().getModel()->getNumRows(), 2);
    // With more than one entry shown the response's name alone would be ambiguous, so the entry's
    // name is put in front.
    EXPECT_EQ (access.figure (0, 1), juce::String::fromUTF8 ("After: L → L"));
    EXPECT_EQ (access.figure (1, 1), juce::String::fromUTF8 ("Before: L → L"));
    access.list().selectRangeOfRows (0, 1);
    access.choosePlot (ResultsComponent::PlotKind::magnitude);
    access.chooseSmoothing (Smoothing::none);
    runMessageLoopFor (50);

    const auto trueDb = [] (double hz, double level)
    {
        const double phase = 2.0 * juce::MathConstants<double>::pi * hz * reflectionDelay / rate;
        return 20.0 * std::log10 (std::abs (std::complex<double> (1.0 + level * std::cos (phase), -level * std::sin (phase))));
    };
    auto& plot = access.plot();
    for (const float fraction : { 0.40f, 0.55f, 0.75f })
    {
        const double hz = moveCursorTo (plot, fraction);
        const auto& rows = plot.getCursorReadout();
        // The heading with the frequency and one row for each of the two curves.
        ASSERT_EQ (rows.size(), 3u);
        // Rows follow the history from the newest: row 1 is "After" with the level 0.1, row 2
        // "Before" with 0.5.
        for (const auto& [row, level] : { std::pair<int, double> { 1, 0.1 }, { 2, 0.5 } })
        {
            const auto parts = wordsOf (rows[static_cast<size_t> (row)].text);
            EXPECT_TRUE (parts[0] == (level < 0.2 ? "After:" : "Before:")) << rows[static_cast<size_t> (row)].text;
            // Read to two decimals off a curve of 96 points an octave.
            EXPECT_NEAR (parts[parts.size() - 2].getDoubleValue(), trueDb (hz, level), 0.05) << rows[static_cast<size_t> (row)].text;
        }
    }
    moveCursorTo (plot, 0.55f);
    saveWindowScreenshot ("results_overlay_cursor.png");

    // Removed, an entry leaves the list; the other is shown alone.
    history.selectRow (1);
    // A posted click as in renameRow; the wait that follows runs the loop which delivers it.
    access.removeButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! window->getResults().isComputing(); }, 20000));
    ASSERT_EQ (access.results.getHistory().size(), 1);
    EXPECT_EQ (access.results.getHistory().entries()[0].record.name, "After");
    // A single entry is shown again, so its name is no longer put before the response's.
    EXPECT_EQ (access.figure (0, 1), juce::String::fromUTF8 ("L → L"));
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
}

// The history saved as a session and opened in a new window: every entry back under its name,
// one whose file has gone listed as missing rather than dropped. The list is also kept after
// every change for the next start, and a file that is not a session is refused.
TEST_F (ResultsWindowTest, ASavedSessionComesBackWithAMissingFileListedAsMissing)
{
    auto access = makeWindow();
    // createTempFile only chooses a free name, so the folder has to be created. This local hides
    // the fixture's member of the same name, and the test deletes the folder itself at its end.
    const auto folder = juce::File::createTempFile ("quorvel-session");
    ASSERT_TRUE (folder.createDirectory());
    // Writes the same impulse to both channels at sample 100. Its height tells the two files apart
    // after the session has been read back.
    const auto writeWav = [&] (const char* name, float height)
    {
        std::vector<float> samples (4800, 0.0f);
        samples[100] = height;
        const float* channels[] = { samples.data(), samples.data() };
        Failure error;
        EXPECT_TRUE (writeWavFile (folder.getChildFile (name).getFullPathName().toStdString(), channels, 4800, 2, rate, 24, error)) << error.text;
        return folder.getChildFile (name);
    };
    const auto first = writeWav ("first.wav", 0.5f), second = writeWav ("second.wav", 0.25f);
    const auto kept = folder.getChildFile ("LastSession.json");
    // Names the file for the running copy of the history before any file is opened, so the changes
    // that follow are recorded in it.
    access.results.keepSessionIn (kept);
    for (const auto& file : { first, second })
    {
        ASSERT_TRUE (window->openFile (file));
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! window->getResults().isComputing(); }, 20000));
    }
    // The file opened last is at the top, so "Hall" becomes the name of second.wav.
    access.historyList().selectRow (0);
    dialogs.nameChoice = [] { return juce::String ("Hall"); };
    access.renameButton().triggerClick();
    runMessageLoopFor (20);
    ASSERT_EQ (access.results.getHistory().size(), 2);
    // Read without an explicit save: the rename alone must have brought the file up to date.
    const auto keptNow = readSessionFile (kept.getFullPathName().toStdString());
    ASSERT_TRUE (keptNow.ok) << keptNow.error;
    ASSERT_EQ (keptNow.records.size(), 2u);
    EXPECT_EQ (keptNow.records[0].name, "Hall");

    const auto session = folder.getChildFile ("room.json");
    ASSERT_TRUE (access.results.saveSession (session));
    // Deleted only after the session was saved, so the session refers to a file that no longer
    // exists when it is opened again.
    ASSERT_TRUE (first.deleteFile());

    window.reset();
    auto reopened = makeWindow();
    ASSERT_TRUE (reopened.results.openSession (session));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! window->getResults().isComputing(); }, 20000));
    const auto& entries = reopened.results.getHistory().entries();
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries[0].record.name, "Hall");
    ASSERT_NE (entries[0].set, nullptr);
    ASSERT_EQ (entries[0].set->responses.size(), 2u);
    // 0.25 is the height written to second.wav, which proves that the name "Hall" came back with
    // the right samples.
    EXPECT_NEAR (entries[0].set->responses[1].samples[100], 0.25f, 1e-6f);
    EXPECT_EQ (entries[1].record.name, "first.wav");
    // A missing file keeps its name and its place. It has no set, and a text naming the file takes
    // that place.
    EXPECT_EQ (entries[1].set, nullptr);
    EXPECT_NE (entries[1].missing.find ("first.wav"), std::string::npos) << entries[1].missing;
    EXPECT_EQ (reopened.list().getModel()->getNumRows(), 2);   // the entry that could be read, shown
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
    saveWindowScreenshot ("results_session_reopened.png");

    // Saved again, the missing entry is kept as it was.
    ASSERT_TRUE (reopened.results.saveSession (session));
    // The path survives a second save although nothing could be read from it, so the entry can
    // come back once the file is there again.
    EXPECT_EQ (readSessionFile (session.getFullPathName().toStdString()).records[1].files,
               std::vector<std::string> { first.getFullPathName().toStdString() });

    const auto notSession = folder.getChildFile ("notes.json");
    // Valid JSON with other contents, so the refusal has to come from what is in the file and not
    // from its syntax.
    ASSERT_TRUE (notSession.replaceWithText ("{\"hello\": 1}"));
    EXPECT_FALSE (reopened.results.openSession (notSession));
    ASSERT_EQ (errors.size(), 1);
    EXPECT_TRUE (errors[0].endsWith ("Not a session file of Quorvel")) << errors[0];
    // The refused file leaves the two entries untouched.
    EXPECT_EQ (reopened.results.getHistory().size(), 2);

    // A measurement shown while a session is being read stays, above the session's entries.
    ASSERT_TRUE (reopened.results.openSession (session));
    window->showResponses (oneSilentResponse());   // before the session's files have been read
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! window->getResults().isComputing(); }, 20000));
    // One measurement and the two entries of the session. The two that were in the history before
    // are replaced by it and not kept beside it, which would make five.
    ASSERT_EQ (reopened.results.getHistory().size(), 3);
    EXPECT_EQ (reopened.results.getHistory().entries()[0].record.source, "Measurement");
    EXPECT_EQ (reopened.results.getHistory().entries()[1].record.name, "Hall");
    folder.deleteRecursively();
}

// A response that arrives 100 ms late with a reflection 1 ms after it. The phase plot takes
// the arrival out (a line unbroken by wraps), or nothing, or a delay the user types; the
// cursor reads each as the pure function computes it.
TEST_F (ResultsWindowTest, ThePhaseIsShownUnwrappedWithTheArrivalOrTheUsersDelayTakenOut)
{
    auto access = makeWindow();
    // 4800 samples are the 100 ms of the arrival, and 48 samples the 1 ms to the reflection.
    constexpr int arrival = 4800, reflection = 48;
    auto set = oneSilentResponse();
    set->responses.front().samples[arrival] = 1.0f;
    set->responses.front().samples[arrival + reflection] = 0.5f;
    show (set);
    access.choosePlot (ResultsComponent::PlotKind::phase);
    access.chooseSmoothing (Smoothing::none);
    runMessageLoopFor (50);

    const auto& views = *access.views();
    const auto& arrivalPhase = views.responses[0].curves[static_cast<size_t> (Smoothing::none)].arrivalPhaseDegrees;
    auto& plot = access.plot();
    // Compares the cursor's value with a curve computed here from the same arrival phase.
    // `removedSamples` is the delay taken out of the phase: the whole arrival, nothing, or what
    // the user typed.
    const auto checkReadout = [&] (double removedSamples, const char* what)
    {
        SCOPED_TRACE (what);
        const auto expected = displayedPhaseDegrees (arrivalPhase, views.frequencies, rate, arrival, removedSamples);
        std::vector<juce::Point<float>> points;
        for (size_t i = 0; i < expected.size(); ++i)
            points.push_back ({ views.frequencies[i], expected[i] });
        for (const float fraction : { 0.3f, 0.5f, 0.8f })
        {
            const double hz = moveCursorTo (plot, fraction);
            const auto& rows = plot.getCursorReadout();
            ASSERT_EQ (rows.size(), 2u);
            const auto parts = wordsOf (rows[1].text);
            // The cursor may stand between two points of the curve, so the expected value is
            // interpolated in the same way as the read-out's.
            const auto value = PlotReadout::valueAt (points, hz, true);
            ASSERT_TRUE (value.has_value());
            EXPECT_NEAR (parts[parts.size() - 2].getDoubleValue(), *value, 0.06) << rows[1].text;
            // The scale shows the curve.
            EXPECT_TRUE (plot.getVisibleY().contains (*value)) << plot.getVisibleY().getStart() << " .. " << plot.getVisibleY().getEnd();
        }
    };
    checkReadout (arrival, "arrival");
    // With the arrival gone, 1 + 0.5 exp(-j phase) remains, whose angle is at most arcsin 0.5 = 30
    // degrees. A limit of 40 leaves room for rounding but would catch a single wrap.
    for (size_t i = 1; i < arrivalPhase.size(); ++i)   // the comb's phase, no turn in it
        ASSERT_LT (std::abs (arrivalPhase[i]), 40.0f);
    saveWindowScreenshot ("results_phase_arrival_removed.png");

    // The second choice takes nothing out, so the full delay of 100 ms remains in the phase.
    access.phaseDelayCombo().setSelectedId (2, juce::sendNotificationSync);
    runMessageLoopFor (50);
    checkReadout (0.0, "none");
    // A delay of 0.1 s turns the phase by 36 degrees per hertz, that is -36000 degrees at 1 kHz
    // and -720000 at 20 kHz. A scale held to one turn could not show it.
    EXPECT_LT (plot.getVisibleY().getStart(), -100000.0);   // 100 ms turns the phase every 10 Hz

    dialogs.nameChoice = [] { return juce::String ("99.5"); };
    // The third choice asks for a number, so the answer has to be in place before it is chosen.
    // 99.5 ms are 4776 samples, which leaves 24 samples of the arrival in the phase.
    access.phaseDelayCombo().setSelectedId (3, juce::sendNotificationSync);
    runMessageLoopFor (50);
    checkReadout (99.5 * rate / 1000.0, "the user's");
    // The chooser shows the delay in force, with three decimals, in place of the general wording
    // of its item.
    EXPECT_EQ (access.phaseDelayCombo().getText(), "99.500 ms...");
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
}

// Written without normalisation, a measurement's levels are those recorded: its energy-time
// curve reads in dBFS, not relative to the set's peak; normalised (or a file), it reads re the peak.
TEST_F (ResultsWindowTest, TheEnergyTimeCurveOfAnUnnormalisedMeasurementReadsInDbfs)
{
    auto access = makeWindow();
    for (const bool absolute : { true, false })
    {
        SCOPED_TRACE (absolute ? "not normalised" : "normalised");
        auto set = oneSilentResponse();
        // The flag alone differs between the two passes; the samples are the same, so the unit of
        // the read-out has to follow from it.
        set->absoluteLevel = absolute;
        set->responses.front().samples[2400] = 0.25f;   // -12.04 dBFS, 50 ms in
        show (set);
        access.choosePlot (ResultsComponent::PlotKind::energyTime);
        runMessageLoopFor (50);
        auto& plot = access.plot();
        plot.setVisibleRange ({ 49.0, 51.0 }, plot.getVisibleY());   // every sample a point
        runMessageLoopFor (50);
        // The visible range is 49 to 51 ms, so the middle of the plot is 50 ms, exactly the
        // impulse's sample 2400. The frequency the helper returns means nothing here.
        moveCursorTo (plot, 0.5f);
        const auto& rows = plot.getCursorReadout();
        ASSERT_EQ (rows.size(), 2u);
        EXPECT_TRUE (rows[1].text.endsWith (absolute ? " dBFS" : " dB re the set's peak")) << rows[1].text;
        const auto parts = wordsOf (rows[1].text);
        const int value = absolute ? parts.size() - 2 : parts.size() - 5;
        EXPECT_NEAR (parts[value].getDoubleValue(), absolute ? 20.0 * std::log10 (0.25) : 0.0, 0.01) << rows[1].text;
    }
}
