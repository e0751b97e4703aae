// The kernels of the matrix methods without a transfer curve that rest on
// single-precision estimates: the write pass (write_estimates.h) and the
// block sums of the statistics pass (sum_estimates.h). Sixteen pixels a
// step; each whole number formed exactly only where its estimate does not
// decide it. Same bytes as the plain passes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/fast/sum_estimates.h"
#include "engine/fast/write_estimates.h"
#include "engine/grey_world.h"

namespace wb::fast {

// What the pass needs: the matrix pair, the centre (0 for the uncentred
// methods) and the estimates made for the call's means.
struct EstimatedWriteSetup {
  const Matrix3& forward;
  const Matrix3& inverse;
  double centre;
  const WriteEstimates& estimates;
};

// AVX-512 (F, DQ, BW, VL); only where the processor has it. Writes bytes 0 to
// 2 of pixels [0, pixels) of dst; dst may be src.
void EstimatedWritePassAvx512(const EstimatedWriteSetup& setup, std::uint8_t* dst,
                              const std::uint8_t* src, std::size_t pixels);

struct SequentialSums3;

// AVX-512: adds the kSumBlock pixels at `block` to the three sums exactly as
// the sequential loop would, where each sum lies on a grid of 2^-kMaxSumGrid
// or coarser and stays in its binade over the block, and says so; otherwise
// (or where a component is a tie on its grid) leaves the sums as they were
// and says no.
bool EstimatedBlockSumsAvx512(const SumEstimates& estimates, const Matrix3& forward,
                              double centre, SequentialSums3& sums, const std::uint8_t* block);

// The same for AVX2, eight pixels a step (estimated_lanes.inc).
void EstimatedWritePassAvx2(const EstimatedWriteSetup& setup, std::uint8_t* dst,
                            const std::uint8_t* src, std::size_t pixels);
bool EstimatedBlockSumsAvx2(const SumEstimates& estimates, const Matrix3& forward, double centre,
                            SequentialSums3& sums, const std::uint8_t* block);

}  // namespace wb::fast
