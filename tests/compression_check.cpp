// Checks the step-function compression of CIE RGB XYZ against the compression
// itself for every float o with |o| < CompressionSteps::kLargest (about 2.3e9
// values; half a minute to a few minutes on one core). The fast path relies on
// this holding for the platform's pow; run it after changing compilers or C
// libraries:
//
//   build/bin/wb_compression_check
//   build-win32/wine-run.sh build-win32/bin/wb_compression_check.exe
//   wb_compression_check --stride 16     every 16th float (and its negative)
//
// The tests run it over every float natively, and every 16th under the
// emulator, where it is some ten times slower.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/fast/compression_steps.h"
#include "engine/methods.h"

int main(int argc, char** argv) {
  std::uint32_t stride = 1;
  if (argc == 3 && std::strcmp(argv[1], "--stride") == 0) {
    stride = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  } else if (argc != 1) {
    std::printf("usage: %s [--stride N]\n", argv[0]);
    return 2;
  }
  if (stride == 0) stride = 1;
  wb::fast::CompressionSteps steps;
  if (!steps.Build()) {
    std::printf("the compression breaks an assumption of the step function\n");
    return 1;
  }
  const float largest = wb::fast::CompressionSteps::kLargest;
  std::uint32_t end;
  std::memcpy(&end, &largest, sizeof end);
  std::uint64_t checked = 0, wrong = 0;
  for (const std::uint32_t sign : {0u, 0x80000000u}) {
    for (std::uint32_t bits = 0; bits < end; bits += stride) {
      const std::uint32_t b = bits | sign;
      float o;
      std::memcpy(&o, &b, sizeof o);
      ++checked;
      if (steps.Byte(o) != wb::CieCompressedByte(o)) {
        if (++wrong <= 20) {
          std::printf("differs at %.9g: %d instead of %d\n", o, steps.Byte(o),
                      wb::CieCompressedByte(o));
        }
      }
    }
  }
  std::printf("%" PRIu64 " floats checked, %" PRIu64 " differ\n", checked, wrong);
  return wrong == 0 ? 0 : 1;
}
