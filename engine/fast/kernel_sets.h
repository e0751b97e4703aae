// The kernels of the fast versions, per instruction set, in one table.
//
// A kernel is the part of a pass that is compiled once per instruction set
// (its unit, kernels/<set>.cpp, gets that set's compiler flags from
// engine/CMakeLists.txt). Everything else in engine/fast/ is compiled once, for
// the baseline, and reaches the kernels only through a KernelSet, which the
// caller chooses and passes down: no pass asks the processor anything.
//
// The rows are filled by override (kernel_sets.cpp): the baseline's is its
// unit's entries, which name every kernel; each further row is the row it
// improves on overridden by its own unit's entries, which name only the
// kernels that unit does better. Adding a kernel: an alias and a member of
// KernelEntries here (and a line in NamesEveryKernel), its baseline
// function, and a line in the Enter of each unit that has a better one. Adding
// an instruction set: a unit kernels/<set>.cpp with its flags in
// engine/CMakeLists.txt, the declarations of what it defines below with its
// entries, and its row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/fast/channel_forms.h"
#include "engine/fast/channel_passes.h"
#include "engine/fast/cpu_features.h"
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

// One alias per kernel signature.
//
// Per-channel methods: bytes 0 to 2 of every pixel through the tables of
// their channel (ApplyChannelTables); or, where every channel's table follows
// its form on the bytes that occur (channel_forms.h), computed, not looked up
// (`tables` serve the pixels after the last whole vector).
using ChannelTablesKernel = void(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                                 const ChannelTables& tables);
using ChannelFormsKernel = void(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels,
                                const ChannelForms& forms, const ChannelTables& tables);
// Channel sums (unit_sums.h): one block of kUnitSumBlock pixels, each
// channel's unit-scale addends rounded to its grid and summed in grid units,
// and every channel's bytes summed (UnitBlockSums). On any grid up to kMaxGridShift (scale[c] = ByteGridScale(k), 0 for a
// channel not on a grid); on grids up to kMaxByteGridShift, in integers
// (shift[c] = k, -1 for a channel not on a grid). `bytesLeft`: the bytes
// from `block` to the end of the image, which bound the prefetches.
using GridSumsKernel = UnitBlockSums(const std::uint8_t* block, std::size_t bytesLeft,
                                     const std::array<float, 3>& scale);
using ByteGridSumsKernel = UnitBlockSums(const std::uint8_t* block, std::size_t bytesLeft,
                                         const std::array<int, 3>& shift);
// Matrix methods (matrix_setup.h): the write pass with every component and
// result formed exactly, the level's scaling step from `levels`. The write
// pass of a call whose estimates do not apply.
using MatrixWritePassKernel = void(const MatrixSetup& setup, const ChannelValues& values,
                                   const LevelTables& levels, std::uint8_t* dst,
                                   const std::uint8_t* src, std::size_t pixels);
// Matrix methods without a transfer curve (estimated_kernels.h): the
// component sums, exactly as the sequential loop forms them, with the
// channel sums that bound their exact sums (MatrixSums), and the write
// pass, by single-precision estimates formed exactly where those do not
// decide.
using MatrixEstimatedSumsKernel = MatrixSums(const MatrixSetup& setup, const ChannelValues& values,
                                             const SumEstimates& estimates,
                                             const std::uint8_t* src, std::size_t pixels);
using MatrixEstimatedWritePassKernel = void(const EstimatedWriteSetup& setup, std::uint8_t* dst,
                                            const std::uint8_t* src, std::size_t pixels);
// CIE RGB XYZ (cie_estimates.h): the component sums from the 256 linear
// values, exactly as the sequential loop forms them, with the channels' byte
// sums (MatrixSums); the write pass by
// single-precision estimates, formed exactly where those do not decide.
using CieComponentSumsKernel = MatrixSums(const Matrix3& forward, const float* linear,
                                          const std::uint8_t* src, std::size_t pixels);
using CieWritePassKernel = void(const CieWriteSetup& setup, std::uint8_t* dst,
                                const std::uint8_t* src, std::size_t pixels);

