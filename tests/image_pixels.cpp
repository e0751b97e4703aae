// wb_image_pixels: decodes image files through the host's own reader and
// prints, for each, its size and a digest of its Bgra32 pixels. Two files
// that print the same line hold the same picture, whatever encoder wrote
// them (the Windows host and the native one write PNG differently).
//
//   wb_image_pixels FILE...
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/lib/image.h"

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    wbhost::Image image;
    std::string error;
    if (!wbhost::ReadImage(argv[i], &image, &error)) {
      std::fprintf(stderr, "wb_image_pixels: %s\n", error.c_str());
      status = 1;
      continue;
    }
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const std::uint8_t byte : image.bgra) hash = (hash ^ byte) * 1099511628211ull;
    std::printf("%dx%d %016llx\n", image.width, image.height,
                static_cast<unsigned long long>(hash));
  }
  return status;
}
