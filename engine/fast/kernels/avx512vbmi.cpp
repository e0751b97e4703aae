// The per-channel tables' kernel for AVX-512 with VBMI (the rest of the set
// is the AVX-512 one: kernel_sets.cpp).
#include <immintrin.h>

#include "engine/fast/kernels/kernel_unit.h"

namespace wb::fast {
namespace kernel_units::avx512vbmi {

// 16 pixels per step: each channel's bytes go through its 256-entry table as
// two 128-entry byte permutations chosen by the byte's top bit. The stores are
// masked to bytes 0 to 2 of each pixel (byte 3 is never written) and to the
// image at the tail, so nothing outside bytes 0 to 2 of the image is touched.
void ApplyChannelTables(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                        const ChannelTables& t) {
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

}  // namespace kernel_units::avx512vbmi
}  // namespace wb::fast
