// Three sequential single-precision sums of float addends of any sign, fast:
// the components of the matrix methods. The block evaluation is the one of
// sum_replay.h. A block's addends are rounded to the grid by the 1.5 * 2^23
// shift, a tie found where the rounding is off by exactly one half; its
// partial sums are bounded by the sums of its negative and of its positive
// rounded addends. A block that holds a tie, could leave the binade, or whose
// sum is too small for the grid to be coarse runs the sequential loop instead.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/fast/sum_replay.h"
#include "engine/fast/lanes.h"

namespace wb::fast {

constexpr std::size_t kSumBlock = 256;  // addends per block, a multiple of kLanes

struct SequentialSums3 {
  std::array<float, 3> sum{0.0f, 0.0f, 0.0f};

  // The reference: adds a[0..n) to component i one by one.
  WB_INLINE void AddSequential(std::size_t i, const float* a, std::size_t n) {
    float s = sum[i];
    for (std::size_t l = 0; l < n; ++l) s = static_cast<float>(static_cast<double>(s) + a[l]);
    sum[i] = s;
  }

  // The sequential loop for the components marked in `which`, the three
  // chains side by side (each is a chain of dependent additions, so one
  // after the other would wait on every addition three times over). A
  // single-precision addition rounded once equals the same addition in
  // double rounded to single (double carries more than 2 * 24 + 2 bits, so
  // the double rounding is innocuous for a sum: SingleAddEqualsDoubleRounded
  // in the tests checks pairs of every kind).
  WB_INLINE void AddSequential3(const float (&a)[3][kSumBlock], std::size_t n,
                                const bool (&which)[3]) {
    float s0 = sum[0], s1 = sum[1], s2 = sum[2];
    if (which[0] && which[1] && which[2]) {
      for (std::size_t l = 0; l < n; ++l) {
        s0 = s0 + a[0][l];
        s1 = s1 + a[1][l];
        s2 = s2 + a[2][l];
      }
    } else {
      for (std::size_t l = 0; l < n; ++l) {
        if (which[0]) s0 = s0 + a[0][l];
        if (which[1]) s1 = s1 + a[1][l];
        if (which[2]) s2 = s2 + a[2][l];
      }
    }
    sum = {s0, s1, s2};
  }

  // Adds a full block of kSumBlock addends to each component, as the
  // sequential loop would.
  WB_INLINE void AddBlock(const float (&a)[3][kSumBlock]) {
    bool sequential[3];
    for (std::size_t i = 0; i < 3; ++i) sequential[i] = !AddOnGrid(i, a[i]);
    if (sequential[0] || sequential[1] || sequential[2]) AddSequential3(a, kSumBlock, sequential);
  }

 private:
  // The grids on which the block is evaluated: every rounded addend must stay
  // below kRoundingShiftLimit units for the rounding to be exact.
  static constexpr int kFinestShift = 19;
  static constexpr int kCoarsestShift = -100;

  WB_INLINE bool AddOnGrid(std::size_t i, const float* a) {
    SumGrid grid;
    if (!GridOf(sum[i], grid) || grid.shift > kFinestShift || grid.shift < kCoarsestShift) {
      return false;
    }
    const float scale = PowerOfTwo(grid.shift);

    // y = a / u exactly (a power-of-two scale); r = y rounded to the nearest
    // integer, ties to even. At the width of the unit's registers: the
    // compiler splits wider comparisons into scalar code.
    using Float = typename LaneTypes<kNativeFloatLanes>::Float;
    using Int = typename LaneTypes<kNativeFloatLanes>::Int;
    Int positive = {}, negative = {}, unusable = {};
    for (std::size_t l = 0; l < kSumBlock; l += kNativeFloatLanes) {
      const Float y = LoadVector<Float>(a + l) * scale;
      const Float r = NearestInteger(y);
      const Float off = y - r;
      // |off| == 1/2: a tie; |y| >= kRoundingShiftLimit: beyond the exact
      // rounding. (The magnitudes by clearing the sign bit.)
      const Float absOff = (Float)((Int)off & 0x7FFFFFFF), absY = (Float)((Int)y & 0x7FFFFFFF);
      unusable |= (absOff == 0.5f) | (absY >= kRoundingShiftLimit);
      const Int n = Convert<Int>(r);
      positive += n & (n > 0);
      negative += n & (n < 0);
    }
    std::int64_t pos = 0, neg = 0;
    bool tie = false;
    for (int l = 0; l < kNativeFloatLanes; ++l) {
      pos += positive[l];
      neg += negative[l];
      tie |= unusable[l] != 0;
    }
    if (tie) return false;
    // The magnitude's partial sums stay within [steps + least, steps + most].
    const std::int64_t least = grid.negative ? -pos : neg, most = grid.negative ? -neg : pos;
    if (!StaysInBinade(grid.steps + least, grid.steps + most, /*mayFall=*/true)) return false;
    sum[i] = SumFromGrid(grid.steps + least + most, grid.shift, grid.negative);
    return true;
  }
};

}  // namespace wb::fast
