// A room measured in background noise, without a device: a known room (direct sound at 3 ms,
// a diffuse tail decaying with T60 = 0.45 s in every octave band) excited by the program's
// own sweep or MLS, white noise added to the recording at -40, -60 and -80 dBFS, and the
// recording analysed by the pipeline. The reverberation times must be right or flagged and
// the impulse-to-noise ratio must be the true one, taken from the room's decay measured
// without noise and from the noise measured without the room.
#include "PipelineFixtures.h"
#include "analysis/Convolution.h"
#include "analysis/OctaveFilters.h"
#include "analysis/ResponseFile.h"
#include "analysis/ResponseViews.h"
#include "analysis/RoomAcoustics.h"
#include "support/OctaveTones.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace
{
constexpr int rate = 48000;
constexpr double t60 = 0.45;
constexpr double directSeconds = 0.003, tailSeconds = 0.005;

std::vector<float> roomResponse()
{
    const int count = static_cast<int> (1.2 * rate);
    std::mt19937 rng (7);
    const std::vector<double> tones = wanderingOctaveTones (count, rate, rng);
    std::vector<float> h (static_cast<size_t> (count), 0.0f);
    const int tail = static_cast<int> (tailSeconds * rate);
    for (int n = tail; n < count; ++n)
        h[static_cast<size_t> (n)] = static_cast<float> (0.0126 * tones[static_cast<size_t> (n)]
                                                          * std::exp (-3.0 * std::log (10.0) * (n - tail) / (rate * t60)));
    h[static_cast<size_t> (directSeconds * rate)] = 1.0f;
    return h;
}

enum class Excitation { sweep, mls };

// The measurement's timeline with nothing recorded yet.
SyntheticMeasurement emptyMeasurement (Excitation excitation)
{
    const PathTaps none = [] (int, int) { return Taps {}; };
    return excitation == Excitation::sweep ? makeSweepMeasurement (rate, 5.0f, 3.0f, 0.1f, 1, 1, 1, none)
                                           : makeMlsMeasurement (rate, 16, 4, 0.0f, 0.1f, 1, 1, 1, none);
}

// What the room makes of the played signal at a peak of -6 dBFS (room) and Gaussian white
// noise of the given level in dBFS RMS (noise), as floats of full scale 1.
struct RecordingParts
{
    std::vector<float> room, noise;
};

RecordingParts recordingParts (const SyntheticMeasurement& m, double noiseDbfs)
{
    const auto& p = m.params;
    std::vector<float> played;
    if (p.isMls)
        for (int j = 0; j <= p.mlsPeriods; ++j)
            for (int16_t v : m.mls)
                played.push_back (v / 32767.0f);
    else
    {
        int16_t* sweep = p.sweep.makeSweep();
        for (int n = 0; n < p.sweep.numSamples(); ++n)
            played.push_back (sweep[n] / 32767.0f);
        hookedFree (sweep);
    }

    const auto h = roomResponse();
    int length = 0;
    float* wet = fftConvolve (h.data(), static_cast<int> (h.size()), played.data(), static_cast<int> (played.size()), length);
    RecordingParts parts;
    parts.room.assign (static_cast<size_t> (m.totalSamples), 0.0f);
    float peak = 0.0f;
    for (int n = 0; n < length; ++n)
        peak = std::max (peak, std::fabs (wet[n]));
    for (int n = 0; n < length && p.initDelaySamples + n < m.totalSamples; ++n)
        parts.room[static_cast<size_t> (p.initDelaySamples + n)] = 0.5f * wet[n] / peak;
    hookedFree (wet);

    std::mt19937 rng (11);
    std::normal_distribution<float> gauss (0.0f, static_cast<float> (std::pow (10.0, noiseDbfs / 20.0)));
    parts.noise.resize (static_cast<size_t> (m.totalSamples));
    for (auto& x : parts.noise)
        x = gauss (rng);
    return parts;
}

// The responses of a recording (16-bit, as a device delivers it) of roomGain x room + noiseGain x noise.
struct Analysed
{
    std::vector<float> response;
    SampleRange stationaryNoise;
    std::string file;
};

Analysed analyse (SyntheticMeasurement m, const RecordingParts& parts, float roomGain, float noiseGain,
                  const ScratchFolder& folder, const std::string& name)
{
    for (size_t n = 0; n < m.record.size(); ++n)
        m.record[n] = static_cast<int16_t> (std::clamp (std::round (32767.0f * (roomGain * parts.room[n] + noiseGain * parts.noise[n])),
                                                        -32768.0f, 32767.0f));
    auto out = outputTo (folder, 0, 3);
    out.fileText = name;
    PipelineControl control;
    control.keepResponses = true;
    auto result = processRecording (m.params, m.view(), out, control);
    EXPECT_TRUE (result.success) << result.error.text;
    Analysed a;
    if (! result.responses.empty())
        a.response = std::move (result.responses.front());
    a.stationaryNoise = result.stationaryNoise;
    a.file = folder.file (name + ".wav");
    return a;
}

int onsetOf (const std::vector<float>& h)
{
    float peak = 0.0f;
    for (float x : h)
        peak = std::max (peak, std::fabs (x));
    for (size_t n = 0; n < h.size(); ++n)
        if (std::fabs (h[n]) >= 0.1f * peak)
            return static_cast<int> (n);
    return 0;
}

double meanPower (const std::vector<double>& x, int from, int to)
{
    double sum = 0.0;
    for (int k = from; k < to; ++k)
        sum += x[static_cast<size_t> (k)] * x[static_cast<size_t> (k)];
    return sum / (to - from);
}

// The true impulse-to-noise ratio of a band (nullptr: broadband): the room's decay without
// noise, a line through its 10 ms levels from 5 to 35 dB below the highest, taken at the
// onset, over the mean power of the background noise alone where it is stationary.
// A response has a floor of its own besides (the recording's 16-bit steps, the analysis'
// rounding, for a sweep the trace its abrupt start leaves at low frequencies, some 50 dB below
// the decay's start at 63 Hz, and what is left of the decay itself): the mean power of the
// response without noise from where the decay meets the background noise to the end. Only
// where the background stands 15 dB above that floor (the late decay that Lundeby's line is
// fitted through then lies clear of it too) is the ratio the background's alone.
struct TrueRatio
{
    double inrDb;
    bool backgroundDominates;
};

TrueRatio trueInr (const OctaveBand* band, const Analysed& clean, const Analysed& noise, int onset)
{
    const auto filtered = [band] (const std::vector<float>& x, int count)
    {
        std::vector<double> y (static_cast<size_t> (count));
        if (band != nullptr)
            filterBackward (*band, x.data(), y.data(), count);
        else
            std::copy (x.begin(), x.begin() + count, y.begin());
        return y;
    };
    const int end = clean.stationaryNoise.to;
    const auto room = filtered (clean.response, end);
    const int interval = rate / 100;
    std::vector<double> seconds, levels;
    for (int start = onset; start + interval <= end; start += interval)
    {
        seconds.push_back ((start - onset + 0.5 * interval) / rate);
        levels.push_back (10.0 * std::log10 (meanPower (room, start, start + interval)));
    }
    const double top = *std::max_element (levels.begin(), levels.end());
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < levels.size(); ++i)
        if (levels[i] <= top - 5.0 && levels[i] >= top - 35.0 && seconds[i] < 0.4)
        {
            n += 1;
            sx += seconds[i];
            sy += levels[i];
            sxx += seconds[i] * seconds[i];
            sxy += seconds[i] * levels[i];
        }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / n;

    const double backgroundDb = 10.0 * std::log10 (meanPower (filtered (noise.response, end), onset, end));
    const int crosspoint = onset + static_cast<int> (std::clamp ((backgroundDb - intercept) / slope, 0.0, 100.0) * rate);
    const double floorDb = 10.0 * std::log10 (meanPower (room, std::min (crosspoint, end - rate / 10), end));
    return { intercept - backgroundDb, backgroundDb > floorDb + 15.0 };
}

