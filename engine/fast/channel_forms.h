// Per-channel tables that follow a multiply-and-shift form, computed in
// registers instead of looked up.
//
// The tables of the per-channel methods are, on the bytes that occur, a
// non-decreasing step function of one of two kinds: floor(v * L / mean)
// clamped at 255 (the grey worlds), floor((v - min) * 255 / range) + 1
// clamped at 255 (the stretch), and, for many maxima, the brightest pixel's
// quotient. Each such table is
//
//   u   = min(max(v - offset, 0), cap)                      (bytes)
//   r   = u * whole + ((u * fraction) >> 16) + add          (16-bit, wrapping)
//   out = r as a signed 16-bit number, clamped to 0..255
//
// which a vector unit does with a saturating subtract, a byte minimum, the
// 16-bit multiplies (low half, unsigned high half) and a saturating pack.
// FitChannelForm finds the constants from the table and then checks the form
// against the table on every byte of the channel's domain: a form is only
// ever used where it gives exactly the table's byte.
#pragma once

#include <array>
#include <cstdint>

namespace wb::fast {

struct ChannelForm {
  std::uint8_t offset = 0;
  std::uint8_t cap = 255;
  std::uint16_t whole = 1;
  std::uint16_t fraction = 0;
  std::uint16_t add = 0;
};
// Channels by byte position (0 blue, 1 green, 2 red).
using ChannelForms = std::array<ChannelForm, 3>;

// The byte the form gives for byte v, step by step as the vector kernels
// compute it.
constexpr std::uint8_t EvaluateChannelForm(const ChannelForm& f, std::uint8_t v) {
  const unsigned u0 = v > f.offset ? unsigned{v} - f.offset : 0u;
  const unsigned u = u0 < f.cap ? u0 : f.cap;
  const unsigned r = (u * f.whole + ((u * f.fraction) >> 16) + f.add) & 0xFFFFu;
  const int s = r >= 0x8000u ? static_cast<int>(r) - 0x10000 : static_cast<int>(r);
  return static_cast<std::uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
}

// The bytes of each channel that can occur in the image: [low, high]. A table
// only has to be followed there.
struct ChannelDomain {
  std::array<std::uint8_t, 3> low{0, 0, 0};
  std::array<std::uint8_t, 3> high{255, 255, 255};
};

// A form for `table` on the bytes low..high (low <= high), with offset = low:
// true, and `form` set, when one exists and equals the table on every one of
// those bytes; false otherwise (the caller then looks the table up).
bool FitChannelForm(const std::array<std::uint8_t, 256>& table, std::uint8_t low,
                    std::uint8_t high, ChannelForm& form);

}  // namespace wb::fast
