// The table of kernel sets, and the choice among them by what the processor
// offers (cpu_features.h).
#include "engine/fast/kernel_sets.h"

namespace wb::fast {
namespace {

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

}  // namespace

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
