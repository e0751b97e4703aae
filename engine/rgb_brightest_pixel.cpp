// RGB Brightest Pixel (mode 1): each channel is scaled so that its largest
// value anywhere in the image becomes 255 while 0 stays 0, in floating point:
//   q = s / max rounded to single,  out = TruncateToInt(q * 255.0),
// with s and max unit-scale values (byte / 255.0 rounded to single). q is at
// most 1, so no clamp is needed.
//
// A channel that is 0 in every pixel keeps the maximum 0.0; its quotient is
// 0.0 / 0.0, not a number, TruncateToInt gives INT32_MIN, and the stored low 8
// bits are 0. The quotient is set to that NaN directly instead of dividing.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "engine/grey_world.h"
#include "engine/image.h"
#include "engine/methods.h"

namespace wb {

std::int32_t ScaleToMaximum(float s, float max) {
  const float q = max > 0.0f ? static_cast<float>(static_cast<double>(s) / max)
                             : std::numeric_limits<float>::quiet_NaN();  // 0.0 / 0.0
  return ByteScale(q);
}

void ApplyRgbBrightestPixel(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                            std::int32_t height) {
  const std::size_t pixels = PixelCount(width, height);
  if (pixels == 0) return;

  float maxR = 0.0f, maxG = 0.0f, maxB = 0.0f;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = src + i * kBytesPerPixel;
    const float r = UnitScale(p[kRed]), g = UnitScale(p[kGreen]), b = UnitScale(p[kBlue]);
    if (r > maxR) maxR = r;
    if (g > maxG) maxG = g;
    if (b > maxB) maxB = b;
  }

  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* s = src + i * kBytesPerPixel;
    const float r = UnitScale(s[kRed]), g = UnitScale(s[kGreen]), b = UnitScale(s[kBlue]);
    StoreRgb(dst + i * kBytesPerPixel, ScaleToMaximum(r, maxR), ScaleToMaximum(g, maxG),
             ScaleToMaximum(b, maxB));
  }
}

}  // namespace wb
