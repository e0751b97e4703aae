// The estimated kernels of estimated_write.h for AVX2 (this unit only is
// compiled with its flags): estimated_lanes.inc at eight pixels a step.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/fast/estimated_write.h"
#include "engine/fast/float_sums.h"
#include "engine/fast/lanes.h"
#include "engine/fast/prefetch.h"
#include "engine/image.h"

namespace wb::fast {
namespace {

constexpr int kEstimatedLanes = 8;
#include "engine/fast/estimated_lanes.inc"

}  // namespace

void EstimatedWritePassAvx2(const EstimatedWriteSetup& setup, std::uint8_t* dst,
                            const std::uint8_t* src, std::size_t pixels) {
  if (setup.centre != 0.0) {
    EstimatedWriteLanes<true>(setup, dst, src, pixels);
  } else {
    EstimatedWriteLanes<false>(setup, dst, src, pixels);
  }
}

bool EstimatedBlockSumsAvx2(const SumEstimates& estimates, const Matrix3& forward, double centre,
                            SequentialSums3& sums, const std::uint8_t* block) {
  return centre != 0.0 ? EstimatedBlockSumsLanes<true>(estimates, forward, centre, sums, block)
                       : EstimatedBlockSumsLanes<false>(estimates, forward, centre, sums, block);
}

}  // namespace wb::fast
