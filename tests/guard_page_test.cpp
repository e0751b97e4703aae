// Every method stays inside its images: each image is fenced by inaccessible
// pages, flush against its last byte (overruns fault) or its first byte
// (underruns fault), at many sizes, in place and with separate buffers. The
// sizes include widths that are not a multiple of any vector width, single
// rows and columns, and empty images, whose buffers are inaccessible as a
// whole. The results must also equal those from ordinary buffers, so the
// placement (and with it the alignment) changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/process.h"
#include "tests/support/guarded_buffer.h"
#include "tests/support/images.h"

namespace {

using wbtest::GuardedBuffer;
using wbtest::kAllModes;
using wb::WhiteBalanceMode;

struct Size {
  std::int32_t width, height;
};

std::vector<Size> FencedSizes() {
  std::vector<Size> sizes;
  for (std::int32_t w = 1; w <= 19; ++w) {
    for (std::int32_t h : {1, 2, 3, 5}) sizes.push_back({w, h});
  }
  for (std::int32_t w : {23, 31, 32, 33, 47, 63, 64, 65, 127, 129, 257}) {
    sizes.push_back({w, 1});
    sizes.push_back({w, 3});
  }
  for (std::int32_t h : {7, 16, 17, 64, 65}) sizes.push_back({1, h});
  sizes.push_back({1021, 2});  // spans more than one page
  // Empty images: both buffers are nothing but inaccessible page.
  for (std::int32_t bad : {0, -1, -64, INT32_MIN}) {
    for (std::int32_t other : {1, 7, INT32_MAX}) {
      sizes.push_back({bad, other});
      sizes.push_back({other, bad});
    }
    sizes.push_back({bad, bad});
  }
  return sizes;
}

std::size_t ImageBytes(Size s) { return wb::kBytesPerPixel * wb::PixelCount(s.width, s.height); }

// memcmp must not be handed the null data() of an empty vector.
bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n) == 0;
}

TEST(GuardPages, EveryModeStaysInsideItsImagesAtEverySize) {
  const GuardedBuffer::Flush flushes[] = {GuardedBuffer::Flush::kEnd,
                                          GuardedBuffer::Flush::kStart};
  for (const Size size : FencedSizes()) {
    const std::size_t bytes = ImageBytes(size);
    const auto content =
        wbtest::RandomBytes(bytes, static_cast<std::uint32_t>(size.width) * 977u +
                                       static_cast<std::uint32_t>(size.height));
    const auto initialDst = wbtest::RandomBytes(bytes, static_cast<std::uint32_t>(size.height));
    for (const WhiteBalanceMode mode : kAllModes) {
      SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode) << ", " << size.width
                                      << "x" << size.height);
      const wb::ParameterValues values = wbtest::ValuesFor(mode);
      const auto expected = wbtest::RunMode(mode, content, size.width, size.height, initialDst);
      for (const GuardedBuffer::Flush flush : flushes) {
        GuardedBuffer src(bytes, flush), dst(bytes, flush);
        if (bytes != 0) {
          std::memcpy(src.data(), content.data(), bytes);
          std::memcpy(dst.data(), initialDst.data(), bytes);
        }
        wb::Process(dst.data(), src.data(), size.width, size.height, &values);
        ASSERT_TRUE(SameBytes(dst.data(), expected.data(), bytes)) << "separate buffers";
        ASSERT_TRUE(SameBytes(src.data(), content.data(), bytes)) << "source changed";

        wb::Process(src.data(), src.data(), size.width, size.height, &values);
        for (std::size_t i = 0; i < bytes; ++i) {
          const std::uint8_t want = i % 4 == 3 ? content[i] : expected[i];
          ASSERT_EQ(src.data()[i], want) << "in place, byte " << i;
        }
      }
    }
  }
}

}  // namespace
