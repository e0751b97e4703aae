// The exact fallbacks of the estimated write pass (write_estimates.h): a
// level or a result formed as the plain write pass forms it, for the lanes
// where an estimate does not decide. Out of line, in a unit compiled for the
// baseline, so that no kernel unit emits them and the kernels of every
// instruction set call the same code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/grey_world.h"

namespace wb::fast {

// The result of channel j formed exactly from the quotients, as the plain
// write pass forms it.
std::int32_t ExactOutput(const Matrix3& inverse, double centre, std::size_t j, float q0,
                         float q1, float q2);

// The level of component i of a pixel formed exactly, as the plain passes
// form it: the unit-scale channels (less the centre) through the forward row,
// rounded to single, times 255, truncated.
std::int32_t ExactLevel(const Matrix3& forward, double centre, std::size_t i,
                        const std::uint8_t* pixel);

}  // namespace wb::fast
