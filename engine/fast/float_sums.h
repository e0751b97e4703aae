// Three sequential single-precision sums of float addends of any sign, fast:
// the components of the matrix methods. The block evaluation is the one of
// exact_sums.h. A block's addends are rounded to the grid by the 1.5 * 2^23
// shift, a tie found where the rounding is off by exactly one half; its
// partial sums are bounded by the sums of its negative and of its positive
// rounded addends. A block that holds a tie, could leave the binade, or whose
// sum is too small for the grid to be coarse runs the sequential loop instead.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/fast/exact_sums.h"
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

  // Adds a full block of kSumBlock addends to each component, as the
  // sequential loop would.
  WB_INLINE void AddBlock(const float (&a)[3][kSumBlock]) {
    for (std::size_t i = 0; i < 3; ++i) {
      if (!AddOnGrid(i, a[i])) AddSequential(i, a[i], kSumBlock);
    }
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
    // integer, ties to even.
    VInt positive = {}, negative = {}, unusable = {};
    for (std::size_t l = 0; l < kSumBlock; l += kLanes) {
      const VFloat y = LoadVector<VFloat>(a + l) * scale;
      const VFloat r = NearestInteger(y);
      const VFloat off = y - r;
      unusable |= (off == 0.5f) | (off == -0.5f) | (y >= kRoundingShiftLimit) |
                  (y <= -kRoundingShiftLimit);
      const VInt n = Convert<VInt>(r);
      positive += n & (n > 0);
      negative += n & (n < 0);
    }
    std::int64_t pos = 0, neg = 0;
    bool tie = false;
    for (int l = 0; l < kLanes; ++l) {
      pos += positive[l];
      neg += negative[l];
      tie |= unusable[l] != 0;
    }
    if (tie) return false;
    // The magnitude's partial sums stay within [units + least, units + most].
    const std::int64_t least = grid.negative ? -pos : neg, most = grid.negative ? -neg : pos;
    if (!StaysInBinade(grid.units + least, grid.units + most, /*mayFall=*/true)) return false;
    sum[i] = SumFromGrid(grid.units + least + most, grid.shift, grid.negative);
    return true;
  }
};

}  // namespace wb::fast
