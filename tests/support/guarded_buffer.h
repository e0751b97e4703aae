// Buffers fenced by inaccessible pages, so that any read or write outside them
// faults at once. The data sits flush against one of the two fences: by
// default its last byte is followed by the inaccessible page (overruns fault);
// with Flush::kStart its first byte follows one (underruns fault). A buffer of
// size 0 is a pointer into an inaccessible page: touching it at all faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace wbtest {

class GuardedBuffer {
 public:
  enum class Flush { kEnd, kStart };

  explicit GuardedBuffer(std::size_t size, Flush flush = Flush::kEnd) : size_(size) {
    const std::size_t page = PageSize();
    const std::size_t dataPages = (size + page - 1) / page;
    // [fence page][data pages][fence page]
    mappedSize_ = (dataPages + 2) * page;
#if defined(_WIN32)
    base_ = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, mappedSize_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (base_ == nullptr) std::abort();
    DWORD old = 0;
    if (!VirtualProtect(base_, page, PAGE_NOACCESS, &old)) std::abort();
    if (!VirtualProtect(base_ + (dataPages + 1) * page, page, PAGE_NOACCESS, &old)) std::abort();
#else
    void* p = mmap(nullptr, mappedSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                   0);
    if (p == MAP_FAILED) std::abort();
    base_ = static_cast<std::uint8_t*>(p);
    if (mprotect(base_, page, PROT_NONE) != 0) std::abort();
    if (mprotect(base_ + (dataPages + 1) * page, page, PROT_NONE) != 0) std::abort();
#endif
    std::uint8_t* const dataStart = base_ + page;
    std::uint8_t* const dataEnd = dataStart + dataPages * page;
    data_ = (flush == Flush::kEnd || size == 0) ? dataEnd - size : dataStart;
  }
  ~GuardedBuffer() {
#if defined(_WIN32)
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, mappedSize_);
#endif
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  std::uint8_t* data() { return data_; }
  std::size_t size() const { return size_; }

  static std::size_t PageSize() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
  }

 private:
  std::size_t size_;
  std::size_t mappedSize_ = 0;
  std::uint8_t* base_ = nullptr;
  std::uint8_t* data_ = nullptr;
};

}  // namespace wbtest
