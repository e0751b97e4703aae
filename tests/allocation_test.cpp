// Process allocates nothing, in any mode, whether called in the engine or
// through the loaded module. This binary replaces every form of the global
// operator new and delete (and, with the GNU C library and no sanitizer, the
// C allocation functions) with versions that count their calls, then compares
// the counts before and after each Process call.
//
// A Windows module binds its allocation functions at link time, so replacing
// them in this executable does not reach it; there the module's imports of
// the C allocation functions (which its operator new uses too) are redirected
// to counting wrappers instead.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/process.h"
#include "host/lib/plugin_loader.h"
#include "tests/support/images.h"
#include "tests/support/module.h"

namespace {

std::atomic<long> g_allocations{0};
std::atomic<long> g_deallocations{0};

void* Allocate(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t align = static_cast<std::size_t>(alignment);
#if defined(_WIN32)
  return _aligned_malloc(size == 0 ? 1 : size, align);
#else
  void* p = nullptr;
  return posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, size == 0 ? 1 : size) ==
                 0
             ? p
             : nullptr;
#endif
}

void Release(void* p) {
  if (p == nullptr) return;
  g_deallocations.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}

void ReleaseAligned(void* p) {
  if (p == nullptr) return;
  g_deallocations.fetch_add(1, std::memory_order_relaxed);
#if defined(_WIN32)
  _aligned_free(p);
#else
  std::free(p);
#endif
}

void* OrThrow(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

// Every replaceable form of the global allocation and deallocation functions.
void* operator new(std::size_t n) { return OrThrow(Allocate(n)); }
void* operator new[](std::size_t n) { return OrThrow(Allocate(n)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return OrThrow(AllocateAligned(n, a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return OrThrow(AllocateAligned(n, a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAligned(n, a);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  ReleaseAligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  ReleaseAligned(p);
}

// The C allocation functions can be replaced only where the C library allows
// it: the GNU C library does, and keeps its own entry points to forward to.
// Sanitizers replace them themselves, so they are left alone there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WB_NO_C_ALLOCATION_COUNT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define WB_NO_C_ALLOCATION_COUNT 1
#endif
#endif
#if defined(__GLIBC__) && !defined(WB_NO_C_ALLOCATION_COUNT)
#define WB_COUNTS_C_ALLOCATION 1
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t n) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, n);
}
void* realloc(void* p, std::size_t n) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
void* memalign(std::size_t align, std::size_t n) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(align, n);
}
void* aligned_alloc(std::size_t align, std::size_t n) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(align, n);
}
int posix_memalign(void** out, std::size_t align, std::size_t n) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = __libc_memalign(align, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) noexcept {
  if (p != nullptr) g_deallocations.fetch_add(1, std::memory_order_relaxed);
  __libc_free(p);
}
}  // extern "C"
#endif

#if defined(_WIN32)
#include <windows.h>

#include <cstring>

namespace {

// The module's own C allocation functions, and wrappers that count calls.
void*(__cdecl* g_moduleMalloc)(std::size_t) = nullptr;
void*(__cdecl* g_moduleCalloc)(std::size_t, std::size_t) = nullptr;
void*(__cdecl* g_moduleRealloc)(void*, std::size_t) = nullptr;
void(__cdecl* g_moduleFree)(void*) = nullptr;
void*(__cdecl* g_moduleAlignedMalloc)(std::size_t, std::size_t) = nullptr;
void(__cdecl* g_moduleAlignedFree)(void*) = nullptr;

void* __cdecl CountingMalloc(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return g_moduleMalloc(n);
}
void* __cdecl CountingCalloc(std::size_t count, std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return g_moduleCalloc(count, n);
}
void* __cdecl CountingRealloc(void* p, std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return g_moduleRealloc(p, n);
}
void __cdecl CountingFree(void* p) {
  if (p != nullptr) g_deallocations.fetch_add(1, std::memory_order_relaxed);
  g_moduleFree(p);
}
void* __cdecl CountingAlignedMalloc(std::size_t n, std::size_t align) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return g_moduleAlignedMalloc(n, align);
}
void __cdecl CountingAlignedFree(void* p) {
  if (p != nullptr) g_deallocations.fetch_add(1, std::memory_order_relaxed);
  g_moduleAlignedFree(p);
}

struct Redirect {
  const char* name;
  void* wrapper;
  void** original;
};

template <typename Fn>
Redirect Entry(const char* name, Fn wrapper, Fn* original) {
  return {name, reinterpret_cast<void*>(wrapper), reinterpret_cast<void**>(original)};
}

