// The integer lanes of the write pass of LMS, XYZ D50 and XYZ D65
// (engine/fast/integer_levels.h, IntegerLevels) against the exact steps they
// stand for, over their whole domains: every colour for the level estimate
// of each forward row. Integer
// arithmetic, a second or two, so they run with the quick tests: a bound made
// one unit too tight fails here.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "engine/fast/integer_levels.h"
#include "engine/fast/write_estimates.h"
#include "engine/grey_world.h"
#include "engine/image.h"
#include "engine/methods.h"

namespace {

using wb::fast::IntegerLevels;

struct Method {
  const char* name;
  const wb::MatrixPair& pair;
};

const Method kMethods[] = {
    {"LMS", wb::kLmsMatrices},
    {"XYZ D50", wb::kXyzD50Matrices},
    {"XYZ D65", wb::kXyzD65Matrices},
};

IntegerLevels LevelsFor(const Method& m) {
  IntegerLevels n{};
  EXPECT_TRUE(wb::fast::MakeIntegerLevels(m.pair.forward, 0.0, n)) << m.name;
  return n;
}

// For every colour and row, each part of the bound h holds and is reached
// to within one unit, so a part one unit tighter fails here:
// |E + beta - 2^s F.X| <= hw (F.X in double: its error, below 2^-40 here, is
// far from moving a whole number), |2^s (F.X - 255 c)| <= hr (c the component
// as the plain pass forms it); and where the estimate decides, G >> s is the
// plain level.
TEST(IntegerLanes, LevelEstimateDecidesEveryColour) {
  for (const Method& m : kMethods) {
    const IntegerLevels n = LevelsFor(m);
    wb::fast::LevelWeights weights[3];
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(wb::fast::MakeLevelWeights(m.pair.forward[i], weights[i]));
    }
    std::uint64_t undecided = 0, wrong = 0;
    double largestWeights[3] = {0.0, 0.0, 0.0}, largestRounding[3] = {0.0, 0.0, 0.0};
    for (int r = 0; r < 256; ++r) {
      for (int g = 0; g < 256; ++g) {
        for (int b = 0; b < 256; ++b) {
          std::uint8_t pixel[4] = {};
          pixel[wb::kRed] = static_cast<std::uint8_t>(r);
          pixel[wb::kGreen] = static_cast<std::uint8_t>(g);
          pixel[wb::kBlue] = static_cast<std::uint8_t>(b);
          const std::array<float, 3> c = wb::MatrixGreyComponents(m.pair.forward, pixel);
          for (std::size_t i = 0; i < 3; ++i) {
            const std::int32_t e = wb::fast::IntegerLevelEstimate(n, i, r, g, b);
            const double scale = n.mask[i] + 1.0;
            const auto& f = m.pair.forward[i];
            const double real = (f[0] * r + f[1] * g + f[2] * b) * scale;
            const double h = n.room[i] / 2;
            largestWeights[i] = std::fmax(largestWeights[i], std::fabs(e - h - real));
            largestRounding[i] = std::fmax(
                largestRounding[i], std::fabs(real - static_cast<double>(c[i]) * 255.0 * scale));
            if (!wb::fast::IntegerLevelDecides(n, i, e)) {
              ++undecided;
            } else if ((e >> n.shift[i]) != wb::ByteScale(c[i])) {
              if (++wrong <= 10) {
                ADD_FAILURE() << m.name << " component " << i << " at R " << r << " G " << g
                              << " B " << b << ": estimate " << e << ", level "
                              << wb::ByteScale(c[i]);
              }
            }
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0u) << m.name;
    for (std::size_t i = 0; i < 3; ++i) {
      const wb::fast::LevelWeights& w = weights[i];
      EXPECT_EQ(n.room[i], 2 * (w.weightBound + w.roundingBound)) << m.name << " " << i;
      EXPECT_LE(largestWeights[i], w.weightBound) << m.name << " component " << i;
      EXPECT_GT(largestWeights[i], w.weightBound - 1) << m.name << " component " << i;
      EXPECT_LE(largestRounding[i], w.roundingBound) << m.name << " component " << i;
      EXPECT_GT(largestRounding[i], w.roundingBound - 1) << m.name << " component " << i;
      std::printf("%s component %zu: shift %d, bound %d + %d, largest errors %.3f and %.3f\n",
                  m.name, i, w.shift, w.weightBound, w.roundingBound, largestWeights[i],
                  largestRounding[i]);
    }
    std::printf("%s: undecided %.3g%% of the levels\n", m.name,
                100.0 * static_cast<double>(undecided) / (3.0 * 16777216.0));
  }
}

// Where the lanes do not apply: a centred method, a negative forward entry.
TEST(IntegerLanes, RefusedWhereTheirConditionsFail) {
  IntegerLevels n{};
  EXPECT_FALSE(wb::fast::MakeIntegerLevels(wb::kLumaChromaMatrices.forward, 0.5, n));
  wb::Matrix3 negative = wb::kLmsMatrices.forward;
  negative[1][2] = -0.01;
  EXPECT_FALSE(wb::fast::MakeIntegerLevels(negative, 0.0, n));
}

}  // namespace
