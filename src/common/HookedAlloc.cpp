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
// Blocks of 2 MiB and more (recordings, FFT tables and blocks, responses) are used whole,
// and on a virtual machine a page fault costs more than the arithmetic done on its page.
// Such a block is asked to be backed by huge pages where the system offers them on request
// (the whole 2 MiB pages inside it), and its pages are then made present in one call
// instead of one fault each. Both are hints: their failure changes nothing.
void prepareLargeBlock (void* block, std::size_t numBytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t hugePage = std::size_t { 1 } << 21, page = 4096;
    if (numBytes < hugePage)
        return;
    const auto start = reinterpret_cast<std::uintptr_t> (block);
    const std::uintptr_t hugeFirst = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t hugeEnd = (start + numBytes) & ~(hugePage - 1);
    if (hugeEnd > hugeFirst)
        madvise (reinterpret_cast<void*> (hugeFirst), hugeEnd - hugeFirst, MADV_HUGEPAGE);
#if defined(MADV_POPULATE_WRITE)
    // Not for blocks so large that making them present at once could exhaust memory
    // where using them gradually would not.
    constexpr std::size_t populateLimit = std::size_t { 256 } << 20;
    if (numBytes > populateLimit)
        return;
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + numBytes) & ~(page - 1);
    madvise (reinterpret_cast<void*> (first), end - first, MADV_POPULATE_WRITE);
#endif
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
        prepareLargeBlock (block, numBytes);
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
