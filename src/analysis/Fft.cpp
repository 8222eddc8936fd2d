// Real FFT of n samples through a complex FFT of N = n/2 values.
//
//   forward:  pack x into N complex values  ->  complex FFT (decimation in frequency)
//             ->  bit-reversal reordering  ->  split (A/B coefficients pair bin k with N-k)
//   inverse:  merge, conjugate and scale by 1/N  ->  complex FFT  ->  reordering
//             ->  conjugate
//
// The transforms run in place in the caller's n floats: bin N (Nyquist) is carried in
// data[1] beside the DC value, so no work array is needed and the only memory a transform
// ever asks for is its size's twiddle table (one block, plus its cache entry).
//
// The steps are computed by the kernels of FftKernels.h (radix-4, vectorised, one copy per
// instruction set). This file keeps the cache and the tables, picks the kernels, and holds
// the plain radix-2 steps that the tests use as the definition and that the smallest
// sizes run.
#include "analysis/Fft.h"

#include "analysis/FftKernels.h"
#include "common/HookedAlloc.h"
#include "common/ProcessorFeatures.h"
#include "log/Log.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <mutex>

// One cached table: n/2 entries (cos(2 pi i/n), -sin(2 pi i/n)), i < n/2 (the transforms
// need no more), followed by the same factors regrouped for the transform's stages. The
// table starts on a cache line of its block, so every twiddle array of a stage starts on
// a multiple of 32 bytes (what comes before it is, largest stage first) and the kernels'
// loads of a register of twiddles never straddle two lines.
struct TwiddleCacheEntry
{
    TwiddleCacheEntry* next;
    int n;
    ComplexFloat* table;
    void* block;   // what was allocated, table inside it
};

// The analysis transforms on several threads at once. An entry is complete before it is put at
// the head (release), and entries are never changed or taken out while transforms run, so a
// transform walks the list without a lock (acquire); building and releasing take the lock.
static std::atomic<TwiddleCacheEntry*> twiddleCache { nullptr };
static std::mutex twiddleCacheLock;

static const ComplexFloat* cachedTable (int n)
{
    for (const TwiddleCacheEntry* e = twiddleCache.load (std::memory_order_acquire); e != nullptr; e = e->next)
        if (e->n == n)
            return e->table;
    return nullptr;
}

