// The kernels for AVX2: the portable kernels compiled for it, at twice the
// baseline's width where they take the width as a parameter. The per-channel
// tables are the baseline's (kernel_sets.cpp).
#include "engine/fast/kernel_unit.h"

namespace wb::fast {
namespace {

#include "engine/fast/unit_sum_kernels.inc"
#include "engine/fast/matrix_lane_ops.inc"
#include "engine/fast/matrix_lanes.inc"

#include "engine/fast/matrix_passes.inc"

constexpr int kEstimatedLanes = 8;
#include "engine/fast/estimated_lanes.inc"
#include "engine/fast/estimated_passes.inc"

}  // namespace

namespace avx2 {

std::array<std::int64_t, 3> UnitGridSums(const std::uint8_t* block,
                                         const std::array<float, 3>& scale) {
  return UnitGridSumsKernel<8>(block, scale);
}

std::array<std::int64_t, 3> UnitByteGridSums(const std::uint8_t* block,
                                             const std::array<int, 3>& shift) {
  return UnitByteGridSumsKernel<32>(block, shift);
}

std::array<float, 3> MatrixComponentSums(const MatrixSetup& setup, const ChannelValues& values,
                                         const std::uint8_t* src, std::size_t pixels) {
  return ComponentSumsByKind(setup, values, src, pixels);
}

void MatrixWritePass(const MatrixSetup& setup, const ChannelValues& values,
                     const LevelTables& levels, std::uint8_t* dst, const std::uint8_t* src,
                     std::size_t pixels) {
  WritePassByKind(setup, values, levels, dst, src, pixels);
}

std::array<float, 3> MatrixEstimatedSums(const MatrixSetup& setup, const ChannelValues& values,
                                         const SumEstimates& estimates,
                                         const std::uint8_t* src, std::size_t pixels) {
  return EstimatedSumsByKind(setup, values, estimates, src, pixels);
}

void MatrixEstimatedWritePass(const EstimatedWriteSetup& setup, std::uint8_t* dst,
                              const std::uint8_t* src, std::size_t pixels) {
  EstimatedWriteByKind(setup, dst, src, pixels);
}

}  // namespace avx2
}  // namespace wb::fast
