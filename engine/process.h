// The processing call: one image, one method.
#pragma once

#include <cstdint>

#include "engine/image.h"
#include "engine/method_table.h"

namespace wb {

namespace fast {
struct KernelSet;
}

// The mode `value` selects: TruncateToInt of it (method_table.h has the rows;
// any other value selects nothing).
WhiteBalanceMode ModeFromValue(double value);

// Runs the method that `mode` selects over the image, or does nothing (src not
// read, dst not written) when it selects none. Returns whether a method ran.
// This is the fast version of each method, with the best kernel set the
// processor supports (engine/fast/kernel_sets.h); an engine built with
// WB_PLAIN_ONLY runs the plain versions instead.
bool RunMethod(WhiteBalanceMode mode, std::uint8_t* dst, const std::uint8_t* src,
               std::int32_t width, std::int32_t height);

// The same with the plain version of each method, the one that reads like its
// definition: the reference that the fast versions are tested against.
bool RunPlainMethod(WhiteBalanceMode mode, std::uint8_t* dst, const std::uint8_t* src,
                    std::int32_t width, std::int32_t height);

// The same with the fast version on `kernels`, any set the processor supports
// (tests and benchmarks run every one); the plain version where the fast one
// cannot take the call.
bool RunFastMethod(const fast::KernelSet& kernels, WhiteBalanceMode mode, std::uint8_t* dst,
                   const std::uint8_t* src, std::int32_t width, std::int32_t height);

// The host's processing call: reads `value` once, selects the method and runs
// it. dst may be src (in place); partial overlap is not supported.
void Process(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
             std::int32_t height, const ParameterValues* values);

}  // namespace wb
