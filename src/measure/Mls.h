#pragma once
// Maximum-length sequences from a Galois shift register.
//
// mlsTaps[n] is the feedback mask for register length (order) n; bit k of the mask
// feeds bit k of the register. Every mask gives a period of exactly 2^n - 1 samples,
// of which 2^(n-1) are -amplitude and 2^(n-1) - 1 are +amplitude.
#include <cstdint>

constexpr int mlsMinOrder = 1;
constexpr int mlsMaxOrder = 20;

extern const int mlsTaps[mlsMaxOrder + 1];  // index 0 unused

// Writes one period of levels +-amplitude into out (2^order - 1 samples) and returns
// the number written. An order outside 1..20 or a null out writes nothing and returns 0.
int generateMls (int order, int16_t amplitude, int16_t* out);

// The 16-bit MLS level for a linear amplitude: the integer part of ampLinear * 32767
// in single precision (truncated, not rounded), limited to 0..32767.
int16_t mlsLevel (float ampLinear);
