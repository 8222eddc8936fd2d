#pragma once
// The program's one way of running independent pieces of work on every core: parallelFor
// (count, work) calls work (k) once for every k in 0 .. count - 1, spread over worker threads
// that each take the next index left, and returns when all have run. The calling thread works
// too. Used for the responses of a measurement, which are computed independently of one
// another, and for their room-acoustic parameters.
#include <functional>

// Number of threads parallelFor uses: the machine's cores (at least 1), unless set.
int workerThreadCount();

// Sets the number of threads for all later calls (0 returns to the number of cores); tests
// use 1 to compare with a single-threaded run.
void setWorkerThreadCount (int threads);

// When stopRequested is given and returns true, no further index is started (those already
// running finish); the caller tells from its own results what ran.
//
// An exception thrown by work (std::bad_alloc, say) stops the others from starting further
// indices and is thrown again from parallelFor in the calling thread once every worker has
// finished; when several throw, the first one caught is the one passed on. maxThreads > 0
// caps the threads for this call.
void parallelFor (int count, const std::function<void (int index)>& work,
                  const std::function<bool()>& stopRequested = {}, int maxThreads = 0);
