// The matrix grey-world methods, fast: the plain per-pixel steps in double
// precision, eight pixels per step, lane by lane; the component sums by the
// exact block evaluation (float_sums.h); the integer quotient by the mean
// looked up per level in tables filled per call with the plain step
// (LevelTables). Compiled for SSE2 and, picked at run time, AVX2 and AVX-512;
// the centred method (luma-chroma) has its own instantiation, so that the
// others do no centring at all.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/fast/channel_passes.h"
#include "engine/fast/component_estimates.h"
#include "engine/fast/compression_steps.h"
#include "engine/fast/cpu.h"
#include "engine/fast/estimated_write.h"
#include "engine/fast/fast_methods.h"
#include "engine/fast/float_sums.h"
#include "engine/fast/lanes.h"
#include "engine/fast/matrix_kernels.h"
#include "engine/fast/prefetch.h"
#include "engine/fast/unit_sums.h"
#include "engine/grey_world.h"
#include "engine/image.h"
#include "engine/methods.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The AVX-512 kernels are compiled under GCC's target pragma, which clang does
// not know; a clang build (the fuzzing build) runs the AVX2 and SSE2 kernels.
#if defined(__x86_64__) && !defined(__clang__)
#define WB_AVX512_KERNELS 1
#else
#define WB_AVX512_KERNELS 0
#endif

namespace wb::fast {
namespace {

constexpr bool UnitValuesByProductAreExact() {
  for (int c = 0; c < 256; ++c) {
    if (static_cast<float>(c * kInverse255) != static_cast<float>(c / 255.0)) return false;
  }
  return true;
}
static_assert(UnitValuesByProductAreExact());

// CompressionSteps::Byte of one value, or the compression itself for a value
// beyond the steps' range (none occurs; kept for safety).
inline std::int32_t CompressedByte(const CompressionSteps& steps, float o) {
  return std::fabs(o) < CompressionSteps::kLargest ? steps.Byte(o) : CieCompressedByte(o);
}

namespace portable {
constexpr int kEstimateLanes = kLanes;
WB_INLINE VDouble ToDouble(const VInt& v) { return Convert<VDouble>(v); }
WB_INLINE VDouble ToDouble(const VFloat& v) { return Convert<VDouble>(v); }
WB_INLINE VDouble TableLanes(const double* table, const VInt& index) {
  VDouble v;
  for (int l = 0; l < kLanes; ++l) v[l] = table[index[l]];
  return v;
}
WB_INLINE VInt CompressLanes(const CompressionSteps& steps, const VFloat& o) {
  VInt v;
  for (int l = 0; l < kLanes; ++l) v[l] = CompressedByte(steps, o[l]);
  return v;
}
// Writes bytes 0 to 2 of pixels [at, at + 8) of dst (those below `pixels`)
// from the R, G, B lanes; byte 3 is not touched.
WB_INLINE void StoreColourBytes(std::uint8_t* dst, std::size_t at, std::size_t pixels,
                                const VInt (&rgb)[3]) {
  const int lanes = at + kLanes <= pixels ? kLanes : static_cast<int>(pixels - at);
  std::uint8_t* d = dst + at * kBytesPerPixel;
  for (int l = 0; l < lanes; ++l, d += kBytesPerPixel) {
    d[kRed] = static_cast<std::uint8_t>(rgb[0][l]);
    d[kGreen] = static_cast<std::uint8_t>(rgb[1][l]);
    d[kBlue] = static_cast<std::uint8_t>(rgb[2][l]);
  }
}

#include "engine/fast/matrix_lanes.inc"
}  // namespace portable

#if WB_AVX512_KERNELS
// The same compiled for AVX-512 throughout, where one instruction widens eight
// lanes (the compiler's generic conversion splits them in halves).
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512bw,avx512vl")
namespace avx512 {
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

