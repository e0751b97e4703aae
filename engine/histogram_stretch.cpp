// Histogram Stretch (mode 0): each channel is stretched independently so that
// its image minimum maps to 1 and its maximum to 255, in 32-bit integer
// arithmetic:  result = (v - minimum) * 255 / range + 1, clamped above at 255.
//
// A channel whose range is 0 (one value throughout the image, e.g. any 1x1
// image) has no stretch; it is written unchanged, and the other channels keep
// their own stretch. No division ever sees a zero divisor.
#include <cstddef>
#include <cstdint>

#include "engine/image.h"
#include "engine/methods.h"

namespace wb {

std::int32_t StretchChannel(std::int32_t value, std::int32_t minimum, std::int32_t range) {
  if (range == 0) return value;
  std::int32_t result = (value - minimum) * 255 / range + 1;
  if (result > 255) result = 255;
  return result;
}

void ApplyHistogramStretch(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                           std::int32_t height) {
  const std::size_t pixels = PixelCount(width, height);
  if (pixels == 0) return;

  std::int32_t minR = 65535, minG = 65535, minB = 65535;
  std::int32_t maxR = 0, maxG = 0, maxB = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = src + i * kBytesPerPixel;
    const std::int32_t r = p[kRed], b = p[kBlue], g = p[kGreen];
    if (r > maxR) maxR = r;
    if (r < minR) minR = r;
    if (b > maxB) maxB = b;
    if (b < minB) minB = b;
    if (g > maxG) maxG = g;
    if (g < minG) minG = g;
  }
  const std::int32_t rangeR = maxR - minR, rangeG = maxG - minG, rangeB = maxB - minB;

  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* s = src + i * kBytesPerPixel;
    std::uint8_t* d = dst + i * kBytesPerPixel;
    const std::int32_t g = s[kGreen], r = s[kRed], b = s[kBlue];
    const std::int32_t outR = StretchChannel(r, minR, rangeR);
    const std::int32_t outG = StretchChannel(g, minG, rangeG);
    const std::int32_t outB = StretchChannel(b, minB, rangeB);
    d[kRed] = static_cast<std::uint8_t>(outR);
    d[kGreen] = static_cast<std::uint8_t>(outG);
    d[kBlue] = static_cast<std::uint8_t>(outB);
  }
}

}  // namespace wb
