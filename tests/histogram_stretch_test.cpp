// Histogram Stretch: each channel from its minimum (-> 1) to its maximum
// (-> 255), independently, in integer arithmetic.
#include <gtest/gtest.h>

#include <vector>

#include "engine/methods.h"
#include "tests/support/images.h"

namespace {

using wbtest::FromRgb;
using wbtest::Rgb;
using wbtest::ToRgb;

// Runs the method into a fresh buffer of the source's size and unpacks it to pixels, so each test
// reads channels instead of byte offsets.
std::vector<Rgb> Stretch(const std::vector<std::uint8_t>& src, std::int32_t width,
                         std::int32_t height) {
  // Zero-filled, so any byte the method did not write reads as 0.
  std::vector<std::uint8_t> dst(src.size(), 0);
  wb::ApplyHistogramStretch(dst.data(), src.data(), width, height);
  return ToRgb(dst);
}

TEST(HistogramStretch, ChannelFrom10To20) {
  // Red runs 10..20; green and blue span their own ranges.
  const auto src = FromRgb({{10, 0, 100}, {15, 50, 110}, {19, 100, 120}, {20, 200, 200}});
  const auto out = Stretch(src, 4, 1);
  EXPECT_EQ(out[0].r, 1);
  EXPECT_EQ(out[1].r, 128);  // 5 * 255 / 10 = 127, plus 1
  // (19 - 10) * 255 / 10 = 229 in integers, plus 1 is 230.
  EXPECT_EQ(out[2].r, 230);
  EXPECT_EQ(out[3].r, 255);  // 256 clamped
}

TEST(HistogramStretch, FullRangeChannelShiftsUpByOne) {
  std::vector<std::uint8_t> src;
  for (int v = 0; v < 256; ++v) {
    const auto p = FromRgb({{v, 255 - v, v}});
    src.insert(src.end(), p.begin(), p.end());
  }
  // 256 pixels as 16x16; pixel v sits at index v.
  const auto out = Stretch(src, 16, 16);
  for (int v = 0; v < 256; ++v) {
    // With range 255, (v - 0) * 255 / 255 = v, plus 1; 254 gives 255 and 255 gives 256, clamped to
    // 255.
    const int expected = v >= 254 ? 255 : v + 1;
    EXPECT_EQ(out[v].r, expected) << v;
    EXPECT_EQ(out[v].b, expected) << v;
    // Green runs 255 - v, so the pixel holding green value v is at index 255 - v.
    EXPECT_EQ(out[255 - v].g, expected) << v;
  }
}

TEST(HistogramStretch, ChannelsAreIndependent) {
  auto a = FromRgb({{3, 40, 90}, {250, 60, 10}, {77, 50, 33}});
  // Only red changes between the two images, so green and blue must come out the same.
  auto b = FromRgb({{100, 40, 90}, {101, 60, 10}, {0, 50, 33}});  // only red differs
  const auto outA = Stretch(a, 3, 1), outB = Stretch(b, 3, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(outA[i].g, outB[i].g);
    EXPECT_EQ(outA[i].b, outB[i].b);
  }
}

TEST(HistogramStretch, FlatChannelIsWrittenUnchangedOthersStillStretch) {
  // Green is 77 everywhere: its range is 0, so it stays 77.
  const auto src = FromRgb({{10, 77, 0}, {20, 77, 128}, {15, 77, 255}});
  const auto out = Stretch(src, 3, 1);
  // Blue spans 0..255, so its 128 becomes 129; red's 15 in 10..20 becomes 127 + 1 = 128.
  EXPECT_EQ(out, (std::vector<Rgb>{{1, 77, 1}, {255, 77, 129}, {128, 77, 255}}));
}

TEST(HistogramStretch, SinglePixelAndFlatImagesAreUnchanged) {
  for (const Rgb c : {Rgb{0, 0, 0}, Rgb{255, 255, 255}, Rgb{12, 200, 99}}) {
    // One pixel gives every channel a range of 0, so each is written unchanged.
    EXPECT_EQ(Stretch(FromRgb({c}), 1, 1), std::vector<Rgb>{c});
    EXPECT_EQ(Stretch(FromRgb({c, c, c, c}), 2, 2), std::vector<Rgb>(4, c));
  }
}

TEST(HistogramStretch, NoZeroInAStretchedChannel) {
  const auto src = wbtest::RandomBytes(4 * 40 * 30, 9);
  std::vector<std::uint8_t> dst(src.size());
  wb::ApplyHistogramStretch(dst.data(), src.data(), 40, 30);
  for (std::size_t i = 0; i < dst.size(); ++i) {
    // Byte 3 of each pixel is skipped; in each other channel the minimum maps to 1, so no value
    // may be 0.
    if (i % 4 != 3) {
      ASSERT_NE(dst[i], 0) << i;
    }
  }
}

}  // namespace
