/*
 * Sends a white-balance mode to its fast routine, run with the kernel set the caller passes, or to
 * the plain routine for a mode that has no fast one.
 */
#include "engine/fast/fast_methods.h"

namespace wb::fast {

bool RunFastMethod(const KernelSet& kernels, WhiteBalanceMode mode, std::uint8_t* dst,
                   const std::uint8_t* src, std::int32_t width, std::int32_t height) {
  switch (mode) {
    case WhiteBalanceMode::kHistogramStretch:
      HistogramStretch(kernels, dst, src, width, height);
      return true;
    case WhiteBalanceMode::kRgbBrightestPixel:
      RgbBrightestPixel(kernels, dst, src, width, height);
      return true;
    case WhiteBalanceMode::kRgbGreyWorld:
      RgbFixedGrey(kernels, dst, src, width, height);
      return true;
    case WhiteBalanceMode::kRgbModifiedGrey:
      RgbModifiedGrey(kernels, dst, src, width, height);
      return true;
    case WhiteBalanceMode::kLmsGreyWorld:
      // LMS and both XYZ grey-world modes share one matrix routine and differ only in their matrix
      // tables; each is given a centre of 0.0.
      MatrixGrey(kernels, mode, dst, src, width, height, kLmsMatrices, 0.0);
      return true;
    case WhiteBalanceMode::kXyzD50GreyWorld:
      MatrixGrey(kernels, mode, dst, src, width, height, kXyzD50Matrices, 0.0);
      return true;
    case WhiteBalanceMode::kXyzD65GreyWorld:
      MatrixGrey(kernels, mode, dst, src, width, height, kXyzD65Matrices, 0.0);
      return true;
    case WhiteBalanceMode::kCieRgbXyz:
      CieRgbXyz(kernels, dst, src, width, height);
      return true;
    case WhiteBalanceMode::kLumaChromaGrey:
      // Luma-chroma goes through the same matrix routine but is the one mode here given
      // kLumaChromaCentre instead of 0.0.
      MatrixGrey(kernels, mode, dst, src, width, height, kLumaChromaMatrices, kLumaChromaCentre);
      return true;
    // Each listed mode reports true once its routine returns; any other mode reports whatever
    // RunPlainMethod returns.
    default:
      return RunPlainMethod(mode, dst, src, width, height);
  }
}

}  // namespace wb::fast