// Points the module's import slots for the C allocation functions at the
// counting wrappers. Returns how many slots it redirected.
int CountAllocationsOfModule(HMODULE module) {
  const Redirect redirects[] = {
      Entry("malloc", &CountingMalloc, &g_moduleMalloc),
      Entry("calloc", &CountingCalloc, &g_moduleCalloc),
      Entry("realloc", &CountingRealloc, &g_moduleRealloc),
      Entry("free", &CountingFree, &g_moduleFree),
      Entry("_aligned_malloc", &CountingAlignedMalloc, &g_moduleAlignedMalloc),
      Entry("_aligned_free", &CountingAlignedFree, &g_moduleAlignedFree),
  };
  auto* base = reinterpret_cast<std::uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return 0;
  int redirected = 0;
  const auto* library =
      reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
  for (; library->Name != 0; ++library) {
    if (library->OriginalFirstThunk == 0) continue;
    const auto* names =
        reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      for (const Redirect& r : redirects) {
        if (std::strcmp(reinterpret_cast<const char*>(byName->Name), r.name) != 0) continue;
        DWORD old = 0;
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
        *r.original = reinterpret_cast<void*>(slots->u1.Function);
        slots->u1.Function = reinterpret_cast<decltype(slots->u1.Function)>(r.wrapper);
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
        ++redirected;
      }
    }
  }
  return redirected;
}

}  // namespace
#endif  // _WIN32

namespace {

using wb::WhiteBalanceMode;
using wbtest::kAllModes;

struct Counts {
  long allocations, deallocations;
  static Counts Now() {
    return {g_allocations.load(std::memory_order_relaxed),
            g_deallocations.load(std::memory_order_relaxed)};
  }
  Counts Since(Counts before) const {
    return {allocations - before.allocations, deallocations - before.deallocations};
  }
};

// Image shapes that exercise every branch a method may have: single pixels,
// odd widths, flat and varied content, and empty images.
struct Shape {
  std::int32_t width, height;
  std::uint32_t seed;  // 0: a flat image
};
const Shape kShapes[] = {{1, 1, 3}, {37, 11, 5}, {64, 9, 0}, {257, 3, 9}, {0, 5, 1}, {-4, 3, 1}};

std::vector<std::uint8_t> ImageFor(const Shape& s) {
  const std::size_t bytes = wb::kBytesPerPixel * wb::PixelCount(s.width, s.height);
  return s.seed == 0 ? std::vector<std::uint8_t>(bytes, 0x61) : wbtest::RandomBytes(bytes, s.seed);
}

TEST(Allocation, TheCountersSeeAllocations) {
  // Proves the replacements are in effect for this binary; otherwise the
  // tests below would pass for nothing.
  const Counts before = Counts::Now();
  delete new int(7);
  std::vector<char> v(100);
  const Counts seen = Counts::Now().Since(before);
  EXPECT_GE(seen.allocations, 2);
  EXPECT_GE(seen.deallocations, 1);
#if WB_COUNTS_C_ALLOCATION
  const Counts beforeC = Counts::Now();
  void* volatile p = std::malloc(24);
  std::free(p);
  EXPECT_EQ(Counts::Now().Since(beforeC).allocations, 1);
#endif
}

TEST(Allocation, ProcessAllocatesNothingInTheEngine) {
  for (const Shape& shape : kShapes) {
    const auto src = ImageFor(shape);
    for (const WhiteBalanceMode mode : kAllModes) {
      const wb::ParameterValues values = wbtest::ValuesFor(mode);
      auto dst = src;
      auto inPlace = src;
      const Counts before = Counts::Now();
      wb::Process(dst.data(), src.data(), shape.width, shape.height, &values);
      wb::Process(inPlace.data(), inPlace.data(), shape.width, shape.height, &values);
      const Counts during = Counts::Now().Since(before);
      EXPECT_EQ(during.allocations, 0) << "mode " << static_cast<int>(mode) << ", "
                                       << shape.width << "x" << shape.height;
      EXPECT_EQ(during.deallocations, 0) << "mode " << static_cast<int>(mode);
    }
  }
}

TEST(Allocation, ProcessAllocatesNothingThroughTheModule) {
  wbhost::PluginModule& module = wbtest::LoadedModule();
#if defined(_WIN32)
  static const int redirected = [&] {
    HMODULE handle = nullptr;
    GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(reinterpret_cast<void*>(module.Create_Plugin)), &handle);
    return handle != nullptr ? CountAllocationsOfModule(handle) : 0;
  }();
  ASSERT_GT(redirected, 0) << "the module imports no C allocation function";
#endif
  const Counts beforeCreate = Counts::Now();
  IPlugin* plugin = module.Create_Plugin();
  const Counts created = Counts::Now().Since(beforeCreate);
  ASSERT_NE(plugin, nullptr);
  // The one allocation the module makes is its object: seeing it proves the
  // counters reach into the module.
  EXPECT_GE(created.allocations, 1);

  for (const Shape& shape : kShapes) {
    const auto src = ImageFor(shape);
    for (const WhiteBalanceMode mode : kAllModes) {
      const wb::ParameterValues values = wbtest::ValuesFor(mode);
      auto dst = src;
      const Counts before = Counts::Now();
      plugin->Process(dst.data(), src.data(), shape.width, shape.height, &values);
      plugin->Process(dst.data(), dst.data(), shape.width, shape.height, &values);
      const Counts during = Counts::Now().Since(before);
      EXPECT_EQ(during.allocations, 0) << "mode " << static_cast<int>(mode) << ", "
                                       << shape.width << "x" << shape.height;
      EXPECT_EQ(during.deallocations, 0) << "mode " << static_cast<int>(mode);
    }
  }

  const Counts beforeRelease = Counts::Now();
  module.Release_Plugin(plugin);
  EXPECT_GE(Counts::Now().Since(beforeRelease).deallocations, 1);
}

}  // namespace
