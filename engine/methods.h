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
// One channel of its write pass: the value stretched from the channel's
// minimum and range (maximum - minimum); a range of 0 leaves the value as is.
std::int32_t StretchChannel(std::int32_t value, std::int32_t minimum, std::int32_t range);

}  // namespace wb
