// EstimatedWritePassAvx512: compiled with the AVX-512 flags (this unit only).
//
// GCC 12's headers implement several unmasked AVX-512 intrinsics with an
// undefined source register, which its own -Wmaybe-uninitialized reports.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/fast/estimated_write.h"
#include "engine/fast/float_sums.h"
#include "engine/fast/prefetch.h"
#include "engine/fast/write_estimates.h"
#include "engine/image.h"

namespace wb::fast {
namespace {

constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
constexpr int kTruncate = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
constexpr int kFloor = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
// The same rounding modes serve vreduceps (x less x rounded, exact here).
// The maskz forms with every lane on: GCC 12's plain forms of some of these
// warn of an undefined source register.
constexpr __mmask16 kAll = 0xFFFF;

inline __m512 Broadcast(float x) { return _mm512_set1_ps(x); }

// ((w0 * a + w1 * b) + w2 * c): the estimates' sums, in their order.
inline __m512 Row(const __m512 (&w)[3], __m512 a, __m512 b, __m512 c) {
  return _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(w[0], a), _mm512_mul_ps(w[1], b)),
                       _mm512_mul_ps(w[2], c));
}

inline __m512 Round(__m512 x, int mode) {
  switch (mode) {
    case kNearest:
      return _mm512_maskz_roundscale_ps(kAll, x, kNearest);
    case kTruncate:
      return _mm512_maskz_roundscale_ps(kAll, x, kTruncate);
    default:
      return _mm512_maskz_roundscale_ps(kAll, x, kFloor);
  }
}

// Each channel's byte of every pixel, zero-extended, as singles: byte 2 (R),
// 1 (G), 0 (B). The byte shuffle indexes within each 16-byte quarter.
inline __m512i ChannelShuffle(int c) {
  return _mm512_broadcast_i32x4(_mm_set_epi32(
      static_cast<int>(0x8080800Cu + c), static_cast<int>(0x80808008u + c),
      static_cast<int>(0x80808004u + c), static_cast<int>(0x80808000u + c)));
}

// The exact components' channel values of sixteen pixels whose bytes are
// r, g, b (as singles): single(c / 255.0) - centre in double, in two halves
// of eight. single(c * (1 / 255.0)) is single(c / 255.0) for every byte.
struct ExactChannels {
  __m512d value[2][3];
  ExactChannels(const __m512 (&channel)[3], __m512d centre) {
    const __m512d inverse255 = _mm512_set1_pd(1.0 / 255.0);
    for (std::size_t c = 0; c < 3; ++c) {
      const __m256 halves[2] = {
          _mm512_castps512_ps256(channel[c]),
          _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(channel[c]), 1))};
      for (std::size_t h = 0; h < 2; ++h) {
        const __m256 unit = _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_cvtps_pd(halves[h]), inverse255));
        value[h][c] = _mm512_sub_pd(_mm512_cvtps_pd(unit), centre);
      }
    }
  }
  // Component i through the forward row (first two products first), rounded
  // to single, for the sixteen pixels.
  __m512 Component(const __m512d (&row)[3]) const {
    __m256 half[2];
    for (std::size_t h = 0; h < 2; ++h) {
      half[h] = _mm512_cvtpd_ps(_mm512_add_pd(
          _mm512_add_pd(_mm512_mul_pd(row[0], value[h][0]), _mm512_mul_pd(row[1], value[h][1])),
          _mm512_mul_pd(row[2], value[h][2])));
    }
    return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(half[0])),
                                               _mm256_castps_pd(half[1]), 1));
  }
};

