// parallelFor: every index runs once, and an exception thrown by the work on any thread ends
// the call in the caller's thread instead of ending the process.
#include "common/ParallelFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
struct ThreadCount
{
    explicit ThreadCount (int threads) { setWorkerThreadCount (threads); }
    ~ThreadCount() { setWorkerThreadCount (0); }
};
} // namespace

TEST (ParallelFor, EveryIndexRunsOnce)
{
    const ThreadCount threads (4);
    std::vector<std::atomic<int>> runs (1000);
    parallelFor (1000, [&] (int k) { ++runs[static_cast<size_t> (k)]; });
    for (const auto& r : runs)
        EXPECT_EQ (r.load(), 1);
}

// Thrown on a worker thread (not the caller's), and thrown by several at once: the caller gets
// one of them, of its own type, after every thread has stopped; no index starts after it.
TEST (ParallelFor, AnExceptionInAWorkerReachesTheCaller)
{
    const ThreadCount threads (4);
    const auto caller = std::this_thread::get_id();
    std::atomic<int> started { 0 }, thrown { 0 };
    const auto work = [&] (int)
    {
        ++started;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        if (std::this_thread::get_id() != caller && thrown++ < 3)
            throw std::bad_alloc();
    };
    EXPECT_THROW (parallelFor (400, work), std::bad_alloc);
    EXPECT_GE (thrown.load(), 1);
    EXPECT_LT (started.load(), 400);

    // The pool is usable again, and an exception of another type keeps its type and text.
    try
    {
        parallelFor (50, [] (int k) { if (k == 37) throw std::runtime_error ("index 37"); });
        ADD_FAILURE() << "nothing thrown";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "index 37");
    }
}

// The room-acoustic analysis of a set runs on this pool, and so does the work inside each
// response: a nested call neither waits on its caller nor loses its exception.
TEST (ParallelFor, NestedCallsRunAndCarryTheirExceptions)
{
    const ThreadCount threads (3);
    std::atomic<int> inner { 0 };
    parallelFor (6, [&] (int) { parallelFor (10, [&] (int) { ++inner; }); });
    EXPECT_EQ (inner.load(), 60);
    EXPECT_THROW (parallelFor (6, [] (int k) { parallelFor (4, [k] (int j) { if (k == 2 && j == 3) throw std::logic_error ("inner"); }); }),
                  std::logic_error);
}
