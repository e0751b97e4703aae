// Building blocks of the mean-based (grey-world) methods, each exactly as the
// methods define it: where a value is rounded to single precision, how the
// statistics accumulate, how a mean becomes an integer level and how a result
// becomes a byte.
//
// Each component's mean is formed twice from the same single-precision
// addends (unit-scale channel values, or the components of a working space):
//  - from a sequential single-precision sum in storage order and a
//    single-precision pixel count (the count stops at 16,777,216 = 2^24, since
//    2^24 + 1 rounds back to 2^24, and the sum rounds after every addition);
//  - from their exact sum, rounded once to double and divided by the exact
//    pixel count.
// A method uses the first where the two lie within one level of each other
// (every small image keeps its bytes), and the exact one elsewhere: on
// photographs of a few megapixels and more the single-precision sums drift
// by many levels, and above 2^24 pixels the count stops while the sums go on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/true_sum.h"
#include "engine/image.h"
#include "engine/truncate.h"

namespace wb {

// The level a grey-world method carries each mean to (of 255).
constexpr std::int32_t kGreyTarget = 127;

// Three integer means on the 0 to 255 scale: channels in the order R, G, B, or
// the three components of a method's working space in its own order.
using ComponentMeans = std::array<std::int32_t, 3>;

// A 3x3 matrix of doubles; rows are output components, columns input ones.
using Matrix3 = std::array<std::array<double, 3>, 3>;

// Unit-scale value of a channel byte: c / 255.0 rounded to single.
inline float UnitScale(std::uint8_t c) { return static_cast<float>(c / 255.0); }

// A unit-scale value back on the byte scale: TruncateToInt(u * 255.0), the
// product in double precision.
inline std::int32_t ByteScale(double u) { return TruncateToInt(u * 255.0); }

// Row `row` of `m` applied to (x0, x1, x2): the first two products are added
// first, the third is added to their sum, and the result is rounded to single.
inline float MatrixRow(const Matrix3& m, std::size_t row, double x0, double x1, double x2) {
  return static_cast<float>((m[row][0] * x0 + m[row][1] * x1) + m[row][2] * x2);
}

// All three rows of `m` applied to (x0, x1, x2), each as MatrixRow.
inline std::array<float, 3> MatrixTimes(const Matrix3& m, double x0, double x1, double x2) {
  return {MatrixRow(m, 0, x0, x1, x2), MatrixRow(m, 1, x0, x1, x2), MatrixRow(m, 2, x0, x1, x2)};
}

// Clamps a result to 0..255: first above 255 to 255, then below 0 to 0.
inline std::int32_t ClampToByte(std::int32_t v) {
  if (v > 255) v = 255;
  if (v < 0) v = 0;
  return v;
}

// Unit-scale results on the byte scale (ByteScale), each clamped to 0..255.
inline std::array<std::int32_t, 3> ClampedBytes(const std::array<float, 3>& u) {
  return {ClampToByte(ByteScale(u[0])), ClampToByte(ByteScale(u[1])), ClampToByte(ByteScale(u[2]))};
}

// The three component sums and the pixel count of a statistics pass, all in
// single precision, each rounded to single after every addition. (The matrix
// methods describe one count per component; the three always hold the same
// value, so one count serves all three.)
class SinglePrecisionSums {
 public:
  void Add(const std::array<float, 3>& c) {
    for (std::size_t i = 0; i < 3; ++i) {
      sums_[i] = static_cast<float>(static_cast<double>(sums_[i]) + c[i]);
    }
    count_ = static_cast<float>(static_cast<double>(count_) + 1.0);
  }

  float Sum(std::size_t i) const { return sums_[i]; }
  float Count() const { return count_; }

  // The integer means: a = sum / count in double precision, rounded to
  // single; mean = TruncateToInt(a * 255.0). Needs at least one pixel.
  ComponentMeans Means() const { return MeansOf(sums_, count_); }

  static ComponentMeans MeansOf(const std::array<float, 3>& sums, float count) {
    ComponentMeans means{};
    for (std::size_t i = 0; i < 3; ++i) {
      const float a = static_cast<float>(static_cast<double>(sums[i]) / count);
      means[i] = ByteScale(a);
    }
    return means;
  }

 private:
  std::array<float, 3> sums_{0.0f, 0.0f, 0.0f};
  float count_ = 0.0f;
};

// The exact mean level of a component: its exact sum rounded to double
// (`exactSum`), divided by the pixel count in double, rounded to single;
// mean = TruncateToInt(a * 255.0). Needs at least one pixel.
inline std::int32_t ExactMeanLevel(double exactSum, std::size_t pixels) {
  const float a = static_cast<float>(exactSum / static_cast<double>(pixels));
  return ByteScale(a);
}

// The mean a method uses, from the single-precision one and the exact one:
// the single-precision mean where the two differ by at most one level, the
// exact mean otherwise.
inline std::int32_t MeanUsed(std::int32_t single, std::int32_t exact) {
  const std::int64_t difference = std::int64_t{single} - exact;
  return difference >= -1 && difference <= 1 ? single : exact;
}

inline ComponentMeans MeansUsed(const ComponentMeans& single, const ComponentMeans& exact) {
  return {MeanUsed(single[0], exact[0]), MeanUsed(single[1], exact[1]),
          MeanUsed(single[2], exact[2])};
}

// Both statistics of a pass: the single-precision sums and count, and the
// exact sums of the same addends with the exact count.
class ComponentStatistics {
 public:
  void Add(const std::array<float, 3>& c) {
    single_.Add(c);
    for (std::size_t i = 0; i < 3; ++i) exact_[i].Add(c[i]);
    ++pixels_;
  }