const char* timeText (const ReverberationTime& t, char* text)
{
    std::snprintf (text, 16, std::isfinite (t.seconds) ? "%6.3f%s" : "     -%s", t.seconds, t.flagged ? "*" : " ");
    return text;
}
} // namespace

TEST (NoisyRoomTest, ReverberationTimesAndImpulseToNoiseRatioOfARoomInBackgroundNoise)
{
    const ScratchFolder folder ("quorvel-noisy-room");
    const auto bands = octaveBandsFor (rate);
    for (const Excitation excitation : { Excitation::sweep, Excitation::mls })
        for (const double noiseDbfs : { -40.0, -60.0, -80.0 })
        {
            const char* kind = excitation == Excitation::sweep ? "sweep" : "MLS";
            SCOPED_TRACE (std::string (kind) + " at " + std::to_string (noiseDbfs) + " dBFS");
            const auto m = emptyMeasurement (excitation);
            const auto parts = recordingParts (m, noiseDbfs);
            const auto noisy = analyse (m, parts, 1.0f, 1.0f, folder, "noisy");
            const auto clean = analyse (m, parts, 1.0f, 0.0f, folder, "clean");
            const auto noise = analyse (m, parts, 0.0f, 1.0f, folder, "noise");
            ASSERT_FALSE (noisy.response.empty());
            const int count = static_cast<int> (noisy.response.size());
            const int onset = onsetOf (clean.response);

            const auto measured = analyseRoomAcoustics (noisy.response.data(), count, rate, &noisy.stationaryNoise);
            const SampleRange whole { 0, count };
            const auto takenWhole = analyseRoomAcoustics (noisy.response.data(), count, rate, &whole);
            const auto file = readResponseFile (noisy.file);
            ASSERT_TRUE (file.ok) << file.error;
            const auto fromFile = analyseRoomAcoustics (file.set);
            ASSERT_TRUE (measured.valid) << measured.error;
            ASSERT_EQ (fromFile.size(), 1u);
            ASSERT_EQ (measured.bands.size(), bands.size());

            std::printf ("%s, noise %.0f dBFS: band, T20 T30 INR (the noise taken from the whole response) -> "
                         "T20 T30 INR (where it is stationary), true INR\n", kind, noiseDbfs);
            for (size_t b = 0; b <= bands.size(); ++b)
            {
                const bool broadband = b == bands.size();
                const BandAcoustics& got = broadband ? measured.broadband : measured.bands[b];
                const BandAcoustics& before = broadband ? takenWhole.broadband : takenWhole.bands[b];
                const BandAcoustics& read = broadband ? fromFile[0].broadband : fromFile[0].bands[b];
                const auto truth = trueInr (broadband ? nullptr : &bands[b], clean, noise, onset);
                char a[16], c[16], d[16], e[16];
                std::printf ("  %-9s %s %s %7.1f -> %s %s %7.1f   %7.1f%s\n", got.label.c_str(), timeText (before.t20, a),
                             timeText (before.t30, c), before.inrDb, timeText (got.t20, d), timeText (got.t30, e), got.inrDb, truth.inrDb,
                             truth.backgroundDominates ? "" : " (a bound only: the response's own floor lies within 15 dB of the noise)");
                SCOPED_TRACE (got.label);

                for (const ReverberationTime* t : { &got.t20, &got.t30, &read.t20, &read.t30 })
                    if (! t->flagged)
                        EXPECT_NEAR (t->seconds / t60, 1.0, 0.10);
                // Never more than the recording allows; where the background noise is what
                // limits the response, the background's ratio.
                EXPECT_LT (got.inrDb, truth.inrDb + 3.0);
                if (truth.backgroundDominates)
                    EXPECT_NEAR (got.inrDb, truth.inrDb, 3.0);
                // A file's noise range is found from its samples; it must come out the same.
                EXPECT_NEAR (read.inrDb, got.inrDb, truth.backgroundDominates ? 1.0 : 3.0);
            }

            // The results window's figure is read where the noise is stationary as well.
            const auto figures = responseFigures (noisy.response.data(), count, rate, &noisy.stationaryNoise);
            const std::vector<double> noiseResponse (noise.response.begin(), noise.response.end());
            const int to = noise.stationaryNoise.to;
            const double backgroundDb = 10.0 * std::log10 (meanPower (noiseResponse, to - to / 10, to));
            EXPECT_GT (figures.noiseFloorDb, backgroundDb - 1.0);
            if (noiseDbfs > -70.0 && excitation == Excitation::sweep)
                EXPECT_NEAR (figures.noiseFloorDb, backgroundDb, 1.0);
            std::printf ("  peak-to-noise %.1f dB%s\n", static_cast<double> (figures.peakToNoiseDb),
                         figures.lowPeakToNoise ? " (flagged)" : "");
        }
}
