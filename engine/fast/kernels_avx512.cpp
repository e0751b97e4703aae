// The kernels for AVX-512 (F, DQ, BW, VL). On x86-64 the matrix kernels use
// intrinsics where one instruction does what the portable code does in
// several: the widening conversions, the table lookups and the compression
// (gathers), the masked stores, and the estimate kernels sixteen pixels at a
// time. The 32-bit build, with eight vector registers and four lanes, compiles
// the portable kernels for AVX-512. The per-channel tables are the
// baseline's, or the VBMI set's (kernel_sets.cpp).
#include <immintrin.h>

#include "engine/fast/kernel_unit.h"

namespace wb::fast {
namespace {

#include "engine/fast/unit_sum_kernels.inc"

#if defined(__x86_64__)
constexpr int kEstimateLanes = kLanes;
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
#include "engine/fast/matrix_lanes.inc"

// CoarseShortcut and EstimatedWritePassKernel (matrix_lanes.inc) sixteen
// pixels at a time, in intrinsics: the compiler's vector comparisons at this
// width go lane by lane, and these are a third faster than the portable
// kernels at eight lanes.

// The channel bytes of the sixteen pixels at p as singles. The maskz forms
// with every lane on here and below: GCC 12's plain forms warn of an
// undefined source register.
WB_INLINE void WideChannelFloats(const std::uint8_t* p, __m512& r, __m512& g, __m512& b) {
  constexpr __mmask16 kAll = 0xFFFF;
  const __m512i byteMask = _mm512_set1_epi32(0xFF);
  const __m512i px = _mm512_loadu_si512(p);
  r = _mm512_maskz_cvtepi32_ps(kAll,
                               _mm512_and_si512(_mm512_maskz_srli_epi32(kAll, px, 16), byteMask));
  g = _mm512_maskz_cvtepi32_ps(kAll,
                               _mm512_and_si512(_mm512_maskz_srli_epi32(kAll, px, 8), byteMask));
  b = _mm512_maskz_cvtepi32_ps(kAll, _mm512_and_si512(px, byteMask));
}

// Estimate() lane by lane.
WB_INLINE __m512 WideEstimate(const __m512 (&w)[3], const __m512& r, const __m512& g,
                              const __m512& b) {
  return _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(w[0], r), _mm512_mul_ps(w[1], g)),
                       _mm512_mul_ps(w[2], b));
}

// The component sums of a block of the unit-scale methods on coarse grids, by
// the estimate of component_estimates.h: the estimate's nearest integers are
// summed, and where one is not decisive the exact component's count replaces
// it. Applies when every running sum lies in [2^16, 2^24), no count is a tie,
// and every sum stays in its binade.
struct WideCoarseShortcut {
  const Matrix3& forward;
  const EstimateWeights& weights;

  WB_INLINE bool operator()(SequentialSums3& sums, const std::uint8_t* block) const {
    SumGrid grid[3];
    if (!CoarseGrids(sums, grid)) return false;
    __m512 w[3][3];
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = 0; j < 3; ++j) {
        w[i][j] = _mm512_set1_ps(weights.coarse[grid[i].shift][i][j]);
      }
    }
    constexpr __mmask16 kAll = 0xFFFF;
    const __m512 undecided = _mm512_set1_ps(0.5f - kCoarseMargin);
    __m512i count[3] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    std::int64_t correction[3] = {0, 0, 0};
    for (std::size_t l = 0; l < kSumBlock; l += 16) {
      const std::uint8_t* p = block + l * kBytesPerPixel;
      __m512 r, g, b;
      WideChannelFloats(p, r, g, b);
      for (std::size_t i = 0; i < 3; ++i) {
        // Estimate and CoarseIsDecisive, lane by lane.
        const __m512 e = WideEstimate(w[i], r, g, b);
        const __m512 nearest =
            _mm512_maskz_roundscale_ps(kAll, e, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __m512 off = _mm512_abs_ps(_mm512_sub_ps(e, nearest));
        const __m512i n = _mm512_maskz_cvtps_epi32(kAll, nearest);
        count[i] = _mm512_add_epi32(count[i], n);
        __mmask16 open = _mm512_cmp_ps_mask(off, undecided, _CMP_NLT_UQ);
        if (open != 0) {
          alignas(64) std::int32_t lanes[16];
          _mm512_store_si512(lanes, n);
          for (; open != 0; open &= static_cast<__mmask16>(open - 1)) {
            const int lane = __builtin_ctz(open);
            const std::int64_t exact = GridUnits(
                MatrixGreyComponents(forward, p + lane * kBytesPerPixel)[i], grid[i].shift);
            if (exact < 0) return false;
            correction[i] += exact - lanes[lane];
          }
        }
      }
    }
    std::int64_t total[3];
    for (std::size_t i = 0; i < 3; ++i) {
      alignas(64) std::int32_t lanes[16];
      _mm512_store_si512(lanes, count[i]);
      total[i] = correction[i];
      for (const std::int32_t n : lanes) total[i] += n;
    }
    return AddCoarseTotals(sums, grid, total);
  }
};

