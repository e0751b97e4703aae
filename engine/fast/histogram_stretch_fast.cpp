// Histogram Stretch, fast: the extremes with vector min/max, then one table per
// channel built from the method's own per-channel formula, applied to every
// pixel.
#include <cstddef>

#include "engine/fast/channel_passes.h"
#include "engine/fast/fast_methods.h"
#include "engine/image.h"
#include "engine/methods.h"

namespace wb::fast {

bool HistogramStretch(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                      std::size_t pixels) {
  const ChannelExtremes e = FindChannelExtremes(src, pixels);
  // Only the bytes from each channel's minimum to its maximum occur.
  ApplyChannelFormula(
      kernels, dst, src, pixels,
      [&e](std::size_t c, std::int32_t v) {
        return StretchChannel(v, e.min[c], e.max[c] - e.min[c]);
      },
      ChannelDomain{e.min, e.max});
  return true;
}

}  // namespace wb::fast
