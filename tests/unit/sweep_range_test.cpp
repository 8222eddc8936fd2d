// The sweep's range and fades: the faded sweep and inverse filter against a direct evaluation,
// the loopback's flatness over the range, what the played sweep puts below its start, and the
// parameters that set (and refuse) them.
#include "analysis/Fft.h"
#include "analysis/HarmonicDistortion.h"
#include "common/HookedAlloc.h"
#include "measure/MeasurementEngine.h"
#include "measure/SweepGenerator.h"
#include "support/AllocFailure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

namespace
{
template <typename T>
struct Owned
{
    T* p;
    explicit Owned (T* block) : p (block) {}
    ~Owned() { hookedFree (p); }
    Owned (const Owned&) = delete;
    Owned& operator= (const Owned&) = delete;
};

SweepGenerator makeGenerator (double rate, double f1, double f2, double seconds, double fadeMs, double amplitude = 0.5)
{
    SweepGenerator g;
    g.sampleRate = rate;
    g.startFreq = f1;
    g.endFreq = f2 > 0.0 ? f2 : rate / 2.0;
    g.duration = seconds;
    g.amplitude = amplitude;
    g.fadeSeconds = fadeMs / 1000.0;
    return g;
}

// The half-Hann written as sin^2 (the generator writes 0.5 - 0.5 cos).
double referenceFade (long n, long N, long F)
{
    const long fromEdge = std::min (n, N - 1 - n);
    if (fromEdge >= F)
        return 1.0;
    const double s = std::sin (M_PI * (static_cast<double> (fromEdge) + 0.5) / (2.0 * static_cast<double> (F)));
    return s * s;
}

double referenceSweep (const SweepGenerator& g, long n)
{
    const double rate = std::log (g.endFreq / g.startFreq) / g.duration;
    return std::sin (2.0 * M_PI * g.startFreq / rate * std::expm1 (rate * static_cast<double> (n) / g.sampleRate));
}

int fftSizeFor (int samples)
{
    int size = 1;
    while (size < samples)
        size *= 2;
    return size;
}

// The spectrum of count samples zero-padded to size, bins 0 .. size/2 (the packed layout
// unpacked).
std::vector<std::complex<double>> spectrumOf (const std::vector<float>& samples, int size)
{
    std::vector<float> block (static_cast<std::size_t> (size), 0.0f);
    std::copy (samples.begin(), samples.end(), block.begin());
    EXPECT_TRUE (realFftForward (block.data(), size));
    std::vector<std::complex<double>> bins (static_cast<std::size_t> (size / 2 + 1));
    bins[0] = block[0];
    bins.back() = block[1];
    for (int k = 1; k < size / 2; ++k)
        bins[static_cast<std::size_t> (k)] = { block[static_cast<std::size_t> (2 * k)], block[static_cast<std::size_t> (2 * k + 1)] };
    return bins;
}

std::vector<float> playedSweep (const SweepGenerator& g)
{
    Owned<int16_t> sweep (g.makeSweep());
    std::vector<float> played;
    if (sweep.p != nullptr)
        for (int n = 0; n < g.numSamples(); ++n)
            played.push_back (static_cast<float> (sweep.p[n]) / 32767.0f);   // as the analysis reads a recording
    return played;
}

// The frequencies swept while the fade in and the fade out play: the sweep is at
// f1 e^(t L / T) at time t.
double fadeInEndHz (const SweepGenerator& g)
{
    return g.startFreq * std::exp (g.fadeSamples() / g.sampleRate * std::log (g.endFreq / g.startFreq) / g.duration);
}

double fadeOutStartHz (const SweepGenerator& g)
{
    return g.endFreq * std::exp (-g.fadeSamples() / g.sampleRate * std::log (g.endFreq / g.startFreq) / g.duration);
}

MeasurementParams sweepParams (double startHz, double endHz, float fadeMs, float seconds = 1.0f)
{
    MeasurementParams p;
    p.sampleRate = 48000;
    p.numPlayChan = 1;
    p.numRecChan = 1;
    p.sweepTime = seconds;
    p.ampDb = -6.0f;
    p.gapDelay = 0.5f;
    p.mlsBits = 16;
    p.mlsPeriods = 1;
    p.sweepStartHz = startHz;
    p.sweepEndHz = endHz;
    p.sweepFadeMs = fadeMs;
    completeMeasurementParams (p);
    return p;
}
} // namespace

