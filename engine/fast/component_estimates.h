// Single-precision estimates of the components of the unit-scale matrix
// methods (LMS, XYZ D50, XYZ D65), for the two places where a component is
// needed only to a whole step.
//
// A component c is a double-precision matrix row on the unit-scale channels,
// rounded to single; forming it exactly per pixel is most of the work of both
// passes. An estimate from the bytes, with single-precision weights,
//
//   e = (w_R * R + w_G * G) + w_B * B
//
// is close enough to decide almost every pixel:
//
// - Statistics pass, on the coarse grids (k = 0 to 7: running sums from 2^16
//   up, most of a large image). The block sums (float_sums.h) need c rounded
//   to the sum's grid u = 2^-k: the nearest integer to c * 2^k, and whether
//   c * 2^k is a tie. With w_j = float(F[row][j] * 2^k / 255.0), e is within
//   1.6e-5 of c * 2^k; where e is farther than kCoarseMargin (1/8192) from
//   every half-integer, e and c * 2^k have the same nearest integer and
//   c * 2^k is no tie.
// - Write pass: the level TruncateToInt(c * 255.0), which is floor(c * 255)
//   as c >= 0. With w_j = float(F[row][j]), e is within 4.3e-5 of c * 255;
//   where e is 0 (a black pixel, whose components are 0) or farther than
//   kLevelMargin (1/4096) from every integer, floor(e) is the level.
//
// Elsewhere (about 1 case in 3700 for the sums, 1 in 2000 for the levels) the
// exact component decides. tests/component_estimates_check.cpp shows both
// for every colour, row and grid; the differential tests compare sums and
// outputs with the plain versions.
//
// The estimates need every forward entry to be non-negative (so are the three
// methods'): then every component is, the partial sums only grow, and a block
// stays in its binade when its total does.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/fast/lanes.h"
#include "engine/grey_world.h"

namespace wb::fast {

constexpr int kMaxCoarseShift = 7;
constexpr float kCoarseMargin = 1.0f / 8192;
constexpr float kLevelMargin = 1.0f / 4096;

// 2^k, the number of grid units in 1, for k in 0..kMaxCoarseShift.
constexpr double GridScale(int k) { return static_cast<double>(1 << k); }

// The weights of the estimates, columns in the order R, G, B: coarse[k][row]
// for the grid 2^-k, level[row] for the level.
struct EstimateWeights {
  float coarse[kMaxCoarseShift + 1][3][3];
  float level[3][3];
};

// Fills `weights` for `forward`; false if an entry is negative (or not a
// number), where the estimates are not used.
inline bool MakeEstimateWeights(const Matrix3& forward, EstimateWeights& weights) {
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      if (!(forward[i][j] >= 0.0)) return false;
    }
  }
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      weights.level[i][j] = static_cast<float>(forward[i][j]);
      for (int k = 0; k <= kMaxCoarseShift; ++k) {
        weights.coarse[k][i][j] = static_cast<float>(forward[i][j] * GridScale(k) / 255.0);
      }
    }
  }
  return true;
}

// The estimate of one component of the pixel with bytes R, G, B.
inline float Estimate(const float (&w)[3], std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const float fr = static_cast<float>(r), fg = static_cast<float>(g), fb = static_cast<float>(b);
  return (w[0] * fr + w[1] * fg) + w[2] * fb;
}

// Whether a coarse estimate decides its rounding: its distance to the nearest
// integer is below 1/2 - kCoarseMargin.
inline bool CoarseIsDecisive(float estimate) {
  return std::fabs(estimate - std::nearbyint(estimate)) < 0.5f - kCoarseMargin;
}

// Whether a level estimate decides the level, floor(estimate).
inline bool LevelIsDecisive(float estimate) {
  return estimate == 0.0f || std::fabs(estimate - std::nearbyint(estimate)) > kLevelMargin;
}

// The count of grid units of a component c >= 0 on grid k: c * 2^k rounded
// to the nearest integer; -1 when that is a tie (the sum's own rounding then
// decides).
WB_INLINE std::int64_t GridUnits(float c, int k) {
  const double y = static_cast<double>(c) * GridScale(k);  // exact
  const double below = std::floor(y);
  if (y - below == 0.5) return -1;
  return static_cast<std::int64_t>(std::floor(y + 0.5));
}

}  // namespace wb::fast