template <bool kCentred>
void Pass(const EstimatedWriteSetup& setup, std::uint8_t* dst, const std::uint8_t* src,
          std::size_t pixels) {
  const WriteEstimates& w = setup.estimates;
  __m512 levelWeight[3][3], outputWeight[3][3], levelOffset[3], outputOffset[3], reciprocal[3],
      marginWeight[3];
  __m512d inverse[3][3];
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      levelWeight[i][j] = Broadcast(w.levelWeight[i][j]);
      outputWeight[i][j] = Broadcast(w.outputWeight[i][j]);
      inverse[i][j] = _mm512_set1_pd(setup.inverse[i][j]);
    }
    levelOffset[i] = Broadcast(w.levelOffset[i]);
    outputOffset[i] = Broadcast(w.outputOffset[i]);
    reciprocal[i] = Broadcast(w.reciprocal[i]);
    marginWeight[i] = Broadcast(w.marginWeight[i]);
  }
  const __m512 levelMargin = Broadcast(kLevelEstimateMargin);
  const __m512 halfLessBase = Broadcast(0.5f - w.base);  // as OutputRoom
  const __m512d centre = _mm512_set1_pd(setup.centre);
  const __m512 half = Broadcast(0.5f), highest = Broadcast(255.5f);
  const __m512i channelBytes[3] = {ChannelShuffle(2), ChannelShuffle(1), ChannelShuffle(0)};
  const std::size_t bytes = pixels * kBytesPerPixel;

  for (std::size_t at = 0; at < pixels; at += 16) {
    const std::size_t n = pixels - at < 16 ? pixels - at : 16;
    const __mmask16 lanes = n == 16 ? kAll : static_cast<__mmask16>((1u << n) - 1);
    const std::uint8_t* p = src + at * kBytesPerPixel;
    const std::size_t offset = at * kBytesPerPixel;
    if (bytes > kPrefetchDistance && offset < bytes - kPrefetchDistance) {
      __builtin_prefetch(src + offset + kPrefetchDistance, 0, 3);
      if (dst != src) __builtin_prefetch(dst + offset + kPrefetchDistance, 1, 3);
    }
    // All sixteen pixels are read before any is written, so dst may be src.
    const __m512i px = _mm512_maskz_loadu_epi32(lanes, p);
    __m512 channel[3];
    for (std::size_t c = 0; c < 3; ++c) {
      channel[c] = _mm512_maskz_cvtepi32_ps(kAll, _mm512_shuffle_epi8(px, channelBytes[c]));
    }

    // Levels: trunc(e), unless |e - nearest| <= margin and |e| > 1/2
    // (LevelEstimateDecides).
    __m512 level[3];
    __mmask16 open[3];
    for (std::size_t i = 0; i < 3; ++i) {
      __m512 e = Row(levelWeight[i], channel[0], channel[1], channel[2]);
      if constexpr (kCentred) e = _mm512_sub_ps(e, levelOffset[i]);
      const __m512 off = _mm512_abs_ps(_mm512_maskz_reduce_ps(kAll, e, kNearest));
      open[i] = _mm512_mask_cmp_ps_mask(_mm512_cmp_ps_mask(off, levelMargin, _CMP_LE_OQ),
                                        kCentred ? _mm512_abs_ps(e) : e, half, _CMP_GT_OQ) &
                lanes;
      level[i] = Round(e, kTruncate);
    }
    if ((open[0] | open[1] | open[2]) != 0) {
      for (std::size_t i = 0; i < 3; ++i) {
        if (open[i] == 0) continue;
        alignas(64) float k[16];
        _mm512_store_ps(k, level[i]);
        for (unsigned m = open[i]; m != 0; m &= m - 1) {
          const int lane = __builtin_ctz(m);
          k[lane] = static_cast<float>(
              ExactLevel(setup.forward, setup.centre, i, p + lane * kBytesPerPixel));
        }
        level[i] = _mm512_load_ps(k);
      }
    }

    // Quotients, exact (ReciprocalGivesQuotients held for every level), and
    // the results' error bound, 1/2 - M.
    __m512 q[3];
    for (std::size_t i = 0; i < 3; ++i) q[i] = Round(_mm512_mul_ps(level[i], reciprocal[i]), kTruncate);
    // (The quotients of the uncentred methods are never negative.)
    const __m512 room =
        kCentred ? _mm512_sub_ps(halfLessBase, Row(marginWeight, _mm512_abs_ps(q[0]),
                                                   _mm512_abs_ps(q[1]), _mm512_abs_ps(q[2])))
                 : _mm512_sub_ps(halfLessBase, Row(marginWeight, q[0], q[1], q[2]));

    // Results: OutputEstimateDecides, lane by lane.
    __m512i v[3];
    __mmask16 undecided[3];
    for (std::size_t j = 0; j < 3; ++j) {
      __m512 y = Row(outputWeight[j], q[0], q[1], q[2]);
      if constexpr (kCentred) y = _mm512_add_ps(y, outputOffset[j]);
      const __m512 z = _mm512_maskz_min_ps(kAll, _mm512_maskz_max_ps(kAll, y, half), highest);
      const __m512 f = _mm512_maskz_reduce_ps(kAll, z, kFloor);  // z - floor(z)
      undecided[j] = _mm512_mask_cmp_ps_mask(
          lanes, _mm512_abs_ps(_mm512_sub_ps(f, half)), room, _CMP_NLT_UQ);
      v[j] = _mm512_maskz_cvttps_epi32(kAll, z);
    }
    if ((undecided[0] | undecided[1] | undecided[2]) != 0) {
      // The open results formed exactly, as the plain pass forms them, for
      // all sixteen lanes of the channels that have one (several per step
      // where a channel's estimate is a whole number, as luma-chroma's blue
      // is): e = single(q / 255.0) + centre, o = the inverse row in double
      // rounded to single, TruncateToInt(o * 255.0) clamped (|o * 255| stays
      // far below 2^31 here, so the conversion does not overflow).
      __m512d e[2][3];
      for (std::size_t i = 0; i < 3; ++i) {
        const __m512 s = _mm512_div_ps(q[i], Broadcast(255.0f));
        e[0][i] = _mm512_add_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(s)), centre);
        e[1][i] = _mm512_add_pd(
            _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(s), 1))),
            centre);
      }
      for (std::size_t j = 0; j < 3; ++j) {
        if (undecided[j] == 0) continue;
        __m256i halves[2];
        for (std::size_t h = 0; h < 2; ++h) {
          const __m512d x = _mm512_add_pd(
              _mm512_add_pd(_mm512_mul_pd(inverse[j][0], e[h][0]),
                            _mm512_mul_pd(inverse[j][1], e[h][1])),
              _mm512_mul_pd(inverse[j][2], e[h][2]));
          const __m512d scaled =
              _mm512_mul_pd(_mm512_cvtps_pd(_mm512_cvtpd_ps(x)), _mm512_set1_pd(255.0));
          halves[h] = _mm512_cvttpd_epi32(scaled);
        }
        __m512i exact = _mm512_inserti64x4(_mm512_castsi256_si512(halves[0]), halves[1], 1);
        exact = _mm512_min_epi32(_mm512_max_epi32(exact, _mm512_setzero_si512()),
                                 _mm512_set1_epi32(255));
        v[j] = _mm512_mask_mov_epi32(v[j], undecided[j], exact);
      }
    }

    // R to byte 2, G to byte 1, B to byte 0; byte 3 is not written.
    const __m512i packed =
        _mm512_ternarylogic_epi32(_mm512_maskz_slli_epi32(kAll, v[0], 16),
                                  _mm512_maskz_slli_epi32(kAll, v[1], 8), v[2], 0xFE);  // a | b | c
    const __mmask64 colourBytes = 0x7777777777777777ull;
    const __mmask64 store =
        n == 16 ? colourBytes : colourBytes & ((std::uint64_t{1} << (4 * n)) - 1);
    _mm512_mask_storeu_epi8(dst + at * kBytesPerPixel, store, packed);
  }
}

}  // namespace

