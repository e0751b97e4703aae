// CIE RGB XYZ (mode 7): a grey-world correction in CIE XYZ on linear light.
// Each channel is expanded with the power 2.2, the linear CIE RGB goes to XYZ
// (adapted to D50) by the forward matrix, each of X, Y, Z is scaled so that
// its image mean lands on 127, and the inverse matrix and the power 1/2.2 take
// the result back to 8-bit channels:
//   linear = pow(u, 2.2f) rounded to single, u = byte / 255.0 rounded to single;
//   o = inverse row . s rounded to single; p = pow(o, 1/2.2f) rounded to single;
//   out = TruncateToInt(p * 255.0), clamped to 0..255.
// A negative o has no real power: p is NaN, TruncateToInt gives INT32_MIN and
// the clamp makes it 0. A component mean of 0 writes the source colours.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/grey_world.h"
#include "engine/image.h"
#include "engine/methods.h"

namespace wb {
namespace {

// Both exponents are single-precision values widened to double: 2.2 rounded
// to single, and 1.0 divided by that and rounded to single.
constexpr double kExpansionExponent = static_cast<double>(2.2f);
constexpr double kCompressionExponent =
    static_cast<double>(static_cast<float>(1.0 / kExpansionExponent));
static_assert(kExpansionExponent == 2.200000047683716);
static_assert(kCompressionExponent == 0.45454543828964233);

}  // namespace

// Linear CIE RGB to XYZ adapted to D50, and back. Every digit is part of the
// value.
const MatrixPair kCieRgbXyzMatrices = {
    .forward = {{{0.486887, 0.3062984, 0.1710347},
                 {0.1746583, 0.8247541, 0.0005877},
                 {-0.0012563, 0.0169832, 0.8094831}}},
    .inverse = {{{2.3638081, -0.867603, -0.4988161},
                 {-0.500594, 1.3962369, 0.1047562},
                 {0.0141712, -0.03064, 1.2323842}}},
};

float CieLinear(std::uint8_t c) {
  return static_cast<float>(std::pow(static_cast<double>(UnitScale(c)), kExpansionExponent));
}

std::int32_t CieCompressedByte(float o) {
  const float p = static_cast<float>(std::pow(static_cast<double>(o), kCompressionExponent));
  return ClampToByte(ByteScale(p));
}

namespace {

const Matrix3& kForward = kCieRgbXyzMatrices.forward;
const Matrix3& kInverse = kCieRgbXyzMatrices.inverse;

// Scaled X, Y, Z back to linear RGB, compressed, as clamped R, G, B results.
std::array<std::int32_t, 3> ToRgb(const std::array<float, 3>& s) {
  const std::array<float, 3> o = MatrixTimes(kInverse, s[0], s[1], s[2]);
  std::array<std::int32_t, 3> rgb{};
  for (std::size_t j = 0; j < 3; ++j) {
    rgb[j] = CieCompressedByte(o[j]);
  }
  return rgb;
}

}  // namespace

std::array<float, 3> CieRgbXyzComponents(const std::uint8_t* pixel) {
  const float r = CieLinear(pixel[kRed]), g = CieLinear(pixel[kGreen]),
              b = CieLinear(pixel[kBlue]);
  return MatrixTimes(kForward, r, g, b);
}

ComponentMeans CieRgbXyzMeans(const std::uint8_t* src, std::int32_t width, std::int32_t height) {
  return MeansOverImage(src, width, height, CieRgbXyzComponents);
}

void ApplyCieRgbXyz(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                    std::int32_t height) {
  ApplyComponentGreyWorld(dst, src, width, height, CieRgbXyzComponents, ToRgb);
}

}  // namespace wb
