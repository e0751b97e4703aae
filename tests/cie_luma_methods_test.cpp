// CIE RGB XYZ (mode 7: grey world in XYZ on linear light) and the luma-chroma
// grey world (mode 99: grey world in a centred luma-based space).
#include <gtest/gtest.h>

#include <vector>

#include "engine/methods.h"
#include "tests/support/images.h"
#include "tests/support/method_cases.h"

namespace {

using wb::ComponentMeans;
using wbtest::ExpectCases;
using wbtest::MethodCase;
using wbtest::Rgb;

// Builds count copies of one colour; it serves both for flat source images and for their expected
// output.
std::vector<Rgb> Flat(Rgb colour, std::size_t count) { return std::vector<Rgb>(count, colour); }

// Each case gives a name, a width and height, the source colours, the expected colours and, where
// present, the means that CieRgbXyzMeans must report.
TEST(CieRgbXyz, Cases) {
  ExpectCases(wb::ApplyCieRgbXyz, wb::CieRgbXyzMeans,
              {
                  {"two pixels, means X 67 Y 59 Z 64; red 0 from a negative linear value", 2, 1,
                   {{200, 100, 50}, {40, 150, 200}},
                   {{255, 148, 64}, {0, 215, 255}},
                   ComponentMeans{67, 59, 64}},
                  {"1x1 yellow: every level at least 1, fixed colour", 1, 1,
                   {{255, 255, 0}}, {{185, 185, 203}}},
                  {"colours whose levels equal their means", 2, 1,
                   {{90, 140, 200}, {90, 140, 200}}, Flat({185, 185, 203}, 2)},
              });
}

// From grey 23 up, every level equals its mean, so all four pixels take the one fixed colour 185,
// 185, 203. Greys 20 to 22 give a zero mean and are covered by the zero-mean test below.
TEST(CieRgbXyz, FlatGreyFrom23To255IsWrittenAsOneColour) {
  for (int level = 23; level <= 255; ++level) {
    const Rgb grey{level, level, level};
    EXPECT_EQ(wbtest::ApplyTo(wb::ApplyCieRgbXyz, Flat(grey, 4), 2, 2), Flat({185, 185, 203}, 4))
        << level;
  }
}

// Luma-chroma means can be negative, as the second case shows, so these cases check the sign
// handling too.
TEST(LumaChromaGrey, Cases) {
  ExpectCases(wb::ApplyLumaChromaGrey, wb::LumaChromaMeans,
              {
                  {"two pixels, means 1, 23, 82", 2, 1,
                   {{106, 136, 118}, {200, 112, 93}},
                   {{120, 148, 0}, {255, 250, 0}},
                   ComponentMeans{1, 23, 82}},
                  {"two pixels, negative means -3, -1, -17", 2, 1,
                   {{200, 100, 50}, {40, 150, 200}},
                   {{168, 0, 255}, {255, 255, 0}},
                   ComponentMeans{-3, -1, -17}},
              });
}

TEST(LumaChromaGrey, FlatColourWithNoZeroMeanIsWrittenAsYellow) {
  // Every level equals its mean, every quotient is 127: R 255, G 255, B 0.
  for (const Rgb colour : {Rgb{90, 160, 118}, Rgb{200, 112, 93}, Rgb{200, 100, 50},
                           Rgb{40, 150, 200}, Rgb{255, 0, 0}, Rgb{0, 40, 255}, Rgb{10, 250, 30}}) {
    // Labels any failure in this iteration with the colour under test.
    SCOPED_TRACE(testing::PrintToString(colour));
    const auto src = wbtest::BytesOf(Flat(colour, 4));
    const ComponentMeans means = wb::LumaChromaMeans(src.data(), 2, 2);
    // Guards the test's premise: with a zero mean the method would copy the source instead, and
    // the yellow expectation would not apply.
    ASSERT_TRUE(means[0] != 0 && means[1] != 0 && means[2] != 0);
    EXPECT_EQ(wbtest::ApplyTo(wb::ApplyLumaChromaGrey, Flat(colour, 4), 2, 2),
              Flat({255, 255, 0}, 4));
  }
}

// A component mean of 0 leaves every pixel's correction undefined: bytes 0 to
// 2 of every pixel are written as the source's, byte 3 is untouched.
TEST(CieRgbXyzAndLumaChroma, ComponentMeanZeroWritesTheSourceColours) {
  // Each case pairs a method with its own means function, so one loop checks both modes.
  struct Case {
    const char* name;
    wbtest::Method method;
    wbtest::MeansOf meansOf;
    std::vector<Rgb> in;
    ComponentMeans means;
  };
  const std::vector<Case> cases = {
      {"CIE, grey 22: Z mean 0", wb::ApplyCieRgbXyz, wb::CieRgbXyzMeans,
       Flat({22, 22, 22}, 4), {1, 1, 0}},
      {"CIE, grey 21: Z mean 0", wb::ApplyCieRgbXyz, wb::CieRgbXyzMeans,
       Flat({21, 21, 21}, 4), {1, 1, 0}},
      {"CIE, grey 20: every mean 0", wb::ApplyCieRgbXyz, wb::CieRgbXyzMeans,
       Flat({20, 20, 20}, 4), {0, 0, 0}},
      {"CIE, dark colours", wb::ApplyCieRgbXyz, wb::CieRgbXyzMeans,
       {{0, 0, 0}, {255, 30, 0}, {0, 0, 0}, {3, 0, 9}}, {31, 11, 0}},
      {"CIE, 1x1 pure red: its Z is slightly negative, Z mean 0", wb::ApplyCieRgbXyz,
       wb::CieRgbXyzMeans, {{255, 0, 0}}, {124, 44, 0}},
      {"luma-chroma, mixed greys: component 2 mean 0", wb::ApplyLumaChromaGrey,
       wb::LumaChromaMeans, {{0, 0, 0}, {255, 255, 255}, {30, 30, 30}, {201, 201, 201}},
       {-5, 0, -4}},
      {"luma-chroma, luma mean 0", wb::ApplyLumaChromaGrey, wb::LumaChromaMeans,
       {{127, 127, 255}, {127, 127, 0}}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto src = wbtest::BytesOf(c.in);
    // The pixels form a single row, so the width is the pixel count and the height is 1.
    const auto w = static_cast<std::int32_t>(c.in.size());
    EXPECT_EQ(c.meansOf(src.data(), w, 1), c.means);
    // The marker 0x5A fills the destination, so a write to byte 3 of any pixel shows up as a
    // mismatch.
    std::vector<std::uint8_t> dst(src.size(), 0x5A);
    c.method(dst.data(), src.data(), w, 1);
    for (std::size_t i = 0; i < src.size(); ++i) {
      // Bytes 0 to 2 of each pixel must equal the source, while byte 3 (i % 4 == 3) must still
      // hold the marker.
      EXPECT_EQ(dst[i], i % 4 == 3 ? 0x5A : src[i]) << i;
    }
  }
}

}  // namespace
