// The pixel-layout layer (whitebalance/pixels.h): the plain row passes place
// each channel as the layouts say; every fast set gives the plain set's
// bytes at every width around its steps, at every alignment of either row,
// in place where that is allowed, and touches nothing outside the row; views
// with gaps between rows convert as their rows do; and a method run through
// ApplyMethodToPixels on a crop of a larger image, in any layout, gives the
// bytes of the same pixels made contiguous and run through the module.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/lib/plugin_loader.h"
#include "tests/support/guarded_buffer.h"
#include "tests/support/module.h"
#include "whitebalance/pixels.h"

namespace {

using wbhost::BytesPerPixel;
using wbhost::PixelLayout;
using wbhost::PixelPasses;

constexpr PixelLayout kLayouts[] = {PixelLayout::kBgra32, PixelLayout::kRgba,
                                    PixelLayout::kRgb,    PixelLayout::kBgr,
                                    PixelLayout::kGrey,   PixelLayout::kGreyAlpha};

const char* Name(PixelLayout layout) {
  constexpr const char* kNames[] = {"Bgra32", "RGBA", "RGB", "BGR", "grey", "grey+alpha"};
  return kNames[static_cast<std::size_t>(layout)];
}

std::size_t Index(PixelLayout layout) { return static_cast<std::size_t>(layout); }

std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// The fast sets take up to 16 pixels a step: every width to past two steps,
// and a few longer rows.
std::vector<std::size_t> Widths() {
  std::vector<std::size_t> widths;
  for (std::size_t w = 0; w <= 34; ++w) widths.push_back(w);
  for (std::size_t w : {47, 48, 49, 63, 64, 65, 100, 257}) widths.push_back(w);
  return widths;
}

wbhost::RowPass Pass(const PixelPasses& set, bool toBgra, PixelLayout layout) {
  return toBgra ? set.toBgra32[Index(layout)] : set.fromBgra32[Index(layout)];
}

// One pass of a set: its layout, its direction and the bytes a pixel on
// each side.
struct OnePass {
  const PixelPasses& set;
  PixelLayout layout;
  bool toBgra;
  std::size_t in, out;

  void operator()(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) const {
    Pass(set, toBgra, layout)(src, dst, width);
  }
  std::string Name() const {
    return std::string(set.name) + ", " + ::Name(layout) + (toBgra ? " to" : " from") + " Bgra32";
  }
};

// `check` on every pass of every set this processor runs.
template <typename Check>
void ForEveryPass(Check check) {
  for (const PixelPasses* set : wbhost::SupportedPixelPasses()) {
    for (PixelLayout layout : kLayouts) {
      for (bool toBgra : {true, false}) {
        check(OnePass{*set, layout, toBgra, toBgra ? BytesPerPixel(layout) : 4,
                      toBgra ? 4 : BytesPerPixel(layout)});
      }
    }
  }
}

// The sets offered are those the processor runs, as the compiler's own
// feature test finds them: the plain set last, the word set wherever words
// are little-endian, the SSSE3 set where the processor has SSSE3.
TEST(PixelLayouts, TheSetsOfferedAreThoseTheProcessorRuns) {
  std::vector<std::string> names;
  for (const PixelPasses* set : wbhost::SupportedPixelPasses()) names.push_back(set->name);
  std::vector<std::string> expected;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) expected.push_back("ssse3");
#endif
  if (std::endian::native == std::endian::little) expected.push_back("words");
  expected.push_back("plain");
  EXPECT_EQ(names, expected);
  EXPECT_EQ(&wbhost::ActivePixelPasses(), wbhost::SupportedPixelPasses().front());
}

// The definitions, one pixel of each layout each way.
TEST(PixelLayouts, ThePlainPassesPlaceEachChannel) {
  const std::uint8_t pixel[] = {10, 20, 30, 40};
  struct Case {
    PixelLayout layout;
    std::vector<std::uint8_t> bgra;  // the pixel's bytes read in this layout
    std::vector<std::uint8_t> back;  // B 30, G 20, R 10, A 40 written in it
  };
  const Case cases[] = {
      {PixelLayout::kBgra32, {10, 20, 30, 40}, {30, 20, 10, 40}},
      {PixelLayout::kRgba, {30, 20, 10, 40}, {10, 20, 30, 40}},
      {PixelLayout::kRgb, {30, 20, 10, 255}, {10, 20, 30}},
      {PixelLayout::kBgr, {10, 20, 30, 255}, {30, 20, 10}},
      {PixelLayout::kGrey, {10, 10, 10, 255}, {30}},
      {PixelLayout::kGreyAlpha, {10, 10, 10, 20}, {30, 40}},
  };
  const PixelPasses& plain = wbhost::PlainPixelPasses();
  const std::uint8_t bgra[] = {30, 20, 10, 40};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> to(4);
    plain.toBgra32[Index(c.layout)](pixel, to.data(), 1);
    EXPECT_EQ(to, c.bgra) << Name(c.layout);
    std::vector<std::uint8_t> back(BytesPerPixel(c.layout));
    plain.fromBgra32[Index(c.layout)](bgra, back.data(), 1);
    EXPECT_EQ(back, c.back) << Name(c.layout);
  }
}

