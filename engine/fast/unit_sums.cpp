#include "engine/fast/unit_sums.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/image.h"

#include "engine/fast/cpu.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

constexpr std::size_t kBlock = 256;  // pixels per block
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
// of that channel's u (scale 0 for a channel not on a grid).
#if defined(__x86_64__) || defined(__i386__)
// The same, eight pixels per step.
__attribute__((target("avx2"))) std::array<std::int64_t, 3> GridSumsAvx2(
    const std::uint8_t* p, const std::array<float, 3>& scale) {
  const __m256i byteMask = _mm256_set1_epi32(0xFF);
  const __m256 sb = _mm256_set1_ps(scale[0]), sg = _mm256_set1_ps(scale[1]),
               sr = _mm256_set1_ps(scale[2]);
  __m256i nb = _mm256_setzero_si256(), ng = nb, nr = nb;
  for (std::size_t i = 0; i < kBlock; i += 8) {
    const __m256i v =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i * kBytesPerPixel));
    const __m256 b = _mm256_cvtepi32_ps(_mm256_and_si256(v, byteMask));
    const __m256 g = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 8), byteMask));
    const __m256 r = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 16), byteMask));
    nb = _mm256_add_epi32(nb, _mm256_cvtps_epi32(_mm256_mul_ps(b, sb)));
    ng = _mm256_add_epi32(ng, _mm256_cvtps_epi32(_mm256_mul_ps(g, sg)));
    nr = _mm256_add_epi32(nr, _mm256_cvtps_epi32(_mm256_mul_ps(r, sr)));
  }
  alignas(32) std::int32_t lanes[3][8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), nb);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), ng);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[2]), nr);
  std::array<std::int64_t, 3> n{0, 0, 0};
  for (std::size_t c = 0; c < 3; ++c) {
    for (const std::int32_t lane : lanes[c]) n[c] += lane;
  }
  return n;
}
#endif

std::array<std::int64_t, 3> GridSums(const std::uint8_t* p, const std::array<float, 3>& scale) {
#if defined(__x86_64__) || defined(__i386__)
  if (CpuHasAvx2()) return GridSumsAvx2(p, scale);
#endif
#if defined(__SSE2__)
  const __m128i byteMask = _mm_set1_epi32(0xFF);
  const __m128 sb = _mm_set1_ps(scale[0]), sg = _mm_set1_ps(scale[1]), sr = _mm_set1_ps(scale[2]);
  __m128i nb = _mm_setzero_si128(), ng = nb, nr = nb;
  for (std::size_t i = 0; i < kBlock; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i * kBytesPerPixel));
    const __m128 b = _mm_cvtepi32_ps(_mm_and_si128(v, byteMask));
    const __m128 g = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(v, 8), byteMask));
    const __m128 r = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(v, 16), byteMask));
    nb = _mm_add_epi32(nb, _mm_cvtps_epi32(_mm_mul_ps(b, sb)));
    ng = _mm_add_epi32(ng, _mm_cvtps_epi32(_mm_mul_ps(g, sg)));
    nr = _mm_add_epi32(nr, _mm_cvtps_epi32(_mm_mul_ps(r, sr)));
  }
  const auto total = [](__m128i v) {
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    return std::int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
  };
  return {total(nb), total(ng), total(nr)};
#else
  std::array<std::int64_t, 3> n{0, 0, 0};
  for (std::size_t i = 0; i < kBlock; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      n[c] += std::lrint(static_cast<float>(p[i * kBytesPerPixel + c]) * scale[c]);
    }
  }
  return n;
#endif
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
    std::array<Plan, 3> plan;
    std::array<float, 3> scale{0.0f, 0.0f, 0.0f};
    bool anyGrid = false;
    for (std::size_t c = 0; c < 3; ++c) {
      plan[c] = PlanFor(sum[c]);
      if (plan[c].kind == Plan::kGrid) {
        scale[c] = kGridScales[static_cast<std::size_t>(plan[c].shift)];
        anyGrid = true;
      }
    }
    const std::array<std::int64_t, 3> n =
        anyGrid ? GridSums(block, scale) : std::array<std::int64_t, 3>{0, 0, 0};
    for (std::size_t c = 0; c < 3; ++c) {
      switch (plan[c].kind) {
        case Plan::kGrid:
          // Addends are never negative, so the partial sums only grow: the
          // block stays in the binade when its total does.
          if (plan[c].units + n[c] < 2 * kBinadeUnits) {
            sum[c] = static_cast<float>(
                std::ldexp(static_cast<double>(plan[c].units + n[c]), -plan[c].shift));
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