// Both ends of the sweep and of its inverse filter are faded by the same half-Hann; the energy
// is that of the faded pair, and the middle is untouched.
TEST (SweepFades, SweepInverseAndEnergyFollowTheFadedSweepLaw)
{
    struct Case { double rate, f1, f2, seconds, fadeMs; long fadeSamples; };
    const Case cases[] = {
        { 48000.0, 1000.0, 20000.0, 0.5, 10.0, 480 },
        { 44100.0, 20.0, 0.0, 0.25, 0.5, 22 },        // 22.05 samples
        { 8000.0, 100.0, 3000.0, 0.1, 50.0, 400 },    // the two fades meet in the middle
        { 48000.0, 20.0, 0.0, 0.1, 1000.0, 2400 },    // longer than the sweep: at most half of it
    };
    for (const Case& c : cases)
    {
        const SweepGenerator g = makeGenerator (c.rate, c.f1, c.f2, c.seconds, c.fadeMs);
        SCOPED_TRACE (std::to_string (c.rate) + " Hz, fade " + std::to_string (c.fadeMs) + " ms");
        const long N = g.numSamples();
        ASSERT_GT (N, 0);
        ASSERT_EQ (g.fadeSamples(), c.fadeSamples);

        Owned<int16_t> sweep (g.makeSweep());
        double energyOfOnePass = 0.0;
        Owned<float> inverse (g.makeInverse (energyOfOnePass));
        ASSERT_NE (sweep.p, nullptr);
        ASSERT_NE (inverse.p, nullptr);

        const double decayPerSample = std::log (g.endFreq / g.startFreq) / (g.sampleRate * g.duration);
        double energy = 0.0;
        int worstSample = 0;
        for (long n = 0; n < N; ++n)
        {
            const double x = referenceSweep (g, n) * referenceFade (n, N, c.fadeSamples);
            EXPECT_NEAR (g.fadeGain (static_cast<int> (n)), referenceFade (n, N, c.fadeSamples), 1e-12);
            worstSample = std::max (worstSample, static_cast<int> (std::fabs (sweep.p[n] - g.amplitude * 32767.0 * x) + 0.5 - 1e-9));
            const long k = N - 1 - n;
            const double inv = g.amplitude * x * std::exp (-static_cast<double> (k) * decayPerSample);
            ASSERT_NEAR (inverse.p[k], inv, 1e-6) << "k = " << k;
            energy += g.amplitude * x * inv;
        }
        EXPECT_LE (worstSample, 0) << "a sample is off by more than rounding";
        EXPECT_NEAR (g.inverseEnergy(), energy, 1e-9 * energy);
        EXPECT_EQ (energyOfOnePass, g.inverseEnergy());

        // The fades start and end at silence, symmetric.
        EXPECT_LE (std::abs (sweep.p[0]), 1);
        EXPECT_LE (std::abs (sweep.p[N - 1]), 1 + static_cast<int> (32767.0 * g.amplitude * referenceFade (N - 1, N, c.fadeSamples)));
    }

    // Without a fade, nothing changes: the same samples as a generator that never heard of one.
    const SweepGenerator bare = makeGenerator (48000.0, 20.0, 0.0, 0.5, 0.0);
    EXPECT_EQ (bare.fadeSamples(), 0);
    for (const int n : { 0, 1, 12000, 23999 })
        EXPECT_EQ (bare.fadeGain (n), 1.0);
}

