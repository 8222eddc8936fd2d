/*
 * Checks how the allocation hooks take over from malloc and free, what a refusal or an overflowing
 * count gives, and how one chosen allocation can be made to fail. The hooks are shared by the
 * whole process, so the fixture clears them after each of its tests, and the counters are set to
 * zero just before the calls they count.
 */
#include "common/HookedAlloc.h"
#include "support/AllocFailure.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
    int retryCalls = 0;
    int freeCalls = 0;
    void* refuse (std::size_t) { return nullptr; }
    void* retryWithMalloc (std::size_t n) { ++retryCalls; return std::malloc (n); }
    void countingFree (void* p) { ++freeCalls; std::free (p); }

    struct HookReset : ::testing::Test
    {
        void TearDown() override { allocHook = nullptr; allocRetryHook = nullptr; freeHook = nullptr; }
    };
}

TEST_F (HookReset, WithoutHooksUsesMallocAndFree)
{
    void* block = hookedAlloc (64);
    ASSERT_NE (block, nullptr);
    hookedFree (block);
    hookedFree (nullptr); // ignored
}

TEST_F (HookReset, RefusedAllocationFallsBackToRetryHookOnlyWhenSet)
{
    allocHook = &refuse;
    EXPECT_EQ (hookedAlloc (16), nullptr);

    retryCalls = 0;
    allocRetryHook = &retryWithMalloc;
    void* block = hookedAlloc (16);
    EXPECT_NE (block, nullptr);
    EXPECT_EQ (retryCalls, 1);

    freeCalls = 0;
    freeHook = &countingFree;
    hookedFree (block);
    // A null pointer must not reach the free hook, so the count stays at the one real block.
    hookedFree (nullptr);
    EXPECT_EQ (freeCalls, 1);
}

TEST_F (HookReset, ArrayHelperRefusesOverflowingCounts)
{
    // A quarter of the size_t range times 8 bytes is about twice what size_t can hold.
    EXPECT_EQ (hookedAllocArray<double> (static_cast<std::size_t> (-1) / 4), nullptr);
}

TEST (AllocFailureHelper, FailsExactlyTheChosenAllocation)
{
    // The index counts from 0: a succeeds, b is refused, c succeeds again. The refused call is
    // counted too, hence 3 below.
    ScopedAllocFailure failing (1);
    void* a = hookedAlloc (8);
    void* b = hookedAlloc (8);
    void* c = hookedAlloc (8);
    EXPECT_NE (a, nullptr);
    EXPECT_EQ (b, nullptr);
    EXPECT_NE (c, nullptr);
    hookedFree (a);
    hookedFree (c);
    EXPECT_EQ (ScopedAllocFailure::allocationsSeen(), 3);
}
