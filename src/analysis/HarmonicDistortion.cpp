// Layout of the harmonic windows, the partitioned deconvolution of the lags they need, and
// the levels over excitation frequency.
#include "analysis/HarmonicDistortion.h"

#include "analysis/Fft.h"
#include "common/HookedAlloc.h"
#include "measure/SweepGenerator.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// The highest level re the linear response that a perfect loopback may show in a harmonic or
// in THD (-60 dB, 0.1 %) for the curve to count as valid there.
constexpr double falseLevelLimitDb = -60.0;

Failure harmonicMemoryFailure()
{
    return { FailureCode::outOfMemory, "Not enough memory for the harmonic analysis" };
}

// n floats, or a null block when n is not a count the transforms can take.
HookedBlock<float> floatBlock (long long n)
{
    return n > 0 && n <= INT_MAX ? HookedBlock<float> (static_cast<std::size_t> (n)) : HookedBlock<float>();
}

int powerOfTwoAtLeast (long long n)
{
    int p = 1;
    while (p < n && p < (1 << 30))
        p *= 2;
    return p;
}

// acc += a * b for packed spectra of n floats.
void multiplyAdd (const float* a, const float* b, float* acc, int n)
{
    acc[0] += a[0] * b[0];
    acc[1] += a[1] * b[1];
    for (int k = 2; k + 1 < n; k += 2)
    {
        acc[k] += a[k] * b[k] - a[k + 1] * b[k + 1];
        acc[k + 1] += a[k] * b[k + 1] + a[k + 1] * b[k];
    }
}

// Energy spectrum |X|^2 of a packed spectrum of n floats, bins 0 .. n/2.
std::vector<double> energySpectrum (const float* X, int n)
{
    std::vector<double> e (static_cast<size_t> (n / 2 + 1));
    e[0] = static_cast<double> (X[0]) * X[0];
    e[static_cast<size_t> (n / 2)] = static_cast<double> (X[1]) * X[1];
    for (int k = 1; k < n / 2; ++k)
        e[static_cast<size_t> (k)] = static_cast<double> (X[2 * k]) * X[2 * k] + static_cast<double> (X[2 * k + 1]) * X[2 * k + 1];
    return e;
}

// Mean energy over the bins between lowHz and highHz; the nearest bin when none lies between.
double bandEnergy (const std::vector<double>& e, double binHz, double lowHz, double highHz)
{
    const int last = static_cast<int> (e.size()) - 1;
    const int from = std::max (0, static_cast<int> (std::ceil (lowHz / binHz)));
    const int to = std::min (last, static_cast<int> (std::floor (highHz / binHz)));
    if (to < from)
        return e[static_cast<size_t> (std::clamp (static_cast<int> (std::lround (std::sqrt (lowHz * highHz) / binHz)), 0, last))];
    double sum = 0.0;
    for (int k = from; k <= to; ++k)
        sum += e[static_cast<size_t> (k)];
    return sum / (to - from + 1);
}

// The half-Hann fade's gain at the i-th of its samples (1 .. length) counted from the silent end.
double fadeGain (int i, int length)
{
    return 0.5 - 0.5 * std::cos (pi * (i - 0.5) / length);
}

// Undoes what a harmonic's response carries from the sweep (see the constructor): turns every
// positive frequency by +turn and delays by delay samples, e^(j (turn - 2 pi f delay / fs)),
// on the response padded with zeros to at least twice its length, so that what the delay
// moves past either end lands in the padding. The two real bins (DC and half the sample rate)
// take the real part of their factor; the harmonics have next to nothing there.
bool alignResponse (std::vector<float>& response, double turn, double delay)
{
    const int length = static_cast<int> (response.size());
    const int n = powerOfTwoAtLeast (2LL * length);
    auto x = floatBlock (n);
    if (x.data == nullptr)
        return false;
    std::memset (x.data, 0, static_cast<std::size_t> (n) * sizeof (float));
    std::copy (response.begin(), response.end(), x.data);
    if (! realFftForward (x.data, n))
        return false;
    x.data[0] *= static_cast<float> (std::cos (turn));
    x.data[1] *= static_cast<float> (std::cos (turn - pi * delay));
    for (int b = 1; b < n / 2; ++b)
    {
        const double angle = turn - 2.0 * pi * b * delay / n;
        const double c = std::cos (angle), s = std::sin (angle);
        const double re = x.data[2 * b], im = x.data[2 * b + 1];
        x.data[2 * b] = static_cast<float> (re * c - im * s);
        x.data[2 * b + 1] = static_cast<float> (re * s + im * c);
    }
    if (! realFftInverse (x.data, n))
        return false;
    std::copy (x.data, x.data + length, response.begin());
    return true;
}

