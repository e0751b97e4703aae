// The means a fast version uses (grey_world.h, MeanUsed), from its
// single-precision means and what it knows of the exact sums without forming
// them: each exact sum within a proven distance of an estimate.
//
// The exact mean level is a non-decreasing function of the exact sum (each of
// its steps is: rounding to double, dividing by the pixel count, rounding to
// single, scaling by 255 and truncating). So if the sum lies in [lo, hi], the
// exact mean lies between the levels of lo and of hi. Where those are equal
// the exact mean is known; where they differ but every level between lies
// within one of the single-precision mean, the rule keeps the
// single-precision mean whatever the exact one is. Only where neither holds
// must the exact sums be formed (the caller's fallback: the plain statistics
// pass, which forms them).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

#include "engine/grey_world.h"

namespace wb::fast {

// The exact sum of a component lies within `error` of `estimate`.
struct SumBound {
  double estimate = 0.0;
  double error = INFINITY;
};

// The means used, where the bounds decide them all; false otherwise.
bool DecideMeansUsed(const ComponentMeans& single, const std::array<SumBound, 3>& bounds,
                     std::size_t pixels, ComponentMeans& used);

}  // namespace wb::fast
