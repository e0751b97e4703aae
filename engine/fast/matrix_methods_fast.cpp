// The matrix grey-world methods (LMS, XYZ D50, XYZ D65, luma-chroma) and CIE
// RGB XYZ, fast: the statistics pass, the means, the per-call tables and the
// write pass, the passes from the kernel set the caller chose
// (kernel_sets.h). The kernels themselves are matrix_lanes.inc, compiled once
// per instruction set: the plain per-pixel steps in double precision, eight
// pixels per step, lane by lane; the component sums by the exact block
// evaluation (float_sums.h); the integer quotient by the mean looked up per
// level in tables filled per call with the plain step (LevelTables). The
// methods without a transfer curve take the passes by single-precision
// estimates instead (estimated_kernels.h): the component sums always, the write
// pass where its estimates apply to the call's means (else the exact pass).
// CIE RGB XYZ's write pass has estimates of its own (cie_estimates.h).
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/fast/channel_passes.h"
#include "engine/fast/cie_estimates.h"
#include "engine/fast/compression_steps.h"
#include "engine/fast/estimated_kernels.h"
#include "engine/fast/means_from_bounds.h"
#include "engine/fast/fast_methods.h"
#include "engine/fast/kernel_sets.h"
#include "engine/fast/matrix_setup.h"
#include "engine/fast/channel_sums.h"
#include "engine/grey_world.h"
#include "engine/image.h"
#include "engine/methods.h"

