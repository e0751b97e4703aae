#include "engine/fast/unit_sums.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/image.h"

#include "engine/fast/cpu.h"
#include "engine/fast/lanes.h"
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

// 2^-k for each grid exponent k.
constexpr std::array<double, kMaxGridShift + 1> MakeGridUnits() {
  std::array<double, kMaxGridShift + 1> t{};
  double p = 1.0;
  for (int k = 0; k <= kMaxGridShift; ++k, p /= 2.0) t[k] = p;
  return t;
}
constexpr std::array<double, kMaxGridShift + 1> kGridUnits = MakeGridUnits();

// ByteGridUnits is c * 2^k / 255 rounded to the nearest integer, for every
// byte and grid it serves: the exact rational rounding is
// floor((2 * c * 2^k + 255) / 510), with no ties (255 is odd).
constexpr bool ByteGridUnitsAreRounded() {
  for (int k = 0; k <= kMaxByteGridShift; ++k) {
    for (std::uint32_t c = 0; c < 256; ++c) {
      if (ByteGridUnits(c, k) != ((c << (k + 1)) + 255) / 510) return false;
    }
  }
  return true;
}
static_assert(ByteGridUnitsAreRounded());

constexpr std::size_t kBlock = 1024;  // pixels per block
constexpr std::int64_t kBinadeUnits = std::int64_t{1} << 23;  // s / u at the binade's bottom

std::uint32_t Bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// How one channel's block is evaluated, decided from the sum before it.
struct Plan {
  enum Kind { kSequential, kGrid, kSaturated } kind = kSequential;
  int shift = 0;            // grid: u = 2^-shift
  std::int64_t units = 0;   // grid: s / u, in [2^23, 2^24)
};

Plan PlanFor(float s) {
  // Sums here are never negative, NaN or infinite: the addends are in 0..1.
  const int e = static_cast<int>((Bits(s) >> 23) & 0xFF) - 127;  // s in [2^e, 2^(e+1))
  Plan p;
  if (e >= 24) {
    // Addends are at most 1, so from below 2^24 the sum can reach 2^24 but
    // never pass it, and at 2^24 every addend rounds back to it: 2^24 + 1.0 is
    // a tie, which goes to 2^24, the even neighbour. The sum stays.
    p.kind = Plan::kSaturated;
  } else if (23 - e <= kMaxGridShift) {
    p.kind = Plan::kGrid;
    p.shift = 23 - e;
    p.units = static_cast<std::int64_t>(Bits(s) & 0x7FFFFF) + kBinadeUnits;
  }
  return p;
}

// The block's addends of each channel rounded to the grid, summed, in units
// of that channel's u (scale 0 for a channel not on a grid). Each c * scale
// (at most 4096) is rounded to the nearest integer, ties to even, by the
// 1.5 * 2^23 shift.
// `lanes` pixels per step.
template <int lanes>
WB_INLINE std::array<std::int64_t, 3> GridSumsKernel(const std::uint8_t* p,
                                                     const std::array<float, 3>& scale) {
  using F = typename LaneTypes<lanes>::Float;
  using I = typename LaneTypes<lanes>::Int;
  using U = typename LaneTypes<lanes>::Uint;
  constexpr float kShift = 12582912.0f;
  I n[3] = {};
  for (std::size_t i = 0; i < kBlock; i += lanes) {
    const U v = LoadVector<U>(p + i * kBytesPerPixel);
    for (std::size_t c = 0; c < 3; ++c) {
      const F y = Convert<F>(Convert<I>((v >> (8 * c)) & 0xFFu)) * scale[c];
      n[c] += Convert<I>((y + kShift) - kShift);
    }
  }
  std::array<std::int64_t, 3> total{0, 0, 0};
  for (std::size_t c = 0; c < 3; ++c) {
    for (int l = 0; l < lanes; ++l) total[c] += n[c][l];
  }
  return total;
}

// The same sums on grids k <= kMaxByteGridShift (`shift` per channel, -1 for
// a channel not on a grid), in 16-bit integer lanes: each lane of a vector of
// `bytes` bytes holds blue and green, or red and alpha, of a pixel. The low
// bytes (blue, red) and the high bytes (green; alpha multiplied by 0) are
// scaled by 2^k and rounded by ByteGridUnits. A lane adds at most
// kBlock * 4 / bytes values of at most 128 per block: 32,768 at 16 bytes,
// within 16 bits.
template <int bytes>
struct Uint16Lanes;
#define WB_UINT16_LANES(N)                                              \
  template <>                                                           \
  struct Uint16Lanes<N> {                                               \
    typedef std::uint16_t V __attribute__((vector_size(N)));            \
  };
WB_UINT16_LANES(16)
WB_UINT16_LANES(32)
WB_UINT16_LANES(64)
#undef WB_UINT16_LANES

