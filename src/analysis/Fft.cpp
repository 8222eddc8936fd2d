// Real FFT of n samples through a complex FFT of N = n/2 values.
//
//   forward:  pack x into N complex values  ->  complexFftDif  ->  bitReversePermute
//             ->  realFftSplit(+1)  (A/B coefficients pair bin k with bin N-k)
//   inverse:  realFftSplit(-1), conjugate and scale by 1/N  ->  complexFftDif
//             ->  bitReversePermute  ->  conjugate
//
// The transforms run in place in the caller's n floats: bin N (Nyquist) is carried
// in data[1] beside the DC value, so no work array is needed and the only memory a
// transform ever asks for is its size's twiddle table.
//
// Each cached table holds the n twiddles w(i) = e^(-j 2 pi i/n) followed by the same
// factors regrouped per butterfly stage (span b uses w(a n/b), a = 0 .. b/2-1, stored
// contiguously), so that every stage walks its twiddles with unit stride.
#include "analysis/Fft.h"

#include "common/HookedAlloc.h"
#include "log/Log.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

TwiddleCacheEntry* twiddleCache = nullptr;

// The analysis transforms on several threads at once; the cache's list is changed and
// walked under this lock (a table, once built, is never changed until released).
static std::mutex twiddleCacheLock;

namespace
{
constexpr double twoPi = 6.283185307179586;

// Stages with a span above this many complex values run as whole-array passes; the
// rest run block by block on pieces small enough to stay in the cache.
constexpr int cacheBlockSpan = 2048;

bool isPowerOfTwo (int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

// Twiddles of the stage with span b, for a table of size n = 2N.
const ComplexFloat* stageTwiddles (const ComplexFloat* table, int N, int b)
{
    return table + 2 * N + (N - b);
}

void* allocOrLog (std::size_t numBytes)
{
    void* block = hookedAlloc (numBytes);
    if (block == nullptr && logLevel > 0)
        logMessage ("fft", "fft: can't allocate %ld bytes", static_cast<long> (numBytes));
    return block;
}

// ---- butterflies ------------------------------------------------------------------------

// x, y <- x + y, (x - y) w
inline void butterfly (ComplexFloat& x, ComplexFloat& y, ComplexFloat w)
{
    const float dr = x.re - y.re, di = x.im - y.im;
    x.re += y.re;
    x.im += y.im;
    y.re = dr * w.re - di * w.im;
    y.im = dr * w.im + di * w.re;
}

// count butterflies between x[a] and y[a] with twiddle w[a].
void butterflyRun (ComplexFloat* x, ComplexFloat* y, const ComplexFloat* w, int count)
{
    int a = 0;
#if defined(__SSE2__)
    // Two complex values per register: (re0, im0, re1, im1). The products are the same
    // single-precision operations as in the scalar butterfly.
    const __m128 negateEven = _mm_castsi128_ps (_mm_set_epi32 (0, INT32_MIN, 0, INT32_MIN));
    for (; a + 2 <= count; a += 2)
    {
        float* px = &x[a].re;
        float* py = &y[a].re;
        const __m128 u = _mm_loadu_ps (px);
        const __m128 v = _mm_loadu_ps (py);
        const __m128 wv = _mm_loadu_ps (&w[a].re);
        _mm_storeu_ps (px, _mm_add_ps (u, v));
        const __m128 d = _mm_sub_ps (u, v);
        const __m128 wr = _mm_shuffle_ps (wv, wv, _MM_SHUFFLE (2, 2, 0, 0));
        const __m128 wi = _mm_shuffle_ps (wv, wv, _MM_SHUFFLE (3, 3, 1, 1));
        const __m128 dSwapped = _mm_shuffle_ps (d, d, _MM_SHUFFLE (2, 3, 0, 1));
        const __m128 cross = _mm_xor_ps (_mm_mul_ps (dSwapped, wi), negateEven);
        _mm_storeu_ps (py, _mm_add_ps (_mm_mul_ps (d, wr), cross));
    }
#endif
    for (; a < count; ++a)
        butterfly (x[a], y[a], w[a]);
}

// One radix-2 stage of span b over z[0..N-1]; tw are the stage's b/2 twiddles.
void difStage (ComplexFloat* z, int N, int b, const ComplexFloat* tw)
{
    const int h = b / 2;
    for (int g = 0; g < N; g += b)
        butterflyRun (z + g, z + g + h, tw, h);
}

// Two stages (spans b and b/2) in one pass over the data. The butterflies and their
// order within each element are those of two separate radix-2 stages.
void difStagePair (ComplexFloat* z, int N, int b, const ComplexFloat* twB, const ComplexFloat* twHalf)
{
    const int q = b / 4;
    for (int g = 0; g < N; g += b)
    {
        ComplexFloat* z0 = z + g;
        ComplexFloat* z1 = z0 + q;
        ComplexFloat* z2 = z1 + q;
        ComplexFloat* z3 = z2 + q;
        // Strips of a few values keep the four streams in registers/L1 between stages.
        constexpr int strip = 64;
        for (int a = 0; a < q; a += strip)
        {
            const int len = q - a < strip ? q - a : strip;
            butterflyRun (z0 + a, z2 + a, twB + a, len);
            butterflyRun (z1 + a, z3 + a, twB + q + a, len);
            butterflyRun (z0 + a, z1 + a, twHalf + a, len);
            butterflyRun (z2 + a, z3 + a, twHalf + a, len);
        }
    }
}

// The last stage (span 2, twiddle 1), optionally conjugating its outputs.
void difLastStage (ComplexFloat* z, int N, bool conjugate)
{
    const float sign = conjugate ? -1.0f : 1.0f;
    for (int g = 0; g < N; g += 2)
    {
        const ComplexFloat u = z[g], v = z[g + 1];
        z[g] = { u.re + v.re, sign * (u.im + v.im) };
        z[g + 1] = { u.re - v.re, sign * (u.im - v.im) };
    }
}

// Stages of span `from` down to 4 on z[0..N-1], two at a time where possible.
void difStagesDownTo4 (ComplexFloat* z, int N, int from, const ComplexFloat* table, int tableN)
{
    int b = from;
    for (; b >= 8; b /= 4)
        difStagePair (z, N, b, stageTwiddles (table, tableN, b), stageTwiddles (table, tableN, b / 2));
    if (b == 4)
        difStage (z, N, 4, stageTwiddles (table, tableN, 4));
}

void complexFftDifImpl (ComplexFloat* z, int N, const ComplexFloat* table, bool conjugateOutput)
{
    if (N < 2)
    {
        if (N == 1 && conjugateOutput)
            z[0].im = -z[0].im;
        return;
    }

    // Whole-array passes while a span is larger than a cache block (pairs of stages,
    // one single stage first if the count is odd).
    int b = N;
    int bigStages = 0;
    for (int s = N; s > cacheBlockSpan; s /= 2)
        ++bigStages;
    if (bigStages % 2 == 1)
    {
        difStage (z, N, b, stageTwiddles (table, N, b));
        b /= 2;
    }
    for (; b > cacheBlockSpan; b /= 4)
        difStagePair (z, N, b, stageTwiddles (table, N, b), stageTwiddles (table, N, b / 2));

    // The remaining stages block by block, each block staying in the cache.
    for (int g = 0; g < N; g += b)
    {
        if (b >= 4)
            difStagesDownTo4 (z + g, b, b, table, N);
        difLastStage (z + g, b, conjugateOutput);
    }
}

// ---- bit reversal -------------------------------------------------------------------------

void bitReverseImpl (ComplexFloat* z, int N, bool conjugate)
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
    if (conjugate)
        for (int i = 0; i < N; ++i)
            z[i].im = -z[i].im;
}

// ---- split / merge --------------------------------------------------------------------------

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
// imaginary part by imSign as well (-1 conjugates), which folds the inverse's conjugate-
// and-scale pass into the merge.
void splitPairs (ComplexFloat* z, int n, int direction, const ComplexFloat* table, float scale,
                 float imSign)
{
    const int N = n / 2;
    for (int i = 1; i <= n / 4; ++i)
    {
        const SplitCoefficients k = splitCoefficients (table[i], direction);
        ComplexFloat zi, zni;
        splitPair (z[i], z[N - i], k, zi, zni);
        // At i = n/4 both results land on the same element; the second is the one kept.
        z[i] = { zi.re * scale, imSign * zi.im * scale };
        z[N - i] = { zni.re * scale, imSign * zni.im * scale };
    }
}

const ComplexFloat* buildTable (int n)
{
    const int N = n / 2;
    // n twiddles, then N-1 stage twiddles (spans N .. 2), rounded up to N.
    const std::size_t count = static_cast<std::size_t> (n) + static_cast<std::size_t> (N > 0 ? N : 1);
    auto* table = static_cast<ComplexFloat*> (allocOrLog (count * sizeof (ComplexFloat)));
    if (table == nullptr)
        return nullptr;

    for (int i = 0; i < n; ++i)
    {
        const double angle = twoPi * static_cast<double> (i) / static_cast<double> (n);
        table[i] = { static_cast<float> (std::cos (angle)), static_cast<float> (-std::sin (angle)) };
    }
    for (int b = N; b >= 2; b /= 2)
    {
        ComplexFloat* stage = table + n + (N - b);
        const int stride = n / b;
        for (int a = 0; a < b / 2; ++a)
            stage[a] = table[a * stride];
    }
    if (N < 2)
        table[n] = { 1.0f, 0.0f };
    return table;
}
} // namespace