  bool operator()(SequentialSums3& sums, const std::uint8_t* block) const {
    constexpr std::int64_t kBottom = std::int64_t{1} << 23;
    int k[3];
    std::int64_t units[3];
    __m512 w[3][3];
    for (std::size_t i = 0; i < 3; ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, &sums.sum[i], sizeof bits);
      const int biased = static_cast<int>(bits >> 23);  // sign 0: sums are never negative
      k[i] = 23 - (biased - 127);
      if (biased == 0 || biased >= 255 || k[i] < 0 || k[i] > kMaxCoarseShift) return false;
      units[i] = static_cast<std::int64_t>(bits & 0x7FFFFF) | kBottom;
      for (std::size_t j = 0; j < 3; ++j) w[i][j] = _mm512_set1_ps(weights.coarse[k[i]][i][j]);
    }
    constexpr __mmask16 kAll = 0xFFFF;
    const __m512 undecided = _mm512_set1_ps(0.5f - kCoarseMargin);
    __m512i count[3] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    std::int64_t correction[3] = {0, 0, 0};
    for (std::size_t l = 0; l < kSumBlock; l += 16) {
      const std::uint8_t* p = block + l * kBytesPerPixel;
      __builtin_prefetch(p + kPrefetchDistance, 0, 3);  // never faults, even past the image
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
            const std::int64_t exact =
                GridUnits(MatrixGreyComponents(forward, p + lane * kBytesPerPixel)[i], k[i]);
            if (exact < 0) return false;
            correction[i] += exact - lanes[lane];
          }
        }
      }
    }
    float result[3];
    for (std::size_t i = 0; i < 3; ++i) {
      alignas(64) std::int32_t lanes[16];
      _mm512_store_si512(lanes, count[i]);
      std::int64_t total = units[i] + correction[i];
      for (const std::int32_t n : lanes) total += n;
      if (total > 2 * kBottom - 1) return false;
      // total * 2^-k: an integer below 2^24 times a power of two, exact.
      result[i] = static_cast<float>(std::ldexp(static_cast<double>(total), -k[i]));
    }
    for (std::size_t i = 0; i < 3; ++i) sums.sum[i] = result[i];
    return true;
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
}  // namespace avx512
#pragma GCC pop_options
#endif

// The weights of the estimates of component_estimates.h where they serve
// `setup` (the unit-scale methods with non-negative forward entries), filled
// into `weights`; else null.
const EstimateWeights* EstimatesFor(const MatrixSetup& setup, EstimateWeights& weights) {
  return KindOf(setup) == MatrixKind::kUnit && MakeEstimateWeights(setup.forward, weights)
             ? &weights
             : nullptr;
}

// The passes for each instruction set, instantiated per kind of method. Given
// the estimates' weights (the unit-scale methods, where EstimatesFor allows
// them), the unit-scale passes use the estimated kernels.
#define WB_MATRIX_PASSES(prefix, target, ns, coarseShortcut, estimatedWritePass)               \
  target std::array<float, 3> ComponentSums##prefix(                                           \
      const MatrixSetup& s, const ChannelValues& v, const EstimateWeights* w,                  \
      const std::uint8_t* src, std::size_t n) {                                                \
    switch (KindOf(s)) {                                                                       \
      case MatrixKind::kGamma:                                                                 \
        return ns::ComponentSumsKernel<MatrixKind::kGamma>(s, v, src, n);                      \
      case MatrixKind::kCentred:                                                               \
        return ns::ComponentSumsKernel<MatrixKind::kCentred>(s, v, src, n);                    \
      case MatrixKind::kUnit:                                                                  \
        break;                                                                                 \
    }                                                                                          \
    if (w != nullptr) {                                                                        \
      return ns::ComponentSumsKernel<MatrixKind::kUnit>(s, v, src, n,                          \
                                                        ns::coarseShortcut{s.forward, *w});    \
    }                                                                                          \
    return ns::ComponentSumsKernel<MatrixKind::kUnit>(s, v, src, n);                           \
  }                                                                                            \
  target void WritePass##prefix(const MatrixSetup& s, const ChannelValues& v,                  \
                                const LevelTables& t, const EstimateWeights* w,                \
                                std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {   \
    switch (KindOf(s)) {                                                                       \
      case MatrixKind::kGamma:                                                                 \
        return ns::WritePassKernel<MatrixKind::kGamma>(s, v, t, dst, src, n);                  \
      case MatrixKind::kCentred:                                                               \
        return ns::WritePassKernel<MatrixKind::kCentred>(s, v, t, dst, src, n);                \
      case MatrixKind::kUnit:                                                                  \
        break;                                                                                 \
    }                                                                                          \
    if (w != nullptr) return ns::estimatedWritePass(s, v, t, *w, dst, src, n);                 \
    return ns::WritePassKernel<MatrixKind::kUnit>(s, v, t, dst, src, n);                       \
  }

#if defined(__x86_64__) || defined(__i386__)
WB_MATRIX_PASSES(Avx2, __attribute__((target("avx2"))), portable, CoarseShortcut,
                 EstimatedWritePassKernel)
#endif
#if WB_AVX512_KERNELS
WB_MATRIX_PASSES(Avx512, __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"))), avx512,
                 WideCoarseShortcut, WideEstimatedWritePass)

#endif
WB_MATRIX_PASSES(Baseline, , portable, CoarseShortcut, EstimatedWritePassKernel)
#undef WB_MATRIX_PASSES