TEST (SweepFades, UnusableFadesGiveNoSweep)
{
    for (const double fade : { -1.0, std::nan (""), std::numeric_limits<double>::infinity() })
    {
        SweepGenerator g = makeGenerator (48000.0, 20.0, 0.0, 1.0, 0.0);
        g.fadeSeconds = fade;
        EXPECT_EQ (g.numSamples(), 0) << fade;
        EXPECT_EQ (g.fadeSamples(), 0) << fade;
    }
}

// The loopback: the played sweep (16 bits, as recorded) deconvolved by the inverse filter,
// i.e. the product of their spectra over the energy, as the analysis computes it. With fades
// it is flat within 0.1 dB from half an octave above the frequency the fade in ends at to half
// an octave below the one the fade out starts at: the fades are in the filter too, so neither
// end of the pair is abrupt. Within the fades the response tapers (g^2 of the frequency's time).
//
// Without a fade the ends are abrupt, as the sweep has always been: the loopback ripples about
// its level by the Fresnel ripple of a chirp cut off at its ends, which decays only slowly
// into the range (as the square root of f L / T over the distance to the end). Those rows pin
// the ripple an octave in, and that the faded sweep of the same range is much flatter.
TEST (SweepFades, LoopbackIsFlatOverTheRange)
{
    struct Case
    {
        double rate, f1, f2, seconds, fadeMs;
        double marginOctaves;   // the band checked: the fades' frequencies and this much more
        double toleranceDb;
    };
    const Case cases[] = {
        // full band
        { 48000.0, 20.0, 0.0, 5.0, 0.0, 1.0, 0.8 },
        { 48000.0, 20.0, 0.0, 5.0, 200.0, 0.5, 0.1 },
        { 96000.0, 20.0, 0.0, 2.0, 0.0, 1.0, 1.5 },
        { 96000.0, 20.0, 0.0, 2.0, 300.0, 0.5, 0.1 },
        { 48000.0, 20.0, 0.0, 1.0, 100.0, 0.5, 0.1 },
        // a tweeter's range
        { 48000.0, 1000.0, 20000.0, 2.0, 0.0, 1.0, 0.3 },
        { 48000.0, 1000.0, 20000.0, 2.0, 20.0, 0.5, 0.1 },
        { 48000.0, 1000.0, 20000.0, 1.0, 10.0, 0.5, 0.1 },
        // a woofer's range
        { 44100.0, 100.0, 5000.0, 2.0, 0.0, 1.0, 0.7 },
        { 44100.0, 100.0, 5000.0, 2.0, 100.0, 0.5, 0.1 },
        { 44100.0, 100.0, 5000.0, 1.0, 50.0, 0.5, 0.1 },
    };

    for (const Case& c : cases)
    {
        const SweepGenerator g = makeGenerator (c.rate, c.f1, c.f2, c.seconds, c.fadeMs);
        const double low = fadeInEndHz (g) * std::exp2 (c.marginOctaves), high = fadeOutStartHz (g) * std::exp2 (-c.marginOctaves);
        SCOPED_TRACE (std::to_string (g.startFreq) + " .. " + std::to_string (g.endFreq) + " Hz at " + std::to_string (c.rate)
                      + " Hz, " + std::to_string (c.seconds) + " s, fade " + std::to_string (c.fadeMs) + " ms; checked "
                      + std::to_string (low) + " .. " + std::to_string (high) + " Hz");

        const int N = g.numSamples();
        double energy = 0.0;
        Owned<float> inverse (g.makeInverse (energy));
        ASSERT_NE (inverse.p, nullptr);
        const int size = fftSizeFor (2 * N);
        const auto played = spectrumOf (playedSweep (g), size);
        const auto filter = spectrumOf (std::vector<float> (inverse.p, inverse.p + N), size);

        std::vector<double> levels;
        for (int k = 1; k < size / 2; ++k)
        {
            const double f = k * c.rate / size;
            if (f >= low && f <= high)
                levels.push_back (20.0 * std::log10 (std::abs (played[static_cast<std::size_t> (k)] * filter[static_cast<std::size_t> (k)]) / energy));
        }
        ASSERT_GT (levels.size(), 100u);
        double mean = 0.0;
        for (const double level : levels)
            mean += level / static_cast<double> (levels.size());
        const auto [lowest, highest] = std::minmax_element (levels.begin(), levels.end());
        EXPECT_LE (*highest - mean, c.toleranceDb) << "mean " << mean << " dB";
        EXPECT_LE (mean - *lowest, c.toleranceDb) << "mean " << mean << " dB";

        // Divided as the deconvolution divides, the level in the band is the whole band's,
        // 0 dB, whatever the range and the fades: a loopback keeps its level.
        const double inBand = mean + 20.0 * std::log10 (energy / g.deconvolutionDivisor (energy));
        EXPECT_NEAR (inBand, 0.0, 0.05);
    }
}

