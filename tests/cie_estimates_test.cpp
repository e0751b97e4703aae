// The single-precision estimates of CIE RGB XYZ's write pass
// (engine/fast/cie_estimates.h) against the exact steps they stand for:
// wherever an estimate says it decides, its whole number must be the exact
// one. Exhaustive: every float of [2^-24, 256) for the compression (against the
// compression itself, pow and all), every colour for the levels, every mean
// for the per-call conditions.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "engine/fast/cie_estimates.h"
#include "engine/fast/matrix_setup.h"
#include "engine/grey_world.h"
#include "engine/methods.h"

namespace {

using wb::fast::CompressionByEstimate;

// Every float natively; every 16th under the emulator of the cross build,
// where the C library's pow is some fifteen times slower (tests/CMakeLists.txt).
#if defined(WB_ESTIMATE_FLOAT_STRIDE)
constexpr std::uint32_t kFloatStride = WB_ESTIMATE_FLOAT_STRIDE;
#else
constexpr std::uint32_t kFloatStride = 1;
#endif

TEST(CieCompressionEstimate, DecidesOnlyTheCompressedByteOnEveryFloatItEstimates) {
  const auto scale = [](std::uint32_t i) { return wb::fast::cie::kExponentScales.value[i]; };
  std::uint64_t undecided = 0, wrong = 0;
  double largest = 0.0;  // |a - 255 p| where a is below the cap
  const std::uint32_t low = wb::fast::cie::kLowBits, cap = wb::fast::cie::kCapBits;
  std::uint64_t checked = 0;
  for (std::uint32_t bits = low; bits <= cap; bits += kFloatStride) {
    ++checked;
    const float o = std::bit_cast<float>(bits);
    const std::int32_t exact = wb::CieCompressedByte(o);
    const std::int32_t byEstimate = CompressionByEstimate(o);
    if (byEstimate < 0) {
      ++undecided;
    } else if (byEstimate != exact && ++wrong <= 10) {
      ADD_FAILURE() << "at " << o << ": " << byEstimate << " instead of " << exact;
    }
    const float a = wb::fast::cie::CompressionEstimate<float>(bits, scale);
    const float p = static_cast<float>(std::pow(static_cast<double>(o), 0.45454543828964233));
    if (a < 255.5f) largest = std::fmax(largest, std::fabs(a - 255.0 * p));
  }
  EXPECT_EQ(wrong, 0u);
  const double floats = static_cast<double>(checked);
  std::printf(
      "compression estimate, every %u float(s): largest error %.3g (margin %.3g), %.3f%% "
      "undecided\n",
      static_cast<unsigned>(kFloatStride), largest, double{wb::fast::cie::kCompressionMargin},
      100.0 * undecided / floats);
  // Room for the pow of another C library (a unit in the last place of p
  // moves 255 p by at most 255 * 2^-24).
  EXPECT_LT(largest + 255.0 / 16777216, wb::fast::cie::kCompressionMargin);
  // The estimate is worth its cost only if it decides nearly everything.
  EXPECT_LT(undecided / floats, 0.01);
}

TEST(CieCompressionEstimate, OutsideItsRangeGivesTheFixedBytesOrLeavesThemOpen) {
  struct Case {
    float o;
    std::int32_t byte;  // -1: left to the exact compression
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {0.0f, 0},           {-0.0f, 0},          {-0.5f, 0},
      {-2000.0f, 0},       {-inf, 0},           {-nan, 0},
      {std::ldexp(1.0f, -25), 0},               {std::nextafter(std::ldexp(1.0f, -24), 0.0f), 0},
      {1.5f, 255},         {255.0f, 255},       {256.0f, 255},
      {300.0f, 255},       {std::nextafter(1024.0f, 0.0f), 255},
      {1024.0f, -1},       {inf, -1},           {nan, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompressionByEstimate(c.o), c.byte) << c.o;
    // And where it gives a byte, the compression agrees.
    if (c.byte >= 0) {
      EXPECT_EQ(wb::CieCompressedByte(c.o), c.byte) << c.o;
    }
  }
}

// The linear values, the estimates and the levels' reach of a call.
struct CieCall {
  float linear[256];
  wb::fast::LevelTables levels;
  CieCall() {
    for (int c = 0; c < 256; ++c) linear[c] = wb::CieLinear(static_cast<std::uint8_t>(c));
    const wb::fast::MatrixSetup setup{wb::kCieRgbXyzMatrices.forward,
                                      wb::kCieRgbXyzMatrices.inverse, 0.0, linear, nullptr};
    EXPECT_TRUE(wb::fast::FindLevelBounds(setup, levels));
  }
  bool Make(const wb::ComponentMeans& means, wb::fast::CieWriteEstimates& w) const {
    return wb::fast::MakeCieWriteEstimates(wb::kCieRgbXyzMatrices.forward, linear, means,
                                           levels.least, levels.most, w);
  }
};

TEST(CieLevelEstimate, DecidesOnlyTheExactLevelForEveryColourWithinItsBound) {
  const CieCall call;
  wb::fast::CieWriteEstimates w{};
  ASSERT_TRUE(call.Make({64, 60, 62}, w));
  const wb::Matrix3& forward = wb::kCieRgbXyzMatrices.forward;
  std::uint64_t undecided = 0, wrong = 0;
  double largest[3] = {0.0, 0.0, 0.0};
  std::uint8_t pixel[4] = {0, 0, 0, 0};
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        pixel[wb::kRed] = static_cast<std::uint8_t>(r);
        pixel[wb::kGreen] = static_cast<std::uint8_t>(g);
        pixel[wb::kBlue] = static_cast<std::uint8_t>(b);
        for (std::size_t i = 0; i < 3; ++i) {
          const float e = wb::fast::CieLevelEstimate(w, i, call.linear[r], call.linear[g],
                                                     call.linear[b]);
          const float c = wb::MatrixRow(forward, i, call.linear[r], call.linear[g],
                                        call.linear[b]);
          largest[i] = std::fmax(largest[i], std::fabs(e - 255.0 * c));
          const float nearest = std::nearbyint(e);
          if (nearest != 0.0f && std::fabs(e - nearest) <= wb::fast::kLevelEstimateMargin) {
            ++undecided;
            continue;
          }
          const std::int32_t exact = wb::fast::CieExactLevel(forward, call.linear, i, pixel);
          if (static_cast<std::int32_t>(e) != exact && ++wrong <= 10) {
            ADD_FAILURE() << "colour " << r << "," << g << "," << b << " component " << i
                          << ": " << e << " for level " << exact;
          }
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_LT(largest[i], wb::fast::CieLevelBound(forward, i)) << "component " << i;
    std::printf("level estimate, component %zu: largest error %.3g (bound %.3g)\n", i,
                largest[i], wb::fast::CieLevelBound(forward, i));
  }
  std::printf("level estimate: %.4f%% undecided\n", 100.0 * undecided / (3.0 * (1 << 24)));
}

// The estimated pass serves every call with non-zero means: the quotients by
// reciprocal and the scaled values by product hold for every mean.
TEST(CieWriteEstimates, ApplyToEveryMean) {
  const CieCall call;
  for (std::int32_t mean = 1; mean <= 255; ++mean) {
    wb::fast::CieWriteEstimates w{};
    EXPECT_TRUE(call.Make({mean, mean, mean}, w)) << "mean " << mean;
  }
  wb::fast::CieWriteEstimates w{};
  EXPECT_FALSE(call.Make({64, 0, 62}, w));
}

}  // namespace
