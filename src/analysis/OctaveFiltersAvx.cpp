// The band filters' inner loop for processors with AVX; this file is compiled with -mavx.
#include "analysis/OctaveFilterLanes.h"

#if defined(QUORVEL_FILTERS_HAVE_AVX)
void runLanesInBlocksAvx (const OctaveBand* const* bands, int numBands, const float* x, int from, int to,
                          bool backward, const BandSquaresConsumer& consume)
{
    runLanesInBlocks (bands, numBands, x, from, to, backward, consume);
}
#endif
