// The body of the fast real transforms, written once over a register type S and included
// inside an unnamed namespace by each kernel file (so every instruction set gets its own
// copy and no function of one is ever linked into the other). No standard-library inline
// function is called here for the same reason.
//
// S provides: Reg, width (complex values per register), load/store (unaligned; of the
// caller's data), loadTwiddles (from a stage's twiddle array, which starts on a multiple
// of 32 bytes, so a register of them never straddles two cache lines), add, sub, mul (lane
// by lane), cmul (complex product by a twiddle register), mulJ (times j), mulMinusJ (times
// -j), conj, dupRe/dupIm (each lane's real or imaginary part in both of its floats),
// reverse (the complex values in reverse order), splat (one float everywhere), pair (re,
// im repeated), loadTransposed (width rows of width values, given by their offsets, into
// registers holding the columns), storeRows (registers to rows given by their offsets),
// and lastRadix4 (the twiddle-free radix-4 stage of span 4 on the 4 * width consecutive
// complex values in four registers, conjugating its results when asked).
//
// Complex transform: radix-4 decimation in frequency, natural-order input, bit-reversed
// output, the same result as the radix-2 steps of Fft.cpp (a radix-4 stage of span b is
// exactly the radix-2 stages of spans b and b/2, so any grouping of the stages gives the
// same values in the same places). Each pass over the array costs a trip through the
// cache (or memory) for every value, so stages are grouped to make few passes:
//   - when log2 N is odd, the radix-2 stage of span N and the radix-4 stage of span N/2
//     run as one radix-8 pass (for N = 32, too small to leave blocks of 16, as two passes);
//   - then radix-4 stages down to span 64, and the stages of spans 16 and 4 together on
//     the 16 values of a group while they are in registers.
// Spans above one cache block are split depth first, so each block of the array is
// finished while it is in the cache.

// Largest span, in complex values, whose remaining stages run in one go (32 KiB of data).
constexpr int blockSpan = 4096;

// The radix-4 butterfly on registers, with its three twiddles: x0 .. x3 = values a, a + q,
// a + 2q, a + 3q of a group of span b = 4q; results in the same places.
template <typename S>
inline void radix4Butterfly (typename S::Reg& x0, typename S::Reg& x1, typename S::Reg& x2,
                             typename S::Reg& x3, const ComplexFloat* w1, const ComplexFloat* w2,
                             const ComplexFloat* w3)
{
    using Reg = typename S::Reg;
    const Reg t0 = S::add (x0, x2), t1 = S::sub (x0, x2);
    const Reg t2 = S::add (x1, x3), t3 = S::mulMinusJ (S::sub (x1, x3));
    x0 = S::add (t0, t2);
    x1 = S::cmul (S::sub (t0, t2), S::loadTwiddles (w2));
    x2 = S::cmul (S::add (t1, t3), S::loadTwiddles (w1));
    x3 = S::cmul (S::sub (t1, t3), S::loadTwiddles (w3));
}

// The radix-2 stage of span N alone (N = 32).
template <typename S>
void radix2Stage (ComplexFloat* z, int N, const ComplexFloat* w)
{
    const int h = N / 2;
    for (int a = 0; a < h; a += S::width)
    {
        const typename S::Reg x0 = S::load (z + a), x1 = S::load (z + a + h);
        S::store (z + a, S::add (x0, x1));
        S::store (z + a + h, S::cmul (S::sub (x0, x1), S::loadTwiddles (w + a)));
    }
}

// The radix-2 stage of span N (twiddles w2) and the radix-4 stage of span N/2 (tw4) in one
// pass: the eight values a + k N/8 meet only each other in both stages.
template <typename S>
void radix8Stage (ComplexFloat* z, int N, const ComplexFloat* w2, const ComplexFloat* tw4)
{
    using Reg = typename S::Reg;
    const int e = N / 8;   // q of the radix-4 stage
    for (int a = 0; a < e; a += S::width)
    {
        Reg x[8];
        for (int k = 0; k < 8; ++k)
            x[k] = S::load (z + a + k * e);
        for (int k = 0; k < 4; ++k)
        {
            const Reg sum = S::add (x[k], x[k + 4]);
            x[k + 4] = S::cmul (S::sub (x[k], x[k + 4]), S::loadTwiddles (w2 + a + k * e));
            x[k] = sum;
        }
        for (int half = 0; half < 8; half += 4)
            radix4Butterfly<S> (x[half], x[half + 1], x[half + 2], x[half + 3], tw4 + a, tw4 + e + a,
                                tw4 + 2 * e + a);
        for (int k = 0; k < 8; ++k)
            S::store (z + a + k * e, x[k]);
    }
}

