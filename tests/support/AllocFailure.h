#pragma once
// Makes the n-th hookedAlloc from now on fail (counting from 0), or every one.
// Install with a ScopedAllocFailure; the previous hooks come back when it ends. While it is
// installed, parallel work runs on one thread, so that the n-th allocation is the same one
// in every run.
#include "common/HookedAlloc.h"
#include "common/ParallelFor.h"

#include <cstdlib>

struct AllocFailureState
{
    static inline long callsSeen = 0;
    static inline long failAt = -1;      // -1: never fail
    static inline bool failAllAfter = false;

    static void* alloc (std::size_t n)
    {
        const long index = callsSeen++;
        if (index == failAt || (failAllAfter && failAt >= 0 && index > failAt))
            return nullptr;
        return std::malloc (n);
    }
};

// The same, counting the blocks live between hookedAlloc and hookedFree (install both hooks
// inside the body: ScopedAllocFailure clears the free hook).
struct LiveBlocks
{
    static inline long live = 0;
    static void* alloc (std::size_t n)
    {
        void* block = AllocFailureState::alloc (n);
        live += block != nullptr ? 1 : 0;
        return block;
    }
    static void release (void* block)
    {
        --live;
        std::free (block);
    }
};

class ScopedAllocFailure
{
public:
    // failAt: index of the allocation to refuse; failAllAfter: refuse the later ones too.
    explicit ScopedAllocFailure (long failAt, bool failAllAfter = false)
        : savedAlloc (allocHook), savedRetry (allocRetryHook), savedFree (freeHook)
    {
        AllocFailureState::callsSeen = 0;
        AllocFailureState::failAt = failAt;
        AllocFailureState::failAllAfter = failAllAfter;
        allocHook = &AllocFailureState::alloc;
        allocRetryHook = nullptr;
        freeHook = nullptr;
        setWorkerThreadCount (1);
    }

    ~ScopedAllocFailure()
    {
        setWorkerThreadCount (0);
        allocHook = savedAlloc;
        allocRetryHook = savedRetry;
        freeHook = savedFree;
    }

    // How many allocations the code under test asked for so far.
    static long allocationsSeen() { return AllocFailureState::callsSeen; }

    ScopedAllocFailure (const ScopedAllocFailure&) = delete;
    ScopedAllocFailure& operator= (const ScopedAllocFailure&) = delete;

private:
    AllocFn savedAlloc, savedRetry;
    FreeFn savedFree;
};

// Runs body() once to count its allocations, then once more for each of them
// with exactly that allocation failing. check(failedIndex) runs after each failing run.
template <typename Body, typename Check>
long forEachAllocationFailure (Body body, Check check)
{
    long total = 0;
    {
        ScopedAllocFailure counter (-1);
        body();
        total = ScopedAllocFailure::allocationsSeen();
    }
    for (long i = 0; i < total; ++i)
    {
        ScopedAllocFailure failing (i);
        body();
        check (i);
    }
    return total;
}
