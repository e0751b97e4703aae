// Image and record conventions shared by the engine and its callers.
//
// Bgra32: 4 bytes per pixel, rows packed with no padding and no separate
// stride, so pixel (x, y) starts at byte 4 * (width * y + x) and storage order
// is simply pixel index order. Byte 0 is blue, 1 green, 2 red; byte 3 is never
// read from the source nor written to the destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wb {

constexpr std::size_t kBytesPerPixel = 4;
constexpr std::size_t kBlue = 0;
constexpr std::size_t kGreen = 1;
constexpr std::size_t kRed = 2;

// Number of pixels of a width x height image; 0 when either side is 0 or
// negative (such an image has no pixels and nothing is read or written).
// Offsets are size_t: 4 * width * height does not fit an int on large images.
inline std::size_t PixelCount(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// The record the host passes to Process. Only `value` is read, and it is
// read byte-wise at its offset, so the record need not be aligned.
struct ParameterValues {
  char text[256];
  double value;
};
constexpr std::size_t kParameterValuesValueOffset = 256;
static_assert(offsetof(ParameterValues, value) == kParameterValuesValueOffset);

inline double ReadParameterValue(const ParameterValues* values) {
  double value;
  std::memcpy(&value,
              reinterpret_cast<const unsigned char*>(values) + kParameterValuesValueOffset,
              sizeof value);
  return value;
}

}  // namespace wb