// Each response's energy spectrum (bins 0 .. n/2, bin width in binHz), at a size of at least
// twice its window.
bool energySpectra (const std::vector<std::vector<float>>& responses, double rate,
                    std::vector<std::vector<double>>& energy, std::vector<double>& binHz)
{
    for (const auto& response : responses)
    {
        const int n = powerOfTwoAtLeast (2LL * static_cast<long long> (response.size()));
        auto x = floatBlock (n);
        if (x.data == nullptr)
            return false;
        std::memset (x.data, 0, static_cast<std::size_t> (n) * sizeof (float));
        std::copy (response.begin(), response.end(), x.data);
        if (! realFftForward (x.data, n))
            return false;
        energy.push_back (energySpectrum (x.data, n));
        binHz.push_back (rate / n);
    }
    return true;
}

// The levels and THD at every point whose band lies within the sweep, before any is judged valid.
DistortionCurves levels (const std::vector<std::vector<double>>& energy, const std::vector<double>& binHz,
                         double startFreq, double top, int pointsPerOctave)
{
    DistortionCurves curves;
    const double halfBand = std::pow (2.0, 0.5 / pointsPerOctave);
    curves.harmonicDb.resize (highestHarmonic - 1);
    for (int i = 0;; ++i)
    {
        // Points whose whole band lies within the sweep: from f1 * halfBand up.
        const double f = startFreq * std::pow (2.0, (i + 0.5) / pointsPerOctave);
        if (2.0 * f * halfBand > top * (1.0 + 1e-9))
            break;
        const double linear = bandEnergy (energy[0], binHz[0], f / halfBand, f * halfBand);
        double harmonicSum = 0.0;
        curves.frequencyHz.push_back (f);
        for (int k = 2; k <= highestHarmonic; ++k)
        {
            double db = notANumber;
            if (k * f * halfBand <= top * (1.0 + 1e-9) && linear > 0.0)
            {
                const auto index = static_cast<size_t> (k - 1);
                const double e = bandEnergy (energy[index], binHz[index], k * f / halfBand, k * f * halfBand);
                harmonicSum += e;
                db = 10.0 * std::log10 (e / linear);
            }
            curves.harmonicDb[static_cast<size_t> (k - 2)].push_back (db);
        }
        const double ratio = linear > 0.0 ? std::sqrt (harmonicSum / linear) : notANumber;
        curves.thdPercent.push_back (100.0 * ratio);
        curves.thdDb.push_back (20.0 * std::log10 (ratio));
    }
    return curves;
}
} // namespace

