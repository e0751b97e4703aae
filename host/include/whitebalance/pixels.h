// The host library's face for pixels in memory: the plug-in module loaded as
// the host application loads it (LoadModule), the methods it offers
// (FindMethod, DescribeMethods...), pixels in the layouts callers hold them
// in, the conversions of their rows to and from the module's own layout
// (Bgra32), and the one function that runs a method over them through the
// plug-in object. The GIMP plug-in needs nothing more; whitebalance/host.h
// adds image files on top.
//
// An image is a view: its first row, its size, its layout and its row pitch
// (the bytes from one row's start to the next's), so that a crop of a larger
// array or rows with gaps between them are taken as they are. Within a row
// the pixels are contiguous, and within a pixel its channels.
//
// Every conversion has a plain version that reads like its definition, a
// byte at a time, and fast versions proven to give the same bytes for every
// width and any alignment of either row (tests/pixel_layouts_test.cpp); the
// fastest the processor runs is chosen once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "host/lib/methods.h"
#include "host/lib/paths.h"
#include "host/lib/plugin_loader.h"

namespace wbhost {

// How a pixel's 8-bit channels follow one another.
enum class PixelLayout {
  kBgra32,     // B, G, R, A: the module's own
  kRgba,       // R, G, B, A
  kRgb,        // R, G, B
  kBgr,        // B, G, R
  kGrey,       // one grey channel
  kGreyAlpha,  // grey, then alpha
};
constexpr std::size_t kPixelLayoutCount = 6;

constexpr std::size_t BytesPerPixel(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::kBgra32:
    case PixelLayout::kRgba:
      return 4;
    case PixelLayout::kRgb:
    case PixelLayout::kBgr:
      return 3;
    case PixelLayout::kGreyAlpha:
      return 2;
    case PixelLayout::kGrey:
      return 1;
  }
  return 0;
}

// The layout of an image file's rows of `bands` channels (1: grey, 2: grey
// and alpha, 3: R, G, B, 4: R, G, B, A).
PixelLayout LayoutOfBands(int bands);

// An image to read: `height` rows of `width` pixels, row y at data + y * pitch
// (pitch at least width * BytesPerPixel(layout)).
struct PixelView {
  const std::uint8_t* data = nullptr;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t pitch = 0;
  PixelLayout layout = PixelLayout::kBgra32;
};

// An image to write, the same way.
struct MutablePixelView {
  std::uint8_t* data = nullptr;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t pitch = 0;
  PixelLayout layout = PixelLayout::kBgra32;

  operator PixelView() const { return {data, width, height, pitch, layout}; }
};

// Views of rows without gaps between them.
PixelView ContiguousPixels(const std::uint8_t* data, std::size_t width, std::size_t height,
                           PixelLayout layout);
MutablePixelView ContiguousPixels(std::uint8_t* data, std::size_t width, std::size_t height,
                                  PixelLayout layout);

// One row of `width` pixels in `layout` into Bgra32: grey spread to B, G and
// R, alpha 255 where the layout has none. dst does not overlap src, or is
// src itself where the layout has 4 bytes a pixel.
void RowToBgra32(PixelLayout layout, const std::uint8_t* src, std::uint8_t* dst,
                 std::size_t width);
// The way back: one row of Bgra32 pixels into `layout`, the grey taken from
// B, alpha dropped where the layout has none. The same rule on overlap.
void RowFromBgra32(PixelLayout layout, const std::uint8_t* src, std::uint8_t* dst,
                   std::size_t width);

// Whole views, row by row: `from` in any layout into `to`, which is Bgra32;
// and `from`, which is Bgra32, into `to` in any layout. The views have one
// size; they do not overlap, or are one image in a 4-byte layout.
void ToBgra32(const PixelView& from, const MutablePixelView& to);
void FromBgra32(const PixelView& from, const MutablePixelView& to);

// The bytes of work space ApplyMethodToPixels needs for these views: 0 where
// the destination itself can hold the module's pixels (4 bytes a pixel, no
// gaps between rows), else 4 * width * height.
std::size_t PixelWorkBytes(const PixelView& src, const MutablePixelView& dst);

// Runs method `method` over `src` into `dst` through the plug-in object's
// Process: the pixels go into the module's layout (in dst itself where it
// can hold them, else in `work`, PixelWorkBytes bytes, or a buffer of its
// own when `work` is null), the module corrects them in place, and they come
// back in dst's layout. Alpha is kept as the module keeps it (it never writes
// byte 3): dst gets src's alpha, or 255 where src has none; a grey dst gets
// the grey (B) of the result. dst may be src (the same data, pitch and
// layout) to work in place; the views must have one size, each side at most
// 2^31 - 1, and must not otherwise overlap: anything else throws
// std::invalid_argument saying why, before any pixel is touched.
void ApplyMethodToPixels(IPlugin& plugin, int method, const PixelView& src,
                         const MutablePixelView& dst, std::uint8_t* work = nullptr);

// The row passes behind the conversions, per layout, as sets: the plain set
// and the fast ones, each entry giving the plain one's bytes. For tests and
// benchmarks; everything above uses ActivePixelPasses().
using RowPass = void (*)(const std::uint8_t* src, std::uint8_t* dst, std::size_t width);
struct PixelPasses {
  const char* name;
  RowPass toBgra32[kPixelLayoutCount];    // indexed by PixelLayout
  RowPass fromBgra32[kPixelLayoutCount];
};
const PixelPasses& PlainPixelPasses();
// Every set this build has whose instructions the processor runs, the
// fastest first; the plain set is last.
std::span<const PixelPasses* const> SupportedPixelPasses();
// The first of those: chosen once.
const PixelPasses& ActivePixelPasses();

}  // namespace wbhost
