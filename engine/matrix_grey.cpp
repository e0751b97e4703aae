// The matrix grey-world routine (modes 4, 5 and 6) and its matrix tables.
//
// A forward matrix takes the unit-scale R, G, B of a pixel (byte / 255.0,
// rounded to single; no transfer curve) to three working-space components,
// each rounded to single. The statistics pass sums the components in single
// precision and forms integer means; the write pass scales each component's
// integer level so that its mean lands on 127, takes the result back to RGB
// with the inverse matrix and clamps it to a byte.
//
// A component mean of 0 leaves the scale of that component undefined, and the
// inverse matrix mixes all three components into every channel, so no pixel's
// corrected colour can be formed: bytes 0 to 2 of every pixel are then written
// as the source's.
#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/grey_world.h"
#include "engine/image.h"
#include "engine/methods.h"

namespace wb {

// Every digit is part of the value. Rows are output components, columns
// input components; RGB columns and rows are in the order R, G, B.

// RGB to LMS cone space and back.
const MatrixPair kLmsMatrices = {
    .forward = {{{0.3811, 0.5783, 0.0402},
                 {0.1967, 0.7244, 0.0782},
                 {0.0241, 0.1288, 0.8444}}},
    .inverse = {{{4.4679, -3.5873, 0.1193},
                 {-1.2186, 2.3809, -0.1624},
                 {0.0497, -0.2439, 1.2045}}},
};

// sRGB primaries to CIE XYZ adapted to the D50 white point, and back.
const MatrixPair kXyzD50Matrices = {
    .forward = {{{0.4360747, 0.3850649, 0.1430804},
                 {0.2225045, 0.7168786, 0.0606169},
                 {0.0139322, 0.0971045, 0.7141733}}},
    .inverse = {{{3.1338561, -1.6168667, -0.4906146},
                 {-0.9787684, 1.9161415, 0.033454},
                 {0.0719453, -0.2289914, 1.4052427}}},
};

// sRGB primaries to CIE XYZ for the D65 white point, and back.
const MatrixPair kXyzD65Matrices = {
    .forward = {{{0.4124564, 0.3575761, 0.1804375},
                 {0.2126729, 0.7151522, 0.072175},
                 {0.0193339, 0.119192, 0.9503041}}},
    .inverse = {{{3.2404542, -1.5371385, -0.4985314},
                 {-0.969266, 1.8760108, 0.041556},
                 {0.0556434, -0.2040259, 1.0572252}}},
};

std::array<float, 3> MatrixGreyComponents(const Matrix3& forward, const std::uint8_t* pixel) {
  const float r = UnitScale(pixel[kRed]), g = UnitScale(pixel[kGreen]),
              b = UnitScale(pixel[kBlue]);
  return MatrixTimes(forward, r, g, b);
}

ComponentMeans MatrixGreyMeans(const std::uint8_t* src, std::int32_t width, std::int32_t height,
                               const Matrix3& forward) {
  return MeansOverImage(src, width, height, [&forward](const std::uint8_t* pixel) {
    return MatrixGreyComponents(forward, pixel);
  });
}

void ApplyMatrixGrey(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                     std::int32_t height, const Matrix3& forward, const Matrix3& inverse) {
  const auto components = [&forward](const std::uint8_t* pixel) {
    return MatrixGreyComponents(forward, pixel);
  };
  const auto toRgb = [&inverse](const std::array<float, 3>& s) {
    return ClampedBytes(MatrixTimes(inverse, s[0], s[1], s[2]));
  };
  ApplyComponentGreyWorld(dst, src, width, height, components, toRgb);
}

void ApplyLmsGreyWorld(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                       std::int32_t height) {
  ApplyMatrixGrey(dst, src, width, height, kLmsMatrices.forward, kLmsMatrices.inverse);
}

void ApplyXyzD50GreyWorld(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                          std::int32_t height) {
  ApplyMatrixGrey(dst, src, width, height, kXyzD50Matrices.forward, kXyzD50Matrices.inverse);
}

void ApplyXyzD65GreyWorld(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                          std::int32_t height) {
  ApplyMatrixGrey(dst, src, width, height, kXyzD65Matrices.forward, kXyzD65Matrices.inverse);
}

}  // namespace wb
