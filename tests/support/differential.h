// Comparing the fast version of a method, with a kernel set the processor
// supports, with its plain version; the tests take the set as their parameter.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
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

// Their names: the parameters of the differential tests, so that one set runs
// alone (--gtest_filter='*/avx2').
inline std::vector<std::string> TestedKernelSetNames() {
  std::vector<std::string> names;
  for (const wb::fast::KernelSet* set : SupportedKernelSets()) names.push_back(set->name);
  return names;
}

// Whether the run asked for small images only (WB_SMALL_IMAGES set and not
// "0"): under an emulator, where the plain versions are some hundred times
// slower, the kernel-set suites keep every kernel, method and tail length
// but leave out their largest images (scripts/test.d/25-cpu-models.sh).
inline bool SmallImagesOnly() {
  const char* v = std::getenv("WB_SMALL_IMAGES");
  return v != nullptr && *v != '\0' && std::string(v) != "0";
}

// The kernel sets the run says this processor has (WB_EXPECTED_KERNEL_SETS,
// names separated by spaces, best first), or nothing where it says none.
inline std::vector<std::string> ExpectedKernelSetNames() {
  std::vector<std::string> names;
  const char* v = std::getenv("WB_EXPECTED_KERNEL_SETS");
  if (v == nullptr) return names;
  std::istringstream in(v);
  for (std::string name; in >> name;) names.push_back(name);
  return names;
}

// A differential test with one kernel set, by name.
class KernelSetTest : public testing::TestWithParam<std::string> {
 protected:
  const wb::fast::KernelSet& Kernels() const {
    for (const wb::fast::KernelSet& set : wb::fast::AllKernelSets()) {
      if (GetParam() == set.name) return set;
    }
    ADD_FAILURE() << "no kernel set " << GetParam();
    return wb::fast::AllKernelSets().back();
  }
};

// Instantiates the suite of a KernelSetTest once per kernel set tested here.
#define WB_INSTANTIATE_FOR_KERNEL_SETS(suite)                                     \
  INSTANTIATE_TEST_SUITE_P(KernelSets, suite,                                     \
                           testing::ValuesIn(wbtest::TestedKernelSetNames()),    \
                           [](const testing::TestParamInfo<std::string>& info) { \
                             return info.param;                                  \
                           })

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

}  // namespace wbtest
