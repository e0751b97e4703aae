// Comparing the fast version of a method, with every kernel set the processor
// supports, with its plain version.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/fast/kernel_sets.h"
#include "engine/image.h"
#include "engine/process.h"
#include "tests/support/images.h"

namespace wbtest {

// The kernel sets this build has and this processor supports, best first.
inline std::vector<const wb::fast::KernelSet*> SupportedKernelSets() {
  std::vector<const wb::fast::KernelSet*> sets(wb::fast::AllKernelSets().size());
  sets.resize(wb::fast::SupportedKernelSets(sets));
  return sets;
}

// Runs `mode` with the fast version on `kernels` and with the plain version
// over `src` (into the same initial destination, and, unless `inPlace` is
// false, in place) and reports the first byte where they differ.
inline void ExpectFastEqualsPlain(const wb::fast::KernelSet& kernels, WhiteBalanceMode mode,
                                  const std::vector<std::uint8_t>& src, std::int32_t width,
                                  std::int32_t height, bool inPlace = true) {
  const std::uint32_t seed = 7;
  const std::vector<std::uint8_t> initial = RandomBytes(src.size(), seed);
  std::vector<std::uint8_t> plain = initial, fast = initial;
  wb::RunPlainMethod(mode, plain.data(), src.data(), width, height);
  wb::RunFastMethod(kernels, mode, fast.data(), src.data(), width, height);
  for (std::size_t i = 0; i < src.size(); ++i) {
    ASSERT_EQ(fast[i], plain[i]) << kernels.name << ", mode " << static_cast<int>(mode) << ", "
                                 << width << "x" << height << ": byte " << i << " (pixel "
                                 << i / 4 << ")";
  }
  if (!inPlace) return;
  std::vector<std::uint8_t> same = src;
  wb::RunFastMethod(kernels, mode, same.data(), same.data(), width, height);
  for (std::size_t i = 0; i < src.size(); ++i) {
    if (i % wb::kBytesPerPixel != 3) {
      ASSERT_EQ(same[i], plain[i]) << kernels.name << ", mode " << static_cast<int>(mode)
                                   << " in place, " << width << "x" << height << ": byte " << i;
    } else {
      ASSERT_EQ(same[i], src[i]) << kernels.name << ": byte 3 written in place at " << i;
    }
  }
}

// The same with every kernel set the processor supports.
inline void ExpectFastEqualsPlain(WhiteBalanceMode mode, const std::vector<std::uint8_t>& src,
                                  std::int32_t width, std::int32_t height, bool inPlace = true) {
  for (const wb::fast::KernelSet* kernels : SupportedKernelSets()) {
    ExpectFastEqualsPlain(*kernels, mode, src, width, height, inPlace);
  }
}

}  // namespace wbtest