#if WB_AVX512_KERNELS && WB_ESTIMATED_WRITE_AVX512
// The component sums of the methods without a transfer curve with the block
// sums of estimated_write_avx512.cpp (sum_estimates.h); the blocks where they
// do not apply go the exact way.
struct EstimatedSumsShortcut {
  const SumEstimates& estimates;
  const Matrix3& forward;
  double centre;
  bool operator()(SequentialSums3& sums, const std::uint8_t* block) const {
    return EstimatedBlockSumsAvx512(estimates, forward, centre, sums, block);
  }
};

__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"))) std::array<float, 3>
EstimatedComponentSumsAvx512(const MatrixSetup& s, const ChannelValues& v,
                             const std::uint8_t* src, std::size_t n) {
  SumEstimates estimates;
  MakeSumEstimates(s.forward, s.centre, estimates);
  const EstimatedSumsShortcut shortcut{estimates, s.forward, s.centre};
  if (KindOf(s) == MatrixKind::kCentred) {
    return avx512::ComponentSumsKernel<MatrixKind::kCentred>(s, v, src, n, shortcut);
  }
  return avx512::ComponentSumsKernel<MatrixKind::kUnit>(s, v, src, n, shortcut);
}
#endif

#if WB_ESTIMATED_WRITE_AVX2 && (defined(__x86_64__) || defined(__i386__))
struct EstimatedSumsShortcutAvx2 {
  const SumEstimates& estimates;
  const Matrix3& forward;
  double centre;
  bool operator()(SequentialSums3& sums, const std::uint8_t* block) const {
    return EstimatedBlockSumsAvx2(estimates, forward, centre, sums, block);
  }
};

__attribute__((target("avx2"))) std::array<float, 3> EstimatedComponentSumsAvx2(
    const MatrixSetup& s, const ChannelValues& v, const std::uint8_t* src, std::size_t n) {
  SumEstimates estimates;
  MakeSumEstimates(s.forward, s.centre, estimates);
  const EstimatedSumsShortcutAvx2 shortcut{estimates, s.forward, s.centre};
  if (KindOf(s) == MatrixKind::kCentred) {
    return portable::ComponentSumsKernel<MatrixKind::kCentred>(s, v, src, n, shortcut);
  }
  return portable::ComponentSumsKernel<MatrixKind::kUnit>(s, v, src, n, shortcut);
}
#endif


// The write pass with the scaling step by tables (on the stack: about 19 KB).
bool MatrixWritePass(const MatrixSetup& setup, const ChannelValues& values,
                     const ComponentMeans& means, std::uint8_t* dst, const std::uint8_t* src,
                     std::size_t pixels) {
  LevelTables levels;
  if (!FindLevelBounds(setup, levels)) return false;
  FillLevelTables(means, setup.centre, levels);
#if WB_ESTIMATED_WRITE_AVX512
  if (KindOf(setup) != MatrixKind::kGamma && CpuHasAvx512()) {
    WriteEstimates estimates;
    if (MakeWriteEstimates(setup.forward, setup.inverse, setup.centre, means, levels.least,
                           levels.most, estimates)) {
      EstimatedWritePassAvx512({setup.forward, setup.inverse, setup.centre, estimates}, dst, src,
                               pixels);
      return true;
    }
  }
#endif
#if WB_ESTIMATED_WRITE_AVX2
  if (KindOf(setup) != MatrixKind::kGamma && CpuHasAvx2()) {
    WriteEstimates estimates;
    if (MakeWriteEstimates(setup.forward, setup.inverse, setup.centre, means, levels.least,
                           levels.most, estimates)) {
      EstimatedWritePassAvx2({setup.forward, setup.inverse, setup.centre, estimates}, dst, src,
                             pixels);
      return true;
    }
  }
#endif
  EstimateWeights weights;
  const EstimateWeights* const estimates = EstimatesFor(setup, weights);
#if WB_AVX512_KERNELS
  if (CpuHasAvx512()) {
    WritePassAvx512(setup, values, levels, estimates, dst, src, pixels);
    return true;
  }
#endif
#if defined(__x86_64__) || defined(__i386__)
  if (CpuHasAvx2()) {
    WritePassAvx2(setup, values, levels, estimates, dst, src, pixels);
    return true;
  }
#endif
  WritePassBaseline(setup, values, levels, estimates, dst, src, pixels);
  return true;
}

void ComponentGreyWorld(WhiteBalanceMode mode, std::uint8_t* dst, const std::uint8_t* src,
                        std::int32_t width, std::int32_t height, const MatrixSetup& setup) {
  const std::size_t pixels = PixelCount(width, height);
  ChannelValues values;
  FillChannelValues(setup, values);
  const ComponentMeans means = SinglePrecisionSums::MeansOf(
      MatrixComponentSums(setup, values, src, pixels), SinglePrecisionCount(pixels));
  if (AnyMeanIsZero(means)) {
    // The source colours, written unchanged (identity tables).
    ApplyChannelFormula(dst, src, pixels, [](std::size_t, std::int32_t v) { return v; });
    return;
  }
  if (!MatrixWritePass(setup, values, means, dst, src, pixels)) {
    RunPlainMethod(mode, dst, src, width, height);
  }
}

}  // namespace

