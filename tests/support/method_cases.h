// A table-of-cases helper for the method tests: input pixels, the image
// shape, and the expected output pixels (and means where a case states them).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/grey_world.h"
#include "tests/support/images.h"

namespace wbtest {

using Method = void (*)(std::uint8_t*, const std::uint8_t*, std::int32_t, std::int32_t);
using MeansOf = wb::ComponentMeans (*)(const std::uint8_t*, std::int32_t, std::int32_t);

struct MethodCase {
  std::string name;
  std::int32_t width, height;
  std::vector<Rgb> in;
  std::vector<Rgb> out;
  std::optional<wb::ComponentMeans> means{};
};

inline std::vector<std::uint8_t> BytesOf(const std::vector<Rgb>& pixels) {
  std::vector<std::uint8_t> bytes;
  for (const Rgb& p : pixels) {
    const auto one = FromRgb({p});
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

// Runs `method` from `in` into a separate buffer and returns its pixels.
inline std::vector<Rgb> ApplyTo(Method method, const std::vector<Rgb>& in, std::int32_t width,
                                std::int32_t height) {
  const auto src = BytesOf(in);
  std::vector<std::uint8_t> dst(src.size(), 0x5A);
  method(dst.data(), src.data(), width, height);
  return ToRgb(dst);
}

// Runs `method` on each case into a separate buffer and compares every pixel
// (and the means, when the case gives them and `meansOf` is set).
inline void ExpectCases(Method method, MeansOf meansOf, const std::vector<MethodCase>& cases) {
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.in.size(), static_cast<std::size_t>(c.width) * c.height);
    EXPECT_EQ(ApplyTo(method, c.in, c.width, c.height), c.out);
    const auto src = BytesOf(c.in);
    if (c.means && meansOf != nullptr) {
      EXPECT_EQ(meansOf(src.data(), c.width, c.height), *c.means);
    }
  }
}

}  // namespace wbtest