namespace wb::fast {
namespace {

// The write pass with the scaling step by tables (on the stack: about 19 KB).
bool MatrixWritePass(const KernelSet& kernels, const MatrixSetup& setup,
                     const ChannelValues& values, const ComponentMeans& means, std::uint8_t* dst,
                     const std::uint8_t* src, std::size_t pixels) {
  LevelTables levels;
  if (!FindLevelBounds(setup, levels)) return false;
  if (KindOf(setup) == MatrixKind::kGamma) {
    CieWriteEstimates estimates;
    if (MakeCieWriteEstimates(setup.forward, setup.linear, means, levels.least, levels.most,
                              estimates)) {
      kernels.cieWritePass(
          {setup.forward, setup.inverse, setup.linear, *setup.compression, estimates}, dst, src,
          pixels);
      return true;
    }
  } else {
    WriteEstimates estimates;
    if (MakeWriteEstimates(setup.forward, setup.inverse, setup.centre, means, levels.least,
                           levels.most, estimates)) {
      kernels.matrixEstimatedWritePass({setup.forward, setup.inverse, setup.centre, estimates},
                                       dst, src, pixels);
      return true;
    }
  }
  FillLevelTables(means, setup.centre, levels);
  kernels.matrixWritePass(setup, values, levels, dst, src, pixels);
  return true;
}

// The plain statistics pass of `setup`'s method: both means of every
// component, formed from every pixel's components.
ComponentMeans PlainMeans(const MatrixSetup& setup, const std::uint8_t* src, std::size_t pixels) {
  switch (KindOf(setup)) {
    case MatrixKind::kGamma:
      return MeansOverPixels(src, pixels, CieRgbXyzComponents);
    case MatrixKind::kCentred:
      return MeansOverPixels(src, pixels, LumaChromaComponents);
    case MatrixKind::kUncentred:
      break;
  }
  return MeansOverPixels(src, pixels, [&setup](const std::uint8_t* pixel) {
    return MatrixGreyComponents(setup.forward, pixel);
  });
}

// |x|, by a comparison: exact, and no x87 instruction in the 32-bit build.
double Magnitude(double x) { return x < 0.0 ? -x : x; }

// The sums of each channel's linear values (R, G, B) from the channels' byte
// counts, for a kernel that does not form them: a second read of the image.
// Sum over c of count[c] * linear[c] in double: a product of a count below
// 2^53 and a float, and the 256 additions of results below `pixels` (linear
// values are at most 1), each lose at most 2^-53 of `pixels`.
void LinearSumsFromCounts(const float* linear, const std::uint8_t* src, std::size_t pixels,
                          MatrixSums& sums) {
  static_assert(kRed == 2 && kGreen == 1 && kBlue == 0);
  std::uint64_t count[3][256] = {};
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = src + i * kBytesPerPixel;
    ++count[0][p[kRed]];
    ++count[1][p[kGreen]];
    ++count[2][p[kBlue]];
  }
  for (std::size_t j = 0; j < 3; ++j) {
    double sum = 0.0;
    for (std::size_t c = 0; c < 256; ++c) {
      sum += static_cast<double>(static_cast<std::int64_t>(count[j][c])) * linear[c];
    }
    sums.linear[j] = sum;
  }
  sums.linearError = static_cast<double>(pixels) * 0x1p-44;
}

// Whether every one of the 256 linear values is a multiple of
// 2^-kLinearGridShift in [0, 1] (ExactLinearSum).
bool LinearValuesOnGrid(const float* linear) {
  for (int c = 0; c < 256; ++c) {
    const double units = static_cast<double>(linear[c]) * 0x1p41;
    static_assert(kLinearGridShift == 41);
    if (!(linear[c] >= 0.0f && linear[c] <= 1.0f) ||
        units != static_cast<double>(static_cast<std::int64_t>(units))) {
      return false;
    }
  }
  return true;
}

// A power of two at least x (x > 0, well inside the double range).
double PowerOfTwoAtLeast(double x) {
  double p = 0x1p-30;
  while (p < x) p *= 2.0;
  return p;
}

// Where the exact component sums lie, from the channel sums.
//
// A component is c = single((F0 * x0 + F1 * x1) + F2 * x2) in double, with
// x_j = u_j - centre for the unit-scale channel values u_j (exact in double),
// or x_j the linear values. Against l = F . y, with y_j = byte_j / 255 - centre
// (or the linear value itself):
//  - |x_j - y_j| <= 2^-25 for unit-scale values (u_j is byte_j / 255 rounded
//    to single, below 1), 0 for linear values;
//  - the double products and sums lose at most 2^-50 * sum |F| (every x is at
//    most 1 in size);
//  - the rounding to single at most half a unit of c's last place, and
//    |c| < P, a power of two at least twice sum |F|: at most 2^-24 * P.
// So the exact sum of c over the pixels lies within pixels times that of the
// sum of l, F . (bytes / 255 - pixels * centre) or F . (linear sums); for
// the linear sums, also within sum |F| times their own error. The estimates
// themselves are a few double operations on values up to `magnitude`, each
// off by at most 2^-53 of it.
std::array<SumBound, 3> MatrixSumBounds(const MatrixSetup& setup, const MatrixSums& sums,
                                        std::size_t pixels) {
  const bool linear = KindOf(setup) == MatrixKind::kGamma;
  const double n = static_cast<double>(pixels);
  double y[3], size[3];
  for (std::size_t j = 0; j < 3; ++j) {
    if (linear) {
      y[j] = sums.linear[j];
      size[j] = Magnitude(y[j]);
    } else {
      const double byteSum = static_cast<double>(static_cast<std::int64_t>(sums.bytes[j]));
      y[j] = byteSum / 255.0 - n * setup.centre;
      size[j] = byteSum / 255.0 + n * Magnitude(setup.centre);
    }
  }
  std::array<SumBound, 3> bounds{};
  for (std::size_t i = 0; i < 3; ++i) {
    const Matrix3& f = setup.forward;
    double rowSize = 0.0, magnitude = 0.0;
    for (std::size_t j = 0; j < 3; ++j) {
      rowSize += Magnitude(f[i][j]);
      magnitude += Magnitude(f[i][j]) * size[j];
    }
    const double perPixel =
        (linear ? 0.0 : rowSize * 0x1p-25) + rowSize * 0x1p-50 + PowerOfTwoAtLeast(2.0 * rowSize) * 0x1p-24;
    bounds[i].estimate = (f[i][0] * y[0] + f[i][1] * y[1]) + f[i][2] * y[2];
    bounds[i].error = n * perPixel + (linear ? rowSize * sums.linearError : 0.0) +
                      magnitude * 0x1p-48;
  }
  return bounds;
}

// The means used (MeanUsed): the single-precision means from the sums as the
// sequential loop forms them; the exact means where the bounds of the exact
// sums decide them, else from the plain statistics pass.
ComponentMeans MatrixMeansUsed(const KernelSet& kernels, const MatrixSetup& setup,
                               const ChannelValues& values, const std::uint8_t* src,
                               std::size_t pixels) {
  const MatrixSums sums = MatrixComponentSums(kernels, setup, values, src, pixels);
  const ComponentMeans single =
      SinglePrecisionSums::MeansOf(sums.single, SinglePrecisionCount(pixels));
  ComponentMeans used;
  if (DecideMeansUsed(single, MatrixSumBounds(setup, sums, pixels), pixels, used)) return used;
  return PlainMeans(setup, src, pixels);
}

// False, having written nothing, where the level tables cannot be formed.
bool ComponentGreyWorld(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                        std::size_t pixels, const MatrixSetup& setup) {
  if (pixels == 0) return true;
  ChannelValues values;
  FillChannelValues(setup, values);
  const ComponentMeans means = MatrixMeansUsed(kernels, setup, values, src, pixels);
  if (AnyMeanIsZero(means)) {
    // The source colours, written unchanged (identity tables).
    ApplyChannelFormula(kernels, dst, src, pixels, [](std::size_t, std::int32_t v) { return v; });
    return true;
  }
  return MatrixWritePass(kernels, setup, values, means, dst, src, pixels);
}

bool MatrixGrey(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                std::size_t pixels, const MatrixPair& pair, double centre) {
  return ComponentGreyWorld(kernels, dst, src, pixels,
                            MatrixSetup{pair.forward, pair.inverse, centre});
}

}  // namespace

