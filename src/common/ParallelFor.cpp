// Worker threads are started per call: a call covers a whole analysis (seconds of work), so
// the cost of starting a few threads is negligible, nothing stays alive between calls, and a
// parallelFor inside the work of another (the convolution inside a response's analysis) needs
// no pool to wait on that might already be busy with its caller.
#include "common/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
std::atomic<int> threadCountSetting { 0 };
}

int workerThreadCount()
{
    const int chosen = threadCountSetting.load (std::memory_order_acquire);
    if (chosen > 0)
        return chosen;
    return std::max (1, static_cast<int> (std::thread::hardware_concurrency()));
}

void setWorkerThreadCount (int threads)
{
    threadCountSetting.store (std::max (0, threads), std::memory_order_release);
}

void parallelFor (int count, const std::function<void (int index)>& work,
                  const std::function<bool()>& stopRequested, int maxThreads)
{
    if (count <= 0)
        return;

    std::atomic<int> next { 0 };
    std::atomic<bool> failed { false };
    std::mutex failureLock;
    std::exception_ptr failure;

    const auto runWorker = [&]() noexcept
    {
        try
        {
            for (;;)
            {
                if (failed.load (std::memory_order_acquire) || (stopRequested && stopRequested()))
                    return;
                const int index = next.fetch_add (1, std::memory_order_relaxed);
                if (index >= count)
                    return;
                work (index);
            }
        }
        catch (...)
        {
            const std::lock_guard<std::mutex> hold (failureLock);
            if (failure == nullptr)
                failure = std::current_exception();
            failed.store (true, std::memory_order_release);
        }
    };

    int threadCount = std::min (workerThreadCount(), count);
    if (maxThreads > 0)
        threadCount = std::min (threadCount, maxThreads);
    const int helpers = threadCount - 1;
    std::vector<std::thread> threads;
    // A thread that cannot be started (resource limits, no memory for its stack) leaves its
    // share to the others.
    try
    {
        threads.reserve (static_cast<std::size_t> (std::max (0, helpers)));
        for (int t = 0; t < helpers; ++t)
            threads.emplace_back (runWorker);
    }
    catch (...) {}

    runWorker();
    for (auto& thread : threads)
        thread.join();
    if (failure != nullptr)
        std::rethrow_exception (failure);
}
