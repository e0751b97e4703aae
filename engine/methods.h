// The white-balance methods. Each reads `src` and writes bytes 0 to 2 of every
// pixel of `dst` (same width x height, Bgra32); byte 3 is never touched. Each
// makes a statistics pass over the whole source before the first destination
// byte is written, so dst may equal src. Empty images (width or height <= 0)
// are neither read nor written.
#pragma once

#include <cstdint>

namespace wb {

// Mode 0: stretches each channel from its image minimum to maximum.
void ApplyHistogramStretch(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                           std::int32_t height);

// Mode 1: scales each channel so that its image maximum becomes 255.
void ApplyRgbBrightestPixel(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                            std::int32_t height);

// Mode 2: scales each channel so that its image mean becomes 127. The channel
// means are RgbChannelMeans (engine/channel_means.h).
void ApplyRgbFixedGrey(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                       std::int32_t height);

// Mode 3: scales each channel so that its image mean becomes the integer
// average of the three channel means.
void ApplyRgbModifiedGrey(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                          std::int32_t height);

}  // namespace wb
