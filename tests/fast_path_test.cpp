// The fast versions of the methods against the plain ones, byte for byte, with
// every kernel set the processor supports, on the images where a fast path
// would go wrong: every tail length of a vector step, flat channels, extreme
// values, real photographs, in place; and the exact block evaluation of the
// single-precision sums against the sequential loop, including ties, binade
// crossings and more than 2^24 pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/true_sum.h"
#include "engine/fast/cie_estimates.h"
#include "engine/fast/compression_steps.h"
#include "engine/fast/kernel_sets.h"
#include "engine/fast/matrix_setup.h"
#include "engine/fast/channel_sums.h"
#include "engine/fast/write_estimates.h"
#include "engine/grey_world.h"
#include "engine/methods.h"
#include "engine/image.h"
#include "host/lib/image.h"
#include "tests/support/differential.h"
#include "tests/support/images.h"

namespace {

using wb::WhiteBalanceMode;
using wbtest::ExpectFastEqualsPlain;
using wbtest::kAllModes;
using wbtest::RandomBytes;
using wbtest::SupportedKernelSets;

// ---- The kernel sets -------------------------------------------------------

TEST(KernelSets, TheBaselineRunsEverywhereAndTheActiveSetIsTheBestSupported) {
  const std::span<const wb::fast::KernelSet> all = wb::fast::AllKernelSets();
  ASSERT_FALSE(all.empty());
  EXPECT_STREQ(all.back().name, "baseline");
  EXPECT_TRUE(all.back().runsOn(wb::fast::CpuFeatures{}));
  const std::vector<const wb::fast::KernelSet*> supported = SupportedKernelSets();
  ASSERT_FALSE(supported.empty());
  EXPECT_EQ(supported.front(), &wb::fast::ActiveKernelSet());
  EXPECT_EQ(supported.back(), &all.back());
  // Every row names every kernel: the baseline's all of them, and each other
  // set starts from a complete row.
  for (const wb::fast::KernelSet& k : all) {
    ASSERT_TRUE(k.name && k.runsOn);
    wb::fast::ForEachKernel(k, [&](const char* kernel, bool present) {
      EXPECT_TRUE(present) << k.name << " has no " << kernel;
    });
  }
  // A set that needs a feature never claims a processor without it.
  for (const wb::fast::KernelSet& set : all.first(all.size() - 1)) {
    EXPECT_FALSE(set.runsOn(wb::fast::CpuFeatures{})) << set.name;
  }
  std::string names;
  for (const wb::fast::KernelSet* set : supported) names += std::string(" ") + set->name;
  RecordProperty("kernel_sets", names);
  std::printf("kernel sets tested here:%s\n", names.c_str());
}

// Whether the processor runs a kernel set, asked without the engine's
// detection: the compiler's own run-time query, which like the engine also
// requires the OS to save the wide registers. A set without a query here
// fails the test below, so each new set brings its query.
bool ProcessorRuns(const std::string& set) {
  if (set == "baseline") return true;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  if (set == "avx2") return __builtin_cpu_supports("avx2");
  if (set == "avx512") return avx512;
  if (set == "avx512vbmi") return avx512 && __builtin_cpu_supports("avx512vbmi");
#endif
  ADD_FAILURE() << "no query for kernel set " << set;
  return false;
}

// Detection that never asked the processor would run every machine on the
// baseline and leave the other sets untested without a failure: the sets the
// differential tests run are exactly those of this build the processor runs.
TEST(KernelSets, EverySetTheProcessorRunsIsDetectedAndTested) {
  std::vector<std::string> expected;
  for (const wb::fast::KernelSet& set : wb::fast::AllKernelSets()) {
    if (ProcessorRuns(set.name)) expected.push_back(set.name);
  }
  EXPECT_EQ(wbtest::TestedKernelSetNames(), expected);
}

// On a processor model the run names (an emulated one, 25-cpu-models.sh), the
// detection finds exactly that model's sets: a detection that claimed AVX-512
// wherever AVX2 is, or one that never looked, passes the test above on a
// machine with every set, and crashes or tests nothing on the others.
TEST(KernelSets, AreExactlyThoseTheRunExpects) {
  const std::vector<std::string> expected = wbtest::ExpectedKernelSetNames();
  if (expected.empty()) GTEST_SKIP() << "WB_EXPECTED_KERNEL_SETS not set";
  EXPECT_EQ(wbtest::TestedKernelSetNames(), expected);
}

// ---- Building blocks -------------------------------------------------------

TEST(UnitScaleTable, IsEveryByteOver255RoundedToSingle) {
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(wb::fast::kUnitScale[c], static_cast<float>(c / 255.0)) << c;
  }
}

