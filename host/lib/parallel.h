// Running independent pieces of work on several threads, and a lock for what
// they share (the terminal). std::thread where the C++ library has threads;
// plain Win32 threads with a Windows C++ library built without them.
#pragma once

#include <cstddef>
#include <functional>

#if defined(_WIN32) && !defined(_GLIBCXX_HAS_GTHREADS)
#define WBHOST_WIN32_THREADS 1
#include <windows.h>
#else
#include <mutex>
#endif

namespace wbhost {

// Calls work(i) once for every i in [0, count), on up to `threads` threads at
// a time (the calling thread is one of them), and returns when all are done.
// Items are taken in order as threads come free.
void ParallelFor(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work);

// The number of processors this process may run on (at least 1): on Linux
// its affinity (a container's or a `taskset` share), elsewhere the machine's.
unsigned HardwareThreads();

class Mutex {
 public:
#if defined(WBHOST_WIN32_THREADS)
  Mutex() { InitializeCriticalSection(&section_); }
  ~Mutex() { DeleteCriticalSection(&section_); }
  void lock() { EnterCriticalSection(&section_); }
  void unlock() { LeaveCriticalSection(&section_); }
#else
  Mutex() = default;
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
#endif
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

 private:
#if defined(WBHOST_WIN32_THREADS)
  CRITICAL_SECTION section_;
#else
  std::mutex mutex_;
#endif
};

class LockGuard {
 public:
  explicit LockGuard(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  ~LockGuard() { mutex_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace wbhost