template <int bytes>
WB_INLINE std::array<std::int64_t, 3> ByteGridSumsKernel(const std::uint8_t* p,
                                                         const std::array<int, 3>& shift) {
  using V = typename Uint16Lanes<bytes>::V;
  constexpr int kLanes16 = bytes / 2;
  static_assert(kBlock * kBytesPerPixel / bytes * 128 <= 65535);
  const auto factor = [&shift](std::size_t c) -> std::uint16_t {
    return shift[c] < 0 ? 0 : static_cast<std::uint16_t>(1u << shift[c]);
  };
  V low = {}, high = {};  // multipliers: blue, red / green, 0
  for (int l = 0; l < kLanes16; l += 2) {
    low[l] = factor(kBlue);
    low[l + 1] = factor(kRed);
    high[l] = factor(kGreen);
  }
  V sumLow = {}, sumHigh = {};
  for (std::size_t i = 0; i < kBlock * kBytesPerPixel; i += bytes) {
    const V v = LoadVector<V>(p + i);
    V a = (v & 0xFF) * low + 128;
    V b = (v >> 8) * high + 128;
    sumLow += (a + (a >> 8)) >> 8;
    sumHigh += (b + (b >> 8)) >> 8;
  }
  std::array<std::int64_t, 3> total{0, 0, 0};
  for (int l = 0; l < kLanes16; l += 2) {
    total[kBlue] += sumLow[l];
    total[kRed] += sumLow[l + 1];
    total[kGreen] += sumHigh[l];
  }
  return total;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) std::array<std::int64_t, 3> ByteGridSumsAvx2(
    const std::uint8_t* p, const std::array<int, 3>& shift) {
  return ByteGridSumsKernel<32>(p, shift);
}
#endif
#if defined(__x86_64__)
__attribute__((target("avx512f,avx512bw"))) std::array<std::int64_t, 3> ByteGridSumsAvx512(
    const std::uint8_t* p, const std::array<int, 3>& shift) {
  return ByteGridSumsKernel<64>(p, shift);
}
#endif

std::array<std::int64_t, 3> ByteGridSums(const std::uint8_t* p, const std::array<int, 3>& shift) {
#if defined(__x86_64__)
  if (CpuHasAvx512()) return ByteGridSumsAvx512(p, shift);
#endif
#if defined(__x86_64__) || defined(__i386__)
  if (CpuHasAvx2()) return ByteGridSumsAvx2(p, shift);
#endif
  return ByteGridSumsKernel<16>(p, shift);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) std::array<std::int64_t, 3> GridSumsAvx2(
    const std::uint8_t* p, const std::array<float, 3>& scale) {
  return GridSumsKernel<8>(p, scale);
}
#endif
#if defined(__x86_64__)
__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"))) std::array<std::int64_t, 3>
GridSumsAvx512(const std::uint8_t* p, const std::array<float, 3>& scale) {
  return GridSumsKernel<16>(p, scale);
}
#endif

std::array<std::int64_t, 3> GridSums(const std::uint8_t* p, const std::array<float, 3>& scale) {
#if defined(__x86_64__)
  if (CpuHasAvx512()) return GridSumsAvx512(p, scale);
#endif
#if defined(__x86_64__) || defined(__i386__)
  if (CpuHasAvx2()) return GridSumsAvx2(p, scale);
#endif
  return GridSumsKernel<4>(p, scale);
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

std::array<float, 3> SumUnitScaleChannels(const std::uint8_t* src, std::size_t pixels) {
  std::array<float, 3> sum{0.0f, 0.0f, 0.0f};
  std::size_t at = 0;
  for (; at + kBlock <= pixels; at += kBlock) {
    const std::uint8_t* block = src + at * kBytesPerPixel;
    for (std::size_t line = 0; line < kBlock * kBytesPerPixel; line += 64) {
      PrefetchAhead(src, at * kBytesPerPixel + line, pixels * kBytesPerPixel);
    }
    std::array<Plan, 3> plan;
    std::array<float, 3> scale{0.0f, 0.0f, 0.0f};
    std::array<int, 3> shift{-1, -1, -1};
    bool anyGrid = false, coarse = true;
    for (std::size_t c = 0; c < 3; ++c) {
      plan[c] = PlanFor(sum[c]);
      if (plan[c].kind == Plan::kGrid) {
        scale[c] = kGridScales[static_cast<std::size_t>(plan[c].shift)];
        shift[c] = plan[c].shift;
        anyGrid = true;
        coarse = coarse && plan[c].shift <= kMaxByteGridShift;
      }
    }
    // Most blocks of a large image are on coarse grids, where integer lanes
    // do the rounding at less cost.
    const std::array<std::int64_t, 3> n = !anyGrid ? std::array<std::int64_t, 3>{0, 0, 0}
                                          : coarse ? ByteGridSums(block, shift)
                                                   : GridSums(block, scale);
    for (std::size_t c = 0; c < 3; ++c) {
      switch (plan[c].kind) {
        case Plan::kGrid:
          // Addends are never negative, so the partial sums only grow: the
          // block stays in the binade when its total does.
          if (plan[c].units + n[c] < 2 * kBinadeUnits) {
            // units * 2^-shift: an integer below 2^24 times a power of two,
            // exact in double and in single.
            sum[c] = static_cast<float>(static_cast<double>(plan[c].units + n[c]) *
                                        kGridUnits[static_cast<std::size_t>(plan[c].shift)]);
            continue;
          }
          break;
        case Plan::kSaturated:
          continue;
        case Plan::kSequential:
          break;
      }
      sum[c] = SumUnitScaleSequential(sum[c], src, c, at, at + kBlock);
    }
  }
  for (std::size_t c = 0; c < 3; ++c) sum[c] = SumUnitScaleSequential(sum[c], src, c, at, pixels);
  return sum;
}

}  // namespace wb::fast
