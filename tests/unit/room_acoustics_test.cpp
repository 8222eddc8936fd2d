// Room-acoustic parameters on responses whose answers are known: decays of known
// reverberation time with a low and a high noise floor, a designed response with known
// energies, the octave filters against the class 1 limits of IEC 61260-1, and a set analysed
// on several threads.
#include "analysis/RoomAcoustics.h"
#include "analysis/Fft.h"
#include "analysis/MeasuredResponses.h"
#include "analysis/NoiseRange.h"
#include "analysis/OctaveFilters.h"
#include "support/OctaveTones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

// A decay that is the same in every octave band: wandering octave tones (OctaveTones.h)
// multiplied by an envelope whose power falls 60 dB in t60. On top, pink noise (equal power
// in every octave) floorDb below the start of the decay in every band.
std::vector<float> bandwiseDecay (double t60, double floorDb, unsigned seed)
{
    const double seconds = t60 * floorDb / 60.0 * 1.5 + 0.3;
    const int count = static_cast<int> (seconds * rate);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> uniform (0.0, 1.0);
    const double twoPi = 2.0 * M_PI, G = std::pow (10.0, 0.3);
    const std::vector<double> h = wanderingOctaveTones (count, rate, rng);

    // Pink noise from a spectrum of random phases and magnitude 1/sqrt(f), 20 Hz - rate/2.
    int size = 1;
    while (size < count)
        size *= 2;
    std::vector<float> spectrum (static_cast<size_t> (size), 0.0f);
    for (int k = 1; k < size / 2; ++k)
    {
        const double f = k * rate / size;
        if (f < 20.0)
            continue;
        const double angle = twoPi * uniform (rng);
        spectrum[static_cast<size_t> (2 * k)] = static_cast<float> (std::cos (angle) / std::sqrt (f));
        spectrum[static_cast<size_t> (2 * k + 1)] = static_cast<float> (std::sin (angle) / std::sqrt (f));
    }
    realFftInverse (spectrum.data(), size);
    releaseFftTables();
    double pinkPower = 0.0;
    for (int n = 0; n < count; ++n)
        pinkPower += static_cast<double> (spectrum[static_cast<size_t> (n)]) * spectrum[static_cast<size_t> (n)];
    pinkPower /= count;
    // Every tone has power 1; the pink noise has ln(G) / ln(rate / 40) of its power in an octave.
    const double octaveShare = std::log (G) / std::log (rate / 2.0 / 20.0);
    const double floorGain = std::sqrt (std::pow (10.0, -floorDb / 10.0) / (pinkPower * octaveShare));

    std::vector<float> out (static_cast<size_t> (count));
    for (int n = 0; n < count; ++n)
    {
        const double envelope = std::exp (-3.0 * std::log (10.0) * n / (rate * t60));
        out[static_cast<size_t> (n)] = static_cast<float> (h[static_cast<size_t> (n)] * envelope
                                                           + floorGain * spectrum[static_cast<size_t> (n)]);
    }
    return out;
}
} // namespace


