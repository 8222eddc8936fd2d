#include "analysis/DecayAnalysis.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double ln10 = 2.302585092994046;

struct Intervals
{
    std::vector<double> seconds;   // middle of each interval
    std::vector<double> power;     // mean squared sample
    double length = 0.0;           // s
};

double meanPower (const RunningEnergy& energy, int from, int to)
{
    return to > from ? (energy (to) - energy (from)) / (to - from) : 0.0;
}

Intervals averageIntervals (const RunningEnergy& energy, double sampleRate, double intervalSeconds)
{
    const int count = energy.length();
    Intervals in;
    const int n = std::max (1, static_cast<int> (std::lround (intervalSeconds * sampleRate)));
    in.length = n / sampleRate;
    in.seconds.reserve (static_cast<size_t> (count / n));
    in.power.reserve (static_cast<size_t> (count / n));
    for (int start = 0; start + n <= count; start += n)
    {
        in.seconds.push_back ((start + 0.5 * n) / sampleRate);
        in.power.push_back (meanPower (energy, start, start + n));
    }
    return in;
}

// Through the natural logarithm: the library's log10 is the same and a third slower, and the
// decay's fits take tens of thousands of levels a response.
double toDb (double power)
{
    return (10.0 / ln10) * std::log (power);
}

struct Line
{
    bool valid = false;
    double intercept = 0.0, slope = 0.0, r = 0.0;
};

template <typename XAt, typename YAt>
Line leastSquares (int count, XAt x, YAt y)
{
    Line line;
    if (count < 2)
        return line;
    double sx = 0.0, sy = 0.0;
    for (int i = 0; i < count; ++i)
    {
        sx += x (i);
        sy += y (i);
    }
    const double mx = sx / count, my = sy / count;
    double sxx = 0.0, sxy = 0.0, syy = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double dx = x (i) - mx, dy = y (i) - my;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
    }
    if (! (sxx > 0.0))
        return line;
    line.slope = sxy / sxx;
    line.intercept = my - line.slope * mx;
    line.r = syy > 0.0 ? sxy / std::sqrt (sxx * syy) : -1.0;
    line.valid = std::isfinite (line.slope) && std::isfinite (line.intercept);
    return line;
}

// Line through intervals [first, last] of levels (dB); intervals whose power is not positive
// are left out.
Line fitIntervals (const Intervals& in, const std::vector<double>& levels, int first, int last)
{
    std::vector<double> xs, ys;
    for (int i = first; i <= last && i < static_cast<int> (levels.size()); ++i)
        if (std::isfinite (levels[static_cast<size_t> (i)]))
        {
            xs.push_back (in.seconds[static_cast<size_t> (i)]);
            ys.push_back (levels[static_cast<size_t> (i)]);
        }
    return leastSquares (static_cast<int> (xs.size()), [&] (int i) { return xs[static_cast<size_t> (i)]; },
                         [&] (int i) { return ys[static_cast<size_t> (i)]; });
}

// Levels of the intervals after subtracting `noise` (not finite where nothing is left).
std::vector<double> levelsOf (const Intervals& in, double noise)
{
    std::vector<double> levels;
    for (double p : in.power)
        levels.push_back (p - noise > 0.0 ? toDb (p - noise) : -HUGE_VAL);
    return levels;
}

int highestInterval (const std::vector<double>& levels)
{
    return static_cast<int> (std::max_element (levels.begin(), levels.end()) - levels.begin());
}

// First interval at or after `from` whose level is at or below `level`; size when none.
int firstAtOrBelow (const std::vector<double>& levels, int from, double level)
{
    for (int i = from; i < static_cast<int> (levels.size()); ++i)
        if (! (levels[static_cast<size_t> (i)] > level))
            return i;
    return static_cast<int> (levels.size());
}

double crosspointSeconds (const Line& line, double noiseDb, double endSeconds)
{
    const double t = (noiseDb - line.intercept) / line.slope;
    return std::clamp (t, 0.0, endSeconds);
}
} // namespace

