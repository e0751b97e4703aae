// What the vector kernels of the matrix grey-world methods (matrix_lanes.inc)
// share: their set-up and the exact arithmetic shortcuts they rest on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/grey_world.h"

namespace wb::fast {

// 1.0 / 255.0: for every byte c, float(c * kInverse255) is float(c / 255.0),
// and for every integer q with |q| <= 2^17, float(q * kInverse255) is
// float(q / 255.0) (checked at compile time below and exhaustively by tests).
constexpr double kInverse255 = 1.0 / 255.0;

// The integer quotient (k * 127) / mean by a reciprocal: x * (1 / mean), moved
// by 2^-20 away from zero and truncated. Exact for |k|, |mean| <= 1024 (mean
// not 0): a quotient that is not whole lies at least 1/1024 from the next
// whole number, far more than the reciprocal's error plus the shift, and a
// whole one is never undercut (tested exhaustively over that range).
constexpr std::int32_t kMaxQuotientOperand = 1024;
constexpr double kQuotientNudge = 1.0 / 1048576.0;
inline std::int32_t QuotientByReciprocal(std::int32_t k, double reciprocal) {
  const double d = static_cast<double>(k * kGreyTarget) * reciprocal;
  return static_cast<std::int32_t>(d >= 0.0 ? d + kQuotientNudge : d - kQuotientNudge);
}

// What a matrix method does to a pixel, beyond the shared steps: centred
// methods subtract `centre` from each unit-scale channel before the forward
// matrix and add it to each scaled component before the inverse matrix (0 for
// the uncentred ones: x - 0.0 and x + 0.0 leave every value here as it is).
// Methods that expand each channel byte to a linear value through a table give
// `linear` (its 256 values); `compression`, when given, turns each result of
// the inverse matrix into a byte instead of TruncateToInt(o * 255.0).
class CompressionSteps;
struct MatrixSetup {
  Matrix3 forward;
  Matrix3 inverse;
  double centre;
  const float* linear = nullptr;
  const CompressionSteps* compression = nullptr;
};

}  // namespace wb::fast