MatrixSums MatrixComponentSums(const KernelSet& kernels, const MatrixSetup& setup,
                               const ChannelValues& values, const std::uint8_t* src,
                               std::size_t pixels) {
  if (KindOf(setup) == MatrixKind::kGamma) {
    MatrixSums sums = kernels.cieComponentSums(setup.forward, setup.linear, src, pixels);
    if (!sums.linearFromKernel) {
      LinearSumsFromCounts(setup.linear, src, pixels, sums);
      return sums;
    }
    // The kernel's linear sums are the exact sums rounded once (at most 2^-53
    // of `pixels` off) where every linear value is on ExactLinearSum's grid.
    // Otherwise they are only somewhere in [0, pixels]; an error beyond that
    // range leaves the means to the plain statistics pass.
    sums.linearError = LinearValuesOnGrid(setup.linear) ? static_cast<double>(pixels) * 0x1p-52
                                                        : static_cast<double>(pixels) * 4.0;
    return sums;
  }
  SumEstimates estimates;
  MakeSumEstimates(setup.forward, setup.centre, estimates);
  return kernels.matrixEstimatedSums(setup, values, estimates, src, pixels);
}

bool LmsGreyWorld(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                  std::size_t pixels) {
  return MatrixGrey(kernels, dst, src, pixels, kLmsMatrices, 0.0);
}

bool XyzD50GreyWorld(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                     std::size_t pixels) {
  return MatrixGrey(kernels, dst, src, pixels, kXyzD50Matrices, 0.0);
}

bool XyzD65GreyWorld(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                     std::size_t pixels) {
  return MatrixGrey(kernels, dst, src, pixels, kXyzD65Matrices, 0.0);
}

bool LumaChromaGrey(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                    std::size_t pixels) {
  return MatrixGrey(kernels, dst, src, pixels, kLumaChromaMatrices, kLumaChromaCentre);
}

bool CieRgbXyz(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
               std::size_t pixels) {
  if (pixels == 0) return true;
  float linear[256];
  for (int c = 0; c < 256; ++c) linear[c] = CieLinear(static_cast<std::uint8_t>(c));
  CompressionSteps compression;
  if (!compression.Build()) return false;
  return ComponentGreyWorld(kernels, dst, src, pixels,
                            MatrixSetup{kCieRgbXyzMatrices.forward, kCieRgbXyzMatrices.inverse,
                                        0.0, linear, &compression});
}

}  // namespace wb::fast