namespace {

template <bool kCentred>
bool BlockSums(const SumEstimates& estimates, const Matrix3& forward, double centre,
               SequentialSums3& sums, const std::uint8_t* block) {
  // As SequentialSums3::AddBlock: while a sum stays in its binade it is a
  // whole number of units 2^-k, and the block adds its components each
  // rounded to that grid.
  constexpr std::int64_t kBottom = std::int64_t{1} << 23;
  int k[3];
  std::int64_t units[3];
  bool below[3];
  __m512 weight[3][3], offset[3], room[3], gridScale[3];
  __m512d row[3][3];
  for (std::size_t i = 0; i < 3; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &sums.sum[i], sizeof bits);
    const int biased = static_cast<int>((bits >> 23) & 0xFF);
    k[i] = 23 - (biased - 127);
    if (biased == 0 || biased == 255 || k[i] < 0 || k[i] > kMaxBlockGrid) return false;
    units[i] = static_cast<std::int64_t>(bits & 0x7FFFFF) | kBottom;
    below[i] = (bits >> 31) != 0;
    const float scale = std::ldexp(1.0f, k[i]);
    gridScale[i] = Broadcast(scale);
    for (std::size_t j = 0; j < 3; ++j) {
      weight[i][j] = Broadcast(estimates.weight[i][j] * scale);
      row[i][j] = _mm512_set1_pd(forward[i][j]);
    }
    offset[i] = Broadcast(estimates.offset[i] * scale);
    // Beyond kMaxSumGrid the estimate decides nothing: every lane is open.
    room[i] = Broadcast(k[i] <= kMaxSumGrid ? 0.5f - std::ldexp(estimates.error, k[i]) : 0.0f);
  }
  const __m512i channelBytes[3] = {ChannelShuffle(2), ChannelShuffle(1), ChannelShuffle(0)};
  const __m512d centreLanes = _mm512_set1_pd(centre);
  const __m512i zero = _mm512_setzero_si512();
  // Per lane, the sums of the positive and of the negative grid counts: a
  // block's counts add up to less than 256 * 3.2 * 2^19 in magnitude. The
  // uncentred methods' counts are never negative, and a lane's sixteen add up
  // to less than 16 * 1.1 * 2^19 < 2^24: they are summed as singles, exactly.
  __m512i positive[3] = {zero, zero, zero}, negative[3] = {zero, zero, zero};
  __m512 unsignedSum[3] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
  const auto total = [&](std::size_t i) -> std::int64_t {
    if constexpr (kCentred) {
      return std::int64_t{_mm512_reduce_add_epi32(positive[i])} +
             _mm512_reduce_add_epi32(negative[i]);
    } else {
      return _mm512_reduce_add_epi32(_mm512_maskz_cvtps_epi32(kAll, unsignedSum[i]));
    }
  };
  static_assert(kSumBlock % 16 == 0);
  for (std::size_t l = 0; l < kSumBlock; l += 16) {
    const std::uint8_t* p = block + l * kBytesPerPixel;
    __builtin_prefetch(p + kPrefetchDistance, 0, 3);  // never faults, even past the image
    const __m512i px = _mm512_loadu_si512(p);
    __m512 channel[3];
    for (std::size_t c = 0; c < 3; ++c) {
      channel[c] = _mm512_maskz_cvtepi32_ps(kAll, _mm512_shuffle_epi8(px, channelBytes[c]));
    }
    __m512 count[3];
    __mmask16 open[3];
    for (std::size_t i = 0; i < 3; ++i) {
      __m512 e = Row(weight[i], channel[0], channel[1], channel[2]);
      if constexpr (kCentred) e = _mm512_sub_ps(e, offset[i]);
      count[i] = Round(e, kNearest);
      open[i] = _mm512_cmp_ps_mask(_mm512_abs_ps(_mm512_maskz_reduce_ps(kAll, e, kNearest)),
                                   room[i], _CMP_NLT_UQ);
    }
    if ((open[0] | open[1] | open[2]) != 0) {
      const ExactChannels exact(channel, centreLanes);
      for (std::size_t i = 0; i < 3; ++i) {
        if (open[i] == 0) continue;
        const __m512 scaled = _mm512_mul_ps(exact.Component(row[i]), gridScale[i]);  // exact
        const __m512 nearest = Round(scaled, kNearest);
        count[i] = _mm512_mask_mov_ps(count[i], open[i], nearest);
        const __mmask16 ties = _mm512_mask_cmp_ps_mask(
            open[i], _mm512_abs_ps(_mm512_sub_ps(scaled, nearest)), Broadcast(0.5f), _CMP_EQ_OQ);
        if (ties != 0) {
          // A tie rounds the running sum to its even neighbour: walk the
          // lanes from the sum before this step.
          std::int64_t sum = (below[i] ? -units[i] : units[i]) + total(i);
          alignas(64) float counts[16], values[16];
          _mm512_store_ps(counts, count[i]);
          _mm512_store_ps(values, scaled);
          for (int lane = 0; lane < 16; ++lane) {
            if ((ties >> lane) & 1) {
              const std::int64_t low = static_cast<std::int64_t>(std::floor(values[lane]));
              counts[lane] = static_cast<float>((sum + low) % 2 == 0 ? low : low + 1);
            }
            sum += static_cast<std::int64_t>(counts[lane]);
          }
          count[i] = _mm512_load_ps(counts);
        }
      }
    }
    for (std::size_t i = 0; i < 3; ++i) {
      if constexpr (kCentred) {
        const __m512i n = _mm512_maskz_cvtps_epi32(kAll, count[i]);
        positive[i] = _mm512_add_epi32(positive[i], _mm512_max_epi32(n, zero));
        negative[i] = _mm512_add_epi32(negative[i], _mm512_min_epi32(n, zero));
      } else {
        unsignedSum[i] = _mm512_add_ps(unsignedSum[i], count[i]);
      }
    }
  }
  float result[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int64_t pos =
        kCentred ? std::int64_t{_mm512_reduce_add_epi32(positive[i])} : total(i);
    const std::int64_t neg = kCentred ? std::int64_t{_mm512_reduce_add_epi32(negative[i])} : 0;
    // The magnitude's partial sums stay within [units + least, units + most].
    const std::int64_t least = below[i] ? -pos : neg, most = below[i] ? -neg : pos;
    if (units[i] + least < kBottom + 1 || units[i] + most > 2 * kBottom - 1) return false;
    // An integer below 2^24 times a power of two: exact.
    const float magnitude = static_cast<float>(
        std::ldexp(static_cast<double>(units[i] + least + most), -k[i]));
    result[i] = below[i] ? -magnitude : magnitude;
  }
  for (std::size_t i = 0; i < 3; ++i) sums.sum[i] = result[i];
  return true;
}

}  // namespace

bool EstimatedBlockSumsAvx512(const SumEstimates& estimates, const Matrix3& forward,
                              double centre, SequentialSums3& sums, const std::uint8_t* block) {
  return centre != 0.0 ? BlockSums<true>(estimates, forward, centre, sums, block)
                       : BlockSums<false>(estimates, forward, centre, sums, block);
}

void EstimatedWritePassAvx512(const EstimatedWriteSetup& setup, std::uint8_t* dst,
                              const std::uint8_t* src, std::size_t pixels) {
  if (setup.centre != 0.0) {
    Pass<true>(setup, dst, src, pixels);
  } else {
    Pass<false>(setup, dst, src, pixels);
  }
}

}  // namespace wb::fast