TEST(ByteGridScale, RoundsEveryUnitValueToItsGridWithoutTies) {
  // The block sums rest on this: for every grid u = 2^-k they use, c * scale
  // rounded to an integer (and, on the coarse grids, the integer rounding) is
  // unit(c) / u rounded, and unit(c) / u is never a tie. Exhaustive over k
  // and c.
  for (int k = 0; k <= wb::fast::kMaxGridShift; ++k) {
    const float scale = wb::fast::ByteGridScale(k);
    for (int c = 0; c < 256; ++c) {
      const double exact = std::ldexp(static_cast<double>(wb::fast::kUnitScale[c]), k);
      const double nearest = std::floor(exact + 0.5);
      ASSERT_NE(exact - std::floor(exact), 0.5) << "tie at k=" << k << " c=" << c;
      ASSERT_EQ(static_cast<double>(std::lrint(static_cast<float>(c) * scale)), nearest)
          << "k=" << k << " c=" << c;
      if (k <= wb::fast::kMaxByteGridShift) {
        ASSERT_EQ(static_cast<double>(wb::fast::ByteGridSteps(static_cast<std::uint32_t>(c), k)),
                  nearest)
            << "integer rounding, k=" << k << " c=" << c;
      }
    }
  }
}

TEST(SinglePrecisionCount, StopsAt2To24) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{16777215},
                              std::size_t{16777216}, std::size_t{16777217}, std::size_t{40000000}}) {
    // The count as the sequential loop forms it, from just below the limit.
    float count = static_cast<float>(n < 16777200 ? n : 16777200);
    for (std::size_t i = 16777200; i < n && i < 16777300; ++i) {
      count = static_cast<float>(static_cast<double>(count) + 1.0);
    }
    EXPECT_EQ(wb::fast::SinglePrecisionCount(n), count) << n;
  }
}

// Bgra32 pixels whose three channel bytes come from per-channel generators.
using ByteGen = std::function<std::uint8_t(std::size_t)>;
std::vector<std::uint8_t> Pixels(std::size_t pixels, const ByteGen& b, const ByteGen& g,
                                 const ByteGen& r) {
  std::vector<std::uint8_t> out(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    out[4 * i + 0] = b(i);
    out[4 * i + 1] = g(i);
    out[4 * i + 2] = r(i);
    out[4 * i + 3] = static_cast<std::uint8_t>(i * 37);
  }
  return out;
}

void ExpectSumsEqualSequential(const wb::fast::KernelSet& kernels,
                               const std::vector<std::uint8_t>& src) {
  const std::size_t pixels = src.size() / 4;
  std::array<float, 3> plain;
  std::array<std::uint64_t, 3> bytes{0, 0, 0};
  for (std::size_t c = 0; c < 3; ++c) {
    plain[c] = wb::fast::SumUnitScaleSequential(0.0f, src.data(), c, 0, pixels);
    for (std::size_t i = 0; i < pixels; ++i) bytes[c] += src[4 * i + c];
  }
  const wb::fast::ChannelSums fast =
      wb::fast::SumUnitScaleChannels(kernels, src.data(), pixels);
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(fast.single[c], plain[c]) << kernels.name << ": channel " << c << " of " << pixels
                                        << " pixels";
    EXPECT_EQ(fast.bytes[c], bytes[c]) << kernels.name << ": byte sum of channel " << c
                                       << " of " << pixels << " pixels";
  }
}

std::uint8_t Noise(std::size_t i) {
  std::uint32_t x = static_cast<std::uint32_t>(i) * 2654435761u;
  x ^= x >> 15;
  x *= 2246822519u;
  x ^= x >> 13;
  return static_cast<std::uint8_t>(x >> 24);
}