// Every set this processor runs against the plain one: every layout both
// ways, every width, every alignment of both rows (16 each); bytes around
// the written row keep what was there.
TEST(PixelLayouts, EveryFastSetGivesThePlainBytesAtEveryWidthAndAlignment) {
  ForEveryPass([](const OnePass& pass) {
    const PixelPasses& plain = wbhost::PlainPixelPasses();
    for (std::size_t width : Widths()) {
      const std::vector<std::uint8_t> from = RandomBytes(
          16 + width * pass.in, std::uint32_t(width * 31 + Index(pass.layout) + pass.toBgra));
      for (std::size_t srcAt = 0; srcAt < 16; ++srcAt) {
        for (std::size_t dstAt = 0; dstAt < 16; ++dstAt) {
          std::vector<std::uint8_t> fast(16 + width * pass.out + 16, 0xA5), expected = fast;
          pass(from.data() + srcAt, fast.data() + dstAt, width);
          Pass(plain, pass.toBgra, pass.layout)(from.data() + srcAt, expected.data() + dstAt,
                                                width);
          if (fast != expected) {
            ADD_FAILURE() << pass.Name() << ", width " << width << ", src +" << srcAt
                          << ", dst +" << dstAt;
            return;
          }
        }
      }
    }
  });
}

// The 4-byte layouts convert in place, each way.
TEST(PixelLayouts, FourByteLayoutsConvertInPlace) {
  for (const PixelPasses* set : wbhost::SupportedPixelPasses()) {
    for (PixelLayout layout : {PixelLayout::kBgra32, PixelLayout::kRgba}) {
      for (bool toBgra : {true, false}) {
        for (std::size_t width : Widths()) {
          for (std::size_t at : {0, 1, 3}) {
            const std::vector<std::uint8_t> before =
                RandomBytes(at + 4 * width + 8, std::uint32_t(width + at));
            std::vector<std::uint8_t> inPlace = before, expected = before;
            Pass(*set, toBgra, layout)(inPlace.data() + at, inPlace.data() + at, width);
            Pass(wbhost::PlainPixelPasses(), toBgra, layout)(before.data() + at,
                                                              expected.data() + at, width);
            ASSERT_EQ(inPlace, expected) << set->name << ", " << Name(layout) << ", width "
                                         << width << " at +" << at;
          }
        }
      }
    }
  }
}

// Each row flush against an inaccessible page, before and after: a pass that
// reads or writes a byte outside its rows faults.
TEST(PixelLayouts, NoPassReachesOutsideItsRows) {
  using Flush = wbtest::GuardedBuffer::Flush;
  ForEveryPass([](const OnePass& pass) {
    for (std::size_t width : Widths()) {
      for (Flush flush : {Flush::kEnd, Flush::kStart}) {
        wbtest::GuardedBuffer src(width * pass.in, flush), dst(width * pass.out, flush);
        const std::vector<std::uint8_t> bytes = RandomBytes(width * pass.in, std::uint32_t(width));
        if (width > 0) std::memcpy(src.data(), bytes.data(), bytes.size());
        pass(src.data(), dst.data(), width);
        if (pass.in == 4 && pass.out == 4) pass(dst.data(), dst.data(), width);  // in place
      }
    }
  });
}

// A view `at` pixels and rows into a larger image of random bytes, with
// `gap` bytes after each row.
struct Crop {
  std::vector<std::uint8_t> bytes;
  wbhost::MutablePixelView view;

