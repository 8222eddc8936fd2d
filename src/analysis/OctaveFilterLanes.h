#pragma once
// The band filters' inner loop, up to eight bands at once: compiled once for any x86-64 processor
// (OctaveFilters.cpp: two lanes per SSE2 register, more values than registers) and once for
// those with AVX (OctaveFiltersAvx.cpp: four lanes per register); OctaveFilters.cpp picks one
// when running, as the FFT picks its kernels.
#include "analysis/OctaveFilters.h"

#include <algorithm>

namespace
{
// Four lanes of doubles; the compiler maps the operations to the vector unit it has.
typedef double Lanes __attribute__ ((vector_size (4 * sizeof (double))));

// The lanes' filters over x[from .. to - 1] with their squared outputs handed on in blocks.
// Bands 0-3 run in the first chain of lanes and bands 4-7 in a second one. The recursion of a
// filter is a chain of dependent multiply-adds, so a single chain leaves the processor waiting
// on each result; with two independent chains in one loop the waits of one are filled with the
// work of the other.
template <int chains, int sections>
inline __attribute__ ((always_inline)) void runChainsInBlocks (const OctaveBand* const* bands, int numBands,
                                                               const float* x, int from, int to, bool backward,
                                                               const BandSquaresConsumer& consume)
{
    constexpr int lanes = 4;
    Lanes b0[chains][sections], a1[chains][sections], a2[chains][sections], b2[chains][sections], s1[chains][sections],
        s2[chains][sections];
    for (int c = 0; c < chains; ++c)
        for (int k = 0; k < sections; ++k)
            for (int lane = 0; lane < lanes; ++lane)
            {
                const int band = c * lanes + lane;
                const bool real = band < numBands && k < bands[band]->numSections;
                b0[c][k][lane] = real ? bands[band]->sections[k].b0 : 1.0;
                a1[c][k][lane] = real ? bands[band]->sections[k].a1 : 0.0;
                a2[c][k][lane] = real ? bands[band]->sections[k].a2 : 0.0;
                b2[c][k][lane] = real ? -bands[band]->sections[k].b0 : 0.0;
                s1[c][k][lane] = 0.0;
                s2[c][k][lane] = 0.0;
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
                    const Lanes y = b0[c][k] * v[c] + s1[c][k];
                    s1[c][k] = s2[c][k] - a1[c][k] * y;
                    s2[c][k] = b2[c][k] * v[c] - a2[c][k] * y;
                    v[c] = y;
                }
            for (int c = 0; c < chains; ++c)
            {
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
#define QUORVEL_FILTERS_HAVE_AVX 1
void runLanesInBlocksAvx (const OctaveBand* const* bands, int numBands, const float* x, int from, int to,
                          bool backward, const BandSquaresConsumer& consume);
#endif
