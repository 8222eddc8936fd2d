#pragma once
// One allocation pair for every large working buffer (signals, recordings,
// FFT tables and work arrays, responses, interleave buffers, file handles).
//
// The three hooks are unset in the program. Tests set allocHook to make a
// chosen allocation fail; allocRetryHook gets one more chance after a failure.
// Blocks of 2 MiB and more are advised onto huge pages and made present at once (Linux),
// which makes their first use far cheaper; this never changes what is allocated or
// returned.
#include <cstddef>
#include <utility>

using AllocFn = void* (*) (std::size_t numBytes);
using FreeFn = void (*) (void* block);

extern AllocFn allocHook;
extern AllocFn allocRetryHook;
extern FreeFn freeHook;

void* hookedAlloc (std::size_t numBytes);
void hookedFree (void* block);

// Typed convenience: n elements of T, or nullptr. Overflowing counts fail.
template <typename T>
T* hookedAllocArray (std::size_t count)
{
    if (count > static_cast<std::size_t> (-1) / sizeof (T))
        return nullptr;
    return static_cast<T*> (hookedAlloc (count * sizeof (T)));
}

// Owns one block from hookedAlloc, made here or adopted from a function that returns one, and
// frees it when it goes. data is null when the allocation failed.
template <typename T>
struct HookedBlock
{
    T* data = nullptr;

    HookedBlock() = default;
    explicit HookedBlock (std::size_t count) : data (hookedAllocArray<T> (count)) {}
    explicit HookedBlock (T* block) : data (block) {}
    ~HookedBlock() { hookedFree (data); }

    HookedBlock (HookedBlock&& other) noexcept : data (std::exchange (other.data, nullptr)) {}
    HookedBlock& operator= (HookedBlock&& other) noexcept
    {
        if (this != &other)
        {
            hookedFree (data);
            data = std::exchange (other.data, nullptr);
        }
        return *this;
    }
    HookedBlock (const HookedBlock&) = delete;
    HookedBlock& operator= (const HookedBlock&) = delete;
};
