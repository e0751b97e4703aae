#pragma once

#include <cstdint>

namespace wb {

// The one conversion from double to 32-bit signed integer: truncation toward
// zero (2.9 -> 2, -2.9 -> -2, -0.5 -> 0). A NaN, an infinity, or a value whose
// truncation lies outside [-2147483648, 2147483647] gives -2147483648.
// A plain cast would be undefined behaviour for those inputs.
constexpr std::int32_t TruncateToInt(double value) {
  // Truncation lands in range exactly when -2^31 - 1 < value < 2^31; both
  // bounds are representable doubles and every comparison with NaN is false.
  if (value > -2147483649.0 && value < 2147483648.0) {
    return static_cast<std::int32_t>(value);
  }
  return INT32_MIN;
}

}  // namespace wb