// One radix-4 stage of span b (q = b/4 >= width) over z[0 .. length-1]; tw holds the
// three twiddle arrays of the stage.
template <typename S>
void radix4Stage (ComplexFloat* z, int length, int b, const ComplexFloat* tw)
{
    using Reg = typename S::Reg;
    const int q = b / 4;
    for (int g = 0; g < length; g += b)
    {
        ComplexFloat* z0 = z + g;
        for (int a = 0; a < q; a += S::width)
        {
            Reg x0 = S::load (z0 + a), x1 = S::load (z0 + q + a);
            Reg x2 = S::load (z0 + 2 * q + a), x3 = S::load (z0 + 3 * q + a);
            radix4Butterfly<S> (x0, x1, x2, x3, tw + a, tw + q + a, tw + 2 * q + a);
            S::store (z0 + a, x0);
            S::store (z0 + q + a, x1);
            S::store (z0 + 2 * q + a, x2);
            S::store (z0 + 3 * q + a, x3);
        }
    }
}

// The stages of span 16 (twiddles tw16) and 4 on every group of 16 values of
// z[0 .. length-1], conjugating the results when asked: 16 / width registers, the span-16
// butterflies across their quarters, then S::lastRadix4 on each run of four registers.
template <typename S>
void lastTwoStages (ComplexFloat* z, int length, const ComplexFloat* tw16, bool conjugate)
{
    using Reg = typename S::Reg;
    constexpr int registers = 16 / S::width, quarter = registers / 4;
    for (int g = 0; g < length; g += 16)
    {
        Reg x[registers];
        for (int r = 0; r < registers; ++r)
            x[r] = S::load (z + g + r * S::width);
        for (int r = 0; r < quarter; ++r)
        {
            const int a = r * S::width;
            radix4Butterfly<S> (x[r], x[r + quarter], x[r + 2 * quarter], x[r + 3 * quarter], tw16 + a,
                                tw16 + 4 + a, tw16 + 8 + a);
        }
        for (int r = 0; r < registers; r += 4)
            S::lastRadix4 (x + r, conjugate);
        for (int r = 0; r < registers; ++r)
            S::store (z + g + r * S::width, x[r]);
    }
}

// Every stage from span b (at least 16, log2 b even) down to 4 on z[0 .. b-1].
template <typename S>
void radix4Block (ComplexFloat* z, int b, int log2b, const FftTwiddleLayout& t, bool conjugate)
{
    if (b > blockSpan)
    {
        radix4Stage<S> (z, b, b, t.radix4[log2b]);
        const int quarter = b / 4;
        for (int k = 0; k < 4; ++k)
            radix4Block<S> (z + k * quarter, quarter, log2b - 2, t, conjugate);
        return;
    }
    for (int s = b, log2s = log2b; s >= 64; s /= 4, log2s -= 2)
        radix4Stage<S> (z, b, s, t.radix4[log2s]);
    lastTwoStages<S> (z, b, t.radix4[4], conjugate);
}

template <typename S>
void complexDif (ComplexFloat* z, const FftTwiddleLayout& t, bool conjugate)
{
    const int N = t.N;
    if (t.log2N % 2 == 0)
    {
        radix4Block<S> (z, N, t.log2N, t, conjugate);
        return;
    }
    if (N >= 128)
    {
        radix8Stage<S> (z, N, t.radix2, t.radix4[t.log2N - 1]);
        for (int g = 0; g < N; g += N / 8)
            radix4Block<S> (z + g, N / 8, t.log2N - 3, t, conjugate);
        return;
    }
    radix2Stage<S> (z, N, t.radix2);
    for (int g = 0; g < N; g += N / 2)
        radix4Block<S> (z + g, N / 2, t.log2N - 1, t, conjugate);
}

// ---- bit reversal -----------------------------------------------------------------------------

struct ByteReversal
{
    unsigned char r[256];
    constexpr ByteReversal() : r()
    {
        for (int i = 0; i < 256; ++i)
        {
            int v = 0;
            for (int k = 0; k < 8; ++k)
                v |= ((i >> k) & 1) << (7 - k);
            r[i] = static_cast<unsigned char> (v);
        }
    }
};
constexpr ByteReversal byteReversal;

