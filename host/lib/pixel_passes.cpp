// The row passes between the layouts of whitebalance/pixels.h and Bgra32:
// the plain set, a byte at a time as the layouts are defined; a set that
// moves a pixel as one 32-bit word (on little-endian machines); and one that
// moves 16 pixels a step with byte shuffles (SSSE3). A fast set has entries
// of its own for the colour layouts (FastSet); its grey entries are the
// plain ones.
#include <bit>
#include <cstring>

#include "engine/fast/cpu_features.h"
#include "whitebalance/pixels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define WB_PIXELS_SSSE3 1
#endif

namespace wbhost {
namespace {

using L = PixelLayout;

constexpr std::size_t Index(PixelLayout layout) { return static_cast<std::size_t>(layout); }

// ---- Plain: each pixel's channels read, then written (so that a 4-byte
// layout converts in place).

struct Bgra {
  std::uint8_t b, g, r, a;
};

template <PixelLayout kLayout>
Bgra Read(const std::uint8_t* p) {
  switch (kLayout) {
    case L::kBgra32:
      return {p[0], p[1], p[2], p[3]};
    case L::kRgba:
      return {p[2], p[1], p[0], p[3]};
    case L::kRgb:
      return {p[2], p[1], p[0], 255};
    case L::kBgr:
      return {p[0], p[1], p[2], 255};
    case L::kGrey:
      return {p[0], p[0], p[0], 255};
    case L::kGreyAlpha:
      return {p[0], p[0], p[0], p[1]};
  }
}

template <PixelLayout kLayout>
void Write(const Bgra& c, std::uint8_t* p) {
  switch (kLayout) {
    case L::kBgra32:
      p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = c.a;
      break;
    case L::kRgba:
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
      break;
    case L::kRgb:
      p[0] = c.r, p[1] = c.g, p[2] = c.b;
      break;
    case L::kBgr:
      p[0] = c.b, p[1] = c.g, p[2] = c.r;
      break;
    case L::kGrey:
      p[0] = c.b;
      break;
    case L::kGreyAlpha:
      p[0] = c.b, p[1] = c.a;
      break;
  }
}

template <PixelLayout kLayout>
void ToBgraPlain(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x) {
    Write<L::kBgra32>(Read<kLayout>(src + x * BytesPerPixel(kLayout)), dst + 4 * x);
  }
}

template <PixelLayout kLayout>
void FromBgraPlain(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x) {
    Write<kLayout>(Read<L::kBgra32>(src + 4 * x), dst + x * BytesPerPixel(kLayout));
  }
}

template <bool kToBgra, PixelLayout kLayout>
void PlainPass(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) {
  if constexpr (kToBgra) {
    ToBgraPlain<kLayout>(src, dst, width);
  } else {
    FromBgraPlain<kLayout>(src, dst, width);
  }
}

template <bool kToBgra>
constexpr RowPass PlainEntry(PixelLayout layout) {
  switch (layout) {
    case L::kBgra32: return PlainPass<kToBgra, L::kBgra32>;
    case L::kRgba: return PlainPass<kToBgra, L::kRgba>;
    case L::kRgb: return PlainPass<kToBgra, L::kRgb>;
    case L::kBgr: return PlainPass<kToBgra, L::kBgr>;
    case L::kGrey: return PlainPass<kToBgra, L::kGrey>;
    case L::kGreyAlpha: return PlainPass<kToBgra, L::kGreyAlpha>;
  }
  return nullptr;
}

// The plain set: the entry of each layout.
constexpr PixelPasses PlainSet() {
  PixelPasses set{"plain", {}, {}};
  for (std::size_t i = 0; i < kPixelLayoutCount; ++i) {
    set.toBgra32[i] = PlainEntry<true>(static_cast<PixelLayout>(i));
    set.fromBgra32[i] = PlainEntry<false>(static_cast<PixelLayout>(i));
  }
  return set;
}

constexpr PixelPasses kPlain = PlainSet();

