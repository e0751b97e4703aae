// RGB Grey World (mode 2): each channel is scaled in integer arithmetic so that
// a value equal to its channel's image mean becomes 127:
//   out = (v * 127) / mean, clamped to 0..255.
// The channels are independent. A channel whose mean is 0 (its mean byte value
// is below 1) has no scale and is written unchanged; the others are scaled.
#include "engine/channel_means.h"
#include "engine/image.h"
#include "engine/methods.h"

namespace wb {

void ApplyRgbFixedGrey(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                       std::int32_t height) {
  if (PixelCount(width, height) == 0) return;
  const ComponentMeans means = RgbChannelMeans(src, width, height);
  ScaleChannelsToLevel(dst, src, width, height, kGreyTarget, means);
}

}  // namespace wb
