// The table of kernel sets, and the one place that asks the processor.
#include "engine/fast/kernel_sets.h"

#include <atomic>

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

// The rows, each filled by override: the baseline's is its unit's entries,
// which name every kernel of WB_KERNEL_LIST (the kernel-set test checks every
// row); each
// further row is the row it improves on with its own unit's entries put in. Which kernel units this
// build has comes from engine/CMakeLists.txt (the compiler must know the
// set's flags).
constexpr KernelSet Row(const char* name, bool (*runsOn)(const CpuFeatures&),
                        const KernelEntries& improvesOn, void (*enter)(KernelEntries&)) {
  KernelSet k;
  static_cast<KernelEntries&>(k) = improvesOn;
  enter(k);
  k.name = name;
  k.runsOn = runsOn;
  return k;
}

constexpr KernelSet kBaselineKernels = Row(
    "baseline", [](const CpuFeatures&) { return true; }, {}, kernel_units::baseline::Enter);

#if defined(WB_KERNELS_AVX2)
constexpr KernelSet kAvx2Kernels = Row("avx2", [](const CpuFeatures& f) { return f.avx2; },
                                       kBaselineKernels, kernel_units::avx2::Enter);
#endif

#if defined(WB_KERNELS_AVX512)
constexpr KernelSet kAvx512Kernels = Row("avx512", [](const CpuFeatures& f) { return f.avx512; },
                                         kBaselineKernels, kernel_units::avx512::Enter);
#endif

#if defined(WB_KERNELS_AVX512VBMI) && defined(WB_KERNELS_AVX512)
constexpr KernelSet kAvx512VbmiKernels =
    Row("avx512vbmi", [](const CpuFeatures& f) { return f.avx512vbmi; }, kAvx512Kernels,
        kernel_units::avx512vbmi::Enter);
#endif

// Every set of this build, best first; the baseline, last, runs everywhere.
constexpr KernelSet kKernelSets[] = {
#if defined(WB_KERNELS_AVX512VBMI) && defined(WB_KERNELS_AVX512)
    kAvx512VbmiKernels,
#endif
#if defined(WB_KERNELS_AVX512)
    kAvx512Kernels,
#endif
#if defined(WB_KERNELS_AVX2)
    kAvx2Kernels,
#endif
    kBaselineKernels,
};

// What was found, once found: each thread that finds it unset asks the
// processor itself and stores the same answer, so relaxed order suffices.
std::atomic<std::uint32_t> gFeatures{0};
constexpr std::uint32_t kKnown = 1, kAvx2 = 2, kAvx512 = 4, kAvx512Vbmi = 8;

}  // namespace

CpuFeatures ProcessorFeatures() {
  std::uint32_t bits = gFeatures.load(std::memory_order_relaxed);
  if (bits == 0) {
    const CpuFeatures f = DetectFeatures();
    bits = kKnown | (f.avx2 ? kAvx2 : 0) | (f.avx512 ? kAvx512 : 0) |
           (f.avx512vbmi ? kAvx512Vbmi : 0);
    gFeatures.store(bits, std::memory_order_relaxed);
  }
  CpuFeatures f;
  f.avx2 = (bits & kAvx2) != 0;
  f.avx512 = (bits & kAvx512) != 0;
  f.avx512vbmi = (bits & kAvx512Vbmi) != 0;
  return f;
}

std::span<const KernelSet> AllKernelSets() { return kKernelSets; }

const KernelSet& ActiveKernelSet() {
  // The best row the processor runs; the baseline's, last, runs everywhere.
  const CpuFeatures features = ProcessorFeatures();
  for (const KernelSet& set : kKernelSets) {
    if (set.runsOn(features)) return set;
  }
  return kKernelSets[std::size(kKernelSets) - 1];
}

std::size_t SupportedKernelSets(std::span<const KernelSet*> out) {
  const CpuFeatures features = ProcessorFeatures();
  std::size_t n = 0;
  for (const KernelSet& set : kKernelSets) {
    if (n < out.size() && set.runsOn(features)) out[n++] = &set;
  }
  return n;
}

}  // namespace wb::fast
