// The methods, one row each: what a method is, in one place.
//
// Everything that lists, names, describes or runs the methods reads this
// table: Process's dispatch (process.cpp), the module's method list
// (plugin/parameter_info.h), the host program's short names, hints and notes
// (host/lib/methods.cpp), the tests' list of modes, the benchmarks and the fuzz
// target. Adding a method is a plain version, a fast version, a row here and
// its tests (docs/engine.md, "Adding a method").
//
// Header only and constant: code that uses only the descriptive columns (the
// host program, which runs the methods through the module) needs no
// definition of the functions the rows point at.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/fast/fast_methods.h"
#include "engine/methods.h"

namespace wb {

// The method selector, derived from the host's double `value` with
// TruncateToInt (ModeFromValue, process.h). Values without a row select
// nothing.
enum class WhiteBalanceMode : std::int32_t {
  kHistogramStretch = 0,
  kRgbBrightestPixel = 1,
  kRgbGreyWorld = 2,
  kRgbModifiedGrey = 3,
  kLmsGreyWorld = 4,
  kXyzD50GreyWorld = 5,
  kXyzD65GreyWorld = 6,
  kCieRgbXyz = 7,
  kLumaChromaGrey = 99,
};

// The plain version: reads like the method's definition (methods.h).
using PlainMethod = void (*)(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                             std::int32_t height);
// The fast version (fast/fast_methods.h): the same bytes, with the kernels of
// `kernels`, over `pixels` (> 0) pixels; false, having written nothing, where
// it cannot take the call, and the plain version runs instead.
using FastMethod = bool (*)(const fast::KernelSet& kernels, std::uint8_t* dst,
                            const std::uint8_t* src, std::size_t pixels);

struct MethodRow {
  WhiteBalanceMode mode;
  // As the module's method list shows it (a listed method's item is exactly
  // this text), or as the host names an unlisted one.
  const char* label;
  const char* shortName;  // the host's command-line name: lower case, no spaces
  const char* hint;       // what it does to a photograph, in at most 60 characters
  bool listed;            // in the module's method list, at the position of its value
  bool experimental;      // not for pictures one cares about; its hint begins "experimental"
  bool meanBased;         // corrects by image means (grey_world.h, MeanUsed)
  PlainMethod plain;
  FastMethod fast;
};

// Columns: mode, label, short name, hint, listed, experimental, mean-based,
// plain version, fast version.
inline constexpr MethodRow kMethods[] = {
    {WhiteBalanceMode::kHistogramStretch, "Histogram Stretch", "stretch",
     "stretches each channel to full range; mild on most photos", true, false, false,
     ApplyHistogramStretch, fast::HistogramStretch},
    {WhiteBalanceMode::kRgbBrightestPixel, "RGB Brightest Pixel", "brightest",
     "each channel's brightest value made white; mild on photos", true, false, false,
     ApplyRgbBrightestPixel, fast::RgbBrightestPixel},
    {WhiteBalanceMode::kRgbGreyWorld, "RGB Grey World", "grey-world",
     "each channel's mean made mid grey: removes a cast, clips", true, false, true,
     ApplyRgbFixedGrey, fast::RgbFixedGrey},
    {WhiteBalanceMode::kRgbModifiedGrey, "RGB Modified Grey", "modified-grey",
     "like grey-world but keeps the brightness; clips less", true, false, true,
     ApplyRgbModifiedGrey, fast::RgbModifiedGrey},
    {WhiteBalanceMode::kLmsGreyWorld, "LMS Grey World (Experiment)", "lms",
     "experimental: grey world on cone responses; like grey-world", true, true, true,
     ApplyLmsGreyWorld, fast::LmsGreyWorld},
    {WhiteBalanceMode::kXyzD50GreyWorld, "XYZ D50 Grey World(Exper.)", "xyz-d50",
     "experimental: grey world in XYZ (D50); leaves a blue tint", true, true, true,
     ApplyXyzD50GreyWorld, fast::XyzD50GreyWorld},
    {WhiteBalanceMode::kXyzD65GreyWorld, "XYZ D65 Grey World(Exper.)", "xyz-d65",
     "experimental: grey world in XYZ (D65); leaves a warm tint", true, true, true,
     ApplyXyzD65GreyWorld, fast::XyzD65GreyWorld},
    {WhiteBalanceMode::kCieRgbXyz, "CIE RGB XYZ(Experiment)", "cie-rgb",
     "experimental: on linear light; bright, clips many colours", true, true, true,
     ApplyCieRgbXyz, fast::CieRgbXyz},
    {WhiteBalanceMode::kLumaChromaGrey, "Luma-chroma grey world", "luma-chroma",
     "experimental: posterises most photographs", false, true, true, ApplyLumaChromaGrey,
     fast::LumaChromaGrey},
};

inline constexpr std::size_t kMethodCount = std::size(kMethods);

// The row of `mode`, or null where it selects no method.
constexpr const MethodRow* FindMethod(WhiteBalanceMode mode) {
  for (const MethodRow& row : kMethods) {
    if (row.mode == mode) return &row;
  }
  return nullptr;
}

// The row's value as the host passes it.
constexpr std::int32_t ValueOf(const MethodRow& row) {
  return static_cast<std::int32_t>(row.mode);
}

// The same facts checked where the table is compiled: the list's positions
// are the listed methods' values (0, 1, ... in order, before any unlisted
// row), every value and short name is one method's, the hints fit, and a
// hint says "experimental" first exactly where its row is experimental.
constexpr bool TableIsConsistent() {
  std::size_t listed = 0;
  for (std::size_t i = 0; i < kMethodCount; ++i) {
    const MethodRow& row = kMethods[i];
    if (row.listed) {
      if (listed != i || ValueOf(row) != static_cast<std::int32_t>(i)) return false;
      ++listed;
    }
    if (std::string_view(row.label).find('|') != std::string_view::npos) return false;
    if (std::string_view(row.hint).size() > 60) return false;
    if (std::string_view(row.hint).starts_with("experimental") != row.experimental) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (kMethods[j].mode == row.mode) return false;
      if (std::string_view(kMethods[j].shortName) == row.shortName) return false;
    }
  }
  return listed > 0;
}
static_assert(TableIsConsistent());

// Every mode that selects a method, in table order.
inline constexpr std::array<WhiteBalanceMode, kMethodCount> kAllModes = [] {
  std::array<WhiteBalanceMode, kMethodCount> modes{};
  for (std::size_t i = 0; i < kMethodCount; ++i) modes[i] = kMethods[i].mode;
  return modes;
}();

}  // namespace wb
