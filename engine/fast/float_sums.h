// Three sequential single-precision sums of float addends of any sign, fast.
//
// The reference is the loop sum = float(double(sum) + a) over the addends in
// order. Blocks of addends are evaluated exactly in integers: while the running
// sum stays inside one binade [2^e, 2^(e+1)) (or its negative), it is a whole
// multiple of u = 2^(e-23) and every addition rounds to that grid, so the block
// adds the sum of its addends each rounded to a multiple of u, unless an addend
// lies exactly halfway between two multiples (then round-half-even depends on
// the running sum). A block that could leave the binade on either side (its
// partial sums are bounded by the sums of its negative and of its positive
// rounded addends), that holds such a tie, or whose sum is too small for the
// grid to be coarse, runs the sequential loop instead.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/fast/lanes.h"

namespace wb::fast {

constexpr std::size_t kSumBlock = 256;  // addends per block, a multiple of kLanes

struct SequentialSums3 {
  std::array<float, 3> sum{0.0f, 0.0f, 0.0f};

  // The reference: adds a[0..n) to component i one by one.
  void AddSequential(std::size_t i, const float* a, std::size_t n) {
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
  static constexpr std::int64_t kBottom = std::int64_t{1} << 23;  // |s| / u at 2^e

  WB_INLINE bool AddOnGrid(std::size_t i, const float* a) {
    std::uint32_t bits;
    std::memcpy(&bits, &sum[i], sizeof bits);
    const int biased = static_cast<int>((bits >> 23) & 0xFF);
    // k = 23 - e, u = 2^-k. Coarse enough grids only: every rounded addend
    // must stay below 2^22 units for the rounding below to be exact.
    const int k = 23 - (biased - 127);
    if (biased == 0 || biased == 255 || k > 19 || k < -100) return false;
    float scale;
    const std::uint32_t scaleBits = static_cast<std::uint32_t>(127 + k) << 23;
    std::memcpy(&scale, &scaleBits, sizeof scale);

    // y = a / u exactly (a power-of-two scale); r = y rounded to the nearest
    // integer, ties to even, by the 1.5 * 2^23 shift (exact for |y| < 2^22).
    constexpr float kShift = 12582912.0f;
    VInt positive = {}, negative = {}, unusable = {};
    for (std::size_t l = 0; l < kSumBlock; l += kLanes) {
      const VFloat y = LoadVector<VFloat>(a + l) * scale;
      const VFloat r = (y + kShift) - kShift;
      const VFloat off = y - r;
      unusable |= (off == 0.5f) | (off == -0.5f) | (y >= 4194304.0f) | (y <= -4194304.0f);
      const VInt n = Convert<VInt>(r);
      positive += n & (n > 0);
      negative += n & (n < 0);
    }
    std::int64_t pos = 0, neg = 0;
    bool bad = false;
    for (int l = 0; l < kLanes; ++l) {
      pos += positive[l];
      neg += negative[l];
      bad |= unusable[l] != 0;
    }
    if (bad) return false;
    const std::int64_t units = static_cast<std::int64_t>(bits & 0x7FFFFF) | kBottom;
    const bool below = (bits >> 31) != 0;
    // The magnitude's partial sums stay within [units + least, units + most].
    const std::int64_t least = below ? -pos : neg, most = below ? -neg : pos;
    if (units + least < kBottom + 1 || units + most > 2 * kBottom - 1) return false;
    const double magnitude = std::ldexp(static_cast<double>(units + least + most), -k);
    sum[i] = static_cast<float>(below ? -magnitude : magnitude);
    return true;
  }
};

}  // namespace wb::fast
