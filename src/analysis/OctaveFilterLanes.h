#pragma once
// The band filters' inner loop, four bands at once: compiled once for any x86-64 processor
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
inline __attribute__ ((always_inline)) void runLanesInBlocks (const OctaveBand* const* bands, int numBands,
                                                              const float* x, int from, int to, bool backward,
                                                              const BandSquaresConsumer& consume)
{
    Lanes b0[4], a1[4], a2[4], b2[4], s1[4], s2[4];
    for (int k = 0; k < 4; ++k)
        for (int lane = 0; lane < 4; ++lane)
        {
            const bool real = lane < numBands && k < bands[lane]->numSections;
            b0[k][lane] = real ? bands[lane]->sections[k].b0 : 1.0;
            a1[k][lane] = real ? bands[lane]->sections[k].a1 : 0.0;
            a2[k][lane] = real ? bands[lane]->sections[k].a2 : 0.0;
            b2[k][lane] = real ? -bands[lane]->sections[k].b0 : 0.0;
            s1[k][lane] = 0.0;
            s2[k][lane] = 0.0;
        }

    double block[maxBandsPerPass][bandBlockLength];
    const double* squares[maxBandsPerPass] = { block[0], block[1], block[2], block[3] };
    for (int done = 0; done < to - from;)
    {
        const int length = std::min (bandBlockLength, to - from - done);
        const int first = backward ? to - done - length : from + done;
        for (int i = 0; i < length; ++i)
        {
            const int j = backward ? length - 1 - i : i;
            const double in = static_cast<double> (x[first + j]);
            Lanes v = { in, in, in, in };
            for (int k = 0; k < 4; ++k)
            {
                const Lanes y = b0[k] * v + s1[k];
                s1[k] = s2[k] - a1[k] * y;
                s2[k] = b2[k] * v - a2[k] * y;
                v = y;
            }
            const Lanes square = v * v;
            for (int lane = 0; lane < maxBandsPerPass; ++lane)
                block[lane][j] = square[lane];
        }
        consume (first, length, squares);
        done += length;
    }
}

} // namespace

#if defined(__x86_64__) && defined(__GNUC__)
#define QUORVEL_FILTERS_HAVE_AVX 1
void runLanesInBlocksAvx (const OctaveBand* const* bands, int numBands, const float* x, int from, int to,
                          bool backward, const BandSquaresConsumer& consume);
#endif
