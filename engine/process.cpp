#include "engine/process.h"

#include "engine/fast/fast_methods.h"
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
    default:
      return false;
  }
}

bool RunMethod(WhiteBalanceMode mode, std::uint8_t* dst, const std::uint8_t* src,
               std::int32_t width, std::int32_t height) {
#if defined(WB_PLAIN_ONLY)
  return RunPlainMethod(mode, dst, src, width, height);
#else
  return fast::RunFastMethod(mode, dst, src, width, height);
#endif
}

void Process(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
             std::int32_t height, const ParameterValues* values) {
  RunMethod(ModeFromValue(ReadParameterValue(values)), dst, src, width, height);
}

}  // namespace wb
