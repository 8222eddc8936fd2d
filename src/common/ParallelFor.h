#pragma once
// Runs independent pieces of work on every core: parallelFor (count, work) calls work (k) once
// for every k in 0 .. count - 1, spread over worker threads that each take the next index
// left, and returns when all have run. The calling thread works too. Used for the responses
// of a measurement, which are computed independently of one another.
#include <functional>

// Number of threads parallelFor uses: the machine's cores (at least 1), unless set.
int workerThreadCount();

// Sets the number of threads for all later calls (0 returns to the number of cores); tests
// use 1 to compare with a single-threaded run.
void setWorkerThreadCount (int threads);

// work must not throw. When stopRequested is given and returns true, no further index is
// started (those already running finish); the caller tells from its own results what ran.
void parallelFor (int count, const std::function<void (int index)>& work,
                  const std::function<bool()>& stopRequested = {});