// The kernels of a row, one member per kernel. A kernel unit's entries
// (below) name only what that unit defines; the others stay null.
struct KernelEntries {
  ChannelTablesKernel* applyChannelTables = nullptr;
  ChannelFormsKernel* applyChannelForms = nullptr;
  GridSumsKernel* unitGridSums = nullptr;
  ByteGridSumsKernel* unitByteGridSums = nullptr;
  MatrixWritePassKernel* matrixWritePass = nullptr;
  MatrixEstimatedSumsKernel* matrixEstimatedSums = nullptr;
  MatrixEstimatedWritePassKernel* matrixEstimatedWritePass = nullptr;
  CieComponentSumsKernel* cieComponentSums = nullptr;
  CieWritePassKernel* cieWritePass = nullptr;
};

// Whether a row names every kernel.
constexpr bool NamesEveryKernel(const KernelEntries& k) {
  return k.applyChannelTables && k.applyChannelForms && k.unitGridSums && k.unitByteGridSums &&
         k.matrixWritePass && k.matrixEstimatedSums && k.matrixEstimatedWritePass &&
         k.cieComponentSums && k.cieWritePass;
}

// A row of the table: a set's name, the processors it runs on, its kernels.
struct KernelSet : KernelEntries {
  const char* name = nullptr;  // "baseline", "avx2", "avx512", "avx512vbmi"
  bool (*runsOn)(const CpuFeatures&) = nullptr;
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

// The kernels each unit defines, in its set's namespace, and the unit's
// entries: one function, `Enter`, that puts exactly those in their places in
// a row (the row it improves on: the others stay as they were there). An
// assignment, not a merge that skips null members: comparing a function's
// address with null is no constant expression where the compiler keeps null
// checks (UndefinedBehaviorSanitizer), and the table must stay constant.
// The kernels that every unit built from the shared .inc files defines
// (kernels/kernel_unit_entries.inc):
#define WB_DECLARE_SHARED_KERNELS                                                          \
  GridSumsKernel UnitGridSums;                                                             \
  ByteGridSumsKernel UnitByteGridSums;                                                     \
  MatrixWritePassKernel MatrixWritePass;                                                   \
  MatrixEstimatedSumsKernel MatrixEstimatedSums;                                           \
  MatrixEstimatedWritePassKernel MatrixEstimatedWritePass;                                 \
  CieComponentSumsKernel CieComponentSums;                                                 \
  CieWritePassKernel CieWritePass;                                                         \
  constexpr void EnterSharedKernels(KernelEntries& k) {                                    \
    k.unitGridSums = UnitGridSums;                                                         \
    k.unitByteGridSums = UnitByteGridSums;                                                 \
    k.matrixWritePass = MatrixWritePass;                                                   \
    k.matrixEstimatedSums = MatrixEstimatedSums;                                           \
    k.matrixEstimatedWritePass = MatrixEstimatedWritePass;                                 \
    k.cieComponentSums = CieComponentSums;                                                 \
    k.cieWritePass = CieWritePass;                                                         \
  }

// The baseline (kernels/baseline.cpp): every kernel of the table.
namespace baseline {
ChannelTablesKernel ApplyChannelTables;
ChannelFormsKernel ApplyChannelForms;
WB_DECLARE_SHARED_KERNELS
constexpr void Enter(KernelEntries& k) {
  k.applyChannelTables = ApplyChannelTables;
  k.applyChannelForms = ApplyChannelForms;
  EnterSharedKernels(k);
}
}  // namespace baseline
// AVX2 (kernels/avx2.cpp).
namespace avx2 {
ChannelFormsKernel ApplyChannelForms;
WB_DECLARE_SHARED_KERNELS
constexpr void Enter(KernelEntries& k) {
  k.applyChannelForms = ApplyChannelForms;
  EnterSharedKernels(k);
}
}  // namespace avx2
// AVX-512 (kernels/avx512.cpp).
namespace avx512 {
ChannelFormsKernel ApplyChannelForms;
WB_DECLARE_SHARED_KERNELS
constexpr void Enter(KernelEntries& k) {
  k.applyChannelForms = ApplyChannelForms;
  EnterSharedKernels(k);
}
}  // namespace avx512
// AVX-512 with VBMI (kernels/avx512vbmi.cpp): the channel tables only.
namespace avx512vbmi {
ChannelTablesKernel ApplyChannelTables;
constexpr void Enter(KernelEntries& k) { k.applyChannelTables = ApplyChannelTables; }
}  // namespace avx512vbmi
#undef WB_DECLARE_SHARED_KERNELS

}  // namespace wb::fast
