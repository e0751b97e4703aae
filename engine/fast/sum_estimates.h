// A single-precision estimate for the component sums of the matrix methods
// without a transfer curve (LMS, XYZ D50, XYZ D65 and, centred,
// luma-chroma).
//
// The block sums (float_sums.h) add, while a running sum stays in its binade,
// each component rounded to the sum's grid 2^-k: they need the nearest
// integer to c * 2^k and whether c * 2^k is a tie. From the bytes,
//
//   e = ((a_R * R + a_G * G) + a_B * B) - b,
//   a = single(F row / 255), b = single(centre * row sum),
//
// is within error / 2 of c (SumEstimates::error) for every colour and every forward row
// of the four methods (checked over all of them by
// tests/matrix_estimates_test.cpp). Scaling the weights by 2^k scales every
// rounding with them, so the estimate on grid k is exactly e * 2^k, within
// 2^k * error / 2 of c * 2^k. Where it is nearer than
// 1/2 - 2^k * error to its nearest integer n (both sides exact:
// e * 2^k - n is exact, and so is the bound for k <= kMaxSumGrid), n is the
// nearest integer to c * 2^k and c * 2^k is no tie. Elsewhere c is formed
// exactly (a few lanes in a hundred on the finest grids used, fewer on the
// coarser ones).
#pragma once

#include <cmath>
#include <cstddef>

#include "engine/grey_world.h"

namespace wb::fast {

// Grids 2^0 .. 2^-15 at most. On finer grids (running sums below 2^8) the
// estimate would leave too many components undecided; those blocks take the
// exact path. A block's estimate is only worth it where nearly every lane
// decides: an undecided lane sends its vector's components to the exact path
// as well, so the estimate stops at the grid `SumEstimates::finestGrid`, past
// which a block's components are formed exactly at once.
constexpr int kMaxSumGrid = 15;
// Where the uncentred methods' sums are on grids this fine the image has
// barely begun (their components are never negative); the centred method's
// sums hover near zero on noise, where lanes left open on the grids
// 2^-14 and 2^-15 cost more than forming the block exactly.
constexpr int kUncentredFinestGrid = kMaxSumGrid;
constexpr int kCentredFinestGrid = 13;

struct SumEstimates {
  float weight[3][3];  // [component][R, G, B]
  float offset[3];
  // Twice the largest error: 2^-21 for the uncentred methods (their largest
  // is 2^-23), 2^-19 for the centred one (4.8e-7).
  float error;
  // The finest grid on which the block sums use the estimate (<= kMaxSumGrid).
  int finestGrid;
};

inline void MakeSumEstimates(const Matrix3& forward, double centre, SumEstimates& s) {
  s.error = centre == 0.0 ? 1.0f / 2097152 : 1.0f / 524288;
  s.finestGrid = centre == 0.0 ? kUncentredFinestGrid : kCentredFinestGrid;
  for (std::size_t i = 0; i < 3; ++i) {
    double rowSum = 0.0;
    for (std::size_t j = 0; j < 3; ++j) {
      s.weight[i][j] = static_cast<float>(forward[i][j] / 255.0);
      rowSum += forward[i][j];
    }
    s.offset[i] = static_cast<float>(centre * rowSum);
  }
}

// The estimate of component i on grid 2^-k (k in 0..kMaxSumGrid).
inline float EstimateOnGrid(const SumEstimates& s, std::size_t i, int k, float r, float g,
                            float b) {
  const float scale = std::ldexp(1.0f, k);
  const float w0 = s.weight[i][0] * scale, w1 = s.weight[i][1] * scale,
              w2 = s.weight[i][2] * scale;
  return ((w0 * r + w1 * g) + w2 * b) - s.offset[i] * scale;
}

// Whether the grid-k estimate decides its nearest integer.
inline bool GridEstimateDecides(const SumEstimates& s, float e, int k) {
  return std::fabs(e - std::nearbyint(e)) < 0.5f - std::ldexp(s.error, k);
}

}  // namespace wb::fast
