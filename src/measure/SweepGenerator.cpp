#include "measure/SweepGenerator.h"

#include "common/HookedAlloc.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
constexpr double twoPi = 6.283185307179586;

// The quantities every operation derives from the fields.
struct SweepShape
{
    int N;
    double L;             // ln(endFreq / startFreq)
    double phaseScale;    // 2 pi startFreq duration / L
    int F;                // samples of each fade
};

SweepShape shapeOf (const SweepGenerator& s)
{
    return { s.numSamples(), std::log (s.endFreq / s.startFreq),
             twoPi * s.startFreq * s.duration / std::log (s.endFreq / s.startFreq), s.fadeSamples() };
}

// Whether sample n lies in a fade (never, with F = 0).
inline bool inFade (const SweepShape& shape, int n)
{
    return n < shape.F || n >= shape.N - shape.F;
}

// g(n) for n in a fade: the half-Hann, the same at both ends read from the nearer one.
double fadeValue (const SweepShape& shape, int n)
{
    const int fromEdge = n < shape.F ? n : shape.N - 1 - n;
    return 0.5 - 0.5 * std::cos (0.5 * twoPi * (fromEdge + 0.5) / shape.F);
}

// x(n), the unscaled sweep; the exponent is evaluated as n / sampleRate * L / duration.
double sweepValue (const SweepGenerator& s, const SweepShape& shape, int n)
{
    const double t = static_cast<double> (n) / s.sampleRate * shape.L / s.duration;
    return std::sin (shape.phaseScale * (std::exp (t) - 1.0));
}

// Sample n as played, on the 16-bit scale before any rounding: faded, and saturated at full
// scale (amplitudes above it would wrap around in 16 bits).
double playedValue (const SweepGenerator& s, const SweepShape& shape, int n)
{
    double scaled = sweepValue (s, shape, n) * s.amplitude;
    if (inFade (shape, n))
        scaled *= fadeValue (shape, n);
    const double v = scaled * 32767.0;
    return v > 32767.0 ? 32767.0 : (v < -32768.0 ? -32768.0 : v);
}

// exp(k L / (sampleRate duration)): the attenuation of the inverse filter and the energy.
double decay (const SweepGenerator& s, const SweepShape& shape, int k)
{
    return std::exp (static_cast<double> (k) * shape.L / (s.sampleRate * s.duration));
}

// An array of count elements of T; a 0-sample request still yields a block, so that
// null always means the allocation failed.
template <typename T>
T* allocSamples (int count)
{
    return hookedAllocArray<T> (count > 0 ? static_cast<std::size_t> (count) : 1u);
}
} // namespace

int SweepGenerator::numSamples() const
{
    const bool usable = std::isfinite (sampleRate) && std::isfinite (duration)
                        && std::isfinite (startFreq) && std::isfinite (endFreq) && sampleRate > 0.0
                        && duration > 0.0 && startFreq > 0.0 && endFreq > startFreq
                        && std::isfinite (amplitude) && std::isfinite (fadeSeconds) && fadeSeconds >= 0.0;
    if (! usable)
        return 0;

    const double n = std::round (sampleRate * duration);
    if (! (n >= 0.0 && n <= static_cast<double> (INT_MAX)))
        return 0;
    return static_cast<int> (n);
}

int SweepGenerator::fadeSamples() const
{
    const int N = numSamples();
    if (N == 0)
        return 0;
    const double F = std::round (sampleRate * fadeSeconds);
    return F < static_cast<double> (N / 2) ? static_cast<int> (F) : N / 2;
}

double SweepGenerator::fadeGain (int n) const
{
    const SweepShape shape = shapeOf (*this);
    return n >= 0 && n < shape.N && inFade (shape, n) ? fadeValue (shape, n) : 1.0;
}

int16_t* SweepGenerator::makeSweep() const
{
    const SweepShape shape = shapeOf (*this);
    int16_t* samples = allocSamples<int16_t> (shape.N);
    if (samples == nullptr)
        return nullptr;

    for (int n = 0; n < shape.N; ++n)
        samples[n] = static_cast<int16_t> (std::round (playedValue (*this, shape, n)));
    return samples;
}

float* SweepGenerator::makeSweepFloat() const
{
    const SweepShape shape = shapeOf (*this);
    float* samples = allocSamples<float> (shape.N);
    if (samples == nullptr)
        return nullptr;

    for (int n = 0; n < shape.N; ++n)
        samples[n] = static_cast<float> (playedValue (*this, shape, n));
    return samples;
}

