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
  if (image.width <= 0 || image.height <= 0 || image.width > wbhost::kMaxSide ||
      image.height > wbhost::kMaxSide ||
      std::int64_t{image.width} * image.height > wbhost::kMaxPixels) {
    Fail("accepted an image outside the limits");
  }
  if (image.bgra.size() != std::size_t{4} * std::size_t(image.width) * std::size_t(image.height)) {
    Fail("pixel buffer of the wrong size");
  }
  if (!image.file) Fail("no file information");
  if (image.file->grey) {
    for (std::size_t i = 0; i < image.bgra.size(); i += 4) {
      if (image.bgra[i] != image.bgra[i + 1] || image.bgra[i] != image.bgra[i + 2]) {
        Fail("a grey image with unequal channels");
      }
    }
  }
  return 0;
}
