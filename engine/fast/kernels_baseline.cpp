// The kernels for the baseline: SSE2 on x86, whatever the target offers
// elsewhere. Compiled with the project's flags only; runs on every processor.
#include "engine/fast/kernel_unit.h"

namespace wb::fast {
namespace {

#include "engine/fast/unit_sum_kernels.inc"
#include "engine/fast/matrix_lane_ops.inc"
#include "engine/fast/matrix_lanes.inc"

#include "engine/fast/matrix_passes.inc"

constexpr int kEstimatedLanes = 4;
#include "engine/fast/estimated_lanes.inc"
#include "engine/fast/estimated_passes.inc"

constexpr int kCieLanes = 4;
#include "engine/fast/cie_lanes.inc"
using CieOps = cie_lanes::PortableOps;

WB_INLINE void ApplyTablesScalar(std::uint8_t* dst, const std::uint8_t* src, std::size_t begin,
                       std::size_t end, const ChannelTables& t) {
  for (std::size_t i = begin; i < end; ++i) {
    if (i % 16 == 0) PrefetchAhead(src, i * kBytesPerPixel, end * kBytesPerPixel);
    const std::uint8_t* s = src + i * kBytesPerPixel;
    std::uint8_t* d = dst + i * kBytesPerPixel;
    const std::uint8_t b = s[kBlue], g = s[kGreen], r = s[kRed];
    d[kBlue] = t[kBlue][b];
    d[kGreen] = t[kGreen][g];
    d[kRed] = t[kRed][r];
  }
}

constexpr int kUnitSumLanes = 4;
constexpr int kByteSumLanes = 16;

}  // namespace

namespace baseline {

void ApplyChannelTables(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                        const ChannelTables& tables) {
  ApplyTablesScalar(dst, src, 0, pixels, tables);
}

#include "engine/fast/kernel_unit_entries.inc"

}  // namespace baseline
}  // namespace wb::fast
