// The kernels for AVX2: the portable kernels compiled for it, at twice the
// baseline's width where they take the width as a parameter. The per-channel
// tables are the baseline's (kernel_sets.cpp).
#include "engine/fast/kernels/kernel_unit.h"

namespace wb::fast {
namespace {

#include "engine/fast/kernels/unit_sum_kernels.inc"
#include "engine/fast/kernels/matrix_lane_ops.inc"
#include "engine/fast/kernels/matrix_lanes.inc"

#include "engine/fast/kernels/matrix_passes.inc"

constexpr int kEstimatedLanes = 8;
#include "engine/fast/kernels/estimated_lanes.inc"
#include "engine/fast/kernels/estimated_passes.inc"

constexpr int kUnitSumLanes = 8;
constexpr int kByteSumLanes = 32;

}  // namespace

namespace avx2 {

#include "engine/fast/kernels/kernel_unit_entries.inc"

}  // namespace avx2
}  // namespace wb::fast