  Crop(PixelLayout layout, std::size_t width, std::size_t height, std::size_t at,
       std::size_t gap, std::uint32_t seed) {
    const std::size_t pitch = (at + width) * BytesPerPixel(layout) + gap;
    bytes = RandomBytes(at + (at + height) * pitch, seed);
    view = {bytes.data() + at * pitch + at * BytesPerPixel(layout), width, height, pitch, layout};
  }
  // The view's pixels with no gaps between rows.
  std::vector<std::uint8_t> Pixels() const {
    std::vector<std::uint8_t> out;
    for (std::size_t y = 0; y < view.height; ++y) {
      const std::uint8_t* row = view.data + y * view.pitch;
      out.insert(out.end(), row, row + view.width * BytesPerPixel(view.layout));
    }
    return out;
  }
  // All bytes but the view's pixels.
  std::vector<std::uint8_t> Outside() const {
    std::vector<bool> inside(bytes.size(), false);
    const std::size_t first = std::size_t(view.data - bytes.data());
    for (std::size_t y = 0; y < view.height; ++y) {
      for (std::size_t i = 0; i < view.width * BytesPerPixel(view.layout); ++i) {
        inside[first + y * view.pitch + i] = true;
      }
    }
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (!inside[i]) out.push_back(bytes[i]);
    }
    return out;
  }
};

// Views with gaps between their rows convert as their rows do, and nothing
// in the gaps changes.
TEST(PixelLayouts, ViewsWithGapsConvertRowByRow) {
  for (PixelLayout layout : kLayouts) {
    for (std::size_t width : {1, 5, 17, 33}) {
      Crop from(layout, width, 4, 3, 5, std::uint32_t(width));
      Crop bgra(PixelLayout::kBgra32, width, 4, 2, 7, 99);
      const std::vector<std::uint8_t> outside = bgra.Outside();
      wbhost::ToBgra32(from.view, bgra.view);
      std::vector<std::uint8_t> expected(width * 4 * 4);
      const std::vector<std::uint8_t> pixels = from.Pixels();
      wbhost::PlainPixelPasses().toBgra32[Index(layout)](pixels.data(), expected.data(), width * 4);
      EXPECT_EQ(bgra.Pixels(), expected) << Name(layout) << ", width " << width;
      EXPECT_EQ(bgra.Outside(), outside) << Name(layout) << ", width " << width;

      Crop back(layout, width, 4, 1, 3, 7);
      const std::vector<std::uint8_t> backOutside = back.Outside();
      wbhost::FromBgra32(bgra.view, back.view);
      std::vector<std::uint8_t> expectedBack(width * 4 * BytesPerPixel(layout));
      wbhost::PlainPixelPasses().fromBgra32[Index(layout)](expected.data(), expectedBack.data(),
                                                           width * 4);
      EXPECT_EQ(back.Pixels(), expectedBack) << Name(layout) << ", width " << width;
      EXPECT_EQ(back.Outside(), backOutside) << Name(layout) << ", width " << width;
    }
  }
}

class ApplyToPixels : public ::testing::Test {
 protected:
  // The oracle: the pixels made Bgra32 by the plain passes, corrected in
  // place by the module's own call, and written back by the plain passes.
  std::vector<std::uint8_t> Expected(const std::vector<std::uint8_t>& pixels, PixelLayout layout,
                                     std::size_t width, std::size_t height, int method) {
    const wbhost::PixelPasses& plain = wbhost::PlainPixelPasses();
    std::vector<std::uint8_t> bgra(width * height * 4), out(pixels.size());
    plain.toBgra32[Index(layout)](pixels.data(), bgra.data(), width * height);
    wb::ParameterValues values{};
    values.value = method;
    object_->Process(bgra.data(), bgra.data(), std::int32_t(width), std::int32_t(height),
                     &values);
    plain.fromBgra32[Index(layout)](bgra.data(), out.data(), width * height);
    return out;
  }

  wbhost::PluginModule& module_ = wbtest::LoadedModule();
  wbhost::PluginObject object_{module_.Create_Plugin(), module_.Release_Plugin};
};

// A crop of a larger image, in every layout and at every width past two fast
// steps, into a crop of another, into a contiguous image and in place: the
// bytes of the same pixels made contiguous, and nothing outside the pixels
// written.
TEST_F(ApplyToPixels, CropsGiveTheBytesOfTheSamePixelsMadeContiguous) {
  constexpr int kMethod = 2;
  constexpr std::size_t kHeight = 3;
  for (PixelLayout layout : kLayouts) {
    for (std::size_t width = 1; width <= 34; ++width) {
      SCOPED_TRACE(std::string(Name(layout)) + ", width " + std::to_string(width));
      Crop src(layout, width, kHeight, 2, 3, std::uint32_t(width * 7 + Index(layout)));
      const std::vector<std::uint8_t> before = src.Pixels(), srcOutside = src.Outside();
      const std::vector<std::uint8_t> expected =
          Expected(before, layout, width, kHeight, kMethod);

      Crop dst(layout, width, kHeight, 1, 5, 77);
      const std::vector<std::uint8_t> dstOutside = dst.Outside();
      wbhost::ApplyMethodToPixels(*object_.get(), kMethod, src.view, dst.view);
      EXPECT_EQ(dst.Pixels(), expected) << "into a crop";
      EXPECT_EQ(dst.Outside(), dstOutside) << "into a crop";
      EXPECT_EQ(src.Pixels(), before) << "the source changed";

      std::vector<std::uint8_t> whole(expected.size());
      wbhost::ApplyMethodToPixels(*object_.get(), kMethod, src.view,
                                  wbhost::ContiguousPixels(whole.data(), width, kHeight, layout));
      EXPECT_EQ(whole, expected) << "into a contiguous image";

      wbhost::ApplyMethodToPixels(*object_.get(), kMethod, src.view, src.view);
      EXPECT_EQ(src.Pixels(), expected) << "in place";
      EXPECT_EQ(src.Outside(), srcOutside) << "in place";
    }
  }
}