// The write pass of the unit-scale methods with the level estimate of
// component_estimates.h: the levels of sixteen pixels at a time (an undecided
// lane's formed exactly), then the rest of the pass on each eight.
WB_INLINE void WideEstimatedWritePass(const MatrixSetup& setup, const ChannelValues& values,
                                  const LevelTables& levels, const EstimateWeights& weights,
                                  std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
  const MatrixLanes inverse(setup.inverse);
  const double* const table[3] = {levels.Of(0), levels.Of(1), levels.Of(2)};
  __m512 w[3][3];
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) w[i][j] = _mm512_set1_ps(weights.level[i][j]);
  }
  constexpr __mmask16 kAll = 0xFFFF;
  const __m512 margin = _mm512_set1_ps(kLevelMargin);
  const __m512 zero = _mm512_setzero_ps();
  std::size_t at = 0;
  for (; at + 16 <= pixels; at += 16) {
    // All sixteen source pixels are read before the first is written, so
    // dst may be src.
    const std::uint8_t* p = src + at * kBytesPerPixel;
    __m512 r, g, b;
    WideChannelFloats(p, r, g, b);
    alignas(64) std::int32_t level[3][16];
    for (std::size_t i = 0; i < 3; ++i) {
      // Estimate and LevelIsDecisive, lane by lane; the level is floor(e).
      const __m512 e = WideEstimate(w[i], r, g, b);
      const __m512 nearest =
          _mm512_maskz_roundscale_ps(kAll, e, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
      const __m512 below =
          _mm512_maskz_roundscale_ps(kAll, e, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      const __m512 off = _mm512_abs_ps(_mm512_sub_ps(e, nearest));
      const __mmask16 decisive = static_cast<__mmask16>(
          _mm512_cmp_ps_mask(off, margin, _CMP_GT_OQ) | _mm512_cmp_ps_mask(e, zero, _CMP_EQ_OQ));
      _mm512_store_si512(level[i], _mm512_maskz_cvtps_epi32(kAll, below));
      for (__mmask16 open = static_cast<__mmask16>(~decisive); open != 0;
           open &= static_cast<__mmask16>(open - 1)) {
        const int lane = __builtin_ctz(open);
        level[i][lane] =
            ByteScale(MatrixGreyComponents(setup.forward, p + lane * kBytesPerPixel)[i]);
      }
    }
    for (std::size_t half = 0; half < 2; ++half) {
      VInt k[3];
      for (std::size_t i = 0; i < 3; ++i) std::memcpy(&k[i], &level[i][8 * half], sizeof k[i]);
      WriteFromLevels<MatrixKind::kUnit>(setup, inverse, table, k, dst, at + 8 * half, pixels);
    }
  }
  if (at < pixels) {
    WritePassKernel<MatrixKind::kUnit>(setup, values, levels, dst + at * kBytesPerPixel,
                                       src + at * kBytesPerPixel, pixels - at);
  }
}
using SumsShortcut = WideCoarseShortcut;
template <typename... A>
WB_INLINE void EstimatedWritePass(const A&... a) {
  WideEstimatedWritePass(a...);
}
#else
#include "engine/fast/matrix_lane_ops.inc"
#include "engine/fast/matrix_lanes.inc"

using SumsShortcut = CoarseShortcut;
template <typename... A>
WB_INLINE void EstimatedWritePass(const A&... a) {
  EstimatedWritePassKernel(a...);
}
#endif
#include "engine/fast/matrix_passes.inc"

// The estimated kernels in intrinsics on 64-bit and 32-bit x86 alike.
#include "engine/fast/estimated_avx512.inc"
#include "engine/fast/estimated_passes.inc"

}  // namespace

namespace avx512 {

std::array<std::int64_t, 3> UnitGridSums(const std::uint8_t* block,
                                         const std::array<float, 3>& scale) {
  return UnitGridSumsKernel<16>(block, scale);
}

std::array<std::int64_t, 3> UnitByteGridSums(const std::uint8_t* block,
                                             const std::array<int, 3>& shift) {
  return UnitByteGridSumsKernel<64>(block, shift);
}

std::array<float, 3> MatrixComponentSums(const MatrixSetup& setup, const ChannelValues& values,
                                         const EstimateWeights* estimates,
                                         const std::uint8_t* src, std::size_t pixels) {
  return ComponentSumsByKind(setup, values, estimates, src, pixels);
}

void MatrixWritePass(const MatrixSetup& setup, const ChannelValues& values,
                     const LevelTables& levels, const EstimateWeights* estimates,
                     std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
  WritePassByKind(setup, values, levels, estimates, dst, src, pixels);
}

std::array<float, 3> MatrixEstimatedSums(const MatrixSetup& setup, const ChannelValues& values,
                                         const SumEstimates& estimates,
                                         const std::uint8_t* src, std::size_t pixels) {
  return EstimatedSumsByKind(setup, values, estimates, src, pixels);
}

void MatrixEstimatedWritePass(const EstimatedWriteSetup& setup, std::uint8_t* dst,
                              const std::uint8_t* src, std::size_t pixels) {
  EstimatedWriteByKind(setup, dst, src, pixels);
}

}  // namespace avx512
}  // namespace wb::fast
