/*
 * Forms one output byte or one component level exactly, in the same double and single-precision
 * steps the plain write pass uses.
 */
#include "engine/fast/exact_write_steps.h"

namespace wb::fast {

std::int32_t ExactOutput(const Matrix3& inverse, double centre, std::size_t j, float q0,
                         float q1, float q2) {
  const auto scaled = [centre](float q) {
    // q / 255 is formed in double, rounded to single, then widened back to double before the
    // centre is added.
    return static_cast<double>(static_cast<float>(q / 255.0)) + centre;
  };
  return ClampToByte(ByteScale(MatrixRow(inverse, j, scaled(q0), scaled(q1), scaled(q2))));
}

std::int32_t ExactLevel(const Matrix3& forward, double centre, std::size_t i,
                        const std::uint8_t* pixel) {
  const auto channel = [centre](std::uint8_t c) {
    // The unit-scale channel is widened to double before the centre is taken off.
    return static_cast<double>(UnitScale(c)) - centre;
  };
  return ByteScale(
      MatrixRow(forward, i, channel(pixel[kRed]), channel(pixel[kGreen]), channel(pixel[kBlue])));
}

}  // namespace wb::fast
