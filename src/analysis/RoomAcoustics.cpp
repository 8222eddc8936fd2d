// One response: onset, then for the broadband response and every band the noise estimate,
// the decay curve with its three lines, and the energy parameters.
#include "analysis/RoomAcoustics.h"

#include "analysis/DecayAnalysis.h"
#include "analysis/MeasuredResponses.h"
#include "analysis/NoiseRange.h"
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
    band.truncationSeconds = noise.found ? noise.truncation / sampleRate : notANumber;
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

    // Four partial sums, so that the additions need not wait for one another.
    double partial[4] = {};
    int n = 0;
    for (; n + 4 <= tc; n += 4)
        for (int j = 0; j < 4; ++j)
            partial[j] += (sums[n + j + 1] - sums[n + j] - N) * (n + j);
    for (; n < tc; ++n)
        partial[0] += (sums[n + 1] - sums[n] - N) * n;
    double moment = (partial[0] + partial[1] + partial[2] + partial[3]) / sampleRate;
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

// The analysis with the caller's work buffer, so that a thread analysing many responses fills
// its memory once.
RoomAcoustics analyse (const float* samples, int count, double sampleRate, const SampleRange* stationaryNoise,
                       std::vector<double>& work)
{
    RoomAcoustics result;
    result.sampleRate = sampleRate;
    if (samples == nullptr || count <= 0 || ! (sampleRate > 0.0))
    {
        result.error = "No response to analyse";
        return result;
    }
    for (int n = 0; n < count; ++n)
        if (! std::isfinite (samples[n]))
        {
            result.error = "Sample " + std::to_string (n + 1) + " of the response is not a finite number";
            return result;
        }
    // Past the end of its stationary noise the response is not read at all.
    count = stationaryNoiseEnd (samples, count, sampleRate, stationaryNoise);
    const int onset = onsetOf (samples, count);
    if (onset < 0)
    {
        result.error = "The response is silent";
        return result;
    }
    result.onsetSeconds = onset / sampleRate;
    const int length = count - onset;

    // Running energies of four bands at a time (OctaveFilters.h): the energy of samples a .. b-1
    // is sums[b] - sums[a], whichever way the band was filtered.
    const size_t stride = static_cast<size_t> (count) + 1;
    if (work.size() < stride * maxBandsPerPass)
        work.resize (stride * maxBandsPerPass);
    double* sums[maxBandsPerPass];
    for (int i = 0; i < maxBandsPerPass; ++i)
        sums[i] = work.data() + stride * static_cast<size_t> (i);

    // Broadband: the samples as they are.
    for (int n = 0; n < count; ++n)
        sums[0][n + 1] = static_cast<double> (samples[n]);
    squaredRunningSum (sums[0] + 1, count, sums[0]);
    result.broadband.label = "Broadband";
    const NoiseEstimate broadbandNoise = decayParameters (result.broadband, sums[0] + onset, length, sampleRate,
                                                          result.decayStepSeconds);
    energyParameters (result.broadband, sums[0] + onset, length, sampleRate, broadbandNoise);

    const std::vector<OctaveBand> octaves = octaveBandsFor (sampleRate);
    for (size_t first = 0; first < octaves.size(); first += maxBandsPerPass)
    {
        const int group = static_cast<int> (std::min (octaves.size() - first, static_cast<size_t> (maxBandsPerPass)));
        const OctaveBand* filters[maxBandsPerPass];
        BandAcoustics bands[maxBandsPerPass];
        NoiseEstimate noise[maxBandsPerPass];
        for (int i = 0; i < group; ++i)
        {
            filters[i] = &octaves[first + static_cast<size_t> (i)];
            bands[i].label = filters[i]->label;
            bands[i].centreHz = filters[i]->centreHz;
        }

        filterBandEnergies (filters, group, samples, sums, count, true);
        int measured = onset;
        for (int i = 0; i < group; ++i)
        {
            noise[i] = decayParameters (bands[i], sums[i] + onset, length, sampleRate, result.decayStepSeconds);
            measured = std::max (measured, noise[i].found ? std::min (count, onset + noise[i].truncation) : count);
        }

        // Forward only as far as the energies are measured.
        filterBandEnergies (filters, group, samples, sums, measured, false);
        for (int i = 0; i < group; ++i)
        {
            energyParameters (bands[i], sums[i] + onset, measured - onset, sampleRate, noise[i]);
            result.bands.push_back (std::move (bands[i]));
        }
    }
    result.valid = true;
    return result;
}
} // namespace

RoomAcoustics analyseRoomAcoustics (const float* samples, int count, double sampleRate, const SampleRange* stationaryNoise)
{
    std::vector<double> work;
    return analyse (samples, count, sampleRate, stationaryNoise, work);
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
        std::vector<double> buffer;
        for (size_t r = next++; r < results.size(); r = next++)
        {
            const auto& samples = set.responses[r].samples;
            results[r] = analyse (samples.data(), static_cast<int> (samples.size()), static_cast<double> (set.sampleRate),
                                 set.stationaryNoise ? &*set.stationaryNoise : nullptr, buffer);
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
