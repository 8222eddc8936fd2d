#include "measure/Mls.h"

const int mlsTaps[mlsMaxOrder + 1] = {
    0,                                   // unused
    0x1, 0x3, 0x3, 0x3, 0x5, 0x3, 0x3,   // orders 1..7
    0x63, 0x11, 0x9, 0x5, 0x99, 0x1B,    // orders 8..13
    0x1803, 0x3, 0x2D, 0x9, 0x81, 0x63,  // orders 14..19
    0x9,                                 // order 20
};

int generateMls (int order, int16_t amplitude, int16_t* out)
{
    if (order < mlsMinOrder || order > mlsMaxOrder || out == nullptr)
        return 0;

    const unsigned taps = static_cast<unsigned> (mlsTaps[order]);
    const unsigned lowBits = (1u << order) - 1u;
    const int maxLength = 1 << order;
    const int16_t minus = static_cast<int16_t> (-amplitude);

    // Galois register started in the state equal to its own mask; the bit shifted out
    // at the top decides the sample and feeds the taps back.
    unsigned r = taps;
    for (int i = 0;; ++i)
    {
        r <<= 1;
        if ((r >> order) & 1u)
        {
            out[i] = minus;
            r ^= taps;
        }
        else
        {
            out[i] = amplitude;
        }
        r &= lowBits;

        if (r == taps || i + 1 >= maxLength)
            return i + 1;
    }
}

int16_t mlsLevel (float ampLinear)
{
    const float level = ampLinear * 32767.0f;
    if (! (level > 0.0f))
        return 0;
    if (level >= 32767.0f)
        return 32767;
    return static_cast<int16_t> (level);
}
