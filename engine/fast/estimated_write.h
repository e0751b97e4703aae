// The write pass of the matrix methods without a transfer curve, by the
// single-precision estimates of write_estimates.h: sixteen pixels a step,
// each level and result formed exactly only where its estimate does not
// decide it. Same bytes as the plain write pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/fast/write_estimates.h"
#include "engine/grey_world.h"

namespace wb::fast {

// What the pass needs: the matrix pair, the centre (0 for the uncentred
// methods) and the estimates made for the call's means.
struct EstimatedWriteSetup {
  const Matrix3& forward;
  const Matrix3& inverse;
  double centre;
  const WriteEstimates& estimates;
};

// AVX-512 (F, DQ, BW, VL); only where the processor has it. Writes bytes 0 to
// 2 of pixels [0, pixels) of dst; dst may be src.
void EstimatedWritePassAvx512(const EstimatedWriteSetup& setup, std::uint8_t* dst,
                              const std::uint8_t* src, std::size_t pixels);

}  // namespace wb::fast
