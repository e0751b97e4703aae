// What the running processor offers, asked in one place: the engine's kernel
// sets choose by it, and so do the host's pixel-layout passes (a library of
// its own, wb_cpu_features, since the host never links the engine).
#pragma once

namespace wb::fast {

struct CpuFeatures {
  bool ssse3 = false;       // byte shuffles (the host's layout passes)
  bool avx2 = false;
  bool avx512 = false;      // AVX-512 F, DQ, BW and VL, with the OS saving the registers
  bool avx512vbmi = false;  // and VBMI
};
// The running processor's, asked on first use and remembered (in an atomic:
// no lock).
CpuFeatures ProcessorFeatures();

}  // namespace wb::fast