TEST (RoomAcousticsTest, ReverberationTimesOfKnownDecaysInEveryBand)
{
    for (const double t60 : { 0.3, 0.8, 2.0 })
    {
        SCOPED_TRACE (t60);
        const auto h = bandwiseDecay (t60, 70.0, 1);
        const RoomAcoustics a = analyseRoomAcoustics (h.data(), static_cast<int> (h.size()), rate);
        ASSERT_TRUE (a.valid);
        ASSERT_EQ (a.bands.size(), 8u);
        std::vector<BandAcoustics> all = a.bands;
        all.push_back (a.broadband);
        for (const BandAcoustics& band : all)
        {
            SCOPED_TRACE (band.label);
            const double tolerance = band.centreHz > 0.0 && band.centreHz < 90.0 ? 0.05 : 0.02;
            for (const ReverberationTime& t : { band.edt, band.t20, band.t30 })
            {
                EXPECT_NEAR (t.seconds / t60, 1.0, tolerance);
                EXPECT_FALSE (t.flagged);
                EXPECT_LT (t.r, -0.99);
            }
            // Each line spans its evaluation range: from its top to its bottom level of the
            // curve, in the time the decay takes to fall that far.
            const std::tuple<const ReverberationTime&, double, double> ranges[] = {
                { band.edt, 0.0, -10.0 }, { band.t20, -5.0, -25.0 }, { band.t30, -5.0, -35.0 }
            };
            for (const auto& [t, topDb, bottomDb] : ranges)
            {
                EXPECT_NEAR (t.fromDb, topDb, 1.0);
                EXPECT_NEAR (t.toDb, bottomDb, 1.0);
                EXPECT_NEAR ((t.toSeconds - t.fromSeconds) / (t60 * (topDb - bottomDb) / 60.0), 1.0, 2.0 * tolerance);
                EXPECT_NEAR ((t.fromDb - t.toDb) / (t.toSeconds - t.fromSeconds), 60.0 / t.seconds, 1e-6 * 60.0 / t.seconds);
            }
            EXPECT_NEAR (band.inrDb, 70.0, 6.0);
            // Energy ratios of an exponential decay from the onset: with k = 6 ln(10) / T60,
            // the energy after t is e^(-k t) of the whole, and the centre time is 1 / k. From
            // 1 kHz up the forward band filter's delay (about a millisecond) moves them by little.
            if (band.centreHz == 0.0 || band.centreHz > 900.0)
            {
                const double k = 6.0 * std::log (10.0) / t60;
                const auto ratioDb = [&] (double t) { return 10.0 * std::log10 ((1.0 - std::exp (-k * t)) / std::exp (-k * t)); };
                EXPECT_NEAR (band.c50Db, ratioDb (0.050), 0.5);
                EXPECT_NEAR (band.c80Db, ratioDb (0.080), 0.5);
                EXPECT_NEAR (band.d50, 1.0 - std::exp (-k * 0.050), 0.02);
                const double filterDelay = band.centreHz > 0.0 ? 0.0015 : 0.0;
                EXPECT_NEAR (band.tsSeconds, 1.0 / k + 0.5 * filterDelay, 0.02 / k + 0.5 * filterDelay);
            }
            EXPECT_NEAR (band.truncationSeconds, t60 * 70.0 / 60.0, 0.1 * t60 + 0.02);
            EXPECT_FALSE (band.decayDb.empty());
        }
    }
}

// 40 dB of decay above the noise: T30's range (to -35 dB) lies within 10 dB of the noise and
// is flagged; T20's is not, and Lundeby's truncation and correction keep it right. In the two
// lowest bands the noise's own chance fluctuation in so narrow a band moves T20 by up to
// about 10 %, so they are held to that.
TEST (RoomAcousticsTest, NoiseFloorFortyDecibelsBelowFlagsT30AndKeepsT20)
{
    for (const double t60 : { 0.3, 0.8, 2.0 })
    {
        SCOPED_TRACE (t60);
        const auto h = bandwiseDecay (t60, 40.0, 1);
        const RoomAcoustics a = analyseRoomAcoustics (h.data(), static_cast<int> (h.size()), rate);
        ASSERT_TRUE (a.valid);
        std::vector<BandAcoustics> all = a.bands;
        all.push_back (a.broadband);
        for (const BandAcoustics& band : all)
        {
            SCOPED_TRACE (band.label);
            EXPECT_TRUE (band.t30.flagged);
            EXPECT_NEAR (band.inrDb, 40.0, 4.0);
            const bool lowBand = band.centreHz > 0.0 && band.centreHz < 200.0;
            if (! lowBand)
                EXPECT_FALSE (band.t20.flagged);
            if (! band.t20.flagged)
                EXPECT_NEAR (band.t20.seconds / t60, 1.0, lowBand ? 0.10 : 0.05);
            EXPECT_NEAR (band.edt.seconds / t60, 1.0, lowBand ? 0.05 : 0.02);
        }
    }
}

