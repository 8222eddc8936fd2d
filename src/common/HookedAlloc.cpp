#include "common/HookedAlloc.h"

#include <cstdlib>

AllocFn allocHook = nullptr;
AllocFn allocRetryHook = nullptr;
FreeFn freeHook = nullptr;

void* hookedAlloc (std::size_t numBytes)
{
    void* block = allocHook != nullptr ? allocHook (numBytes) : std::malloc (numBytes);

    if (block == nullptr && allocRetryHook != nullptr)
        return allocRetryHook (numBytes);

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
