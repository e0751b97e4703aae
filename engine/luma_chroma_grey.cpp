// Luma-chroma grey world (mode 99, not in the method list): a grey-world
// correction in a space of a luma, the luma minus blue, and a red-green mix,
// with no gamma handling. Each unit-scale channel is centred by subtracting
// 0.5 (in double precision) before the forward matrix; each component is
// scaled in integer arithmetic so that its image mean lands on 127 (means may
// be negative, and the integer division truncates toward zero); 0.5 is added
// to each scaled component before the return matrix:
//   e = s + 0.5;  o = return row . e rounded to single;
//   out = TruncateToInt(o * 255.0), clamped to 0..255.
// A component mean of 0 (every all-grey image has one) writes the source
// colours unchanged.
#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/grey_world.h"
#include "engine/image.h"
#include "engine/methods.h"

namespace wb {

// Centred R, G, B to the components, and the return matrix, used as given
// (it is not the inverse of the forward matrix). Every digit is part of the
// value.
const MatrixPair kLumaChromaMatrices = {
    .forward = {{{0.209, 0.715, 0.076},
                 {0.209, 0.715, -0.924},
                 {3.148, -2.799, 0.349}}},
    .inverse = {{{1.0, -0.013, 0.252},
                 {1.0, 0.11, -0.074},
                 {1.0, -1.0, 0.0}}},
};

namespace {

constexpr double kCentre = kLumaChromaCentre;
const Matrix3& kForward = kLumaChromaMatrices.forward;
const Matrix3& kReturn = kLumaChromaMatrices.inverse;

double Centred(std::uint8_t c) { return static_cast<double>(UnitScale(c)) - kCentre; }

// Scaled components, each raised by the centre, back to clamped R, G, B.
std::array<std::int32_t, 3> ToRgb(const std::array<float, 3>& s) {
  const double e1 = s[0] + kCentre, e2 = s[1] + kCentre, e3 = s[2] + kCentre;
  return ClampedBytes(MatrixTimes(kReturn, e1, e2, e3));
}

}  // namespace

std::array<float, 3> LumaChromaComponents(const std::uint8_t* pixel) {
  const double r = Centred(pixel[kRed]), g = Centred(pixel[kGreen]), b = Centred(pixel[kBlue]);
  return MatrixTimes(kForward, r, g, b);
}

ComponentMeans LumaChromaMeans(const std::uint8_t* src, std::int32_t width, std::int32_t height) {
  return MeansOverImage(src, width, height, LumaChromaComponents);
}

void ApplyLumaChromaGrey(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                         std::int32_t height) {
  ApplyComponentGreyWorld(dst, src, width, height, LumaChromaComponents, ToRgb);
}

}  // namespace wb
