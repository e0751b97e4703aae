// The matrix grey-world methods, fast: the plain per-pixel steps in double
// precision, eight pixels per step, lane by lane; the component sums by the
// exact block evaluation (float_sums.h); the integer quotient by the mean as a
// product with its reciprocal (exact over the range that occurs). Compiled for
// SSE2 and, picked at run time, AVX2 and AVX-512.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/fast/channel_passes.h"
#include "engine/fast/compression_steps.h"
#include "engine/fast/cpu.h"
#include "engine/fast/fast_methods.h"
#include "engine/fast/float_sums.h"
#include "engine/fast/lanes.h"
#include "engine/fast/matrix_kernels.h"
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
WB_INLINE VDouble ToDouble(const VInt& v) { return Convert<VDouble>(v); }
WB_INLINE VDouble ToDouble(const VFloat& v) { return Convert<VDouble>(v); }
WB_INLINE VFloat TableLanes(const float* table, const VInt& index) {
  VFloat v;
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
WB_INLINE VDouble ToDouble(const VInt& v) { return (VDouble)_mm512_maskz_cvtepi32_pd(0xFF, (__m256i)v); }
WB_INLINE VDouble ToDouble(const VFloat& v) { return (VDouble)_mm512_maskz_cvtps_pd(0xFF, (__m256)v); }
WB_INLINE VFloat TableLanes(const float* table, const VInt& index) {
  return (VFloat)_mm256_i32gather_ps(table, (__m256i)index, 4);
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
}  // namespace avx512
#pragma GCC pop_options
#endif

#if defined(__x86_64__) || defined(__i386__)
#define WB_TARGET_AVX2 __attribute__((target("avx2")))
#define WB_TARGET_AVX512 __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl")))
WB_TARGET_AVX2 std::array<float, 3> ComponentSumsAvx2(const MatrixSetup& s, const std::uint8_t* src,
                                                      std::size_t pixels) {
  return portable::ComponentSumsKernel(s, src, pixels);
}
WB_TARGET_AVX2 void WritePassAvx2(const MatrixSetup& s, const double (&r)[3], std::uint8_t* dst,
                                  const std::uint8_t* src, std::size_t pixels) {
  portable::WritePassKernel(s, r, dst, src, pixels);
}
#endif
#if WB_AVX512_KERNELS
WB_TARGET_AVX512 std::array<float, 3> ComponentSumsAvx512(const MatrixSetup& s,
                                                          const std::uint8_t* src,
                                                          std::size_t pixels) {
  return avx512::ComponentSumsKernel(s, src, pixels);
}
WB_TARGET_AVX512 void WritePassAvx512(const MatrixSetup& s, const double (&r)[3],
                                      std::uint8_t* dst, const std::uint8_t* src,
                                      std::size_t pixels) {
  avx512::WritePassKernel(s, r, dst, src, pixels);
}
#endif
std::array<float, 3> ComponentSumsBaseline(const MatrixSetup& s, const std::uint8_t* src,
                                           std::size_t pixels) {
  return portable::ComponentSumsKernel(s, src, pixels);
}
void WritePassBaseline(const MatrixSetup& s, const double (&r)[3], std::uint8_t* dst,
                       const std::uint8_t* src, std::size_t pixels) {
  portable::WritePassKernel(s, r, dst, src, pixels);
}

std::array<float, 3> MatrixComponentSums(const MatrixSetup& setup, const std::uint8_t* src,
                                         std::size_t pixels) {
#if WB_AVX512_KERNELS
  if (CpuHasAvx512()) return ComponentSumsAvx512(setup, src, pixels);
#endif
#if defined(__x86_64__) || defined(__i386__)
  if (CpuHasAvx2()) return ComponentSumsAvx2(setup, src, pixels);
#endif
  return ComponentSumsBaseline(setup, src, pixels);
}

bool MatrixWritePass(const MatrixSetup& setup, const ComponentMeans& means, std::uint8_t* dst,
                     const std::uint8_t* src, std::size_t pixels) {
  double reciprocal[3];
  for (std::size_t i = 0; i < 3; ++i) {
    if (means[i] == 0 || std::abs(means[i]) > kMaxQuotientOperand) return false;
    reciprocal[i] = 1.0 / means[i];
  }
#if WB_AVX512_KERNELS
  if (CpuHasAvx512()) {
    WritePassAvx512(setup, reciprocal, dst, src, pixels);
    return true;
  }
#endif
#if defined(__x86_64__) || defined(__i386__)
  if (CpuHasAvx2()) {
    WritePassAvx2(setup, reciprocal, dst, src, pixels);
    return true;
  }
#endif
  WritePassBaseline(setup, reciprocal, dst, src, pixels);
  return true;
}

void ComponentGreyWorld(WhiteBalanceMode mode, std::uint8_t* dst, const std::uint8_t* src,
                        std::int32_t width, std::int32_t height, const MatrixSetup& setup) {
  const std::size_t pixels = PixelCount(width, height);
  const ComponentMeans means = SinglePrecisionSums::MeansOf(
      MatrixComponentSums(setup, src, pixels), SinglePrecisionCount(pixels));
  if (AnyMeanIsZero(means)) {
    // The source colours, written unchanged (identity tables).
    ApplyChannelFormula(dst, src, pixels, [](std::size_t, std::int32_t v) { return v; });
    return;
  }
  if (!MatrixWritePass(setup, means, dst, src, pixels)) {
    RunPlainMethod(mode, dst, src, width, height);
  }
}

}  // namespace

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
