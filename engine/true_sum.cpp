#include "engine/true_sum.h"

#include <cstring>

namespace wb {
namespace {

constexpr std::int64_t kLowMask = 0xFFFFFFFF;

}  // namespace

void TrueSum::Carry() {
  for (std::size_t b = 0; b + 24 < kBuckets; ++b) {
    const std::int64_t whole = units_[b] >> 24;  // floor, for either sign
    units_[b] -= whole * (std::int64_t{1} << 24);
    units_[b + 24] += whole;
  }
  addsSinceCarry_ = 0;
}

double TrueSum::RoundedToDouble() const {
  // The sum in units of 2^-149 as a wide integer of 32-bit digits, held in
  // 64-bit words so that digits may run over until the carries are made.
  // Bucket b (b >= 1) counts units of 2^(b - 150), that is 2^(b - 1) of these.
  constexpr std::size_t kDigits = (kBuckets + 64) / 32 + 2;
  std::int64_t digit[kDigits] = {};
  for (std::size_t b = 1; b < kBuckets; ++b) {
    const std::int64_t v = units_[b];
    if (v == 0) continue;
    const std::size_t q = (b - 1) / 32;
    const int r = static_cast<int>((b - 1) % 32);
    // v = high * 2^32 + low, low in [0, 2^32), high of either sign below 2^31.
    const std::int64_t low = v & kLowMask, high = v >> 32;
    const std::int64_t lowShifted = low << r;  // below 2^63
    digit[q] += lowShifted & kLowMask;
    digit[q + 1] += lowShifted >> 32;
    const std::int64_t highShifted = high * (std::int64_t{1} << r);  // |.| < 2^62
    digit[q + 1] += highShifted & kLowMask;
    digit[q + 2] += highShifted >> 32;
  }
  std::int64_t carry = 0;
  for (std::int64_t& d : digit) {
    d += carry;
    carry = d >> 32;
    d &= kLowMask;
  }
  // carry is now 0 or -1: the sign of the two's complement digits.
  const bool negative = carry < 0;
  std::uint32_t mag[kDigits];
  if (negative) {
    std::uint64_t plusOne = 1;
    for (std::size_t k = 0; k < kDigits; ++k) {
      const std::uint64_t v = (~static_cast<std::uint64_t>(digit[k]) & 0xFFFFFFFFu) + plusOne;
      mag[k] = static_cast<std::uint32_t>(v);
      plusOne = v >> 32;
    }
  } else {
    for (std::size_t k = 0; k < kDigits; ++k) mag[k] = static_cast<std::uint32_t>(digit[k]);
  }
  std::size_t top = kDigits;
  while (top > 0 && mag[top - 1] == 0) --top;
  if (top == 0) return 0.0;
  const int length = static_cast<int>(32 * (top - 1)) + std::bit_width(mag[top - 1]);
  const auto bit = [&mag](int i) { return (mag[i / 32] >> (i % 32)) & 1u; };

  // The 53 leading bits, the next one and whether any below it is set.
  std::uint64_t significand = 0;
  bool half = false, sticky = false;
  for (int i = length - 1; i >= 0; --i) {
    const int place = length - 1 - i;
    if (place < 53) {
      significand = (significand << 1) | bit(i);
    } else if (place == 53) {
      half = bit(i) != 0;
    } else if (bit(i) != 0) {
      sticky = true;
      break;
    }
  }
  int exponent = length - 1;  // of the leading bit, in units of 2^-149
  if (length < 53) significand <<= (53 - length);
  if (half && (sticky || (significand & 1) != 0)) {
    if (++significand == (std::uint64_t{1} << 53)) {
      significand >>= 1;
      ++exponent;
    }
  }
  // A normal double: the sum lies between 2^-149 and 2^192.
  const std::uint64_t biased = static_cast<std::uint64_t>(exponent - 149 + 1023);
  const std::uint64_t bits = (negative ? std::uint64_t{1} << 63 : 0) | (biased << 52) |
                             (significand & ((std::uint64_t{1} << 52) - 1));
  double result;
  std::memcpy(&result, &bits, sizeof result);
  return result;
}

}  // namespace wb
