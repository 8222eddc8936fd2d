// Design and running of the octave-band filters.
//
// Design, for band edges fl and fu at sample rate fs:
//   prewarped edges      wl = 2 fs tan(pi fl / fs),  wu = 2 fs tan(pi fu / fs)
//   band-pass transform  s -> (s^2 + w0^2) / (s Bw),  w0^2 = wl wu,  Bw = wu - wl
// Each prototype pole p (Butterworth of order n: e^(j pi (2k + n - 1) / 2n), k = 1 .. n)
// becomes the two roots of s^2 - p Bw s + w0^2 = 0; the n with positive imaginary part and
// their conjugates are the 2n poles. The zeros are n at s = 0 and n at infinity, so every
// biquad gets one of each: (1 - z^-1)(1 + z^-1) = 1 - z^-2 after the bilinear transform
// z = (1 + s / 2fs) / (1 - s / 2fs). The n sections share the gain that makes the cascade
// 0 dB at the exact mid-band frequency.
#include "analysis/OctaveFilters.h"
#include "analysis/OctaveFilterLanes.h"

#include "common/ProcessorFeatures.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace
{
constexpr double pi = 3.14159265358979323846;
using Complex = std::complex<double>;

// Nominal frequencies and their exponents x in fm = 1000 G^x.
struct NominalBand
{
    double hz;
    int x;
    const char* label;
};
constexpr NominalBand nominalBands[] = {
    { 63.0, -4, "63 Hz" },   { 125.0, -3, "125 Hz" }, { 250.0, -2, "250 Hz" }, { 500.0, -1, "500 Hz" },
    { 1000.0, 0, "1 kHz" },  { 2000.0, 1, "2 kHz" },  { 4000.0, 2, "4 kHz" },  { 8000.0, 3, "8 kHz" },
};

Complex sectionResponse (const Biquad& s, Complex zInv)
{
    const Complex num = s.b0 + zInv * (s.b1 + zInv * s.b2);
    const Complex den = 1.0 + zInv * (s.a1 + zInv * s.a2);
    return num / den;
}

void design (OctaveBand& band, double fs)
{
    const double wl = 2.0 * fs * std::tan (pi * band.lowerEdgeHz / fs);
    const double wu = 2.0 * fs * std::tan (pi * band.upperEdgeHz / fs);
    const double w0Squared = wl * wu;
    const double bw = wu - wl;

    const int order = band.numSections;
    int made = 0;
    for (int k = 1; k <= order; ++k)
    {
        const Complex p = std::polar (1.0, pi * (2 * k + order - 1) / (2.0 * order));
        const Complex root = std::sqrt (p * p * bw * bw - 4.0 * w0Squared);
        for (const Complex& s : { (p * bw + root) / 2.0, (p * bw - root) / 2.0 })
        {
            if (s.imag() <= 0.0 || made == order)
                continue;
            const Complex z = (1.0 + s / (2.0 * fs)) / (1.0 - s / (2.0 * fs));
            band.sections[made++] = { 1.0, 0.0, -1.0, -2.0 * z.real(), std::norm (z) };
        }
    }

    const double gainAtCentre = bandGain (band, band.centreHz, fs);
    const double g = std::pow (1.0 / gainAtCentre, 1.0 / order);
    for (int k = 0; k < order; ++k)
    {
        band.sections[k].b0 *= g;
        band.sections[k].b2 *= g;
    }
}

// The sections in one pass over the samples, from the first or from the last. Transposed
// direct form II; every section has b1 = 0 and b2 = -b0.
template <int numSections>
void runCascade (const Biquad* sections, const float* x, double* out, int count, bool backward)
{
    double b0[numSections], a1[numSections], a2[numSections];
    double s1[numSections] = {}, s2[numSections] = {};
    for (int k = 0; k < numSections; ++k)
    {
        b0[k] = sections[k].b0;
        a1[k] = sections[k].a1;
        a2[k] = sections[k].a2;
    }
    for (int i = 0; i < count; ++i)
    {
        const int n = backward ? count - 1 - i : i;
        double v = static_cast<double> (x[n]);
        for (int k = 0; k < numSections; ++k)
        {
            const double y = b0[k] * v + s1[k];
            s1[k] = s2[k] - a1[k] * y;
            s2[k] = -b0[k] * v - a2[k] * y;
            v = y;
        }
        out[n] = v;
    }
}

void runLanesInBlocksAnywhere (const OctaveBand* const* bands, int numBands, const float* x, int from, int to,
                               bool backward, const BandSquaresConsumer& consume)
{
    runLanesInBlocks (bands, numBands, x, from, to, backward, consume);
}

void run (const OctaveBand& band, const float* x, double* out, int count, bool backward)
{
    if (x == nullptr || out == nullptr || count <= 0)
        return;
    if (band.numSections == 4)
        runCascade<4> (band.sections, x, out, count, backward);
    else
        runCascade<3> (band.sections, x, out, count, backward);
}
} // namespace