// Into another layout: alpha from the source where it has one, else 255.
TEST_F(ApplyToPixels, IntoAnotherLayoutAlphaComesFromTheSourceOr255) {
  const std::size_t width = 19, height = 2;
  const std::vector<std::uint8_t> rgba = RandomBytes(width * height * 4, 5);
  std::vector<std::uint8_t> bgra(rgba.size()), rgb(width * height * 3);
  wbhost::ApplyMethodToPixels(
      *object_.get(), 1, wbhost::ContiguousPixels(rgba.data(), width, height, PixelLayout::kRgba),
      wbhost::ContiguousPixels(bgra.data(), width, height, PixelLayout::kBgra32));
  const std::vector<std::uint8_t> expected = Expected(rgba, PixelLayout::kRgba, width, height, 1);
  for (std::size_t i = 0; i < width * height; ++i) {
    ASSERT_EQ(bgra[4 * i + 0], expected[4 * i + 2]) << i;
    ASSERT_EQ(bgra[4 * i + 2], expected[4 * i + 0]) << i;
    ASSERT_EQ(bgra[4 * i + 3], rgba[4 * i + 3]) << i;
  }
  std::vector<std::uint8_t> back(rgba.size(), 0);
  wbhost::ApplyMethodToPixels(
      *object_.get(), 1, wbhost::ContiguousPixels(rgb.data(), width, height, PixelLayout::kRgb),
      wbhost::ContiguousPixels(back.data(), width, height, PixelLayout::kRgba));
  for (std::size_t i = 0; i < width * height; ++i) ASSERT_EQ(back[4 * i + 3], 255) << i;
}

// Views it must not run on are refused with the reason, before any pixel is
// touched.
TEST_F(ApplyToPixels, RefusesViewsItCannotRunOn) {
  std::vector<std::uint8_t> bytes(4096, 7);
  const std::vector<std::uint8_t> untouched = bytes;
  using wbhost::MutablePixelView;
  struct Case {
    const char* what;
    MutablePixelView src, dst;
    const char* message;
  };
  std::uint8_t* p = bytes.data();
  const Case cases[] = {
      {"sizes differ", {p, 4, 2, 16, PixelLayout::kRgba},
       {p + 2048, 4, 3, 16, PixelLayout::kRgba}, "4 x 2 pixels and the destination 4 x 3"},
      {"pitch short of a row", {p, 4, 2, 11, PixelLayout::kRgb},
       {p + 2048, 4, 2, 12, PixelLayout::kRgb}, "row pitch of 11 bytes, less than its rows' 12"},
      {"overlap", {p, 4, 2, 16, PixelLayout::kRgba}, {p + 4, 4, 2, 16, PixelLayout::kRgba},
       "overlaps the source"},
      {"in place in another layout", {p, 4, 2, 16, PixelLayout::kRgba},
       {p, 4, 2, 16, PixelLayout::kBgra32}, "overlaps the source"},
      {"in place with another pitch", {p, 4, 2, 16, PixelLayout::kRgba},
       {p, 4, 2, 20, PixelLayout::kRgba}, "overlaps the source"},
      {"too wide for the module", {p, std::size_t{1} << 31, 0, 0, PixelLayout::kGrey},
       {p + 2048, std::size_t{1} << 31, 0, 0, PixelLayout::kGrey}, "at most 2147483647"},
  };
  for (const Case& c : cases) {
    try {
      wbhost::ApplyMethodToPixels(*object_.get(), 2, c.src, c.dst);
      ADD_FAILURE() << c.what << ": not refused";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.what << ": " << e.what();
    }
    EXPECT_EQ(bytes, untouched) << c.what;
  }
}

}  // namespace
