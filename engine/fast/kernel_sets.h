// The kernels of the fast versions, per instruction set, in one table.
//
// A kernel is the part of a pass that is compiled once per instruction set
// (its unit, kernels/<set>.cpp, gets that set's compiler flags from
// engine/CMakeLists.txt). Everything else in engine/fast/ is compiled once, for
// the baseline, and reaches the kernels only through a KernelSet, which the
// caller chooses and passes down: no pass asks the processor anything.
//
// The rows are filled by override (kernel_sets.cpp): the baseline's names
// every kernel, and each further set names only those it does better.
// Adding a kernel: a member here, its baseline function, and an override in
// each set that has a better one. Adding an instruction set: a unit
// kernels/<set>.cpp with its flags in engine/CMakeLists.txt, the declarations
// of what it defines below, and its row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/fast/channel_forms.h"
#include "engine/fast/channel_passes.h"
#include "engine/fast/unit_sums.h"
#include "engine/grey_world.h"

namespace wb::fast {

struct MatrixSetup;
struct MatrixSums;
struct ChannelValues;
struct LevelTables;
struct SumEstimates;
struct EstimatedWriteSetup;
struct CieWriteSetup;

// What a processor offers, as far as the kernel sets care.
struct CpuFeatures {
  bool avx2 = false;
  bool avx512 = false;      // AVX-512 F, DQ, BW and VL, with the OS saving the registers
  bool avx512vbmi = false;  // and VBMI
};
// The running processor's, asked on first use and remembered (in an atomic:
// no lock).
CpuFeatures ProcessorFeatures();

struct KernelSet {
  const char* name;  // "baseline", "avx2", "avx512", "avx512vbmi"
  bool (*runsOn)(const CpuFeatures&);

  // Per-channel methods: writes bytes 0 to 2 of every pixel through the
  // tables of their channel (ApplyChannelTables).
  void (*applyChannelTables)(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                             const ChannelTables& tables);
  // The same where every channel's table follows its form on the bytes that
  // occur (channel_forms.h): computed, not looked up. `tables` serve the
  // pixels after the last whole vector.
  void (*applyChannelForms)(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                            const ChannelForms& forms, const ChannelTables& tables);

  // Channel sums (unit_sums.h): one block of kUnitSumBlock pixels, each
  // channel's unit-scale addends rounded to its grid and summed in grid units,
  // and every channel's bytes summed.
  // On any grid up to kMaxGridShift (scale[c] = ByteGridScale(k), 0 for a
  // channel not on a grid); on grids up to kMaxByteGridShift, in integers
  // (shift[c] = k, -1 for a channel not on a grid). `bytesLeft`: the bytes
  // from `block` to the end of the image, which bound the prefetches.
  UnitBlockSums (*unitGridSums)(const std::uint8_t* block, std::size_t bytesLeft,
                                const std::array<float, 3>& scale);
  UnitBlockSums (*unitByteGridSums)(const std::uint8_t* block, std::size_t bytesLeft,
                                    const std::array<int, 3>& shift);

  // Matrix methods (matrix_setup.h): the three component sums over
  // `pixels` pixels, exactly as the sequential loop forms them, with the
  // channel sums that bound their exact sums (MatrixSums); and the write
  // pass, every component formed exactly. CIE RGB XYZ's passes, and the write
  // pass of a call whose write estimates do not apply.
  MatrixSums (*matrixComponentSums)(const MatrixSetup& setup, const ChannelValues& values,
                                    const std::uint8_t* src, std::size_t pixels);
  void (*matrixWritePass)(const MatrixSetup& setup, const ChannelValues& values,
                          const LevelTables& levels, std::uint8_t* dst,
                          const std::uint8_t* src, std::size_t pixels);

  // Matrix methods without a transfer curve (estimated_write_setup.h): the same
  // two passes by single-precision estimates, formed exactly where those do
  // not decide.
  MatrixSums (*matrixEstimatedSums)(const MatrixSetup& setup, const ChannelValues& values,
                                    const SumEstimates& estimates, const std::uint8_t* src,
                                    std::size_t pixels);
  void (*matrixEstimatedWritePass)(const EstimatedWriteSetup& setup, std::uint8_t* dst,
                                   const std::uint8_t* src, std::size_t pixels);