HarmonicExtractor::HarmonicExtractor (const SweepGenerator& sweep, int segmentSamples)
{
    const int N = sweep.numSamples();
    if (N < 16 || segmentSamples <= 0)
    {
        error = { FailureCode::badInput, "No sweep to analyse for harmonics" };
        return;
    }
    rate = sweep.sampleRate;
    startFreq = sweep.startFreq;
    endFreq = sweep.endFreq;
    sweepLength = N;
    segmentLength = segmentSamples;
    energy = static_cast<float> (sweep.deconvolutionDivisor (sweep.inverseEnergy()));

    // a_k for k = 1 .. highestHarmonic + 1.
    const double L = std::log (endFreq / startFreq);
    int advance[highestHarmonic + 2] = {};
    for (int k = 1; k <= highestHarmonic + 1; ++k)
        advance[k] = static_cast<int> (std::lround (rate * sweep.duration * std::log (static_cast<double> (k)) / L));
    for (int k = 1; k <= highestHarmonic; ++k)
    {
        const int gapBefore = advance[k + 1] - advance[k];
        const int pre = std::max (1, gapBefore / 5);
        int end;
        if (k == 1)
            end = advance[2] - (advance[2] - advance[1]) / 5 - advance[1];   // as long after as the 2nd's
        else
            end = -advance[k - 1] - std::max (1, (advance[k] - advance[k - 1]) / 5);
        Window& w = windows[k - 1];
        // sin(k phi(t)) = sin(phi(t + dt_k) - (k - 1) 2 pi f1 T / L): the sweep advanced by dt_k
        // with every positive frequency turned by that constant. The window places the arrival
        // at a_k, short of fs dt_k by the fraction.
        const double exactAdvance = rate * sweep.duration * std::log (static_cast<double> (k)) / L;
        w.turn = std::fmod ((k - 1) * 2.0 * pi * startFreq * sweep.duration / L, 2.0 * pi);
        w.delay = exactAdvance - advance[k];
        w.advanceSeconds = exactAdvance / rate;
        w.start = -advance[k] - pre;
        w.length = end - w.start;
        w.arrival = pre;
        w.fadeIn = std::max (1, pre);
        w.fadeOut = std::max (1, (w.length - pre) / 5);
        if (w.length <= pre + 1)
        {
            error = { FailureCode::badInput, "The sweep is too short to separate its harmonics" };
            return;
        }
    }
    windows[0].length = std::min (windows[0].length, windows[0].arrival + segmentLength);

    // Lags relative to the full convolution (the linear response's lag 0 is N - 1).
    firstLag = std::max (0, N - 1 + windows[highestHarmonic - 1].start);
    const int lastLag = N - 1 + windows[0].start + windows[0].length;   // one past
    numLags = lastLag - firstLag;
    if (N - 1 + windows[highestHarmonic - 1].start < 0)
    {
        error = { FailureCode::badInput, "The sweep is too short to separate its harmonics" };
        return;
    }

    // The FFT size that costs least: parts of K = F - W + 1 samples, P parts, P + 1 transforms.
    double bestCost = HUGE_VAL;
    for (int F = powerOfTwoAtLeast (numLags + 1); F <= (1 << 26); F *= 2)
    {
        const int K = F - numLags + 1;
        const int P = (N + K - 1) / K;
        const double cost = (P + 1.0) * F * std::log2 (static_cast<double> (F));
        if (cost < bestCost)
        {
            bestCost = cost;
            fftSize = F;
            partLength = K;
            numParts = P;
        }
        if (P == 1)
            break;
    }

    HookedBlock<float> inverse (sweep.makeInverse());
    partSpectra = hookedAllocArray<float> (static_cast<std::size_t> (numParts) * static_cast<std::size_t> (fftSize));
    if (inverse.data == nullptr || partSpectra == nullptr)
    {
        error = harmonicMemoryFailure();
        return;
    }
    // The inverse filter starts abruptly (the sweep's end at f2, read backwards). That step
    // acts as a click, and the recording convolved with it leaves a faint copy of the sweep
    // across all lags, which in harmonic k's window lies at f2 / k. A 10 ms half-Hann fade
    // removes it; it touches only the top 10 ms of the sweep's frequencies.
    const int fade = std::min (N / 4, static_cast<int> (std::lround (0.010 * rate)));
    for (int i = 0; i < fade; ++i)
        inverse.data[i] *= static_cast<float> (0.5 - 0.5 * std::cos (pi * (i + 0.5) / fade));

    for (int p = 0; p < numParts; ++p)
    {
        float* spectrum = partSpectra + static_cast<std::size_t> (p) * static_cast<std::size_t> (fftSize);
        std::memset (spectrum, 0, static_cast<std::size_t> (fftSize) * sizeof (float));
        const int from = p * partLength;
        const int length = std::min (partLength, N - from);
        std::memcpy (spectrum, inverse.data + from, static_cast<std::size_t> (length) * sizeof (float));
        if (! realFftForward (spectrum, fftSize))
        {
            error = harmonicMemoryFailure();
            return;
        }
    }

    // A perfect loopback: the sweep itself, unquantised, as its own recording. What its
    // harmonic windows hold is what the method leaves there (above all the chirp of the sweep's
    // abrupt start, which runs down through every window near k f1 and whose edges the fades
    // spread upwards), and a measurement holds the same share of its linear response. Where
    // that stays below the limit the curves are valid; it depends on the sweep's length,
    // range and fades and on the windows alone, so it is found once here.
    auto own = floatBlock (N);
    if (own.data == nullptr)
    {
        error = harmonicMemoryFailure();
        return;
    }
    const double sweepRate = 2.0 * pi * startFreq * sweep.duration / L;
    for (int n = 0; n < N; ++n)
        own.data[n] = static_cast<float> (std::sin (sweepRate * (std::exp (n * L / (rate * sweep.duration)) - 1.0)));
    // The sweep as played: its fades (if any) shape what the method leaves in the windows.
    const int sweepFade = sweep.fadeSamples();
    for (int n = 0; n < sweepFade; ++n)
    {
        own.data[n] *= static_cast<float> (sweep.fadeGain (n));
        own.data[N - 1 - n] *= static_cast<float> (sweep.fadeGain (N - 1 - n));
    }
    const HarmonicResponses loopback = extractFloats (own.data, N);
    if (! loopback.valid || ! energySpectra (loopback.responses, rate, loopbackEnergy, loopbackBinHz))
    {
        error = harmonicMemoryFailure();
        return;
    }
}

