#include "engine/fast/channel_sums.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/image.h"

#include "engine/fast/means_from_bounds.h"
#include "engine/fast/sum_replay.h"
#include "engine/fast/kernel_sets.h"
#include "engine/fast/prefetch.h"

namespace wb::fast {
namespace {

constexpr std::array<float, 256> MakeUnitScale() {
  std::array<float, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<float>(c / 255.0);
  return t;
}

constexpr std::array<float, kMaxGridShift + 1> MakeGridScales() {
  std::array<float, kMaxGridShift + 1> t{};
  double p = 1.0;
  for (int k = 0; k <= kMaxGridShift; ++k, p *= 2.0) t[k] = static_cast<float>(p / 255.0);
  return t;
}
constexpr std::array<float, kMaxGridShift + 1> kGridScales = MakeGridScales();

// ByteGridSteps is c * 2^k / 255 rounded to the nearest integer, for every
// byte and grid it serves: the exact rational rounding is
// floor((2 * c * 2^k + 255) / 510), with no ties (255 is odd).
constexpr bool ByteGridUnitsAreRounded() {
  for (int k = 0; k <= kMaxByteGridShift; ++k) {
    for (std::uint32_t c = 0; c < 256; ++c) {
      if (ByteGridSteps(c, k) != ((c << (k + 1)) + 255) / 510) return false;
    }
  }
  return true;
}
static_assert(ByteGridUnitsAreRounded());

// How one channel's block is evaluated, decided from the sum before it.
struct Plan {
  enum Kind { kSequential, kGrid, kSaturated } kind = kSequential;
  SumGrid grid{};
};

Plan PlanFor(float s) {
  // Sums here are never negative, NaN or infinite: the addends are in 0..1.
  Plan p;
  if (!GridOf(s, p.grid)) return p;  // 0: the sequential loop
  if (p.grid.shift < 0) {
    // s >= 2^24. Addends are at most 1, so from below 2^24 the sum can reach
    // 2^24 but never pass it, and at 2^24 every addend rounds back to it:
    // 2^24 + 1.0 is a tie, which goes to 2^24, the even neighbour. The sum
    // stays.
    p.kind = Plan::kSaturated;
  } else if (p.grid.shift <= kMaxGridShift) {
    p.kind = Plan::kGrid;
  }
  return p;
}

}  // namespace

constinit const std::array<float, 256> kUnitScale = MakeUnitScale();

float ByteGridScale(int k) { return kGridScales[static_cast<std::size_t>(k)]; }

float SumUnitScaleSequential(float sum, const std::uint8_t* src, std::size_t channel,
                             std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    sum = static_cast<float>(static_cast<double>(sum) + kUnitScale[src[i * kBytesPerPixel + channel]]);
  }
  return sum;
}

float SinglePrecisionCount(std::size_t pixels) {
  constexpr std::size_t kCountLimit = std::size_t{1} << 24;
  return static_cast<float>(std::min(pixels, kCountLimit));
}

namespace {

std::uint64_t SumBytes(const std::uint8_t* src, std::size_t channel, std::size_t begin,
                       std::size_t end) {
  std::uint64_t sum = 0;
  for (std::size_t i = begin; i < end; ++i) sum += src[i * kBytesPerPixel + channel];
  return sum;
}

}  // namespace

std::array<SumBound, 3> ChannelSumBounds(const std::array<std::uint64_t, 3>& bytes,
                                      std::size_t pixels) {
  // A unit-scale value u(c) is c / 255 rounded to single; below 1 it is within
  // half a unit of the binade [1/2, 1), 2^-25, of c / 255. The estimate
  // bytes / 255.0 is one division (bytes < 2^53 is exact in double), its
  // error far below the slack of DecideMeansUsed.
  std::array<SumBound, 3> b{};
  for (std::size_t c = 0; c < 3; ++c) {
    b[c].estimate = static_cast<double>(static_cast<std::int64_t>(bytes[c])) / 255.0;
    b[c].error = static_cast<double>(pixels) * 0x1p-25;
  }
  return b;
}

ChannelSums SumUnitScaleChannels(const KernelSet& kernels, const std::uint8_t* src,
                                     std::size_t pixels) {
  std::array<float, 3> sum{0.0f, 0.0f, 0.0f};
  std::array<std::uint64_t, 3> bytes{0, 0, 0};
  std::size_t at = 0;
  for (; at + kChannelSumBlock <= pixels; at += kChannelSumBlock) {
    const std::uint8_t* block = src + at * kBytesPerPixel;
    // The kernels prefetch as they read: a burst of a block's prefetches
    // here would stall until most of them had arrived.
    const std::size_t bytesLeft = (pixels - at) * kBytesPerPixel;
    std::array<Plan, 3> plan;
    std::array<float, 3> scale{0.0f, 0.0f, 0.0f};
    std::array<int, 3> shift{-1, -1, -1};
    bool coarse = true;
    for (std::size_t c = 0; c < 3; ++c) {
      plan[c] = PlanFor(sum[c]);
      if (plan[c].kind == Plan::kGrid) {
        scale[c] = kGridScales[static_cast<std::size_t>(plan[c].grid.shift)];
        shift[c] = plan[c].grid.shift;
        coarse = coarse && plan[c].grid.shift <= kMaxByteGridShift;
      }
    }
    // Most blocks of a large image are on coarse grids, where integer lanes
    // do the rounding at less cost. Every block is read by a kernel, for its
    // byte sums: a block with no channel on a grid takes the integer kernel,
    // which then rounds nothing.
    const ChannelBlockSums blockSums = coarse ? kernels.channelByteGridSums(block, bytesLeft, shift)
                                           : kernels.channelGridSums(block, bytesLeft, scale);
    const std::array<std::int64_t, 3>& n = blockSums.steps;
    for (std::size_t c = 0; c < 3; ++c) {
      bytes[c] += static_cast<std::uint64_t>(blockSums.bytes[c]);
      switch (plan[c].kind) {
        case Plan::kGrid: {
          // Addends are never negative: the partial sums only grow, and the
          // block stays in the binade when its total does.
          const SumGrid& g = plan[c].grid;
          if (StaysInBinade(g.steps, g.steps + n[c], /*mayFall=*/false)) {
            sum[c] = SumFromGrid(g.steps + n[c], g.shift);
            continue;
          }
          break;
        }
        case Plan::kSaturated:
          continue;
        case Plan::kSequential:
          break;
      }
      sum[c] = SumUnitScaleSequential(sum[c], src, c, at, at + kChannelSumBlock);
    }
  }
  for (std::size_t c = 0; c < 3; ++c) {
    sum[c] = SumUnitScaleSequential(sum[c], src, c, at, pixels);
    bytes[c] += SumBytes(src, c, at, pixels);
  }
  return {sum, bytes};
}

}  // namespace wb::fast
