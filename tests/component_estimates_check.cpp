// Checks the single-precision estimates of the unit-scale matrix methods'
// components (engine/fast/component_estimates.h) against the exact components,
// for every colour and every forward row of LMS, XYZ D50 and XYZ D65:
//
// - on every coarse grid k, wherever the coarse estimate is decisive, its
//   nearest integer must be the exact count of grid units, and the exact value
//   must not be a tie (1,207,959,552 cases);
// - wherever the level estimate is decisive, its floor must be the exact level
//   TruncateToInt(c * 255.0) (150,994,944 cases).
//
// Some ten seconds. The tests run it; run it by hand after changing compilers
// or their floating-point flags:
//
//   build/bin/wb_component_estimates_check
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "engine/fast/component_estimates.h"
#include "engine/methods.h"

namespace {

struct Tally {
  std::uint64_t checked = 0, undecided = 0, wrong = 0;
  double largestError = 0.0;

  void Error(double error) {
    if (error > largestError) largestError = error;
  }
  void Print(const char* what) const {
    std::printf("%s: %" PRIu64 " cases checked, %" PRIu64 " undecided, %" PRIu64
                " wrong; largest error of the estimate %.3g\n",
                what, checked, undecided, wrong, largestError);
  }
};

}  // namespace

int main() {
  struct Method {
    const char* name;
    const wb::MatrixPair& pair;
  };
  const Method methods[] = {{"LMS", wb::kLmsMatrices},
                            {"XYZ D50", wb::kXyzD50Matrices},
                            {"XYZ D65", wb::kXyzD65Matrices}};
  Tally coarse, level;
  for (const Method& m : methods) {
    wb::fast::EstimateWeights weights;
    if (!wb::fast::MakeEstimateWeights(m.pair.forward, weights)) {
      std::printf("%s: a forward entry is negative\n", m.name);
      return 1;
    }
    for (int r = 0; r < 256; ++r) {
      for (int g = 0; g < 256; ++g) {
        for (int b = 0; b < 256; ++b) {
          const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                                         static_cast<std::uint8_t>(r), 0};
          const std::uint8_t R = pixel[wb::kRed], G = pixel[wb::kGreen], B = pixel[wb::kBlue];
          const std::array<float, 3> c = wb::MatrixGreyComponents(m.pair.forward, pixel);
          for (std::size_t row = 0; row < 3; ++row) {
            for (int k = 0; k <= wb::fast::kMaxCoarseShift; ++k) {
              ++coarse.checked;
              const float e = wb::fast::Estimate(weights.coarse[k][row], R, G, B);
              coarse.Error(std::fabs(e - static_cast<double>(c[row]) * wb::fast::GridScale(k)));
              if (!wb::fast::CoarseIsDecisive(e)) {
                ++coarse.undecided;
              } else if (wb::fast::GridUnits(c[row], k) !=
                         static_cast<std::int64_t>(std::nearbyint(e))) {
                if (++coarse.wrong <= 20) {
                  std::printf("%s row %zu grid %d at R %d G %d B %d: estimate %.9g\n", m.name, row,
                              k, r, g, b, e);
                }
              }
            }
            ++level.checked;
            const float e = wb::fast::Estimate(weights.level[row], R, G, B);
            level.Error(std::fabs(e - static_cast<double>(c[row]) * 255.0));
            if (!wb::fast::LevelIsDecisive(e)) {
              ++level.undecided;
            } else if (static_cast<std::int32_t>(std::floor(e)) != wb::ByteScale(c[row])) {
              if (++level.wrong <= 20) {
                std::printf("%s row %zu level at R %d G %d B %d: estimate %.9g\n", m.name, row, r,
                            g, b, e);
              }
            }
          }
        }
      }
    }
  }
  coarse.Print("grid units");
  level.Print("levels");
  return coarse.wrong == 0 && level.wrong == 0 ? 0 : 1;
}
