// The processing call: one image, one method.
#pragma once

#include <cstdint>

#include "engine/image.h"

namespace wb {

// The method selector, derived from the host's double `value` with
// TruncateToInt. Values 0 to 7 are the listed methods; 99 selects the
// luma-chroma grey world, which the list does not show. Every other value
// selects nothing.
enum class WhiteBalanceMode : std::int32_t {
  kHistogramStretch = 0,
  kRgbBrightestPixel = 1,
  kRgbGreyWorld = 2,
  kRgbModifiedGrey = 3,
  kLmsGreyWorld = 4,
  kXyzD50GreyWorld = 5,
  kXyzD65GreyWorld = 6,
  kCieRgbXyz = 7,
  kLumaChromaGrey = 99,
};

WhiteBalanceMode ModeFromValue(double value);

// Runs the method that `mode` selects over the image, or does nothing (src not
// read, dst not written) when it selects none. Returns whether a method ran.
// This is the fast version of each method, with the best kernel set the
// processor supports (engine/fast/kernel_sets.h, where tests and benchmarks
// also find every set and run a method with any of them); an engine built
// with WB_PLAIN_ONLY runs the plain versions instead.
bool RunMethod(WhiteBalanceMode mode, std::uint8_t* dst, const std::uint8_t* src,
               std::int32_t width, std::int32_t height);

// The same with the plain version of each method, the one that reads like its
// definition: the reference that the fast versions are tested against.
bool RunPlainMethod(WhiteBalanceMode mode, std::uint8_t* dst, const std::uint8_t* src,
                    std::int32_t width, std::int32_t height);

// The host's processing call: reads `value` once, selects the method and runs
// it. dst may be src (in place); partial overlap is not supported.
void Process(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
             std::int32_t height, const ParameterValues* values);

}  // namespace wb