std::array<float, 3> MatrixComponentSums(const MatrixSetup& setup, const ChannelValues& values,
                                         const std::uint8_t* src, std::size_t pixels) {
  EstimateWeights weights;
  const EstimateWeights* const estimates = EstimatesFor(setup, weights);
#if WB_AVX512_KERNELS && WB_ESTIMATED_WRITE_AVX512
  if (CpuHasAvx512() && KindOf(setup) != MatrixKind::kGamma) {
    return EstimatedComponentSumsAvx512(setup, values, src, pixels);
  }
#endif
#if WB_AVX512_KERNELS
  if (CpuHasAvx512()) return ComponentSumsAvx512(setup, values, estimates, src, pixels);
#endif
#if WB_ESTIMATED_WRITE_AVX2 && (defined(__x86_64__) || defined(__i386__))
  if (CpuHasAvx2() && KindOf(setup) != MatrixKind::kGamma) {
    return EstimatedComponentSumsAvx2(setup, values, src, pixels);
  }
#endif
#if defined(__x86_64__) || defined(__i386__)
  if (CpuHasAvx2()) return ComponentSumsAvx2(setup, values, estimates, src, pixels);
#endif
  return ComponentSumsBaseline(setup, values, estimates, src, pixels);
}

void FillChannelValues(const MatrixSetup& setup, ChannelValues& values) {
  for (int c = 0; c < 256; ++c) {
    values.value[c] = setup.linear != nullptr
                          ? static_cast<double>(setup.linear[c])
                          : UnitScale(static_cast<std::uint8_t>(c)) - setup.centre;
  }
}

bool FindLevelBounds(const MatrixSetup& setup, LevelTables& tables) {
  ChannelValues values;
  FillChannelValues(setup, values);
  const double low = *std::min_element(values.value, values.value + 256);
  const double high = *std::max_element(values.value, values.value + 256);
  std::int32_t used = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    double least = 0.0, most = 0.0;
    for (std::size_t j = 0; j < 3; ++j) {
      const double a = setup.forward[i][j] * low, b = setup.forward[i][j] * high;
      least += std::min(a, b);
      most += std::max(a, b);
    }
    // One level of slack on each side covers the rounding of the sums and
    // products against the exact bounds.
    const double lo = std::min(std::floor(least * 255.0) - 1.0, 0.0);
    const double hi = std::ceil(most * 255.0) + 1.0;
    if (!(lo >= -LevelTables::kCapacity && hi <= LevelTables::kCapacity)) return false;
    tables.least[i] = static_cast<std::int32_t>(lo);
    tables.most[i] = static_cast<std::int32_t>(hi);
    tables.start[i] = used;
    used += tables.most[i] - tables.least[i] + 1;
    if (used > LevelTables::kCapacity) return false;
  }
  return true;
}

void FillLevelTables(const ComponentMeans& means, double centre, LevelTables& tables) {
  for (std::size_t i = 0; i < 3; ++i) {
    double* table = tables.scaled + tables.start[i];
    for (std::int32_t k = tables.least[i]; k <= tables.most[i]; ++k) {
      table[k - tables.least[i]] = static_cast<double>(ScaleLevelToTarget(k, means[i])) + centre;
    }
  }
}

void MatrixGrey(WhiteBalanceMode mode, std::uint8_t* dst, const std::uint8_t* src,
                std::int32_t width, std::int32_t height, const MatrixPair& pair, double centre) {
  const std::size_t pixels = PixelCount(width, height);
  if (pixels == 0) return;
  ComponentGreyWorld(mode, dst, src, width, height, MatrixSetup{pair.forward, pair.inverse, centre});
}

void CieRgbXyz(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
               std::int32_t height) {
  const std::size_t pixels = PixelCount(width, height);
  if (pixels == 0) return;
  float linear[256];
  for (int c = 0; c < 256; ++c) linear[c] = CieLinear(static_cast<std::uint8_t>(c));
  CompressionSteps compression;
  if (!compression.Build()) {
    ApplyCieRgbXyz(dst, src, width, height);
    return;
  }
  ComponentGreyWorld(WhiteBalanceMode::kCieRgbXyz, dst, src, width, height,
                     MatrixSetup{kCieRgbXyzMatrices.forward, kCieRgbXyzMatrices.inverse, 0.0,
                                 linear, &compression});
}

}  // namespace wb::fast