// Bgra32 to Bgra32: one copy (none in place).
void CopyBgra(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) {
  if (src != dst) std::memcpy(dst, src, 4 * width);
}

// A fast set: the plain one with its own passes for the colour layouts
// (a copy for Bgra32 itself, a red/blue swap for RGBA, and the 3-byte
// layouts each way).
struct FastEntries {
  RowPass swap, rgbTo, bgrTo, rgbFrom, bgrFrom;
};

constexpr PixelPasses FastSet(const char* name, const FastEntries& e) {
  PixelPasses set = kPlain;
  set.name = name;
  set.toBgra32[Index(L::kBgra32)] = set.fromBgra32[Index(L::kBgra32)] = CopyBgra;
  set.toBgra32[Index(L::kRgba)] = set.fromBgra32[Index(L::kRgba)] = e.swap;
  set.toBgra32[Index(L::kRgb)] = e.rgbTo;
  set.toBgra32[Index(L::kBgr)] = e.bgrTo;
  set.fromBgra32[Index(L::kRgb)] = e.rgbFrom;
  set.fromBgra32[Index(L::kBgr)] = e.bgrFrom;
  return set;
}

// ---- Words: a pixel as a 32-bit word, byte 0 lowest (a little-endian load:
// this set is offered only where that is the machine's own order).

constexpr bool kWords = std::endian::native == std::endian::little;

std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
void Store32(std::uint8_t* p, std::uint32_t w) { std::memcpy(p, &w, 4); }

// The bytes in reverse order (one instruction where the processor has it).
std::uint32_t Reversed(std::uint32_t w) {
  return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
}

// A 4-byte pixel with bytes 0 and 2 swapped: R, G, B, A <-> B, G, R, A.
std::uint32_t Swapped(std::uint32_t w) { return std::rotr(Reversed(w), 8); }

void SwapWords(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x) Store32(dst + 4 * x, Swapped(Load32(src + 4 * x)));
}

// A 3-byte pixel with the byte after it, as B, G, R in bytes 0 to 2 (R, G,
// B reversed and shifted down; B, G, R as they are) and that byte (or 0)
// above.
template <PixelLayout kLayout>
std::uint32_t ThreeAsBgr(std::uint32_t w) {
  return kLayout == L::kRgb ? Reversed(w) >> 8 : w;
}

// RGB or BGR to Bgra32 (kToBgra), or back: the same order change both ways,
// with A = 255 on the way in (and on the way out a fourth byte). A 3-byte
// pixel is loaded with the byte after it, and stored with a byte more that
// the next pixel's store overwrites; so the last pixel of a row goes the
// plain way, and nothing outside the row is read or written.
template <bool kToBgra, PixelLayout kLayout>
void ThreeWords(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) {
  constexpr std::size_t in = kToBgra ? 3 : 4, out = kToBgra ? 4 : 3;
  const auto pixel = [](const std::uint8_t* p) {
    return ThreeAsBgr<kLayout>(Load32(p)) | (kToBgra ? 0xFF000000u : 0u);
  };
  std::size_t x = 0;
  for (; x + 4 < width; x += 4, src += 4 * in, dst += 4 * out) {  // four pixels a step
    Store32(dst, pixel(src));
    Store32(dst + out, pixel(src + in));
    Store32(dst + 2 * out, pixel(src + 2 * in));
    Store32(dst + 3 * out, pixel(src + 3 * in));
  }
  for (; x + 1 < width; ++x, src += in, dst += out) Store32(dst, pixel(src));
  PlainPass<kToBgra, kLayout>(src, dst, width - x);
}

constexpr PixelPasses kWordPasses =
    FastSet("words", {SwapWords, ThreeWords<true, L::kRgb>, ThreeWords<true, L::kBgr>,
                      ThreeWords<false, L::kRgb>, ThreeWords<false, L::kBgr>});

#if defined(WB_PIXELS_SSSE3)

// ---- SSSE3: 16 pixels a step, each 4 pixels one byte shuffle; the pixels
// after the last whole step go the plain way. Loads and stores are unaligned
// and never reach outside the pixels given.

