// Whole-image passes of the per-channel methods, written for speed. Each gives
// exactly what the straightforward per-pixel loop gives (the differential tests
// compare them), and reads only inside the image: no access past the last byte.
//
// Channels are indexed by their byte position in a pixel: 0 blue, 1 green,
// 2 red.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/fast/channel_forms.h"

namespace wb::fast {

struct KernelSet;

// The smallest and largest byte of each channel over `pixels` pixels (> 0).
struct ChannelExtremes {
  std::array<std::uint8_t, 3> min;
  std::array<std::uint8_t, 3> max;
};
ChannelExtremes FindChannelExtremes(const std::uint8_t* src, std::size_t pixels);

// A 256-entry byte table per channel: the output byte for each input byte.
using ChannelTables = std::array<std::array<std::uint8_t, 256>, 3>;

// Writes bytes 0 to 2 of every destination pixel through the tables of their
// channel, with the kernels of `kernels`; byte 3 of the destination keeps its
// value. dst may equal src. Every source byte of a channel must lie in its
// `domain`. Where each channel's table follows a form on its domain
// (FitChannelForm), the form is computed instead of the table looked up.
void ApplyChannelTables(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                        std::size_t pixels, const ChannelTables& tables,
                        const ChannelDomain& domain = {});

// Writes every pixel through tables built from `formula(channel, v)`, the
// method's output for byte v of that channel (stored as its low 8 bits).
template <typename Formula>
void ApplyChannelFormula(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                         std::size_t pixels, Formula formula, const ChannelDomain& domain = {}) {
  ChannelTables tables;
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::int32_t v = 0; v < 256; ++v) {
      tables[c][static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(formula(c, v));
    }
  }
  ApplyChannelTables(kernels, dst, src, pixels, tables, domain);
}

}  // namespace wb::fast
