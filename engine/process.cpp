#include "engine/process.h"

#include "engine/fast/fast_methods.h"
#include "engine/fast/kernel_sets.h"
#include "engine/fp_environment.h"
#include "engine/methods.h"
#include "engine/truncate.h"

namespace wb {

WhiteBalanceMode ModeFromValue(double value) {
  return static_cast<WhiteBalanceMode>(TruncateToInt(value));
}

bool RunPlainMethod(WhiteBalanceMode mode, std::uint8_t* dst, const std::uint8_t* src,
                    std::int32_t width, std::int32_t height) {
  switch (mode) {
    case WhiteBalanceMode::kHistogramStretch:
      ApplyHistogramStretch(dst, src, width, height);
      return true;
    case WhiteBalanceMode::kRgbBrightestPixel:
      ApplyRgbBrightestPixel(dst, src, width, height);
      return true;
    case WhiteBalanceMode::kRgbGreyWorld:
      ApplyRgbFixedGrey(dst, src, width, height);
      return true;
    case WhiteBalanceMode::kRgbModifiedGrey:
      ApplyRgbModifiedGrey(dst, src, width, height);
      return true;
    case WhiteBalanceMode::kLmsGreyWorld:
      ApplyMatrixGrey(dst, src, width, height, kLmsMatrices.forward, kLmsMatrices.inverse);
      return true;
    case WhiteBalanceMode::kXyzD50GreyWorld:
      ApplyMatrixGrey(dst, src, width, height, kXyzD50Matrices.forward, kXyzD50Matrices.inverse);
      return true;
    case WhiteBalanceMode::kXyzD65GreyWorld:
      ApplyMatrixGrey(dst, src, width, height, kXyzD65Matrices.forward, kXyzD65Matrices.inverse);
      return true;
    case WhiteBalanceMode::kCieRgbXyz:
      ApplyCieRgbXyz(dst, src, width, height);
      return true;
    case WhiteBalanceMode::kLumaChromaGrey:
      ApplyLumaChromaGrey(dst, src, width, height);
      return true;
    default:
      return false;
  }
}

bool RunMethod(WhiteBalanceMode mode, std::uint8_t* dst, const std::uint8_t* src,
               std::int32_t width, std::int32_t height) {
#if defined(WB_PLAIN_ONLY)
  return RunPlainMethod(mode, dst, src, width, height);
#else
  return fast::RunFastMethod(fast::ActiveKernelSet(), mode, dst, src, width, height);
#endif
}

void Process(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
             std::int32_t height, const ParameterValues* values) {
  // The engine's floating-point state for the whole call, the caller's again
  // on every way out.
  const FpEnvironmentScope fpEnvironment;
  RunMethod(ModeFromValue(ReadParameterValue(values)), dst, src, width, height);
}

}  // namespace wb
