// wb_compare_pixels: decodes image files through the host's own reader and
// compares their Bgra32 pixels, alpha included.
//
//   wb_compare_pixels ACTUAL EXPECTED
//       every pixel of ACTUAL equals EXPECTED's
//   wb_compare_pixels ACTUAL EXPECTED X Y W H OUTSIDE
//       inside the rectangle (X, Y, W, H) every pixel of ACTUAL equals
//       EXPECTED's, and outside it OUTSIDE's
//
// Prints "same" and exits 0, or the number of differing pixels and the first
// of them and exits 1 (2 when a file cannot be read or the sizes differ).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/lib/image.h"

namespace {

bool Read(const char* path, wbhost::Image* image) {
  std::string error;
  if (wbhost::ReadImage(path, image, &error)) return true;
  std::fprintf(stderr, "wb_compare_pixels: %s\n", error.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 8) {
    std::fprintf(stderr, "usage: wb_compare_pixels ACTUAL EXPECTED [X Y W H OUTSIDE]\n");
    return 2;
  }
  const bool region = argc == 8;
  const long rx = region ? std::atol(argv[3]) : 0, ry = region ? std::atol(argv[4]) : 0;
  const long rw = region ? std::atol(argv[5]) : 0, rh = region ? std::atol(argv[6]) : 0;
  wbhost::Image actual, expected, outside;
  if (!Read(argv[1], &actual) || !Read(argv[2], &expected)) return 2;
  if (region && !Read(argv[7], &outside)) return 2;
  for (const wbhost::Image* other : {&expected, region ? &outside : &expected}) {
    if (other->width != actual.width || other->height != actual.height) {
      std::fprintf(stderr, "wb_compare_pixels: %s is %dx%d, the reference %dx%d\n", argv[1],
                   actual.width, actual.height, other->width, other->height);
      return 2;
    }
  }
  std::size_t differing = 0;
  std::string first;
  for (std::int32_t y = 0; y < actual.height; ++y) {
    for (std::int32_t x = 0; x < actual.width; ++x) {
      const bool inside = !region || (x >= rx && x < rx + rw && y >= ry && y < ry + rh);
      const wbhost::Image& reference = inside ? expected : outside;
      const std::size_t at = std::size_t{4} * (std::size_t(y) * std::size_t(actual.width) + x);
      const std::uint8_t* a = &actual.bgra[at];
      const std::uint8_t* e = &reference.bgra[at];
      if (a[0] == e[0] && a[1] == e[1] && a[2] == e[2] && a[3] == e[3]) continue;
      if (differing++ == 0) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "first at (%d, %d), %s: BGRA %d %d %d %d, expected %d %d %d %d", x, y,
                      inside ? "inside" : "outside", a[0], a[1], a[2], a[3], e[0], e[1], e[2],
                      e[3]);
        first = line;
      }
    }
  }
  if (differing == 0) {
    std::printf("same\n");
    return 0;
  }
  std::printf("%zu pixels differ; %s\n", differing, first.c_str());
  return 1;
}
