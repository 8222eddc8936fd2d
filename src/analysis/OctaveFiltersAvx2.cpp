// The band filters' inner loop for processors with AVX2 and FMA; this file is compiled with
// -mavx2 -mfma, and with -ffp-contract=fast so that a multiply and the add after it become one
// instruction (one rounding instead of two).
#include "analysis/OctaveFilterLanes.h"

#if defined(QUORVEL_FILTERS_HAVE_AVX2)
void runLanesInBlocksAvx2 (const OctaveBand* const* bands, int numBands, const float* x, int from, int to,
                          bool backward, const BandSquaresConsumer& consume)
{
    runLanesInBlocks (bands, numBands, x, from, to, backward, consume);
}
#endif