inline unsigned reverseBits (unsigned x, int bits)
{
    const unsigned full = static_cast<unsigned> (byteReversal.r[x & 255]) << 24
                        | static_cast<unsigned> (byteReversal.r[(x >> 8) & 255]) << 16
                        | static_cast<unsigned> (byteReversal.r[(x >> 16) & 255]) << 8
                        | static_cast<unsigned> (byteReversal.r[(x >> 24) & 255]);
    return bits == 0 ? 0u : full >> (32 - bits);
}

// Index i = (h, m, l), with h and l of e bits each (e = 3, fewer for the smallest sizes):
// its partner is (rev l, rev m, rev h). Seen as tiles, the 2^e x 2^e values of one m, in rows
// of stride N/2^e, go transposed into the tile of rev m, rows and columns taken in
// bit-reversed order; the swaps of a tile pair stay in the cache instead of striding over
// the whole array. Rows of a tile lie a multiple of 4 KiB apart, in the same cache set:
// rows of 8 values (64 bytes, one or two lines) keep a tile pair within the set's ways,
// where rows of 16 measured a third slower.
//
// Inside a tile a register of width w = 2^v takes w columns of one row. Rows h whose low
// e - v bits are the same (hb) and whose top v bits (hh) run over all values land in w
// neighbouring columns of the partner tile, rev h = (rev hb, rev hh): w such rows, read in
// bit-reversed order and transposed, are w whole registers of the partner tile. The partner
// of that w x w block is the block at the places it is written to, so the two are read
// first and written crosswise; a block that is its own partner is transposed in place.
template <typename S>
void bitReverse (ComplexFloat* z, int log2N)
{
    using Reg = typename S::Reg;
    constexpr int w = S::width;
    constexpr int laneBits = w == 1 ? 0 : w == 2 ? 1 : 2;
    static_assert ((1 << laneBits) == w, "a register holds 1, 2 or 4 complex values");

    const int edgeBits = log2N / 2 < 3 ? log2N / 2 : 3;   // at least laneBits: N >= 16
    const int blockBits = edgeBits - laneBits, blocks = 1 << blockBits;
    const int middleBits = log2N - 2 * edgeBits;
    const long rowStride = 1L << (log2N - edgeBits);
    // Offset of row rev(j) * blocks of a block, j = 0 .. w-1 (a register's lanes).
    long laneRows[w];
    for (unsigned j = 0; j < static_cast<unsigned> (w); ++j)
        laneRows[j] = static_cast<long> (reverseBits (j, laneBits)) * blocks * rowStride;

    for (unsigned m = 0; m < (1u << middleBits); ++m)
    {
        const unsigned mr = reverseBits (m, middleBits);
        if (mr < m)
            continue;
        ComplexFloat* tile = z + (static_cast<long> (m) << edgeBits);
        ComplexFloat* partnerTile = z + (static_cast<long> (mr) << edgeBits);
        for (unsigned lb = 0; lb < static_cast<unsigned> (blocks); ++lb)
            for (unsigned hb = 0; hb < static_cast<unsigned> (blocks); ++hb)
            {
                // The partner block: rows (rev lb) + hh blocks, columns (rev hb) w ...
                const unsigned phb = reverseBits (lb, blockBits), plb = reverseBits (hb, blockBits);
                if (m == mr && phb * blocks + plb < hb * blocks + lb)
                    continue;   // swapped already, from the partner's side
                ComplexFloat* a = tile + hb * rowStride + lb * w;
                ComplexFloat* b = partnerTile + phb * rowStride + plb * w;
                Reg x[w], y[w];
                S::loadTransposed (x, a, laneRows);
                S::loadTransposed (y, b, laneRows);
                S::storeRows (x, b, laneRows);
                S::storeRows (y, a, laneRows);
            }
    }
}

// ---- split / merge --------------------------------------------------------------------------

// The pair (bin i, bin N-i), as in Fft.cpp's splitPair.
inline void splitPairScalar (ComplexFloat Z, ComplexFloat P, float b, float c, float d, ComplexFloat& zi,
                             ComplexFloat& zni)
{
    zi = { (P.re * c - d * P.im) + (b * Z.re - d * Z.im), (-d * P.re - c * P.im) + (b * Z.im + d * Z.re) };
    zni = { (c * Z.re + d * Z.im) + (d * P.im + b * P.re), (b * P.im - d * P.re) + (-c * Z.im + d * Z.re) };
}

