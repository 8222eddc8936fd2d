#pragma once
// The fast real transforms behind realFftForward / realFftInverse, compiled once for each
// instruction set (FftKernelsPortable.cpp: SSE2, which every x86-64 has; FftKernelsAvx2.cpp:
// AVX2 and FMA) from the one body in FftKernelBody.h. Fft.cpp picks one set at run time.
//
// Where each part of a cached table lies, for a transform of n real samples (N = n/2):
//   [0, n)            w(i) = e^(-j 2 pi i/n), the table every caller sees
//   then, if log2 N is odd, N/2 twiddles of the first radix-2 stage (span N): w(2a)
//   then for every radix-4 stage, largest span b first, down to span 16: three arrays of
//   q = b/4 values, w_b^a, w_b^2a, w_b^3a (w_b = e^(-j 2 pi/b)), a = 0 .. q-1
// The radix-4 stage of span 4 needs no twiddles (they are 1 and -j).
#include "analysis/Fft.h"

// The fast kernels need at least this many complex values (spans 16 and 4, a whole
// register group in the last stage); smaller sizes take the plain radix-2 steps.
constexpr int fastFftMinComplexSize = 16;

struct FftTwiddleLayout
{
    int n = 0, N = 0, log2N = 0;
    const ComplexFloat* table = nullptr;       // the n/2 plain twiddles
    const ComplexFloat* radix2 = nullptr;      // first-stage twiddles, or null
    const ComplexFloat* radix4[32] = {};       // by log2 of the span (4 .. 30)
};

// Number of ComplexFloat entries a table for n needs, and the layout inside one.
long long fftTableEntries (int n);
FftTwiddleLayout fftTwiddleLayout (const ComplexFloat* table, int n);

struct FftKernels
{
    void (*forward) (float* data, const FftTwiddleLayout& layout);
    void (*inverse) (float* data, const FftTwiddleLayout& layout);
};

extern const FftKernels fftKernelsPortable;
#if defined(__x86_64__) || defined(__i386__)
extern const FftKernels fftKernelsAvx2;
#define QUORVEL_FFT_HAS_AVX2 1
#endif