// ---- public interface ------------------------------------------------------------------------

const ComplexFloat* getTwiddleTable (int n)
{
    if (! isPowerOfTwo (n) || n < 2)
        return nullptr;

    const std::lock_guard<std::mutex> lock (twiddleCacheLock);
    for (TwiddleCacheEntry* e = twiddleCache; e != nullptr; e = e->next)
        if (e->n == n)
        {
            if (e->table != nullptr)
                return e->table;
            break;
        }

    const ComplexFloat* table = buildTable (n);
    if (table == nullptr)
        return nullptr;

    auto* entry = static_cast<TwiddleCacheEntry*> (allocOrLog (sizeof (TwiddleCacheEntry)));
    if (entry == nullptr)
    {
        hookedFree (const_cast<ComplexFloat*> (table));
        return nullptr;
    }
    entry->next = twiddleCache;
    entry->n = n;
    entry->table = const_cast<ComplexFloat*> (table);
    twiddleCache = entry;
    return table;
}

void releaseFftTables()
{
    const std::lock_guard<std::mutex> lock (twiddleCacheLock);
    while (twiddleCache != nullptr)
    {
        TwiddleCacheEntry* next = twiddleCache->next;
        hookedFree (twiddleCache->table);
        hookedFree (twiddleCache);
        twiddleCache = next;
    }
}

