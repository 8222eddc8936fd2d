#pragma once
// Real-input FFT in single precision, in place, through a complex FFT of half the size.
//
// Packed spectrum of a block of n floats (n a power of two):
//   data[0]            bin 0 (DC, real)
//   data[1]            bin n/2 (Nyquist, real)
//   data[2k], [2k+1]   real and imaginary part of bin k, k = 1 .. n/2-1
// Forward: X[k] = sum x[m] e^(-j 2 pi k m / n), unscaled.
// Inverse: x[m] = (1/n) sum X[k] e^(+j 2 pi k m / n).
//
// Twiddle tables are built once per size and kept in a process-wide cache (newest
// first) until releaseFftTables(). Transforms may run on several threads at once (the
// cache grows under a lock and is read without one); the tables must not be released while
// one runs.
//
// Two code paths compute the same transforms: a portable one (SSE2, which every x86-64
// has) and one for AVX2 with FMA, chosen at the first transform when the processor has
// them. Their results agree to float rounding.
//
// Nothing here ends the process. A transform that cannot get its memory, or is given
// a size that is not a power of two, returns false and leaves data unchanged.
#include <cstddef>
#include <vector>

struct ComplexFloat
{
    float re, im;
};

// n = 1 leaves the sample as it is; n = 2 gives (x0 + x1, x0 - x1) and back.
bool realFftForward (float* data, int n);
bool realFftInverse (float* data, int n);

// The table for size n (a power of two, at least 2), from the cache or newly built
// and cached; null if it cannot be allocated or n is not such a size.
const ComplexFloat* getTwiddleTable (int n);

// Frees every cached table and entry; the cache is empty afterwards.
void releaseFftTables();

// The sizes whose tables are cached, newest first: what the cache holds, for a caller that
// accounts for memory.
std::vector<int> cachedFftSizes();

enum class FftPath
{
    portable,
    avx2
};

// The path the transforms take.
FftPath fftPath();

// Makes the transforms take the given path; false (and nothing changes) when this
// processor cannot run it. For tests, which check both paths.
bool setFftPathForTesting (FftPath path);

// The radix-2 steps the transforms are defined by, exposed for tests (the transforms
// themselves run faster kernels with the same results). N = n/2 complex values; table
// comes from getTwiddleTable(n). Radix-2 decimation in frequency: natural-order input,
// bit-reversed output.
void complexFftDif (ComplexFloat* z, int N, const ComplexFloat* table);
// Reorders z[0..N-1] by bit-reversed index.
void bitReversePermute (ComplexFloat* z, int N);
// direction +1: half-size complex spectrum -> spectrum of the n real samples (work holds
// n complex values; bins N+1..n-1 become the mirror half). direction -1: the inverse merge.
void realFftSplit (ComplexFloat* work, int n, int direction, const ComplexFloat* table);
