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
#include "engine/fast/matrix_kernels.h"
#include "engine/fast/unit_sums.h"
#include "engine/grey_world.h"
#include "engine/image.h"
#include "engine/methods.h"

namespace wb::fast {
namespace {

constexpr bool UnitValuesByProductAreExact() {
  for (int c = 0; c < 256; ++c) {
    if (static_cast<float>(c * kInverse255) != static_cast<float>(c / 255.0)) return false;
  }
  return true;
}
static_assert(UnitValuesByProductAreExact());

// Reads pixels [at, at + 8) of src; past `pixels` the lanes are zero.
WB_INLINE VUint LoadPixels(const std::uint8_t* src, std::size_t at, std::size_t pixels) {
  if (at + kLanes <= pixels) return LoadVector<VUint>(src + at * kBytesPerPixel);
  VUint px = {};
  std::memcpy(&px, src + at * kBytesPerPixel, (pixels - at) * kBytesPerPixel);
  return px;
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

WB_INLINE std::array<float, 3> ComponentSumsKernel(const MatrixSetup& setup,
                                                   const std::uint8_t* src, std::size_t pixels) {
  SequentialSums3 sums;
  float block[3][kSumBlock];
  for (std::size_t start = 0; start < pixels; start += kSumBlock) {
    const std::size_t n = std::min(kSumBlock, pixels - start);
    for (std::size_t l = 0; l < n; l += kLanes) {
      VFloat c[3];
      ComponentLanes(setup, LoadPixels(src, start + l, pixels), c);
      for (std::size_t i = 0; i < 3; ++i) StoreVector(&block[i][l], c[i]);
    }
    if (n == kSumBlock) {
      sums.AddBlock(block);
    } else {
      for (std::size_t i = 0; i < 3; ++i) sums.AddSequential(i, block[i], n);
    }
  }
  return sums.sum;
}

WB_INLINE void WritePassKernel(const MatrixSetup& setup, const double (&reciprocal)[3],
                               std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
  for (std::size_t at = 0; at < pixels; at += kLanes) {
    const VUint px = LoadPixels(src, at, pixels);
    VFloat c[3];
    ComponentLanes(setup, px, c);
    VDouble e[3];
    ScaledLanes(setup, reciprocal, c, e);
    VInt v[3];
    for (std::size_t j = 0; j < 3; ++j) {
      const VFloat o = MatrixRowLanes(setup.inverse, j, e[0], e[1], e[2]);
      if (setup.compression == nullptr) {
        v[j] = ByteLanes(o);
      } else {
        for (int l = 0; l < kLanes; ++l) {
          v[j][l] = std::fabs(o[l]) < CompressionSteps::kLargest ? setup.compression->Byte(o[l])
                                                                 : CieCompressedByte(o[l]);
        }
      }
    }
    StoreColourBytes(dst, at, pixels, v);
  }
}

#if defined(__x86_64__) || defined(__i386__)
#define WB_TARGET_AVX2 __attribute__((target("avx2")))
#define WB_TARGET_AVX512 __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl")))
WB_TARGET_AVX2 std::array<float, 3> ComponentSumsAvx2(const MatrixSetup& s, const std::uint8_t* src,
                                                      std::size_t pixels) {
  return ComponentSumsKernel(s, src, pixels);
}
WB_TARGET_AVX2 void WritePassAvx2(const MatrixSetup& s, const double (&r)[3], std::uint8_t* dst,
                                  const std::uint8_t* src, std::size_t pixels) {
  WritePassKernel(s, r, dst, src, pixels);
}
#endif
#if defined(__x86_64__)
WB_TARGET_AVX512 std::array<float, 3> ComponentSumsAvx512(const MatrixSetup& s,
                                                          const std::uint8_t* src,
                                                          std::size_t pixels) {
  return ComponentSumsKernel(s, src, pixels);
}
WB_TARGET_AVX512 void WritePassAvx512(const MatrixSetup& s, const double (&r)[3],
                                      std::uint8_t* dst, const std::uint8_t* src,
                                      std::size_t pixels) {
  WritePassKernel(s, r, dst, src, pixels);
}
#endif
std::array<float, 3> ComponentSumsBaseline(const MatrixSetup& s, const std::uint8_t* src,
                                           std::size_t pixels) {
  return ComponentSumsKernel(s, src, pixels);
}
void WritePassBaseline(const MatrixSetup& s, const double (&r)[3], std::uint8_t* dst,
                       const std::uint8_t* src, std::size_t pixels) {
  WritePassKernel(s, r, dst, src, pixels);
}

std::array<float, 3> MatrixComponentSums(const MatrixSetup& setup, const std::uint8_t* src,
                                         std::size_t pixels) {
#if defined(__x86_64__)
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
#if defined(__x86_64__)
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
