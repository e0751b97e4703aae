/*
 * Measures the bandwidth floor with AVX2. ReadPass reads the source once and folds it to a 32-bit
 * value. WritePass then copies bytes 0 to 2 of each source pixel over the destination and keeps
 * the destination's byte 3. Both public functions run these passes in that order and differ only
 * in the kind of store.
 */
#include "bench/floor.h"

#include <immintrin.h>

namespace wbbench {
namespace {

__attribute__((target("avx2"))) std::uint32_t ReadPass(const std::uint8_t* src,
                                                        std::size_t pixels) {
  __m256i acc = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    // Each step reads eight pixels (32 bytes), and the byte-wise maximum gives every load a use.
    acc = _mm256_max_epu8(acc, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i)));
  }
  // Only lanes 0 and 7 are folded, and the tail adds byte 0 of each leftover pixel.
  std::uint32_t fold = static_cast<std::uint32_t>(_mm256_extract_epi32(acc, 0)) ^
                       static_cast<std::uint32_t>(_mm256_extract_epi32(acc, 7));
  for (; i < pixels; ++i) fold ^= src[4 * i];
  return fold;
}

template <bool kStreaming>
__attribute__((target("avx2"))) void WritePass(std::uint8_t* dst, const std::uint8_t* src,
                                               std::size_t pixels) {
  const __m256i keep = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  std::size_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + 4 * i));
    // The blend takes from d every byte whose mask has its top bit set, so byte 3 of each pixel is
    // kept.
    const __m256i out = _mm256_blendv_epi8(s, d, keep);
    if constexpr (kStreaming) {
      // Streaming stores want 32-byte alignment; the benchmark's images have it.
      _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + 4 * i), out);
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), out);
    }
  }
  for (; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) dst[4 * i + c] = src[4 * i + c];
  }
  if constexpr (kStreaming) _mm_sfence();
}

}  // namespace

std::uint32_t FloorOrdinaryStores(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
  const std::uint32_t fold = ReadPass(src, pixels);
  WritePass<false>(dst, src, pixels);
  return fold;
}

std::uint32_t FloorStreamingStores(std::uint8_t* dst, const std::uint8_t* src,
                                   std::size_t pixels) {
  const std::uint32_t fold = ReadPass(src, pixels);
  WritePass<true>(dst, src, pixels);
  return fold;
}

}  // namespace wbbench