namespace
{
// sin x for the sweep's phases, which reach 10^5 to 10^6 radians: the library's sine,
// one call per sample with its own reduction of arguments that large, was most of the
// inverse filter's cost. x - k pi (k the nearest integer to x / pi) in four parts of pi, of which k times
// each of the first three is exact for |k| < 2^27, then the Taylor series of the sine to
// x^21 on [-pi/2, pi/2] (its remainder is below 2e-18) and the sign of (-1)^k. The result
// is within a few units in the last place of a double of the exact sine, for
// |x| < sineReductionLimit. Branch-free, so that a block of phases runs in vector registers.
constexpr double sineReductionLimit = 0x1p26;

inline double reducedSine (double x)
{
    constexpr double inversePi = 0x1.45f306dc9c883p-2;
    constexpr double piPart1 = 0x1.921fb58000000p+1, piPart2 = -0x1.dde9740000000p-26,
                     piPart3 = 0x1.1a62630000000p-53, piPart4 = 0x1.8a2e03707344ap-80;
    // Adding 1.5 * 2^52 rounds to an integer, which then sits in the low bits of the mantissa.
    constexpr double roundingShift = 0x1.8p52;
    const double shifted = x * inversePi + roundingShift;
    const double k = shifted - roundingShift;

    double r = x - k * piPart1;
    r -= k * piPart2;
    r -= k * piPart3;
    r -= k * piPart4;

    const double r2 = r * r;
    double p = 1.0 / 51090942171709440000.0;       // 1/21!
    p = p * r2 - 1.0 / 121645100408832000.0;       // 1/19!
    p = p * r2 + 1.0 / 355687428096000.0;
    p = p * r2 - 1.0 / 1307674368000.0;
    p = p * r2 + 1.0 / 6227020800.0;
    p = p * r2 - 1.0 / 39916800.0;
    p = p * r2 + 1.0 / 362880.0;
    p = p * r2 - 1.0 / 5040.0;
    p = p * r2 + 1.0 / 120.0;
    p = p * r2 - 1.0 / 6.0;                        // 1/3!
    const double sine = r + r * r2 * p;

    // sin (r + k pi) = (-1)^k sin r: k's lowest bit becomes the sign bit.
    std::uint64_t kBits, sineBits;
    std::memcpy (&kBits, &shifted, sizeof (kBits));
    std::memcpy (&sineBits, &sine, sizeof (sineBits));
    sineBits ^= kBits << 63;
    double result;
    std::memcpy (&result, &sineBits, sizeof (result));
    return result;
}

// The inverse filter and its energy together. exp(t) of the sweep's phase and the
// attenuation are geometric in n: both are evaluated exactly every 16 samples and carried by
// one multiplication in between (a few parts in 10^15, far below a float's resolution).
// A block's 16 phases are made first and their sines taken together. Energy terms are
// summed over n in ascending order.
//
// The filter is the faded sweep reversed, not the bare one. Deconvolved, a recording's
// spectrum is that of the played sweep times the filter's: the played sweep's fades taper its
// band's edges smoothly, and if the filter kept its own abrupt ends, their ripple (a few dB at
// the ends of the range, decaying over many Fresnel widths sqrt(f L / duration) into it) would
// remain, at half the strength of an unfaded pair. With the same fades in both, neither end is
// abrupt: a loopback comes out flat over the range between the fades, and tapers as g^2 within
// the few percent of it that the fades take (the frequencies swept while fading). The energy
// is that of the faded pair, so that sweep * filter / energy still peaks at 1.
template <typename Store>
double inverseFilter (const SweepGenerator& s, Store store)
{
    const SweepShape shape = shapeOf (s);
    const double growth = std::exp (shape.L / (s.sampleRate * s.duration));
    constexpr int exactEvery = 16;
    double energy = 0.0;
    for (int n0 = 0; n0 < shape.N; n0 += exactEvery)
    {
        double rising = std::exp (static_cast<double> (n0) / s.sampleRate * shape.L / s.duration);
        double attenuation = 1.0 / decay (s, shape, shape.N - 1 - n0);
        double phase[exactEvery], weight[exactEvery], sine[exactEvery];
        for (int j = 0; j < exactEvery; ++j)
        {
            phase[j] = shape.phaseScale * (rising - 1.0);
            weight[j] = attenuation;
            rising *= growth;
            attenuation *= growth;
        }

        // The phases rise with n (phaseScale > 0 and rising >= 1).
        if (phase[exactEvery - 1] < sineReductionLimit)
            for (int j = 0; j < exactEvery; ++j)
                sine[j] = reducedSine (phase[j]);
        else
            for (int j = 0; j < exactEvery; ++j)
                sine[j] = std::sin (phase[j]);

        const int count = shape.N - n0 < exactEvery ? shape.N - n0 : exactEvery;
        for (int j = 0; j < count; ++j)
        {
            double v = s.amplitude * sine[j];
            if (inFade (shape, n0 + j))
                v *= fadeValue (shape, n0 + j);
            const double value = v * weight[j];
            store (shape.N - 1 - n0 - j, value);
            energy += v * value;
        }
    }
    return energy;
}
} // namespace

float* SweepGenerator::makeInverse() const
{
    double energy = 0.0;
    return makeInverse (energy);
}

float* SweepGenerator::makeInverse (double& energy) const
{
    energy = 0.0;
    float* inverse = allocSamples<float> (numSamples());
    if (inverse == nullptr)
        return nullptr;
    energy = writeInverse (inverse);
    return inverse;
}

double SweepGenerator::writeInverse (float* destination) const
{
    return inverseFilter (*this, [destination] (int k, double value) { destination[k] = static_cast<float> (value); });
}

double SweepGenerator::deconvolutionDivisor (double energy) const
{
    double unfaded = energy;
    if (fadeSamples() > 0)
    {
        auto withoutFades = *this;
        withoutFades.fadeSeconds = 0.0;
        unfaded = withoutFades.inverseEnergy();
    }
    // The energy grows with the band's width: scaled to the whole band's, whose level is the
    // one every measurement has had. Exactly 1 for the whole band.
    return unfaded * ((sampleRate * 0.5 - Defaults::sweepStartHz) / (endFreq - startFreq));
}

double SweepGenerator::inverseEnergy() const
{
    return inverseFilter (*this, [] (int, double) {});
}