double octaveRatio()
{
    return std::pow (10.0, 0.3);
}

std::vector<OctaveBand> octaveBandsFor (double sampleRate)
{
    std::vector<OctaveBand> bands;
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return bands;

    const double G = octaveRatio();
    for (const NominalBand& nominal : nominalBands)
    {
        OctaveBand band {};
        band.nominalHz = nominal.hz;
        band.centreHz = 1000.0 * std::pow (G, nominal.x);
        band.lowerEdgeHz = band.centreHz / std::sqrt (G);
        band.upperEdgeHz = band.centreHz * std::sqrt (G);
        band.label = nominal.label;
        if (band.upperEdgeHz > 0.4 * sampleRate)
            continue;
        band.numSections = band.upperEdgeHz > sampleRate / 8.0 ? 4 : 3;
        design (band, sampleRate);
        bands.push_back (band);
    }
    return bands;
}

double bandGain (const OctaveBand& band, double hz, double sampleRate)
{
    const Complex zInv = std::polar (1.0, -2.0 * pi * hz / sampleRate);
    Complex h = 1.0;
    for (int k = 0; k < band.numSections; ++k)
        h *= sectionResponse (band.sections[k], zInv);
    return std::abs (h);
}

void filterForward (const OctaveBand& band, const float* x, double* out, int count)
{
    run (band, x, out, count, false);
}

void filterBackward (const OctaveBand& band, const float* x, double* out, int count)
{
    run (band, x, out, count, true);
}

void filterBandEnergies (const OctaveBand* const* bands, int numBands, const float* x, double* const* energies,
                         int count, bool backward)
{
    if (bands == nullptr || energies == nullptr || x == nullptr || count <= 0 || numBands <= 0
        || numBands > maxBandsPerPass)
        return;
    // Added up from the first sample forward, or subtracted from the last backward (so that
    // in both cases a later entry minus an earlier one is an energy).
    double running[maxBandsPerPass] = {};
    for (int lane = 0; lane < numBands; ++lane)
        energies[lane][backward ? count : 0] = 0.0;
    filterBandSquares (bands, numBands, x, 0, count, backward, [&] (int first, int length, const double* squares)
    {
        for (int i = 0; i < length; ++i)
        {
            const int j = backward ? length - 1 - i : i;
            for (int lane = 0; lane < numBands; ++lane)
            {
                const double square = squares[j * maxBandsPerPass + lane];
                running[lane] += backward ? -square : square;
                energies[lane][backward ? first + j : first + j + 1] = running[lane];
            }
        }
    });
}

void filterBandSquares (const OctaveBand* const* bands, int numBands, const float* x, int from, int to,
                        bool backward, const BandSquaresConsumer& consume)
{
    if (bands == nullptr || x == nullptr || ! consume || from < 0 || to <= from || numBands <= 0
        || numBands > maxBandsPerPass)
        return;
#if defined(QUORVEL_FILTERS_HAVE_AVX2)
    if (processorHasAvx2AndFma())
    {
        runLanesInBlocksAvx2 (bands, numBands, x, from, to, backward, consume);
        return;
    }
#endif
    runLanesInBlocksAnywhere (bands, numBands, x, from, to, backward, consume);
}

// ---- the low bands' decimation ----------------------------------------------------------------
//
// Kaiser's design: for a stopband attenuation of A dB, beta = 0.1102 (A - 8.7) and
// length = (A - 8) / (2.285 dw) + 1, dw the transition's width in radians per sample. The pass
// edge is 1 kHz (the 500 Hz band's upper edge is 707 Hz); the stop edge is the decimated rate
// less 1 kHz, the lowest frequency that folds onto 0 .. 1 kHz; the cut-off lies between them.

