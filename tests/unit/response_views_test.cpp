// The views of the results window on responses whose answer is known exactly: two taps,
// a pure delay, white noise, an exponential decay and a peak in noise of a known level;
// the decimation to plot columns, the CSV text and a WAV file read as a set.
#include "afile/WavTestFiles.h"
#include "afile/WaveNativeFileOut.h"
#include "analysis/ResponseFile.h"
#include "analysis/ResponseViews.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <sstream>

namespace
{
constexpr double pi = 3.14159265358979323846;

MeasuredResponseSet setOf (std::vector<std::vector<float>> responses, int sampleRate = 48000)
{
    MeasuredResponseSet set;
    set.sampleRate = sampleRate;
    for (size_t k = 0; k < responses.size(); ++k)
    {
        auto& r = set.responses.emplace_back();
        r.name = "Response " + std::to_string (k + 1);
        r.samples = std::move (responses[k]);
    }
    return set;
}

std::vector<float> gaussianNoise (int count, double sigma, unsigned seed)
{
    std::mt19937 generator (seed);
    std::normal_distribution<double> normal (0.0, sigma);
    std::vector<float> samples (static_cast<size_t> (count));
    for (auto& s : samples)
        s = static_cast<float> (normal (generator));
    return samples;
}
} // namespace

//==============================================================================
TEST (ResponseViews, TwoTapMagnitudeMatchesTheClosedForm)
{
    struct Case
    {
        float a;
        int d;
    };
    const Case cases[] = { { 0.5f, 1 }, { -0.9f, 7 }, { 0.99f, 100 }, { 0.3f, 1500 } };
    constexpr int n = 4096;

    for (const auto& c : cases)
    {
        std::vector<float> h (n, 0.0f);
        h[0] = 1.0f;
        h[static_cast<size_t> (c.d)] = c.a;
        std::vector<float> packed;
        ASSERT_TRUE (computePackedSpectrum (h.data(), n, spectrumSize (n), packed));

        for (const int k : { 1, 3, 50, 511, 1024, 1777, 2047 })
        {
            SCOPED_TRACE (testing::Message() << "a " << c.a << " d " << c.d << " bin " << k);
            const double omega = 2.0 * pi * k / n;
            const double expected = 20.0 * std::log10 (std::abs (1.0 + static_cast<double> (c.a) * std::exp (std::complex<double> (0.0, -omega * c.d))));
            const double re = packed[static_cast<size_t> (2 * k)], im = packed[static_cast<size_t> (2 * k + 1)];
            EXPECT_NEAR (10.0 * std::log10 (re * re + im * im), expected, 0.01);
        }
    }
}

TEST (ResponseViews, PureDelayIsFlatWithItsDelayAtEverySmoothing)
{
    for (const int delay : { 0, 1, 37, 1000, 20000 })
    {
        std::vector<float> h (48000, 0.0f);
        h[static_cast<size_t> (delay)] = 1.0f;
        const auto views = computeResponseViews (setOf ({ h }));
        ASSERT_TRUE (views.complete);
        ASSERT_FALSE (views.frequencies.empty());
        EXPECT_NEAR (views.frequencies.front(), 10.0, 1e-4);
        EXPECT_LE (views.frequencies.back(), 24000.0);
        EXPECT_GT (views.frequencies.back(), 24000.0 * std::pow (2.0, -1.0 / gridPointsPerOctave));

        for (int s = 0; s < numSmoothings; ++s)
        {
            SCOPED_TRACE (testing::Message() << "delay " << delay << ", " << smoothingName (static_cast<Smoothing> (s)));
            const auto& curves = views.responses[0].curves[static_cast<size_t> (s)];
            ASSERT_EQ (curves.magnitudeDb.size(), views.frequencies.size());
            for (size_t i = 0; i < views.frequencies.size(); ++i)
            {
                ASSERT_NEAR (curves.magnitudeDb[i], 0.0, 0.01) << views.frequencies[i] << " Hz";
                ASSERT_NEAR (curves.groupDelaySamples[i], delay, 0.1) << views.frequencies[i] << " Hz";
            }
        }
    }
}

TEST (ResponseViews, PhaseOfAnUnsmoothedDelayIsWrappedLinearPhase)
{
    constexpr int delay = 3;
    std::vector<float> h (65536, 0.0f);
    h[delay] = 1.0f;
    const auto views = computeResponseViews (setOf ({ h }));
    const auto& phase = views.responses[0].curves[static_cast<size_t> (Smoothing::none)].phaseDegrees;

    for (size_t i = 0; i < views.frequencies.size(); i += 37)
    {
        // The band's mean complex value of a slowly turning phase points at its centre.
        const double turns = -views.frequencies[i] * delay / 48000.0;
        double expected = 360.0 * (turns - std::round (turns));
        EXPECT_NEAR (phase[i], expected, 0.5) << views.frequencies[i] << " Hz";
        EXPECT_LE (std::abs (phase[i]), 180.0f);
    }
}