// Pairs i = 1 .. n/4 of the split (direction +1) or merge (-1), every result times scale
// and its imaginary part times imSign as well. With b = (1 + w.im)/2, c = 1 - b,
// d = -direction w.re/2, w = table[i]:
//   z[i]   <- b Z + c conj(P) + d j (Z - conj(P))
//   z[N-i] <- b P + c conj(Z) - d j (P - conj(Z))          (Z = z[i], P = z[N-i] before)
// A register takes width consecutive i and the mirrored values in reverse order.
template <typename S>
void splitPairs (ComplexFloat* z, const FftTwiddleLayout& t, int direction, float scale, float imSign)
{
    using Reg = typename S::Reg;
    const int N = t.N, quarter = t.n / 4;
    const ComplexFloat* w = t.table;
    const Reg half = S::splat (0.5f), one = S::splat (1.0f);
    const Reg dFactor = S::splat (-static_cast<float> (direction) * 0.5f);
    const Reg outScale = S::pair (scale, imSign * scale);

    int i = 1;
    for (; i + S::width - 1 < N - i - S::width + 1; i += S::width)
    {
        const Reg W = S::load (w + i);
        const Reg b = S::mul (S::add (S::dupIm (W), one), half);
        const Reg c = S::sub (one, b);
        const Reg d = S::mul (S::dupRe (W), dFactor);
        ComplexFloat* mirror = z + N - i - S::width + 1;
        const Reg Z = S::load (z + i);
        const Reg P = S::reverse (S::load (mirror));
        const Reg Pc = S::conj (P), Zc = S::conj (Z);
        const Reg zi = S::add (S::add (S::mul (b, Z), S::mul (c, Pc)), S::mul (d, S::mulJ (S::sub (Z, Pc))));
        const Reg zni = S::sub (S::add (S::mul (b, P), S::mul (c, Zc)), S::mul (d, S::mulJ (S::sub (P, Zc))));
        S::store (z + i, S::mul (zi, outScale));
        S::store (mirror, S::reverse (S::mul (zni, outScale)));
    }
    for (; i <= quarter; ++i)
    {
        const float b = (1.0f + w[i].im) / 2.0f;
        const float c = 1.0f - b;
        const float d = -static_cast<float> (direction) * w[i].re / 2.0f;
        ComplexFloat zi, zni;
        splitPairScalar (z[i], z[N - i], b, c, d, zi, zni);
        // At i = n/4 both results land on the same element; the second is the one kept.
        z[i] = { zi.re * scale, imSign * zi.im * scale };
        z[N - i] = { zni.re * scale, imSign * zni.im * scale };
    }
}

// ---- the transforms ---------------------------------------------------------------------------

// C is the register access of the complex transform: S, or for data off a register
// boundary one that keeps the complex transform's aligned accesses from straddling cache
// lines (FftKernelsAvx2.cpp). The reordering has its own row accesses, and the split's
// start one value in, on no boundary whatever the data's, so both keep S.
template <typename S, typename C = S>
void forwardTransform (float* data, const FftTwiddleLayout& t)
{
    auto* z = reinterpret_cast<ComplexFloat*> (data);
    complexDif<C> (z, t, false);
    bitReverse<S> (z, t.log2N);

    // Bin 0 pairs with itself (w = 1: b = c = 1/2, d = -1/2): DC and Nyquist, both real.
    ComplexFloat dc, nyquist;
    splitPairScalar (z[0], z[0], 0.5f, 0.5f, -0.5f, dc, nyquist);
    splitPairs<S> (z, t, 1, 1.0f, 1.0f);
    data[0] = dc.re;
    data[1] = nyquist.re;
}

// Merge, conjugate and scale by 1/N in one pass; the forward complex transform with a
// conjugating last stage and the reordering make the inverse.
template <typename S, typename C = S>
void inverseTransform (float* data, const FftTwiddleLayout& t)
{
    auto* z = reinterpret_cast<ComplexFloat*> (data);
    const float scale = static_cast<float> (2.0 / static_cast<double> (t.n));
    ComplexFloat merged0, unused;
    splitPairScalar ({ data[0], 0.0f }, { data[1], 0.0f }, 0.5f, 0.5f, 0.5f, merged0, unused);
    splitPairs<S> (z, t, -1, scale, -1.0f);
    z[0] = { merged0.re * scale, -merged0.im * scale };

    complexDif<C> (z, t, true);
    bitReverse<S> (z, t.log2N);
}