// A direct impulse and, 3 ms later, noise with an exponential envelope; the energies before
// and after 50 and 80 ms and the centre time are summed from the samples themselves.
TEST (RoomAcousticsTest, EnergyRatiosAndCentreTimeOfADesignedResponse)
{
    struct Case
    {
        int onset;
        double directAmplitude, tailT60;
    };
    for (const Case& c : { Case { 0, 1.0, 0.5 }, Case { 480, 0.3, 1.2 }, Case { 1000, 2.0, 0.2 } })
    {
        SCOPED_TRACE (c.tailT60);
        const int count = static_cast<int> ((c.tailT60 * 2.0 + 0.2) * rate) + c.onset;
        std::vector<float> h (static_cast<size_t> (count), 0.0f);
        std::mt19937 rng (7);
        std::normal_distribution<double> normal;
        h[static_cast<size_t> (c.onset)] = static_cast<float> (c.directAmplitude);
        for (int n = c.onset + 144; n < count; ++n)
        {
            const double t = (n - c.onset) / rate;
            h[static_cast<size_t> (n)] = static_cast<float> (0.05 * normal (rng) * std::exp (-6.9078 * t / c.tailT60));
        }

        double e50 = 0.0, e80 = 0.0, total = 0.0, moment = 0.0;
        for (int n = c.onset; n < count; ++n)
        {
            const double e = static_cast<double> (h[static_cast<size_t> (n)]) * h[static_cast<size_t> (n)];
            const int k = n - c.onset;
            e50 += k < 2400 ? e : 0.0;
            e80 += k < 3840 ? e : 0.0;
            total += e;
            moment += e * k / rate;
        }

        const RoomAcoustics a = analyseRoomAcoustics (h.data(), count, rate);
        ASSERT_TRUE (a.valid);
        EXPECT_DOUBLE_EQ (a.onsetSeconds, c.onset / rate);
        const BandAcoustics& b = a.broadband;
        EXPECT_NEAR (b.c50Db, 10.0 * std::log10 (e50 / (total - e50)), 0.1);
        EXPECT_NEAR (b.c80Db, 10.0 * std::log10 (e80 / (total - e80)), 0.1);
        EXPECT_NEAR (10.0 * std::log10 (b.d50), 10.0 * std::log10 (e50 / total), 0.1);
        EXPECT_NEAR (b.tsSeconds * 1000.0, moment / total * 1000.0, 0.1);
    }
}

// The filters' gain at the normative frequencies of IEC 61260-1 (class 1, octave bands):
// gain in dB relative to the exact mid-band frequency, between the lower and upper limits.
// Frequencies at or above half the sample rate are not checked (they do not exist there).
TEST (RoomAcousticsTest, OctaveFiltersMeetTheClassOneLimits)
{
    struct Limit
    {
        double exponent;   // frequency fm G^exponent (and fm G^-exponent)
        double lowestDb, highestDb;
    };
    const Limit limits[] = {
        { 0.0, -0.3, 0.3 },   { 0.125, -0.4, 0.3 }, { 0.25, -0.6, 0.3 },   { 0.375, -1.3, 0.3 },
        { 0.5, -5.0, -2.0 },  { 1.0, -HUGE_VAL, -17.5 }, { 2.0, -HUGE_VAL, -42.0 },
        { 3.0, -HUGE_VAL, -61.0 }, { 4.0, -HUGE_VAL, -70.0 },
    };
    const double G = octaveRatio();
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        // The bands up to 500 Hz run at an eighth of the rate after a low-pass: their gain is
        // the low-pass's times the band's at whatever frequency the input folds onto there.
        const double lowRate = lowBandRate (fs);
        ASSERT_EQ (lowRate, fs / 8.0);
        const std::vector<float> taps = lowBandDecimatorTaps (fs);
        std::vector<OctaveBand> lowBands;
        for (const OctaveBand& band : octaveBandsFor (lowRate))
            if (band.nominalHz <= highestLowBandHz)
                lowBands.push_back (band);
        ASSERT_EQ (lowBands.size(), 4u);
        const auto checkBand = [&] (const OctaveBand& band, const std::function<double (double hz)>& gain)
        {
            SCOPED_TRACE (band.label + " at " + std::to_string (fs));
            for (const Limit& limit : limits)
                for (const double sign : { -1.0, 1.0 })
                {
                    const double hz = band.centreHz * std::pow (G, sign * limit.exponent);
                    if (hz >= fs / 2.0)
                        continue;
                    const double db = 20.0 * std::log10 (gain (hz));
                    EXPECT_GE (db, limit.lowestDb) << hz << " Hz";
                    EXPECT_LE (db, limit.highestDb) << hz << " Hz";
                }
            // Beyond four octaves from the centre every frequency up to half the full rate,
            // folded or not, stays 70 dB down.
            double worstDb = -HUGE_VAL;
            for (double hz = 1.0; hz < fs / 2.0; hz *= 1.002)
                if (hz >= band.centreHz * std::pow (G, 4.0) || hz <= band.centreHz * std::pow (G, -4.0))
                    worstDb = std::max (worstDb, 20.0 * std::log10 (gain (hz)));
            EXPECT_LE (worstDb, -70.0);
        };
        for (const OctaveBand& band : lowBands)
            checkBand (band, [&] (double hz) { return lowBandGain (band, taps, hz, fs); });
        for (const OctaveBand& band : octaveBandsFor (fs))
            if (band.nominalHz > highestLowBandHz)
                checkBand (band, [&] (double hz) { return bandGain (band, hz, fs); });
    }
    EXPECT_EQ (lowBandRate (22050.0), 0.0);   // too low to be brought down: every band at the full rate
    EXPECT_TRUE (lowBandDecimatorTaps (22050.0).empty());
}