// A response that arrives 100 ms late, a reflection 1 ms after it at half its level. With the
// arrival taken out before the smoothing, the phase is that of 1 + 0.5 exp(-j 2 pi f 48 / fs)
// at the finest smoothing and stays near it (no blur from a turning phase) at every other; shown
// with no delay taken out it is the same plus the travel time's straight line, unwrapped.
TEST (ResponseViews, TheArrivalsDelayIsTakenOutOfThePhaseBeforeItIsSmoothedAndUnwrapped)
{
    constexpr int arrival = 4800, reflection = 48, rate = 48000;
    std::vector<float> h (1 << 16, 0.0f);
    h[arrival] = 1.0f;
    h[arrival + reflection] = 0.5f;
    const auto views = computeResponseViews (setOf ({ h }));
    ASSERT_TRUE (views.complete);
    ASSERT_EQ (views.responses[0].figures.peakSample, arrival);
    const auto excessDegrees = [] (double hz)
    {
        const double turn = 2.0 * M_PI * hz * reflection / rate;
        return std::atan2 (-0.5 * std::sin (turn), 1.0 + 0.5 * std::cos (turn)) * 180.0 / M_PI;
    };

    // At every smoothing the phase is that of the same response measured without its delay.
    std::vector<float> early (h.size(), 0.0f);
    early[0] = 1.0f;
    early[reflection] = 0.5f;
    const auto earlyViews = computeResponseViews (setOf ({ early }));
    const auto& frequencies = views.frequencies;
    for (int s = 0; s < numSmoothings; ++s)
    {
        SCOPED_TRACE (smoothingName (static_cast<Smoothing> (s)));
        const auto& curves = views.responses[0].curves[static_cast<size_t> (s)];
        const auto& expected = earlyViews.responses[0].curves[static_cast<size_t> (s)];
        for (size_t i = 0; i < frequencies.size(); ++i)
            ASSERT_NEAR (std::remainder (curves.arrivalPhaseDegrees[i] - expected.phaseDegrees[i], 360.0), 0.0, 0.05) << frequencies[i] << " Hz";
    }
    // Unsmoothed, that is the comb's own phase (up to 5 kHz, where a grid cell is a small part
    // of the comb's 1 kHz period).
    for (size_t i = 0; i < frequencies.size() && frequencies[i] < 5000.0f; i += 29)
        EXPECT_NEAR (views.responses[0].curves[static_cast<size_t> (Smoothing::none)].arrivalPhaseDegrees[i],
                     excessDegrees (frequencies[i]), 0.5) << frequencies[i] << " Hz";

    const auto& none = views.responses[0].curves[static_cast<size_t> (Smoothing::none)];
    const auto asMeasured = displayedPhaseDegrees (none.arrivalPhaseDegrees, frequencies, rate, arrival, 0.0);
    const auto withArrivalOut = displayedPhaseDegrees (none.arrivalPhaseDegrees, frequencies, rate, arrival, arrival);
    ASSERT_EQ (asMeasured.size(), frequencies.size());
    for (size_t i = 1; i < withArrivalOut.size(); ++i)
        ASSERT_LT (std::abs (withArrivalOut[i] - withArrivalOut[i - 1]), 180.0f) << frequencies[i] << " Hz";   // no jump of a turn
    // The shown phase differs from the true one by whole turns only where it started: the
    // lowest grid point, within half a turn of it.
    const double startOffset = asMeasured[0] - (none.arrivalPhaseDegrees[0] - 360.0 * frequencies[0] * arrival / rate);
    EXPECT_NEAR (std::remainder (startOffset, 360.0), 0.0, 0.5);
    for (size_t i = 0; i < frequencies.size(); i += 53)
    {
        const double expected = none.arrivalPhaseDegrees[i] - 360.0 * frequencies[i] * arrival / rate + (startOffset - std::remainder (startOffset, 360.0));
        EXPECT_NEAR (asMeasured[i], expected, 0.5) << frequencies[i] << " Hz";
        EXPECT_NEAR (withArrivalOut[i], none.arrivalPhaseDegrees[i], 1e-3) << frequencies[i] << " Hz";
    }
}

