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
      MatrixGrey(dst, src, width, height, kLmsMatrices);
      return true;
    case WhiteBalanceMode::kXyzD50GreyWorld:
      MatrixGrey(dst, src, width, height, kXyzD50Matrices);
      return true;
    case WhiteBalanceMode::kXyzD65GreyWorld:
      MatrixGrey(dst, src, width, height, kXyzD65Matrices);
      return true;
    default:
      return RunPlainMethod(mode, dst, src, width, height);
  }
}

}  // namespace wb::fast