  // CIE RGB XYZ (cie_estimates.h): the component sums from the 256 linear
  // values, exactly as the sequential loop forms them; the write pass by
  // single-precision estimates, formed exactly where those do not decide.
  MatrixSums (*cieComponentSums)(const Matrix3& forward, const float* linear,
                                 const std::uint8_t* src, std::size_t pixels);
  void (*cieWritePass)(const CieWriteSetup& setup, std::uint8_t* dst, const std::uint8_t* src,
                       std::size_t pixels);
};

// Every kernel set of this build, best first; the last is the baseline,
// which runs everywhere.
std::span<const KernelSet> AllKernelSets();

// The best set the running processor supports: the first row whose
// features ProcessorFeatures() reports, looked up on each call. Thread-safe,
// and takes no lock: a guarded static would, and on some run times (MinGW's)
// that lock allocates, which Process must not.
const KernelSet& ActiveKernelSet();

// The sets this build has and the running processor supports, best first
// (at most AllKernelSets().size(); writes into `out`, returns how many).
std::size_t SupportedKernelSets(std::span<const KernelSet*> out);

// The kernels each unit defines, in its set's namespace, and nothing that no
// unit defines. Every unit that includes kernel_unit_entries.inc defines
// these:
#define WB_DECLARE_UNIT_ENTRIES                                                                \
  UnitBlockSums UnitGridSums(const std::uint8_t* block, std::size_t bytesLeft,                  \
                             const std::array<float, 3>& scale);                               \
  UnitBlockSums UnitByteGridSums(const std::uint8_t* block, std::size_t bytesLeft,              \
                                 const std::array<int, 3>& shift);                             \
  MatrixSums MatrixComponentSums(const MatrixSetup& setup, const ChannelValues& values,         \
                                 const std::uint8_t* src, std::size_t pixels);                 \
  void MatrixWritePass(const MatrixSetup& setup, const ChannelValues& values,                  \
                       const LevelTables& levels, std::uint8_t* dst, const std::uint8_t* src,  \
                       std::size_t pixels);                                                    \
  MatrixSums MatrixEstimatedSums(const MatrixSetup& setup, const ChannelValues& values,         \
                                 const SumEstimates& estimates, const std::uint8_t* src,       \
                                 std::size_t pixels);                                          \
  void MatrixEstimatedWritePass(const EstimatedWriteSetup& setup, std::uint8_t* dst,           \
                                const std::uint8_t* src, std::size_t pixels);                  \
  MatrixSums CieComponentSums(const Matrix3& forward, const float* linear,                     \
                              const std::uint8_t* src, std::size_t pixels);                    \
  void CieWritePass(const CieWriteSetup& setup, std::uint8_t* dst, const std::uint8_t* src,    \
                    std::size_t pixels);

// The baseline (kernels/baseline.cpp): every kernel of the table.
namespace baseline {
void ApplyChannelTables(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                        const ChannelTables& tables);
void ApplyChannelForms(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                       const ChannelForms& forms, const ChannelTables& tables);
WB_DECLARE_UNIT_ENTRIES
}  // namespace baseline
// AVX2 (kernels/avx2.cpp).
namespace avx2 {
void ApplyChannelForms(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                       const ChannelForms& forms, const ChannelTables& tables);
WB_DECLARE_UNIT_ENTRIES
}
// AVX-512 (kernels/avx512.cpp).
namespace avx512 {
void ApplyChannelForms(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                       const ChannelForms& forms, const ChannelTables& tables);
WB_DECLARE_UNIT_ENTRIES
}
// AVX-512 with VBMI (kernels/avx512vbmi.cpp): the channel tables only.
namespace avx512vbmi {
void ApplyChannelTables(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                        const ChannelTables& tables);
}
#undef WB_DECLARE_UNIT_ENTRIES

}  // namespace wb::fast