class UnitScaleSums : public wbtest::KernelSetTest {};
WB_INSTANTIATE_FOR_KERNEL_SETS(UnitScaleSums);

TEST_P(UnitScaleSums, MatchTheSequentialLoop) {
  struct Case {
    const char* name;
    std::size_t pixels;
    ByteGen b, g, r;
  };
  const Case cases[] = {
      {"random, several blocks and a tail", 3 * 1024 + 77, Noise,
       [](std::size_t i) { return Noise(i + 1); }, [](std::size_t i) { return Noise(i + 2); }},
      {"zeros, then bright: the sum starts late", 300000,
       [](std::size_t i) { return static_cast<std::uint8_t>(i < 150000 ? 0 : 250); },
       [](std::size_t i) { return static_cast<std::uint8_t>(i < 1000 ? 0 : Noise(i)); },
       [](std::size_t) { return std::uint8_t{255}; }},
      {"small addends on a large sum (fine grid, long runs)", 400000,
       [](std::size_t) { return std::uint8_t{1}; },
       [](std::size_t i) { return static_cast<std::uint8_t>(i % 3); },
       [](std::size_t i) { return static_cast<std::uint8_t>(i % 2 ? 255 : 1); }},
      {"one large value then small ones", 200000,
       [](std::size_t i) { return static_cast<std::uint8_t>(i == 0 ? 255 : 1); },
       [](std::size_t i) { return static_cast<std::uint8_t>(i % 256); },
       [](std::size_t i) { return static_cast<std::uint8_t>(255 - i % 256); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSumsEqualSequential(Kernels(), Pixels(c.pixels, c.b, c.g, c.r));
  }
}

TEST_P(UnitScaleSums, MatchTheSequentialLoopPastTwoTo24Pixels) {
  // White in blue reaches 2^24, where adding 1.0 is a tie on the grid of 2;
  // green and red cross every binade on the way up.
  const std::size_t pixels = (std::size_t{1} << 24) + 4099;
  ExpectSumsEqualSequential(Kernels(), Pixels(
      pixels, [](std::size_t) { return std::uint8_t{255}; },
      [](std::size_t i) { return static_cast<std::uint8_t>(i % 7 == 0 ? 255 : 254); }, Noise));
}

// ---- Fast methods against plain ones ---------------------------------------

class FastEqualsPlain : public wbtest::KernelSetTest {};
WB_INSTANTIATE_FOR_KERNEL_SETS(FastEqualsPlain);

TEST_P(FastEqualsPlain, RandomImagesOfEveryTailLength) {
  for (const WhiteBalanceMode mode : kAllModes) {
    for (std::int32_t w = 1; w <= 70; ++w) {
      ExpectFastEqualsPlain(Kernels(), mode, RandomBytes(4 * std::size_t(w), w), w, 1);
    }
    for (const auto& [w, h] : {std::pair{257, 3}, std::pair{33, 31}, std::pair{640, 480}}) {
      if (wbtest::SmallImagesOnly() && w * h > 10000) continue;
      ExpectFastEqualsPlain(Kernels(), mode, RandomBytes(4 * std::size_t(w) * h, w * h), w, h);
    }
  }
}

TEST_P(FastEqualsPlain, FlatAndExtremeImages) {
  struct Case {
    const char* name;
    ByteGen b, g, r;
  };
  const auto value = [](int v) { return [v](std::size_t) { return std::uint8_t(v); }; };
  const Case cases[] = {
      {"black", value(0), value(0), value(0)},
      {"white", value(255), value(255), value(255)},
      {"grey 1", value(1), value(1), value(1)},
      {"grey 103", value(103), value(103), value(103)},
      {"flat colour", value(10), value(200), value(90)},
      {"one channel zero", Noise, value(0), [](std::size_t i) { return Noise(i * 3); }},
      {"one channel flat", Noise, value(77), [](std::size_t i) { return Noise(i * 3); }},
      {"two values", [](std::size_t i) { return std::uint8_t(i % 2 ? 0 : 255); },
       [](std::size_t i) { return std::uint8_t(i % 3 ? 1 : 254); }, value(128)},
      {"mostly dark", [](std::size_t i) { return std::uint8_t(i % 97 == 0 ? 3 : 0); },
       [](std::size_t i) { return std::uint8_t(i % 50 == 0); }, value(2)},
      {"strong red", value(0), value(0), value(255)},
      {"strong red beside blue (negative Z)", [](std::size_t i) { return std::uint8_t(i % 3 ? 0 : 255); },
       [](std::size_t i) { return std::uint8_t(i % 7); },
       [](std::size_t i) { return std::uint8_t(i % 3 ? 255 : 0); }},
      {"ramp", [](std::size_t i) { return std::uint8_t(i); },
       [](std::size_t i) { return std::uint8_t(i / 3); },
       [](std::size_t i) { return std::uint8_t(255 - i); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{5, 1}, std::pair{2, 2}, std::pair{61, 19},
                               std::pair{512, 300}}) {
      if (wbtest::SmallImagesOnly() && w * h > 10000) continue;
      const auto src = Pixels(std::size_t(w) * h, c.b, c.g, c.r);
      for (const WhiteBalanceMode mode : kAllModes) {
        ExpectFastEqualsPlain(Kernels(), mode, src, w, h);
      }
    }
  }
}

TEST_P(FastEqualsPlain, Photographs) {
  // Real photographs (tests/data, with their sources): smooth gradients and
  // strong colours that random images do not have.
  for (const char* name : {"coffee.png", "astronaut.png"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(WB_TEST_DATA_DIR) + "/" + name;
    wbhost::Image image;
    std::string error;
    ASSERT_TRUE(wbhost::ReadImage(path, &image, &error)) << path << ": " << error;
    if (wbtest::SmallImagesOnly()) {
      // A band of rows from the middle, where both photographs have their
      // subject.
      const std::int32_t rows = std::min(image.height, 16);
      const std::size_t row = std::size_t(image.width) * wb::kBytesPerPixel;
      const std::size_t first = std::size_t(image.height - rows) / 2 * row;
      image.bgra.assign(image.bgra.begin() + static_cast<std::ptrdiff_t>(first),
                        image.bgra.begin() + static_cast<std::ptrdiff_t>(first + rows * row));
      image.height = rows;
    }
    for (const WhiteBalanceMode mode : kAllModes) {
      ExpectFastEqualsPlain(Kernels(), mode, image.bgra, image.width, image.height);
    }
  }
}

TEST_P(FastEqualsPlain, MoreThanTwoTo24Pixels) {
  // Counts stop at 2^24 and the sums are deep in coarse grids; a bright
  // image drives them to where 1.0 is a tie. One method per kind of sum (the
  // others share its fast code and differ only in constants, which the smaller
  // images above cover): byte channels, non-negative components, components
  // of either sign.
  const std::int32_t w = 4097, h = 4097;
  const auto src = Pixels(std::size_t(w) * h, [](std::size_t i) { return Noise(i) | 0x80; },
                          [](std::size_t) { return std::uint8_t{255}; },
                          [](std::size_t i) { return std::uint8_t(i % 5 ? 250 : 255); });
  for (const WhiteBalanceMode mode : {WhiteBalanceMode::kRgbGreyWorld,
                                      WhiteBalanceMode::kLmsGreyWorld,
                                      WhiteBalanceMode::kLumaChromaGrey}) {
    ExpectFastEqualsPlain(Kernels(), mode, src, w, h, /*inPlace=*/false);
  }
}

}  // namespace

namespace {

TEST(MatrixKernels, DifferenceRowGivesTheExactResultOfEveryQuotientPair) {
  // Luma-chroma's blue, (1, -1, 0): decided from the quotients, never by an
  // estimate, so it must equal the plain result everywhere: every pair of
  // small quotients, where the results fall between the clamps and 255 d
  // meets n exactly (q0 = 255, q1 = 0, ...), and pairs a few apart across the
  // whole range the write estimates take (|q| <= 127 * 1000), where the
  // quotients' singles are coarsest. With the centre 0 as well.
  const wb::Matrix3& inverse = wb::kLumaChromaMatrices.inverse;
  ASSERT_EQ(inverse[2][0], 1.0);
  ASSERT_EQ(inverse[2][1], -1.0);
  ASSERT_EQ(inverse[2][2], 0.0);
  std::uint64_t wrong = 0;
  const auto check = [&](std::int32_t q0, std::int32_t q1) {
    const float f0 = static_cast<float>(q0), f1 = static_cast<float>(q1);
    for (const double centre : {wb::kLumaChromaCentre, 0.0}) {
      const std::int32_t exact = wb::fast::ExactOutput(inverse, centre, 2, f0, f1, 0.0f);
      const std::int32_t got = wb::fast::DifferenceRowOutput(f0, f1);
      if (got != exact && ++wrong <= 10) {
        ADD_FAILURE() << "q " << q0 << " " << q1 << " centre " << centre << ": " << got
                      << ", exact " << exact;
      }
    }
  };
  for (std::int32_t q0 = -600; q0 <= 1200; ++q0) {
    for (std::int32_t q1 = -600; q1 <= 1200; ++q1) check(q0, q1);
  }
  for (std::int32_t q0 = -127000; q0 <= 127000; ++q0) {
    for (const std::int32_t n : {-1, 0, 1, 2, 3, 128, 254, 255, 256}) {
      if (q0 - n >= -127000) check(q0, q0 - n);
    }
  }
  EXPECT_EQ(wrong, 0u);
}

TEST(MatrixKernels, LevelTablesCoverEveryLevelAndHoldTheScalingStep) {
  // The write pass looks up each component's level in its table: a level
  // outside the bounds would read outside what was filled. Every method's
  // components over a grid of colours that holds every corner of the colour
  // cube (where the extreme levels are); and the entries for means of both
  // signs, small and at the extremes.
  float linear[256];
  for (int c = 0; c < 256; ++c) linear[c] = wb::CieLinear(static_cast<std::uint8_t>(c));
  using Components = std::array<float, 3> (*)(const std::uint8_t*);
  struct Case {
    const char* name;
    wb::fast::MatrixSetup setup;
    std::function<std::array<float, 3>(const std::uint8_t*)> components;
  };
  const auto matrix = [](const wb::MatrixPair& pair) {
    return [&pair](const std::uint8_t* p) { return wb::MatrixGreyComponents(pair.forward, p); };
  };
  const Case cases[] = {
      {"LMS", {wb::kLmsMatrices.forward, wb::kLmsMatrices.inverse, 0.0}, matrix(wb::kLmsMatrices)},
      {"XYZ D50", {wb::kXyzD50Matrices.forward, wb::kXyzD50Matrices.inverse, 0.0},
       matrix(wb::kXyzD50Matrices)},
      {"XYZ D65", {wb::kXyzD65Matrices.forward, wb::kXyzD65Matrices.inverse, 0.0},
       matrix(wb::kXyzD65Matrices)},
      {"CIE RGB XYZ",
       {wb::kCieRgbXyzMatrices.forward, wb::kCieRgbXyzMatrices.inverse, 0.0, linear},
       Components{wb::CieRgbXyzComponents}},
      {"luma-chroma",
       {wb::kLumaChromaMatrices.forward, wb::kLumaChromaMatrices.inverse, wb::kLumaChromaCentre},
       Components{wb::LumaChromaComponents}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wb::fast::LevelTables tables;
    ASSERT_TRUE(wb::fast::FindLevelBounds(c.setup, tables));
    std::int32_t least[3] = {1 << 30, 1 << 30, 1 << 30}, most[3] = {-(1 << 30), -(1 << 30), -(1 << 30)};
    const auto levels = [](int step) {
      std::vector<std::uint8_t> v;
      for (int x = 0; x < 255; x += step) v.push_back(static_cast<std::uint8_t>(x));
      v.push_back(255);
      return v;
    };
    for (const std::uint8_t r : levels(3)) {
      for (const std::uint8_t g : levels(3)) {
        for (const std::uint8_t b : levels(3)) {
          const std::uint8_t pixel[4] = {b, g, r, 0};
          const std::array<float, 3> comp = c.components(pixel);
          for (std::size_t i = 0; i < 3; ++i) {
            const std::int32_t k = wb::ByteScale(comp[i]);
            least[i] = std::min(least[i], k);
            most[i] = std::max(most[i], k);
          }
        }
      }
    }
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_LE(tables.least[i], least[i]) << "component " << i;
      EXPECT_GE(tables.most[i], most[i]) << "component " << i;
    }
    for (const wb::ComponentMeans means :
         {wb::ComponentMeans{1, 1, 1}, wb::ComponentMeans{-1, 127, -3},
          wb::ComponentMeans{-802, 277, 802}}) {
      wb::fast::FillLevelTables(means, c.setup.centre, tables);
      for (std::size_t i = 0; i < 3; ++i) {
        for (std::int32_t k = tables.least[i]; k <= tables.most[i]; ++k) {
          ASSERT_EQ(tables.Of(i)[k], wb::ScaleLevelToTarget(k, means[i]) + c.setup.centre)
              << "component " << i << " level " << k << " mean " << means[i];
        }
      }
    }
  }
}

class MatrixComponentSums : public wbtest::KernelSetTest {};
WB_INSTANTIATE_FOR_KERNEL_SETS(MatrixComponentSums);

TEST_P(MatrixComponentSums, MatchTheSequentialLoop) {
  // The sums decide the means; an error of one unit in a sum seldom shows in
  // the output, so they are compared here directly. Images long enough for the
  // sums to reach the coarse grids (from 2^16), with pixels whose component is
  // exactly halfway on the grid of 1/128 (ties, where the sum's own rounding
  // decides) strewn through noise, and a smooth ramp.
  float linear[256];
  for (int c = 0; c < 256; ++c) linear[c] = wb::CieLinear(static_cast<std::uint8_t>(c));
  struct Method {
    const char* name;
    wb::fast::MatrixSetup setup;
    std::array<float, 3> (*components)(const std::uint8_t*);
  };
  const Method methods[] = {
      {"LMS", {wb::kLmsMatrices.forward, wb::kLmsMatrices.inverse, 0.0},
       [](const std::uint8_t* p) { return wb::MatrixGreyComponents(wb::kLmsMatrices.forward, p); }},
      {"XYZ D50", {wb::kXyzD50Matrices.forward, wb::kXyzD50Matrices.inverse, 0.0},
       [](const std::uint8_t* p) { return wb::MatrixGreyComponents(wb::kXyzD50Matrices.forward, p); }},
      {"XYZ D65", {wb::kXyzD65Matrices.forward, wb::kXyzD65Matrices.inverse, 0.0},
       [](const std::uint8_t* p) { return wb::MatrixGreyComponents(wb::kXyzD65Matrices.forward, p); }},
      {"CIE RGB XYZ",
       {wb::kCieRgbXyzMatrices.forward, wb::kCieRgbXyzMatrices.inverse, 0.0, linear},
       wb::CieRgbXyzComponents},
      {"luma-chroma",
       {wb::kLumaChromaMatrices.forward, wb::kLumaChromaMatrices.inverse, wb::kLumaChromaCentre},
       wb::LumaChromaComponents},
  };
  // (R, G, B) whose LMS S, XYZ D50 X and XYZ D65 Y, times 128, are halfway
  // between two integers.
  const std::uint8_t ties[3][3] = {{1, 151, 240}, {1, 208, 15}, {1, 212, 8}};
  struct Image {
    const char* name;
    std::vector<std::uint8_t> pixels;
  };
  // (Small images: long enough for the brighter components' sums to pass
  // 2^16; five pixels past whole blocks and whole vectors, for the last
  // block's partial step.)
  const std::size_t n = (wbtest::SmallImagesOnly() ? 160000 : 400000) + 5;
  const Image images[] = {
      {"noise with ties", Pixels(
                              n,
                              [&](std::size_t i) { return i % 37 == 5 ? ties[i % 3][2] : Noise(i); },
                              [&](std::size_t i) { return i % 37 == 5 ? ties[i % 3][1] : Noise(i + 7); },
                              [&](std::size_t i) { return i % 37 == 5 ? ties[i % 3][0] : Noise(i + 9); })},
      {"ramp", Pixels(
                   n, [](std::size_t i) { return static_cast<std::uint8_t>(i / 1563); },
                   [](std::size_t i) { return static_cast<std::uint8_t>(i / 3 % 256); },
                   [](std::size_t i) { return static_cast<std::uint8_t>(255 - i % 256); })},
  };
  for (const Method& m : methods) {
    SCOPED_TRACE(m.name);
    wb::fast::ChannelValues values;
    wb::fast::FillChannelValues(m.setup, values);
    for (const Image& image : images) {
      SCOPED_TRACE(image.name);
      std::array<float, 3> expected{0.0f, 0.0f, 0.0f};
      for (std::size_t i = 0; i < n; ++i) {
        const std::array<float, 3> c = m.components(&image.pixels[4 * i]);
        for (std::size_t j = 0; j < 3; ++j) {
          expected[j] = static_cast<float>(static_cast<double>(expected[j]) + c[j]);
        }
      }
      const wb::fast::MatrixSums sums =
          wb::fast::MatrixComponentSums(Kernels(), m.setup, values, image.pixels.data(), n);
      for (std::size_t j = 0; j < 3; ++j) {
        EXPECT_EQ(sums.single[j], expected[j]) << GetParam() << ": component " << j;
      }
      // The channel sums that bound the exact sums: the bytes (R, G, B)
      // exactly; for CIE RGB XYZ the linear values' sums, within the error
      // they declare.
      const std::size_t byteOf[3] = {wb::kRed, wb::kGreen, wb::kBlue};
      for (std::size_t j = 0; j < 3; ++j) {
        std::uint64_t bytes = 0;
        wb::TrueSum linearSum;
        for (std::size_t i = 0; i < n; ++i) {
          const std::uint8_t byte = image.pixels[4 * i + byteOf[j]];
          bytes += byte;
          linearSum.Add(linear[byte]);
        }
        if (m.setup.linear == nullptr) {
          EXPECT_EQ(sums.bytes[j], bytes) << GetParam() << ": channel " << j;
        } else {
          // Formed in the kernel: exact, rounded once; else from byte counts.
          if (sums.linearFromKernel) {
            EXPECT_EQ(sums.linear[j], linearSum.RoundedToDouble())
                << GetParam() << ": channel " << j;
            EXPECT_GE(sums.linearError, static_cast<double>(n) * 0x1p-53);
          } else {
            EXPECT_LE(std::fabs(sums.linear[j] - linearSum.RoundedToDouble()), sums.linearError)
                << GetParam() << ": channel " << j;
          }
          EXPECT_LT(sums.linearError, 1e-3);
        }
      }
    }
  }
}

TEST(MatrixKernels, SingleAddEqualsDoubleRounded) {
  // The fast sequential sums add in single precision; the definition adds in
  // double and rounds to single. Pairs of every sign and of exponents apart by
  // 0 to 40 (where one rounding and two could differ: results halfway between
  // two singles, or just beside halfway), with random significands, and the
  // halfway cases themselves.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const auto check = [](float a, float b) {
    volatile float va = a, vb = b;
    const float single = va + vb;
    const float twice = static_cast<float>(static_cast<double>(va) + static_cast<double>(vb));
    ASSERT_EQ(std::bit_cast<std::uint32_t>(single), std::bit_cast<std::uint32_t>(twice))
        << a << " + " << b;
  };
  for (int n = 0; n < 4000000; ++n) {
    const std::uint64_t r = next();
    const std::uint32_t exponentA = 100 + static_cast<std::uint32_t>(r % 40);
    const std::uint32_t exponentB = exponentA - static_cast<std::uint32_t>((r >> 8) % 41);
    const std::uint32_t a = ((r >> 16) & 0x80000000u) | (exponentA << 23) | ((r >> 20) & 0x7FFFFFu);
    const std::uint32_t b = ((r >> 17) & 0x80000000u) | (exponentB << 23) | ((r >> 40) & 0x7FFFFFu);
    check(std::bit_cast<float>(a), std::bit_cast<float>(b));
  }
  // a + b exactly halfway between two singles, and a hair either side.
  for (int n = 0; n < 100000; ++n) {
    const float a = std::bit_cast<float>(0x3F800000u | static_cast<std::uint32_t>(next() & 0x7FFFFFu));
    const float halfUnit = std::ldexp(1.0f, -24);
    for (const float b : {halfUnit, -halfUnit, std::nextafter(halfUnit, 1.0f),
                          std::nextafter(halfUnit, 0.0f), 3 * halfUnit, -3 * halfUnit}) {
      check(a, b);
    }
  }
}

TEST(MatrixKernels, ProductByInverse255RoundsToSingleLikeTheQuotient) {
  // Every quotient (k * 127) / mean with |k| <= 1024, and every byte.
  for (std::int32_t q = -127 * 1024; q <= 127 * 1024; ++q) {
    ASSERT_EQ(static_cast<float>(q * wb::fast::kInverse255), static_cast<float>(q / 255.0)) << q;
  }
}

}  // namespace

namespace {

float FloatFromBits(std::uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

TEST(CieCompressionEstimate, ErrorStaysInsideItsMarginOnTheTopBinades) {
  // The exhaustive check over every float is in the large tests; here a
  // stride through [1/4, 1.01], where the estimate is largest and so is its
  // error (the polynomial's error is relative): a margin narrower than the
  // error, with room for another C library's pow, fails here.
  const auto scale = [](std::uint32_t i) { return wb::fast::cie::kExponentScales.value[i]; };
  double largest = 0.0;
  for (std::uint32_t bits = std::bit_cast<std::uint32_t>(0.25f);
       bits <= std::bit_cast<std::uint32_t>(1.01f); bits += 61) {
    const float o = std::bit_cast<float>(bits);
    const float a = wb::fast::cie::CompressionEstimate<float>(bits, scale);
    const float p = static_cast<float>(std::pow(static_cast<double>(o), 0.45454543828964233));
    if (a < 255.5f) largest = std::fmax(largest, std::fabs(a - 255.0 * p));
    const std::int32_t byEstimate = wb::fast::CompressionByEstimate(o);
    if (byEstimate >= 0) {
      ASSERT_EQ(byEstimate, wb::CieCompressedByte(o)) << o;
    }
  }
  std::printf("compression estimate on [1/4, 1.01]: largest error %.3g (margin %.3g)\n", largest,
              double{wb::fast::cie::kCompressionMargin});
  EXPECT_LT(largest + 255.0 / 16777216, wb::fast::cie::kCompressionMargin);
}

TEST(CompressionSteps, GiveTheCompressedByteAroundEveryStepAndAcrossTheRange) {
  // The whole range is checked by tests/compression_check.cpp (every float); here
  // every float within 2048 of each step, and a stride through the rest. The
  // write pass's compression estimate likewise (its exhaustive check is in
  // the large tests): near a step its estimate lies near a whole number, so a
  // margin too narrow for its error decides a wrong byte there first.
  wb::fast::CompressionSteps steps;
  ASSERT_TRUE(steps.Build());
  std::uint32_t largest;
  const float limit = wb::fast::CompressionSteps::kLargest;
  std::memcpy(&largest, &limit, sizeof largest);
  const auto check = [&](std::uint32_t bits) {
    const float o = FloatFromBits(bits);
    const std::int32_t exact = wb::CieCompressedByte(o);
    ASSERT_EQ(steps.Byte(o), exact) << o;
    const std::int32_t byEstimate = wb::fast::CompressionByEstimate(o);
    if (byEstimate >= 0) {
      ASSERT_EQ(byEstimate, exact) << o;
    }
  };
  std::uint32_t stepAt = 0;
  const std::uint32_t one = 0x3F800000u;
  for (std::int32_t v = 1; v <= 255; ++v) {
    // Where the compression first reaches v, searched between the last step
    // and 1.0 (positive floats order like their bits).
    std::uint32_t lo = stepAt, hi = one;
    while (hi - lo > 1) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      (wb::CieCompressedByte(FloatFromBits(mid)) >= v ? hi : lo) = mid;
    }
    stepAt = hi;
    for (std::uint32_t b = stepAt - std::min<std::uint32_t>(stepAt, 8192); b < stepAt + 2048; ++b) {
      check(b);
    }
  }
  for (std::uint32_t bits = 0; bits < largest; bits += 4099) {
    check(bits);
    check(bits | 0x80000000u);
  }
  for (const float special : {0.0f, -0.0f, 1.0f, 1.0000001f, 300.0f, -1e-30f}) {
    std::uint32_t b;
    std::memcpy(&b, &special, sizeof b);
    check(b);
  }
}

}  // namespace
