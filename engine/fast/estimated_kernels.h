// The kernels of the matrix methods without a transfer curve that rest on
// single-precision estimates: the write pass (write_estimates.h) and the
// block sums of the statistics pass (sum_estimates.h); each whole number is
// formed exactly only where its estimate does not decide it. Same bytes as
// the plain passes. Each kernel set has them (KernelSet::matrixEstimatedSums
// and matrixEstimatedWritePass): estimated_avx512.inc in intrinsics,
// estimated_lanes.inc in the compiler's vector extensions for the others;
// estimated_passes.inc puts them into the passes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/fast/sum_estimates.h"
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

}  // namespace wb::fast