TEST (ResponseViews, UnwrappingBringsEveryStepWithinHalfATurn)
{
    const struct
    {
        std::vector<float> wrapped, unwrapped;
    } cases[] = {
        { { 170.0f, -170.0f, -150.0f }, { 170.0f, 190.0f, 210.0f } },
        { { -170.0f, 170.0f, 100.0f }, { -170.0f, -190.0f, -260.0f } },
        { { 0.0f, 90.0f, 179.0f, -92.0f, 0.0f }, { 0.0f, 90.0f, 179.0f, 268.0f, 360.0f } },
        { {}, {} },
    };
    for (auto c : cases)
    {
        unwrapDegrees (c.wrapped);
        ASSERT_EQ (c.wrapped.size(), c.unwrapped.size());
        for (size_t i = 0; i < c.wrapped.size(); ++i)
            EXPECT_FLOAT_EQ (c.wrapped[i], c.unwrapped[i]) << i;
    }
}

TEST (ResponseViews, ThirdOctaveSmoothingOfWhiteNoiseIsFlatAbove200Hz)
{
    constexpr int count = 1 << 21;
    constexpr double sigma = 0.01;
    const auto views = computeResponseViews (setOf ({ gaussianNoise (count, sigma, 11) }));
    ASSERT_TRUE (views.complete);

    // Expected power of every bin: count sigma^2.
    const double level = 10.0 * std::log10 (count * sigma * sigma);
    const auto& third = views.responses[0].curves[static_cast<size_t> (Smoothing::octave3)].magnitudeDb;
    const auto& none = views.responses[0].curves[static_cast<size_t> (Smoothing::none)].magnitudeDb;
    double widestUnsmoothed = 0.0;
    for (size_t i = 0; i < views.frequencies.size(); ++i)
    {
        if (views.frequencies[i] < 200.0f)
            continue;
        ASSERT_NEAR (third[i], level, 0.5) << views.frequencies[i] << " Hz";
        widestUnsmoothed = std::max (widestUnsmoothed, std::abs (none[i] - level));
    }
    // Without smoothing the narrow low bands wander further: the smoothing is what flattens.
    EXPECT_GT (widestUnsmoothed, 0.5);
}

//==============================================================================
TEST (ResponseViews, EtcOfAnExponentialDecayIsAStraightLine)
{
    constexpr int count = 48000;
    constexpr double tau = 2400.0;   // 173 dB over the response
    std::vector<float> h (count);
    for (int t = 0; t < count; ++t)
        h[static_cast<size_t> (t)] = static_cast<float> (0.5 * std::exp (-t / tau));
    const auto set = setOf ({ h, { 0.25f } });
    const auto views = computeResponseViews (set);
    ASSERT_FLOAT_EQ (views.setPeak, 0.5f);
    const double slope = -20.0 / std::log (10.0) / tau;   // dB per sample

    // One sample per column, and columns of 100 and 4800 samples read from the envelope
    // (each column shows its largest value, the first of its samples).
    for (const int columns : { count, 480, 10 })
    {
        SCOPED_TRACE (columns);
        const auto etc = decimateEtcDb (h.data(), count, views.responses[0].envelope, 0.0, count, columns, views.setPeak);
        ASSERT_EQ (static_cast<int> (etc.size()), columns);
        const int perColumn = count / columns;
        for (int c = 0; c < columns; ++c)
            ASSERT_NEAR (etc[static_cast<size_t> (c)], slope * c * perColumn, 0.1) << "column " << c;
    }

    // The set's peak is the reference: the second response sits 6.02 dB below it.
    const auto second = decimateEtcDb (set.responses[1].samples.data(), 1, views.responses[1].envelope, 0.0, 1.0, 1,
                                       views.setPeak);
    EXPECT_NEAR (second[0], -6.0206, 0.001);
}

