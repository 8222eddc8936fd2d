#include "common/HookedAlloc.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

AllocFn allocHook = nullptr;
AllocFn allocRetryHook = nullptr;
FreeFn freeHook = nullptr;

namespace
{
// Blocks of several MiB (recordings, FFT tables and blocks, responses) are asked to be
// backed by huge pages where the system offers them on request: their first use then
// takes a few page faults instead of thousands, which on a virtual machine cost more
// than the arithmetic done on the block. Only the whole 2 MiB pages inside the block are
// advised; the advice is a hint, and its failure changes nothing.
void adviseHugePages (void* block, std::size_t numBytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t hugePage = std::size_t { 1 } << 21;
    if (numBytes < hugePage)
        return;
    const auto start = reinterpret_cast<std::uintptr_t> (block);
    const std::uintptr_t first = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t end = (start + numBytes) & ~(hugePage - 1);
    if (end > first)
        madvise (reinterpret_cast<void*> (first), end - first, MADV_HUGEPAGE);
#else
    (void) block;
    (void) numBytes;
#endif
}
} // namespace

void* hookedAlloc (std::size_t numBytes)
{
    void* block = allocHook != nullptr ? allocHook (numBytes) : std::malloc (numBytes);

    if (block == nullptr && allocRetryHook != nullptr)
        block = allocRetryHook (numBytes);

    if (block != nullptr)
        adviseHugePages (block, numBytes);
    return block;
}

void hookedFree (void* block)
{
    if (block == nullptr)
        return;

    if (freeHook != nullptr)
        freeHook (block);
    else
        std::free (block);
}
