#pragma once
// The decay of one band of an impulse response, from the running sum of its squared samples
// after the onset (energy (b) - energy (a) is the energy of samples a .. b-1; one pass makes
// it, and every interval, integral and energy after that costs two look-ups):
// Lundeby's iterative estimate of the noise and of the point where the decay meets it, the
// backward-integrated (Schroeder) decay curve up to that point with the energy lost beyond it
// restored, and least-squares lines over ranges of that curve.
//
// Lundeby's method, as run here (times from the onset):
//   1. the squared response averaged in 10 ms intervals, in dB;
//   2. the noise: the mean of the last 10 % of the response;
//   3. a line through the intervals from the highest one down to 10 dB above the noise;
//   4. the crosspoint: where that line reaches the noise level;
//   5. then, at most five times, until the crosspoint moves by less than one interval:
//      intervals of a fifth of the time the line takes to fall 10 dB (five per 10 dB);
//      the noise from 5 dB of decay after the crosspoint to the end (at least the last 10 %);
//      the late decay: a line through the intervals from 27.5 dB down to 7.5 dB above the
//      noise (from the highest interval when that is lower), the noise subtracted from every
//      interval first so that the intervals near the noise do not flatten it;
//      the new crosspoint of that line with the noise level.
// The energy after the crosspoint is taken from the late line extended to infinity; the
// noise power is subtracted from every squared sample before the crosspoint.
#include <cstddef>
#include <limits>
#include <vector>

struct NoiseEstimate
{
    bool found = false;          // a decay above the noise was seen; otherwise nothing else is meaningful
    int truncation = 0;          // crosspoint: samples before it are integrated
    double noisePower = 0.0;     // mean squared sample of the noise
    double lineIntercept = 0.0;  // late decay line: level (dB of mean power) at the onset
    double lineSlope = 0.0;      // dB per second, negative
    double inrDb = std::numeric_limits<double>::quiet_NaN();  // impulse-to-noise ratio: line at the
                                 // onset over the noise; NaN when no noise was measured
};

// The running sum of a band's squared samples from the onset on, kept at every step-th sample
// and at the last one, and read in between along the straight line between its neighbours.
// A response of minutes would otherwise need a double for every sample of every band; the
// analysis reads the sum over intervals of half a millisecond and more, over which the energy
// of a step (a sixth of a millisecond at 48 kHz) is spread smoothly, and along the backward
// integral, which is smooth by nature. With step 1 every sample is kept exactly.
class RunningEnergy
{
public:
    // count samples (values at 0 .. count); every point starts at 0. Throws std::bad_alloc
    // when the memory cannot be had.
    RunningEnergy (int count, int step);

    int length() const { return count; }
    int step() const { return spacing; }

    // The kept points: point k is the value at sample k x step for k x step <= count, and the
    // last one the value at count.
    int numPoints() const { return static_cast<int> (points.size()); }
    int positionOf (int point) const { return point == numPoints() - 1 ? count : point * spacing; }
    void set (int point, double value) { points[static_cast<std::size_t> (point)] = value; }
    double atPoint (int point) const { return points[static_cast<std::size_t> (point)]; }

    double operator() (int n) const
    {
        const int k = n / spacing, offset = n - k * spacing;
        const double here = points[static_cast<std::size_t> (k)];
        if (offset == 0)
            return here;
        const int nextPoint = k + 1 < numPoints() - 1 ? k + 1 : numPoints() - 1;
        const int width = positionOf (nextPoint) - k * spacing;
        return here + (points[static_cast<std::size_t> (nextPoint)] - here) * offset / width;
    }

private:
    std::vector<double> points;
    int count, spacing;
};

// energy: running sum of the squared samples from the onset on, at sampleRate.
NoiseEstimate estimateNoise (const RunningEnergy& energy, double sampleRate);

// Sum of the late line's power over samples [from, to) (to may be beyond the response), and
// the same sum weighted with each sample's time in seconds.
double modelEnergy (const NoiseEstimate& noise, double sampleRate, double from, double to);
double modelMoment (const NoiseEstimate& noise, double sampleRate, double from, double to);

// Backward integral at every sample before the truncation, with the noise subtracted and the
// model's energy after the truncation added: at(n) = sum_{m=n}^{tc-1} (power[m] - noise)
// + modelEnergy(tc, infinity). Empty (length 0) when the estimate was not found.
struct SchroederCurve
{
    SchroederCurve (const RunningEnergy& energy, const NoiseEstimate& noise, double sampleRate);
    int length() const { return end; }
    double at (int n) const { return energyAtEnd - energy (n) - noisePower * (end - n) + tail; }
    // The curve is a straight line between the running energy's kept points, this far apart;
    // atPoint (k) is at (k x pointSpacing()), read without dividing to find the point.
    int pointSpacing() const { return energy.step(); }
    double atPoint (int point) const
    {
        return energyAtEnd - energy.atPoint (point) - noisePower * (end - point * energy.step()) + tail;
    }

private:
    const RunningEnergy& energy;
    double energyAtEnd;
    int end;
    double noisePower, tail;
};

struct DecayLine
{
    bool valid = false;
    double seconds = 0.0;        // -60 / slope
    double r = 0.0;              // correlation coefficient of the points with the line
    // The line over its evaluation range: from fromSeconds (after the onset) at fromDb to
    // toSeconds at toDb, dB re the curve's start (what a plot of the decay draws over it).
    double fromSeconds = 0.0, toSeconds = 0.0, fromDb = 0.0, toDb = 0.0;
};

// Line through the decay curve (in dB re its value at the onset) from the first sample at or
// below topDb to the first at or below bottomDb; invalid when the curve never gets that low
// or the line does not fall. At most about 2000 points of the curve are used (it is smooth).
DecayLine fitDecay (const SchroederCurve& curve, double sampleRate, double topDb, double bottomDb);
