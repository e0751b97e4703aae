// The single-precision estimates of the matrix methods (engine/fast/
// write_estimates.h for the write pass, engine/fast/sum_estimates.h for the
// component sums) against the exact steps they stand for: wherever an
// estimate says it decides, its whole number must be the exact one.
// Exhaustive where the inputs can be enumerated (every colour for the levels
// and the sums' components, every mean and level for the quotients, every
// level triple of the uncentred methods for the results); the results of the
// centred method, whose level triples are too many, on a dense sample.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "engine/fast/sum_estimates.h"
#include "engine/fast/write_estimates.h"
#include "engine/grey_world.h"
#include "engine/image.h"
#include "engine/methods.h"

namespace {

using wb::fast::WriteEstimates;

struct Method {
  const char* name;
  const wb::MatrixPair& pair;
  double centre;
  std::array<float, 3> (*components)(const wb::Matrix3&, const std::uint8_t*);
};

std::array<float, 3> UnitComponents(const wb::Matrix3& forward, const std::uint8_t* pixel) {
  return wb::MatrixGreyComponents(forward, pixel);
}
std::array<float, 3> CentredComponents(const wb::Matrix3&, const std::uint8_t* pixel) {
  return wb::LumaChromaComponents(pixel);
}

const Method kMethods[] = {
    {"LMS", wb::kLmsMatrices, 0.0, UnitComponents},
    {"XYZ D50", wb::kXyzD50Matrices, 0.0, UnitComponents},
    {"XYZ D65", wb::kXyzD65Matrices, 0.0, UnitComponents},
    {"luma-chroma", wb::kLumaChromaMatrices, wb::kLumaChromaCentre, CentredComponents},
};

// Levels every component of the four methods stays within (the largest,
// luma-chroma's red-green mix, reaches about -803 and 803).
constexpr std::int32_t kLeast = -810, kMost = 810;

WriteEstimates EstimatesFor(const Method& m, const wb::ComponentMeans& means,
                            const std::int32_t (&least)[3], const std::int32_t (&most)[3]) {
  WriteEstimates w{};
  EXPECT_TRUE(wb::fast::MakeWriteEstimates(m.pair.forward, m.pair.inverse, m.centre, means,
                                           least, most, w))
      << m.name;
  return w;
}

TEST(MatrixEstimates, LevelAndSumEstimatesDecideEveryColour) {
  const wb::ComponentMeans anyMeans = {127, 127, 127};
  const std::int32_t least[3] = {kLeast, kLeast, kLeast}, most[3] = {kMost, kMost, kMost};
  for (const Method& m : kMethods) {
    const WriteEstimates w = EstimatesFor(m, anyMeans, least, most);
    wb::fast::SumEstimates sums{};
    wb::fast::MakeSumEstimates(m.pair.forward, m.centre, sums);
    std::uint64_t undecided = 0, wrong = 0;
    double largestError = 0.0, largestSumError = 0.0;
    for (int r = 0; r < 256; ++r) {
      for (int g = 0; g < 256; ++g) {
        for (int b = 0; b < 256; ++b) {
          std::uint8_t pixel[4] = {};
          pixel[wb::kRed] = static_cast<std::uint8_t>(r);
          pixel[wb::kGreen] = static_cast<std::uint8_t>(g);
          pixel[wb::kBlue] = static_cast<std::uint8_t>(b);
          const std::array<float, 3> c = m.components(m.pair.forward, pixel);
          const float fr = static_cast<float>(r), fg = static_cast<float>(g),
                      fb = static_cast<float>(b);
          for (std::size_t i = 0; i < 3; ++i) {
            // The sums' estimate: its bound, which proves every grid, and
            // the decisions on the finest grid.
            const float unit = wb::fast::EstimateOnGrid(sums, i, 0, fr, fg, fb);
            largestSumError = std::fmax(largestSumError, std::fabs(unit - static_cast<double>(c[i])));
            for (const int k : {wb::fast::kMaxSumGrid}) {
              const float e = wb::fast::EstimateOnGrid(sums, i, k, fr, fg, fb);
              const double exact = std::ldexp(static_cast<double>(c[i]), k);
              if (wb::fast::GridEstimateDecides(sums, e, k) &&
                  (std::nearbyint(e) != std::nearbyint(exact) ||
                   std::fabs(exact - std::nearbyint(exact)) == 0.5)) {
                if (++wrong <= 10) {
                  ADD_FAILURE() << m.name << " component " << i << " grid " << k << " at R "
                                << r << " G " << g << " B " << b << ": estimate " << e;
                }
              }
            }
            const float e = wb::fast::EstimateLevel(w, i, static_cast<float>(r),
                                                    static_cast<float>(g), static_cast<float>(b));
            largestError = std::fmax(largestError, std::fabs(e - static_cast<double>(c[i]) * 255.0));
            if (!wb::fast::LevelEstimateDecides(e)) {
              ++undecided;
            } else if (static_cast<std::int32_t>(std::trunc(e)) != wb::ByteScale(c[i])) {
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
    // The margin must leave room: the largest error at most half of it.
    EXPECT_LE(largestError, wb::fast::kLevelEstimateMargin / 2) << m.name;
    EXPECT_LE(largestSumError, sums.error / 2) << m.name;
    std::printf("%s levels: largest error %.3g, undecided %.3g%%; sums: largest error %.3g\n",
                m.name, largestError,
                100.0 * static_cast<double>(undecided) / (3.0 * 16777216.0), largestSumError);
  }
}

TEST(MatrixEstimates, ReciprocalGivesEveryQuotient) {
  for (std::int32_t mean = -1000; mean <= 1000; ++mean) {
    if (mean == 0) continue;
    const float r = wb::fast::QuotientReciprocal(mean);
    for (std::int32_t k = -1000; k <= 1000; ++k) {
      ASSERT_EQ(wb::fast::QuotientByReciprocal(static_cast<float>(k), r),
                static_cast<float>((k * wb::kGreyTarget) / mean))
          << "mean " << mean << " level " << k;
    }
  }
}

TEST(MatrixEstimates, SingleQuotientBy255RoundsLikeTheDoubleOne) {
  for (std::int32_t q = -127 * 1000; q <= 127 * 1000; ++q) {
    ASSERT_EQ(wb::fast::ScaledQuotient(static_cast<float>(q)), static_cast<float>(q / 255.0)) << q;
  }
}

// The result estimate over the quotients of the level triples given by
// `next` (which fills k and says whether there is one): within its bound of
// 255 * o everywhere, and, where it decides, the exact clamped result.
template <typename NextLevels>
void CheckOutputs(const Method& m, const wb::ComponentMeans& means,
                  const std::int32_t (&least)[3], const std::int32_t (&most)[3],
                  NextLevels next) {
  const WriteEstimates w = EstimatesFor(m, means, least, most);
  std::uint64_t cases = 0, undecided = 0, wrong = 0;
  std::array<std::int32_t, 3> k{};
  while (next(k)) {
    float q[3];
    for (std::size_t i = 0; i < 3; ++i) {
      q[i] = static_cast<float>((k[i] * wb::kGreyTarget) / means[i]);
    }
    const float room = wb::fast::OutputRoom(w, q[0], q[1], q[2]);
    const double margin = 0.5 - static_cast<double>(room);
    for (std::size_t j = 0; j < 3; ++j) {
      ++cases;
      const float y = wb::fast::EstimateOutput(w, j, q[0], q[1], q[2]);
      const auto scaled = [&m](float qi) {
        return static_cast<double>(static_cast<float>(qi / 255.0)) + m.centre;
      };
      const float o = wb::MatrixRow(m.pair.inverse, j, scaled(q[0]), scaled(q[1]), scaled(q[2]));
      const double error = std::fabs(y - static_cast<double>(o) * 255.0);
      std::int32_t v = 0;
      const bool decides = wb::fast::OutputEstimateDecides(y, room, v);
      const std::int32_t exact = wb::fast::ExactOutput(m.pair.inverse, m.centre, j, q[0], q[1], q[2]);
      if (!decides) ++undecided;
      if (error > margin || (decides && v != exact)) {
        if (++wrong <= 10) {
          ADD_FAILURE() << m.name << " means " << means[0] << " " << means[1] << " " << means[2]
                        << " levels " << k[0] << " " << k[1] << " " << k[2] << " channel " << j
                        << ": estimate " << y << " margin " << margin << " exact " << exact
                        << " 255 o " << static_cast<double>(o) * 255.0;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
  std::printf("%s means %d %d %d: %llu results, undecided %.3g%%\n", m.name, means[0], means[1],
              means[2], static_cast<unsigned long long>(cases),
              100.0 * static_cast<double>(undecided) / static_cast<double>(cases));
}

TEST(MatrixEstimates, OutputEstimateDecidesEveryResultOfTheUncentredMethods) {
  // Every level triple the components can reach (0 to 277 with D65's Z, one
  // more on each side), under the extreme means and typical ones.
  const std::int32_t least[3] = {-1, -1, -1}, most[3] = {280, 280, 280};
  const wb::ComponentMeans meanTable[] = {{1, 1, 1}, {46, 42, 23}, {245, 255, 277}};
  for (int m = 0; m < 3; ++m) {
    for (const wb::ComponentMeans& means : meanTable) {
      bool started = false;
      CheckOutputs(kMethods[m], means, least, most, [&](std::array<std::int32_t, 3>& k) {
        if (!started) {
          k = {least[0], least[1], least[2]};
          started = true;
          return true;
        }
        for (std::size_t i = 0; i < 3; ++i) {
          if (++k[i] <= most[i]) return true;
          k[i] = least[i];
        }
        return false;
      });
    }
  }
}

TEST(MatrixEstimates, OutputEstimateDecidesResultsOfTheCentredMethod) {
  // Means of either sign, small ones (large quotients) included; levels drawn
  // over the whole range, and every level near 0 where the results fall
  // between the clamps.
  const Method& m = kMethods[3];
  const std::int32_t least[3] = {kLeast, kLeast, kLeast}, most[3] = {kMost, kMost, kMost};
  const wb::ComponentMeans meanTable[] = {
      {1, 23, 82}, {-3, -1, -17}, {1, 1, 1}, {-1, 1, -1}, {200, -150, 400}, {-802, 802, 5}};
  for (const wb::ComponentMeans& means : meanTable) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<std::int32_t> level(kLeast, kMost);
    std::uniform_int_distribution<std::int32_t> small(-40, 40);
    std::uint64_t n = 0;
    CheckOutputs(m, means, least, most, [&](std::array<std::int32_t, 3>& k) {
      if (n++ == 4000000) return false;
      for (std::size_t i = 0; i < 3; ++i) k[i] = (n % 2 == 0) ? level(random) : small(random);
      return true;
    });
  }
}

}  // namespace