// What a tweeter gets below its range. The played sweep's energy below 0.7 x its start, over
// its whole energy. A sweep that starts abruptly spreads its start's step below the start
// (about -30 dB below 0.7 f1 for a 20 Hz start, whose step spans many periods of its ripple);
// with a fade of a few Fresnel widths sqrt(f1 L / T) of the start, what is left is the sweep's
// own spectrum: at least 50 dB down (under 1/300 of the sweep's voltage below 0.7 f1, less than
// the distortion a driver adds at its resonance). 0.7 f1 is half an octave below the start,
// where a crossover's high-pass (the tweeter's protection) has only begun to act.
TEST (SweepFades, NoEnergyBelowTheStartBeyondTheSweepsOwnSpectrum)
{
    struct Case { double rate, f1, f2, seconds, fadeMs, limitDb; };
    const Case cases[] = {
        { 48000.0, 1000.0, 20000.0, 1.0, 0.0, -35.0 },
        { 48000.0, 1000.0, 20000.0, 1.0, 10.0, -50.0 },
        { 48000.0, 2000.0, 0.0, 2.0, 5.0, -50.0 },
        { 96000.0, 3000.0, 40000.0, 1.0, 10.0, -50.0 },
        { 44100.0, 100.0, 5000.0, 1.0, 50.0, -50.0 },
        { 48000.0, 20.0, 0.0, 5.0, 0.0, -25.0 },
        { 48000.0, 20.0, 0.0, 5.0, 200.0, -50.0 },
    };
    for (const Case& c : cases)
    {
        const SweepGenerator g = makeGenerator (c.rate, c.f1, c.f2, c.seconds, c.fadeMs);
        SCOPED_TRACE (std::to_string (c.f1) + " Hz, fade " + std::to_string (c.fadeMs) + " ms");
        const int size = fftSizeFor (g.numSamples());
        const auto spectrum = spectrumOf (playedSweep (g), size);
        double below = 0.0, total = 0.0;
        for (int k = 0; k <= size / 2; ++k)
        {
            const double power = std::norm (spectrum[static_cast<std::size_t> (k)]);
            total += power;
            if (k * c.rate / size < 0.7 * c.f1)
                below += power;
        }
        EXPECT_LE (10.0 * std::log10 (below / total), c.limitDb);
    }
}

