#include "engine/fast/fast_methods.h"

namespace wb::fast {

bool RunFastMethod(WhiteBalanceMode mode, std::uint8_t* dst, const std::uint8_t* src,
                   std::int32_t width, std::int32_t height) {
  switch (mode) {
    case WhiteBalanceMode::kHistogramStretch:
      HistogramStretch(dst, src, width, height);
      return true;
    case WhiteBalanceMode::kRgbBrightestPixel:
      RgbBrightestPixel(dst, src, width, height);
      return true;
    case WhiteBalanceMode::kRgbGreyWorld:
      RgbFixedGrey(dst, src, width, height);
      return true;
    case WhiteBalanceMode::kRgbModifiedGrey:
      RgbModifiedGrey(dst, src, width, height);
      return true;
    case WhiteBalanceMode::kLmsGreyWorld:
      MatrixGrey(mode, dst, src, width, height, kLmsMatrices, 0.0);
      return true;
    case WhiteBalanceMode::kXyzD50GreyWorld:
      MatrixGrey(mode, dst, src, width, height, kXyzD50Matrices, 0.0);
      return true;
    case WhiteBalanceMode::kXyzD65GreyWorld:
      MatrixGrey(mode, dst, src, width, height, kXyzD65Matrices, 0.0);
      return true;
    case WhiteBalanceMode::kCieRgbXyz:
      CieRgbXyz(dst, src, width, height);
      return true;
    case WhiteBalanceMode::kLumaChromaGrey:
      MatrixGrey(mode, dst, src, width, height, kLumaChromaMatrices, kLumaChromaCentre);
      return true;
    default:
      return RunPlainMethod(mode, dst, src, width, height);
  }
}

}  // namespace wb::fast
