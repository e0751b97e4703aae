#include "engine/fast/cpu.h"

namespace wb::fast {

// An engine built with WB_BASELINE_ISA never picks the wider paths, so that
// the tests exercise the baseline ones on any processor.
#if defined(WB_BASELINE_ISA)
bool CpuHasAvx2() { return false; }
bool CpuHasAvx512Vbmi() { return false; }
bool CpuHasAvx512() { return false; }
#else

// The run time fills in the processor's features when the module loads; these
// only read them (no cached state of our own, nothing to synchronise).
bool CpuHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool CpuHasAvx512Vbmi() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
#else
  return false;
#endif
}

bool CpuHasAvx512() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#else
  return false;
#endif
}

#endif

}  // namespace wb::fast
