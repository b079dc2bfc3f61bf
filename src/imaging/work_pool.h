#pragma once

// One pool of worker threads for every picture the process works on, so that several
// pictures in flight share the cores instead of each starting a thread per core.

#include <functional>

namespace kvs {

// Calls task(i) for every i in [0, count), spread over the pool's workers and the calling
// thread, which takes part and returns once every call has ended. The first error wins: the
// calls not yet begun are skipped and the error is raised here. Safe to call from any thread,
// also from several at once; a worker never waits for another group, so nothing deadlocks.
void parallel_for(int count, const std::function<void(int)>& task);

// The groups the calling thread starts from now on are served before those of a larger
// order, and in the order they came among equals (all are 0 until set): several pictures in
// flight, each on its own thread, have the earlier ones done first.
void set_work_order(long long order);

// Threads that run work at once: the workers plus one caller.
int work_pool_width();

} // namespace kvs