RunningEnergy::RunningEnergy (int length, int step)
    : count (std::max (0, length)), spacing (std::max (1, step))
{
    points.assign (static_cast<size_t> (count / spacing) + 2, 0.0);
}

NoiseEstimate estimateNoise (const RunningEnergy& energy, double sampleRate)
{
    NoiseEstimate est;
    const int count = energy.length();
    if (count < 4 || ! (sampleRate > 0.0))
        return est;
    const double endSeconds = count / sampleRate;
    const int lastTenth = count - std::max (1, count / 10);

    // 1-4: first line and crosspoint from 10 ms intervals.
    Intervals in = averageIntervals (energy, sampleRate, 0.010);
    double noise = meanPower (energy, lastTenth, count);
    if (in.power.size() < 3 || ! (noise > 0.0))
    {
        // No noise to handle: all of the decay counts, but how far it lies above the noise
        // cannot be told, so every range is flagged.
        if (! (noise > 0.0) && ! in.power.empty())
        {
            est.found = true;
            est.truncation = count;
            est.noisePower = 0.0;
            est.lineSlope = -1.0;
            est.lineIntercept = -HUGE_VAL;
        }
        return est;
    }

    std::vector<double> levels = levelsOf (in, 0.0);
    int top = highestInterval (levels);
    int bottom = firstAtOrBelow (levels, top, toDb (noise) + 10.0) - 1;
    Line line = fitIntervals (in, levels, top, bottom);
    if (! line.valid || ! (line.slope < 0.0))
        return est;
    double crosspoint = crosspointSeconds (line, toDb (noise), endSeconds);

    // 5: iterate with intervals matched to the decay rate.
    for (int iteration = 0; iteration < 5; ++iteration)
    {
        const double tenDbSeconds = 10.0 / -line.slope;
        in = averageIntervals (energy, sampleRate, std::clamp (tenDbSeconds / 5.0, 0.0005, 0.05));

        const double noiseStart = std::min (crosspoint + 5.0 / -line.slope, endSeconds);
        const int noiseFrom = std::min (lastTenth, static_cast<int> (noiseStart * sampleRate));
        noise = meanPower (energy, noiseFrom, count);
        if (! (noise > 0.0))
            break;
        const double noiseDb = toDb (noise);

        if (in.power.size() < 3)
            break;
        levels = levelsOf (in, noise);
        top = firstAtOrBelow (levels, highestInterval (levels), noiseDb + 27.5);
        bottom = firstAtOrBelow (levels, top, noiseDb + 7.5) - 1;
        if (bottom - top < 2)
            bottom = std::min (static_cast<int> (levels.size()) - 1, top + 2);
        const Line late = fitIntervals (in, levels, top, bottom);
        if (! late.valid || ! (late.slope < 0.0))
            break;

        line = late;
        const double next = crosspointSeconds (line, noiseDb, endSeconds);
        const bool settled = std::fabs (next - crosspoint) < in.length;
        crosspoint = next;
        if (settled)
            break;
    }

    est.found = true;
    est.noisePower = noise;
    est.lineIntercept = line.intercept;
    est.lineSlope = line.slope;
    est.truncation = std::clamp (static_cast<int> (std::lround (crosspoint * sampleRate)), 1, count);
    est.inrDb = line.intercept - toDb (noise);
    return est;
}

double modelEnergy (const NoiseEstimate& noise, double sampleRate, double from, double to)
{
    if (! noise.found || ! std::isfinite (noise.lineIntercept) || ! (noise.lineSlope < 0.0) || ! (to > from))
        return 0.0;
    // p(t) = 10^((a + b t) / 10) = p0 e^(-k t); a sum over samples is sampleRate times the integral.
    const double k = -noise.lineSlope * ln10 / 10.0;
    const double p0 = std::pow (10.0, noise.lineIntercept / 10.0);
    const double t0 = from / sampleRate, t1 = to / sampleRate;
    const double e1 = std::isfinite (t1) ? std::exp (-k * t1) : 0.0;
    return sampleRate * p0 * (std::exp (-k * t0) - e1) / k;
}

