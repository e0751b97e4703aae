// The channel means shared by RGB Grey World and RGB Modified Grey: the same
// statistics pass and the same integer means, and the same per-channel scaling
// of the write pass; the two methods differ only in the level they scale to.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/grey_world.h"

namespace wb {

// The integer channel means (R, G, B) of the source image that both methods
// use: of the unit-scale channel values, each channel's single-precision mean
// or its exact mean, by MeanUsed (grey_world.h). {0, 0, 0} for an image with
// no pixels.
ComponentMeans RgbChannelMeans(const std::uint8_t* src, std::int32_t width, std::int32_t height);
ComponentMeans RgbChannelMeans(const std::uint8_t* src, std::size_t pixels);

// The unit-scale values of one pixel's channels, in the order R, G, B.
std::array<float, 3> RgbUnitValues(const std::uint8_t* pixel);

// One channel of the write pass: (v * level) / mean in 32-bit integers,
// clamped to 0..255. A channel whose mean is 0 has no defined scale; it is
// written unchanged (v).
std::int32_t ScaleChannelToLevel(std::int32_t v, std::int32_t level, std::int32_t mean);

// The write pass of both methods: every pixel's channels scaled to `level`
// by their own means, written R, G, B.
void ScaleChannelsToLevel(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                          std::int32_t height, std::int32_t level, const ComponentMeans& means);

}  // namespace wb
