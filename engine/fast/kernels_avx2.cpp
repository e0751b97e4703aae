// The kernels for AVX2: the portable kernels compiled for it, at twice the
// baseline's width where they take the width as a parameter. The per-channel
// tables are the baseline's (kernel_sets.cpp).
#include "engine/fast/kernel_unit.h"

namespace wb::fast {
namespace {

#include "engine/fast/unit_sum_kernels.inc"
#include "engine/fast/matrix_lane_ops.inc"
#include "engine/fast/matrix_lanes.inc"

#include "engine/fast/matrix_passes.inc"

constexpr int kEstimatedLanes = 8;
#include "engine/fast/estimated_lanes.inc"
#include "engine/fast/estimated_passes.inc"

constexpr int kUnitSumLanes = 8;
constexpr int kByteSumLanes = 32;

}  // namespace

namespace avx2 {

#include "engine/fast/kernel_unit_entries.inc"

}  // namespace avx2
}  // namespace wb::fast
