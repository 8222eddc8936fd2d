// The fast transforms for every x86-64 processor: SSE2 registers of two complex values.
// On other processors the same body runs on plain pairs of floats.
#include "analysis/FftKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
#if defined(__SSE2__)
// The operation set that the shared transform body takes as its template argument. A register
// holds two complex values interleaved as re, im, re, im, so lanes 0 and 2 are real parts and
// lanes 1 and 3 imaginary ones.
struct Sse2
{
    using Reg = __m128;
    static constexpr int width = 2;

    static Reg load (const ComplexFloat* p) { return _mm_loadu_ps (&p->re); }
    static Reg loadTwiddles (const ComplexFloat* p) { return _mm_loadu_ps (&p->re); }
    static void store (ComplexFloat* p, Reg v) { _mm_storeu_ps (&p->re, v); }
    static Reg add (Reg a, Reg b) { return _mm_add_ps (a, b); }
    static Reg sub (Reg a, Reg b) { return _mm_sub_ps (a, b); }
    static Reg mul (Reg a, Reg b) { return _mm_mul_ps (a, b); }
    static Reg splat (float v) { return _mm_set1_ps (v); }
    static Reg pair (float re, float im) { return _mm_setr_ps (re, im, re, im); }
    static Reg dupRe (Reg v) { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 2, 0, 0)); }
    static Reg dupIm (Reg v) { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 3, 1, 1)); }
    static Reg swapReIm (Reg v) { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 3, 0, 1)); }
    // XOR with -0.0f flips the sign bit of a lane and XOR with 0.0f leaves it alone, so no
    // multiplication is needed and zeros change sign too.
    static Reg negateEven (Reg v) { return _mm_xor_ps (v, _mm_setr_ps (-0.0f, 0.0f, -0.0f, 0.0f)); }
    static Reg negateOdd (Reg v) { return _mm_xor_ps (v, _mm_setr_ps (0.0f, -0.0f, 0.0f, -0.0f)); }
    static Reg conj (Reg v) { return negateOdd (v); }
    static Reg mulJ (Reg v) { return negateEven (swapReIm (v)); }
    static Reg mulMinusJ (Reg v) { return negateOdd (swapReIm (v)); }
    // Swaps the two complex values as whole pairs; re stays ahead of im within each.
    static Reg reverse (Reg v) { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 0, 3, 2)); }
    // SSE2 has no instruction that subtracts in even lanes and adds in odd ones, so the even signs
    // are flipped before a plain add. For (1 + 2j)(3 + 4j): (3, 6) + (-8, 4) = (-5, 10).
    static Reg cmul (Reg a, Reg w) { return add (mul (a, dupRe (w)), negateEven (mul (swapReIm (a), dupIm (w)))); }

    // Column k of the rows at p + rows[0] and p + rows[1], two values each, into x[k].
    static void loadTransposed (Reg (&x)[2], const ComplexFloat* p, const long (&rows)[2])
    {
        const Reg r0 = load (p + rows[0]), r1 = load (p + rows[1]);
        x[0] = _mm_movelh_ps (r0, r1);
        // movehl puts the upper half of its second argument into the lower half of the result,
        // hence r0 comes second to keep the row order.
        x[1] = _mm_movehl_ps (r1, r0);
    }
    // Unlike loadTransposed this does not transpose: register j goes whole to row j.
    static void storeRows (const Reg (&x)[2], ComplexFloat* p, const long (&rows)[2])
    {
        store (p + rows[0], x[0]);
        store (p + rows[1], x[1]);
    }

    // (c0 + c1, c0 - c1) of the two values in a register.
    static Reg sumAndDifference (Reg v)
    {
        // lo is (c0, c0) and hi is (c1, c1); flipping the signs of hi's upper half makes one add
        // yield both results.
        const Reg lo = _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 0, 1, 0));
        const Reg hi = _mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 2, 3, 2));
        return add (lo, _mm_xor_ps (hi, _mm_setr_ps (0.0f, 0.0f, -0.0f, -0.0f)));
    }

    // Two groups of four, two registers each: (x0, x1) (x2, x3) -> (t0 + t2, t0 - t2) (t1 + t3, t1 - t3).
    static void lastRadix4 (Reg* x, bool conjugate)
    {
        // Each pass finishes one group of four. The results stay in the order 0, 2, 1, 3 of their
        // frequencies: the inputs 1, 2, 3, 4 give 10, -2, -2 + 2j, -2 - 2j.
        for (int g = 0; g < 4; g += 2)
        {
            const Reg s = add (x[g], x[g + 1]);               // (t0, t2)
            const Reg d = sub (x[g], x[g + 1]);               // (t1, x1 - x3)
            // Only the upper value is multiplied by -j: its parts trade places, then the new
            // imaginary part changes sign, (re, im) -> (im, -re).
            const Reg dt = _mm_xor_ps (_mm_shuffle_ps (d, d, _MM_SHUFFLE (2, 3, 1, 0)),
                                       _mm_setr_ps (0.0f, 0.0f, 0.0f, -0.0f)); // (t1, t3)
            x[g] = sumAndDifference (s);
            x[g + 1] = sumAndDifference (dt);
            if (conjugate)
            {
                x[g] = conj (x[g]);
                x[g + 1] = conj (x[g + 1]);
            }
        }
    }
};
using Portable = Sse2;
#else
// One complex value per "register".
struct Scalar
{
    using Reg = ComplexFloat;
    static constexpr int width = 1;