HarmonicExtractor::~HarmonicExtractor()
{
    hookedFree (partSpectra);
}

HarmonicResponses HarmonicExtractor::extract (const int16_t* segment, int count) const
{
    HarmonicResponses result;
    if (segment == nullptr || count <= 0)
    {
        result.error = { FailureCode::badInput, "No recording to analyse for harmonics" };
        return result;
    }
    auto y = floatBlock (count);
    if (y.data == nullptr)
    {
        result.error = harmonicMemoryFailure();
        return result;
    }
    for (int i = 0; i < count; ++i)
        y.data[i] = static_cast<float> (segment[i]) / 32767.0f;
    return extractFloats (y.data, count);
}

HarmonicResponses HarmonicExtractor::extract (const float* segment, int count) const
{
    return extractFloats (segment, count);
}

HarmonicResponses HarmonicExtractor::extractFloats (const float* y, int count) const
{
    HarmonicResponses result;
    result.sampleRate = rate;
    if (! ready())
    {
        result.error = error;
        return result;
    }
    if (y == nullptr || count <= 0)
    {
        result.error = { FailureCode::badInput, "No recording to analyse for harmonics" };
        return result;
    }

    auto block = floatBlock (fftSize), sum = floatBlock (fftSize);
    if (block.data == nullptr || sum.data == nullptr)
    {
        result.error = harmonicMemoryFailure();
        return result;
    }
    std::memset (sum.data, 0, static_cast<std::size_t> (fftSize) * sizeof (float));

    // Part p contributes to lag n through y[n - pK - k], k < K: the block of y starting at
    // firstLag - pK - (K - 1), circularly convolved, gives those lags at K - 1 .. K - 2 + W.
    bool ok = true;
    for (int p = 0; p < numParts && ok; ++p)
    {
        const long long start = static_cast<long long> (firstLag) - static_cast<long long> (p) * partLength - (partLength - 1);
        if (start >= count || start + fftSize <= 0)
            continue;
        for (int j = 0; j < fftSize; ++j)
        {
            const long long i = start + j;
            block.data[j] = i >= 0 && i < count ? y[i] : 0.0f;
        }
        ok = realFftForward (block.data, fftSize);
        multiplyAdd (block.data, partSpectra + static_cast<std::size_t> (p) * static_cast<std::size_t> (fftSize), sum.data, fftSize);
    }
    ok = ok && realFftInverse (sum.data, fftSize);
    if (! ok)
    {
        result.error = harmonicMemoryFailure();
        return result;
    }
    const float* lags = sum.data + (partLength - 1);   // lag firstLag at index 0

    // A harmonic's window is aligned before it is faded, on what it holds unfaded plus the
    // fade-in's length before it, so that the turn (which spreads the lowest frequencies far)
    // is not cut short at the window's start. Only after the window's end is it faded first:
    // what follows belongs to the next lower order (for H2 the linear response, far stronger
    // than any harmonic), and turned it would reach back into the window. Both fades after the
    // alignment bring the turned response to zero at its ends.
    const float scale = 1.0f / energy;
    for (int k = 1; k <= highestHarmonic; ++k)
    {
        const Window& w = windows[k - 1];
        const int margin = k > 1 ? w.fadeIn : 0;
        std::vector<float> cut (static_cast<size_t> (margin + w.length), 0.0f);
        for (int i = 0; i < margin + w.length; ++i)
        {
            const int index = sweepLength - 1 + w.start - margin + i - firstLag;
            if (index >= 0 && index < numLags)
                cut[static_cast<size_t> (i)] = lags[index] * scale;
        }
        if (k > 1)
        {
            for (int i = w.length - w.fadeOut; i < w.length; ++i)
                cut[static_cast<size_t> (margin + i)] *= static_cast<float> (fadeGain (w.length - i, w.fadeOut));
            if (! alignResponse (cut, w.turn, w.delay))
            {
                result.error = harmonicMemoryFailure();
                result.responses.clear();
                result.arrivalIndex.clear();
                result.advanceSeconds.clear();
                return result;
            }
        }
        std::vector<float> response (static_cast<size_t> (w.length));
        for (int i = 0; i < w.length; ++i)
        {
            double gain = 1.0;
            if (i < w.fadeIn)
                gain = fadeGain (i + 1, w.fadeIn);
            else if (i >= w.length - w.fadeOut)
                gain = fadeGain (w.length - i, w.fadeOut);
            response[static_cast<size_t> (i)] = static_cast<float> (cut[static_cast<size_t> (margin + i)] * gain);
        }
        result.responses.push_back (std::move (response));
        result.arrivalIndex.push_back (w.arrival);
        result.advanceSeconds.push_back (w.advanceSeconds);
    }
    result.valid = true;
    return result;
}

