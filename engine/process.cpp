// Dispatch by mode: the method table's row, then its plain or fast version.
// The methods themselves never dispatch.
#include "engine/process.h"

#include "engine/fast/kernel_sets.h"
#include "engine/fp_environment.h"
#include "engine/truncate.h"

namespace wb {
namespace {

// The fast version over `pixels` (PixelCount(width, height)), or the plain
// one where the fast one declines. An empty image is neither read nor
// written.
void RunFast(const MethodRow& method, const fast::KernelSet& kernels, std::uint8_t* dst,
             const std::uint8_t* src, std::int32_t width, std::int32_t height,
             std::size_t pixels) {
  if (pixels == 0) return;
  if (!method.fast(kernels, dst, src, pixels)) method.plain(dst, src, width, height);
}

}  // namespace

WhiteBalanceMode ModeFromValue(double value) {
  return static_cast<WhiteBalanceMode>(TruncateToInt(value));
}

bool RunPlainMethod(WhiteBalanceMode mode, std::uint8_t* dst, const std::uint8_t* src,
                    std::int32_t width, std::int32_t height) {
  const MethodRow* method = FindMethod(mode);
  if (method == nullptr) return false;
  method->plain(dst, src, width, height);
  return true;
}

bool RunFastMethod(const fast::KernelSet& kernels, WhiteBalanceMode mode, std::uint8_t* dst,
                   const std::uint8_t* src, std::int32_t width, std::int32_t height) {
  const MethodRow* method = FindMethod(mode);
  if (method == nullptr) return false;
  RunFast(*method, kernels, dst, src, width, height, PixelCount(width, height));
  return true;
}

bool RunMethod(WhiteBalanceMode mode, std::uint8_t* dst, const std::uint8_t* src,
               std::int32_t width, std::int32_t height) {
#if defined(WB_PLAIN_ONLY)
  return RunPlainMethod(mode, dst, src, width, height);
#else
  return RunFastMethod(fast::ActiveKernelSet(), mode, dst, src, width, height);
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
