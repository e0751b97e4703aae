// Which vector instruction sets the running processor offers, asked once.
// SSE2 is the baseline of every x86 build; wider paths are picked at run time.
#pragma once

namespace wb::fast {

bool CpuHasAvx2();
bool CpuHasAvx512Vbmi();
// AVX-512 F, DQ, BW and VL.
bool CpuHasAvx512();

}  // namespace wb::fast
