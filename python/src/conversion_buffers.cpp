#include "conversion_buffers.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace wbpython {
namespace {

using Clock = std::chrono::steady_clock;

struct Kept {
  std::uint8_t* data;
  std::size_t size;
  Clock::time_point since;
};

// The kept buffers. One for the process, created on first use and never
// destroyed: a call may still be running in another thread while the
// interpreter shuts down, and the helper thread waits on it to the end.
class Pool {
 public:
  Pool() : limit_(std::max(2u, std::thread::hardware_concurrency())) {
    // A child made by fork() has the kept buffers but not the helper thread,
    // and must not inherit the lock held: it starts its own helper on first
    // need.
    pthread_atfork([] { Instance().mutex_.lock(); }, [] { Instance().mutex_.unlock(); },
                   [] {
                     Pool& pool = Instance();
                     pool.helperRunning_ = false;
                     pool.mutex_.unlock();
                   });
  }

  static Pool& Instance() {
    static Pool* const pool = new Pool;
    return *pool;
  }

  // The smallest kept buffer of at least `bytes`, taken out; else null.
  std::uint8_t* Take(std::size_t bytes, std::size_t* size) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto best = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->size >= bytes && (best == kept_.end() || it->size < best->size)) best = it;
    }
    if (best == kept_.end()) return nullptr;
    std::uint8_t* data = best->data;
    *size = best->size;
    kept_.erase(best);
    return data;
  }

  // Keeps the buffer for later calls; past the limit the one taken least
  // recently goes.
  void Give(std::uint8_t* data, std::size_t size) {
    std::uint8_t* dropped = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!helperRunning_ && !StartHelper()) {
        dropped = data;  // Nothing would free it when idle: not kept.
      } else {
        kept_.push_back({data, size, Clock::now()});
        if (kept_.size() > limit_) {
          dropped = kept_.front().data;
          kept_.erase(kept_.begin());
        }
        wake_.notify_one();
      }
    }
    delete[] dropped;
  }

  std::size_t KeptBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t bytes = 0;
    for (const Kept& k : kept_) bytes += k.size;
    return bytes;
  }

 private:
  // Called with the lock held.
  bool StartHelper() {
    try {
      std::thread(&Pool::FreeIdle, this).detach();
    } catch (const std::system_error&) {
      return false;
    }
    helperRunning_ = true;
    return true;
  }

  // The helper thread: frees each kept buffer kIdleSeconds after it was
  // given back unless a call took it again. Kept buffers are in the order
  // they were given back, the oldest first.
  void FreeIdle() {
    const auto idle = std::chrono::seconds(kIdleSeconds);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (kept_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const Clock::time_point due = kept_.front().since + idle;
      if (Clock::now() < due) {
        wake_.wait_until(lock, due);
        continue;
      }
      std::vector<std::uint8_t*> freed;
      while (!kept_.empty() && kept_.front().since + idle <= Clock::now()) {
        freed.push_back(kept_.front().data);
        kept_.erase(kept_.begin());
      }
      lock.unlock();
      for (std::uint8_t* data : freed) delete[] data;
      lock.lock();
    }
  }

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Kept> kept_;
  bool helperRunning_ = false;
};

}  // namespace

ConversionBuffer::ConversionBuffer(std::size_t bytes) : data_(nullptr), size_(0) {
  data_ = Pool::Instance().Take(bytes, &size_);
  if (data_ == nullptr) {
    data_ = new std::uint8_t[bytes];
    size_ = bytes;
  }
}

ConversionBuffer::~ConversionBuffer() { Pool::Instance().Give(data_, size_); }

std::size_t KeptConversionBytes() { return Pool::Instance().KeptBytes(); }

}  // namespace wbpython
