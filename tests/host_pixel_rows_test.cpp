// The host's row conversions between Bgra32 and the files' layouts, word
// passes against the byte-at-a-time definitions: every layout, widths
// around the four-pixel step, rows starting at odd addresses.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/lib/pixel_rows.h"

namespace {

// Seeded Mersenne Twister, so each case sees the same bytes on every run; the cast keeps only the
// low byte of each 32-bit draw.
std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Widths chosen around the four-pixel step: 0 is the empty row, 1 to 3 never fill one step, 4, 8
// and 64 fill whole steps exactly, and 5, 7, 9, 63 and 65 leave a remainder of 1 or 3.
constexpr std::size_t kWidths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 63, 64, 65};

TEST(HostPixelRows, IntoBgraEqualsTheDefinition) {
  for (int bands = 1; bands <= 4; ++bands) {
    for (std::size_t width : kWidths) {
      for (std::size_t offset : {0, 1, 3}) {  // rows at any address
        SCOPED_TRACE("bands " + std::to_string(bands) + ", width " + std::to_string(width) +
                     ", offset " + std::to_string(offset));
        // The seed mixes width and bands, so different layouts and widths get different input
        // bytes.
        const std::vector<std::uint8_t> from =
            RandomBytes(offset + width * std::size_t(bands), std::uint32_t(width * 7 + bands));
        // Past the row's end the output keeps what was there.
        std::vector<std::uint8_t> fast(offset + width * 4 + 8, 0xA5), plain = fast;
        // Both calls get the same offset into identically filled buffers, so comparing the whole
        // vectors also checks the bytes before the row and the 8 bytes after it.
        wbhost::RowToBgra(from.data() + offset, fast.data() + offset, width, bands);
        wbhost::RowToBgraPlain(from.data() + offset, plain.data() + offset, width, bands);
        EXPECT_EQ(fast, plain);
      }
    }
  }
}

TEST(HostPixelRows, FromBgraEqualsTheDefinition) {
  for (const bool grey : {false, true}) {
    for (const bool alpha : {false, true}) {
      // For example, grey with alpha gives 2 bytes per pixel, and colour without alpha gives 3.
      const std::size_t bands = (grey ? 1 : 3) + (alpha ? 1 : 0);
      for (std::size_t width : kWidths) {
        for (std::size_t offset : {0, 1, 3}) {
          SCOPED_TRACE(std::string(grey ? "grey" : "colour") + (alpha ? " and alpha" : "") +
                       ", width " + std::to_string(width) + ", offset " + std::to_string(offset));
          const std::vector<std::uint8_t> from =
              RandomBytes(offset + width * 4, std::uint32_t(width * 5 + bands));
          std::vector<std::uint8_t> fast(offset + width * bands + 8, 0xA5), plain = fast;
          wbhost::RowFromBgra(from.data() + offset, fast.data() + offset, width, grey, alpha);
          wbhost::RowFromBgraPlain(from.data() + offset, plain.data() + offset, width, grey,
                                   alpha);
          EXPECT_EQ(fast, plain);
        }
      }
    }
  }
}

// The definitions themselves, on one pixel of each layout.
TEST(HostPixelRows, TheDefinitionsPlaceEachChannel) {
  const std::uint8_t rgba[] = {10, 20, 30, 40};
  struct Case {
    int bands;
    std::vector<std::uint8_t> bgra;
  };
  // One band is copied into B, G and R with alpha 255; a second band becomes alpha. Three bands
  // are reversed, so {10, 20, 30} becomes {30, 20, 10, 255}.
  for (const Case& c : {Case{1, {10, 10, 10, 255}}, Case{2, {10, 10, 10, 20}},
                        Case{3, {30, 20, 10, 255}}, Case{4, {30, 20, 10, 40}}}) {
    std::vector<std::uint8_t> to(4);
    wbhost::RowToBgraPlain(rgba, to.data(), 1, c.bands);
    EXPECT_EQ(to, c.bgra) << c.bands << " bands";
  }
  const std::uint8_t bgra[] = {30, 20, 10, 40};
  std::vector<std::uint8_t> to(4);
  wbhost::RowFromBgraPlain(bgra, to.data(), 1, false, true);
  EXPECT_EQ(to, (std::vector<std::uint8_t>{10, 20, 30, 40}));
  // The grey output is the first Bgra byte (30), not a blend of channels, followed by alpha 40.
  to.assign(2, 0);
  wbhost::RowFromBgraPlain(bgra, to.data(), 1, true, true);
  EXPECT_EQ(to, (std::vector<std::uint8_t>{30, 40}));
}

}  // namespace
