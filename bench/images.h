// The benchmarks' images: random bytes, and a photograph scaled (bilinear) to
// any size, shared by wb_bench and wb_call_count so that both measure the same
// pixels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "whitebalance/host.h"

namespace wbbench {

inline void FillRandom(std::uint8_t* p, std::size_t bytes) {
  // The fixed seed and the 13, 17, 5 xorshift make every call fill the same bytes, and each byte
  // is the state's top 8 bits.
  std::uint32_t s = 12345;
  for (std::size_t i = 0; i < bytes; ++i) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    p[i] = static_cast<std::uint8_t>(s >> 24);
  }
}

inline void FillScaledPhoto(std::uint8_t* p, std::int32_t w, std::int32_t h, const wbhost::Image& photo) {
  for (std::int32_t y = 0; y < h; ++y) {
    // Pixel centres are mapped: with a 2-row photo and h 4, y 0 gives fy -0.25, so y0 is 0 and ty
    // clamps to 0, which repeats the edge row.
    const double fy = (y + 0.5) * photo.height / h - 0.5;
    const std::int32_t y0 = std::clamp(static_cast<std::int32_t>(std::floor(fy)), 0, photo.height - 1);
    // The clamp pairs the last row with itself instead of reading past the photo.
    const std::int32_t y1 = std::min(y0 + 1, photo.height - 1);
    const double ty = std::clamp(fy - y0, 0.0, 1.0);
    for (std::int32_t x = 0; x < w; ++x) {
      const double fx = (x + 0.5) * photo.width / w - 0.5;
      const std::int32_t x0 = std::clamp(static_cast<std::int32_t>(std::floor(fx)), 0, photo.width - 1);
      const std::int32_t x1 = std::min(x0 + 1, photo.width - 1);
      const double tx = std::clamp(fx - x0, 0.0, 1.0);
      // All four bytes, byte 3 included, are interpolated.
      for (int c = 0; c < 4; ++c) {
        const auto at = [&](std::int32_t xx, std::int32_t yy) {
          return photo.bgra[4 * (std::size_t(yy) * photo.width + xx) + c];
        };
        const double v = (at(x0, y0) * (1 - tx) + at(x1, y0) * tx) * (1 - ty) +
                         (at(x0, y1) * (1 - tx) + at(x1, y1) * tx) * ty;
        // v lies in 0..255, so adding 0.5 before truncation rounds to nearest.
        p[4 * (std::size_t(y) * w + x) + c] = static_cast<std::uint8_t>(v + 0.5);
      }
    }
  }
}

}  // namespace wbbench