TEST (SweepRangeParams, TheFieldsSetTheGenerator)
{
    struct Case { double start, end; float fadeMs; double startFreq, endFreq, fadeSeconds; };
    const Case cases[] = {
        { 20.0, 0.0, 0.0f, 20.0, 24000.0, 0.0 },   // the defaults
        { 1000.0, 20000.0, 12.5f, 1000.0, 20000.0, 0.0125 },
        { 100.0, 0.0, 5.0f, 100.0, 24000.0, 0.005 },
        { 20.0, 24000.0, 0.0f, 20.0, 24000.0, 0.0 },
    };
    for (const Case& c : cases)
    {
        const auto p = sweepParams (c.start, c.end, c.fadeMs);
        EXPECT_EQ (p.sweep.startFreq, c.startFreq);
        EXPECT_EQ (p.sweep.endFreq, c.endFreq);
        EXPECT_DOUBLE_EQ (p.sweep.fadeSeconds, c.fadeSeconds);
        EXPECT_EQ (checkMeasurementParams (p), "");
    }

    // The defaults of the fields are today's sweep: 20 Hz to half the rate, no fade.
    MeasurementParams defaults;
    defaults.sampleRate = 44100;
    defaults.sweepTime = 1.0f;
    completeMeasurementParams (defaults);
    EXPECT_EQ (defaults.sweep.startFreq, 20.0);
    EXPECT_EQ (defaults.sweep.endFreq, 22050.0);
    EXPECT_EQ (defaults.sweep.fadeSeconds, 0.0);

    // The engine plays the faded sweep: silent at its start, full inside.
    const auto faded = sweepParams (1000.0, 20000.0, 10.0f);
    EngineState engine;
    std::string error;
    ASSERT_TRUE (buildPlayBuffer (engine, faded, 1, 1, error)) << error;
    Owned<int16_t> expected (faded.sweep.makeSweep());
    ASSERT_NE (expected.p, nullptr);
    EXPECT_TRUE (std::equal (expected.p, expected.p + faded.sweepSamples, engine.playBuffer + faded.initDelaySamples));
    EXPECT_LE (std::abs (engine.playBuffer[faded.initDelaySamples]), 1);
    engine.releaseBuffers();
}

TEST (SweepRangeParams, UnusableRangesAndFadesAreRefusedWithTheValue)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { const char* what; MeasurementParams params; const char* message; };
    const Case cases[] = {
        { "start 0", sweepParams (0.0, 0.0, 0.0f), "Sweep start must be a positive frequency in Hz, not 0" },
        { "start negative", sweepParams (-20.0, 0.0, 0.0f), "Sweep start must be a positive frequency in Hz, not -20" },
        { "start nan", sweepParams (nan, 0.0, 0.0f), "Sweep start must be a positive frequency in Hz, not nan" },
        { "end negative", sweepParams (20.0, -1.0, 0.0f), "Sweep end must be a frequency in Hz, or 0 for half the sample rate, not -1" },
        { "end inf", sweepParams (20.0, inf, 0.0f), "Sweep end must be a frequency in Hz, or 0 for half the sample rate, not inf" },
        { "end above half the rate", sweepParams (20.0, 24000.5, 0.0f),
          "Sweep end must be at most half the sample rate, 24000 Hz, not 24000.5" },
        { "start above half the rate", sweepParams (30000.0, 0.0, 0.0f), "Sweep start must be below the sweep's end, 24000 Hz, not 30000" },
        { "start at the end", sweepParams (5000.0, 5000.0, 0.0f), "Sweep start must be below the sweep's end, 5000 Hz, not 5000" },
        { "start above the end", sweepParams (5000.0, 2000.0, 0.0f), "Sweep start must be below the sweep's end, 2000 Hz, not 5000" },
        { "fade negative", sweepParams (20.0, 0.0, -1.0f), "Fade must be a number of milliseconds, 0 or more, not -1" },
        { "fade nan", sweepParams (20.0, 0.0, std::numeric_limits<float>::quiet_NaN()),
          "Fade must be a number of milliseconds, 0 or more, not nan" },
        { "fade over half", sweepParams (20.0, 0.0, 500.1f), "Fade of 500.1 ms is longer than half the sweep (500 ms)" },
        { "fade over half of 0.25 s", sweepParams (1000.0, 20000.0, 200.0f, 0.25f),
          "Fade of 200 ms is longer than half the sweep (125 ms)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (checkMeasurementParams (c.params), c.message);

        // Refused before a single allocation.
        EngineState engine;
        std::string error;
        ScopedAllocFailure counter (-1);
        EXPECT_FALSE (buildPlayBuffer (engine, c.params, 1, 1, error));
        EXPECT_EQ (error, c.message);
        EXPECT_EQ (ScopedAllocFailure::allocationsSeen(), 0);
    }

    // The limits themselves are usable: the end at half the rate, fades of exactly half the sweep.
    for (const auto& p : { sweepParams (20.0, 24000.0, 0.0f), sweepParams (20.0, 0.0, 500.0f), sweepParams (0.001, 1.0, 0.0f) })
        EXPECT_EQ (checkMeasurementParams (p), "");

    // An MLS measurement plays no sweep: its range is not looked at.
    auto mls = sweepParams (-1.0, -1.0, -1.0f);
    mls.isMls = true;
    completeMeasurementParams (mls);
    EXPECT_EQ (checkMeasurementParams (mls), "");
}