double modelMoment (const NoiseEstimate& noise, double sampleRate, double from, double to)
{
    if (! noise.found || ! std::isfinite (noise.lineIntercept) || ! (noise.lineSlope < 0.0) || ! (to > from))
        return 0.0;
    // integral of t p0 e^(-k t) = -p0 e^(-k t) (t / k + 1 / k^2)
    const double k = -noise.lineSlope * ln10 / 10.0;
    const double p0 = std::pow (10.0, noise.lineIntercept / 10.0);
    const double t0 = from / sampleRate, t1 = to / sampleRate;
    const auto antiderivative = [&] (double t) { return std::isfinite (t) ? -p0 * std::exp (-k * t) * (t / k + 1.0 / (k * k)) : 0.0; };
    return sampleRate * (antiderivative (t1) - antiderivative (t0));
}

SchroederCurve::SchroederCurve (const RunningEnergy& runningEnergy, const NoiseEstimate& noise, double sampleRate)
    : energy (runningEnergy),
      energyAtEnd (runningEnergy (noise.found ? std::clamp (noise.truncation, 0, runningEnergy.length()) : 0)),
      end (noise.found ? std::clamp (noise.truncation, 0, runningEnergy.length()) : 0),
      noisePower (noise.noisePower),
      tail (modelEnergy (noise, sampleRate, noise.truncation, HUGE_VAL))
{
}

// The first n from `from` on with curve.at (n) <= level, or the curve's length. Between two
// kept points of its running energy the curve is a straight line, so the answer lies in the
// stretch that ends at the first kept point at or below the level: the points are passed over
// first, and only that stretch is read sample by sample.
static int firstAtOrBelow (const SchroederCurve& curve, double level, int from)
{
    const int count = curve.length(), spacing = curve.pointSpacing();
    if (from >= count)
        return count;
    if (curve.at (from) <= level)
        return from;
    int point = from / spacing + 1;
    while (point * spacing < count && curve.atPoint (point) > level)
        ++point;
    const int stretchEnd = std::min (count - 1, point * spacing);
    for (int n = std::max (from, (point - 1) * spacing); n <= stretchEnd; ++n)
        if (curve.at (n) <= level)
            return n;
    return count;
}

DecayLine fitDecay (const SchroederCurve& curve, double sampleRate, double topDb, double bottomDb)
{
    DecayLine result;
    const int count = curve.length();
    if (count <= 0 || ! (curve.at (0) > 0.0))
        return result;
    const double start = curve.at (0);
    const double topLevel = start * std::pow (10.0, topDb / 10.0);
    const double bottomLevel = start * std::pow (10.0, bottomDb / 10.0);

    const int first = firstAtOrBelow (curve, topLevel, 0);
    const int last = firstAtOrBelow (curve, bottomLevel, first);
    if (last >= count || last - first < 2)
        return result;

    const int step = std::max (1, (last - first) / 2000);
    const int points = (last - first) / step + 1;
    std::vector<double> levels (static_cast<size_t> (points));   // the fit reads each twice
    for (int i = 0; i < points; ++i)
        levels[static_cast<size_t> (i)] = toDb (curve.at (first + i * step) / start);
    const Line line = leastSquares (
        points, [&] (int i) { return (first + i * step) / sampleRate; }, [&] (int i) { return levels[static_cast<size_t> (i)]; });
    if (! line.valid || ! (line.slope < 0.0))
        return result;

    result.valid = true;
    result.seconds = -60.0 / line.slope;
    result.r = line.r;
    result.fromSeconds = first / sampleRate;
    result.toSeconds = last / sampleRate;
    result.fromDb = line.intercept + line.slope * result.fromSeconds;
    result.toDb = line.intercept + line.slope * result.toSeconds;
    return result;
}
