#include "engine/fast/channel_passes.h"

#include <algorithm>

#include "engine/fast/cpu.h"
#include "engine/fast/prefetch.h"
#include "engine/image.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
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

void ApplyTablesScalar(std::uint8_t* dst, const std::uint8_t* src, std::size_t begin,
                       std::size_t end, const ChannelTables& t) {
  for (std::size_t i = begin; i < end; ++i) {
    if (i % 16 == 0) PrefetchAhead(src, i * kBytesPerPixel, end * kBytesPerPixel);
    const std::uint8_t* s = src + i * kBytesPerPixel;
    std::uint8_t* d = dst + i * kBytesPerPixel;
    const std::uint8_t b = s[kBlue], g = s[kGreen], r = s[kRed];
    d[kBlue] = t[kBlue][b];
    d[kGreen] = t[kGreen][g];
    d[kRed] = t[kRed][r];
  }
}

#if defined(__x86_64__)
// 16 pixels per step: each channel's bytes go through its 256-entry table as
// two 128-entry byte permutations chosen by the byte's top bit. The stores are
// masked to bytes 0 to 2 of each pixel (byte 3 is never written) and to the
// image at the tail, so nothing outside bytes 0 to 2 of the image is touched.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void ApplyTablesAvx512Vbmi(
    std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels, const ChannelTables& t) {
  __m512i quarter[3][4];
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t q = 0; q < 4; ++q) {
      quarter[c][q] = _mm512_loadu_si512(t[c].data() + 64 * q);
    }
  }
  constexpr __mmask64 kColourBytes = 0x7777777777777777ull;
  const __mmask64 lanes[3] = {0x1111111111111111ull, 0x2222222222222222ull,
                              0x4444444444444444ull};
  const std::size_t bytes = pixels * kBytesPerPixel;
  for (std::size_t at = 0; at < bytes; at += 64) {
    const std::size_t left = bytes - at;
    const __mmask64 live = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    // Each permutation writes only its own lanes (one channel, one half of
    // the table) and reads the index only there, so the six can chain
    // through one register whose other lanes still hold the source bytes.
    PrefetchAhead(src, at, bytes);
    __m512i out = _mm512_maskz_loadu_epi8(live, src + at);
    const __mmask64 high = _mm512_movepi8_mask(out);
    for (std::size_t c = 0; c < 3; ++c) {
      out = _mm512_mask2_permutex2var_epi8(quarter[c][0], out, lanes[c] & ~high, quarter[c][1]);
      out = _mm512_mask2_permutex2var_epi8(quarter[c][2], out, lanes[c] & high, quarter[c][3]);
    }
    _mm512_mask_storeu_epi8(dst + at, live & kColourBytes, out);
  }
}
#endif

}  // namespace

ChannelExtremes FindChannelExtremes(const std::uint8_t* src, std::size_t pixels) {
  ChannelExtremes e{{255, 255, 255}, {0, 0, 0}};
  std::size_t i = 0;
#if defined(__SSE2__)
  // 16 pixels per step; lane j of each 16-byte register holds channel j % 4.
  if (pixels >= 16) {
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
    lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 8));
    lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 4));
    hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 8));
    hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 4));
    const std::uint32_t l = static_cast<std::uint32_t>(_mm_cvtsi128_si32(lo));
    const std::uint32_t h = static_cast<std::uint32_t>(_mm_cvtsi128_si32(hi));
    for (std::size_t c = 0; c < 3; ++c) {
      e.min[c] = static_cast<std::uint8_t>(l >> (8 * c));
      e.max[c] = static_cast<std::uint8_t>(h >> (8 * c));
    }
  }
#endif
  UpdateExtremes(e, src, i, pixels);
  return e;
}

void ApplyChannelTables(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                        const ChannelTables& tables) {
#if defined(__x86_64__)
  if (CpuHasAvx512Vbmi()) {
    ApplyTablesAvx512Vbmi(dst, src, pixels, tables);
    return;
  }
#endif
  ApplyTablesScalar(dst, src, 0, pixels, tables);
}

}  // namespace wb::fast
