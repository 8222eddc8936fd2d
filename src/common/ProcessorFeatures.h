#pragma once
// Whether this processor has AVX2 and FMA: the instruction sets of the FFT's and the band
// filters' fast paths. Each of those is compiled in a file of its own for them and called only
// where this is true, so that one build runs on every x86-64 processor.
inline bool processorHasAvx2AndFma()
{
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
    return false;
#endif
}
