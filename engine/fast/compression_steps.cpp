#include "engine/fast/compression_steps.h"

#include <cmath>
#include <cstring>

#include "engine/methods.h"

namespace wb::fast {
namespace {

float FromBits(std::uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

std::uint32_t ToBits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

std::int32_t F(std::uint32_t bits) { return CieCompressedByte(FromBits(bits)); }

// The least bits in (lo, hi] with F >= v, given F(lo) < v <= F(hi); positive
// floats order like their bits.
std::uint32_t Bisect(std::uint32_t lo, std::uint32_t hi, std::int32_t v) {
  while (hi - lo > 1) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (F(mid) >= v) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hi;
}

}  // namespace

bool CompressionSteps::Build() {
  const std::uint32_t one = ToBits(1.0f);
  if (F(0) != 0 || F(one) != 255) return false;
  std::uint32_t previous = 0;  // F(previous) < v for the v being searched
  for (std::int32_t v = 1; v <= 255; ++v) {
    // Bracket near the inverse, (v / 255)^2.2, then bisect; widen to the
    // whole remaining range if the guess does not bracket.
    const float guess = static_cast<float>(
        std::pow(v / 255.0, 1.0 / 0.45454543828964233));
    std::uint32_t lo = ToBits(guess) - 256, hi = ToBits(guess) + 256;
    if (lo <= previous || hi > one || F(lo) >= v || F(hi) < v) {
      lo = previous;
      hi = one;
    }
    const std::uint32_t t = Bisect(lo, hi, v);
    threshold_[v] = FromBits(t);
    previous = t - 1;
  }
  threshold_[0] = 0.0f;
  // Nothing below the buckets may reach 1.
  if (threshold_[1] <= FromBits(kFirstBits)) return false;
  std::uint32_t v = 0;
  static_assert(kFirstBits == 0x33800000u);  // BucketFloor()
  oneStepPerBucket_ = true;
  for (std::uint32_t i = 0; i + 3 < bucket_.size(); ++i) {
    const float start = FromBits(kFirstBits + (i << (23 - kMantissaBits)));
    while (v < 255 && threshold_[v + 1] <= start) ++v;
    bucket_[i] = static_cast<std::uint8_t>(v);
    const float end = FromBits(kFirstBits + ((i + 1) << (23 - kMantissaBits)));
    if (v + 2 <= 255 && threshold_[v + 2] < end) oneStepPerBucket_ = false;
  }
  return true;
}

std::uint8_t CompressionSteps::Byte(float o) const {
  if (!(o >= BucketFloor())) return 0;  // negative, zero, tiny or NaN
  if (o >= threshold_[255]) return 255;
  std::uint32_t v = bucket_[(ToBits(o) - kFirstBits) >> (23 - kMantissaBits)];
  while (o >= threshold_[v + 1]) ++v;
  return static_cast<std::uint8_t>(v);
}

}  // namespace wb::fast