  ComponentMeans SingleMeans() const { return single_.Means(); }

  // The exact means; a component with a non-finite addend has none, and
  // takes its single-precision mean.
  ComponentMeans ExactMeans() const {
    const ComponentMeans single = SingleMeans();
    ComponentMeans exact{};
    for (std::size_t i = 0; i < 3; ++i) {
      exact[i] = exact_[i].Finite() ? ExactMeanLevel(exact_[i].RoundedToDouble(), pixels_)
                                    : single[i];
    }
    return exact;
  }

  // The means the method uses (MeanUsed). Needs at least one pixel.
  ComponentMeans Means() const { return MeansUsed(SingleMeans(), ExactMeans()); }

 private:
  SinglePrecisionSums single_;
  std::array<TrueSum, 3> exact_;
  std::size_t pixels_ = 0;
};

// The statistics pass of a grey-world method over `pixels` pixels:
// `components(pixel)` gives the three single-precision values of one source
// pixel; they are summed over every pixel in storage order and turned into
// the means the method uses. An image with no pixels has no means; {0, 0, 0}
// is returned for it.
template <typename Components>
ComponentMeans MeansOverPixels(const std::uint8_t* src, std::size_t pixels,
                               Components components) {
  if (pixels == 0) return {0, 0, 0};
  ComponentStatistics statistics;
  for (std::size_t i = 0; i < pixels; ++i) {
    statistics.Add(components(src + i * kBytesPerPixel));
  }
  return statistics.Means();
}

template <typename Components>
ComponentMeans MeansOverImage(const std::uint8_t* src, std::int32_t width, std::int32_t height,
                              Components components) {
  return MeansOverPixels(src, PixelCount(width, height), components);
}

inline bool AnyMeanIsZero(const ComponentMeans& means) {
  return means[0] == 0 || means[1] == 0 || means[2] == 0;
}

// One component's scaling step from its integer level k: the quotient
// q = (k * 127) / mean in 32-bit integers, and s = q / 255.0 rounded to
// single. The mean must be non-zero.
inline float ScaleLevelToTarget(std::int32_t k, std::int32_t mean) {
  const std::int32_t q = (k * kGreyTarget) / mean;
  return static_cast<float>(q / 255.0);
}

// The scaling step of the matrix methods, for each component: the integer
// level k = TruncateToInt(c * 255.0), then ScaleLevelToTarget. Every mean must
// be non-zero.

inline std::array<float, 3> ScaleComponentsToTarget(const std::array<float, 3>& c,
                                                    const ComponentMeans& means) {
  std::array<float, 3> s{};
  for (std::size_t i = 0; i < 3; ++i) {
    s[i] = ScaleLevelToTarget(ByteScale(c[i]), means[i]);
  }
  return s;
}

// Stores three results as the low 8 bits of each, red (byte 2) first, then
// green (byte 1), then blue (byte 0).
inline void StoreRgb(std::uint8_t* pixel, std::int32_t r, std::int32_t g, std::int32_t b) {
  pixel[kRed] = static_cast<std::uint8_t>(r);
  pixel[kGreen] = static_cast<std::uint8_t>(g);
  pixel[kBlue] = static_cast<std::uint8_t>(b);
}

// Writes bytes 0 to 2 of every destination pixel as the source's (byte 3 is
// left alone): what the matrix methods do when a correction cannot be formed.
inline void CopyColourBytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* s = src + i * kBytesPerPixel;
    std::uint8_t* d = dst + i * kBytesPerPixel;
    StoreRgb(d, s[kRed], s[kGreen], s[kBlue]);
  }
}

// The two passes shared by the methods that work on three components of a
// colour space (the matrix methods, CIE RGB XYZ, luma-chroma):
//   - statistics: `components(pixel)` for every source pixel, summed into the
//     integer means (MeansOverImage);
//   - write: for every pixel, its components again, each scaled so that its
//     mean lands on 127 (ScaleComponentsToTarget), and `toRgb(s)` turns the
//     scaled components into the clamped R, G, B results, stored in that order.
// Any component mean of 0 leaves every pixel's correction undefined, since
// `toRgb` mixes the three components: the source colours are then written
// unchanged. An image with no pixels is neither read nor written.
template <typename Components, typename ToRgb>
void ApplyComponentGreyWorld(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                             std::int32_t height, Components components, ToRgb toRgb) {
  const std::size_t pixels = PixelCount(width, height);
  if (pixels == 0) return;
  const ComponentMeans means = MeansOverImage(src, width, height, components);
  if (AnyMeanIsZero(means)) {
    CopyColourBytes(dst, src, pixels);
    return;
  }
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::size_t offset = i * kBytesPerPixel;
    const std::array<float, 3> s = ScaleComponentsToTarget(components(src + offset), means);
    const std::array<std::int32_t, 3> rgb = toRgb(s);
    StoreRgb(dst + offset, rgb[0], rgb[1], rgb[2]);
  }
}

}  // namespace wb
