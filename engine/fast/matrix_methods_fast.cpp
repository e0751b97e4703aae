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
#include <cstddef>
#include <cstdint>

#include "engine/fast/channel_passes.h"
#include "engine/fast/cie_estimates.h"
#include "engine/fast/compression_steps.h"
#include "engine/fast/estimated_kernels.h"
#include "engine/fast/fast_methods.h"
#include "engine/fast/kernel_sets.h"
#include "engine/fast/matrix_setup.h"
#include "engine/fast/unit_sums.h"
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

// False, having written nothing, where the level tables cannot be formed.
bool ComponentGreyWorld(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                        std::size_t pixels, const MatrixSetup& setup) {
  if (pixels == 0) return true;
  ChannelValues values;
  FillChannelValues(setup, values);
  const ComponentMeans means = SinglePrecisionSums::MeansOf(
      MatrixComponentSums(kernels, setup, values, src, pixels), SinglePrecisionCount(pixels));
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

std::array<float, 3> MatrixComponentSums(const KernelSet& kernels, const MatrixSetup& setup,
                                         const ChannelValues& values, const std::uint8_t* src,
                                         std::size_t pixels) {
  if (KindOf(setup) == MatrixKind::kGamma) {
    return kernels.cieComponentSums(setup.forward, setup.linear, src, pixels);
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