TEST (ResponseViews, DecimationMatchesTheSamplesColumnByColumn)
{
    const auto samples = gaussianNoise (100003, 1.0, 5);
    const auto envelope = sampleEnvelope (samples.data(), static_cast<int> (samples.size()));
    ASSERT_FALSE (envelope.minimum.empty());

    struct Window
    {
        double first, last;
        int columns;
    };
    const Window windows[] = { { 0, 100003, 700 }, { 12345.5, 98765.25, 333 }, { -500, 1000, 200 },
                               { 99000, 101000, 64 }, { 16, 48, 1000 }, { 0, 100003, 1 } };
    for (const auto& w : windows)
    {
        SCOPED_TRACE (testing::Message() << w.first << " .. " << w.last << " in " << w.columns);
        std::vector<float> low, high;
        decimateMinMax (samples.data(), static_cast<int> (samples.size()), envelope, w.first, w.last, w.columns, low, high);
        const double per = (w.last - w.first) / w.columns;
        for (int c = 0; c < w.columns; ++c)
        {
            const double s0 = w.first + per * c, s1 = s0 + per;
            if (s1 <= 0.0 || s0 >= static_cast<double> (samples.size()))
            {
                EXPECT_TRUE (std::isnan (high[static_cast<size_t> (c)]));
                continue;
            }
            const int i0 = std::max (0, static_cast<int> (std::floor (s0)));
            const int i1 = std::min (static_cast<int> (samples.size()), std::max (i0 + 1, static_cast<int> (std::ceil (s1))));
            const auto [lo, hi] = std::minmax_element (samples.begin() + i0, samples.begin() + i1);
            ASSERT_EQ (low[static_cast<size_t> (c)], *lo) << c;
            ASSERT_EQ (high[static_cast<size_t> (c)], *hi) << c;
        }
    }
}

//==============================================================================
TEST (ResponseViews, PeakAndPeakToNoiseOfAPeakInNoiseOfKnownLevel)
{
    struct Case
    {
        double noiseDb;
        float peak;
        int peakSample;
    };
    const Case cases[] = { { -30.0, 1.0f, 100 }, { -60.0, 0.5f, 4321 }, { -100.0, 0.9f, 0 }, { -45.0, 0.1f, 20000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.noiseDb);
        auto h = gaussianNoise (48000, std::pow (10.0, c.noiseDb / 20.0), 3);
        h[static_cast<size_t> (c.peakSample)] = -c.peak;
        const auto figures = responseFigures (h.data(), static_cast<int> (h.size()), 48000);

        const double peakDb = 20.0 * std::log10 (c.peak);
        EXPECT_NEAR (figures.peakDbfs, peakDb, 1e-4);
        EXPECT_EQ (figures.peakSample, c.peakSample);
        EXPECT_NEAR (figures.peakMs, c.peakSample / 48.0, 1e-9);
        EXPECT_NEAR (figures.noiseFloorDb, c.noiseDb, 1.0);
        EXPECT_NEAR (figures.peakToNoiseDb, peakDb - c.noiseDb, 1.0);
        EXPECT_EQ (figures.lowPeakToNoise, peakDb - c.noiseDb < 40.0);
    }

    // A decay that has not reached its noise in the last tenth is measured where it is.
    std::vector<float> decay (10000);
    for (size_t t = 0; t < decay.size(); ++t)
        decay[t] = static_cast<float> (std::exp (-static_cast<double> (t) / 1000.0));
    const auto figures = responseFigures (decay.data(), 10000, 48000);
    EXPECT_GT (figures.noiseFloorDb, -86.0f);
    EXPECT_LT (figures.noiseFloorDb, -77.0f);
    EXPECT_TRUE (responseFigures (std::vector<float> (100, 0.0f).data(), 100, 48000).lowPeakToNoise);

    // A floor at -60 dB that fades by 80 dB over the last 5 s of 8 (as a deconvolved sweep's
    // does) is read before the fade, from the measurement's range or, for a file, where the
    // fade is found: the 34 dB of peak-to-noise are flagged.
    auto fading = gaussianNoise (8 * 48000, 1e-3, 4);
    for (size_t t = 3 * 48000; t < fading.size(); ++t)
        fading[t] *= static_cast<float> (std::pow (10.0, -4.0 * static_cast<double> (t - 3 * 48000) / (5 * 48000)));
    fading[10] = 0.05f;
    const SampleRange stationary { 0, 3 * 48000 };
    for (const SampleRange* range : { &stationary, static_cast<const SampleRange*> (nullptr) })
    {
        const auto f = responseFigures (fading.data(), static_cast<int> (fading.size()), 48000, range);
        EXPECT_NEAR (f.noiseFloorDb, -60.0, 1.0);
        EXPECT_TRUE (f.lowPeakToNoise);
    }
}

