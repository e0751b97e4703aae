// The level of the write pass of LMS, XYZ D50 and XYZ D65 in 32-bit integer
// lanes: the weights, their bound and the per-call constants the estimated
// write pass takes (write_estimates.h, WriteEstimates::levels), used where a
// kernel unit sets kIntegerLevels (docs/engine.md, "The levels in integer
// lanes").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/grey_world.h"

namespace wb::fast {

// The level in 32-bit integer lanes, for the uncentred methods whose forward
// rows have no negative entry (LMS, XYZ D50, XYZ D65). Each product is a pair
// of 16-bit words multiplied and summed per 32-bit lane (pmaddwd), so the
// weights are 16-bit integers. W_j = round(2^s F_j) for the bytes
// X = (R, G, B), s the largest shift (at most 16) that keeps every W_j of the
// row within 32767, and G = W_R R + W_G G + W_B B + bias, with
// bias = beta + h. With T = 2^s * 255 c (c the component as the plain pass
// forms it, rounded to single), |G - h - T| <= h:
//
// - the weights' error sum_j (W_j - 2^s F_j) X_j lies within [-255 N, 255 P]
//   (P, N the sums of the positive and of the negative errors of the W_j,
//   reached at the corners of the colour cube); beta, the nearest whole
//   number to 255 (N - P) / 2, centres it, and hw is the least whole number
//   at or above max(255 P + beta, 255 N - beta);
// - the single-precision roundings of the plain level move 255 c from F.X by
//   at most LevelRoundingError: each channel x_j = single(X_j / 255) < 1 is
//   within 2^-25 of X_j / 255, which moves F.X by 2^-25 times the row sum;
//   c, rounded once, is within 2^-25 of the double value where the row sum
//   is below 1 (so c < 1), within 2^-24 where it reaches 2 (D65's Z, 1.09);
//   the double products and sums add less than 2^-40. Times 255, and 2^s
//   times that on G's scale: hr, the least whole number at or above it;
// - h = hw + hr.
//
// So where G mod 2^s >= 2 h, T lies in [floor(G / 2^s) 2^s, (floor(G / 2^s) +
// 1) 2^s) and the level is G >> s; where G < 2^s the level is 0 (T < 2^s, and
// T >= 0 since no entry is negative). Only where G >= 2^s and G mod 2^s < 2 h
// (about one level in 200) is the level formed exactly. Both parts of h are
// checked over every colour and the three rows of each method, each reached
// to within one unit (tests/integer_lanes_test.cpp, with the quick tests).
//
// The quotient stays the single-precision one below: a multiply and a shift
// with a 16-bit multiplier, (k * M) >> t, is exact for every level to 254
// under only 221 of the 254 means, and would save one instruction in four.
inline double LevelRoundingError(double rowSum) {  // on the 255 scale
  constexpr double kHalfUnit = 1.0 / 33554432;       // 2^-25
  return 255.0 * (kHalfUnit * rowSum + (rowSum < 0.999 ? kHalfUnit : 2 * kHalfUnit) +
                  1.0 / 1099511627776.0);  // 2^-40
}

// The 16-bit weights of one forward row and the two parts of its bound.
struct LevelWeights {
  std::int32_t weight[3];  // W_R, W_G, W_B
  std::int32_t shift;      // s
  std::int32_t beta;
  std::int32_t weightBound;    // hw
  std::int32_t roundingBound;  // hr
};

// The weights of forward row `f`; false if an entry is negative or not below
// 1. (Whole numbers by conversion, not library calls: see Magnitude in
// write_estimates.h.)
inline bool MakeLevelWeights(const std::array<double, 3>& f, LevelWeights& w) {
  const auto nearest = [](double x) {  // x >= 0
    return static_cast<std::int32_t>(x + 0.5);
  };
  const auto ceiling = [](double x) {  // x >= 0
    const std::int32_t n = static_cast<std::int32_t>(x);
    return n < x ? n + 1 : n;
  };
  double largest = 0.0;
  for (const double x : f) {
    if (!(x >= 0.0 && x < 1.0)) return false;  // (row sums below 2)
    largest = x > largest ? x : largest;
  }
  w.shift = 16;
  while (w.shift > 0 && nearest(largest * (1 << w.shift)) > 32767) --w.shift;
  double positive = 0.0, negative = 0.0;
  for (std::size_t j = 0; j < 3; ++j) {
    const double exact = f[j] * (1 << w.shift);
    w.weight[j] = nearest(exact);
    const double error = w.weight[j] - exact;  // exact
    if (error > 0) {
      positive += error;
    } else {
      negative -= error;
    }
  }
  const double lean = 255.0 * (negative - positive) / 2;
  w.beta = lean < 0 ? -nearest(-lean) : nearest(lean);
  const double up = 255.0 * positive + w.beta, down = 255.0 * negative - w.beta;
  w.weightBound = ceiling(up > down ? up : down);
  w.roundingBound = ceiling(LevelRoundingError(f[0] + f[1] + f[2]) * (1 << w.shift));
  return true;
}

// What the integer lanes take, per component.
struct IntegerLevels {
  std::int32_t redGreen[3];  // W_R in the low word, W_G in the high
  std::int32_t blueBias[3];  // W_B in the low word, the bias in the high
  std::int32_t shift[3];     // s
  std::int32_t mask[3];      // 2^s - 1
  std::int32_t room[3];      // 2 h
};

// Fills `n`; false where the integer lanes do not apply (a centred method, a
// negative forward entry).
inline bool MakeIntegerLevels(const Matrix3& forward, double centre, IntegerLevels& n) {
  if (centre != 0.0) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    LevelWeights w;
    if (!MakeLevelWeights(forward[i], w)) return false;
    const std::int32_t h = w.weightBound + w.roundingBound, bias = w.beta + h;
    n.shift[i] = w.shift;
    n.mask[i] = (1 << w.shift) - 1;
    n.room[i] = 2 * h;
    if (bias < 0 || bias > 32767 || 2 * h >= n.mask[i]) return false;
    n.redGreen[i] = static_cast<std::int32_t>((static_cast<std::uint32_t>(w.weight[1]) << 16) |
                                              static_cast<std::uint32_t>(w.weight[0]));
    n.blueBias[i] = static_cast<std::int32_t>((static_cast<std::uint32_t>(bias) << 16) |
                                              static_cast<std::uint32_t>(w.weight[2]));
  }
  return true;
}

// The integer level estimate G of a pixel's bytes, for component i, as the
// lanes form it.
inline std::int32_t IntegerLevelEstimate(const IntegerLevels& n, std::size_t i, std::int32_t r,
                                         std::int32_t g, std::int32_t b) {
  const auto low = [](std::int32_t w) { return static_cast<std::int16_t>(w & 0xFFFF); };
  const auto high = [](std::int32_t w) { return static_cast<std::int16_t>(w >> 16); };
  return (low(n.redGreen[i]) * r + high(n.redGreen[i]) * g) +
         (low(n.blueBias[i]) * b + high(n.blueBias[i]));
}

// Whether the estimate G decides the level, G >> s.
inline bool IntegerLevelDecides(const IntegerLevels& n, std::size_t i, std::int32_t e) {
  return e <= n.mask[i] || (e & n.mask[i]) >= n.room[i];
}

}  // namespace wb::fast
