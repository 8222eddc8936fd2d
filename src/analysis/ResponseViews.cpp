// The views of a set of responses. The spectrum is summed into cells of 1/192 octave once
// (every bin's power, complex value and phase step, each bin counted by the part of its
// width inside the cell); every smoothing then adds whole cells, so that no band is the
// difference of two long running sums and a quiet band beside a loud one keeps its digits.
#include "analysis/ResponseViews.h"

#include "analysis/AcousticsCsv.h"
#include "analysis/Fft.h"
#include "common/ParallelFor.h"

#include <algorithm>
#include <complex>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <set>

namespace
{
constexpr double pi = 3.14159265358979323846;
// Stands in for the level of zero power, whose logarithm would be minus infinity. applyCalibration
// also tests against it to leave silent points alone.
constexpr float silentDb = -300.0f;
// Two cells to a grid step put each grid point on a cell edge, so a band can reach equally far to
// both sides in whole cells.
constexpr int cellsPerOctave = 2 * gridPointsPerOctave;

// Sums over a stretch of the spectrum, each bin weighted by the width of it that lies inside.
// Being plain sums, those of neighbouring cells add up to those of the joined band, and the
// division by the width can wait until the band is complete.
struct BandSums
{
    double power = 0.0, re = 0.0, im = 0.0, stepRe = 0.0, stepIm = 0.0;
    double arrivalRe = 0.0, arrivalIm = 0.0;   // the bins with the arrival's delay taken out
    double width = 0.0, stepWidth = 0.0;   // in bins

