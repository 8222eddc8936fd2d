#pragma once
// The band filters' inner loop, up to eight bands at once: compiled once for any x86-64 processor
// (OctaveFilters.cpp: two lanes per SSE2 register, more values than registers) and once for
// those with AVX2 and FMA (OctaveFiltersAvx2.cpp: four lanes per register, a multiply and an add
// in one instruction), the same processors the FFT's AVX2 kernels need; OctaveFilters.cpp picks
// one when running, with the same test as the FFT.
#include "analysis/OctaveFilters.h"

#include <algorithm>

namespace
{
// Four lanes of doubles; the compiler maps the operations to the vector unit it has.
typedef double Lanes __attribute__ ((vector_size (4 * sizeof (double))));

// The lanes' filters over x[from .. to - 1] with their squared outputs handed on in blocks.
// Bands 0-3 run in the first chain of lanes and bands 4-7 in a second one.
//
// Each section runs in direct form I, y[n] = b0 v[n] + b2 v[n-2] - a2 y[n-2] - a1 y[n-1]
// (b1 = 0, b2 = -b0), with the term of y[n-1] added last: only that one multiply-add waits
// for the sample before, so the processor can start a sample's sections while the last
// sample's are still under way. (In transposed form the next state waits for y[n] and y[n]
// for that state: two dependent operations a sample.) A section's input history is the
// output history of the section before it, so the cascade keeps one history per signal.
template <int chains, int sections>
inline __attribute__ ((always_inline)) void runChainsInBlocks (const OctaveBand* const* bands, int numBands,
                                                               const float* x, int from, int to, bool backward,
                                                               const BandSquaresConsumer& consume)
{
    constexpr int lanes = 4;
    Lanes b0[chains][sections], b2[chains][sections], a1[chains][sections], a2[chains][sections];
    Lanes last[chains][sections + 1], beforeLast[chains][sections + 1];   // v[n-1], v[n-2] of the input and each output
    for (int c = 0; c < chains; ++c)
    {
        for (int k = 0; k < sections; ++k)
            for (int lane = 0; lane < lanes; ++lane)
            {
                const int band = c * lanes + lane;
                const bool real = band < numBands && k < bands[band]->numSections;
                // A section a band does not have passes its input on.
                b0[c][k][lane] = real ? bands[band]->sections[k].b0 : 1.0;
                b2[c][k][lane] = real ? -bands[band]->sections[k].b0 : 0.0;
                a1[c][k][lane] = real ? bands[band]->sections[k].a1 : 0.0;
                a2[c][k][lane] = real ? bands[band]->sections[k].a2 : 0.0;
            }
        for (int k = 0; k <= sections; ++k)
            last[c][k] = beforeLast[c][k] = Lanes {};
    }

    // Sample by sample, every band's square side by side: each chain stores its lanes at once.
    alignas (32) double block[bandBlockLength * maxBandsPerPass];
    for (int done = 0; done < to - from;)
    {
        const int length = std::min (bandBlockLength, to - from - done);
        const int first = backward ? to - done - length : from + done;
        for (int i = 0; i < length; ++i)
        {
            const int j = backward ? length - 1 - i : i;
            const double in = static_cast<double> (x[first + j]);
            Lanes v[chains];
            for (int c = 0; c < chains; ++c)
                v[c] = Lanes { in, in, in, in };
            for (int k = 0; k < sections; ++k)
                for (int c = 0; c < chains; ++c)
                {
                    const Lanes y = ((b0[c][k] * v[c] + b2[c][k] * beforeLast[c][k]) - a2[c][k] * beforeLast[c][k + 1])
                                    - a1[c][k] * last[c][k + 1];
                    beforeLast[c][k] = last[c][k];
                    last[c][k] = v[c];
                    v[c] = y;
                }
            for (int c = 0; c < chains; ++c)
            {
                beforeLast[c][sections] = last[c][sections];
                last[c][sections] = v[c];
                const Lanes square = v[c] * v[c];
                __builtin_memcpy (block + j * maxBandsPerPass + c * lanes, &square, sizeof (square));
            }
        }
        consume (first, length, block);
        done += length;
    }
}

inline __attribute__ ((always_inline)) void runLanesInBlocks (const OctaveBand* const* bands, int numBands,
                                                              const float* x, int from, int to, bool backward,
                                                              const BandSquaresConsumer& consume)
{
    // A band of three sections runs as four with the fourth passing its input on; when no band
    // has a fourth, that section is not computed at all.
    bool fourSections = false;
    for (int band = 0; band < numBands; ++band)
        fourSections = fourSections || bands[band]->numSections == 4;
    if (numBands > 4)
        (fourSections ? runChainsInBlocks<2, 4> : runChainsInBlocks<2, 3>) (bands, numBands, x, from, to, backward, consume);
    else
        (fourSections ? runChainsInBlocks<1, 4> : runChainsInBlocks<1, 3>) (bands, numBands, x, from, to, backward, consume);
}

} // namespace

#if defined(__x86_64__) && defined(__GNUC__)
#define QUORVEL_FILTERS_HAVE_AVX2 1
void runLanesInBlocksAvx2 (const OctaveBand* const* bands, int numBands, const float* x, int from, int to,
                          bool backward, const BandSquaresConsumer& consume);
#endif