    static Reg load (const ComplexFloat* p) { return *p; }
    static Reg loadTwiddles (const ComplexFloat* p) { return *p; }
    static void store (ComplexFloat* p, Reg v) { *p = v; }
    static Reg add (Reg a, Reg b) { return { a.re + b.re, a.im + b.im }; }
    static Reg sub (Reg a, Reg b) { return { a.re - b.re, a.im - b.im }; }
    // Part by part, not the complex product, which is cmul; with a splat factor it scales both
    // parts alike.
    static Reg mul (Reg a, Reg b) { return { a.re * b.re, a.im * b.im }; }
    static Reg splat (float v) { return { v, v }; }
    static Reg pair (float re, float im) { return { re, im }; }
    static Reg dupRe (Reg v) { return { v.re, v.re }; }
    static Reg dupIm (Reg v) { return { v.im, v.im }; }
    static Reg conj (Reg v) { return { v.re, -v.im }; }
    static Reg mulJ (Reg v) { return { -v.im, v.re }; }
    static Reg mulMinusJ (Reg v) { return { v.im, -v.re }; }
    static Reg reverse (Reg v) { return v; }
    static Reg cmul (Reg a, Reg w) { return { a.re * w.re - a.im * w.im, a.im * w.re + a.re * w.im }; }
    static void loadTransposed (Reg (&x)[1], const ComplexFloat* p, const long (&rows)[1]) { x[0] = p[rows[0]]; }
    static void storeRows (const Reg (&x)[1], ComplexFloat* p, const long (&rows)[1]) { p[rows[0]] = x[0]; }

    // Here x holds a single group, one value per register, and the results take the same 0, 2, 1,
    // 3 order as in the SSE2 version.
    static void lastRadix4 (Reg* x, bool conjugate)
    {
        const Reg t0 = add (x[0], x[2]), t1 = sub (x[0], x[2]);
        const Reg t2 = add (x[1], x[3]), t3 = mulMinusJ (sub (x[1], x[3]));
        const Reg y[4] = { add (t0, t2), sub (t0, t2), add (t1, t3), sub (t1, t3) };
        for (int k = 0; k < 4; ++k)
            x[k] = conjugate ? conj (y[k]) : y[k];
    }
};
using Portable = Scalar;
#endif

#include "analysis/FftKernelBody.h"

// One instantiation serves data at any alignment, because the SSE2 loads and stores are the
// unaligned kind.
void forwardPortable (float* data, const FftTwiddleLayout& layout) { forwardTransform<Portable> (data, layout); }
void inversePortable (float* data, const FftTwiddleLayout& layout) { inverseTransform<Portable> (data, layout); }
} // namespace

// The initialisers follow the field order of FftKernels, forward first; both have the same
// signature, so the compiler would not notice a swap.
const FftKernels fftKernelsPortable { forwardPortable, inversePortable };
