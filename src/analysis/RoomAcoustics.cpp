// One response: onset, then for the broadband response and every band the noise estimate,
// the decay curve with its three lines, and the energy parameters.
#include "analysis/RoomAcoustics.h"

#include "analysis/DecayAnalysis.h"
#include "analysis/MeasuredResponses.h"
#include "analysis/OctaveFilters.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

int onsetOf (const float* samples, int count)
{
    double peak = 0.0;
    for (int n = 0; n < count; ++n)
        peak = std::max (peak, static_cast<double> (samples[n]) * samples[n]);
    if (! (peak > 0.0))
        return -1;
    for (int n = 0; n < count; ++n)
        if (static_cast<double> (samples[n]) * samples[n] >= 0.01 * peak)
            return n;
    return -1;
}

ReverberationTime reverberationTime (const SchroederCurve& curve, double sampleRate, double top, double bottom,
                                     const NoiseEstimate& noise)
{
    const DecayLine line = fitDecay (curve, sampleRate, top, bottom);
    ReverberationTime t { notANumber, notANumber, true };
    if (line.valid)
    {
        t.seconds = line.seconds;
        t.r = line.r;
        t.flagged = ! (noise.inrDb >= -bottom + 10.0);
    }
    return t;
}

std::vector<float> decayCurveDb (const SchroederCurve& curve, double sampleRate, double stepSeconds)
{
    std::vector<float> db;
    if (curve.length() <= 0 || ! (curve.at (0) > 0.0))
        return db;
    const double start = curve.at (0);
    const double step = stepSeconds * sampleRate;
    for (double x = 0.0; x < static_cast<double> (curve.length()); x += step)
    {
        const double v = curve.at (static_cast<int> (x));
        if (! (v > 0.0))
            break;
        db.push_back (static_cast<float> (10.0 * std::log10 (v / start)));
    }
    return db;
}

// sums[0..count]: running sum of the squared band from the onset on.
NoiseEstimate decayParameters (BandAcoustics& band, const double* sums, int count, double sampleRate, double stepSeconds)
{
    const NoiseEstimate noise = estimateNoise (sums, count, sampleRate);
    band.inrDb = noise.inrDb;
    band.truncationSeconds = noise.truncation / sampleRate;
    const SchroederCurve curve (sums, noise, sampleRate);
    band.edt = reverberationTime (curve, sampleRate, 0.0, -10.0, noise);
    band.t20 = reverberationTime (curve, sampleRate, -5.0, -25.0, noise);
    band.t30 = reverberationTime (curve, sampleRate, -5.0, -35.0, noise);
    band.decayDb = decayCurveDb (curve, sampleRate, stepSeconds);
    return noise;
}

// sums[0..count] as above; measured up to the crosspoint, modelled after it.
void energyParameters (BandAcoustics& band, const double* sums, int count, double sampleRate, const NoiseEstimate& noise)
{
    band.c50Db = band.c80Db = band.d50 = band.tsSeconds = notANumber;
    if (! noise.found)
        return;
    const int tc = std::min (noise.truncation, count);
    const double N = noise.noisePower;
    const auto measured = [&] (int end) { return sums[end] - sums[0] - N * end; };
    const auto within = [&] (double seconds)
    {
        const double end = seconds * sampleRate;
        return measured (std::min (tc, static_cast<int> (std::ceil (end)))) + modelEnergy (noise, sampleRate, tc, end);
    };

    double moment = 0.0;
    for (int n = 0; n < tc; ++n)
        moment += (sums[n + 1] - sums[n] - N) * (n / sampleRate);
    const double total = measured (tc) + modelEnergy (noise, sampleRate, tc, HUGE_VAL);
    moment += modelMoment (noise, sampleRate, tc, HUGE_VAL);
    if (! (total > 0.0))
        return;

    const double e50 = within (0.050), e80 = within (0.080);
    band.c50Db = 10.0 * std::log10 (e50 / (total - e50));
    band.c80Db = 10.0 * std::log10 (e80 / (total - e80));
    band.d50 = e50 / total;
    band.tsSeconds = moment / total;
}
} // namespace

RoomAcoustics analyseRoomAcoustics (const float* samples, int count, double sampleRate)
{
    RoomAcoustics result;
    result.sampleRate = sampleRate;
    if (samples == nullptr || count <= 0 || ! (sampleRate > 0.0))
    {
        result.error = "No response to analyse";
        return result;
    }
    const int onset = onsetOf (samples, count);
    if (onset < 0)
    {
        result.error = "The response is silent";
        return result;
    }
    result.onsetSeconds = onset / sampleRate;
    const int length = count - onset;

    // One buffer for every band: the filtered samples one place on, then in the same pass
    // their running sum of squares (work[0] = 0).
    std::vector<double> work (static_cast<size_t> (count) + 1);
    double* const sums = work.data();
    double* const filtered = work.data() + 1;

    // Broadband: the samples as they are.
    for (int n = 0; n < count; ++n)
        filtered[n] = static_cast<double> (samples[n]);
    squaredRunningSum (filtered, count, sums);
    result.broadband.label = "Broadband";
    NoiseEstimate noise = decayParameters (result.broadband, sums + onset, length, sampleRate, result.decayStepSeconds);
    energyParameters (result.broadband, sums + onset, length, sampleRate, noise);

    for (const OctaveBand& octave : octaveBandsFor (sampleRate))
    {
        BandAcoustics band;
        band.label = octave.label;
        band.centreHz = octave.centreHz;

        filterBackward (octave, samples, filtered, count);
        squaredRunningSum (filtered, count, sums);
        noise = decayParameters (band, sums + onset, length, sampleRate, result.decayStepSeconds);

        // Forward only as far as the energies are measured.
        const int measured = noise.found ? std::min (count, onset + noise.truncation) : count;
        filterForward (octave, samples, filtered, measured);
        squaredRunningSum (filtered, measured, sums);
        energyParameters (band, sums + onset, measured - onset, sampleRate, noise);

        result.bands.push_back (std::move (band));
    }
    result.valid = true;
    return result;
}

std::vector<RoomAcoustics> analyseRoomAcoustics (const MeasuredResponseSet& set, int threads)
{
    std::vector<RoomAcoustics> results (set.responses.size());
    if (threads <= 0)
        threads = static_cast<int> (std::max (1u, std::thread::hardware_concurrency()));
    threads = std::min (threads, static_cast<int> (results.size()));

    std::atomic<size_t> next { 0 };
    const auto work = [&]
    {
        for (size_t r = next++; r < results.size(); r = next++)
        {
            const auto& samples = set.responses[r].samples;
            results[r] = analyseRoomAcoustics (samples.data(), static_cast<int> (samples.size()),
                                               static_cast<double> (set.sampleRate));
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back (work);
    work();
    for (auto& thread : pool)
        thread.join();
    return results;
}
