// The three RGB methods: Brightest Pixel (each channel scaled by its maximum),
// Grey World (each channel mean to 127) and Modified Grey (each channel mean
// to the average of the three means).
#include <gtest/gtest.h>

#include <vector>

#include "engine/channel_means.h"
#include "engine/methods.h"
#include "tests/support/images.h"
#include "tests/support/method_cases.h"

namespace {

using wbtest::ExpectCases;
using wbtest::FromRgb;
using wbtest::MethodCase;
using wbtest::Rgb;

TEST(RgbBrightestPixel, Cases) {
  // Each row is a name, width, height, input pixels and expected output. nullptr stands where the
  // grey tests pass a means function, and these rows carry no means. Scaling truncates: 100 with
  // maximum 200 gives 127 (127.5), and the second row pins 152 for red 3 under maximum 5.
  ExpectCases(wb::ApplyRgbBrightestPixel, nullptr,
              {
                  {"half of each maximum truncates to 127", 2, 1,
                   {{200, 100, 50}, {100, 50, 25}},
                   {{255, 255, 255}, {127, 127, 127}}},
                  {"red maximum 5: red 3 gives 152, not 153", 2, 1,
                   {{5, 7, 9}, {3, 7, 9}},
                   {{255, 255, 255}, {152, 255, 255}}},
                  {"maxima from three different pixels", 3, 1,
                   {{255, 0, 0}, {0, 51, 0}, {0, 0, 17}},
                   {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}},
                  {"zero channel stays 0, the others still scale", 2, 1,
                   {{0, 100, 40}, {0, 50, 10}},
                   {{0, 255, 255}, {0, 127, 63}}},
                  {"all black", 2, 2,
                   {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
                   {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
                  {"flat image: non-zero channels become 255", 2, 1,
                   {{9, 0, 130}, {9, 0, 130}},
                   {{255, 0, 255}, {255, 0, 255}}},
              });
}

// Every channel's maximum is 255 (c and 255 - c both reach it), so the factor is 1 and all 256
// pixels, laid out as 32x8, come back exactly.
TEST(RgbBrightestPixel, ChannelWhoseMaximumIs255IsWrittenBackUnchanged) {
  std::vector<Rgb> in;
  for (int c = 0; c < 256; ++c) in.push_back({c, 255 - c, c});
  const auto out = wbtest::ApplyTo(wb::ApplyRgbBrightestPixel, in, 32, 8);
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(out[c], in[c]) << c;
  }
}

// Grey World maps each channel value v to v * 127 / mean, truncated and clamped to 255, with
// integer means. For example, with mean 60, 30 gives 63 (63.5) and 90 gives 190 (190.5). The five-
// and four-pixel rows pin that five 103s give a mean of 102, so 103 becomes 128, while four give
// 103.
TEST(RgbGreyWorld, Cases) {
  const Rgb p103{103, 103, 103};
  ExpectCases(wb::ApplyRgbFixedGrey, wb::RgbChannelMeans,
              {
                  {"two pixels, means R 60 G 40 B 20", 2, 1,
                   {{30, 20, 10}, {90, 60, 30}},
                   {{63, 63, 63}, {190, 190, 190}},
                   wb::ComponentMeans{60, 40, 20}},
                  {"single pixel: every channel of at least 1 becomes 127", 1, 1,
                   {{200, 1, 37}},
                   {{127, 127, 127}},
                   wb::ComponentMeans{200, 1, 37}},
                  {"five pixels of 103 give mean 102 and output 128", 5, 1,
                   {p103, p103, p103, p103, p103},
                   std::vector<Rgb>(5, {128, 128, 128}),
                   wb::ComponentMeans{102, 102, 102}},
                  {"four pixels of 103 give mean 103 and output 127", 2, 2,
                   {p103, p103, p103, p103},
                   std::vector<Rgb>(4, {127, 127, 127}),
                   wb::ComponentMeans{103, 103, 103}},
                  {"mean 20: value 60 gives 381, clamped to 255", 4, 1,
                   {{60, 10, 127}, {0, 10, 127}, {0, 10, 127}, {20, 10, 127}},
                   {{255, 127, 127}, {0, 127, 127}, {0, 127, 127}, {127, 127, 127}},
                   wb::ComponentMeans{20, 10, 127}},
                  {"neutral grey stays neutral", 3, 1,
                   {{40, 40, 40}, {80, 80, 80}, {120, 120, 120}},
                   {{63, 63, 63}, {127, 127, 127}, {190, 190, 190}},
                   wb::ComponentMeans{80, 80, 80}},
              });
}

// Modified Grey targets grey = (mean R + mean G + mean B) / 3 in integer division, and v becomes v
// * grey / mean. Means 60, 40, 20 give grey 40, turning 30, 20, 10 into 20 each. Means 60, 30, 90
// give grey 60, so green 50 becomes 100 and blue 120 becomes 80. Red 40 over mean 10 with grey 70
// gives 280, clamped to 255.
TEST(RgbModifiedGrey, Cases) {
  const Rgb p103{103, 103, 103};
  ExpectCases(wb::ApplyRgbModifiedGrey, wb::RgbChannelMeans,
              {
                  {"two pixels, grey level 120 / 3 = 40", 2, 1,
                   {{30, 20, 10}, {90, 60, 30}},
                   {{20, 20, 20}, {60, 60, 60}},
                   wb::ComponentMeans{60, 40, 20}},
                  {"single pixel, grey level 350 / 3 = 116", 1, 1,
                   {{200, 100, 50}},
                   {{116, 116, 116}},
                   wb::ComponentMeans{200, 100, 50}},
                  {"five pixels of 103: means and grey 102, written back as 103", 5, 1,
                   {p103, p103, p103, p103, p103},
                   std::vector<Rgb>(5, p103),
                   wb::ComponentMeans{102, 102, 102}},
                  {"means R 10 G 100 B 100: grey 70, red 40 gives 280, clamped", 4, 1,
                   {{40, 100, 100}, {0, 100, 100}, {0, 100, 100}, {0, 100, 100}},
                   {{255, 70, 70}, {0, 70, 70}, {0, 70, 70}, {0, 70, 70}},
                   wb::ComponentMeans{10, 100, 100}},
                  {"means R 60 G 30 B 90: grey 60", 2, 1,
                   {{30, 10, 60}, {90, 50, 120}},
                   {{30, 20, 40}, {90, 100, 80}},
                   wb::ComponentMeans{60, 30, 90}},
              });
}

TEST(RgbModifiedGrey, EqualMeansWriteEveryPixelBackUnchanged) {
  // Any neutral grey image with a mean of at least 1.
  std::vector<Rgb> in;
  // 48 random levels form an 8x6 neutral image: all three means are equal, so grey equals each
  // mean and the factor is 1.
  const auto levels = wbtest::RandomBytes(48, 4);
  for (const auto v : levels) in.push_back({v, v, v});
  EXPECT_EQ(wbtest::ApplyTo(wb::ApplyRgbModifiedGrey, in, 8, 6), in);
}

// A channel whose mean is 0 cannot be scaled: it is written unchanged, and
// the other channels are scaled as usual (for Modified Grey toward the
// integer average of all three means, the 0 included).
TEST(RgbGreyWorlds, ChannelWithMeanZeroIsWrittenUnchanged) {
  struct Case {
    const char* name;
    wbtest::Method method;
    std::vector<Rgb> in, out;
    wb::ComponentMeans means;
  };
  // A single blue 1 among three pixels averages 1/3, a mean byte of 0, so that 1 stays. Modified
  // Grey with means 60, 90, 0 has grey 50: red 30 gives 25, green 60 gives 33 and 120 gives 66.
  // Means 4, 0, 0 (red 4.5 truncated) give grey 1, so red 3 and 6 become 0 and 1. Means 2, 0, 0
  // give grey 0, sending red to 0.
  const std::vector<Case> cases = {
      {"grey world, blue 0 everywhere", wb::ApplyRgbFixedGrey,
       {{30, 60, 0}, {90, 120, 0}}, {{63, 84, 0}, {190, 169, 0}}, {60, 90, 0}},
      {"grey world, blue few and small (mean byte below 1)", wb::ApplyRgbFixedGrey,
       {{30, 60, 1}, {90, 120, 0}, {60, 90, 0}}, {{63, 84, 1}, {190, 169, 0}, {127, 127, 0}},
       {60, 90, 0}},
      {"grey world, every channel 0", wb::ApplyRgbFixedGrey,
       {{0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}, {0, 0, 0}},
      {"modified grey, blue 0: grey (60 + 90 + 0) / 3 = 50", wb::ApplyRgbModifiedGrey,
       {{30, 60, 0}, {90, 120, 0}}, {{25, 33, 0}, {75, 66, 0}}, {60, 90, 0}},
      {"modified grey, blue few and small", wb::ApplyRgbModifiedGrey,
       {{30, 60, 1}, {90, 120, 0}, {60, 90, 0}}, {{25, 33, 1}, {75, 66, 0}, {50, 50, 0}},
       {60, 90, 0}},
      {"modified grey, two channels 0: grey 1 / 3 = 0", wb::ApplyRgbModifiedGrey,
       {{0, 0, 1}, {2, 0, 0}, {0, 0, 1}, {0, 0, 1}}, {{0, 0, 1}, {2, 0, 0}, {0, 0, 1}, {0, 0, 1}},
       {0, 0, 0}},
      {"modified grey, one small mean: grey 3 / 3 = 1", wb::ApplyRgbModifiedGrey,
       {{3, 0, 0}, {6, 0, 0}}, {{0, 0, 0}, {1, 0, 0}}, {4, 0, 0}},
      {"modified grey, grey level 0: the scaled channel goes to 0", wb::ApplyRgbModifiedGrey,
       {{2, 0, 0}, {2, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}, {2, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto src = wbtest::BytesOf(c.in);
    // Each case also checks the integer means it was traced with, so a change in how the means are
    // rounded shows here before the output does.
    EXPECT_EQ(wb::RgbChannelMeans(src.data(), static_cast<std::int32_t>(c.in.size()), 1), c.means);
    EXPECT_EQ(wbtest::ApplyTo(c.method, c.in, static_cast<std::int32_t>(c.in.size()), 1), c.out);
  }
}

}  // namespace
