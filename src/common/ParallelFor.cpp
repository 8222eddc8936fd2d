// Worker threads are started per call: a call covers a whole analysis (seconds of work), so
// the cost of starting a few threads is negligible and nothing stays alive between calls.
#include "common/ParallelFor.h"

#include <algorithm>
#include <atomic>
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
                  const std::function<bool()>& stopRequested)
{
    if (count <= 0)
        return;

    std::atomic<int> next { 0 };
    const auto runWorker = [&]
    {
        for (;;)
        {
            if (stopRequested && stopRequested())
                return;
            const int index = next.fetch_add (1, std::memory_order_relaxed);
            if (index >= count)
                return;
            work (index);
        }
    };

    const int helpers = std::min (workerThreadCount(), count) - 1;
    std::vector<std::thread> threads;
    threads.reserve (static_cast<std::size_t> (std::max (0, helpers)));
    // A thread that cannot be started (resource limits) leaves its share to the others.
    try
    {
        for (int t = 0; t < helpers; ++t)
            threads.emplace_back (runWorker);
    }
    catch (...) {}

    runWorker();
    for (auto& thread : threads)
        thread.join();
}