DistortionCurves HarmonicExtractor::curves (const HarmonicResponses& responses, int pointsPerOctave) const
{
    if (! ready() || ! responses.valid || static_cast<int> (responses.responses.size()) != highestHarmonic || pointsPerOctave <= 0)
        return {};
    std::vector<std::vector<double>> spectra;
    std::vector<double> binHz;
    if (! energySpectra (responses.responses, rate, spectra, binHz))
        return {};
    const double top = std::min (endFreq, 0.5 * rate);
    DistortionCurves curves = levels (spectra, binHz, startFreq, top, pointsPerOctave);
    const DistortionCurves loopback = levels (loopbackEnergy, loopbackBinHz, startFreq, top, pointsPerOctave);

    // Harmonic k is valid from the lowest point above which the loopback's false level stays
    // below the limit; THD from the lowest point above which the loopback's THD does and every
    // harmonic it sums is valid. Below, the values are not given.
    const size_t count = curves.frequencyHz.size();
    const auto frequencyAt = [&] (size_t i) { return i < count ? curves.frequencyHz[i] : infinity; };
    size_t harmonicFrom[highestHarmonic - 1] = {};
    for (int k = 2; k <= highestHarmonic; ++k)
    {
        const auto& falseDb = loopback.harmonicDb[static_cast<size_t> (k - 2)];
        size_t from = count;
        for (size_t i = count; i-- > 0;)
        {
            if (std::isnan (falseDb[i]))
                continue;
            if (! (falseDb[i] < falseLevelLimitDb))
                break;
            from = i;
        }
        harmonicFrom[k - 2] = from;
        curves.validFromHz.push_back (frequencyAt (from));
        auto& values = curves.harmonicDb[static_cast<size_t> (k - 2)];
        std::fill (values.begin(), values.begin() + static_cast<std::ptrdiff_t> (from), notANumber);
    }
    size_t thdFrom = count;
    for (size_t i = count; i-- > 0;)
    {
        bool valid = loopback.thdDb[i] < falseLevelLimitDb;
        for (int k = 2; k <= highestHarmonic; ++k)
            if (! std::isnan (loopback.harmonicDb[static_cast<size_t> (k - 2)][i]))
                valid = valid && i >= harmonicFrom[k - 2];
        if (! valid)
            break;
        thdFrom = i;
    }
    curves.thdValidFromHz = frequencyAt (thdFrom);
    std::fill (curves.thdPercent.begin(), curves.thdPercent.begin() + static_cast<std::ptrdiff_t> (thdFrom), notANumber);
    std::fill (curves.thdDb.begin(), curves.thdDb.begin() + static_cast<std::ptrdiff_t> (thdFrom), notANumber);
    return curves;
}

HarmonicResponses extractHarmonics (const SweepGenerator& sweep, const int16_t* segment, int count)
{
    const HarmonicExtractor extractor (sweep, count);
    if (! extractor.ready())
    {
        HarmonicResponses result;
        result.error = extractor.problem();
        return result;
    }
    return extractor.extract (segment, count);
}
