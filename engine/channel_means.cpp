/*
 * Computes the source's R, G, B means from unit-scale channel values through MeansOverPixels, then
 * writes each pixel's channels scaled by level over their own channel's mean.
 */
#include "engine/channel_means.h"

#include <array>
#include <cstddef>

#include "engine/image.h"

namespace wb {

std::array<float, 3> RgbUnitValues(const std::uint8_t* p) {
  return {UnitScale(p[kRed]), UnitScale(p[kGreen]), UnitScale(p[kBlue])};
}

ComponentMeans RgbChannelMeans(const std::uint8_t* src, std::int32_t width, std::int32_t height) {
  return RgbChannelMeans(src, PixelCount(width, height));
}

ComponentMeans RgbChannelMeans(const std::uint8_t* src, std::size_t pixels) {
  return MeansOverPixels(src, pixels, RgbUnitValues);
}

std::int32_t ScaleChannelToLevel(std::int32_t v, std::int32_t level, std::int32_t mean) {
  if (mean == 0) return v;
  // The product is taken in integers and then divided with truncation: v 200, level 127 and mean
  // 100 give 25400 / 100 = 254.
  return ClampToByte((v * level) / mean);
}

void ScaleChannelsToLevel(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                          std::int32_t height, std::int32_t level, const ComponentMeans& means) {
  const std::size_t pixels = PixelCount(width, height);
  // Channels are read at kRed, kGreen and kBlue and written back through StoreRgb in the same
  // order.
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* s = src + i * kBytesPerPixel;
    const std::int32_t r = s[kRed], g = s[kGreen], b = s[kBlue];
    StoreRgb(dst + i * kBytesPerPixel, ScaleChannelToLevel(r, level, means[0]),
             ScaleChannelToLevel(g, level, means[1]), ScaleChannelToLevel(b, level, means[2]));
  }
}

}  // namespace wb
