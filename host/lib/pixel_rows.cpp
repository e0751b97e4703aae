#include "host/lib/pixel_rows.h"

#include <bit>
#include <cstring>

namespace wbhost {

void RowToBgraPlain(const std::uint8_t* from, std::uint8_t* to, std::size_t width, int bands) {
  for (std::size_t x = 0; x < width; ++x, from += bands, to += 4) {
    if (bands <= 2) {
      to[0] = to[1] = to[2] = from[0];
      to[3] = bands == 2 ? from[1] : 255;
    } else {
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      to[3] = bands == 4 ? from[3] : 255;
    }
  }
}

void RowFromBgraPlain(const std::uint8_t* from, std::uint8_t* to, std::size_t width, bool grey,
                      bool alpha) {
  for (std::size_t x = 0; x < width; ++x, from += 4) {
    if (grey) {
      *to++ = from[0];
    } else {
      *to++ = from[2];
      *to++ = from[1];
      *to++ = from[0];
    }
    if (alpha) *to++ = from[3];
  }
}

namespace {

// Four bytes as a 32-bit word, byte 0 lowest (a little-endian load: the word
// passes below run only where that is the machine's own order).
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

constexpr bool kWords = std::endian::native == std::endian::little;

}  // namespace

// A 3-byte pixel is loaded with the byte after it, and stored with a byte
// more that the next pixel's store overwrites; so the last pixel of a row
// goes the plain way, and nothing outside the row is read or written.

void RowToBgra(const std::uint8_t* from, std::uint8_t* to, std::size_t width, int bands) {
  std::size_t x = 0;
  if (kWords && bands == 3) {
    // R, G, B, next: reversed and shifted down, B, G, R. Four pixels a step.
    const auto pixel = [](const std::uint8_t* p) {
      return (Reversed(Load32(p)) >> 8) | 0xFF000000u;
    };
    for (; x + 4 < width; x += 4, from += 12, to += 16) {
      Store32(to, pixel(from));
      Store32(to + 4, pixel(from + 3));
      Store32(to + 8, pixel(from + 6));
      Store32(to + 12, pixel(from + 9));
    }
    for (; x + 1 < width; ++x, from += 3, to += 4) Store32(to, pixel(from));
  } else if (kWords && bands == 4) {
    for (; x < width; ++x, from += 4, to += 4) Store32(to, Swapped(Load32(from)));
  }
  RowToBgraPlain(from, to, width - x, bands);
}

void RowFromBgra(const std::uint8_t* from, std::uint8_t* to, std::size_t width, bool grey,
                 bool alpha) {
  std::size_t x = 0;
  if (kWords && !grey && !alpha) {
    // B, G, R, A: reversed and shifted down, R, G, B and a zero byte. Four
    // pixels a step.
    const auto pixel = [](const std::uint8_t* p) { return Reversed(Load32(p)) >> 8; };
    for (; x + 4 < width; x += 4, from += 16, to += 12) {
      Store32(to, pixel(from));
      Store32(to + 3, pixel(from + 4));
      Store32(to + 6, pixel(from + 8));
      Store32(to + 9, pixel(from + 12));
    }
    for (; x + 1 < width; ++x, from += 4, to += 3) Store32(to, pixel(from));
  } else if (kWords && !grey) {
    for (; x < width; ++x, from += 4, to += 4) Store32(to, Swapped(Load32(from)));
  }
  RowFromBgraPlain(from, to, width - x, grey, alpha);
}

}  // namespace wbhost
