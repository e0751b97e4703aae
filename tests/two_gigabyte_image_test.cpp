// An image of more than 2^31 bytes, processed in place through the module by
// a mean-based method and a matrix method: no pixel offset may overflow 32
// bits. The image is built so that its expected result can be derived
// directly: every pixel before byte 2^31 holds one colour and every pixel from
// there on another, so the statistics depend on reading the far end and the
// single-precision sums follow from the exact model of their additions, the
// exact sums from whole numbers. Every pixel of the result is
// then checked, including byte 3.
//
// It needs about 2.2 GB of memory and takes tens of seconds, so CTest labels
// it "large" (skip with -LE large) and runs it alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/truncate.h"
#include "host/lib/plugin_loader.h"
#include "tests/support/exact_single_sum.h"
#include "tests/support/images.h"
#include "tests/support/module.h"

namespace {

using wb::TruncateToInt;
using wb::WhiteBalanceMode;

constexpr std::int32_t kSide = 23200;
constexpr std::uint64_t kPixels = std::uint64_t{kSide} * kSide;      // 538,240,000
constexpr std::uint64_t kFarPixel = (std::uint64_t{1} << 31) / 4;     // first pixel at byte 2^31
constexpr std::uint64_t kFarCount = kPixels - kFarPixel;
static_assert(kPixels * 4 > (std::uint64_t{1} << 31));

using Rgb = std::array<int, 3>;  // R, G, B
const Rgb kNear = {40, 90, 30};
const Rgb kFar = {250, 200, 255};

std::uint8_t AlphaAt(std::uint64_t i) { return static_cast<std::uint8_t>(i * 7 + (i >> 20)); }

// The mean byte value of a quantity whose per-pixel single-precision value is
// `near` before byte 2^31 and `far` after, as the grey-world methods take it:
// the mean of the running single-precision sum and count where that lies
// within one level of the mean of the exact sum, else the exact one.
std::int32_t GreyWorldMean(float near, float far, bool readFarEnd = true) {
  using wbtest::ExactSingleSum;
  if (!readFarEnd) far = near;
  static const double count = [] {
    ExactSingleSum c;
    c.Add(ExactSingleSum::ToUnits(1.0f), kPixels);
    return c.Value();
  }();
  ExactSingleSum sum;
  sum.Add(ExactSingleSum::ToUnits(near), kFarPixel);
  sum.Add(ExactSingleSum::ToUnits(far), kFarCount);
  const float single = static_cast<float>(sum.Value() / count);
  const std::int32_t singleMean = TruncateToInt(static_cast<double>(single) * 255.0);

  // The exact sum in units of 2^-32: both values are at least 2^-9, so each
  // is a whole number of those units below 2^32, and the sum stays below
  // 2^62. Converting it to double rounds it once, to nearest.
  const auto units = [](float v) {
    const double u = std::ldexp(static_cast<double>(v), 32);
    EXPECT_EQ(u, std::floor(u)) << v << " is not a whole number of 2^-32";
    return static_cast<std::uint64_t>(u);
  };
  const std::uint64_t exact = units(near) * kFarPixel + units(far) * kFarCount;
  const double exactSum = std::ldexp(static_cast<double>(exact), -32);
  const float mean = static_cast<float>(exactSum / static_cast<double>(kPixels));
  const std::int32_t exactMean = TruncateToInt(static_cast<double>(mean) * 255.0);
  return std::abs(singleMean - exactMean) <= 1 ? singleMean : exactMean;
}

float Unit(int c) { return static_cast<float>(c / 255.0); }
int Clamp(int v) { return std::min(255, std::max(0, v)); }

struct Expected {
  Rgb near, far;
  bool farEndMatters;
};

Expected RgbGreyWorld() {
  Expected e{};
  for (int ch = 0; ch < 3; ++ch) {
    const std::int32_t mean = GreyWorldMean(Unit(kNear[ch]), Unit(kFar[ch]));
    e.farEndMatters |= mean != GreyWorldMean(Unit(kNear[ch]), Unit(kFar[ch]), false);
    e.near[ch] = Clamp(kNear[ch] * 127 / mean);
    e.far[ch] = Clamp(kFar[ch] * 127 / mean);
  }
  return e;
}

// The RGB-to-LMS matrix and its inverse, rows by output component.
constexpr double kToLms[3][3] = {
    {0.3811, 0.5783, 0.0402}, {0.1967, 0.7244, 0.0782}, {0.0241, 0.1288, 0.8444}};
constexpr double kFromLms[3][3] = {
    {4.4679, -3.5873, 0.1193}, {-1.2186, 2.3809, -0.1624}, {0.0497, -0.2439, 1.2045}};

std::array<float, 3> Lms(const Rgb& c) {
  const float r = Unit(c[0]), g = Unit(c[1]), b = Unit(c[2]);
  std::array<float, 3> lms{};
  for (int i = 0; i < 3; ++i) {
    lms[i] = static_cast<float>((kToLms[i][0] * r + kToLms[i][1] * g) + kToLms[i][2] * b);
  }
  return lms;
}

Rgb LmsOutput(const Rgb& c, const std::array<std::int32_t, 3>& mean) {
  const std::array<float, 3> lms = Lms(c);
  std::array<float, 3> s{};
  for (int i = 0; i < 3; ++i) {
    const std::int32_t q = TruncateToInt(lms[i] * 255.0) * 127 / mean[i];
    s[i] = static_cast<float>(q / 255.0);
  }
  Rgb out{};
  for (int j = 0; j < 3; ++j) {
    const float o =
        static_cast<float>((kFromLms[j][0] * s[0] + kFromLms[j][1] * s[1]) + kFromLms[j][2] * s[2]);
    out[j] = Clamp(TruncateToInt(o * 255.0));
  }
  return out;
}

Expected LmsGreyWorld() {
  const std::array<float, 3> near = Lms(kNear), far = Lms(kFar);
  std::array<std::int32_t, 3> mean{};
  Expected e{};
  for (int i = 0; i < 3; ++i) {
    mean[i] = GreyWorldMean(near[i], far[i]);
    e.farEndMatters |= mean[i] != GreyWorldMean(near[i], far[i], false);
  }
  e.near = LmsOutput(kNear, mean);
  e.far = LmsOutput(kFar, mean);
  return e;
}

void Fill(std::uint8_t* image) {
  for (std::uint64_t i = 0; i < kPixels; ++i) {
    const Rgb& c = i < kFarPixel ? kNear : kFar;
    std::uint8_t* p = image + i * 4;
    p[wb::kRed] = static_cast<std::uint8_t>(c[0]);
    p[wb::kGreen] = static_cast<std::uint8_t>(c[1]);
    p[wb::kBlue] = static_cast<std::uint8_t>(c[2]);
    p[3] = AlphaAt(i);
  }
}

// The index of the first pixel that differs from the expectation, or kPixels.
std::uint64_t FirstMismatch(const std::uint8_t* image, const Expected& e) {
  for (std::uint64_t i = 0; i < kPixels; ++i) {
    const Rgb& c = i < kFarPixel ? e.near : e.far;
    const std::uint8_t* p = image + i * 4;
    if (p[wb::kRed] != c[0] || p[wb::kGreen] != c[1] || p[wb::kBlue] != c[2] ||
        p[3] != AlphaAt(i)) {
      return i;
    }
  }
  return kPixels;
}

bool Implemented(WhiteBalanceMode mode) {
  return std::find(wbtest::kAllModes.begin(), wbtest::kAllModes.end(), mode) !=
         wbtest::kAllModes.end();
}

TEST(TwoGigabyteImage, MeanAndMatrixMethodsInPlaceBeyondTwoGigabytes) {
  if (sizeof(std::size_t) < 8) GTEST_SKIP() << "needs a 64-bit build";
  struct Case {
    WhiteBalanceMode mode;
    Expected (*expected)();
  };
  const Case cases[] = {{WhiteBalanceMode::kRgbGreyWorld, RgbGreyWorld},
                        {WhiteBalanceMode::kLmsGreyWorld, LmsGreyWorld}};
  if (std::none_of(std::begin(cases), std::end(cases),
                   [](const Case& c) { return Implemented(c.mode); })) {
    GTEST_SKIP() << "neither method is built yet";
  }

  // One image buffer for all cases: memory is shared with other work.
  std::unique_ptr<std::uint8_t, decltype(&std::free)> image(
      static_cast<std::uint8_t*>(std::malloc(kPixels * 4)), &std::free);
  ASSERT_NE(image, nullptr) << "cannot allocate " << kPixels * 4 << " bytes";

  wbhost::PluginObject plugin = wbhost::CreateObject(wbtest::LoadedModule());
  ASSERT_TRUE(plugin);
  for (const Case& c : cases) {
    if (!Implemented(c.mode)) continue;
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode));
    const Expected e = c.expected();
    // The fixture itself must be able to see a method that stops short of
    // the far end, or writes nothing there.
    ASSERT_TRUE(e.farEndMatters);
    ASSERT_NE(e.far, kFar);

    Fill(image.get());
    const wb::ParameterValues values = wbtest::ValuesFor(c.mode);
    plugin->Process(image.get(), image.get(), kSide, kSide, &values);
    const std::uint64_t bad = FirstMismatch(image.get(), e);
    EXPECT_EQ(bad, kPixels) << "first wrong pixel at byte offset " << bad * 4;
  }
}

}  // namespace
