#include "pixel_layouts.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define WB_PYTHON_SSSE3 1
#endif

namespace wbpython {
namespace {

// ---- Plain: one byte at a time, as the layouts are defined.

void ToModulePlain(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels, bool rgb) {
  const std::size_t red = rgb ? 0 : 2, blue = rgb ? 2 : 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    dst[4 * i + 0] = src[3 * i + blue];
    dst[4 * i + 1] = src[3 * i + 1];
    dst[4 * i + 2] = src[3 * i + red];
    dst[4 * i + 3] = 255;
  }
}

void FromModulePlain(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels, bool rgb) {
  const std::size_t red = rgb ? 0 : 2, blue = rgb ? 2 : 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    dst[3 * i + blue] = src[4 * i + 0];
    dst[3 * i + 1] = src[4 * i + 1];
    dst[3 * i + red] = src[4 * i + 2];
  }
}

void SwapRedBluePlain(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t first = src[4 * i], third = src[4 * i + 2];
    dst[4 * i] = third;
    dst[4 * i + 1] = src[4 * i + 1];
    dst[4 * i + 2] = first;
    dst[4 * i + 3] = src[4 * i + 3];
  }
}

constexpr LayoutPasses kPlain{ToModulePlain, FromModulePlain, SwapRedBluePlain, "plain"};

#if defined(WB_PYTHON_SSSE3)

// ---- Fast: 16 pixels a step, each 4 pixels one byte shuffle (SSSE3); the
// pixels after the last whole step go through the plain version. Loads and
// stores are unaligned and never reach outside the pixels given.

#define WB_SSSE3 __attribute__((target("ssse3")))

// The shuffle that takes 4 pixels of 3 bytes starting at byte `at` of a
// 16-byte load to 4 module pixels, A left 0 (-1 selects a zero).
WB_SSSE3 __m128i ToModuleShuffle(bool rgb, int at) {
  const char r = static_cast<char>(rgb ? 0 : 2), b = static_cast<char>(rgb ? 2 : 0);
  const auto c = [at](int byte) { return static_cast<char>(at + byte); };
  return _mm_setr_epi8(c(b), c(1), c(r), -1, c(3 + b), c(4), c(3 + r), -1,  //
                       c(6 + b), c(7), c(6 + r), -1, c(9 + b), c(10), c(9 + r), -1);
}

WB_SSSE3 void ToModuleSsse3(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                            bool rgb) {
  const __m128i first = ToModuleShuffle(rgb, 0);
  // The fourth group of a step is loaded 4 bytes early so that the load ends
  // with the step's 48 bytes.
  const __m128i last = ToModuleShuffle(rgb, 4);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  std::size_t i = 0;
  for (; i + 16 <= pixels; i += 16) {
    const std::uint8_t* in = src + 3 * i;
    __m128i* out = reinterpret_cast<__m128i*>(dst + 4 * i);
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
    const __m128i p2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 24));
    const __m128i p3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
    _mm_storeu_si128(out + 0, _mm_or_si128(_mm_shuffle_epi8(p0, first), alpha));
    _mm_storeu_si128(out + 1, _mm_or_si128(_mm_shuffle_epi8(p1, first), alpha));
    _mm_storeu_si128(out + 2, _mm_or_si128(_mm_shuffle_epi8(p2, first), alpha));
    _mm_storeu_si128(out + 3, _mm_or_si128(_mm_shuffle_epi8(p3, last), alpha));
  }
  ToModulePlain(dst + 4 * i, src + 3 * i, pixels - i, rgb);
}

// The shuffle that packs 4 module pixels into the low 12 bytes of a vector
// as 3-byte ones, the high 4 bytes 0.
WB_SSSE3 __m128i FromModuleShuffle(bool rgb) {
  // The module bytes that the packed pixel's bytes 0, 1 and 2 take.
  const char c0 = static_cast<char>(rgb ? 2 : 0), c2 = static_cast<char>(rgb ? 0 : 2);
  const auto c = [](int byte) { return static_cast<char>(byte); };
  return _mm_setr_epi8(c0, 1, c2, c(4 + c0), 5, c(4 + c2), c(8 + c0), 9, c(8 + c2),
                       c(12 + c0), 13, c(12 + c2), -1, -1, -1, -1);
}

WB_SSSE3 void FromModuleSsse3(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                              bool rgb) {
  const __m128i pack = FromModuleShuffle(rgb);
  std::size_t i = 0;
  for (; i + 16 <= pixels; i += 16) {
    const __m128i* in = reinterpret_cast<const __m128i*>(src + 4 * i);
    __m128i* out = reinterpret_cast<__m128i*>(dst + 3 * i);
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), pack);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), pack);
    const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), pack);
    const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), pack);
    // 4 x 12 bytes laid end to end in 3 x 16.
    _mm_storeu_si128(out + 0, _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_storeu_si128(out + 1, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    _mm_storeu_si128(out + 2, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
  }
  FromModulePlain(dst + 3 * i, src + 4 * i, pixels - i, rgb);
}

WB_SSSE3 void SwapRedBlueSsse3(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
  const __m128i swap = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  std::size_t i = 0;
  for (; i + 16 <= pixels; i += 16) {
    const __m128i* in = reinterpret_cast<const __m128i*>(src + 4 * i);
    __m128i* out = reinterpret_cast<__m128i*>(dst + 4 * i);
    // All four loads before any store: dst may be src.
    const __m128i a = _mm_loadu_si128(in + 0), b = _mm_loadu_si128(in + 1),
                  c = _mm_loadu_si128(in + 2), d = _mm_loadu_si128(in + 3);
    _mm_storeu_si128(out + 0, _mm_shuffle_epi8(a, swap));
    _mm_storeu_si128(out + 1, _mm_shuffle_epi8(b, swap));
    _mm_storeu_si128(out + 2, _mm_shuffle_epi8(c, swap));
    _mm_storeu_si128(out + 3, _mm_shuffle_epi8(d, swap));
  }
  SwapRedBluePlain(dst + 4 * i, src + 4 * i, pixels - i);
}

constexpr LayoutPasses kSsse3{ToModuleSsse3, FromModuleSsse3, SwapRedBlueSsse3, "ssse3"};

#endif

}  // namespace

const LayoutPasses& PlainLayoutPasses() { return kPlain; }

const LayoutPasses* FastLayoutPasses() {
#if defined(WB_PYTHON_SSSE3)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) return &kSsse3;
#endif
  return nullptr;
}

const LayoutPasses& ActiveLayoutPasses() {
  static const LayoutPasses& active = FastLayoutPasses() ? *FastLayoutPasses() : kPlain;
  return active;
}

}  // namespace wbpython