//==============================================================================
TEST (ResponseViews, CsvParsesBackToTheCurvesOfTheChosenSmoothing)
{
    auto set = setOf ({ gaussianNoise (8192, 0.1, 1), gaussianNoise (8192, 0.2, 2), gaussianNoise (8192, 0.3, 3) });
    set.responses[2].name = "L → R, \"wet\"";
    const auto views = computeResponseViews (set);
    const std::vector<int> chosen { 2, 0 };
    const auto text = magnitudePhaseCsv (set, views, chosen, Smoothing::octave6);

    std::istringstream lines (text);
    std::string line;
    ASSERT_TRUE (std::getline (lines, line));
    EXPECT_EQ (line, "frequency_hz,\"L -> R, \"\"wet\"\" dB\",\"L -> R, \"\"wet\"\" degrees\",Response 1 dB,Response 1 degrees");

    size_t row = 0;
    for (; std::getline (lines, line); ++row)
    {
        ASSERT_LT (row, views.frequencies.size());
        std::vector<double> numbers;
        std::istringstream fields (line);
        for (std::string field; std::getline (fields, field, ',');)
            numbers.push_back (std::stod (field));
        ASSERT_EQ (numbers.size(), 5u);
        EXPECT_EQ (static_cast<float> (numbers[0]), views.frequencies[row]);
        for (size_t k = 0; k < chosen.size(); ++k)
        {
            const auto& curves = views.responses[static_cast<size_t> (chosen[k])].curves[static_cast<size_t> (Smoothing::octave6)];
            EXPECT_EQ (static_cast<float> (numbers[1 + 2 * k]), curves.magnitudeDb[row]);
            EXPECT_EQ (static_cast<float> (numbers[2 + 2 * k]), curves.phaseDegrees[row]);
        }
    }
    EXPECT_EQ (row, views.frequencies.size());
}

TEST (ResponseViews, WavFileIsReadAsOneResponsePerChannel)
{
    ScratchDir dir;
    const auto path = dir.path ("three.wav");
    std::vector<float> frames (3 * 5000);
    for (size_t k = 0; k < frames.size(); ++k)
        frames[k] = static_cast<float> (0.001 * static_cast<double> (k % 997)) * (k % 2 == 0 ? 1.0f : -1.0f);
    {
        WaveNativeFileOut writer;
        writer.setSampleFormat (formatFloat);
        ASSERT_TRUE (writer.open (path.c_str(), 96000, 32, 3)) << writer.getErrorText();
        ASSERT_EQ (writer.writeFloats (frames.data(), 5000), 5000);
        ASSERT_TRUE (writer.close());
    }

    const auto file = readResponseFile (path);
    ASSERT_TRUE (file.ok) << file.error;
    EXPECT_EQ (file.set.source, path);
    EXPECT_EQ (file.set.sampleRate, 96000);
    EXPECT_EQ (file.set.dateTime.size(), 19u);
    ASSERT_EQ (file.set.responses.size(), 3u);
    for (size_t c = 0; c < 3; ++c)
    {
        EXPECT_EQ (file.set.responses[c].name, "Channel " + std::to_string (c + 1));
        ASSERT_EQ (file.set.responses[c].samples.size(), 5000u);
        for (size_t f = 0; f < 5000; f += 111)
            EXPECT_EQ (file.set.responses[c].samples[f], frames[3 * f + c]);
    }

    // A damaged file: the reader's own message.
    ASSERT_TRUE (writeFileBytes (dir.path ("damaged.wav"), { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'J', 'U', 'N', 'K' }));
    const auto damaged = readResponseFile (dir.path ("damaged.wav"));
    EXPECT_FALSE (damaged.ok);
    EXPECT_EQ (damaged.error, "Can't find 'WAVE' chunk");
    EXPECT_TRUE (damaged.set.responses.empty());
}

// An impulse-response view opens from a little before the peak to a tenth past the decay's end
// (at least 20 ms after the peak), within the response; with nothing known of the decay, on the
// whole response.
TEST (ResponseViews, ArrivalSpanRunsFromBeforeThePeakToPastTheDecay)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        int peak, count;
        double decayEndSeconds, fromMs, toMs;
    };
    const Case cases[] = {
        { 4800, 480000, 0.5, 97.0, 650.0 },        // 100 ms delay, decay ends 0.5 s after the peak
        { 48, 480000, 0.5, 0.0, 551.0 },           // the lead cut at the first sample
        { 4800, 480000, 0.001, 97.0, 120.0 },      // a short decay still shows 20 ms
        { 4800, 9600, 0.5, 97.0, 200.0 },          // cut at the response's end
        { 4800, 480000, nan, 0.0, 10000.0 },       // nothing known: all of it
        { 4800, 480000, HUGE_VAL, 0.0, 10000.0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.peak) + " " + std::to_string (c.decayEndSeconds));
        const auto span = arrivalSpanMs (c.peak, c.count, 48000.0, c.decayEndSeconds);
        EXPECT_NEAR (span.from, c.fromMs, 1e-9);
        EXPECT_NEAR (span.to, c.toMs, 1e-9);
    }
    const auto none = arrivalSpanMs (0, 0, 48000.0, 0.5);
    EXPECT_EQ (none.to - none.from, 0.0);
}
