// Coverage-guided fuzz target for the host's image reading (libFuzzer): the
// bytes of a file in, a decoded image or a clean error out. Checked on every
// input:
//  - no crash and no sanitizer report, in the host's own code (sniffing,
//    the PNG chunk and palette checks, the size check, the conversion to
//    Bgra32) and, for crashes, in the codec libraries under it;
//  - a refused input says why;
//  - an accepted image has a size within the limits, exactly 4 * width *
//    height bytes of pixels, and, when it was grey, three equal channels.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/image.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "host image fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wbhost::Image image;
  std::string error;
  if (!wbhost::DecodeImage(data, size, &image, &error)) {
    if (error.empty()) Fail("refused without a reason");
    return 0;
  }
  if (!image.file) Fail("no file information");
  // The limits hold per frame or page; the stack of them may be taller than a
  // side, but never more pixels than the limit in all.
  const wbhost::Pages& pages = image.file->pages;
  if (pages.count < 1 || pages.pageHeight <= 0 ||
      std::int64_t{pages.pageHeight} * pages.count != image.height) {
    Fail("frames or pages that do not stack up to the image");
  }
  if (image.width <= 0 || image.width > wbhost::kMaxSide || pages.pageHeight > wbhost::kMaxSide ||
      std::int64_t{image.width} * image.height > wbhost::kMaxPixels) {
    Fail("accepted an image outside the limits");
  }
  if (image.bgra.size() != std::size_t{4} * std::size_t(image.width) * std::size_t(image.height)) {
    Fail("pixel buffer of the wrong size");
  }
  if (image.file->grey) {
    for (std::size_t i = 0; i < image.bgra.size(); i += 4) {
      if (image.bgra[i] != image.bgra[i + 1] || image.bgra[i] != image.bgra[i + 2]) {
        Fail("a grey image with unequal channels");
      }
    }
  }
  return 0;
}
