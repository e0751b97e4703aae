// The kernels for AVX2: the portable kernels compiled for it, at twice the
// baseline's width where they take the width as a parameter, and CIE RGB
// XYZ's lane operations in intrinsics. The per-channel tables are the
// baseline's (kernel_sets.cpp).
#include <immintrin.h>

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

constexpr int kCieLanes = 8;
#include "engine/fast/cie_lanes.inc"

// CIE RGB XYZ's lane operations: the linear values by a gather (a permute
// tree of 256 entries would take 63 instructions at eight lanes), the
// exponent scales by four permutes of eight entries.
struct CieOps : cie_lanes::PortableOps {
  __m256 scale[4];
  WB_INLINE explicit CieOps(const float* table) : PortableOps(table) {
    for (int k = 0; k < 4; ++k) scale[k] = _mm256_loadu_ps(cie::kExponentScales.value + 8 * k);
  }
  WB_INLINE cie_lanes::CFloat Linear(const cie_lanes::CInt& byte) const {
    return (cie_lanes::CFloat)_mm256_i32gather_ps(linear, (__m256i)byte, 4);
  }
  // blendv looks at the sign bit: bit 3 of the index picks within a pair,
  // bit 4 between the pairs.
  WB_INLINE cie_lanes::CFloat Scale(const cie_lanes::CUint& index) const {
    const __m256i i = (__m256i)index;
    const __m256 bit3 = (__m256)(index << 28), bit4 = (__m256)(index << 27);
    const __m256 low = _mm256_blendv_ps(_mm256_permutevar8x32_ps(scale[0], i),
                                        _mm256_permutevar8x32_ps(scale[1], i), bit3);
    const __m256 high = _mm256_blendv_ps(_mm256_permutevar8x32_ps(scale[2], i),
                                         _mm256_permutevar8x32_ps(scale[3], i), bit3);
    return (cie_lanes::CFloat)_mm256_blendv_ps(low, high, bit4);
  }
  static WB_INLINE bool Any(const cie_lanes::CInt& mask) {
    return !_mm256_testz_si256((__m256i)mask, (__m256i)mask);
  }
};

constexpr int kUnitSumLanes = 8;
constexpr int kByteSumLanes = 32;

}  // namespace

namespace avx2 {

#include "engine/fast/kernel_unit_entries.inc"

}  // namespace avx2
}  // namespace wb::fast
