// The matrix grey-world methods: LMS (mode 4), XYZ with the D50 (mode 5) and
// the D65 (mode 6) sRGB matrices. Each component mean is carried to 127 and
// the result taken back to RGB by the inverse matrix.
#include <gtest/gtest.h>

#include <vector>

#include "engine/methods.h"
#include "engine/process.h"
#include "tests/support/images.h"
#include "tests/support/method_cases.h"

namespace {

using wb::ComponentMeans;
using wbtest::ExpectCases;
using wbtest::MethodCase;
using wbtest::Rgb;

template <const wb::MatrixPair& kPair>
void Apply(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width, std::int32_t height) {
  wb::ApplyMatrixGrey(dst, src, width, height, kPair.forward, kPair.inverse);
}

template <const wb::MatrixPair& kPair>
ComponentMeans Means(const std::uint8_t* src, std::int32_t width, std::int32_t height) {
  return wb::MatrixGreyMeans(src, width, height, kPair.forward);
}

const Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0};

// A 1x1 image whose three component levels are all at least 1 gets the
// quotient 127 in every component: one fixed colour per matrix pair.
std::vector<MethodCase> FixedColourCases(Rgb fixed) {
  std::vector<MethodCase> cases;
  for (const Rgb in : {kWhite, Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}, Rgb{2, 2, 2},
                       Rgb{77, 77, 77}, Rgb{200, 100, 50}}) {
    cases.push_back({"1x1 fixed colour", 1, 1, {in}, {fixed}});
  }
  return cases;
}

std::vector<MethodCase> Concat(std::vector<MethodCase> a, const std::vector<MethodCase>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(LmsGreyWorld, Cases) {
  ExpectCases(Apply<wb::kLmsMatrices>, Means<wb::kLmsMatrices>,
              Concat(
                  {
                      {"white and black: white's blue 256 clamps to 255", 2, 1,
                       {kWhite, kBlack},
                       {{253, 253, 255}, kBlack},
                       ComponentMeans{127, 127, 127}},
                      {"two pixels, means L 46 M 42 S 23", 2, 1,
                       {{30, 20, 10}, {90, 60, 30}},
                       {{62, 63, 60}, {203, 185, 195}},
                       ComponentMeans{46, 42, 23}},
                      {"1x1 white", 1, 1, {kWhite}, {{126, 126, 128}},
                       ComponentMeans{254, 254, 254}},
                  },
                  FixedColourCases({126, 126, 128})));
}

TEST(XyzD50GreyWorld, Cases) {
  ExpectCases(Apply<wb::kXyzD50Matrices>, Means<wb::kXyzD50Matrices>,
              Concat(
                  {
                      {"white and black", 2, 1,
                       {kWhite, kBlack},
                       {{255, 247, 255}, kBlack},
                       ComponentMeans{122, 127, 105}},
                      {"two pixels, means X 44 Y 43 Z 19", 2, 1,
                       {{30, 20, 10}, {90, 60, 30}},
                       {{67, 59, 74}, {198, 182, 233}},
                       ComponentMeans{44, 43, 19}},
                      {"1x1 white: levels X 245 Y 255 Z 210", 1, 1, {kWhite}, {{130, 123, 158}},
                       ComponentMeans{245, 255, 210}},
                      {"1x1 pure red", 1, 1, {{255, 0, 0}}, {{130, 123, 158}},
                       ComponentMeans{111, 56, 3}},
                  },
                  FixedColourCases({130, 123, 158})));
}

TEST(XyzD65GreyWorld, Cases) {
  ExpectCases(Apply<wb::kXyzD65Matrices>, Means<wb::kXyzD65Matrices>,
              Concat(
                  {
                      {"white and black", 2, 1,
                       {kWhite, kBlack},
                       {{255, 242, 230}, kBlack},
                       ComponentMeans{121, 127, 138}},
                      {"two pixels, means X 42 Y 42 Z 24", 2, 1,
                       {{30, 20, 10}, {90, 60, 30}},
                       {{75, 59, 57}, {221, 186, 177}},
                       ComponentMeans{42, 42, 24}},
                      {"1x1 white: Z level and Z mean 277", 1, 1, {kWhite}, {{153, 120, 115}},
                       ComponentMeans{242, 255, 277}},
                  },
                  FixedColourCases({153, 120, 115})));
}

TEST(MatrixGreyWorlds, FlatImageGetsTheFixedColour) {
  // In a flat image every pixel's levels equal the means (with these levels the
  // single-precision sums lose nothing), so every pixel gets the fixed colour.
  const std::vector<Rgb> in(6, {90, 140, 200});
  EXPECT_EQ(wbtest::ApplyTo(Apply<wb::kLmsMatrices>, in, 3, 2),
            std::vector<Rgb>(6, {126, 126, 128}));
}

// A component mean of 0 leaves the correction undefined for every pixel (the
// inverse matrix mixes the components): bytes 0 to 2 of every pixel are
// written as the source's, byte 3 is untouched.
TEST(MatrixGreyWorlds, ComponentMeanZeroWritesTheSourceColours) {
  struct Case {
    const char* name;
    wb::WhiteBalanceMode mode;
    std::vector<Rgb> in;
    ComponentMeans means;
  };
  using M = wb::WhiteBalanceMode;
  const std::vector<Case> cases = {
      {"LMS, 1x1 grey 1: every level 0", M::kLmsGreyWorld, {{1, 1, 1}}, {0, 0, 0}},
      {"LMS, all black", M::kLmsGreyWorld, {kBlack, kBlack}, {0, 0, 0}},
      {"LMS, dark colours", M::kLmsGreyWorld, {{2, 0, 0}, {0, 0, 3}, {0, 1, 0}}, {0, 0, 0}},
      {"D50, grey 1: X and Z 0, Y 1", M::kXyzD50GreyWorld, {{1, 1, 1}}, {0, 1, 0}},
      {"D65, grey 1: X 0, Y and Z 1", M::kXyzD65GreyWorld, {{1, 1, 1}}, {0, 1, 1}},
      {"D50, blue only in one pixel: X mean 0", M::kXyzD50GreyWorld,
       {{0, 0, 9}, kBlack, kBlack}, {0, 0, 2}},
  };
  const wb::MatrixPair* pairs[] = {&wb::kLmsMatrices, &wb::kXyzD50Matrices,
                                   &wb::kXyzD65Matrices};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto src = wbtest::BytesOf(c.in);
    const auto w = static_cast<std::int32_t>(c.in.size());
    const wb::MatrixPair& pair = *pairs[static_cast<int>(c.mode) - 4];
    EXPECT_EQ(wb::MatrixGreyMeans(src.data(), w, 1, pair.forward), c.means);
    const std::vector<std::uint8_t> initial(src.size(), 0x5A);
    const auto dst = wbtest::RunMode(c.mode, src, w, 1, initial);
    for (std::size_t i = 0; i < src.size(); ++i) {
      EXPECT_EQ(dst[i], i % 4 == 3 ? initial[i] : src[i]) << i;
    }
  }
}

}  // namespace
