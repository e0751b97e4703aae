// How the Process fuzz target reads its input (process_fuzzer.cpp), shared
// with the test that checks the committed seeds in fuzz/corpus/ reach every
// method (tests/method_lists_test.cpp).
//
// Input layout (missing bytes read as 0):
//   [0]     flags: bit 0 in place; bits 1-2 how the value is formed;
//           bit 3 an empty width becomes INT32_MIN, bit 4 a positive width
//           with an empty height becomes INT32_MAX
//   [1] [2] width and height codes
//   [3..10] the value: raw IEEE bits, or an anchor nudged by a fraction or by
//           a few units in the last place
//   [11..]  the source pixels, repeated to fill the image; the destination
//           starts as the same bytes reversed
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/method_table.h"

namespace wbfuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte(std::size_t i) const { return i < size_ ? data_[i] : 0; }
  double Double(std::size_t at) const {
    std::uint64_t bits = 0;
    for (int k = 0; k < 8; ++k) bits |= std::uint64_t{Byte(at + k)} << (8 * k);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  const std::uint8_t* Tail(std::size_t from, std::size_t* length) const {
    *length = size_ > from ? size_ - from : 0;
    return data_ + (size_ > from ? from : size_);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Values around which selection changes or conversion breaks down: every
// method's value in table order (so byte 3 = i picks the i-th row), then
// each value's neighbours that select no method, then the edges of the
// conversion to int.
struct Anchors {
  static constexpr double kEdges[] = {
      -0.0, 2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0, 3.0e9, -3.0e9,
      std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
  };
  std::array<double, 3 * wb::kMethodCount + std::size(kEdges)> values{};
  std::size_t size = 0;

  constexpr bool Has(double v) const {
    for (std::size_t i = 0; i < size; ++i) {
      if (values[i] == v) return true;
    }
    return false;
  }
  constexpr void Add(double v) {
    if (!Has(v)) values[size++] = v;
  }
};

inline constexpr Anchors kAnchors = [] {
  Anchors a;
  for (const wb::MethodRow& row : wb::kMethods) a.Add(wb::ValueOf(row));
  for (const wb::MethodRow& row : wb::kMethods) {
    a.Add(wb::ValueOf(row) - 1.0);
    a.Add(wb::ValueOf(row) + 1.0);
  }
  // Added whole: -0.0 equals 0.0, and a NaN equals nothing.
  for (const double edge : Anchors::kEdges) a.values[a.size++] = edge;
  return a;
}();

inline double ValueFrom(const Input& in) {
  const int how = (in.Byte(0) >> 1) & 3;
  if (how == 0) return in.Double(3);
  const double anchor = kAnchors.values[in.Byte(3) % kAnchors.size];
  const int nudge = static_cast<std::int8_t>(in.Byte(4));
  if (how == 1) return anchor + nudge / 128.0;  // within (-1, 1) of the anchor
  // A few units in the last place either side of the anchor.
  double v = anchor;
  const double toward = nudge < 0 ? -std::numeric_limits<double>::infinity()
                                  : std::numeric_limits<double>::infinity();
  for (int k = 0; k < (std::abs(nudge) & 7); ++k) v = std::nextafter(v, toward);
  return v;
}

}  // namespace wbfuzz
