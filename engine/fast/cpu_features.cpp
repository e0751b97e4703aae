// The one place that asks the processor what it offers.
#include "engine/fast/cpu_features.h"

#include <atomic>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace wb::fast {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// The state components the OS saves and restores on a thread switch (XCR0).
// Read with the instruction itself, so that this unit needs no flags beyond
// the baseline's.
std::uint64_t EnabledStateComponents() {
  std::uint32_t low, high;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (std::uint64_t{high} << 32) | low;
}

CpuFeatures DetectFeatures() {
  CpuFeatures f;
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  // The 16-byte registers are the baseline's (SSE2): SSSE3 needs no more of
  // the OS.
  f.ssse3 = (c & bit_SSSE3) != 0;
  // The wide registers are usable only where the OS saves them: XSAVE
  // enabled by the OS, then the SSE and AVX state (bits 1, 2) for AVX2, and
  // also the mask and upper-ZMM state (bits 5 to 7) for AVX-512.
  if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return f;
  const std::uint64_t xcr0 = EnabledStateComponents();
  const bool ymm = (xcr0 & 0x6) == 0x6;
  const bool zmm = ymm && (xcr0 & 0xE0) == 0xE0;
  if (__get_cpuid_max(0, nullptr) < 7) return f;
  __cpuid_count(7, 0, a, b, c, d);
  f.avx2 = ymm && (b & bit_AVX2);
  f.avx512 = zmm && (b & bit_AVX512F) && (b & bit_AVX512DQ) && (b & bit_AVX512BW) &&
             (b & bit_AVX512VL);
  f.avx512vbmi = f.avx512 && (c & bit_AVX512VBMI);
  return f;
}
#else
CpuFeatures DetectFeatures() { return {}; }
#endif

// What was found, once found: each thread that finds it unset asks the
// processor itself and stores the same answer, so relaxed order suffices.
std::atomic<std::uint32_t> gFeatures{0};
constexpr std::uint32_t kKnown = 1, kAvx2 = 2, kAvx512 = 4, kAvx512Vbmi = 8, kSsse3 = 16;

}  // namespace

CpuFeatures ProcessorFeatures() {
  std::uint32_t bits = gFeatures.load(std::memory_order_relaxed);
  if (bits == 0) {
    const CpuFeatures f = DetectFeatures();
    bits = kKnown | (f.ssse3 ? kSsse3 : 0) | (f.avx2 ? kAvx2 : 0) | (f.avx512 ? kAvx512 : 0) |
           (f.avx512vbmi ? kAvx512Vbmi : 0);
    gFeatures.store(bits, std::memory_order_relaxed);
  }
  CpuFeatures f;
  f.ssse3 = (bits & kSsse3) != 0;
  f.avx2 = (bits & kAvx2) != 0;
  f.avx512 = (bits & kAvx512) != 0;
  f.avx512vbmi = (bits & kAvx512Vbmi) != 0;
  return f;
}

}  // namespace wb::fast