// A low band run as the analysis runs it (the response brought down to an eighth of its rate,
// then filtered) keeps a tone's level as its gain says, and the folded image of a tone far
// above the band is gone.
TEST (RoomAcousticsTest, LowBandsAtAnEighthOfTheRateKeepTheirGain)
{
    const double fs = 48000.0;
    const std::vector<float> taps = lowBandDecimatorTaps (fs);
    std::vector<OctaveBand> lowBands;
    for (const OctaveBand& band : octaveBandsFor (lowBandRate (fs)))
        if (band.nominalHz <= highestLowBandHz)
            lowBands.push_back (band);
    const int count = static_cast<int> (fs);   // one second
    for (const OctaveBand& band : lowBands)
        for (const double hz : { band.centreHz, band.centreHz * 1.2, lowBandRate (fs) - band.centreHz })
        {
            SCOPED_TRACE (band.label + ", " + std::to_string (hz) + " Hz");
            std::vector<float> tone (static_cast<size_t> (count));
            for (int n = 0; n < count; ++n)
                tone[static_cast<size_t> (n)] = static_cast<float> (std::sin (2.0 * M_PI * hz * n / fs));
            const std::vector<float> low = decimateForLowBands (taps, tone.data(), count, 0, count);
            ASSERT_EQ (low.size(), static_cast<size_t> (count / 8));
            std::vector<double> out (low.size());
            filterForward (band, low.data(), out.data(), static_cast<int> (low.size()));
            // The mean power of the second half (the filters have settled), against a tone's 1/2.
            double power = 0.0;
            const size_t half = out.size() / 2;
            for (size_t n = half; n < out.size(); ++n)
                power += out[n] * out[n];
            power /= static_cast<double> (out.size() - half);
            const double levelDb = 10.0 * std::log10 (power / 0.5);
            if (hz < lowBandRate (fs) / 2.0)
                EXPECT_NEAR (levelDb, 20.0 * std::log10 (lowBandGain (band, taps, hz, fs)), 0.1);
            else
                EXPECT_LT (levelDb, -70.0);
        }
}

TEST (RoomAcousticsTest, BandsAboveFourTenthsOfTheSampleRateAreLeftOut)
{
    EXPECT_EQ (octaveBandsFor (96000.0).size(), 8u);
    EXPECT_EQ (octaveBandsFor (44100.0).size(), 8u);
    const auto at22k = octaveBandsFor (22050.0);   // 8 kHz's upper edge 11.2 kHz > 8.82 kHz
    ASSERT_EQ (at22k.size(), 7u);
    EXPECT_EQ (at22k.back().label, "4 kHz");
    EXPECT_TRUE (octaveBandsFor (0.0).empty());
}

TEST (RoomAcousticsTest, SilentOrMissingResponsesAreReportedNotAnalysed)
{
    const std::vector<float> silence (4800, 0.0f);
    const RoomAcoustics a = analyseRoomAcoustics (silence.data(), 4800, rate);
    EXPECT_FALSE (a.valid);
    EXPECT_FALSE (a.error.empty());
    EXPECT_FALSE (analyseRoomAcoustics (nullptr, 10, rate).valid);
    EXPECT_FALSE (analyseRoomAcoustics (silence.data(), 4800, 0.0).valid);
}