    void add (const BandSums& o)
    {
        power += o.power;
        re += o.re;
        im += o.im;
        arrivalRe += o.arrivalRe;
        arrivalIm += o.arrivalIm;
        stepRe += o.stepRe;
        stepIm += o.stepIm;
        width += o.width;
        stepWidth += o.stepWidth;
    }
};

// Bin k of a packed spectrum of size n, k = 0 .. n/2.
struct Bin
{
    double re, im;
};

// The two purely real bins, 0 and n/2, share the first two places, and the others follow as pairs.
// With n = 8, bin 4 is packed[1] and bin 3 is packed[6] and packed[7].
Bin binOf (const std::vector<float>& packed, int n, int k)
{
    if (k == 0)
        return { packed[0], 0.0 };
    if (k == n / 2)
        return { packed[1], 0.0 };
    return { packed[static_cast<size_t> (2 * k)], packed[static_cast<size_t> (2 * k + 1)] };
}

// Calls add (j, overlap) for every element j of `length` (element j covering j - 1/2 ..
// j + 1/2) that overlaps a .. b, with the width of the overlap.
template <typename Add>
void forOverlaps (double a, double b, int length, Add add)
{
    // Clamping to the outer edges of the first and last element keeps the indices in range. For
    // 2.3 .. 4.6 the calls are element 2 with 0.2, elements 3 and 4 with 1 each and element 5 with
    // 0.1, which add up to the width 2.3.
    a = std::max (a, -0.5);
    b = std::min (b, static_cast<double> (length) - 0.5);
    if (b <= a)
        return;
    const int first = std::max (0, static_cast<int> (std::floor (a + 0.5)));
    const int last = std::min (length - 1, static_cast<int> (std::floor (b + 0.5)));
    if (first > last)
        return;
    const auto addPart = [&] (int j)
    {
        const double overlap = std::min (b, j + 0.5) - std::max (a, j - 0.5);
        // When b falls exactly on an edge, last names the element beyond it, whose overlap is 0
        // and which is left out.
        if (overlap > 0.0)
            add (j, overlap);
    };
    // Only the elements at the ends can be cut; those between lie wholly inside.
    addPart (first);
    for (int j = first + 1; j < last; ++j)
        add (j, 1.0);
    if (last > first)
        addPart (last);
}

// Takes a power, hence the factor 10; magnitudeToDb takes an amplitude and uses 20.
float toDb (double power)
{
    return power > 0.0 ? static_cast<float> (10.0 * std::log10 (power)) : silentDb;
}

float magnitudeToDb (double magnitude, double reference)
{
    return magnitude > 0.0 && reference > 0.0 ? static_cast<float> (20.0 * std::log10 (magnitude / reference))
                                              : silentDb;
}

// Samples covered by one block of the envelope at this level; each level doubles the one below.
int levelBlock (int level)
{
    return 1 << (SampleEnvelope::firstLevelShift + level);
}

// Smallest and largest sample of [i0, i1) (both within the samples, i0 < i1).
void rangeMinMax (const float* samples, const SampleEnvelope& envelope, int i0, int i1, float& low,
                  float& high)
{
    // Walks the range in the largest steps the envelope allows: a block is used when it starts at
    // i and ends within i1, otherwise a single sample is read. With B = levelBlock (0), the range
    // B - 1 .. 4B takes one sample, the block of B at B and the block of 2B at 2B, so a long range
    // costs few steps.
    const int levels = static_cast<int> (envelope.minimum.size());
    low = std::numeric_limits<float>::max();
    high = std::numeric_limits<float>::lowest();
    int i = i0;
    while (i < i1)
    {
        if (levels > 0 && i % levelBlock (0) == 0 && i + levelBlock (0) <= i1)
        {
            int level = 0;
            while (level + 1 < levels && i % levelBlock (level + 1) == 0 && i + levelBlock (level + 1) <= i1)
                ++level;
            const auto block = static_cast<size_t> (i / levelBlock (level));
            // An envelope without this block, such as one that stops short of the end, leaves the
            // walk to the samples themselves.
            if (block < envelope.minimum[static_cast<size_t> (level)].size())
            {
                low = std::min (low, envelope.minimum[static_cast<size_t> (level)][block]);
                high = std::max (high, envelope.maximum[static_cast<size_t> (level)][block]);
                i += levelBlock (level);
                continue;
            }
        }
        low = std::min (low, samples[i]);
        high = std::max (high, samples[i]);
        ++i;
    }
}

// Quotes a field that holds a comma, a quote or a line feed, and doubles the quotes inside it, so
// that a name cannot split a column: 1" horn becomes "1"" horn".
std::string csvField (const std::string& text)
{
    if (text.find_first_of (",\"\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
    {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

void appendNumber (std::string& text, double value)
{
    char buffer[32];
    // Nine significant digits are enough to get the same float back when the text is read again.
    std::snprintf (buffer, sizeof (buffer), "%.9g", value);
    text += buffer;
}
} // namespace

double smoothingOctaves (Smoothing s)
{
    switch (s)
    {
        // No smoothing still means a band one grid step wide, since a band needs some width to
        // average over.
        case Smoothing::none:     return 1.0 / gridPointsPerOctave;
        case Smoothing::octave48: return 1.0 / 48.0;
        case Smoothing::octave24: return 1.0 / 24.0;
        case Smoothing::octave12: return 1.0 / 12.0;
        case Smoothing::octave6:  return 1.0 / 6.0;
        case Smoothing::octave3:  return 1.0 / 3.0;
        case Smoothing::octave1:  return 1.0;
    }
    return 1.0 / gridPointsPerOctave;
}

const char* smoothingName (Smoothing s)
{
    switch (s)
    {
        case Smoothing::none:     return "None";
        case Smoothing::octave48: return "1/48 octave";
        case Smoothing::octave24: return "1/24 octave";
        case Smoothing::octave12: return "1/12 octave";
        case Smoothing::octave6:  return "1/6 octave";
        case Smoothing::octave3:  return "1/3 octave";
        case Smoothing::octave1:  return "1/1 octave";
    }
    return "None";
}

// The smallest power of two that holds count, and at least 2: 1000 and 1024 both give 1024. The
// limit in the loop stops the doubling before int overflows, so the largest result is 2^30.
int spectrumSize (int count)
{
    int n = 2;
    while (n < count && n <= std::numeric_limits<int>::max() / 2)
        n *= 2;
    return n;
}

// Pads the samples with zeros to n and transforms them in place; samples beyond n are cut off. The
// result is in the layout binOf reads, and false is the transform's own failure.
bool computePackedSpectrum (const float* samples, int count, int n, std::vector<float>& packed)
{
    packed.assign (static_cast<size_t> (n), 0.0f);
    std::copy (samples, samples + std::min (count, n), packed.begin());
    return realFftForward (packed.data(), n);
}

std::vector<float> frequencyGrid (int sampleRate)
{
    std::vector<float> grid;
    const double nyquist = sampleRate / 2.0;
    for (int i = 0;; ++i)
    {
        // Computed from the index rather than by repeated multiplication, so that rounding does
        // not build up along the grid. The small margin below keeps a point that should fall
        // exactly on the Nyquist frequency.
        const double f = gridLowestHz * std::pow (2.0, static_cast<double> (i) / gridPointsPerOctave);
        if (f > nyquist * (1.0 + 1e-9))
            break;
        grid.push_back (static_cast<float> (f));
    }
    return grid;
}

// Works in two passes: the bins are gathered into cells once, then each smoothing adds up the
// cells around each grid point. The packed spectrum must have size n. Empty frequencies, n below 2
// or a rate of 0 or less give curves without points.
std::array<FrequencyCurves, numSmoothings> smoothedCurves (const std::vector<float>& packed, int n,
                                                           int sampleRate,
                                                           const std::vector<float>& frequencies,
                                                           int arrivalSample)
{
    std::array<FrequencyCurves, numSmoothings> curves;
    const int points = static_cast<int> (frequencies.size());
    if (points == 0 || n < 2 || sampleRate <= 0)
        return curves;

    // Cell c spans 1/192 octave; grid point i sits on the edge between cells
    // 2i + cellOffset - 1 and 2i + cellOffset. The widest band reaches half an octave out.
    const int cellOffset = cellsPerOctave / 2;
    // Half an octave of cells lies below the first grid point and above the last one, so the
    // widest band finds its cells at both ends of the grid.
    const int numCells = 2 * (points - 1) + 2 * cellOffset;
    const int numBins = n / 2 + 1;
    const double binsPerHz = n / static_cast<double> (sampleRate);
    // The position of a cell edge in bins, not rounded: low cells can be narrower than one bin and
    // then take a part of it. Edge cellOffset is at gridLowestHz.
    const auto edgeBin = [&] (int edge)
    {
        return gridLowestHz * std::pow (2.0, static_cast<double> (edge - cellOffset) / cellsPerOctave) * binsPerHz;
    };

    // exp (j 2 pi k d / n) for the bins in turn, which take a delay of d samples out: a running
    // product, set from the exact angle (k d mod n) whenever the bins do not follow on and every
    // 1024 bins, so that no error builds up.
    const double radiansPerUnit = 2.0 * pi / n;
    const auto exactTurn = [&] (int k)
    {
        // The turn repeats after n units, so the remainder gives the same angle while keeping it
        // small and exact. The product is formed in 64 bits because a high bin times a late
        // arrival can exceed int.
        const auto units = (static_cast<long long> (k) * arrivalSample) % n;
        return std::polar (1.0, radiansPerUnit * static_cast<double> (units));
    };
    const auto turnStep = exactTurn (1);
    std::complex<double> turn;
    // Chosen so that no bin seems to follow on from it: turn holds no usable value until the first
    // exactTurn.
    int turnBin = -2;
    const auto arrivalTurn = [&] (int k)
    {
        // Neighbouring cells often share the bin at their common edge; asking for the same bin
        // again returns the stored turn without advancing it.
        if (k != turnBin)
            turn = k == turnBin + 1 && k % 1024 != 0 ? turn * turnStep : exactTurn (k);
        turnBin = k;
        return turn;
    };

    std::vector<BandSums> cells (static_cast<size_t> (numCells));
    for (int c = 0; c < numCells; ++c)
    {
        auto& cell = cells[static_cast<size_t> (c)];
        const double a = edgeBin (c), b = edgeBin (c + 1);
        forOverlaps (a, b, numBins, [&] (int k, double w)
        {
            const Bin h = binOf (packed, n, k);
            cell.power += w * (h.re * h.re + h.im * h.im);
            cell.re += w * h.re;
            cell.im += w * h.im;
            // With no delay to take out the turn would be 1 for each bin, so the multiplication is
            // skipped.
            if (arrivalSample == 0)
            {
                cell.arrivalRe += w * h.re;
                cell.arrivalIm += w * h.im;
            }
            else
            {
                const auto turned = std::complex<double> (h.re, h.im) * arrivalTurn (k);
                cell.arrivalRe += w * turned.real();
                cell.arrivalIm += w * turned.imag();
            }
            cell.width += w;
        });
        // The step from bin k to k + 1 sits between them: element k covers k .. k + 1.
        forOverlaps (a - 0.5, b - 0.5, numBins - 1, [&] (int k, double w)
        {
            const Bin h0 = binOf (packed, n, k), h1 = binOf (packed, n, k + 1);
            // Bin k + 1 times the conjugate of bin k: its angle is the phase step between them and
            // its size the product of their magnitudes. Summed over a band, strong bins therefore
            // decide the delay and no phase needs unwrapping.
            cell.stepRe += w * (h1.re * h0.re + h1.im * h0.im);
            cell.stepIm += w * (h1.im * h0.re - h1.re * h0.im);
            cell.stepWidth += w;
        });
    }

    for (int s = 0; s < numSmoothings; ++s)
    {
        // Half the band's width in cells: 1 without smoothing, 32 for 1/3 octave and 96 for a
        // whole octave. The lower limit of 1 keeps a band from being empty.
        const int halfCells = std::max (1, static_cast<int> (std::lround (smoothingOctaves (static_cast<Smoothing> (s))
                                                                          * cellsPerOctave / 2.0)));
        auto& curve = curves[static_cast<size_t> (s)];
        curve.magnitudeDb.resize (static_cast<size_t> (points));
        curve.phaseDegrees.resize (static_cast<size_t> (points));
        curve.arrivalPhaseDegrees.resize (static_cast<size_t> (points));
        curve.groupDelaySamples.resize (static_cast<size_t> (points));

        for (int i = 0; i < points; ++i)
        {
            BandSums band;
            const int centre = 2 * i + cellOffset;
            // The band is the same number of cells on either side of the grid point. Point 10 at
            // 1/3 octave has centre 20 + 96 = 116 and adds cells 84 to 147.
            for (int c = std::max (0, centre - halfCells); c < std::min (numCells, centre + halfCells); ++c)
                band.add (cells[static_cast<size_t> (c)]);

            const auto index = static_cast<size_t> (i);
            // A mean over the width, not a sum, so a flat spectrum reads the same level at each
            // frequency although the bands widen upwards. A band that overlaps no bin has width 0
            // and is shown as silent.
            curve.magnitudeDb[index] = band.width > 0.0 ? toDb (band.power / band.width) : silentDb;
            // The angle of the summed complex values, so bins of differing phase partly cancel. A
            // long delay makes the phase turn within a band, which is why the sum with the
            // arrival's delay removed is kept beside it.
            curve.phaseDegrees[index] = static_cast<float> (std::atan2 (band.im, band.re) * 180.0 / pi);
            curve.arrivalPhaseDegrees[index] = static_cast<float> (std::atan2 (band.arrivalIm, band.arrivalRe) * 180.0 / pi);
            // A delay of d samples turns the phase by -2 pi d / n from one bin to the next, so
            // dividing by that unit gives samples. With n = 1024 a step of -0.098 radians is a
            // delay of 16. The angle is known within half a turn, which limits the result to n / 2
            // samples either way.
            curve.groupDelaySamples[index] = static_cast<float> (-std::atan2 (band.stepIm, band.stepRe)
                                                                 / (2.0 * pi / n));
        }
    }
    return curves;
}

ResponseFigures responseFigures (const float* samples, int count, int sampleRate, const SampleRange* stationaryNoise)
{
    ResponseFigures figures;
    if (count <= 0)
        return figures;

    const int peakAt = peakIndex (samples, count);
    const float peak = peakAt < count ? std::abs (samples[peakAt]) : 0.0f;
    // A response of zeros has no arrival, so peakSample keeps its initial value.
    if (peak > 0.0f)
        figures.peakSample = peakAt;
    figures.peak = peak;
    figures.peakDbfs = magnitudeToDb (peak, 1.0);
    figures.peakMs = sampleRate > 0 ? 1000.0 * figures.peakSample / sampleRate : 0.0;

    // The noise is read where it is stationary; only a response taken whole keeps a guard at
    // its end.
    const int noiseEnd = stationaryNoiseEnd (samples, count, sampleRate, stationaryNoise);
    // A whole response of 48000 samples leaves out the last 480 and reads the 4800 before them,
    // 42720 .. 47519. If the stationary noise ends at 40000 there is no guard, and 36000 .. 39999
    // are read.
    const int guard = noiseEnd == count ? count / 100 : 0;
    const int tail = std::max (1, noiseEnd / 10);
    const int end = std::max (0, noiseEnd - guard);
    const int start = std::max (0, end - tail);
    double energy = 0.0;
    for (int i = start; i < end; ++i)
        energy += static_cast<double> (samples[i]) * samples[i];
    // The mean power of the stretch; the limit of 1 avoids dividing by zero when it is empty.
    // Noise of exactly zero gives silentDb.
    figures.noiseFloorDb = toDb (energy / std::max (1, end - start));

    figures.peakToNoiseDb = figures.peakDbfs - figures.noiseFloorDb;
    figures.lowPeakToNoise = figures.peakToNoiseDb < minimumPeakToNoiseDb;
    return figures;
}

// Makes the pyramid of extremes that rangeMinMax walks: full blocks of levelBlock (0) samples
// first, then levels that join two blocks each. Samples after the last full block have no entry
// and are read directly, as are those of a response shorter than one block, whose envelope is
// empty.
SampleEnvelope sampleEnvelope (const float* samples, int count)
{
    SampleEnvelope envelope;
    const int first = levelBlock (0);
    if (count < first)
        return envelope;

    auto& low = envelope.minimum.emplace_back (static_cast<size_t> (count / first));
    auto& high = envelope.maximum.emplace_back (static_cast<size_t> (count / first));
    // Eight running extremes side by side (blocks are a multiple of eight samples), which the
    // compiler turns into vector instructions; the samples are finite (files with NaN are refused).
    static_assert ((1 << SampleEnvelope::firstLevelShift) % 8 == 0);
    for (size_t b = 0; b < low.size(); ++b)
    {
        const float* block = samples + b * static_cast<size_t> (first);
        float lo[8], hi[8];
        // The first eight samples start the extremes, so the loop can begin at 8 and needs no
        // artificial starting values.
        for (int l = 0; l < 8; ++l)
            lo[l] = hi[l] = block[l];
        for (int i = 8; i < first; i += 8)
            for (int l = 0; l < 8; ++l)
            {
                lo[l] = std::min (lo[l], block[i + l]);
                hi[l] = std::max (hi[l], block[i + l]);
            }
        low[b] = *std::min_element (lo, lo + 8);
        high[b] = *std::max_element (hi, hi + 8);
    }

    // Halves the level until one block is left. An odd last block has no partner and gets no
    // parent: 5 blocks give 2 and then 1, and the fifth is still found on its own level.
    while (envelope.minimum.back().size() >= 2)
    {
        // These references are taken anew in each round, because the push_back calls below can
        // move the levels in memory; both new vectors are finished before that happens.
        const auto& lower = envelope.minimum.back();
        const auto& upper = envelope.maximum.back();
        std::vector<float> nextLow (lower.size() / 2), nextHigh (lower.size() / 2);
        for (size_t b = 0; b < nextLow.size(); ++b)
        {
            nextLow[b] = std::min (lower[2 * b], lower[2 * b + 1]);
            nextHigh[b] = std::max (upper[2 * b], upper[2 * b + 1]);
        }
        envelope.minimum.push_back (std::move (nextLow));
        envelope.maximum.push_back (std::move (nextHigh));
    }
    return envelope;
}

void decimateMinMax (const float* samples, int count, const SampleEnvelope& envelope, double first,
                     double last, int columns, std::vector<float>& minimum, std::vector<float>& maximum)
{
    // NaN marks a column with no samples under it, so that it can be told from a column of
    // silence.
    const float none = std::numeric_limits<float>::quiet_NaN();
    minimum.assign (static_cast<size_t> (std::max (0, columns)), none);
    maximum.assign (static_cast<size_t> (std::max (0, columns)), none);
    if (columns <= 0 || count <= 0 || ! (last > first))
        return;

    const double perColumn = (last - first) / columns;
    for (int c = 0; c < columns; ++c)
    {
        const double s0 = first + perColumn * c, s1 = s0 + perColumn;
        if (s1 <= 0.0 || s0 >= count)
            continue;
        // Rounding outwards gives each column the samples it touches, even in part, and at least
        // one when a column is narrower than a sample. For 0 .. 10 in 4 columns, column 0 reads
        // samples 0 to 2 and column 1 reads 2 to 4; sharing sample 2 means that no peak falls
        // between columns.
        const int i0 = std::clamp (static_cast<int> (std::floor (s0)), 0, count - 1);
        const int i1 = std::clamp (static_cast<int> (std::ceil (s1)), i0 + 1, count);
        rangeMinMax (samples, envelope, i0, i1, minimum[static_cast<size_t> (c)], maximum[static_cast<size_t> (c)]);
    }
}

std::vector<float> decimateEtcDb (const float* samples, int count, const SampleEnvelope& envelope,
                                  double first, double last, int columns, float reference)
{
    std::vector<float> low, high;
    decimateMinMax (samples, count, envelope, first, last, columns, low, high);
    for (size_t c = 0; c < high.size(); ++c)
        if (! std::isnan (high[c]))
            high[c] = magnitudeToDb (std::max (std::abs (low[c]), std::abs (high[c])), reference);
    return high;
}

// Subtracts the calibration's level and phase from the curves of each smoothing, looking both up
// once per frequency. The curves must lie on the same grid as frequencies.
void applyCalibration (const Calibration& calibration, const std::vector<float>& frequencies,
                       std::array<FrequencyCurves, numSmoothings>& curves)
{
    for (size_t i = 0; i < frequencies.size(); ++i)
    {
        const double db = calibration.dbAt (frequencies[i]);
        const double degrees = calibration.degreesAt (frequencies[i]);
        for (auto& curve : curves)
        {
            // A silent point is a marker rather than a level, and shifting it would make it look
            // like a measured value.
            if (i < curve.magnitudeDb.size() && curve.magnitudeDb[i] > silentDb)
                curve.magnitudeDb[i] = static_cast<float> (curve.magnitudeDb[i] - db);
            // remainder brings the difference back to -180 .. 180: 170 less -30 is 200 and becomes
            // -160.
            if (i < curve.phaseDegrees.size())
                curve.phaseDegrees[i] = static_cast<float> (std::remainder (curve.phaseDegrees[i] - degrees, 360.0));
            if (i < curve.arrivalPhaseDegrees.size())
                curve.arrivalPhaseDegrees[i] = static_cast<float> (std::remainder (curve.arrivalPhaseDegrees[i] - degrees, 360.0));
        }
    }
}

// Prepares the grid and the transform tables on the calling thread, then works out each response
// on whichever worker is free. A worker writes to its own view and its own done flag, so no lock
// is needed. After a stop or a failure the finished views are still returned, and complete tells
// whether there are gaps.
ResponseSetViews computeResponseViews (const MeasuredResponseSet& set,
                                       const std::function<bool()>& stopRequested)
{
    ResponseSetViews views;
    views.sampleRate = set.sampleRate;
    const int count = static_cast<int> (set.responses.size());
    if (set.sampleRate <= 0)
        return views;

    try
    {
        views.frequencies = frequencyGrid (set.sampleRate);
        views.responses.resize (static_cast<size_t> (count));
    }
    catch (const std::bad_alloc&)
    {
        views.responses.clear();
        return views;
    }

    // The FFT's table cache is filled here, on one thread, so that the workers only read it.
    std::set<int> sizes;
    // A set of sizes, because responses of equal length share one table.
    for (const auto& response : set.responses)
        sizes.insert (spectrumSize (static_cast<int> (response.samples.size())));
    for (const int n : sizes)
        if (n >= 4 && getTwiddleTable (n) == nullptr)
            return views;

    // char rather than bool: vector<bool> packs its flags into shared words, and workers setting
    // neighbouring flags would race.
    std::vector<char> done (static_cast<size_t> (count), 0);
    parallelFor (count, [&] (int k)
    {
        const auto& samples = set.responses[static_cast<size_t> (k)].samples;
        const int length = static_cast<int> (samples.size());
        auto& view = views.responses[static_cast<size_t> (k)];
        try
        {
            view.figures = responseFigures (samples.data(), length, set.sampleRate,
                                            stationaryNoiseOf (set, set.responses[static_cast<size_t> (k)]));
            view.envelope = sampleEnvelope (samples.data(), length);
            const int n = spectrumSize (length);
            std::vector<float> packed;
            // On failure the figures and the envelope already made stay in the view, but the
            // response does not count as done.
            if (! computePackedSpectrum (samples.data(), length, n, packed))
                return;
            // The peak serves as the arrival, so the arrival phase is measured from the peak
            // sample.
            view.curves = smoothedCurves (packed, n, set.sampleRate, views.frequencies, view.figures.peakSample);
            if (set.calibration)
                applyCalibration (*set.calibration, views.frequencies, view.curves);
            done[static_cast<size_t> (k)] = 1;
        }
        catch (const std::bad_alloc&)
        {
            // The exception is dealt with inside the worker, so the other responses carry on; the
            // reset leaves no half-filled view behind.
            view = ResponseView();
        }
    }, stopRequested);

    // A set without responses counts as complete, since all_of is true for an empty range.
    views.complete = std::all_of (done.begin(), done.end(), [] (char d) { return d != 0; });
    for (const auto& view : views.responses)
        views.setPeak = std::max (views.setPeak, view.figures.peak);
    return views;
}

// Adds whole turns so that neighbouring points differ by at most half a turn. The values 170,
// -170, -150 become 170, 190, 210: the jump of -340 raises the offset to 360, which then carries
// on to the later points. True steps above 180 degrees cannot be told from wrapped ones.
void unwrapDegrees (std::vector<float>& degrees)
{
    double offset = 0.0;
    for (size_t i = 1; i < degrees.size(); ++i)
    {
        const double raw = degrees[i] + offset;
        offset += -360.0 * std::round ((raw - degrees[i - 1]) / 360.0);
        degrees[i] = static_cast<float> (degrees[i] + offset);
    }
}

std::vector<float> displayedPhaseDegrees (const std::vector<float>& arrivalPhaseDegrees, const std::vector<float>& frequencies,
                                          int sampleRate, double arrivalSamples, double removedSamples)
{
    // The arrival phase turns slowly enough for the grid to follow; the delay put back is a
    // straight line, added exactly (a delay of 100 ms turns the phase every 10 Hz, far finer
    // than the grid's steps above 1.4 kHz).
    std::vector<float> phase (arrivalPhaseDegrees);
    unwrapDegrees (phase);
    // The delay put back is the arrival less the samples already removed ahead of it. 480 samples
    // at 48000 Hz are 0.01 s, which lowers the phase at 1000 Hz by 3600 degrees.
    const double secondsBack = sampleRate > 0 ? (arrivalSamples - removedSamples) / sampleRate : 0.0;
    for (size_t i = 0; i < phase.size() && i < frequencies.size(); ++i)
        phase[i] = static_cast<float> (phase[i] - 360.0 * frequencies[i] * secondsBack);
    return phase;
}

std::string magnitudePhaseCsv (const MeasuredResponseSet& set, const ResponseSetViews& views,
                               const std::vector<int>& chosen, Smoothing smoothing)
{
    std::vector<const FrequencyCurves*> curves;
    std::string text = "frequency_hz";
    for (const int k : chosen)
    {
        // An index out of range is passed over before both the header and the curve list are
        // extended, so the columns and their titles stay in step.
        if (k < 0 || k >= static_cast<int> (views.responses.size()) || k >= static_cast<int> (set.responses.size()))
            continue;
        const auto& name = set.responses[static_cast<size_t> (k)].name;
        // The header is plain ASCII (an arrow is "->"); the numbers below are as computed.
        text += "," + csvField (asciiHeaderText (name + " dB")) + "," + csvField (asciiHeaderText (name + " degrees"));
        curves.push_back (&views.responses[static_cast<size_t> (k)].curves[static_cast<size_t> (smoothing)]);
    }
    text += "\n";

    for (size_t i = 0; i < views.frequencies.size(); ++i)
    {
        appendNumber (text, views.frequencies[i]);
        for (const auto* curve : curves)
        {
            // A response whose curves were not made still fills its two columns, with silentDb and
            // 0, so that each row has as many fields as the header.
            const bool has = i < curve->magnitudeDb.size();
            text += ",";
            appendNumber (text, has ? curve->magnitudeDb[i] : silentDb);
            text += ",";
            appendNumber (text, has ? curve->phaseDegrees[i] : 0.0);
        }
        text += "\n";
    }
    return text;
}

TimeSpanMs arrivalSpanMs (int peakSample, int count, double sampleRate, double decayEndSeconds)
{
    if (count <= 0 || ! (sampleRate > 0.0))
        return { 0.0, 0.0 };
    const double lengthMs = 1000.0 * count / sampleRate;
    const double peakMs = 1000.0 * std::clamp (peakSample, 0, count - 1) / sampleRate;
    // Without a known end of the decay the whole response is shown.
    if (! std::isfinite (decayEndSeconds))
        return { 0.0, lengthMs };
    // A tenth more than the decay, so that its end shows as the floor it runs into.
    const double decayMs = std::max (minimumDecayMs, 1100.0 * std::max (0.0, decayEndSeconds));
    return { std::max (0.0, peakMs - arrivalLeadMs), std::min (lengthMs, peakMs + decayMs) };
}
