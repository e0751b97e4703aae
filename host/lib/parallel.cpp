/*
 * Spreads an index range over threads that share one atomic counter: the caller and each helper
 * take the next index until it passes the count. Helpers start before the caller drains and are
 * joined after, so the counter on the caller's stack outlives them. A helper that cannot be
 * created only means fewer threads share the work.
 */
#include "host/lib/parallel.h"

#include <algorithm>
#include <atomic>
#include <vector>

#if !defined(WBHOST_WIN32_THREADS)
#include <system_error>
#include <thread>
#endif
#if defined(__linux__)
#include <sched.h>
#endif

namespace wbhost {
namespace {

struct Shared {
  std::size_t count;
  const std::function<void(std::size_t)>* work;
  std::atomic<std::size_t> next{0};
};

// fetch_add gives each index to exactly one thread; once it passes count, every later fetch is
// past it too, so every thread stops.
void Drain(Shared* shared) {
  for (std::size_t i = shared->next.fetch_add(1); i < shared->count;
       i = shared->next.fetch_add(1)) {
    (*shared->work)(i);
  }
}

#if defined(WBHOST_WIN32_THREADS)
DWORD WINAPI DrainThread(LPVOID shared) {
  Drain(static_cast<Shared*>(shared));
  return 0;
}
#endif

}  // namespace

unsigned HardwareThreads() {
#if defined(WBHOST_WIN32_THREADS)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return std::max<unsigned>(1, info.dwNumberOfProcessors);
#elif defined(__linux__)
  // The processors this process may run on (a container's or a `taskset`
  // share), not all the machine has.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
#else
  return std::max(1u, std::thread::hardware_concurrency());
#endif
}

void ParallelFor(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work) {
  Shared shared{count, &work};
  // The caller counts as one thread, so helpers = min(threads, count) - 1: threads 8 and count 3
  // give 2, count 0 gives 0, and threads 0 acts as 1.
  const std::size_t helpers = std::min<std::size_t>(std::max(threads, 1u), count) - (count > 0);
#if defined(WBHOST_WIN32_THREADS)
  std::vector<HANDLE> handles;
  for (std::size_t t = 0; t < helpers; ++t) {
    HANDLE h = CreateThread(nullptr, 0, DrainThread, &shared, 0, nullptr);
    if (h != nullptr) handles.push_back(h);  // fewer threads still do all the work
  }
  Drain(&shared);
  for (HANDLE h : handles) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
#else
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) {
    try {
      pool.emplace_back(Drain, &shared);
    } catch (const std::system_error&) {  // fewer threads still do all the work
      break;
    }
  }
  Drain(&shared);
  for (std::thread& t : pool) t.join();
#endif
}

}  // namespace wbhost