namespace
{
constexpr double decimatorStopbandDb = 85.0;   // 80 dB with room for the taps' rounding to floats
constexpr double decimatorPassEdgeHz = 1000.0;

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-17 * sum)
            break;
    }
    return sum;
}
} // namespace

double lowBandRate (double sampleRate)
{
    return sampleRate >= 32000.0 && std::isfinite (sampleRate) ? sampleRate / lowBandDecimation : 0.0;
}

std::vector<float> lowBandDecimatorTaps (double sampleRate)
{
    const double rate = lowBandRate (sampleRate);
    if (rate <= 0.0)
        return {};
    const double stopEdge = rate - decimatorPassEdgeHz;
    const double cutoff = 0.5 * (decimatorPassEdgeHz + stopEdge) / sampleRate;   // cycles per sample
    const double width = 2.0 * pi * (stopEdge - decimatorPassEdgeHz) / sampleRate;
    int length = static_cast<int> (std::ceil ((decimatorStopbandDb - 8.0) / (2.285 * width))) + 1;
    length |= 1;
    const double beta = 0.1102 * (decimatorStopbandDb - 8.7);
    const int centre = length / 2;
    std::vector<double> taps (static_cast<size_t> (length));
    double sum = 0.0;
    for (int k = 0; k < length; ++k)
    {
        const int m = k - centre;
        const double sinc = m == 0 ? 2.0 * cutoff : std::sin (2.0 * pi * cutoff * m) / (pi * m);
        const double r = static_cast<double> (m) / centre;
        taps[static_cast<size_t> (k)] = sinc * besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (beta);
        sum += taps[static_cast<size_t> (k)];
    }
    std::vector<float> result;
    for (double t : taps)
        result.push_back (static_cast<float> (t / sum));   // exactly 0 dB at 0 Hz
    return result;
}

std::vector<float> decimateForLowBands (const std::vector<float>& taps, const float* x, int count, int from, int to)
{
    const int length = static_cast<int> (taps.size()), centre = length / 2;
    // The taps padded with zeros to whole groups of eight, so that away from the ends every
    // output is eight running sums side by side (one or two vector registers) with no taps
    // left over to add one at a time.
    const int paddedLength = (length + 7) / 8 * 8;
    std::vector<float> padded (taps);
    padded.resize (static_cast<size_t> (paddedLength), 0.0f);
    std::vector<float> out (to > from ? static_cast<size_t> ((to - from - 1) / lowBandDecimation + 1) : 0u);
    for (size_t m = 0; m < out.size(); ++m)
    {
        const int first = from + static_cast<int> (m) * lowBandDecimation - centre;
        if (first >= 0 && first + paddedLength <= count)
        {
            float sums[8] = {};
            for (int k = 0; k < paddedLength; k += 8)
                for (int lane = 0; lane < 8; ++lane)
                    sums[lane] += padded[static_cast<size_t> (k + lane)] * x[first + k + lane];
            out[m] = ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
        }
        else
        {
            float sum = 0.0f;
            for (int k = std::max (0, -first); k < length && first + k < count; ++k)
                sum += taps[static_cast<size_t> (k)] * x[first + k];
            out[m] = sum;
        }
    }
    return out;
}

double lowBandGain (const OctaveBand& lowBand, const std::vector<float>& taps, double hz, double sampleRate)
{
    const double rate = lowBandRate (sampleRate);
    if (rate <= 0.0)
        return bandGain (lowBand, hz, sampleRate);
    const int centre = static_cast<int> (taps.size()) / 2;
    double decimator = 0.0;   // zero phase: a sum of cosines
    for (size_t k = 0; k < taps.size(); ++k)
        decimator += taps[k] * std::cos (2.0 * pi * hz * (static_cast<int> (k) - centre) / sampleRate);
    double folded = std::fmod (hz, rate);
    if (folded > rate / 2.0)
        folded = rate - folded;
    return std::fabs (decimator) * bandGain (lowBand, folded, rate);
}
