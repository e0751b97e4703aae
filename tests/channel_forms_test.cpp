// The per-channel write pass computed from a form instead of a table: the
// vector kernels of every kernel set against the form's own byte-by-byte
// evaluation, the fitting against every table the methods can build, and the
// fall back to the table wherever a table does not follow a form.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "engine/fast/channel_forms.h"
#include "engine/fast/channel_passes.h"
#include "engine/fast/kernel_sets.h"
#include "engine/grey_world.h"
#include "engine/methods.h"
#include "engine/process.h"
#include "tests/support/differential.h"
#include "tests/support/images.h"

namespace {

using wb::fast::ChannelDomain;
using wb::fast::ChannelForm;
using wb::fast::ChannelForms;
using wb::fast::ChannelTables;
using wb::fast::EvaluateChannelForm;
using wb::fast::FitChannelForm;
using Table = std::array<std::uint8_t, 256>;

std::uint8_t Evaluate(const ChannelForm& f, int v) {
  return EvaluateChannelForm(f, static_cast<std::uint8_t>(v));
}
std::uint8_t At(const Table& t, int v) { return t[static_cast<std::size_t>(v)]; }

template <typename F>
Table TableOf(F f) {
  Table t{};
  for (int v = 0; v < 256; ++v) t[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(f(v));
  return t;
}

Table GreyWorldTable(int level, int mean) {
  return TableOf([&](int v) { return wb::ClampToByte((v * level) / mean); });
}

Table StretchTable(int minimum, int maximum) {
  return TableOf([&](int v) { return wb::StretchChannel(v, minimum, maximum - minimum); });
}

Table BrightestTable(int maximum) {
  return TableOf([&](int v) {
    return wb::ScaleToMaximum(wb::UnitScale(static_cast<std::uint8_t>(v)),
                              wb::UnitScale(static_cast<std::uint8_t>(maximum)));
  });
}

// Every byte value in every channel, each channel in a different order and
// byte 3 distinct from the rest, over 1027 pixels: four whole vectors of every
// width and a tail.
std::vector<std::uint8_t> EveryByteImage() {
  const std::size_t pixels = 1027;
  std::vector<std::uint8_t> src(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    src[4 * i + 0] = static_cast<std::uint8_t>(i);
    src[4 * i + 1] = static_cast<std::uint8_t>(255 - i);
    src[4 * i + 2] = static_cast<std::uint8_t>(i * 7 + 3);
    src[4 * i + 3] = static_cast<std::uint8_t>(i * 37 + 11);
  }
  return src;
}

// What any write pass must give: bytes 0 to 2 through the tables, byte 3 of
// the destination as it was.
std::vector<std::uint8_t> LookedUp(const std::vector<std::uint8_t>& src,
                                   const std::vector<std::uint8_t>& dst,
                                   const ChannelTables& tables) {
  std::vector<std::uint8_t> out = dst;
  for (std::size_t i = 0; i < src.size(); ++i) {
    if (i % 4 != 3) out[i] = tables[i % 4][src[i]];
  }
  return out;
}

// A set's form kernel, apart and in place, against the tables.
void ExpectKernelsGiveTheTables(const wb::fast::KernelSet& set, const ChannelForms& forms,
                                const ChannelTables& tables,
                                const std::vector<std::uint8_t>& src) {
  const std::vector<std::uint8_t> initial = wbtest::RandomBytes(src.size(), 5);
  const std::vector<std::uint8_t> expected = LookedUp(src, initial, tables);
  const std::vector<std::uint8_t> expectedInPlace = LookedUp(src, src, tables);
  for (const std::size_t pixels : {src.size() / 4, std::size_t{1}, std::size_t{23}}) {
    std::vector<std::uint8_t> dst = initial;
    set.applyChannelForms(dst.data(), src.data(), pixels, forms, tables);
    std::vector<std::uint8_t> same = src;
    set.applyChannelForms(same.data(), same.data(), pixels, forms, tables);
    for (std::size_t i = 0; i < src.size(); ++i) {
      const bool written = i < pixels * 4;
      ASSERT_EQ(dst[i], written ? expected[i] : initial[i])
          << set.name << ", " << pixels << " pixels: byte " << i;
      ASSERT_EQ(same[i], written ? expectedInPlace[i] : src[i])
          << set.name << " in place, " << pixels << " pixels: byte " << i;
    }
  }
}

// ---- The kernels compute the form ------------------------------------------

class ChannelFormKernels : public wbtest::KernelSetTest {};
WB_INSTANTIATE_FOR_KERNEL_SETS(ChannelFormKernels);

TEST_P(ChannelFormKernels, ComputeTheFormOfEveryByteForAnyConstants) {
  // The kernels must agree with EvaluateChannelForm for any constants, not
  // just fitted ones: the 16-bit products and sums wrapping, results above
  // 255 and below 0 (as signed 16-bit) saturating, offsets and caps cutting.
  std::mt19937 rng(11);
  const auto pick = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  const std::vector<std::uint8_t> src = EveryByteImage();
  const ChannelForm chosen[] = {
      ChannelForm{},                            // identity
      ChannelForm{0, 255, 0, 0, 77},            // constant
      ChannelForm{0, 255, 255, 65535, 0},       // wraps past 2^16 and into negatives
      ChannelForm{200, 255, 0, 65535, 1},       // every byte below the offset gives 1
      ChannelForm{0, 3, 127, 0, 0},             // capped early
      ChannelForm{10, 100, 2, 40000, 65500},    // negative add
  };
  for (int round = 0; round < 300; ++round) {
    ChannelForms forms;
    ChannelTables tables;
    for (std::size_t c = 0; c < 3; ++c) {
      ChannelForm& f = forms[c];
      if (round < 6) {
        f = chosen[(static_cast<std::size_t>(round) + c) % 6];
      } else {
        f.offset = static_cast<std::uint8_t>(pick(2) ? 0 : pick(256));
        f.cap = static_cast<std::uint8_t>(pick(256));
        f.whole = static_cast<std::uint16_t>(pick(2) ? pick(256) : pick(65536));
        f.fraction = static_cast<std::uint16_t>(pick(65536));
        f.add = static_cast<std::uint16_t>(pick(2) ? pick(256) : pick(65536));
      }
      for (int v = 0; v < 256; ++v) {
        tables[c][static_cast<std::size_t>(v)] = Evaluate(f, v);
      }
    }
    SCOPED_TRACE(testing::Message() << "round " << round);
    ExpectKernelsGiveTheTables(Kernels(), forms, tables, src);
    if (HasFatalFailure()) return;
  }
}

// ---- Fitting ----------------------------------------------------------------

void ExpectFits(const Table& table, int low, int high) {
  ChannelForm f;
  ASSERT_TRUE(FitChannelForm(table, static_cast<std::uint8_t>(low),
                             static_cast<std::uint8_t>(high), f))
      << "domain " << low << ".." << high;
  for (int v = low; v <= high; ++v) {
    ASSERT_EQ(Evaluate(f, v), At(table, v)) << "byte " << v;
  }
}

TEST(ChannelFormFit, FitsEveryGreyWorldAndStretchTable) {
  // Every level and mean of the grey worlds (RGB Grey World's 127, RGB
  // Modified Grey's average of the means) on every byte, and every stretch
  // on the bytes from its minimum to its maximum: none of them falls back.
  for (int level = 0; level < 256; ++level) {
    for (int mean = 1; mean < 256; ++mean) {
      SCOPED_TRACE(testing::Message() << "level " << level << ", mean " << mean);
      ExpectFits(GreyWorldTable(level, mean), 0, 255);
      if (HasFatalFailure()) return;
    }
  }
  for (int minimum = 0; minimum < 256; ++minimum) {
    for (int maximum = minimum; maximum < 256; ++maximum) {
      SCOPED_TRACE(testing::Message() << "stretch " << minimum << ".." << maximum);
      ExpectFits(StretchTable(minimum, maximum), minimum, maximum);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(ChannelFormFit, FitsTheBrightestPixelWhereTheMaximumIs255AndIsAlwaysExact) {
  // Photographs and noise reach 255 in every channel; there the quotient
  // follows a form. Other maxima may or may not: wherever one is accepted it
  // gives the table's byte for every byte up to the maximum.
  ExpectFits(BrightestTable(255), 0, 255);
  int fitted = 0;
  for (int maximum = 0; maximum < 256; ++maximum) {
    const Table t = BrightestTable(maximum);
    ChannelForm f;
    if (!FitChannelForm(t, 0, static_cast<std::uint8_t>(maximum), f)) continue;
    ++fitted;
    for (int v = 0; v <= maximum; ++v) {
      ASSERT_EQ(Evaluate(f, v), At(t, v)) << "maximum " << maximum << ", byte " << v;
    }
  }
  RecordProperty("brightest_maxima_with_a_form", fitted);
}

TEST(ChannelFormFit, RefusesATableThatDiffersFromItsFormInOneEntry) {
  struct Case {
    const char* name;
    Table table;
    int low, high;
    bool fits;
  };
  Table oneUp = GreyWorldTable(127, 90);
  oneUp[200] = static_cast<std::uint8_t>(oneUp[200] + 1);
  Table oneDown = StretchTable(20, 230);
  oneDown[100] = static_cast<std::uint8_t>(oneDown[100] - 1);
  Table earlyTop = GreyWorldTable(127, 200);
  earlyTop[250] = 255;  // a 255 before the form reaches it, then back down
  Table lastEntry = GreyWorldTable(127, 255);
  lastEntry[255] = static_cast<std::uint8_t>(lastEntry[255] + 1);
  // Reaches 255 at byte 121 and holds it to the top of the domain, but for
  // the top byte itself: the check must reach byte 255.
  Table topEntry = GreyWorldTable(127, 60);
  topEntry[255] = 254;
  Table firstEntry = GreyWorldTable(127, 255);
  firstEntry[0] = 1;
  Table falling = TableOf([](int v) { return 255 - v; });
  const Case cases[] = {
      {"one entry one up", oneUp, 0, 255, false},
      {"one entry one down", oneDown, 20, 230, false},
      {"255 too early", earlyTop, 0, 255, false},
      {"last entry", lastEntry, 0, 255, false},
      {"last entry below a cap reached early", topEntry, 0, 255, false},
      {"the same on the bytes below the changed one", topEntry, 0, 254, true},
      {"first entry", firstEntry, 0, 255, false},
      {"falling", falling, 0, 255, false},
      // Outside the domain a table may hold anything.
      {"changed entry outside the domain", oneDown, 20, 99, true},
      {"stretch below its minimum", StretchTable(40, 41), 40, 41, true},
      {"one byte", falling, 17, 17, true},
  };
  for (const Case& c : cases) {
    ChannelForm f;
    EXPECT_EQ(FitChannelForm(c.table, static_cast<std::uint8_t>(c.low),
                             static_cast<std::uint8_t>(c.high), f),
              c.fits)
        << c.name;
  }
}

// ---- The pass falls back to the tables --------------------------------------

class ChannelTablesPass : public wbtest::KernelSetTest {};
WB_INSTANTIATE_FOR_KERNEL_SETS(ChannelTablesPass);

TEST_P(ChannelTablesPass, GivesTheTablesWhetherOrNotTheyFollowAForm) {
  // Through ApplyChannelTables with every set: tables with a form, tables
  // that differ from one in a single entry (the check must catch it and look
  // the tables up), and a channel whose table is anything outside its domain.
  Table oneUp = GreyWorldTable(127, 90);
  oneUp[200] = static_cast<std::uint8_t>(oneUp[200] + 1);
  Table oneDown = GreyWorldTable(255, 3);
  oneDown[1] = static_cast<std::uint8_t>(oneDown[1] - 1);
  struct Case {
    const char* name;
    ChannelTables tables;
    ChannelDomain domain;
  };
  const Case cases[] = {
      {"forms", {GreyWorldTable(127, 90), GreyWorldTable(250, 3), BrightestTable(255)}, {}},
      {"one entry off in blue", {oneUp, GreyWorldTable(250, 3), BrightestTable(255)}, {}},
      {"one entry off in red", {GreyWorldTable(127, 90), GreyWorldTable(250, 3), oneDown}, {}},
      {"brightest without a form", {BrightestTable(175), BrightestTable(170), BrightestTable(153)},
       {}},
  };
  const std::vector<std::uint8_t> src = EveryByteImage();
  const std::vector<std::uint8_t> initial = wbtest::RandomBytes(src.size(), 9);
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> expected = LookedUp(src, initial, c.tables);
    std::vector<std::uint8_t> dst = initial;
    wb::fast::ApplyChannelTables(Kernels(), dst.data(), src.data(), src.size() / 4, c.tables,
                                 c.domain);
    EXPECT_EQ(dst, expected) << c.name << ", " << GetParam();
  }
}

TEST_P(ChannelTablesPass, BrightestPixelOfEveryMaximumEqualsPlain) {
  // The maxima whose quotient has no form take the tables; the others the
  // form. Each channel a ramp up to its own maximum, three maxima per image.
  const std::int32_t w = 300, h = 2;
  for (int maximum = 0; maximum < 256; maximum += 3) {
    std::vector<std::uint8_t> src(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < src.size() / 4; ++i) {
      for (std::size_t c = 0; c < 3; ++c) {
        const std::size_t m = static_cast<std::size_t>(maximum + static_cast<int>(c)) % 256;
        src[4 * i + c] = static_cast<std::uint8_t>((i * (c + 1)) % (m + 1));
      }
      src[4 * i + 3] = static_cast<std::uint8_t>(i);
    }
    SCOPED_TRACE(testing::Message() << "maxima from " << maximum);
    wbtest::ExpectFastEqualsPlain(Kernels(), wb::WhiteBalanceMode::kRgbBrightestPixel, src, w,
                                  h);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
