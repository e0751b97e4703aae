// The compression of CIE RGB XYZ as a step function. An output byte is
// f(o) = CieCompressedByte(o): pow(o, 1 / 2.2f) rounded to single, times 255,
// truncated and clamped. Over the results that occur, f is non-decreasing in o
// (checked over every float by tests/compression_check.cpp), so it is fixed by its
// 255 thresholds: the least float at which it reaches each byte value. They
// are found per call by bisection on the float's bits with the same pow; a
// per-bucket table of the float's exponent and top 8 mantissa bits then gives
// the byte of any o with a comparison or two instead of a pow.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "engine/fast/lanes.h"
#include "engine/methods.h"

namespace wb::fast {

class CompressionSteps {
 public:
  // False when f breaks an assumption this relies on (then use f itself).
  bool Build();

  // f(o) for every float o with |o| < kLargest.
  std::uint8_t Byte(float o) const;

  static constexpr float kLargest = 1024.0f;

  // For vector lookups. Bucket i covers the floats whose bits are kFirstBits
  // + i * 2^(23 - kMantissaBits) up to the next bucket; it holds f at its
  // start, and is followed by 3 bytes of padding so that it can be read as
  // a 32-bit word. Below BucketFloor(), f is 0.
  static constexpr int kMantissaBits = 8;
  static constexpr int kBinades = 24;  // buckets cover [2^-24, 1)
  static constexpr std::uint32_t kFirstBits = (127u - kBinades) << 23;
  static constexpr float BucketFloor() { return 1.0f / 16777216.0f; }
  const float* Thresholds() const { return threshold_.data(); }
  // Whether no bucket holds more than one step past its start, so that one
  // comparison with the next step finishes every lookup.
  bool OneStepPerBucket() const { return oneStepPerBucket_; }
  const std::uint8_t* Buckets() const { return bucket_.data(); }

 private:
  bool oneStepPerBucket_ = false;
  std::array<float, 256> threshold_{};  // threshold_[v]: least o with f(o) >= v, v >= 1
  std::array<std::uint8_t, (kBinades << kMantissaBits) + 3> bucket_{};  // f at each bucket's start
};

// steps.Byte(o), or the compression itself for a value beyond the steps'
// range (none occurs; kept for safety).
WB_INLINE std::int32_t CompressedByte(const CompressionSteps& steps, float o) {
  return std::fabs(o) < CompressionSteps::kLargest ? steps.Byte(o) : CieCompressedByte(o);
}

}  // namespace wb::fast