namespace
{
constexpr double twoPi = 6.283185307179586;

bool isPowerOfTwo (int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

int log2Of (int n)
{
    int k = 0;
    while ((1 << k) < n)
        ++k;
    return k;
}

void* allocOrLog (std::size_t numBytes)
{
    void* block = hookedAlloc (numBytes);
    if (block == nullptr && logLevel > 0)
        logMessage ("FFT", "can't allocate %ld bytes", static_cast<long> (numBytes));
    return block;
}

// ---- kernel choice --------------------------------------------------------------------------

bool processorHasAvx2()
{
#if defined(QUORVEL_FFT_HAS_AVX2)
    return processorHasAvx2AndFma();
#else
    return false;
#endif
}

const FftKernels* kernelsOf (FftPath path)
{
#if defined(QUORVEL_FFT_HAS_AVX2)
    if (path == FftPath::avx2)
        return &fftKernelsAvx2;
#endif
    return path == FftPath::portable ? &fftKernelsPortable : nullptr;
}

FftPath& currentPath()
{
    static FftPath path = processorHasAvx2() ? FftPath::avx2 : FftPath::portable;
    return path;
}

// ---- the radix-2 steps ----------------------------------------------------------------------

// x, y <- x + y, (x - y) w
inline void butterfly (ComplexFloat& x, ComplexFloat& y, ComplexFloat w)
{
    const float dr = x.re - y.re, di = x.im - y.im;
    x.re += y.re;
    x.im += y.im;
    y.re = dr * w.re - di * w.im;
    y.im = dr * w.im + di * w.re;
}

// Span b = N .. 2; the twiddle of butterfly a at span b is table[a n/b] (n = 2N).
void complexFftDifPlain (ComplexFloat* z, int N, const ComplexFloat* table, bool conjugateOutput)
{
    for (int b = N, stride = 2; b >= 2; b /= 2, stride *= 2)
    {
        const int h = b / 2;
        for (int g = 0; g < N; g += b)
            for (int a = 0; a < h; ++a)
                butterfly (z[g + a], z[g + a + h], table[a * stride]);
    }
    if (conjugateOutput)
        for (int i = 0; i < N; ++i)
            z[i].im = -z[i].im;
}

void bitReversePlain (ComplexFloat* z, int N)
{
    int j = 0;
    for (int i = 0; i < N - 1; ++i)
    {
        if (i < j)
        {
            const ComplexFloat t = z[i];
            z[i] = z[j];
            z[j] = t;
        }
        int m = N / 2;
        while (m >= 1 && m <= j)
        {
            j -= m;
            m /= 2;
        }
        j += m;
    }
}

struct SplitCoefficients
{
    float b, c, d;
};

inline SplitCoefficients splitCoefficients (ComplexFloat w, int direction)
{
    const float b = (1.0f + w.im) / 2.0f;
    return { b, 1.0f - b, -static_cast<float> (direction) * w.re / 2.0f };
}

// The pair (bin i, bin N-i) of the split (s = +1) or merge (s = -1); Z and P are the
// values before the step. Results go to zi and zni.
inline void splitPair (ComplexFloat Z, ComplexFloat P, SplitCoefficients k, ComplexFloat& zi,
                       ComplexFloat& zni)
{
    zi = { (P.re * k.c - k.d * P.im) + (k.b * Z.re - k.d * Z.im),
           (-k.d * P.re - k.c * P.im) + (k.b * Z.im + k.d * Z.re) };
    zni = { (k.c * Z.re + k.d * Z.im) + (k.d * P.im + k.b * P.re),
            (k.b * P.im - k.d * P.re) + (-k.c * Z.im + k.d * Z.re) };
}

// Pairs i = 1 .. n/4 in place on z[0..N-1]. Every result is multiplied by scale, and its
// imaginary part by imSign as well (-1 conjugates).
void splitPairs (ComplexFloat* z, int n, int direction, const ComplexFloat* table, float scale,
                 float imSign)
{
    const int N = n / 2;
    for (int i = 1; i <= n / 4; ++i)
    {
        ComplexFloat zi, zni;
        splitPair (z[i], z[N - i], splitCoefficients (table[i], direction), zi, zni);
        // At i = n/4 both results land on the same element; the second is the one kept.
        z[i] = { zi.re * scale, imSign * zi.im * scale };
        z[N - i] = { zni.re * scale, imSign * zni.im * scale };
    }
}

// The transforms of the sizes below the fast kernels' minimum, by the plain steps.
void forwardPlain (float* data, int n, const ComplexFloat* table)
{
    auto* z = reinterpret_cast<ComplexFloat*> (data);
    const int N = n / 2;
    complexFftDifPlain (z, N, table, false);
    bitReversePlain (z, N);
    ComplexFloat dc, nyquist;
    splitPair (z[0], z[0], splitCoefficients (table[0], 1), dc, nyquist);
    splitPairs (z, n, 1, table, 1.0f, 1.0f);
    data[0] = dc.re;
    data[1] = nyquist.re;
}

void inversePlain (float* data, int n, const ComplexFloat* table)
{
    auto* z = reinterpret_cast<ComplexFloat*> (data);
    const int N = n / 2;
    const float scale = static_cast<float> (2.0 / static_cast<double> (n));
    ComplexFloat merged0, unused;
    splitPair ({ data[0], 0.0f }, { data[1], 0.0f }, splitCoefficients (table[0], -1), merged0, unused);
    splitPairs (z, n, -1, table, scale, -1.0f);
    z[0] = { merged0.re * scale, -merged0.im * scale };
    complexFftDifPlain (z, N, table, true);
    bitReversePlain (z, N);
}

// ---- tables -----------------------------------------------------------------------------------

// The twiddles (cos, -sin of 2 pi i/n) of the first half of the circle, i < n/2: the
// transforms never need the second half (its twiddles are those of the first, negated).
// Only the first eighth of the circle is evaluated, in double precision: exact cos and sin
// every 32 steps, rotations by the exact step in between (their error stays many orders
// below a float's resolution); the other three eighths are the same values with exchanged
// parts and signs.
void fillPlainTwiddles (ComplexFloat* table, int n)
{
    if (n < 8)
    {
        for (int i = 0; i < n / 2; ++i)
        {
            const double angle = twoPi * static_cast<double> (i) / static_cast<double> (n);
            table[i] = { static_cast<float> (std::cos (angle)), static_cast<float> (-std::sin (angle)) };
        }
        return;
    }

    const int quarter = n / 4, eighth = n / 8;
    const double step = twoPi / static_cast<double> (n);
    const double cosStep = std::cos (step), sinStep = std::sin (step);
    double c = 1.0, s = 0.0;
    // cosine and sine of i/n of a turn, i = 0 .. quarter, stored as floats in table[0..quarter]
    for (int i = 0; i <= eighth; ++i)
    {
        if (i % 32 == 0)
        {
            c = std::cos (step * i);
            s = std::sin (step * i);
        }
        table[i] = { static_cast<float> (c), static_cast<float> (s) };
        const double nextC = c * cosStep - s * sinStep;
        s = s * cosStep + c * sinStep;
        c = nextC;
    }
    for (int i = eighth + 1; i <= quarter; ++i)
        table[i] = { table[quarter - i].im, table[quarter - i].re };

    // (c, s) -> quadrants: w(i) = (c, -s), w(i + n/4) = (-s, -c).
    for (int r = 0; r < quarter; ++r)
    {
        const float cr = table[r].re, sr = table[r].im;
        table[r + quarter] = { -sr, -cr };
        table[r].im = -sr;
    }
}

// Twiddle j < n of the whole circle from the half in the table: w(j + n/2) = -w(j).
ComplexFloat twiddleOfCircle (const ComplexFloat* table, int n, int j)
{
    if (j < n / 2)
        return table[j];
    const ComplexFloat w = table[j - n / 2];
    return { -w.re, -w.im };
}

constexpr std::size_t tableAlignment = 64;

// The table for n in a new block (null if it cannot be had), *block set to the block.
ComplexFloat* buildTable (int n, void** block)
{
    const long long entries = fftTableEntries (n);
    *block = allocOrLog (static_cast<std::size_t> (entries) * sizeof (ComplexFloat) + tableAlignment);
    if (*block == nullptr)
        return nullptr;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t> (*block);
    auto* table = reinterpret_cast<ComplexFloat*> ((start + tableAlignment - 1) & ~(tableAlignment - 1));

    fillPlainTwiddles (table, n);

    const FftTwiddleLayout layout = fftTwiddleLayout (table, n);
    if (layout.radix2 != nullptr)
    {
        auto* w = const_cast<ComplexFloat*> (layout.radix2);
        for (int a = 0; a < layout.N / 2; ++a)
            w[a] = table[2 * a];
    }
    for (int log2b = 4; log2b <= layout.log2N; log2b += 2)
        if (layout.radix4[log2b] != nullptr)
        {
            const int b = 1 << log2b, q = b / 4, stride = n / b;
            auto* w = const_cast<ComplexFloat*> (layout.radix4[log2b]);
            for (int a = 0; a < q; ++a)
            {
                w[a] = table[a * stride];
                w[q + a] = table[2 * a * stride];
                w[2 * q + a] = twiddleOfCircle (table, n, 3 * a * stride);
            }
        }
    return table;
}
} // namespace

// ---- layout -------------------------------------------------------------------------------------

FftTwiddleLayout fftTwiddleLayout (const ComplexFloat* table, int n)
{
    FftTwiddleLayout layout;
    layout.n = n;
    layout.N = n / 2;
    layout.log2N = log2Of (layout.N);
    layout.table = table;
    if (layout.N < fastFftMinComplexSize)
        return layout;

    const ComplexFloat* p = table + n / 2;
    int b = layout.N, log2b = layout.log2N;
    if (log2b % 2 == 1)
    {
        layout.radix2 = p;
        p += layout.N / 2;
        b /= 2;
        --log2b;
    }
    for (; b >= 16; b /= 4, log2b -= 2)
    {
        layout.radix4[log2b] = p;
        p += 3 * (b / 4);
    }
    return layout;
}

long long fftTableEntries (int n)
{
    const int N = n / 2;
    long long entries = N;
    if (N < fastFftMinComplexSize)
        return entries;
    int b = N;
    if (log2Of (N) % 2 == 1)
    {
        entries += N / 2;
        b /= 2;
    }
    for (; b >= 16; b /= 4)
        entries += 3 * (b / 4);
    return entries;
}

// ---- public interface ------------------------------------------------------------------------

FftPath fftPath()
{
    return currentPath();
}

bool setFftPathForTesting (FftPath path)
{
    if (path == FftPath::avx2 && ! processorHasAvx2())
        return false;
    if (kernelsOf (path) == nullptr)
        return false;
    currentPath() = path;
    return true;
}

const ComplexFloat* getTwiddleTable (int n)
{
    if (! isPowerOfTwo (n) || n < 2)
        return nullptr;

    if (const ComplexFloat* table = cachedTable (n))
        return table;
    const std::lock_guard<std::mutex> lock (twiddleCacheLock);
    if (const ComplexFloat* table = cachedTable (n))   // built by another thread meanwhile
        return table;

    void* block = nullptr;
    ComplexFloat* table = buildTable (n, &block);
    if (table == nullptr)
        return nullptr;

    auto* entry = static_cast<TwiddleCacheEntry*> (allocOrLog (sizeof (TwiddleCacheEntry)));
    if (entry == nullptr)
    {
        hookedFree (block);
        return nullptr;
    }
    entry->next = twiddleCache.load (std::memory_order_relaxed);
    entry->n = n;
    entry->table = table;
    entry->block = block;
    twiddleCache.store (entry, std::memory_order_release);
    return table;
}

void releaseFftTables()
{
    const std::lock_guard<std::mutex> lock (twiddleCacheLock);
    TwiddleCacheEntry* entry = twiddleCache.exchange (nullptr, std::memory_order_acq_rel);
    while (entry != nullptr)
    {
        TwiddleCacheEntry* next = entry->next;
        hookedFree (entry->block);
        hookedFree (entry);
        entry = next;
    }
}

std::vector<int> cachedFftSizes()
{
    std::vector<int> sizes;
    for (const TwiddleCacheEntry* e = twiddleCache.load (std::memory_order_acquire); e != nullptr; e = e->next)
        sizes.push_back (e->n);
    return sizes;
}

void complexFftDif (ComplexFloat* z, int N, const ComplexFloat* table)
{
    if (z == nullptr || table == nullptr || ! isPowerOfTwo (N))
        return;
    complexFftDifPlain (z, N, table, false);
}

void bitReversePermute (ComplexFloat* z, int N)
{
    if (z == nullptr || ! isPowerOfTwo (N))
        return;
    bitReversePlain (z, N);
}

void realFftSplit (ComplexFloat* work, int n, int direction, const ComplexFloat* table)
{
    if (work == nullptr || table == nullptr || ! isPowerOfTwo (n) || n < 4
        || (direction != 1 && direction != -1))
        return;

    const int N = n / 2;
    if (direction == 1)
        work[N] = work[0];

    ComplexFloat z0, zN;
    splitPair (work[0], work[N], splitCoefficients (table[0], direction), z0, zN);
    work[0] = z0;
    work[N] = zN;
    splitPairs (work, n, direction, table, 1.0f, 1.0f);

    for (int i = 1; i <= n / 4; ++i)
    {
        work[n - i] = { work[i].re, -work[i].im };
        work[N + i] = { work[N - i].re, -work[N - i].im };
    }
}

bool realFftForward (float* data, int n)
{
    if (data == nullptr || ! isPowerOfTwo (n))
        return false;
    if (n == 1)
        return true;
    if (n == 2)
    {
        const float x0 = data[0], x1 = data[1];
        data[0] = x0 + x1;
        data[1] = x0 - x1;
        return true;
    }

    const ComplexFloat* table = getTwiddleTable (n);
    if (table == nullptr)
        return false;

    if (n / 2 < fastFftMinComplexSize)
        forwardPlain (data, n, table);
    else
        kernelsOf (currentPath())->forward (data, fftTwiddleLayout (table, n));
    return true;
}

bool realFftInverse (float* data, int n)
{
    if (data == nullptr || ! isPowerOfTwo (n))
        return false;
    if (n == 1)
        return true;
    if (n == 2)
    {
        const float X0 = data[0], X1 = data[1];
        data[0] = (X0 + X1) * 0.5f;
        data[1] = (X0 - X1) * 0.5f;
        return true;
    }

    const ComplexFloat* table = getTwiddleTable (n);
    if (table == nullptr)
        return false;

    if (n / 2 < fastFftMinComplexSize)
        inversePlain (data, n, table);
    else
        kernelsOf (currentPath())->inverse (data, fftTwiddleLayout (table, n));
    return true;
}
