// The kernels for the baseline: SSE2 on x86, whatever the target offers
// elsewhere. Compiled with the project's flags only; runs on every processor.
#include "engine/fast/kernels/kernel_unit.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wb::fast {
namespace {

#include "engine/fast/kernels/channel_sum_kernels.inc"
#include "engine/fast/kernels/matrix_lane_ops.inc"
#include "engine/fast/kernels/matrix_lanes.inc"

#include "engine/fast/kernels/matrix_passes.inc"

// Four pixels a step, the width of one 128-bit register of floats; the AVX2 unit uses eight.
constexpr int kEstimatedLanes = 4;
// The integer levels on x86-64 only: with the eight vector registers of
// 32-bit x86 they ran slower in the DLL (docs/performance.md).
constexpr bool kIntegerLevels = sizeof(void*) == 8;
#include "engine/fast/kernels/estimated_lanes.inc"
#include "engine/fast/kernels/estimated_passes.inc"

constexpr int kCieLanes = 4;
// True here: the CIE lane loop forms the channels' linear sums itself instead of taking them from
// the caller, as the AVX2 unit does.
constexpr bool kCieLinearSums = true;
#include "engine/fast/kernels/cie_lanes.inc"
using CieOps = cie_lanes::PortableOps;

#include "engine/fast/kernels/channel_form_kernels.inc"

#if defined(__SSE2__)
// The byte-lane operations that ApplyFormsKernel runs on, sixteen bytes (four pixels) a step.
struct Sse2Lanes {
  using Vec = __m128i;
  static constexpr std::size_t kBytes = 16;
  static WB_INLINE Vec Load(const void* p) { return _mm_loadu_si128(static_cast<const Vec*>(p)); }
  static WB_INLINE void Store(void* p, Vec v) { _mm_storeu_si128(static_cast<Vec*>(p), v); }
  static WB_INLINE Vec SubsU8(Vec a, Vec b) { return _mm_subs_epu8(a, b); }
  static WB_INLINE Vec MinU8(Vec a, Vec b) { return _mm_min_epu8(a, b); }
  static WB_INLINE void Widen(Vec v, Vec& lo, Vec& hi) {
    lo = _mm_unpacklo_epi8(v, _mm_setzero_si128());
    hi = _mm_unpackhi_epi8(v, _mm_setzero_si128());
  }
  static WB_INLINE Vec MulLo16(Vec a, Vec b) { return _mm_mullo_epi16(a, b); }
  // Keeps the top 16 bits of each unsigned product: 200 times 0x8000 is 0x640000, giving 100.
  static WB_INLINE Vec MulHiU16(Vec a, Vec b) { return _mm_mulhi_epu16(a, b); }
  static WB_INLINE Vec Add16(Vec a, Vec b) { return _mm_add_epi16(a, b); }
  static WB_INLINE Vec PackUs16(Vec a, Vec b) { return _mm_packus_epi16(a, b); }
  // SSE2 has no byte blend, so and, andnot and or merge the result with memory, keeping byte 3 of
  // each pixel: out 0x11223344 over 0xAA000000 stores 0xAA223344.
  static WB_INLINE void StoreColours(void* p, Vec out) {
    const Vec byte3 = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    Store(p, _mm_or_si128(_mm_andnot_si128(byte3, out), _mm_and_si128(byte3, Load(p))));
  }
};
#endif

// One register's lanes: four 32-bit sums, or sixteen byte lanes.
constexpr int kChannelSumLanes = 4;
constexpr int kByteSumLanes = 16;

}  // namespace

namespace kernel_units::baseline {

void ApplyChannelTables(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                        const ChannelTables& tables) {
  // Runs from pixel 0 to the end.
  ApplyTablesScalar(dst, src, 0, pixels, tables);
}

void ApplyChannelForms(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                       const ChannelForms& forms, const ChannelTables& tables) {
#if defined(__SSE2__)
  ApplyFormsKernel<Sse2Lanes>(dst, src, pixels, forms, tables);
#else
  // Without SSE2 the forms go unused, and each channel goes through its table as in
  // ApplyChannelTables.
  ApplyTablesScalar(dst, src, 0, pixels, tables);
#endif
}

#include "engine/fast/kernels/kernel_unit_entries.inc"

}  // namespace kernel_units::baseline
}  // namespace wb::fast