void complexFftDif (ComplexFloat* z, int N, const ComplexFloat* table)
{
    if (z == nullptr || table == nullptr || ! isPowerOfTwo (N))
        return;
    complexFftDifImpl (z, N, table, false);
}

void bitReversePermute (ComplexFloat* z, int N)
{
    if (z == nullptr || ! isPowerOfTwo (N))
        return;
    bitReverseImpl (z, N, false);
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

    const int N = n / 2;
    auto* z = reinterpret_cast<ComplexFloat*> (data);
    complexFftDifImpl (z, N, table, false);
    bitReverseImpl (z, N, false);

    // Bin 0 pairs with itself; its two results are DC and Nyquist, both real.
    ComplexFloat dc, nyquist;
    splitPair (z[0], z[0], splitCoefficients (table[0], 1), dc, nyquist);
    splitPairs (z, n, 1, table, 1.0f, 1.0f);
    data[0] = dc.re;
    data[1] = nyquist.re;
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

    const int N = n / 2;
    auto* z = reinterpret_cast<ComplexFloat*> (data);
    const float scale = static_cast<float> (2.0 / static_cast<double> (n));

    // Merge, conjugate and scale by 1/N in one pass; then the forward complex transform
    // and a final conjugation make the inverse.
    ComplexFloat merged0, unused;
    splitPair ({ data[0], 0.0f }, { data[1], 0.0f }, splitCoefficients (table[0], -1), merged0, unused);
    splitPairs (z, n, -1, table, scale, -1.0f);
    z[0] = { merged0.re * scale, -merged0.im * scale };

    complexFftDifImpl (z, N, table, true);
    bitReverseImpl (z, N, false);
    return true;
}
