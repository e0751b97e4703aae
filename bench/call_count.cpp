// One method's fast version, called a given number of times on one kernel
// set, for counting its instructions: under callgrind, counting only inside
// wb::RunFastMethod, or with the processor's counters (perf stat), where the
// count of two calls less that of one is one call's.
// bench/instructions_per_pixel.sh runs it for every method and set.
//
//   wb_call_count MODE SET [--random] [--megapixels 1] [--calls 1] [--photo FILE]
//
// The image is wb_bench's photograph scaled (or random bytes) to 1224 x 816
// pixels, wb_bench's 1 MP; --megapixels N makes it N times as wide.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/images.h"
#include "engine/fast/kernel_sets.h"
#include "engine/process.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: wb_call_count MODE SET [--random] [--megapixels N] [--calls N] "
                 "[--photo FILE]\n");
    return 2;
  }
  const int mode = std::atoi(argv[1]);
  const std::string setName = argv[2];
  bool random = false;
  double megapixels = 1;
  int calls = 1;
  std::string photoPath = WB_BENCH_PHOTO;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--random") == 0) {
      random = true;
    } else if (std::strcmp(argv[i], "--megapixels") == 0 && i + 1 < argc) {
      megapixels = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) {
      calls = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--photo") == 0 && i + 1 < argc) {
      photoPath = argv[++i];
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  const wb::fast::KernelSet* set = nullptr;
  for (const wb::fast::KernelSet& s : wb::fast::AllKernelSets()) {
    if (setName == s.name) set = &s;
  }
  if (!set) {
    std::fprintf(stderr, "no kernel set %s in this build\n", setName.c_str());
    return 2;
  }
  const std::int32_t w = megapixels == 1 ? 1224 : static_cast<std::int32_t>(1224 * megapixels);
  const std::int32_t h = 816;
  std::vector<std::uint8_t> src(std::size_t(w) * h * 4), dst(src.size());
  if (random) {
    wbbench::FillRandom(src.data(), src.size());
  } else {
    wbhost::Image photo;
    std::string error;
    if (!wbhost::ReadImage(photoPath, &photo, &error)) {
      std::fprintf(stderr, "no photograph: %s\n", error.c_str());
      return 1;
    }
    wbbench::FillScaledPhoto(src.data(), w, h, photo);
  }
  for (int i = 0; i < calls; ++i) {
    if (!wb::RunFastMethod(*set, static_cast<wb::WhiteBalanceMode>(mode), dst.data(), src.data(),
                           w, h)) {
      std::fprintf(stderr, "mode %d selects no method\n", mode);
      return 2;
    }
  }
  std::printf("%zu pixels\n", std::size_t(w) * h);
  return 0;
}
