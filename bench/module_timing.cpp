// Times the built plug-in module the way a host calls it, for builds where
// Google Benchmark is not available (the 32-bit Windows DLL under Wine):
// every method through the module's Process (the fast versions), the plain
// version of the same method (the engine, linked in, built with the same
// compiler and flags), and the floor (SSE2: one read pass, then a read and
// write pass that keeps byte 3). Random content; best wall time of several
// calls (one for the plain versions, which are slow).
//
//   wb_module_timing [MODULE] [--megapixels N]
//   build-win32/wine-run.sh build-win32/bin/wb_module_timing.exe
//
// --sets also times the fast version of each method with every kernel set
// the processor supports (the engine linked in, which is the module's code);
// --no-plain leaves the plain versions out.
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/fast/kernel_sets.h"
#include "engine/image.h"
#include "engine/process.h"
#include "whitebalance/pixels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

std::uint32_t Floor(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
  std::uint32_t fold = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  __m128i acc = _mm_setzero_si128();
  for (; i + 4 <= pixels; i += 4) {
    acc = _mm_max_epu8(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i)));
  }
  fold = static_cast<std::uint32_t>(_mm_cvtsi128_si32(acc));
  const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (i = 0; i + 4 <= pixels; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 4 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i),
                     _mm_or_si128(_mm_andnot_si128(keep, s), _mm_and_si128(keep, d)));
  }
#endif
  for (; i < pixels; ++i) {
    fold ^= src[4 * i];
    for (int c = 0; c < 3; ++c) dst[4 * i + c] = src[4 * i + c];
  }
  return fold;
}

template <typename F>
double BestMs(int runs, F f) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // The module built with this program; on Windows by file name alone, which
  // the system finds in the program's folder, where the build puts it.
#if defined(_WIN32)
  std::string modulePath = wbhost::DefaultModuleFileName();
#else
  std::string modulePath = WB_MODULE_PATH;
#endif
  double megapixels = 24;
  bool sets = false, plainToo = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--megapixels") == 0 && i + 1 < argc) {
      megapixels = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--sets") == 0) {
      sets = true;
    } else if (std::strcmp(argv[i], "--no-plain") == 0) {
      plainToo = false;
    } else {
      modulePath = argv[i];
    }
  }
  std::string error;
  const auto module = wbhost::PluginModule::Load(modulePath, &error);
  if (!module) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const wbhost::PluginObject plugin = wbhost::CreateObject(*module);
  const std::int32_t height = static_cast<std::int32_t>(std::sqrt(megapixels * 1e6 * 2 / 3));
  const std::int32_t width = height * 3 / 2;
  const std::size_t pixels = wb::PixelCount(width, height);
  std::vector<std::uint8_t> src(pixels * 4), dst(pixels * 4);
  std::uint32_t s = 12345;
  for (std::uint8_t& b : src) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    b = static_cast<std::uint8_t>(s >> 24);
  }
  volatile std::uint32_t sink = 0;
  const double floor = BestMs(5, [&] { sink = sink + Floor(dst.data(), src.data(), pixels); });
  std::printf("%dx%d random, %zu-bit build\n\n| what | ms | x floor |\n|---|---:|---:|\n", width,
              height, sizeof(void*) * 8);
  std::printf("| floor | %.1f | 1.00 |\n", floor);
  for (const wb::MethodRow& row : wb::kMethods) {
    const int mode = wb::ValueOf(row);
    wb::ParameterValues values{};
    values.value = mode;
    const double fast = BestMs(3, [&] {
      plugin->Process(dst.data(), src.data(), width, height, &values);
    });
    std::printf("| %d, module (fast) | %.1f | %.2f |\n", mode, fast, fast / floor);
    if (sets) {
      std::vector<const wb::fast::KernelSet*> kernelSets(wb::fast::AllKernelSets().size());
      kernelSets.resize(wb::fast::SupportedKernelSets(kernelSets));
      for (const wb::fast::KernelSet* set : kernelSets) {
        const double ms = BestMs(3, [&] {
          wb::RunFastMethod(*set, row.mode, dst.data(), src.data(), width, height);
        });
        std::printf("| %d, fast %s | %.1f | %.2f |\n", mode, set->name, ms, ms / floor);
      }
    }
    if (!plainToo) continue;
    const double plain = BestMs(1, [&] {
      wb::RunPlainMethod(row.mode, dst.data(), src.data(), width, height);
    });
    std::printf("| %d, plain | %.1f | %.2f |\n", mode, plain, plain / floor);
  }
  return 0;
}
