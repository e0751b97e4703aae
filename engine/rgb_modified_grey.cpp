// RGB Modified Grey (mode 3): like RGB Grey World, but every channel is scaled
// toward the common grey level grey = (meanR + meanG + meanB) / 3 (integer
// division) instead of the fixed 127:
//   out = (v * grey) / mean, clamped to 0..255.
// A channel whose mean is 0 is written unchanged. The grey level is still the
// integer average of all three means, that 0 included: it is well defined
// either way, and only the zero channel's own division cannot be formed, so the
// other channels get exactly the result they would otherwise get.
#include "engine/channel_means.h"
#include "engine/image.h"
#include "engine/methods.h"

namespace wb {

std::int32_t ModifiedGreyLevel(const ComponentMeans& means) {
  return (means[0] + means[1] + means[2]) / 3;
}

void ApplyRgbModifiedGrey(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                          std::int32_t height) {
  if (PixelCount(width, height) == 0) return;
  const ComponentMeans means = RgbChannelMeans(src, width, height);
  ScaleChannelsToLevel(dst, src, width, height, ModifiedGreyLevel(means), means);
}

}  // namespace wb
