// The true sum of single-precision values, with no rounding at all, rounded
// once to the nearest double at the end: what the grey-world methods compare
// their single-precision statistics with (grey_world.h, MeanUsed). The
// rounded sum they form step by step is replayed fast by fast/sum_replay.h.
//
// Every finite float is m * 2^(e - 150) for a signed integer m with |m| < 2^24
// and its biased exponent e (1 for zero and subnormals). The sum keeps one
// 64-bit integer per e and adds m to it: exact, and independent of the order
// of the addends. Before any of them could overflow (2^38 additions: never,
// for an image that fits in memory) each is carried: 2^24 units of e are one
// unit of e + 24. The rounding at the end works on the whole sum as one wide
// integer, in integer arithmetic only, so it does not depend on the
// floating-point state.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace wb {

class TrueSum {
 public:
  void Add(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    std::uint32_t biased = (bits >> 23) & 0xFFu;
    if (biased == 0xFFu) {
      finite_ = false;  // an infinity or a NaN has no exact sum
      return;
    }
    std::int64_t m = bits & 0x7FFFFFu;
    if (biased == 0) {
      biased = 1;  // subnormals and zero: the scale of the smallest normals
    } else {
      m |= 0x800000;
    }
    units_[biased] += (bits >> 31) != 0 ? -m : m;
    if (++addsSinceCarry_ == kCarryEvery) Carry();
  }

  // Whether every addend was finite (otherwise the sum has no value).
  bool Finite() const { return finite_; }

  // The exact sum rounded to the nearest double, ties to even. Needs Finite().
  double RoundedToDouble() const;

 private:
  // Buckets for every biased exponent and the carries above the largest: a
  // sum of fewer than 2^64 floats is below 2^192 = 2^(342 - 150).
  static constexpr std::size_t kBuckets = 352;
  static constexpr std::uint64_t kCarryEvery = std::uint64_t{1} << 38;

  void Carry();

  std::array<std::int64_t, kBuckets> units_{};
  std::uint64_t addsSinceCarry_ = 0;
  bool finite_ = true;
};

}  // namespace wb