#define WB_SSSE3 __attribute__((target("ssse3")))

// The shuffle that takes 4 pixels of 3 bytes starting at byte `at` of a
// 16-byte load to 4 Bgra32 pixels, A left 0 (-1 selects a zero).
WB_SSSE3 __m128i ToBgraShuffle(bool rgb, int at) {
  const char r = static_cast<char>(rgb ? 0 : 2), b = static_cast<char>(rgb ? 2 : 0);
  const auto c = [at](int byte) { return static_cast<char>(at + byte); };
  return _mm_setr_epi8(c(b), c(1), c(r), -1, c(3 + b), c(4), c(3 + r), -1,  //
                       c(6 + b), c(7), c(6 + r), -1, c(9 + b), c(10), c(9 + r), -1);
}

template <PixelLayout kLayout>
WB_SSSE3 void ThreeToBgraSsse3(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) {
  constexpr bool rgb = kLayout == L::kRgb;
  const __m128i first = ToBgraShuffle(rgb, 0);
  // The fourth group of a step is loaded 4 bytes early so that the load ends
  // with the step's 48 bytes.
  const __m128i last = ToBgraShuffle(rgb, 4);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  std::size_t i = 0;
  for (; i + 16 <= width; i += 16) {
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
  ToBgraPlain<kLayout>(src + 3 * i, dst + 4 * i, width - i);
}

// The shuffle that packs 4 Bgra32 pixels into the low 12 bytes of a vector
// as 3-byte ones, the high 4 bytes 0.
WB_SSSE3 __m128i FromBgraShuffle(bool rgb) {
  // The Bgra32 bytes that the packed pixel's bytes 0, 1 and 2 take.
  const char c0 = static_cast<char>(rgb ? 2 : 0), c2 = static_cast<char>(rgb ? 0 : 2);
  const auto c = [](int byte) { return static_cast<char>(byte); };
  return _mm_setr_epi8(c0, 1, c2, c(4 + c0), 5, c(4 + c2), c(8 + c0), 9, c(8 + c2),
                       c(12 + c0), 13, c(12 + c2), -1, -1, -1, -1);
}

template <PixelLayout kLayout>
WB_SSSE3 void ThreeFromBgraSsse3(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) {
  const __m128i pack = FromBgraShuffle(kLayout == L::kRgb);
  std::size_t i = 0;
  for (; i + 16 <= width; i += 16) {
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
  FromBgraPlain<kLayout>(src + 4 * i, dst + 3 * i, width - i);
}

// Bytes 0 and 2 of each pixel exchanged: RGBA to Bgra32 and back.
WB_SSSE3 void SwapSsse3(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) {
  const __m128i swap = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  std::size_t i = 0;
  for (; i + 16 <= width; i += 16) {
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
  ToBgraPlain<L::kRgba>(src + 4 * i, dst + 4 * i, width - i);
}

constexpr PixelPasses kSsse3Passes =
    FastSet("ssse3", {SwapSsse3, ThreeToBgraSsse3<L::kRgb>, ThreeToBgraSsse3<L::kBgr>,
                      ThreeFromBgraSsse3<L::kRgb>, ThreeFromBgraSsse3<L::kBgr>});

#endif

// The sets the processor runs, the fastest first.
struct Supported {
  const PixelPasses* sets[3];
  std::size_t count = 0;

  Supported() {
#if defined(WB_PIXELS_SSSE3)
    if (wb::fast::ProcessorFeatures().ssse3) sets[count++] = &kSsse3Passes;
#endif
    if (kWords) sets[count++] = &kWordPasses;
    sets[count++] = &kPlain;
  }
};

const Supported& SupportedSets() {
  static const Supported supported;
  return supported;
}

}  // namespace

const PixelPasses& PlainPixelPasses() { return kPlain; }

std::span<const PixelPasses* const> SupportedPixelPasses() {
  const Supported& s = SupportedSets();
  return {s.sets, s.count};
}

const PixelPasses& ActivePixelPasses() { return *SupportedSets().sets[0]; }

}  // namespace wbhost
