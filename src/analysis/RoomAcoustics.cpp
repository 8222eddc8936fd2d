// One response: onset, then for the broadband response and every band the noise estimate,
// the decay curve with its three lines, and the energy parameters.
#include "analysis/RoomAcoustics.h"

#include "analysis/DecayAnalysis.h"
#include "analysis/MeasuredResponses.h"
#include "analysis/NoiseRange.h"
#include "analysis/OctaveFilters.h"

#include "common/ParallelFor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <type_traits>

namespace
{
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// The first sample within 20 dB of the peak.
int onsetOf (const float* samples, int count)
{
    const int peakAt = peakIndex (samples, count);
    if (peakAt >= count)
        return -1;
    // A float's square is exact in a double, so the peak power is too.
    const double top = std::fabs (samples[peakAt]);
    const double peak = top * top;
    if (! (peak > 0.0))
        return -1;
    for (int n = 0; n < peakAt; ++n)
        if (static_cast<double> (samples[n]) * samples[n] >= 0.01 * peak)
            return n;
    return peakAt;
}

ReverberationTime reverberationTime (const SchroederCurve& curve, double sampleRate, double top, double bottom,
                                     const NoiseEstimate& noise)
{
    const DecayLine line = fitDecay (curve, sampleRate, top, bottom);
    ReverberationTime t { notANumber, notANumber, true, notANumber, notANumber, notANumber, notANumber };
    if (line.valid)
    {
        t.seconds = line.seconds;
        t.r = line.r;
        t.fromSeconds = line.fromSeconds;
        t.toSeconds = line.toSeconds;
        t.fromDb = line.fromDb;
        t.toDb = line.toDb;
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

NoiseEstimate decayParameters (BandAcoustics& band, const RunningEnergy& energy, double sampleRate, double stepSeconds)
{
    const NoiseEstimate noise = estimateNoise (energy, sampleRate);
    band.inrDb = noise.inrDb;
    band.truncationSeconds = noise.found ? noise.truncation / sampleRate : notANumber;
    const SchroederCurve curve (energy, noise, sampleRate);
    band.edt = reverberationTime (curve, sampleRate, 0.0, -10.0, noise);
    band.t20 = reverberationTime (curve, sampleRate, -5.0, -25.0, noise);
    band.t30 = reverberationTime (curve, sampleRate, -5.0, -35.0, noise);
    band.decayDb = decayCurveDb (curve, sampleRate, stepSeconds);
    return noise;
}

// What the energy parameters need of a band, added up sample by sample from the onset as the
// band is filtered forward: the energy up to 50 ms, 80 ms and the crosspoint (each at most the
// crosspoint) and the time-weighted energy before the crosspoint, the noise power subtracted
// from every sample.
struct EnergyTally
{
    int marks[3] = {};         // samples after the onset: 50 ms, 80 ms, crosspoint
    double energies[3] = {};   // energy of the samples before each mark
    double moment = 0.0;       // sum of (square - noise) x n over n before the crosspoint
    double noisePower = 0.0;
    double running = 0.0;

    EnergyTally (const NoiseEstimate& noise, int length, double sampleRate)
    {
        const int tc = std::min (noise.truncation, length);
        marks[0] = std::min (tc, static_cast<int> (std::ceil (0.050 * sampleRate)));
        marks[1] = std::min (tc, static_cast<int> (std::ceil (0.080 * sampleRate)));
        marks[2] = tc;
        noisePower = noise.noisePower;
    }

    int end() const { return marks[2]; }

    // squares of samples n .. n + length - 1 after the onset (squares[j * stride]), all before end().
    void add (int n, const double* squares, int stride, int length)
    {
        for (int j = 0; j < length;)
        {
            int next = length;   // up to the next mark, or the block's end
            for (int m = 0; m < 3; ++m)
            {
                if (n + j == marks[m])
                    energies[m] = running;
                if (marks[m] > n + j)
                    next = std::min (next, marks[m] - n);
            }
            // Four partial sums of each, so that an addition need not wait for the one before.
            double energy[4] = {}, weighted[4] = {};
            int k = j;
            for (; k + 4 <= next; k += 4)
                for (int lane = 0; lane < 4; ++lane)
                {
                    const double square = squares[(k + lane) * stride];
                    energy[lane] += square;
                    weighted[lane] += (square - noisePower) * (n + k + lane);
                }
            for (; k < next; ++k)
            {
                const double square = squares[k * stride];
                energy[0] += square;
                weighted[0] += (square - noisePower) * (n + k);
            }
            running += (energy[0] + energy[1]) + (energy[2] + energy[3]);
            moment += (weighted[0] + weighted[1]) + (weighted[2] + weighted[3]);
            j = next;
        }
        for (int m = 0; m < 3; ++m)
            if (n + length == marks[m])
                energies[m] = running;
    }
};

// Measured up to the crosspoint, modelled after it.
void energyParameters (BandAcoustics& band, const EnergyTally& tally, double sampleRate, const NoiseEstimate& noise)
{
    band.c50Db = band.c80Db = band.d50 = band.tsSeconds = notANumber;
    if (! noise.found)
        return;
    const int tc = tally.end();
    const double N = noise.noisePower;
    const auto measured = [&] (int m) { return tally.energies[m] - N * tally.marks[m]; };
    const auto within = [&] (int m, double seconds) { return measured (m) + modelEnergy (noise, sampleRate, tc, seconds * sampleRate); };

    const double total = measured (2) + modelEnergy (noise, sampleRate, tc, HUGE_VAL);
    const double moment = tally.moment / sampleRate + modelMoment (noise, sampleRate, tc, HUGE_VAL);
    if (! (total > 0.0))
        return;

    const double e50 = within (0, 0.050), e80 = within (1, 0.080);
    band.c50Db = 10.0 * std::log10 (e50 / (total - e50));
    band.c80Db = 10.0 * std::log10 (e80 / (total - e80));
    band.d50 = e50 / total;
    band.tsSeconds = moment / total;
}

// The running energies are kept at every few samples of the response (RunningEnergy in
// DecayAnalysis.h): every 8th for the broadband response, every 16th for the bands, so that
// eight bands in one pass hold four bytes a sample. (The curve between two kept points is a
// straight line; 16 samples are a third of a millisecond at 48 kHz, far below any decay the
// analysis reads.)
constexpr int broadbandEnergyStep = 8, bandEnergyStep = 16;

// The given bands of samples[onset .. count - 1] at sampleRate, added to result.bands: eight at a
// time (OctaveFilters.h), each filtered backward from the end to the onset for its decay, then
// forward from the onset to its crosspoint for its energies. decimation: how many samples of the
// response one of these samples stands for.
void analyseBands (const std::vector<OctaveBand>& octaves, const float* samples, int onset, int count, double sampleRate,
                   int decimation, RoomAcoustics& result)
{
    const int length = count - onset;
    const int bandsPerPass = static_cast<int> (std::min (octaves.size(), static_cast<size_t> (maxBandsPerPass)));
    std::vector<RunningEnergy> energies;
    for (int i = 0; i < bandsPerPass; ++i)
        energies.emplace_back (length, std::max (1, bandEnergyStep / decimation));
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

        // Backward, the running energy goes down from 0 at the end: a later value minus an
        // earlier one is still the energy between them. Four or eight lanes are summed whatever
        // the group (the spare ones hold nothing of use), so that one sample's sums are one or
        // two vector operations.
        const int lanes = group <= 4 ? 4 : maxBandsPerPass;
        double backwardSum[maxBandsPerPass] = {};
        int nextPoint = energies[0].numPoints() - 1;
        for (; nextPoint >= 0 && energies[0].positionOf (nextPoint) == length; --nextPoint)
            for (int i = 0; i < group; ++i)
                energies[static_cast<size_t> (i)].set (nextPoint, 0.0);
        int nextPosition = nextPoint >= 0 ? onset + energies[0].positionOf (nextPoint) : -1;
        const auto sumBackward = [&] (auto laneCountType, int from, int blockLength, const double* squares)
        {
            constexpr int laneCount = decltype (laneCountType)::value;
            double sums[laneCount];
            std::copy (backwardSum, backwardSum + laneCount, sums);
            // From one kept point down to the next: the samples summed (in two partial sums,
            // so that an addition need not wait for the one before), then the point set.
            for (int j = blockLength - 1; j >= 0;)
            {
                const int point = nextPosition - from, lowest = std::max (0, point);
                double parts[2][laneCount] = {};
                for (; j - 1 >= lowest; j -= 2)
                    for (int i = 0; i < laneCount; ++i)
                    {
                        parts[0][i] += squares[j * maxBandsPerPass + i];
                        parts[1][i] += squares[(j - 1) * maxBandsPerPass + i];
                    }
                for (; j >= lowest; --j)
                    for (int i = 0; i < laneCount; ++i)
                        parts[0][i] += squares[j * maxBandsPerPass + i];
                for (int i = 0; i < laneCount; ++i)
                    sums[i] -= parts[0][i] + parts[1][i];
                if (point == lowest)
                {
                    for (int i = 0; i < group; ++i)
                        energies[static_cast<size_t> (i)].set (nextPoint, sums[i]);
                    --nextPoint;
                    nextPosition = nextPoint >= 0 ? onset + energies[0].positionOf (nextPoint) : -1;
                }
            }
            std::copy (sums, sums + laneCount, backwardSum);
        };
        filterBandSquares (filters, group, samples, onset, count, true,
                           [&] (int from, int blockLength, const double* squares)
                           {
                               if (lanes == 4)
                                   sumBackward (std::integral_constant<int, 4>(), from, blockLength, squares);
                               else
                                   sumBackward (std::integral_constant<int, maxBandsPerPass>(), from, blockLength, squares);
                           });

        int measured = onset;
        for (int i = 0; i < group; ++i)
        {
            noise[i] = decayParameters (bands[i], energies[static_cast<size_t> (i)], sampleRate, result.decayStepSeconds);
            measured = std::max (measured, noise[i].found ? std::min (count, onset + noise[i].truncation) : count);
        }

        // Forward only as far as the energies are measured.
        std::vector<EnergyTally> tallies;
        for (int i = 0; i < group; ++i)
            tallies.emplace_back (noise[i], length, sampleRate);
        filterBandSquares (filters, group, samples, onset, measured, false,
                           [&] (int from, int blockLength, const double* squares)
                           {
                               for (int i = 0; i < group; ++i)
                               {
                                   auto& tally = tallies[static_cast<size_t> (i)];
                                   const int n = from - onset;
                                   const int take = std::min (blockLength, tally.end() - n);
                                   if (take > 0)
                                       tally.add (n, squares + i, maxBandsPerPass, take);
                               }
                           });
        for (int i = 0; i < group; ++i)
        {
            energyParameters (bands[i], tallies[static_cast<size_t> (i)], sampleRate, noise[i]);
            result.bands.push_back (std::move (bands[i]));
        }
    }
}

RoomAcoustics analyse (const float* samples, int count, double sampleRate, const SampleRange* stationaryNoise)
{
    RoomAcoustics result;
    result.sampleRate = sampleRate;
    if (samples == nullptr || count <= 0 || ! (sampleRate > 0.0))
    {
        result.error = "No response to analyse";
        return result;
    }
    // x - x is 0 for a finite sample and NaN for infinity or NaN: eight sums of it, side by side
    // (vector instructions), tell whether any sample is not finite; only then is it looked for.
    float differences[8] = {};
    int scanned = 0;
    for (; scanned + 8 <= count; scanned += 8)
        for (int lane = 0; lane < 8; ++lane)
            differences[lane] += samples[scanned + lane] - samples[scanned + lane];
    bool finite = std::all_of (differences, differences + 8, [] (float d) { return d == 0.0f; });
    for (; scanned < count; ++scanned)
        finite = finite && std::isfinite (samples[scanned]);
    if (! finite)
    {
        const auto first = std::find_if (samples, samples + count, [] (float x) { return ! std::isfinite (x); }) - samples;
        result.error = "Sample " + std::to_string (first + 1) + " of the response is not a finite number";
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

    // Broadband: the samples as they are, summed from the onset forward.
    result.broadband.label = "Broadband";
    {
        RunningEnergy energy (length, broadbandEnergyStep);
        double sum = 0.0;
        for (int point = 0; point < energy.numPoints(); ++point)
        {
            // The squares up to this point, added among themselves first: the running sum then
            // takes one addition per point rather than one per sample.
            // (Kept points are at most broadbandEnergyStep samples apart.)
            const int from = point == 0 ? 0 : energy.positionOf (point - 1), to = energy.positionOf (point);
            double part[broadbandEnergyStep] = {};
            for (int k = from; k < to; ++k)
                part[k - from] = static_cast<double> (samples[onset + k]) * samples[onset + k];
            static_assert (broadbandEnergyStep == 8, "the parts are added as a tree of eight");
            sum += ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
            energy.set (point, sum);
        }
        const NoiseEstimate noise = decayParameters (result.broadband, energy, sampleRate, result.decayStepSeconds);
        EnergyTally tally (noise, length, sampleRate);
        double squares[256];
        for (int n = 0; n < tally.end(); n += 256)
        {
            const int block = std::min (256, tally.end() - n);
            for (int j = 0; j < block; ++j)
                squares[j] = static_cast<double> (samples[onset + n + j]) * samples[onset + n + j];
            tally.add (n, squares, 1, block);
        }
        energyParameters (result.broadband, tally, sampleRate, noise);
    }

    // The bands up to 500 Hz at an eighth of the rate (OctaveFilters.h), from the onset on;
    // then the others at the full rate. Every figure is in seconds or a ratio, so a band's
    // analysis does not depend on the rate it runs at.
    const std::vector<OctaveBand> octaves = octaveBandsFor (sampleRate);
    const double lowRate = lowBandRate (sampleRate);
    std::vector<OctaveBand> fullRateBands;
    if (lowRate > 0.0)
    {
        std::vector<OctaveBand> lowBands;
        for (const OctaveBand& band : octaveBandsFor (lowRate))
            if (band.nominalHz <= highestLowBandHz)
                lowBands.push_back (band);
        const std::vector<float> decimated = decimateForLowBands (lowBandDecimatorTaps (sampleRate), samples, count, onset, count);
        analyseBands (lowBands, decimated.data(), 0, static_cast<int> (decimated.size()), lowRate, lowBandDecimation, result);
        for (const OctaveBand& band : octaves)
            if (band.nominalHz > highestLowBandHz)
                fullRateBands.push_back (band);
    }
    else
        fullRateBands = octaves;
    analyseBands (fullRateBands, samples, onset, count, sampleRate, 1, result);
    result.valid = true;
    return result;
}

// The analysis, with a failure to get its memory as the reason it could not be made.
RoomAcoustics analyseWithinMemory (const float* samples, int count, double sampleRate, const SampleRange* stationaryNoise)
{
    try
    {
        return analyse (samples, count, sampleRate, stationaryNoise);
    }
    catch (const std::bad_alloc&)
    {
        RoomAcoustics result;
        result.sampleRate = sampleRate;
        result.error = "Not enough memory to analyse the response";
        return result;
    }
}
} // namespace

RoomAcoustics analyseRoomAcoustics (const float* samples, int count, double sampleRate, const SampleRange* stationaryNoise)
{
    return analyseWithinMemory (samples, count, sampleRate, stationaryNoise);
}

std::vector<RoomAcoustics> analyseRoomAcoustics (const MeasuredResponseSet& set, int threads)
{
    std::vector<RoomAcoustics> results (set.responses.size());
    parallelFor (static_cast<int> (results.size()), [&] (int r)
    {
        const auto& response = set.responses[static_cast<size_t> (r)];
        results[static_cast<size_t> (r)] = analyseWithinMemory (response.samples.data(), static_cast<int> (response.samples.size()),
                                                                static_cast<double> (set.sampleRate),
                                                                stationaryNoiseOf (set, response));
    }, {}, threads);
    return results;
}
