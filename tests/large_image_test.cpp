// Images of more than 16,777,216 pixels: the mean-based methods keep their
// single-precision statistics there, so the pixel count stops at 2^24 and the
// means come out higher than the true image means. The expected values are
// derived independently of the engine: by hand where every addend is exact,
// and otherwise by an exact integer model of single-precision addition.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/channel_means.h"
#include "engine/methods.h"
#include "tests/support/images.h"

namespace {

using wbtest::Rgb;

constexpr std::int32_t kSide = 4097;  // 16,785,409 pixels, 8,193 past 2^24
constexpr std::size_t kPixels = std::size_t{kSide} * kSide;

void SetPixel(std::vector<std::uint8_t>& image, std::size_t index, Rgb p) {
  std::uint8_t* q = &image[index * wb::kBytesPerPixel];
  q[wb::kRed] = static_cast<std::uint8_t>(p.r);
  q[wb::kGreen] = static_cast<std::uint8_t>(p.g);
  q[wb::kBlue] = static_cast<std::uint8_t>(p.b);
}

// Each channel is 255 in its first `count` pixels and 0 after them, so every
// unit-scale addend is exactly 1.0 or 0.0 and every single-precision sum is
// exact: sum = count, while the pixel count stops at 2^24. Hence
//   mean = floor(count * 255 / 2^24)   (saturated count)
// against the true mean floor(count * 255 / 16,785,409), one lower for
// these counts.
constexpr std::size_t kRedCount = 8'421'505;     // 128.00001 (true 127.94)
constexpr std::size_t kGreenCount = 4'211'000;   //  64.0037  (true 63.97)
constexpr std::size_t kBlueCount = 13'160'000;  // 200.02    (true 199.92)
static_assert(kRedCount * 255 / (std::size_t{1} << 24) == 128);
static_assert(kRedCount * 255 / kPixels == 127);
static_assert(kGreenCount * 255 / (std::size_t{1} << 24) == 64);
static_assert(kGreenCount * 255 / kPixels == 63);
static_assert(kBlueCount * 255 / (std::size_t{1} << 24) == 200);
static_assert(kBlueCount * 255 / kPixels == 199);

std::vector<std::uint8_t> StepImage() {
  std::vector<std::uint8_t> image(kPixels * wb::kBytesPerPixel, 0x11);
  for (std::size_t i = 0; i < kPixels; ++i) {
    SetPixel(image, i, {i < kRedCount ? 255 : 0, i < kGreenCount ? 255 : 0,
                        i < kBlueCount ? 255 : 0});
  }
  return image;
}

TEST(LargeImage, RgbGreyWorldsUseTheSaturatedCount) {
  const std::vector<std::uint8_t> src = StepImage();
  EXPECT_EQ(wb::RgbChannelMeans(src.data(), kSide, kSide), (wb::ComponentMeans{128, 64, 200}));

  // Sampled pixels: the first, one in each band, the last.
  struct Sample {
    std::size_t index;
    Rgb in, fixedGrey, modifiedGrey;
  };
  // Grey World: 255 * 127 / 128 = 253, 255 * 127 / 64 = 506 -> 255,
  // 255 * 127 / 200 = 161. Modified Grey: grey (128 + 64 + 200) / 3 = 130;
  // 255 * 130 / 128 = 258 -> 255, 255 * 130 / 64 -> 255, 255 * 130 / 200 = 165.
  const Sample samples[] = {
      {0, {255, 255, 255}, {253, 255, 161}, {255, 255, 165}},
      {kGreenCount - 1, {255, 255, 255}, {253, 255, 161}, {255, 255, 165}},
      {kGreenCount, {255, 0, 255}, {253, 0, 161}, {255, 0, 165}},
      {kRedCount, {0, 0, 255}, {0, 0, 161}, {0, 0, 165}},
      {kBlueCount, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {kPixels - 1, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
  };
  std::vector<std::uint8_t> dst(src.size(), 0x22);
  wb::ApplyRgbFixedGrey(dst.data(), src.data(), kSide, kSide);
  for (const Sample& s : samples) {
    ASSERT_EQ(wbtest::PixelAt(src, s.index), s.in) << s.index;
    EXPECT_EQ(wbtest::PixelAt(dst, s.index), s.fixedGrey) << s.index;
  }
  EXPECT_EQ(dst.back(), 0x22);  // byte 3 of the last pixel
  wb::ApplyRgbModifiedGrey(dst.data(), src.data(), kSide, kSide);
  for (const Sample& s : samples) {
    EXPECT_EQ(wbtest::PixelAt(dst, s.index), s.modifiedGrey) << s.index;
  }
}

}  // namespace