// The harmonic analysis of a narrower, faded sweep: curves only within the sweep's range, valid
// from no lower than its start, and the levels of a known system wherever they are given. The
// harmonics' check of validity sees the sweep as played (fades included), so a faded sweep is
// judged by its own, gentler start and its curves may start lower than an abrupt one's.
TEST (SweepFades, HarmonicsFollowTheRangeAndTheFades)
{
    // y = x + a2 x^2 + a3 x^3: H2 at a2 A / 2, H3 at a3 A^2 / 4 re the linear response. Up to
    // 7.5 kHz, so that the 5th harmonic of the polynomial computed on the samples folds nothing.
    constexpr double a2 = 0.2, a3 = 0.05;
    double validFromH2[2] = {};
    for (const double fadeMs : { 0.0, 40.0 })
    {
        SCOPED_TRACE (fadeMs);
        const SweepGenerator sweep = makeGenerator (48000.0, 500.0, 7500.0, 2.0, fadeMs);
        Owned<int16_t> played (sweep.makeSweep());
        ASSERT_NE (played.p, nullptr);
        const int N = sweep.numSamples();
        std::vector<int16_t> recording (static_cast<std::size_t> (N + 48000), 0);
        for (int n = 0; n < N; ++n)
        {
            const double x = played.p[n] / 32767.0;
            recording[static_cast<std::size_t> (n)] = static_cast<int16_t> (std::lround ((x + a2 * x * x + a3 * x * x * x) * 32767.0));
        }

        const HarmonicExtractor extractor (sweep, static_cast<int> (recording.size()));
        ASSERT_TRUE (extractor.ready()) << extractor.problem().text;
        const HarmonicResponses r = extractor.extract (recording.data(), static_cast<int> (recording.size()));
        ASSERT_TRUE (r.valid) << r.error.text;
        const DistortionCurves curves = extractor.curves (r);
        ASSERT_FALSE (curves.frequencyHz.empty());
        EXPECT_GE (curves.frequencyHz.front(), sweep.startFreq);
        EXPECT_LE (curves.frequencyHz.back(), sweep.endFreq);
        for (const double from : curves.validFromHz)
            EXPECT_GE (from, sweep.startFreq);
        validFromH2[fadeMs > 0.0 ? 1 : 0] = curves.validFromHz[0];

        const double h2 = 20.0 * std::log10 (a2 * sweep.amplitude / 2.0), h3 = 20.0 * std::log10 (a3 * sweep.amplitude * sweep.amplitude / 4.0);
        int checked = 0;
        for (std::size_t i = 0; i < curves.frequencyHz.size(); ++i)
        {
            const double f = curves.frequencyHz[i];
            SCOPED_TRACE (f);
            // Within the fade in the sweep (and its harmonics) is quieter than the rest: the
            // levels are checked above it, where a measurement reads them.
            if (f < fadeInEndHz (sweep) * 1.25)
                continue;
            if (! std::isnan (curves.harmonicDb[0][i]))
            {
                EXPECT_NEAR (curves.harmonicDb[0][i], h2, 0.5);
                ++checked;
            }
            if (! std::isnan (curves.harmonicDb[1][i]))
                EXPECT_NEAR (curves.harmonicDb[1][i], h3, 0.5);
        }
        EXPECT_GE (checked, 25);   // 12 points per octave up to f2 / 2
    }
    EXPECT_LE (validFromH2[1], validFromH2[0]);
}