// Responses from which no parameter, or only some, can be had: every value that could not be
// determined is missing (NaN) and every reverberation time that is there is flagged, never a
// default that reads as a measurement; samples that are not numbers are refused by name.
TEST (RoomAcousticsTest, DegenerateResponsesGiveNoFigureThatReadsAsAMeasurement)
{
    struct Case
    {
        const char* name;
        std::vector<float> samples;
        const char* error;   // nullptr: analysed
    };
    std::vector<float> impulses (48000, 0.0f);
    for (int k = 0; k < 10; ++k)
        impulses[static_cast<size_t> (1000 + 4700 * k)] = k % 2 == 0 ? 1.0f : -0.7f;
    auto withNaN = bandwiseDecay (0.5, 60.0, 2), withInfinity = withNaN;
    withNaN[5000] = std::numeric_limits<float>::quiet_NaN();
    withInfinity[7] = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        { "one sample", { 0.5f }, nullptr },
        { "three samples", { 0.5f, -0.25f, 0.1f }, nullptr },
        { "240 samples", std::vector<float> (240, 0.01f), nullptr },
        { "a bare impulse", [] { std::vector<float> h (48000, 0.0f); h[100] = 1.0f; return h; }(), nullptr },
        { "ten bare impulses", impulses, nullptr },
        { "not a number", withNaN, "Sample 5001 of the response is not a finite number" },
        { "infinity", withInfinity, "Sample 8 of the response is not a finite number" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto a = analyseRoomAcoustics (c.samples.data(), static_cast<int> (c.samples.size()), rate);
        if (c.error != nullptr)
        {
            EXPECT_FALSE (a.valid);
            EXPECT_EQ (a.error, c.error);
            continue;
        }
        ASSERT_TRUE (a.valid) << a.error;
        std::vector<BandAcoustics> all = a.bands;
        all.push_back (a.broadband);
        for (const auto& band : all)
        {
            SCOPED_TRACE (band.label);
            EXPECT_TRUE (std::isnan (band.inrDb)) << band.inrDb;
            for (const ReverberationTime& t : { band.edt, band.t20, band.t30 })
                EXPECT_TRUE (t.flagged) << t.seconds;
        }
    }
}

// Digital silence after a response holds no noise: the parameters are those of the response
// without it, not those of a decay into a noise-free floor.
TEST (RoomAcousticsTest, DigitalSilenceAfterTheResponseIsNotNoise)
{
    const auto h = bandwiseDecay (0.5, 50.0, 4);
    auto padded = h;
    padded.resize (h.size() + 48000, 0.0f);
    const auto plain = analyseRoomAcoustics (h.data(), static_cast<int> (h.size()), rate);
    const auto withSilence = analyseRoomAcoustics (padded.data(), static_cast<int> (padded.size()), rate);
    ASSERT_TRUE (plain.valid);
    ASSERT_TRUE (withSilence.valid);
    ASSERT_EQ (plain.bands.size(), withSilence.bands.size());
    for (size_t b = 0; b < plain.bands.size(); ++b)
    {
        SCOPED_TRACE (plain.bands[b].label);
        EXPECT_DOUBLE_EQ (withSilence.bands[b].inrDb, plain.bands[b].inrDb);
        EXPECT_DOUBLE_EQ (withSilence.bands[b].t30.seconds, plain.bands[b].t30.seconds);
        EXPECT_EQ (withSilence.bands[b].t30.flagged, plain.bands[b].t30.flagged);
    }
}

