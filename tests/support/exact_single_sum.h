// An exact model of a sequential single-precision sum, kept apart from the
// floating-point unit: values are held as 64-bit integers in units of 2^-36,
// every addition is exact in integers, and the result is rounded to 24
// significant bits, ties to even, as IEEE single precision rounds. Tests use
// it to derive the statistics of very large images independently of the
// engine's floating-point code.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace wbtest {

class ExactSingleSum {
 public:
  static constexpr int kFractionBits = 36;

  // `value` as a multiple of 2^-36. Every float used here lies on that grid
  // (|value| >= 2^-13, or 0) and is far below 2^26.
  static std::int64_t ToUnits(float value) {
    const double scaled = std::ldexp(static_cast<double>(value), kFractionBits);
    EXPECT_EQ(scaled, std::trunc(scaled)) << value << " is not on the 2^-36 grid";
    EXPECT_LT(std::fabs(scaled), std::ldexp(1.0, 62));
    return static_cast<std::int64_t>(scaled);
  }

  // Adds `units` (a value on the grid) `times` times in a row.
  void Add(std::int64_t units, std::uint64_t times = 1) {
    for (std::uint64_t i = 0; i < times; ++i) {
      const std::int64_t next = RoundToSingle(units_ + units);
      if (next == units_) return;  // the addend is lost; so are all its repeats
      units_ = next;
    }
  }

  double Value() const { return std::ldexp(static_cast<double>(units_), -kFractionBits); }

 private:
  static std::int64_t RoundToSingle(std::int64_t x) {
    std::uint64_t magnitude =
        x < 0 ? 0 - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x);
    const int bits = std::bit_width(magnitude);
    if (bits > 24) {
      const int shift = bits - 24;
      std::uint64_t kept = magnitude >> shift;
      const std::uint64_t rest = magnitude & ((std::uint64_t{1} << shift) - 1);
      const std::uint64_t half = std::uint64_t{1} << (shift - 1);
      if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
      magnitude = kept << shift;
    }
    const auto result = static_cast<std::int64_t>(magnitude);
    return x < 0 ? -result : result;
  }

  std::int64_t units_ = 0;
};

}  // namespace wbtest
