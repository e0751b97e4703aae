// RGB Brightest Pixel, RGB Grey World and RGB Modified Grey, fast. Each output
// byte of a channel depends only on that channel's input byte and per-image
// factors, so the write pass is three 256-entry tables, built once per call
// from the method's own per-channel formula. The statistics are vector maxima,
// or the channel sums evaluated exactly in blocks (channel_sums.h).
#include <cstddef>

#include "engine/channel_means.h"
#include "engine/fast/channel_passes.h"
#include "engine/fast/means_from_bounds.h"
#include "engine/fast/fast_methods.h"
#include "engine/fast/channel_sums.h"
#include "engine/grey_world.h"
#include "engine/image.h"
#include "engine/methods.h"

namespace wb::fast {
namespace {

// Byte position of each channel in the order R, G, B of ComponentMeans.
constexpr std::size_t kRgbBytes[3] = {kRed, kGreen, kBlue};

// The means used (MeanUsed): the single-precision means from the sums as the
// sequential loop forms them, the exact means bounded by the exact byte sums
// (ChannelSumBounds); where those bounds leave a mean open, the plain statistics.
ComponentMeans FastRgbChannelMeans(const KernelSet& kernels, const std::uint8_t* src,
                                   std::size_t pixels) {
  const ChannelSums sums = SumUnitScaleChannels(kernels, src, pixels);
  std::array<float, 3> rgb{};
  std::array<std::uint64_t, 3> bytes{};
  for (std::size_t i = 0; i < 3; ++i) {
    rgb[i] = sums.single[kRgbBytes[i]];
    bytes[i] = sums.bytes[kRgbBytes[i]];
  }
  const ComponentMeans single = SinglePrecisionSums::MeansOf(rgb, SinglePrecisionCount(pixels));
  ComponentMeans used;
  if (DecideMeansUsed(single, ChannelSumBounds(bytes, pixels), pixels, used)) return used;
  return RgbChannelMeans(src, pixels);
}

// Byte position -> index in the order R, G, B.
constexpr std::size_t kRgbIndex[3] = {2, 1, 0};

void ScaleChannelsToLevelByTables(const KernelSet& kernels, std::uint8_t* dst,
                                  const std::uint8_t* src, std::size_t pixels, std::int32_t level,
                                  const ComponentMeans& means) {
  ApplyChannelFormula(kernels, dst, src, pixels, [&](std::size_t c, std::int32_t v) {
    return ScaleChannelToLevel(v, level, means[kRgbIndex[c]]);
  });
}

}  // namespace

bool RgbBrightestPixel(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                       std::size_t pixels) {
  // Rounding to single keeps the order of the bytes, so each channel's
  // unit-scale maximum is the unit-scale value of its largest byte.
  const ChannelExtremes e = FindChannelExtremes(src, pixels);
  // Only the bytes up to each channel's maximum occur (the form is fitted
  // from 0, where the quotient starts).
  ApplyChannelFormula(
      kernels, dst, src, pixels,
      [&e](std::size_t c, std::int32_t v) {
        return ScaleToMaximum(kUnitScale[static_cast<std::size_t>(v)], kUnitScale[e.max[c]]);
      },
      ChannelDomain{{0, 0, 0}, e.max});
  return true;
}

bool RgbFixedGrey(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                  std::size_t pixels) {
  ScaleChannelsToLevelByTables(kernels, dst, src, pixels, kGreyTarget,
                               FastRgbChannelMeans(kernels, src, pixels));
  return true;
}

bool RgbModifiedGrey(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                     std::size_t pixels) {
  const ComponentMeans means = FastRgbChannelMeans(kernels, src, pixels);
  ScaleChannelsToLevelByTables(kernels, dst, src, pixels, ModifiedGreyLevel(means), means);
  return true;
}

}  // namespace wb::fast
