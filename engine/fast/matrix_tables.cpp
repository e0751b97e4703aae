// The per-call tables of the matrix methods' passes (matrix_setup.h): the
// channel values and the scaled value of every reachable component level.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/fast/matrix_setup.h"
#include "engine/grey_world.h"

namespace wb::fast {

void FillChannelValues(const MatrixSetup& setup, ChannelValues& values) {
  for (int c = 0; c < 256; ++c) {
    values.value[c] = setup.linear != nullptr
                          ? static_cast<double>(setup.linear[c])
                          : UnitScale(static_cast<std::uint8_t>(c)) - setup.centre;
  }
}

bool FindLevelBounds(const MatrixSetup& setup, LevelTables& tables) {
  ChannelValues values;
  FillChannelValues(setup, values);
  const double low = *std::min_element(values.value, values.value + 256);
  const double high = *std::max_element(values.value, values.value + 256);
  std::int32_t used = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    double least = 0.0, most = 0.0;
    for (std::size_t j = 0; j < 3; ++j) {
      const double a = setup.forward[i][j] * low, b = setup.forward[i][j] * high;
      least += std::min(a, b);
      most += std::max(a, b);
    }
    // One level of slack on each side covers the rounding of the sums and
    // products against the exact bounds.
    const double lo = std::min(std::floor(least * 255.0) - 1.0, 0.0);
    const double hi = std::ceil(most * 255.0) + 1.0;
    if (!(lo >= -LevelTables::kCapacity && hi <= LevelTables::kCapacity)) return false;
    tables.least[i] = static_cast<std::int32_t>(lo);
    tables.most[i] = static_cast<std::int32_t>(hi);
    tables.start[i] = used;
    used += tables.most[i] - tables.least[i] + 1;
    if (used > LevelTables::kCapacity) return false;
  }
  return true;
}

void FillLevelTables(const ComponentMeans& means, double centre, LevelTables& tables) {
  for (std::size_t i = 0; i < 3; ++i) {
    double* table = tables.scaled + tables.start[i];
    for (std::int32_t k = tables.least[i]; k <= tables.most[i]; ++k) {
      table[k - tables.least[i]] = static_cast<double>(ScaleLevelToTarget(k, means[i])) + centre;
    }
  }
}

}  // namespace wb::fast
