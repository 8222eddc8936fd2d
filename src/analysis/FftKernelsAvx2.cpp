// The fast transforms for processors with AVX2 and FMA: registers of four complex values.
// This file alone is compiled with -mavx2 -mfma; Fft.cpp calls into it only after asking
// the processor, so the program still runs on any x86-64.
#include "analysis/FftKernels.h"

#if defined(QUORVEL_FFT_HAS_AVX2)
#include <cstdint>
#include <immintrin.h>

namespace
{
struct Avx2
{
    using Reg = __m256;
    static constexpr int width = 4;

    static Reg load (const ComplexFloat* p) { return _mm256_loadu_ps (&p->re); }
    static Reg loadTwiddles (const ComplexFloat* p) { return _mm256_loadu_ps (&p->re); }
    static void store (ComplexFloat* p, Reg v) { _mm256_storeu_ps (&p->re, v); }
    static Reg add (Reg a, Reg b) { return _mm256_add_ps (a, b); }
    static Reg sub (Reg a, Reg b) { return _mm256_sub_ps (a, b); }
    static Reg mul (Reg a, Reg b) { return _mm256_mul_ps (a, b); }
    static Reg splat (float v) { return _mm256_set1_ps (v); }
    static Reg pair (float re, float im) { return _mm256_setr_ps (re, im, re, im, re, im, re, im); }
    static Reg dupRe (Reg v) { return _mm256_moveldup_ps (v); }
    static Reg dupIm (Reg v) { return _mm256_movehdup_ps (v); }
    static Reg swapReIm (Reg v) { return _mm256_permute_ps (v, _MM_SHUFFLE (2, 3, 0, 1)); }
    static Reg evenSigns() { return _mm256_setr_ps (-0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f); }
    static Reg oddSigns() { return _mm256_setr_ps (0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f); }
    static Reg conj (Reg v) { return _mm256_xor_ps (v, oddSigns()); }
    static Reg mulJ (Reg v) { return _mm256_xor_ps (swapReIm (v), evenSigns()); }
    static Reg mulMinusJ (Reg v) { return _mm256_xor_ps (swapReIm (v), oddSigns()); }
    static Reg reverse (Reg v)
    {
        return _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (v), _MM_SHUFFLE (0, 1, 2, 3)));
    }
    static Reg cmul (Reg a, Reg w) { return _mm256_fmaddsub_ps (a, dupRe (w), mul (swapReIm (a), dupIm (w))); }

    // Rows of four complex values (64 bits each) transposed.
    static void transpose (Reg& r0, Reg& r1, Reg& r2, Reg& r3)
    {
        const __m256d a = _mm256_castps_pd (r0), b = _mm256_castps_pd (r1);
        const __m256d c = _mm256_castps_pd (r2), d = _mm256_castps_pd (r3);
        const __m256d t0 = _mm256_unpacklo_pd (a, b), t1 = _mm256_unpackhi_pd (a, b);
        const __m256d t2 = _mm256_unpacklo_pd (c, d), t3 = _mm256_unpackhi_pd (c, d);
        r0 = _mm256_castpd_ps (_mm256_permute2f128_pd (t0, t2, 0x20));
        r1 = _mm256_castpd_ps (_mm256_permute2f128_pd (t1, t3, 0x20));
        r2 = _mm256_castpd_ps (_mm256_permute2f128_pd (t0, t2, 0x31));
        r3 = _mm256_castpd_ps (_mm256_permute2f128_pd (t1, t3, 0x31));
    }

    // Column k of the four rows at p + rows[i], four values each, into x[k]: the halves of
    // rows 0 and 2 (1 and 3) are loaded into one register each, and one unpack of 64-bit
    // lanes pairs them; 16-byte loads never straddle two cache lines.
    static void loadTransposed (Reg (&x)[4], const ComplexFloat* p, const long (&rows)[4])
    {
        const ComplexFloat *r0 = p + rows[0], *r1 = p + rows[1], *r2 = p + rows[2], *r3 = p + rows[3];
        const __m256d a = _mm256_castps_pd (_mm256_loadu2_m128 (&r2->re, &r0->re));
        const __m256d b = _mm256_castps_pd (_mm256_loadu2_m128 (&r3->re, &r1->re));
        const __m256d c = _mm256_castps_pd (_mm256_loadu2_m128 (&r2[2].re, &r0[2].re));
        const __m256d d = _mm256_castps_pd (_mm256_loadu2_m128 (&r3[2].re, &r1[2].re));
        x[0] = _mm256_castpd_ps (_mm256_unpacklo_pd (a, b));
        x[1] = _mm256_castpd_ps (_mm256_unpackhi_pd (a, b));
        x[2] = _mm256_castpd_ps (_mm256_unpacklo_pd (c, d));
        x[3] = _mm256_castpd_ps (_mm256_unpackhi_pd (c, d));
    }

    // x[j] to the row at p + rows[j], in 16-byte halves too: where the rows lie a cache set
    // apart, as in the bit reversal, that measured much faster than one 32-byte store each.
    static void storeRows (const Reg (&x)[4], ComplexFloat* p, const long (&rows)[4])
    {
        for (int j = 0; j < 4; ++j)
            _mm256_storeu2_m128 (&p[rows[j] + 2].re, &p[rows[j]].re, x[j]);
    }

    // Four groups of four, one per register: transposed, the value k of every group is in
    // register k, and the butterflies run across registers.
    static void lastRadix4 (Reg* x, bool conjugate)
    {
        transpose (x[0], x[1], x[2], x[3]);
        const Reg t0 = add (x[0], x[2]), t1 = sub (x[0], x[2]);
        const Reg t2 = add (x[1], x[3]), t3 = mulMinusJ (sub (x[1], x[3]));
        x[0] = add (t0, t2);
        x[1] = sub (t0, t2);
        x[2] = add (t1, t3);
        x[3] = sub (t1, t3);
        transpose (x[0], x[1], x[2], x[3]);
        if (conjugate)
            for (int k = 0; k < 4; ++k)
                x[k] = conj (x[k]);
    }
};

// The same for data that does not start on a 32-byte boundary (a block from malloc starts
// on 16): half of its 32-byte loads and stores would straddle two cache lines, which costs
// more than the second instruction of two 16-byte halves, never split.
struct Avx2Halves : Avx2
{
    static Reg load (const ComplexFloat* p) { return _mm256_loadu2_m128 (&p[2].re, &p->re); }
    static void store (ComplexFloat* p, Reg v) { _mm256_storeu2_m128 (&p[2].re, &p->re, v); }
};

#include "analysis/FftKernelBody.h"

bool onRegisterBoundary (const float* data)
{
    return (reinterpret_cast<std::uintptr_t> (data) & 31u) == 0;
}

void forwardAvx2 (float* data, const FftTwiddleLayout& layout)
{
    if (onRegisterBoundary (data))
        forwardTransform<Avx2> (data, layout);
    else
        forwardTransform<Avx2, Avx2Halves> (data, layout);
}

void inverseAvx2 (float* data, const FftTwiddleLayout& layout)
{
    if (onRegisterBoundary (data))
        inverseTransform<Avx2> (data, layout);
    else
        inverseTransform<Avx2, Avx2Halves> (data, layout);
}
} // namespace

const FftKernels fftKernelsAvx2 { forwardAvx2, inverseAvx2 };
#endif
