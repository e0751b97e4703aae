// Checks the coarse-grid estimate of the unit-scale matrix methods' component
// sums (engine/fast/coarse_sums.h) against the exact components, for every
// colour, every forward row of LMS, XYZ D50 and XYZ D65, and every coarse grid
// k: wherever the estimate is decisive, its nearest integer must be the exact
// count of grid units and the exact value must not be a tie. About 1.2e9
// cases, some ten seconds. The tests run it; run it by hand after changing
// compilers or their floating-point flags:
//
//   build/bin/wb_check_coarse_sums
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "engine/fast/coarse_sums.h"
#include "engine/methods.h"

int main() {
  struct Method {
    const char* name;
    const wb::MatrixPair& pair;
  };
  const Method methods[] = {{"LMS", wb::kLmsMatrices},
                            {"XYZ D50", wb::kXyzD50Matrices},
                            {"XYZ D65", wb::kXyzD65Matrices}};
  std::uint64_t checked = 0, undecided = 0, wrong = 0;
  double largestError = 0.0;
  for (const Method& m : methods) {
    wb::fast::CoarseWeights weights;
    if (!wb::fast::MakeCoarseWeights(m.pair.forward, weights)) {
      std::printf("%s: a forward entry is negative\n", m.name);
      return 1;
    }
    for (int r = 0; r < 256; ++r) {
      for (int g = 0; g < 256; ++g) {
        for (int b = 0; b < 256; ++b) {
          const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                                         static_cast<std::uint8_t>(r), 0};
          const std::array<float, 3> c = wb::MatrixGreyComponents(m.pair.forward, pixel);
          for (std::size_t row = 0; row < 3; ++row) {
            for (int k = 0; k <= wb::fast::kMaxCoarseShift; ++k) {
              ++checked;
              const float e = wb::fast::CoarseEstimate(weights.w[k][row], pixel[wb::kRed],
                                                       pixel[wb::kGreen], pixel[wb::kBlue]);
              const double error =
                  std::fabs(e - static_cast<double>(c[row]) * wb::fast::GridScale(k));
              if (error > largestError) largestError = error;
              if (!wb::fast::CoarseIsDecisive(e)) {
                ++undecided;
                continue;
              }
              const std::int64_t exact = wb::fast::GridUnits(c[row], k);
              if (exact != static_cast<std::int64_t>(std::nearbyint(e))) {
                if (++wrong <= 20) {
                  std::printf("%s row %zu k %d at R %d G %d B %d: estimate %.9g, exact %" PRId64
                              "\n",
                              m.name, row, k, r, g, b, e, exact);
                }
              }
            }
          }
        }
      }
    }
  }
  std::printf("%" PRIu64 " cases checked, %" PRIu64 " undecided, %" PRIu64
              " wrong; largest error of the estimate %.3g\n",
              checked, undecided, wrong, largestError);
  return wrong == 0 ? 0 : 1;
}
