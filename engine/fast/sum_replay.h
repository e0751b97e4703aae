// The replay of a sequential single-precision sum a block at a time: the
// rounded sum the methods define, reached bit for bit (the true sum, with no
// rounding, is engine/true_sum.h). The one piece of arithmetic every fast
// statistics pass rests on.
//
// The reference is the sequential loop: for every addend a in storage order,
// s = float(double(s) + a). The fast passes reach the same s, bit for bit, a
// block of addends at a time, in integers:
//
// A single-precision s in the binade [2^e, 2^(e+1)) (or its negative) is a
// whole multiple of its grid step u = 2^(e-23) = 2^-k; |s| / u, its count of
// steps, lies in [2^23, 2^24). While every partial sum of a block stays in
// that binade, every addition rounds to that same grid, and the block adds to
// s the sum of its addends each rounded to a multiple of u: an exact integer
// sum in steps of u. Two things break this, and a block where either could
// happen runs the sequential loop instead:
//  - an addend exactly halfway between two multiples of u (round-half-even
//    would then depend on the partial sum, not on the addend alone);
//  - a partial sum that could leave the binade: above, the grid becomes 2u;
//    below, u/2. A partial sum exactly at the bottom, 2^e, is still on the
//    grid, but from there a negative addend rounds on the finer grid below;
//    so where addends may be negative the partial sums must stay above it.
//
// Every pass that sums this way (channel_sums.cpp, float_sums.h and the
// matrix kernels' block shortcuts) takes the grid of a running sum from
// GridOf, rounds its addends to the grid by its own means (tested against the
// sequential loop, ties included), checks StaysInBinade and puts the sum back
// with SumFromGrid.
//
// Everything here is always inlined: the kernels of every instruction set use
// it, and an out-of-line copy compiled for one set must not be shared with
// another (docs/engine.md, "kernel units").
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/fast/lanes.h"

namespace wb::fast {

// The single-precision format.
constexpr int kSignificandBits = 23;
constexpr int kExponentBias = 127;
constexpr std::uint32_t kSignificandMask = (std::uint32_t{1} << kSignificandBits) - 1;
constexpr int kBiasedExponentLimit = 255;  // infinities and NaN

// |s| / u at the bottom of a binade: a sum's count of steps lies in
// [kBinadeSteps, 2 * kBinadeSteps).
constexpr std::int64_t kBinadeSteps = std::int64_t{1} << kSignificandBits;

// (x + kRoundingShift) - kRoundingShift is x rounded to the nearest integer,
// ties to even, in single precision: exact for |x| < kRoundingShiftLimit.
constexpr float kRoundingShift = 12582912.0f;       // 1.5 * 2^23
constexpr float kRoundingShiftLimit = 4194304.0f;   // 2^22

// Where a running sum lies on its grid.
struct SumGrid {
  int shift;           // k: the grid step is u = 2^-k (negative above 2^23)
  std::int64_t steps;  // |s| / u, in [kBinadeSteps, 2 * kBinadeSteps)
  bool negative;       // the sign of s
};

// The grid of s; false for 0, subnormals, infinities and NaN, which have none.
WB_INLINE bool GridOf(float s, SumGrid& grid) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(s);
  const int biased = static_cast<int>((bits >> kSignificandBits) & 0xFF);
  if (biased == 0 || biased == kBiasedExponentLimit) return false;
  grid.shift = kSignificandBits - (biased - kExponentBias);
  grid.steps = static_cast<std::int64_t>(bits & kSignificandMask) | kBinadeSteps;
  grid.negative = (bits >> 31) != 0;
  return true;
}

// Whether a block whose partial sums all lie within [least, most] steps (of
// the magnitude) keeps the sum in its binade. `mayFall`: whether an addend of
// the block may move the magnitude down (then the bottom itself is excluded).
WB_INLINE bool StaysInBinade(std::int64_t least, std::int64_t most, bool mayFall) {
  return least >= kBinadeSteps + (mayFall ? 1 : 0) && most < 2 * kBinadeSteps;
}

// The sum of `steps` grid steps of 2^-shift, with its sign: an integer below
// 2^24 times a power of two, exact in double and in single.
WB_INLINE float SumFromGrid(std::int64_t steps, int shift, bool negative = false) {
  const double magnitude = std::ldexp(static_cast<double>(steps), -shift);
  return static_cast<float>(negative ? -magnitude : magnitude);
}

// 2^k as a single, for k in -126..127.
WB_INLINE float PowerOfTwo(int k) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(kExponentBias + k) << kSignificandBits);
}

// x rounded to the nearest integer, ties to even, lane by lane (or a single
// float): exact for |x| < kRoundingShiftLimit.
template <typename F>
WB_INLINE F NearestInteger(const F& x) {
  return (x + kRoundingShift) - kRoundingShift;
}

}  // namespace wb::fast
