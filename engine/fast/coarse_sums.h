// The component sums of the unit-scale matrix methods (LMS, XYZ D50, XYZ D65)
// on coarse grids, from a single-precision estimate.
//
// The block sums (float_sums.h) need, for every pixel, its component c rounded
// to the running sum's grid u = 2^-k: the nearest integer to c * 2^k (and
// whether c * 2^k is a tie). The exact c is a double-precision matrix row on
// the unit-scale channels, rounded to single; forming it per pixel is most of
// the statistics pass. On the coarse grids (k = 0 to 7: running sums from
// 2^16 up, most of a large image) much less suffices. With weights
// w_j = float(F[row][j] * 2^k / 255.0), the estimate
//
//   e = (w_R * R + w_G * G) + w_B * B    (single precision, on the bytes)
//
// is within 1.6e-5 of c * 2^k for every colour, row and k of these methods.
// Where e is farther than kCoarseMargin (1/8192) from every half-integer, e
// and c * 2^k have the same nearest integer and c * 2^k is no tie: the
// estimate is decisive. Elsewhere (about 1 case in 4000) the exact c decides.
// bench/check_coarse_sums.cpp shows this for every colour, row and k; the
// differential tests compare the sums with the sequential loop.
//
// It needs every forward entry to be non-negative (so are the three methods'):
// then every addend is, the partial sums only grow, and a block stays in its
// binade when its total does.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/grey_world.h"
#include "engine/image.h"

namespace wb::fast {

constexpr int kMaxCoarseShift = 7;
constexpr float kCoarseMargin = 1.0f / 8192;

// 2^k, the number of grid units in 1, for k in 0..kMaxCoarseShift.
constexpr double GridScale(int k) { return static_cast<double>(1 << k); }

// The weights of each coarse grid k and forward row: w[k][row][j], columns in
// the order R, G, B.
struct CoarseWeights {
  float w[kMaxCoarseShift + 1][3][3];
};

// Fills `weights` for `forward`; false if an entry is negative (or not a
// number), where the estimate is not used.
inline bool MakeCoarseWeights(const Matrix3& forward, CoarseWeights& weights) {
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      if (!(forward[i][j] >= 0.0)) return false;
    }
  }
  for (int k = 0; k <= kMaxCoarseShift; ++k) {
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = 0; j < 3; ++j) {
        weights.w[k][i][j] = static_cast<float>(forward[i][j] * GridScale(k) / 255.0);
      }
    }
  }
  return true;
}

// The estimate of one component of the pixel with bytes R, G, B on grid k.
inline float CoarseEstimate(const float (&w)[3], std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return (w[0] * static_cast<float>(r) + w[1] * static_cast<float>(g)) + w[2] * static_cast<float>(b);
}

// Whether an estimate decides its rounding: its distance to the nearest
// integer is below 1/2 - kCoarseMargin.
inline bool CoarseIsDecisive(float estimate) {
  return std::fabs(estimate - std::nearbyint(estimate)) < 0.5f - kCoarseMargin;
}

// The count of grid units of a component c >= 0 on grid k: c * 2^k rounded
// to the nearest integer; -1 when that is a tie (the sum's own rounding then
// decides).
inline std::int64_t GridUnits(float c, int k) {
  const double y = static_cast<double>(c) * GridScale(k);  // exact
  const double below = std::floor(y);
  if (y - below == 0.5) return -1;
  return static_cast<std::int64_t>(std::floor(y + 0.5));
}

// The same for component `row` of a pixel, formed exactly.
inline std::int64_t ExactGridUnits(const Matrix3& forward, std::size_t row,
                                   const std::uint8_t* pixel, int k) {
  return GridUnits(MatrixRow(forward, row, UnitScale(pixel[kRed]), UnitScale(pixel[kGreen]),
                             UnitScale(pixel[kBlue])),
                   k);
}

}  // namespace wb::fast
