// Images of more than 16,777,216 pixels, where the single-precision pixel
// count stops at 2^24 while the sums go on: the mean-based methods keep a
// single-precision mean that lies within one level of the exact mean, and take
// the exact mean where it does not. The expected values are derived
// independently of the engine: by hand where every addend is exact, and
// otherwise by an exact integer model of single-precision addition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/channel_means.h"
#include "engine/methods.h"
#include "engine/process.h"
#include "tests/support/exact_single_sum.h"
#include "tests/support/images.h"

namespace {

using wbtest::Rgb;

constexpr std::int32_t kSide = 4097;  // 16,785,409 pixels, 8,193 past 2^24
constexpr std::size_t kPixels = std::size_t{kSide} * kSide;

void SetPixel(std::vector<std::uint8_t>& image, std::size_t index, Rgb p) {
  std::uint8_t* q = &image[index * wb::kBytesPerPixel];
  q[wb::kRed] = static_cast<std::uint8_t>(p.r);
  q[wb::kGreen] = static_cast<std::uint8_t>(p.g);
  q[wb::kBlue] = static_cast<std::uint8_t>(p.b);
}

// The model itself against the hardware's single-precision addition, on sums
// that grow into the range where addends are rounded to coarse steps or lost.
TEST(ExactSingleSum, AgreesWithSinglePrecisionAddition) {
  const auto bytes = wbtest::RandomBytes(200'000, 17);
  wbtest::ExactSingleSum model;
  volatile float sum = 1048576.0f;  // 2^20: steps of 1/8 and coarser
  model.Add(wbtest::ExactSingleSum::ToUnits(sum));
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Addends of either sign, on the model's grid: (b0 - 128) / 255 * 2^(b1 % 12 - 4).
    const double scale = std::ldexp(1.0, bytes[i + 1] % 12 - 4);
    const float addend = static_cast<float>((bytes[i] - 128) / 255.0 * scale);
    if (addend == 0.0f) continue;
    sum = sum + addend;
    model.Add(wbtest::ExactSingleSum::ToUnits(addend));
    ASSERT_EQ(model.Value(), static_cast<double>(sum)) << i;
  }
}

// Each channel is 255 in its first `count` pixels and 0 after them, so every
// unit-scale addend is exactly 1.0 or 0.0 and every single-precision sum is
// exact: sum = count, while the pixel count stops at 2^24. Hence
//   mean = floor(count * 255 / 2^24)   (saturated count)
// against the true mean floor(count * 255 / 16,785,409), one lower for
// these counts: within one level, so the single-precision means are kept.
constexpr std::size_t kRedCount = 8'421'505;     // 128.00001 (true 127.94)
constexpr std::size_t kGreenCount = 4'211'000;   //  64.0037  (true 63.97)
constexpr std::size_t kBlueCount = 13'160'000;  // 200.02    (true 199.92)
static_assert(kRedCount * 255 / (std::size_t{1} << 24) == 128);
static_assert(kRedCount * 255 / kPixels == 127);
static_assert(kGreenCount * 255 / (std::size_t{1} << 24) == 64);
static_assert(kGreenCount * 255 / kPixels == 63);
static_assert(kBlueCount * 255 / (std::size_t{1} << 24) == 200);
static_assert(kBlueCount * 255 / kPixels == 199);

std::vector<std::uint8_t> StepImage() {
  std::vector<std::uint8_t> image(kPixels * wb::kBytesPerPixel, 0x11);
  for (std::size_t i = 0; i < kPixels; ++i) {
    SetPixel(image, i, {i < kRedCount ? 255 : 0, i < kGreenCount ? 255 : 0,
                        i < kBlueCount ? 255 : 0});
  }
  return image;
}

TEST(LargeImage, RgbGreyWorldsUseTheSaturatedCount) {
  const std::vector<std::uint8_t> src = StepImage();
  EXPECT_EQ(wb::RgbChannelMeans(src.data(), kSide, kSide), (wb::ComponentMeans{128, 64, 200}));

  // Sampled pixels: the first, one in each band, the last.
  struct Sample {
    std::size_t index;
    Rgb in, fixedGrey, modifiedGrey;
  };
  // Grey World: 255 * 127 / 128 = 253, 255 * 127 / 64 = 506 -> 255,
  // 255 * 127 / 200 = 161. Modified Grey: grey (128 + 64 + 200) / 3 = 130;
  // 255 * 130 / 128 = 258 -> 255, 255 * 130 / 64 -> 255, 255 * 130 / 200 = 165.
  const Sample samples[] = {
      {0, {255, 255, 255}, {253, 255, 161}, {255, 255, 165}},
      {kGreenCount - 1, {255, 255, 255}, {253, 255, 161}, {255, 255, 165}},
      {kGreenCount, {255, 0, 255}, {253, 0, 161}, {255, 0, 165}},
      {kRedCount, {0, 0, 255}, {0, 0, 161}, {0, 0, 165}},
      {kBlueCount, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {kPixels - 1, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
  };
  std::vector<std::uint8_t> dst(src.size(), 0x22);
  wb::ApplyRgbFixedGrey(dst.data(), src.data(), kSide, kSide);
  for (const Sample& s : samples) {
    ASSERT_EQ(wbtest::PixelAt(src, s.index), s.in) << s.index;
    EXPECT_EQ(wbtest::PixelAt(dst, s.index), s.fixedGrey) << s.index;
  }
  EXPECT_EQ(dst.back(), 0x22);  // byte 3 of the last pixel
  wb::ApplyRgbModifiedGrey(dst.data(), src.data(), kSide, kSide);
  for (const Sample& s : samples) {
    EXPECT_EQ(wbtest::PixelAt(dst, s.index), s.modifiedGrey) << s.index;
  }
}

// A flat colour: every addend of a channel is the same single-precision
// value, which the sums round to ever coarser steps as they grow (0.5 from 2^22
// on, 1.0 from 2^23 on); with the count stopped at 2^24 the single-precision
// means land far from the true ones (168, 130 and 117 against 180, 140 and
// 100; the exact model gives them). The methods take the exact means: the
// exact sum is pixels * u for the unit-scale value u, so the exact mean is
// u * 255 truncated.
TEST(LargeImage, RgbGreyWorldsTakeTheExactMeansOfAFlatColour) {
  const Rgb colour{180, 140, 100};
  std::vector<std::uint8_t> src(kPixels * wb::kBytesPerPixel, 0x33);
  for (std::size_t i = 0; i < kPixels; ++i) SetPixel(src, i, colour);

  wb::ComponentMeans expected{};
  const int values[] = {colour.r, colour.g, colour.b};
  for (std::size_t i = 0; i < 3; ++i) {
    const float u = static_cast<float>(values[i] / 255.0);
    wbtest::ExactSingleSum sum;
    sum.Add(wbtest::ExactSingleSum::ToUnits(u), kPixels);
    const float a = static_cast<float>(sum.Value() / 16777216.0);
    EXPECT_GT(std::abs(wb::TruncateToInt(a * 255.0) - values[i]), 9);
    expected[i] = static_cast<std::int32_t>(std::trunc(static_cast<double>(u) * 255.0));
  }
  EXPECT_EQ(wb::RgbChannelMeans(src.data(), kSide, kSide), expected);

  std::vector<std::uint8_t> dst(src.size(), 0x44);
  const std::int32_t grey = (expected[0] + expected[1] + expected[2]) / 3;
  const auto scaled = [&](std::int32_t level) {
    Rgb out{};
    int* channels[] = {&out.r, &out.g, &out.b};
    for (std::size_t i = 0; i < 3; ++i) {
      *channels[i] = std::min(values[i] * level / expected[i], 255);
    }
    return out;
  };
  wb::ApplyRgbFixedGrey(dst.data(), src.data(), kSide, kSide);
  for (const std::size_t i : {std::size_t{0}, kPixels / 3, kPixels - 1}) {
    EXPECT_EQ(wbtest::PixelAt(dst, i), scaled(127)) << i;
  }
  wb::ApplyRgbModifiedGrey(dst.data(), src.data(), kSide, kSide);
  for (const std::size_t i : {std::size_t{0}, kPixels / 3, kPixels - 1}) {
    EXPECT_EQ(wbtest::PixelAt(dst, i), scaled(grey)) << i;
  }
}

// The component methods on an image of one colour P with three pixels of a
// colour Q (first, middle, last). The single-precision statistics are derived
// with the exact model: the sums of P's and Q's components in storage order,
// the count 2^24; most drift far from the true means, and those components
// take their exact means: the exact sums, in integers on the model's grid,
// rounded once to double and divided by the true count. (Q's levels equal the single-precision
// means, which these methods no longer scale by.)
using Components = std::array<float, 3> (*)(const std::uint8_t*);

std::array<float, 3> LmsComponents(const std::uint8_t* p) {
  return wb::MatrixGreyComponents(wb::kLmsMatrices.forward, p);
}
std::array<float, 3> XyzD50Components(const std::uint8_t* p) {
  return wb::MatrixGreyComponents(wb::kXyzD50Matrices.forward, p);
}
std::array<float, 3> XyzD65Components(const std::uint8_t* p) {
  return wb::MatrixGreyComponents(wb::kXyzD65Matrices.forward, p);
}
wb::ComponentMeans LmsMeans(const std::uint8_t* src, std::int32_t w, std::int32_t h) {
  return wb::MatrixGreyMeans(src, w, h, wb::kLmsMatrices.forward);
}
wb::ComponentMeans XyzD50Means(const std::uint8_t* src, std::int32_t w, std::int32_t h) {
  return wb::MatrixGreyMeans(src, w, h, wb::kXyzD50Matrices.forward);
}
wb::ComponentMeans XyzD65Means(const std::uint8_t* src, std::int32_t w, std::int32_t h) {
  return wb::MatrixGreyMeans(src, w, h, wb::kXyzD65Matrices.forward);
}

std::array<float, 3> ComponentsOf(Components components, Rgb colour) {
  const auto bytes = wbtest::FromRgb({colour});
  return components(bytes.data());
}

struct ComponentCase {
  wb::WhiteBalanceMode mode;
  Components components;
  wb::ComponentMeans (*meansOf)(const std::uint8_t*, std::int32_t, std::int32_t);
  Rgb p, q;

  friend void PrintTo(const ComponentCase& c, std::ostream* os) {
    *os << "mode " << static_cast<int>(c.mode) << ", P " << c.p << ", Q " << c.q;
  }
};

using M = wb::WhiteBalanceMode;
const ComponentCase kComponentCases[] = {
    {M::kLmsGreyWorld, LmsComponents, LmsMeans, {74, 236, 41}, {119, 199, 43}},
    {M::kXyzD50GreyWorld, XyzD50Components, XyzD50Means, {145, 208, 108}, {106, 193, 136}},
    {M::kXyzD65GreyWorld, XyzD65Components, XyzD65Means, {177, 56, 116}, {217, 37, 125}},
    {M::kCieRgbXyz, wb::CieRgbXyzComponents, wb::CieRgbXyzMeans, {183, 157, 74},
     {179, 150, 75}},
    {M::kLumaChromaGrey, wb::LumaChromaComponents, wb::LumaChromaMeans, {193, 93, 59},
     {190, 95, 52}},
};

class LargeImageComponents : public testing::TestWithParam<ComponentCase> {};

INSTANTIATE_TEST_SUITE_P(Modes, LargeImageComponents, testing::ValuesIn(kComponentCases),
                         [](const testing::TestParamInfo<ComponentCase>& info) {
                           return "Mode" + std::to_string(static_cast<int>(info.param.mode));
                         });

TEST_P(LargeImageComponents, MethodTakesTheExactMeans) {
  const ComponentCase& c = GetParam();
  const std::size_t middle = kPixels / 2;
  std::vector<std::uint8_t> src(kPixels * wb::kBytesPerPixel, 0x33);
  for (std::size_t i = 0; i < kPixels; ++i) SetPixel(src, i, c.p);
  for (const std::size_t i : {std::size_t{0}, middle, kPixels - 1}) SetPixel(src, i, c.q);

  // In storage order: Q, P..., Q, P..., Q.
  const auto cp = ComponentsOf(c.components, c.p), cq = ComponentsOf(c.components, c.q);
  wb::ComponentMeans single{}, exact{}, used{};
  bool anyExact = false;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int64_t p = wbtest::ExactSingleSum::ToUnits(cp[i]);
    const std::int64_t q = wbtest::ExactSingleSum::ToUnits(cq[i]);
    wbtest::ExactSingleSum sum;
    sum.Add(q);
    sum.Add(p, middle - 1);
    sum.Add(q);
    sum.Add(p, kPixels - middle - 2);
    sum.Add(q);
    const double count = 16777216.0;  // 2^24: the count stops there
    single[i] = wb::TruncateToInt(static_cast<float>(sum.Value() / count) * 255.0);
    // Below 2^62 units: the conversion to double is the one rounding.
    const std::int64_t exactUnits = p * static_cast<std::int64_t>(kPixels - 3) + 3 * q;
    const double exactSum =
        std::ldexp(static_cast<double>(exactUnits), -wbtest::ExactSingleSum::kFractionBits);
    exact[i] = wb::TruncateToInt(
        static_cast<float>(exactSum / static_cast<double>(kPixels)) * 255.0);
    used[i] = std::abs(single[i] - exact[i]) <= 1 ? single[i] : exact[i];
    anyExact = anyExact || used[i] != single[i];
  }
  ASSERT_TRUE(anyExact) << "every single-precision mean is within one level";
  EXPECT_EQ(c.meansOf(src.data(), kSide, kSide), used);

  std::vector<std::uint8_t> plain(src.size(), 0x44), fast(src.size(), 0x44);
  ASSERT_TRUE(wb::RunPlainMethod(c.mode, plain.data(), src.data(), kSide, kSide));
  ASSERT_TRUE(wb::RunMethod(c.mode, fast.data(), src.data(), kSide, kSide));
  EXPECT_TRUE(fast == plain);
  const Rgb pOut = wbtest::PixelAt(plain, 1);
  for (const std::size_t i : {std::size_t{2}, middle - 1, middle + 1, kPixels - 2}) {
    EXPECT_EQ(wbtest::PixelAt(plain, i), pOut) << i;
  }
  EXPECT_EQ(plain[middle * wb::kBytesPerPixel + 3], 0x44);
}

// Every mean-based method of the method table is tried on a large image
// above: the RGB grey worlds by the tests of their own, the others by a
// component case; no other method is.
TEST(LargeImage, EveryMeanBasedMethodHasACase) {
  std::set<wb::WhiteBalanceMode> tried = {M::kRgbGreyWorld, M::kRgbModifiedGrey};
  for (const ComponentCase& c : kComponentCases) tried.insert(c.mode);
  for (const wb::MethodRow& row : wb::kMethods) {
    EXPECT_EQ(tried.count(row.mode), row.meanBased ? 1u : 0u) << "method " << wb::ValueOf(row);
  }
}

}  // namespace