// A file's noise range is found from its samples: a floor that fades towards the end (as a
// deconvolved sweep's does) ends the range where the fade begins; a floor to the end, a decay
// without a floor and digital silence do not.
TEST (RoomAcousticsTest, StationaryNoiseOfAResponseWhoseNoiseFades)
{
    std::mt19937 rng (5);
    std::normal_distribution<float> gauss (0.0f, 1e-3f);
    const int count = 8 * 48000, fadeFrom = 3 * 48000;
    std::vector<float> fading (static_cast<size_t> (count)), steady (static_cast<size_t> (count));
    for (int n = 0; n < count; ++n)
    {
        const double fade = n < fadeFrom ? 1.0 : std::pow (10.0, -4.0 * (n - fadeFrom) / (count - fadeFrom));
        steady[static_cast<size_t> (n)] = gauss (rng);
        fading[static_cast<size_t> (n)] = static_cast<float> (steady[static_cast<size_t> (n)] * fade);
    }
    fading[100] = steady[100] = 1.0f;
    const auto decay = [] { std::vector<float> h (48000); for (int n = 0; n < 48000; ++n) h[static_cast<size_t> (n)] = static_cast<float> (std::exp (-n / 2000.0) * std::cos (0.3 * n)); return h; }();
    auto padded = steady;
    padded.resize (padded.size() + 20000, 0.0f);

    // The fade takes 16 dB a second: the range ends before it has taken 1.5 dB (and one 20 ms
    // interval), and not more than a tenth of a second early.
    const int found = detectStationaryNoise (fading.data(), count, rate).to;
    EXPECT_LE (found, fadeFrom + static_cast<int> ((1.5 / 16.0 + 0.020) * 48000));
    EXPECT_GE (found, fadeFrom - 48000 / 10);
    EXPECT_EQ (detectStationaryNoise (steady.data(), count, rate).to, count);
    EXPECT_EQ (detectStationaryNoise (decay.data(), 48000, rate).to, 48000);
    EXPECT_EQ (detectStationaryNoise (padded.data(), static_cast<int> (padded.size()), rate).to, count);
}

TEST (RoomAcousticsTest, ASetOnSeveralThreadsGivesEachResponsesOwnParameters)
{
    MeasuredResponseSet set;
    set.sampleRate = 48000;
    for (const double t60 : { 0.3, 0.5, 0.8 })
    {
        MeasuredResponse r;
        r.samples = bandwiseDecay (t60, 60.0, 3);
        set.responses.push_back (r);
    }
    const auto results = analyseRoomAcoustics (set, 2);
    ASSERT_EQ (results.size(), 3u);
    for (size_t r = 0; r < 3; ++r)
    {
        const auto& samples = set.responses[r].samples;
        const RoomAcoustics alone = analyseRoomAcoustics (samples.data(), static_cast<int> (samples.size()), rate);
        ASSERT_TRUE (results[r].valid);
        EXPECT_EQ (results[r].broadband.t20.seconds, alone.broadband.t20.seconds);
        EXPECT_EQ (results[r].bands[3].c80Db, alone.bands[3].c80Db);
    }
}

// Four bands in one pass give the running energies of what each band's own filter gives,
// forward and backward.
TEST (RoomAcousticsTest, BandsFilteredTogetherEqualEachFilteredAlone)
{
    const auto x = bandwiseDecay (0.3, 60.0, 5);
    const int count = static_cast<int> (x.size());
    const auto octaves = octaveBandsFor (rate);
    for (const bool backward : { false, true })
        for (size_t first = 0; first < octaves.size(); first += maxBandsPerPass)
        {
            const int group = static_cast<int> (std::min<size_t> (maxBandsPerPass, octaves.size() - first));
            std::vector<std::vector<double>> energies (static_cast<size_t> (group), std::vector<double> (x.size() + 1, -1.0));
            const OctaveBand* bands[maxBandsPerPass];
            double* outs[maxBandsPerPass];
            for (int i = 0; i < group; ++i)
            {
                bands[i] = &octaves[first + static_cast<size_t> (i)];
                outs[i] = energies[static_cast<size_t> (i)].data();
            }
            filterBandEnergies (bands, group, x.data(), outs, count, backward);
            for (int i = 0; i < group; ++i)
            {
                std::vector<double> alone (x.size());
                (backward ? filterBackward : filterForward) (*bands[i], x.data(), alone.data(), count);
                // The energy of every 100-sample stretch, from the running energies and directly.
                const auto& e = energies[static_cast<size_t> (i)];
                double worst = 0.0, total = 0.0;
                for (int a = 0; a + 100 <= count; a += 100)
                {
                    double direct = 0.0;
                    for (int n = a; n < a + 100; ++n)
                        direct += alone[static_cast<size_t> (n)] * alone[static_cast<size_t> (n)];
                    worst = std::max (worst, std::fabs (e[static_cast<size_t> (a + 100)] - e[static_cast<size_t> (a)] - direct));
                    total += direct;
                }
                EXPECT_LT (worst, 1e-12 * total) << bands[i]->label << (backward ? " backward" : " forward");
                EXPECT_GT (total, 100.0);
                EXPECT_EQ (e[backward ? x.size() : 0], 0.0);
            }
        }
}
