// The kernels for AVX2: the portable kernels compiled for it, at twice the
// baseline's width where they take the width as a parameter; the per-channel
// forms and CIE RGB XYZ's lane operations in AVX2 intrinsics. The per-channel
// tables are the baseline's (kernel_sets.cpp).
#include <immintrin.h>

#include "engine/fast/kernels/kernel_unit.h"

namespace wb::fast {
namespace {

#include "engine/fast/kernels/channel_sum_kernels.inc"
#include "engine/fast/kernels/matrix_lane_ops.inc"
#include "engine/fast/kernels/matrix_lanes.inc"

#include "engine/fast/kernels/matrix_passes.inc"

constexpr int kEstimatedLanes = 8;
constexpr bool kIntegerLevels = false;
#include "engine/fast/kernels/estimated_lanes.inc"
#include "engine/fast/kernels/estimated_passes.inc"

constexpr int kCieLanes = 8;
// The channels' linear sums come from the caller here: with them in this loop,
// QEMU's AVX2 emulation (the processor-model test stage) gathered wrong values.
constexpr bool kCieLinearSums = false;
#include "engine/fast/kernels/cie_lanes.inc"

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

#include "engine/fast/kernels/channel_form_kernels.inc"

struct Avx2Lanes {
  using Vec = __m256i;
  static constexpr std::size_t kBytes = 32;
  static WB_INLINE Vec Load(const void* p) {
    return _mm256_loadu_si256(static_cast<const Vec*>(p));
  }
  static WB_INLINE void Store(void* p, Vec v) { _mm256_storeu_si256(static_cast<Vec*>(p), v); }
  static WB_INLINE Vec SubsU8(Vec a, Vec b) { return _mm256_subs_epu8(a, b); }
  static WB_INLINE Vec MinU8(Vec a, Vec b) { return _mm256_min_epu8(a, b); }
  static WB_INLINE void Widen(Vec v, Vec& lo, Vec& hi) {
    lo = _mm256_unpacklo_epi8(v, _mm256_setzero_si256());
    hi = _mm256_unpackhi_epi8(v, _mm256_setzero_si256());
  }
  static WB_INLINE Vec MulLo16(Vec a, Vec b) { return _mm256_mullo_epi16(a, b); }
  static WB_INLINE Vec MulHiU16(Vec a, Vec b) { return _mm256_mulhi_epu16(a, b); }
  static WB_INLINE Vec Add16(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
  static WB_INLINE Vec PackUs16(Vec a, Vec b) { return _mm256_packus_epi16(a, b); }
  static WB_INLINE void StoreColours(void* p, Vec out) {
    Store(p, _mm256_blendv_epi8(out, Load(p), _mm256_set1_epi32(static_cast<int>(0xFF000000u))));
  }
};

constexpr int kChannelSumLanes = 8;
constexpr int kByteSumLanes = 32;

}  // namespace

namespace kernel_units::avx2 {

void ApplyChannelForms(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                       const ChannelForms& forms, const ChannelTables& tables) {
  ApplyFormsKernel<Avx2Lanes>(dst, src, pixels, forms, tables);
}

#include "engine/fast/kernels/kernel_unit_entries.inc"

}  // namespace kernel_units::avx2
}  // namespace wb::fast
