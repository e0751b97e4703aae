// Views of pixels, their conversions a row at a time, and running a method
// over them through the plug-in object: the one place that calls Process.
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "plugin/iplugin.h"
#include "whitebalance/pixels.h"

namespace wbhost {
namespace {

std::size_t RowBytes(const PixelView& view) { return view.width * BytesPerPixel(view.layout); }

// The bytes from the first row's start to the last row's end (0 when empty).
std::size_t Extent(const PixelView& view) {
  if (view.width == 0 || view.height == 0) return 0;
  return (view.height - 1) * view.pitch + RowBytes(view);
}

// The same pixels: the same rows, pixels of the same size (a conversion
// between 4-byte layouts works in place; a method runs in place only on one
// layout, which the caller checks).
bool SameRows(const PixelView& a, const PixelView& b) {
  return a.data == b.data && (a.height <= 1 || a.pitch == b.pitch) &&
         BytesPerPixel(a.layout) == BytesPerPixel(b.layout);
}

bool Overlap(const PixelView& a, const PixelView& b) {
  const std::size_t aBytes = Extent(a), bBytes = Extent(b);
  if (aBytes == 0 || bBytes == 0) return false;
  const auto aStart = reinterpret_cast<std::uintptr_t>(a.data);
  const auto bStart = reinterpret_cast<std::uintptr_t>(b.data);
  return aStart < bStart + bBytes && bStart < aStart + aBytes;
}

[[noreturn]] void Refuse(const std::string& why) { throw std::invalid_argument(why); }

std::string SizeText(const PixelView& view) {
  return std::to_string(view.width) + " x " + std::to_string(view.height);
}

// The checks every view gets: a pitch that holds a row, and rows that the
// address space holds.
void CheckView(const PixelView& view, const char* what) {
  if (view.width == 0 || view.height == 0) return;
  const std::size_t bytes = BytesPerPixel(view.layout);
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  if (view.width > kMax / bytes) Refuse(std::string(what) + " has rows too long to address");
  if (view.pitch < RowBytes(view)) {
    Refuse(std::string(what) + " has a row pitch of " + std::to_string(view.pitch) +
           " bytes, less than its rows' " + std::to_string(RowBytes(view)));
  }
  if (view.height - 1 > (kMax - RowBytes(view)) / view.pitch) {
    Refuse(std::string(what) + " reaches past the end of the address space");
  }
}

// `inPlace`: whether `to` may be `from` itself.
void CheckPair(const PixelView& from, const PixelView& to, bool inPlace) {
  CheckView(from, "the source");
  CheckView(to, "the destination");
  if (from.width != to.width || from.height != to.height) {
    Refuse("the source has " + SizeText(from) + " pixels and the destination " + SizeText(to));
  }
  if (Overlap(from, to) && !(inPlace && SameRows(from, to))) {
    Refuse("the destination overlaps the source without being the same pixels (give the source "
           "itself as the destination to work in place)");
  }
}

}  // namespace

PixelLayout LayoutOfBands(int bands) {
  switch (bands) {
    case 1: return PixelLayout::kGrey;
    case 2: return PixelLayout::kGreyAlpha;
    case 3: return PixelLayout::kRgb;
    default: return PixelLayout::kRgba;
  }
}

PixelView ContiguousPixels(const std::uint8_t* data, std::size_t width, std::size_t height,
                           PixelLayout layout) {
  return {data, width, height, width * BytesPerPixel(layout), layout};
}

MutablePixelView ContiguousPixels(std::uint8_t* data, std::size_t width, std::size_t height,
                                  PixelLayout layout) {
  return {data, width, height, width * BytesPerPixel(layout), layout};
}

void RowToBgra32(PixelLayout layout, const std::uint8_t* src, std::uint8_t* dst,
                 std::size_t width) {
  ActivePixelPasses().toBgra32[static_cast<std::size_t>(layout)](src, dst, width);
}

void RowFromBgra32(PixelLayout layout, const std::uint8_t* src, std::uint8_t* dst,
                   std::size_t width) {
  ActivePixelPasses().fromBgra32[static_cast<std::size_t>(layout)](src, dst, width);
}

namespace {

// `from` into `to` a row at a time through `pass`; views without gaps
// between rows as one row, so that narrow images get the fast passes' steps.
void ConvertRows(const PixelView& from, const MutablePixelView& to, RowPass pass) {
  if (from.width == 0 || from.height == 0) return;
  if (from.pitch == RowBytes(from) && to.pitch == RowBytes(to)) {
    pass(from.data, to.data, from.width * from.height);
    return;
  }
  for (std::size_t y = 0; y < from.height; ++y) {
    pass(from.data + y * from.pitch, to.data + y * to.pitch, from.width);
  }
}

}  // namespace

void ToBgra32(const PixelView& from, const MutablePixelView& to) {
  if (to.layout != PixelLayout::kBgra32) Refuse("ToBgra32 writes Bgra32 only");
  CheckPair(from, to, BytesPerPixel(from.layout) == 4);
  ConvertRows(from, to, ActivePixelPasses().toBgra32[static_cast<std::size_t>(from.layout)]);
}

void FromBgra32(const PixelView& from, const MutablePixelView& to) {
  if (from.layout != PixelLayout::kBgra32) Refuse("FromBgra32 reads Bgra32 only");
  CheckPair(from, to, BytesPerPixel(to.layout) == 4);
  ConvertRows(from, to, ActivePixelPasses().fromBgra32[static_cast<std::size_t>(to.layout)]);
}

namespace {

// Whether dst can hold the module's pixels itself.
bool HoldsBgra(const MutablePixelView& dst) {
  return BytesPerPixel(dst.layout) == 4 && (dst.height <= 1 || dst.pitch == 4 * dst.width);
}

}  // namespace

std::size_t PixelWorkBytes(const PixelView& src, const MutablePixelView& dst) {
  (void)src;  // the source is always read into dst or the work space
  if (HoldsBgra(dst) || dst.width == 0 || dst.height == 0) return 0;
  if (dst.height > std::numeric_limits<std::size_t>::max() / 4 / dst.width) {
    Refuse("the image's " + SizeText(dst) + " pixels are too many to address");
  }
  return 4 * dst.width * dst.height;
}

void ApplyMethodToPixels(IPlugin& plugin, int method, const PixelView& src,
                         const MutablePixelView& dst, std::uint8_t* work) {
  CheckPair(src, dst, src.layout == dst.layout);
  constexpr std::size_t kMaxSide = std::numeric_limits<std::int32_t>::max();
  if (src.width > kMaxSide || src.height > kMaxSide) {
    Refuse("the image has " + SizeText(src) + " pixels; the module takes at most " +
           std::to_string(kMaxSide) + " on a side");
  }
  const std::size_t workBytes = PixelWorkBytes(src, dst);
  if (src.width == 0 || src.height == 0) return;

  // The module's pixels: in dst itself where it can hold them, else in the
  // work space.
  std::unique_ptr<std::uint8_t[]> own;
  MutablePixelView bgra = ContiguousPixels(dst.data, dst.width, dst.height, PixelLayout::kBgra32);
  if (workBytes != 0) {
    if (work == nullptr) {
      own.reset(new std::uint8_t[workBytes]);
      work = own.get();
    }
    bgra.data = work;
  }
  ToBgra32(src, bgra);
  wb::ParameterValues values{};
  values.value = method;
  plugin.Process(bgra.data, bgra.data, static_cast<std::int32_t>(bgra.width),
                 static_cast<std::int32_t>(bgra.height), &values);
  if (workBytes != 0 || dst.layout != PixelLayout::kBgra32) FromBgra32(bgra, dst);
}

}  // namespace wbhost
