// Rows of pixels between the host's Bgra32 and the layouts image files hold:
// one to four channels of 8 bits, the grey or R, G, B, then alpha.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wbhost {

// `width` pixels of `bands` channels (1: grey, 2: grey and alpha, 3: R, G, B,
// 4: R, G, B, A) into Bgra32: grey spread to B, G and R, alpha 255 where
// there is none.
void RowToBgra(const std::uint8_t* from, std::uint8_t* to, std::size_t width, int bands);

// `width` Bgra32 pixels into the channels a file holds: the grey (taken
// from B) or R, G, B, then alpha when `alpha`.
void RowFromBgra(const std::uint8_t* from, std::uint8_t* to, std::size_t width, bool grey,
                 bool alpha);

// The same, a byte at a time, as their definitions read. The functions
// above do the colour rows a pixel word at a time and are proven equal to
// these (tests/host_pixel_rows_test.cpp).
void RowToBgraPlain(const std::uint8_t* from, std::uint8_t* to, std::size_t width, int bands);
void RowFromBgraPlain(const std::uint8_t* from, std::uint8_t* to, std::size_t width, bool grey,
                      bool alpha);

}  // namespace wbhost
