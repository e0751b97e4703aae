// The kernels for AVX-512 (F, DQ, BW, VL). On x86-64 the exact matrix kernels
// use intrinsics where one instruction does what the portable code does in
// several: the widening conversions, the table lookups and the compression
// (gathers) and the masked stores; the 32-bit build, with eight vector
// registers and four lanes, compiles the portable ones for AVX-512. The
// estimated kernels are in intrinsics, sixteen pixels at a time, in both
// builds (estimated_avx512.inc). The per-channel forms are in AVX-512 BW
// intrinsics; the per-channel tables are the baseline's, or the VBMI set's
// (kernel_sets.cpp).
#include <immintrin.h>

#include "engine/fast/kernels/kernel_unit.h"

namespace wb::fast {
namespace {

#include "engine/fast/kernels/channel_sum_kernels.inc"

#if defined(__x86_64__)
WB_INLINE VDouble ToDouble(const VInt& v) { return (VDouble)_mm512_maskz_cvtepi32_pd(0xFF, (__m256i)v); }
WB_INLINE VDouble ToDouble(const VFloat& v) { return (VDouble)_mm512_maskz_cvtps_pd(0xFF, (__m256)v); }
WB_INLINE VDouble TableLanes(const double* table, const VInt& index) {
  return (VDouble)_mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xFF, (__m256i)index, table, 8);
}
// Byte() on eight lanes: each lane starts from its bucket's byte and moves up
// past the steps at or below it.
WB_INLINE VInt CompressLanes(const CompressionSteps& steps, const VFloat& o) {
  const VInt unusual = (o >= CompressionSteps::kLargest) | (o <= -CompressionSteps::kLargest);
  if (!_mm256_testz_si256((__m256i)unusual, (__m256i)unusual)) {
    VInt v;
    for (int l = 0; l < kLanes; ++l) v[l] = CompressedByte(steps, o[l]);
    return v;
  }
  const float* threshold = steps.Thresholds();
  const VInt low = ~(o >= steps.BucketFloor());  // negative, zero, tiny or NaN: 0
  const VInt high = o >= threshold[255];           // 255
  const VInt middle = ~(low | high);
  const VInt bucket = Convert<VInt>(((VUint)o - CompressionSteps::kFirstBits) >>
                                    (23 - CompressionSteps::kMantissaBits));
  VInt v = (VInt)_mm256_mask_i32gather_epi32(_mm256_setzero_si256(),
                                             reinterpret_cast<const int*>(steps.Buckets()),
                                             (__m256i)(bucket & middle), (__m256i)middle, 1) &
           0xFF;
  for (;;) {
    const VFloat next = (VFloat)_mm256_mask_i32gather_ps(
        _mm256_setzero_ps(), threshold, (__m256i)((v + 1) & middle), (__m256)middle, 4);
    const VInt up = middle & (o >= next);
    v -= up;  // up is -1 where a lane moves
    if (steps.OneStepPerBucket() || _mm256_testz_si256((__m256i)up, (__m256i)up)) break;
  }
  return high ? 255 : v;
}
// One store of the eight pixels, masked to bytes 0 to 2 of those in the image.
WB_INLINE void StoreColourBytes(std::uint8_t* dst, std::size_t at, std::size_t pixels,
                                const VInt (&rgb)[3]) {
  const VUint packed = (Convert<VUint>(rgb[0]) << 16) | (Convert<VUint>(rgb[1]) << 8) |
                       Convert<VUint>(rgb[2]);
  const std::size_t lanes = at + kLanes <= pixels ? kLanes : pixels - at;
  const __mmask32 mask = static_cast<__mmask32>(0x77777777u >> (4 * (kLanes - lanes)));
  _mm256_mask_storeu_epi8(dst + at * kBytesPerPixel, mask, (__m256i)packed);
}
#include "engine/fast/kernels/matrix_lanes.inc"
#else
#include "engine/fast/kernels/matrix_lane_ops.inc"
#include "engine/fast/kernels/matrix_lanes.inc"
#endif
#include "engine/fast/kernels/matrix_passes.inc"

// The estimated kernels in intrinsics on 64-bit and 32-bit x86 alike.
#include "engine/fast/kernels/estimated_avx512.inc"
#include "engine/fast/kernels/estimated_passes.inc"

#include "engine/fast/kernels/channel_form_kernels.inc"

// The per-channel forms, 64 bytes a step.
struct Avx512Lanes {
  using Vec = __m512i;
  static constexpr std::size_t kBytes = 64;
  static WB_INLINE Vec Load(const void* p) { return _mm512_loadu_si512(p); }
  static WB_INLINE void Store(void* p, Vec v) { _mm512_storeu_si512(p, v); }
  static WB_INLINE Vec SubsU8(Vec a, Vec b) { return _mm512_subs_epu8(a, b); }
  static WB_INLINE Vec MinU8(Vec a, Vec b) { return _mm512_min_epu8(a, b); }
  static WB_INLINE void Widen(Vec v, Vec& lo, Vec& hi) {
    lo = _mm512_unpacklo_epi8(v, _mm512_setzero_si512());
    hi = _mm512_unpackhi_epi8(v, _mm512_setzero_si512());
  }
  static WB_INLINE Vec MulLo16(Vec a, Vec b) { return _mm512_mullo_epi16(a, b); }
  static WB_INLINE Vec MulHiU16(Vec a, Vec b) { return _mm512_mulhi_epu16(a, b); }
  static WB_INLINE Vec Add16(Vec a, Vec b) { return _mm512_add_epi16(a, b); }
  static WB_INLINE Vec PackUs16(Vec a, Vec b) { return _mm512_packus_epi16(a, b); }
  static WB_INLINE void StoreColours(void* p, Vec out) {
    _mm512_mask_storeu_epi8(p, 0x7777777777777777ull, out);
  }
};

// CIE RGB XYZ's estimated write pass, sixteen pixels a step, on 64-bit and
// 32-bit x86 alike: the linear values and the exponent scales by permutes of
// table slices held in registers instead of gathers.
constexpr int kCieLanes = 16;
constexpr bool kCieLinearSums = true;
#include "engine/fast/kernels/cie_lanes.inc"

struct CieOps {
  __m512 table[16];  // the 256 linear values
  __m512 scale[2];   // cie::kExponentScales
  WB_INLINE explicit CieOps(const float* linear) {
    for (int t = 0; t < 16; ++t) table[t] = _mm512_loadu_ps(linear + 16 * t);
    for (int t = 0; t < 2; ++t) scale[t] = _mm512_loadu_ps(cie::kExponentScales.value + 16 * t);
  }
  // Eight permutes of 32 entries (the low five bits of the byte) and a tree
  // of blends by bits 5, 6 and 7.
  WB_INLINE cie_lanes::CFloat Linear(const cie_lanes::CInt& byte) const {
    const __m512i index = (__m512i)byte;
    __m512 r[8];
    for (int k = 0; k < 8; ++k) r[k] = _mm512_permutex2var_ps(table[2 * k], index, table[2 * k + 1]);
    const __mmask16 bit5 = _mm512_test_epi32_mask(index, _mm512_set1_epi32(32));
    const __mmask16 bit6 = _mm512_test_epi32_mask(index, _mm512_set1_epi32(64));
    const __mmask16 bit7 = _mm512_test_epi32_mask(index, _mm512_set1_epi32(128));
    for (int k = 0; k < 4; ++k) r[k] = _mm512_mask_blend_ps(bit5, r[2 * k], r[2 * k + 1]);
    for (int k = 0; k < 2; ++k) r[k] = _mm512_mask_blend_ps(bit6, r[2 * k], r[2 * k + 1]);
    return (cie_lanes::CFloat)_mm512_mask_blend_ps(bit7, r[0], r[1]);
  }
  WB_INLINE cie_lanes::CFloat Scale(const cie_lanes::CUint& index) const {
    return (cie_lanes::CFloat)_mm512_permutex2var_ps(scale[0], (__m512i)index, scale[1]);
  }
  static WB_INLINE bool Any(const cie_lanes::CInt& mask) {
    return _mm512_test_epi32_mask((__m512i)mask, (__m512i)mask) != 0;
  }
  // One store of the sixteen pixels, masked to bytes 0 to 2 of the first
  // `count`.
  static WB_INLINE void Store(std::uint8_t* d, int count, const cie_lanes::CInt (&rgb)[3]) {
    const cie_lanes::CUint packed = ((cie_lanes::CUint)rgb[0] << 16) |
                                    (((cie_lanes::CUint)rgb[1] & 0xFFu) << 8) |
                                    ((cie_lanes::CUint)rgb[2] & 0xFFu);
    const std::uint64_t colour = 0x7777777777777777ull;
    const __mmask64 mask =
        count == 16 ? colour : colour & ((std::uint64_t{1} << (4 * count)) - 1);
    _mm512_mask_storeu_epi8(d, mask, (__m512i)packed);
  }
};

constexpr int kChannelSumLanes = 16;
constexpr int kByteSumLanes = 64;

}  // namespace

namespace kernel_units::avx512 {

void ApplyChannelForms(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                       const ChannelForms& forms, const ChannelTables& tables) {
  ApplyFormsKernel<Avx512Lanes>(dst, src, pixels, forms, tables);
}

#include "engine/fast/kernels/kernel_unit_entries.inc"

}  // namespace kernel_units::avx512
}  // namespace wb::fast
