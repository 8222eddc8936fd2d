#include "measure/SweepGenerator.h"

#include "common/HookedAlloc.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace
{
constexpr double twoPi = 6.283185307179586;

// The quantities every operation derives from the five fields.
struct SweepShape
{
    int N;
    double L;             // ln(endFreq / startFreq)
    double phaseScale;    // 2 pi startFreq duration / L
};

SweepShape shapeOf (const SweepGenerator& s)
{
    return { s.numSamples(), std::log (s.endFreq / s.startFreq),
             twoPi * s.startFreq * s.duration / std::log (s.endFreq / s.startFreq) };
}

// x(n), the unscaled sweep; the exponent is evaluated as n / sampleRate * L / duration.
double sweepValue (const SweepGenerator& s, const SweepShape& shape, int n)
{
    const double t = static_cast<double> (n) / s.sampleRate * shape.L / s.duration;
    return std::sin (shape.phaseScale * (std::exp (t) - 1.0));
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
                        && std::isfinite (amplitude);
    if (! usable)
        return 0;

    const double n = std::round (sampleRate * duration);
    if (! (n >= 0.0 && n <= static_cast<double> (INT_MAX)))
        return 0;
    return static_cast<int> (n);
}

int16_t* SweepGenerator::makeSweep() const
{
    const SweepShape shape = shapeOf (*this);
    int16_t* samples = allocSamples<int16_t> (shape.N);
    if (samples == nullptr)
        return nullptr;

    for (int n = 0; n < shape.N; ++n)
    {
        // Amplitudes above full scale would wrap around; they saturate instead.
        double v = std::round (sweepValue (*this, shape, n) * amplitude * 32767.0);
        v = v > 32767.0 ? 32767.0 : (v < -32768.0 ? -32768.0 : v);
        samples[n] = static_cast<int16_t> (v);
    }
    return samples;
}

namespace
{
// The inverse filter and its energy together. exp(t) of the sweep's phase and the decay
// are geometric in n: both are evaluated exactly every 16 samples and carried by one
// multiplication in between (a few parts in 10^15, far below a float's resolution), which
// leaves one sine per sample. Energy terms are summed over n in ascending order.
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
        double falling = decay (s, shape, shape.N - 1 - n0);
        const int end = shape.N - n0 < exactEvery ? shape.N : n0 + exactEvery;
        for (int n = n0; n < end; ++n)
        {
            const double v = s.amplitude * std::sin (shape.phaseScale * (rising - 1.0));
            store (shape.N - 1 - n, v / falling);
            energy += v * v / falling;
            rising *= growth;
            falling /= growth;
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
    energy = inverseFilter (*this, [inverse] (int k, double value) { inverse[k] = static_cast<float> (value); });
    return inverse;
}

double SweepGenerator::inverseEnergy() const
{
    return inverseFilter (*this, [] (int, double) {});
}
