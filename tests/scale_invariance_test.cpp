// A photograph and its pixel-replicated copies (each pixel repeated k x k
// times, up to some 47 megapixels) have the same true means: the exact sum of
// the copy is k^2 times the original's, over k^2 times the pixels. Every
// mean-based method must use means within one level of those true means on
// every copy, and the fast version with every kernel set must write what the
// plain version writes. (With the single-precision statistics alone, the
// copies from a few megapixels on were corrected by means many levels off.)
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/channel_means.h"
#include "engine/grey_world.h"
#include "engine/methods.h"
#include "engine/process.h"
#include "host/lib/image.h"
#include "tests/support/differential.h"

namespace {

using wb::WhiteBalanceMode;
using Components = std::array<float, 3> (*)(const std::uint8_t*);
using MeansOf = wb::ComponentMeans (*)(const std::uint8_t*, std::int32_t, std::int32_t);

std::array<float, 3> Lms(const std::uint8_t* p) {
  return wb::MatrixGreyComponents(wb::kLmsMatrices.forward, p);
}
std::array<float, 3> XyzD50(const std::uint8_t* p) {
  return wb::MatrixGreyComponents(wb::kXyzD50Matrices.forward, p);
}
std::array<float, 3> XyzD65(const std::uint8_t* p) {
  return wb::MatrixGreyComponents(wb::kXyzD65Matrices.forward, p);
}
wb::ComponentMeans LmsMeans(const std::uint8_t* s, std::int32_t w, std::int32_t h) {
  return wb::MatrixGreyMeans(s, w, h, wb::kLmsMatrices.forward);
}
wb::ComponentMeans XyzD50Means(const std::uint8_t* s, std::int32_t w, std::int32_t h) {
  return wb::MatrixGreyMeans(s, w, h, wb::kXyzD50Matrices.forward);
}
wb::ComponentMeans XyzD65Means(const std::uint8_t* s, std::int32_t w, std::int32_t h) {
  return wb::MatrixGreyMeans(s, w, h, wb::kXyzD65Matrices.forward);
}
wb::ComponentMeans RgbMeans(const std::uint8_t* s, std::int32_t w, std::int32_t h) {
  return wb::RgbChannelMeans(s, w, h);
}

struct MeanMethod {
  WhiteBalanceMode mode;
  Components components;
  MeansOf means;
};

const MeanMethod kMethods[] = {
    {WhiteBalanceMode::kRgbGreyWorld, wb::RgbUnitValues, RgbMeans},
    {WhiteBalanceMode::kRgbModifiedGrey, wb::RgbUnitValues, RgbMeans},
    {WhiteBalanceMode::kLmsGreyWorld, Lms, LmsMeans},
    {WhiteBalanceMode::kXyzD50GreyWorld, XyzD50, XyzD50Means},
    {WhiteBalanceMode::kXyzD65GreyWorld, XyzD65, XyzD65Means},
    {WhiteBalanceMode::kCieRgbXyz, wb::CieRgbXyzComponents, wb::CieRgbXyzMeans},
    {WhiteBalanceMode::kLumaChromaGrey, wb::LumaChromaComponents, wb::LumaChromaMeans},
};

struct Statistics {
  wb::ComponentMeans single, exact;
};

Statistics StatisticsOf(const std::vector<std::uint8_t>& src, Components components) {
  wb::ComponentStatistics s;
  for (std::size_t i = 0; i < src.size() / wb::kBytesPerPixel; ++i) {
    s.Add(components(&src[i * wb::kBytesPerPixel]));
  }
  return {s.SingleMeans(), s.ExactMeans()};
}

std::vector<std::uint8_t> Replicated(const wbhost::Image& photo, int k) {
  const std::size_t w = static_cast<std::size_t>(photo.width) * k;
  const std::size_t h = static_cast<std::size_t>(photo.height) * k;
  std::vector<std::uint8_t> out(w * h * wb::kBytesPerPixel);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* row = &photo.bgra[(y / k) * photo.width * wb::kBytesPerPixel];
    std::uint8_t* to = &out[y * w * wb::kBytesPerPixel];
    for (std::size_t x = 0; x < w; ++x) {
      for (std::size_t b = 0; b < wb::kBytesPerPixel; ++b) {
        to[x * wb::kBytesPerPixel + b] = row[(x / k) * wb::kBytesPerPixel + b];
      }
    }
  }
  return out;
}

std::string Str(const wb::ComponentMeans& m) {
  char text[48];
  std::snprintf(text, sizeof text, "%d %d %d", m[0], m[1], m[2]);
  return text;
}

TEST(ScaleInvariance, ReplicatedPhotographKeepsItsTrueMeans) {
  const std::string path = std::string(WB_TEST_DATA_DIR) + "/coffee.png";
  wbhost::Image photo;
  std::string error;
  ASSERT_TRUE(wbhost::ReadImage(path, &photo, &error)) << path << ": " << error;
  std::array<wb::ComponentMeans, std::size(kMethods)> trueMeans{};
  for (std::size_t m = 0; m < std::size(kMethods); ++m) {
    trueMeans[m] = StatisticsOf(photo.bgra, kMethods[m].components).exact;
  }
  bool anyDrift = false;
  // The means at every factor; every set against the plain version at 4 and
  // at 14 (47 MP); the figures at 10 (24 MP).
  const int kFactors[] = {2, 3, 4, 7, 10, 14};
  for (const int k : kFactors) {
    const std::vector<std::uint8_t> src = Replicated(photo, k);
    const std::int32_t w = photo.width * k, h = photo.height * k;
    const bool compareSets = k == 4 || k == 14;
    for (std::size_t m = 0; m < std::size(kMethods); ++m) {
      const MeanMethod& method = kMethods[m];
      SCOPED_TRACE("mode " + std::to_string(static_cast<int>(method.mode)) + ", " +
                   std::to_string(k) + "x" + std::to_string(k));
      const wb::ComponentMeans used = method.means(src.data(), w, h);
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_LE(std::abs(used[i] - trueMeans[m][i]), 1)
            << "component " << i << ": used " << Str(used) << ", true " << Str(trueMeans[m]);
      }
      if (k == 10) {
        // The figures: today's single-precision means against the true ones.
        const Statistics s = StatisticsOf(src, method.components);
        for (std::size_t i = 0; i < 3; ++i) anyDrift = anyDrift || std::abs(s.single[i] - s.exact[i]) > 1;
        std::printf("%.1f MP, mode %d: single-precision %s, used %s, true %s\n",
                    static_cast<double>(w) * h / 1e6, static_cast<int>(method.mode),
                    Str(s.single).c_str(), Str(used).c_str(), Str(trueMeans[m]).c_str());
      }
      if (!compareSets) continue;
      std::vector<std::uint8_t> plain(src.size(), 0x5C);
      ASSERT_TRUE(wb::RunPlainMethod(method.mode, plain.data(), src.data(), w, h));
      for (const wb::fast::KernelSet* set : wbtest::SupportedKernelSets()) {
        std::vector<std::uint8_t> fast(src.size(), 0x5C);
        ASSERT_TRUE(wb::RunFastMethod(*set, method.mode, fast.data(), src.data(), w, h));
        EXPECT_TRUE(fast == plain) << set->name;
      }
    }
  }
  EXPECT_TRUE(anyDrift) << "the single-precision means never drifted: the test shows nothing";
}

}  // namespace
