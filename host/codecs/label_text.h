// Text for contact-sheet labels in any script: a label in UTF-8 rendered by
// a text layout library (Pango, through libvips) where the build has one.
// The built-in bitmap font (contact_sheet.cpp) draws printable ASCII only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wbhost {

// A rendered line of text: how much ink covers each pixel, 0 to 255, rows
// top to bottom.
struct TextMask {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> coverage;
};

// Renders one line of UTF-8 text (bytes that are not UTF-8 show as U+FFFD)
// with `pixelSize` pixels per em. False when this build has no renderer or
// it fails: the caller falls back to the bitmap font.
bool RenderText(const std::string& utf8, int pixelSize, TextMask* mask);

}  // namespace wbhost
