#include "engine/fast/means_from_bounds.h"

#include <cstdint>

namespace wb::fast {

bool DecideMeansUsed(const ComponentMeans& single, const std::array<SumBound, 3>& bounds,
                     std::size_t pixels, ComponentMeans& used) {
  for (std::size_t i = 0; i < 3; ++i) {
    const SumBound& b = bounds[i];
    if (!std::isfinite(b.estimate) || !std::isfinite(b.error)) return false;
    // lo and hi are computed in double: widened by far more than the two
    // roundings of the subtraction and the addition can take away.
    const double size = b.estimate < 0.0 ? -b.estimate : b.estimate;
    const double slack = (size + b.error) * 0x1p-40 + 0x1p-200;
    const double lo = b.estimate - (b.error + slack), hi = b.estimate + (b.error + slack);
    const std::int32_t least = ExactMeanLevel(lo, pixels), most = ExactMeanLevel(hi, pixels);
    // TruncateToInt gives INT32_MIN out of range: the levels are then no bound.
    if (least == INT32_MIN || most == INT32_MIN || least > most) return false;
    if (least == most) {
      used[i] = MeanUsed(single[i], least);
    } else if (std::int64_t{least} >= std::int64_t{single[i]} - 1 &&
               std::int64_t{most} <= std::int64_t{single[i]} + 1) {
      used[i] = single[i];
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace wb::fast
