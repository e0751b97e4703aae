// The means of the grey-world methods against a reference computed here with
// exact rational arithmetic (GMP), apart from the engine: each component's
// single-precision mean (the sequential single-precision sum in storage order
// and the single-precision count) and its exact mean (the exact sum of the
// same single-precision addends, rounded once to double, divided by the pixel
// count, rounded to single); the method uses the first where the two are
// within one level, else the second. Images are runs of colours, so the exact
// sums of images of 2^24 pixels and more are a handful of products.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/channel_means.h"
#include "engine/true_sum.h"
#include "engine/methods.h"
#include "engine/process.h"
#include "tests/support/differential.h"
#include "tests/support/images.h"

namespace {

using wb::WhiteBalanceMode;
using wbtest::Rgb;
using Means = std::array<std::int32_t, 3>;
using Components = std::array<float, 3>;

// ---- the reference ----------------------------------------------------------

float Unit(int byte) { return static_cast<float>(byte / 255.0); }

Components Row3(const wb::Matrix3& m, double x0, double x1, double x2) {
  Components c{};
  for (std::size_t i = 0; i < 3; ++i) {
    c[i] = static_cast<float>((m[i][0] * x0 + m[i][1] * x1) + m[i][2] * x2);
  }
  return c;
}

// The single-precision addends of one colour, as each method defines them.
Components Addends(WhiteBalanceMode mode, Rgb p) {
  const float r = Unit(p.r), g = Unit(p.g), b = Unit(p.b);
  switch (mode) {
    case WhiteBalanceMode::kRgbGreyWorld:
    case WhiteBalanceMode::kRgbModifiedGrey:
      return {r, g, b};
    case WhiteBalanceMode::kLmsGreyWorld:
      return Row3(wb::kLmsMatrices.forward, r, g, b);
    case WhiteBalanceMode::kXyzD50GreyWorld:
      return Row3(wb::kXyzD50Matrices.forward, r, g, b);
    case WhiteBalanceMode::kXyzD65GreyWorld:
      return Row3(wb::kXyzD65Matrices.forward, r, g, b);
    case WhiteBalanceMode::kCieRgbXyz: {
      const double gamma = static_cast<double>(2.2f);
      const auto linear = [gamma](float u) {
        return static_cast<double>(static_cast<float>(std::pow(static_cast<double>(u), gamma)));
      };
      return Row3(wb::kCieRgbXyzMatrices.forward, linear(r), linear(g), linear(b));
    }
    case WhiteBalanceMode::kLumaChromaGrey:
      return Row3(wb::kLumaChromaMatrices.forward, r - 0.5, g - 0.5, b - 0.5);
    default:
      ADD_FAILURE() << "not a mean-based mode";
      return {};
  }
}

// A rational rounded to the nearest double, ties to even.
double NearestDouble(const mpq_class& q) {
  const double toward0 = q.get_d();  // GMP truncates
  if (mpq_class(toward0) == q) return toward0;
  const double away = std::nextafter(toward0, q > 0 ? INFINITY : -INFINITY);
  const mpq_class below = abs(q - mpq_class(toward0)), above = abs(mpq_class(away) - q);
  if (below < above) return toward0;
  if (above < below) return away;
  return (std::bit_cast<std::uint64_t>(toward0) & 1) == 0 ? toward0 : away;
}

std::int32_t Level(float a) { return static_cast<std::int32_t>(std::trunc(a * 255.0)); }

struct ColourRun {
  Rgb colour;
  std::size_t count;
};

struct ReferenceMeans {
  Means single, exact, used;
};

ReferenceMeans Reference(WhiteBalanceMode mode, const std::vector<ColourRun>& runs) {
  std::array<float, 3> sum{0.0f, 0.0f, 0.0f};
  float count = 0.0f;
  std::array<mpq_class, 3> exact;
  std::size_t pixels = 0;
  for (const ColourRun& run : runs) {
    const Components c = Addends(mode, run.colour);
    for (std::size_t k = 0; k < run.count; ++k) {
      for (std::size_t i = 0; i < 3; ++i) sum[i] = static_cast<float>(double{sum[i]} + c[i]);
      count = static_cast<float>(double{count} + 1.0);
    }
    for (std::size_t i = 0; i < 3; ++i) {
      exact[i] += mpq_class(c[i]) * mpq_class(static_cast<unsigned long>(run.count));
    }
    pixels += run.count;
  }
  ReferenceMeans m{};
  for (std::size_t i = 0; i < 3; ++i) {
    m.single[i] = Level(static_cast<float>(double{sum[i]} / count));
    m.exact[i] = Level(static_cast<float>(NearestDouble(exact[i]) / static_cast<double>(pixels)));
    m.used[i] = std::abs(m.single[i] - m.exact[i]) <= 1 ? m.single[i] : m.exact[i];
  }
  return m;
}

// ---- the engine -------------------------------------------------------------

std::vector<std::uint8_t> Image(const std::vector<ColourRun>& runs) {
  std::vector<std::uint8_t> bytes;
  for (const ColourRun& run : runs) {
    for (std::size_t k = 0; k < run.count; ++k) {
      bytes.insert(bytes.end(), {static_cast<std::uint8_t>(run.colour.b),
                                 static_cast<std::uint8_t>(run.colour.g),
                                 static_cast<std::uint8_t>(run.colour.r), 0x5A});
    }
  }
  return bytes;
}

Means PlainMeans(WhiteBalanceMode mode, const std::vector<std::uint8_t>& src, std::int32_t w,
                 std::int32_t h) {
  switch (mode) {
    case WhiteBalanceMode::kRgbGreyWorld:
    case WhiteBalanceMode::kRgbModifiedGrey:
      return wb::RgbChannelMeans(src.data(), w, h);
    case WhiteBalanceMode::kLmsGreyWorld:
      return wb::MatrixGreyMeans(src.data(), w, h, wb::kLmsMatrices.forward);
    case WhiteBalanceMode::kXyzD50GreyWorld:
      return wb::MatrixGreyMeans(src.data(), w, h, wb::kXyzD50Matrices.forward);
    case WhiteBalanceMode::kXyzD65GreyWorld:
      return wb::MatrixGreyMeans(src.data(), w, h, wb::kXyzD65Matrices.forward);
    case WhiteBalanceMode::kCieRgbXyz:
      return wb::CieRgbXyzMeans(src.data(), w, h);
    case WhiteBalanceMode::kLumaChromaGrey:
      return wb::LumaChromaMeans(src.data(), w, h);
    default:
      return {};
  }
}

constexpr WhiteBalanceMode kMeanModes[] = {
    WhiteBalanceMode::kRgbGreyWorld,    WhiteBalanceMode::kLmsGreyWorld,
    WhiteBalanceMode::kXyzD50GreyWorld, WhiteBalanceMode::kXyzD65GreyWorld,
    WhiteBalanceMode::kCieRgbXyz,       WhiteBalanceMode::kLumaChromaGrey,
};

struct Case {
  const char* name;
  std::vector<ColourRun> runs;
  WhiteBalanceMode mode;
  // What the case is there to show, checked on the reference first.
  Means single, exact, used;
};

std::string Str(const Means& m) {
  std::ostringstream os;
  os << "{" << m[0] << ", " << m[1] << ", " << m[2] << "}";
  return os.str();
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Rgb kGrey103{103, 103, 103};
constexpr std::size_t k2p24 = std::size_t{1} << 24;

// The cases with their means, R/X/L first. The worked examples keep their
// means; 173 three times and 103 five times are one level under the exact
// means and keep them; 249 drifts two levels under in 275,954 pixels and takes
// the exact means.
const Case kCases[] = {
    {"two_pixels", {{{30, 20, 10}, 1}, {{90, 60, 30}, 1}}, WhiteBalanceMode::kRgbGreyWorld,
     {60, 40, 20}, {60, 40, 20}, {60, 40, 20}},
    {"five_of_103", {{kGrey103, 5}}, WhiteBalanceMode::kRgbGreyWorld, {102, 102, 102},
     {103, 103, 103}, {102, 102, 102}},
    {"four_of_103", {{kGrey103, 4}}, WhiteBalanceMode::kRgbGreyWorld, {103, 103, 103},
     {103, 103, 103}, {103, 103, 103}},
    {"three_of_173", {{{173, 173, 173}, 3}}, WhiteBalanceMode::kRgbGreyWorld, {172, 172, 172},
     {173, 173, 173}, {172, 172, 172}},
    {"drift_of_two", {{{249, 249, 249}, 275'954}}, WhiteBalanceMode::kRgbGreyWorld,
     {247, 247, 247}, {249, 249, 249}, {249, 249, 249}},
    {"cie_two_pixels", {{{200, 100, 50}, 1}, {{40, 150, 200}, 1}},
     WhiteBalanceMode::kCieRgbXyz, {67, 59, 64}, {67, 59, 64}, {67, 59, 64}},
    {"luma_chroma_two_pixels", {{{106, 136, 118}, 1}, {{200, 112, 93}, 1}},
     WhiteBalanceMode::kLumaChromaGrey, {1, 23, 82}, {1, 23, 82}, {1, 23, 82}},
    {"luma_chroma_negative", {{{200, 100, 50}, 1}, {{40, 150, 200}, 1}},
     WhiteBalanceMode::kLumaChromaGrey, {-3, -1, -17}, {-3, -1, -17}, {-3, -1, -17}},
};

class TrueMeans : public testing::TestWithParam<Case> {};

INSTANTIATE_TEST_SUITE_P(Cases, TrueMeans, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

TEST_P(TrueMeans, PlainUsesTheMeansOfTheRule) {
  const Case& c = GetParam();
  const ReferenceMeans ref = Reference(c.mode, c.runs);
  ASSERT_EQ(ref.single, c.single);
  ASSERT_EQ(ref.exact, c.exact);
  ASSERT_EQ(ref.used, c.used);
  const std::vector<std::uint8_t> src = Image(c.runs);
  const auto pixels = static_cast<std::int32_t>(src.size() / 4);
  EXPECT_EQ(PlainMeans(c.mode, src, pixels, 1), c.used);
}

// RGB Grey World and RGB Modified Grey write with the means of the rule: five
// pixels of 103 still become 128 and are written back as 103 by the
// modified grey; 249 drifted by two is corrected by its exact mean to 127.
TEST(TrueMeans, WorkedOutputs) {
  struct Output {
    std::vector<ColourRun> runs;
    WhiteBalanceMode mode;
    Rgb first;
  };
  const Output outputs[] = {
      {{{kGrey103, 5}}, WhiteBalanceMode::kRgbGreyWorld, {128, 128, 128}},
      {{{kGrey103, 5}}, WhiteBalanceMode::kRgbModifiedGrey, kGrey103},
      {{{{249, 249, 249}, 275'954}}, WhiteBalanceMode::kRgbGreyWorld, {127, 127, 127}},
      {{{{249, 249, 249}, 275'954}}, WhiteBalanceMode::kRgbModifiedGrey, {249, 249, 249}},
  };
  for (const Output& o : outputs) {
    const std::vector<std::uint8_t> src = Image(o.runs);
    const auto pixels = static_cast<std::int32_t>(src.size() / 4);
    std::vector<std::uint8_t> dst(src.size(), 0);
    ASSERT_TRUE(wb::RunPlainMethod(o.mode, dst.data(), src.data(), pixels, 1));
    EXPECT_EQ(wbtest::PixelAt(dst, 0), o.first) << static_cast<int>(o.mode);
    EXPECT_EQ(wbtest::PixelAt(dst, static_cast<std::size_t>(pixels) - 1), o.first);
  }
}

// Images of about 2^24 pixels, where the single-precision count stops: a
// sky above the ground (two colours in two bands, the rounding of the sums
// drifting one way in each), and a flat colour, at 2^24 - 1, 2^24 and 2^24 + 1
// pixels. Every mean-based method's plain means against the reference, and
// the fast version with every kernel set against the plain output.
struct SizeCase {
  const char* name;
  std::size_t pixels;
  bool flat;
};

class CountLimit : public testing::TestWithParam<SizeCase> {};

INSTANTIATE_TEST_SUITE_P(Sizes, CountLimit,
                         testing::Values(SizeCase{"below", k2p24 - 1, false},
                                         SizeCase{"at", k2p24, false},
                                         SizeCase{"above", k2p24 + 1, false},
                                         SizeCase{"flat_above", k2p24 + 4097, true}),
                         [](const testing::TestParamInfo<SizeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_P(CountLimit, MeansFollowTheRule) {
  const SizeCase& s = GetParam();
  const std::vector<ColourRun> runs =
      s.flat ? std::vector<ColourRun>{{{180, 140, 100}, s.pixels}}
             : std::vector<ColourRun>{{{96, 140, 201}, s.pixels / 3}, {{112, 104, 61}, s.pixels - s.pixels / 3}};
  const std::vector<std::uint8_t> src = Image(runs);
  const auto w = static_cast<std::int32_t>(s.pixels);
  const std::int32_t h = 1;
  bool anyExact = false;
  for (const WhiteBalanceMode mode : kMeanModes) {
    const ReferenceMeans ref = Reference(mode, runs);
    anyExact = anyExact || ref.used != ref.single;
    EXPECT_EQ(PlainMeans(mode, src, w, h), ref.used)
        << "mode " << static_cast<int>(mode) << ": single " << Str(ref.single) << ", exact "
        << Str(ref.exact);
    std::vector<std::uint8_t> plain(src.size(), 0x11);
    ASSERT_TRUE(wb::RunPlainMethod(mode, plain.data(), src.data(), w, h));
    for (const wb::fast::KernelSet* set : wbtest::SupportedKernelSets()) {
      std::vector<std::uint8_t> fast(src.size(), 0x11);
      ASSERT_TRUE(wb::RunFastMethod(*set, mode, fast.data(), src.data(), w, h));
      EXPECT_TRUE(fast == plain) << "mode " << static_cast<int>(mode) << ", " << set->name;
    }
  }
  EXPECT_TRUE(anyExact) << "no method took an exact mean here";
}

}  // namespace

namespace {

// The exact sum of floats, rounded once to the nearest double, against the
// rational sum: addends of either sign over the whole exponent range (down to
// subnormals), and sums that fall exactly halfway between two doubles, or just
// beside halfway, where a second rounding or a lost bit would show.
TEST(TrueSum, RoundsTheExactSumOnceToNearest) {
  std::uint64_t state = 0x2545F4914F6CDD1Du;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int trial = 0; trial < 400; ++trial) {
    wb::TrueSum sum;
    mpq_class exact;
    const int count = 1 + static_cast<int>(next() % 300);
    // Exponents from a window of the range, so that addends overlap and carry.
    const int low = static_cast<int>(next() % 250), span = 1 + static_cast<int>(next() % 60);
    for (int i = 0; i < count; ++i) {
      const std::uint32_t biased =
          static_cast<std::uint32_t>(std::min(254, low + static_cast<int>(next() % span)));
      const std::uint32_t bits = (static_cast<std::uint32_t>(next() & 1) << 31) | (biased << 23) |
                                 static_cast<std::uint32_t>(next() & 0x7FFFFF);
      const float v = std::bit_cast<float>(bits);
      sum.Add(v);
      exact += mpq_class(v);
    }
    ASSERT_TRUE(sum.Finite());
    ASSERT_EQ(sum.RoundedToDouble(), NearestDouble(exact)) << "trial " << trial;
  }
  // 2^53 + 1 + 2^-20 (just above halfway: up), 2^53 + 1 (halfway: to even,
  // down), 2^53 + 3 (halfway: to even, up), 2^53 + 1 - 2^-149 (just below).
  const float big = 9007199254740992.0f;  // 2^53
  struct Tie {
    std::vector<float> addends;
    double rounded;
  };
  const Tie ties[] = {
      {{big, 1.0f, 0x1p-20f}, 9007199254740994.0},
      {{big, 1.0f}, 9007199254740992.0},
      {{big, 2.0f, 1.0f}, 9007199254740996.0},
      {{big, 1.0f, -0x1p-149f}, 9007199254740992.0},
      {{-big, -1.0f, -0x1p-20f}, -9007199254740994.0},
      {{0x1p-149f, -0x1p-149f}, 0.0},
  };
  for (const Tie& t : ties) {
    wb::TrueSum sum;
    for (const float v : t.addends) sum.Add(v);
    EXPECT_EQ(sum.RoundedToDouble(), t.rounded) << t.addends.size() << " addends";
  }
  wb::TrueSum notFinite;
  notFinite.Add(1.0f);
  notFinite.Add(INFINITY);
  EXPECT_FALSE(notFinite.Finite());
}

}  // namespace
