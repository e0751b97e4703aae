// Buffers whose last byte is followed by an inaccessible page, so that any
// read or write past the end faults at once. A buffer of size 0 is a pointer
// into an inaccessible page: touching it at all faults.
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
  explicit GuardedBuffer(std::size_t size) : size_(size) {
    const std::size_t page = PageSize();
    const std::size_t dataPages = (size + page - 1) / page;
    mappedSize_ = (dataPages + 1) * page;
#if defined(_WIN32)
    base_ = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, mappedSize_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (base_ == nullptr) std::abort();
    DWORD old = 0;
    if (!VirtualProtect(base_ + dataPages * page, page, PAGE_NOACCESS, &old)) std::abort();
#else
    void* p = mmap(nullptr, mappedSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                   0);
    if (p == MAP_FAILED) std::abort();
    base_ = static_cast<std::uint8_t*>(p);
    if (mprotect(base_ + dataPages * page, page, PROT_NONE) != 0) std::abort();
#endif
    data_ = base_ + dataPages * page - size;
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
