// Pixel layouts around the module's own (B, G, R, A in 4 bytes a pixel): the
// passes `apply` makes on the way in and out for every other layout.
//
// Each pass has a plain version that reads like its definition, one byte at
// a time, and a fast one (16 pixels a step with byte shuffles where the
// processor has them) that must give the same bytes for every pixel count
// and any alignment of either pointer. `ActiveLayoutPasses()` is the fast set
// where the processor runs it, else the plain one; the tests hold the fast
// set against the plain one through the extension's `_layout_pass`.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wbpython {

struct LayoutPasses {
  // `pixels` 3-byte pixels at src (R, G, B when `rgb`, else B, G, R) to the
  // module's 4-byte ones at dst, with A = 255. dst and src do not overlap.
  void (*toModule)(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels, bool rgb);
  // The way back: the module's pixels at src to 3-byte ones at dst (R, G, B
  // when `rgb`, else B, G, R), dropping A. dst and src do not overlap.
  void (*fromModule)(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels, bool rgb);
  // Bytes 0 and 2 of each 4-byte pixel exchanged (R, G, B, A <-> B, G, R, A),
  // from src to dst, which is src itself or does not overlap it.
  void (*swapRedBlue)(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels);
  const char* name;
};

const LayoutPasses& PlainLayoutPasses();
// The fast set, or null where the processor lacks what it needs.
const LayoutPasses* FastLayoutPasses();
// The fast set where there is one, else the plain set: chosen once.
const LayoutPasses& ActiveLayoutPasses();

}  // namespace wbpython
