// Comparing the fast version of a method with its plain version.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/fast/fast_methods.h"
#include "engine/image.h"
#include "engine/process.h"
#include "tests/support/images.h"

namespace wbtest {

// Runs `mode` fast and plain over `src` (into the same initial destination,
// and, unless `inPlace` is false, in place) and reports the first byte where
// they differ.
inline void ExpectFastEqualsPlain(WhiteBalanceMode mode, const std::vector<std::uint8_t>& src,
                                  std::int32_t width, std::int32_t height, bool inPlace = true) {
  const std::uint32_t seed = 7;
  const std::vector<std::uint8_t> initial = RandomBytes(src.size(), seed);
  std::vector<std::uint8_t> plain = initial, fast = initial;
  wb::RunPlainMethod(mode, plain.data(), src.data(), width, height);
  wb::fast::RunFastMethod(mode, fast.data(), src.data(), width, height);
  for (std::size_t i = 0; i < src.size(); ++i) {
    ASSERT_EQ(fast[i], plain[i]) << "mode " << static_cast<int>(mode) << ", " << width << "x"
                                 << height << ": byte " << i << " (pixel " << i / 4 << ")";
  }
  if (!inPlace) return;
  std::vector<std::uint8_t> same = src;
  wb::fast::RunFastMethod(mode, same.data(), same.data(), width, height);
  for (std::size_t i = 0; i < src.size(); ++i) {
    if (i % wb::kBytesPerPixel != 3) {
      ASSERT_EQ(same[i], plain[i]) << "mode " << static_cast<int>(mode) << " in place, "
                                      << width << "x" << height << ": byte " << i;
    } else {
      ASSERT_EQ(same[i], src[i]) << "byte 3 written in place at " << i;
    }
  }
}

}  // namespace wbtest
