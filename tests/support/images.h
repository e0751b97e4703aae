// Small image fixtures for the tests.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <vector>

#include "engine/image.h"
#include "engine/process.h"

namespace wbtest {

using wb::WhiteBalanceMode;

// Every mode that selects a method (the method table's).
using wb::kAllModes;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& p) {
  return os << "(R " << p.r << ", G " << p.g << ", B " << p.b << ")";
}

// Builds Bgra32 bytes from pixels given as (R, G, B); byte 3 is `alpha`.
inline std::vector<std::uint8_t> FromRgb(std::initializer_list<Rgb> pixels,
                                         std::uint8_t alpha = 0xA7) {
  std::vector<std::uint8_t> bytes;
  for (const Rgb& p : pixels) {
    bytes.push_back(static_cast<std::uint8_t>(p.b));
    bytes.push_back(static_cast<std::uint8_t>(p.g));
    bytes.push_back(static_cast<std::uint8_t>(p.r));
    bytes.push_back(alpha);
  }
  return bytes;
}

inline Rgb PixelAt(const std::vector<std::uint8_t>& bytes, std::size_t index) {
  const std::uint8_t* p = &bytes[index * wb::kBytesPerPixel];
  return {p[wb::kRed], p[wb::kGreen], p[wb::kBlue]};
}

inline std::vector<Rgb> ToRgb(const std::vector<std::uint8_t>& bytes) {
  std::vector<Rgb> pixels;
  for (std::size_t i = 0; i < bytes.size() / wb::kBytesPerPixel; ++i) {
    pixels.push_back(PixelAt(bytes, i));
  }
  return pixels;
}

// Deterministic pseudo-random bytes (xorshift), so failures reproduce.
inline std::vector<std::uint8_t> RandomBytes(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(count);
  std::uint32_t state = seed * 2654435761u + 1u;
  for (auto& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

// The host's record selecting `mode`.
inline wb::ParameterValues ValuesFor(WhiteBalanceMode mode) {
  wb::ParameterValues values{};
  values.value = static_cast<double>(static_cast<std::int32_t>(mode));
  return values;
}

// Runs one mode from src into a copy of `initialDst` and returns the result.
inline std::vector<std::uint8_t> RunMode(WhiteBalanceMode mode, const std::vector<std::uint8_t>& src,
                                         std::int32_t width, std::int32_t height,
                                         std::vector<std::uint8_t> initialDst) {
  wb::RunMethod(mode, initialDst.data(), src.data(), width, height);
  return initialDst;
}

}  // namespace wbtest
