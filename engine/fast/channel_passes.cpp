/*
 * Finds each channel's smallest and largest byte over a pixel buffer, and writes pixels through
 * per-channel byte tables. FindChannelExtremes takes groups of 16 pixels in SSE2 registers where
 * that instruction set is compiled in, then hands the remaining pixels to the scalar
 * UpdateExtremes, which merges into what the vector pass found. ApplyChannelTables tries to fit a
 * computed form to each channel's table on its domain and uses the form kernel only when all three
 * fit.
 */
#include "engine/fast/channel_passes.h"

#include <algorithm>

#include "engine/fast/kernel_sets.h"
#include "engine/fast/prefetch.h"
#include "engine/image.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wb::fast {
namespace {

void UpdateExtremes(ChannelExtremes& e, const std::uint8_t* src, std::size_t begin,
                    std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    const std::uint8_t* p = src + i * kBytesPerPixel;
    for (std::size_t c = 0; c < 3; ++c) {
      e.min[c] = std::min(e.min[c], p[c]);
      e.max[c] = std::max(e.max[c], p[c]);
    }
  }
}

}  // namespace

ChannelExtremes FindChannelExtremes(const std::uint8_t* src, std::size_t pixels) {
  // Starting at min 255 and max 0, the first pixel read replaces both.
  ChannelExtremes e{{255, 255, 255}, {0, 0, 0}};
  std::size_t i = 0;
#if defined(__SSE2__)
  // 16 pixels per step; lane j of each 16-byte register holds channel j % 4.
  if (pixels >= 16) {
    // Lanes of lo start at 255 and lanes of hi at 0, the identities of byte minimum and maximum.
    __m128i lo = _mm_set1_epi8(-1), hi = _mm_setzero_si128();
    for (; i + 16 <= pixels; i += 16) {
      PrefetchAhead(src, i * kBytesPerPixel, pixels * kBytesPerPixel);
      const std::uint8_t* p = src + i * kBytesPerPixel;
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
      lo = _mm_min_epu8(lo, _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d)));
      hi = _mm_max_epu8(hi, _mm_max_epu8(_mm_max_epu8(a, b), _mm_max_epu8(c, d)));
    }
    // Folding by 8 and then 4 bytes leaves in lane j the extreme of lanes j, j+4, j+8 and j+12,
    // which all hold channel j.
    lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 8));
    lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 4));
    hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 8));
    hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 4));
    const std::uint32_t l = static_cast<std::uint32_t>(_mm_cvtsi128_si32(lo));
    const std::uint32_t h = static_cast<std::uint32_t>(_mm_cvtsi128_si32(hi));
    // Byte c of the low 32 bits is channel c; byte 3 is not used.
    for (std::size_t c = 0; c < 3; ++c) {
      e.min[c] = static_cast<std::uint8_t>(l >> (8 * c));
      e.max[c] = static_cast<std::uint8_t>(h >> (8 * c));
    }
  }
#endif
  // Covers the pixels past the last full group of 16, or every pixel when no vector pass ran; it
  // only narrows e, so vector results are kept.
  UpdateExtremes(e, src, i, pixels);
  return e;
}

void ApplyChannelTables(const KernelSet& kernels, std::uint8_t* dst, const std::uint8_t* src,
                        std::size_t pixels, const ChannelTables& tables,
                        const ChannelDomain& domain) {
  ChannelForms forms;
  for (std::size_t c = 0; c < 3; ++c) {
    // One channel without a form sends all three channels to the lookup kernel.
    if (!FitChannelForm(tables[c], domain.low[c], domain.high[c], forms[c])) {
      kernels.applyChannelTables(dst, src, pixels, tables);
      return;
    }
  }
  kernels.applyChannelForms(dst, src, pixels, forms, tables);
}

}  // namespace wb::fast
