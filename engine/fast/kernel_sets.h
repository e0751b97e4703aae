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
// kernels that unit does better. Adding a kernel: an alias and a line in
// WB_KERNEL_LIST (or WB_SHARED_KERNEL_LIST) here, its baseline function, and
// its declaration in the namespace of each unit that has a better one.
// Adding an instruction set: a unit kernels/<set>.cpp with its flags in
// engine/CMakeLists.txt, its namespace below declaring what it defines, and
// its row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/fast/channel_forms.h"
#include "engine/fast/channel_passes.h"
#include "engine/fast/channel_sums.h"
#include "engine/fast/cpu_features.h"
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
// Channel sums (channel_sums.h): one block of kChannelSumBlock pixels, each
// channel's unit-scale addends rounded to its grid and summed in grid steps,
// and every channel's bytes summed (ChannelBlockSums). On any grid up to kMaxGridShift (scale[c] = ByteGridScale(k), 0 for a
// channel not on a grid); on grids up to kMaxByteGridShift, in integers
// (shift[c] = k, -1 for a channel not on a grid). `bytesLeft`: the bytes
// from `block` to the end of the image, which bound the prefetches.
using GridSumsKernel = ChannelBlockSums(const std::uint8_t* block, std::size_t bytesLeft,
                                     const std::array<float, 3>& scale);
using ByteGridSumsKernel = ChannelBlockSums(const std::uint8_t* block, std::size_t bytesLeft,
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

// Every kernel, written once: X(member of a row, signature alias, name of
// the function in a kernel unit's namespace). The rows' members, each unit's
// Enter and the kernel-set test all come from this list. The kernels every
// unit built from the shared .inc files defines (kernels/kernel_unit_entries.inc)
// come last, as a list of their own.
#define WB_SHARED_KERNEL_LIST(X)                                                  \
  X(channelGridSums, GridSumsKernel, ChannelGridSums)                                   \
  X(channelByteGridSums, ByteGridSumsKernel, ChannelByteGridSums)                       \
  X(matrixWritePass, MatrixWritePassKernel, MatrixWritePass)                      \
  X(matrixEstimatedSums, MatrixEstimatedSumsKernel, MatrixEstimatedSums)          \
  X(matrixEstimatedWritePass, MatrixEstimatedWritePassKernel, MatrixEstimatedWritePass) \
  X(cieComponentSums, CieComponentSumsKernel, CieComponentSums)                   \
  X(cieWritePass, CieWritePassKernel, CieWritePass)
#define WB_KERNEL_LIST(X)                                          \
  X(applyChannelTables, ChannelTablesKernel, ApplyChannelTables)   \
  X(applyChannelForms, ChannelFormsKernel, ApplyChannelForms)      \
  WB_SHARED_KERNEL_LIST(X)

// The kernels of a row, one member per kernel. A kernel unit's entries
// (below) name only what that unit defines; the others stay null.
struct KernelEntries {
#define WB_KERNEL_MEMBER(member, Kernel, Function) Kernel* member = nullptr;
  WB_KERNEL_LIST(WB_KERNEL_MEMBER)
#undef WB_KERNEL_MEMBER
};

// Calls f(name, present) for every kernel of the list, in its order: the
// member's name, and whether `k` names a kernel there.
template <typename F>
void ForEachKernel(const KernelEntries& k, F&& f) {
#define WB_KERNEL_VISIT(member, Kernel, Function) f(#member, k.member != nullptr);
  WB_KERNEL_LIST(WB_KERNEL_VISIT)
#undef WB_KERNEL_VISIT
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

// The kernel units' namespaces, one per set, each declaring the kernels its
// unit defines, and its entries: one function, `Enter`, that puts exactly
// those in their places in a row (the row it improves on: the others stay as
// they were there). Enter is the same text in every unit (WB_UNIT_ENTER):
// for each kernel of the list, the name looked up from the unit's namespace
// finds the unit's own function where it declares one, and otherwise the
// marker of that name here, which enters nothing. An assignment, not a merge
// that skips null members: comparing a function's address with null is no
// constant expression where the compiler keeps null checks
// (UndefinedBehaviorSanitizer), and the table must stay constant.
namespace kernel_units {

struct NotInUnit {};
#define WB_KERNEL_MARKER(member, Kernel, Function) inline constexpr NotInUnit Function{};
WB_KERNEL_LIST(WB_KERNEL_MARKER)
#undef WB_KERNEL_MARKER

template <typename Kernel>
constexpr void Put(Kernel*& slot, Kernel* function) {
  slot = function;
}
template <typename Kernel>
constexpr void Put(Kernel*&, NotInUnit) {}

#define WB_PUT_KERNEL(member, Kernel, Function) Put(k.member, Function);
#define WB_UNIT_ENTER \
  constexpr void Enter(KernelEntries& k) { WB_KERNEL_LIST(WB_PUT_KERNEL) }
#define WB_DECLARE_KERNEL(member, Kernel, Function) Kernel Function;

// The baseline (kernels/baseline.cpp): every kernel of the list.
namespace baseline {
ChannelTablesKernel ApplyChannelTables;
ChannelFormsKernel ApplyChannelForms;
WB_SHARED_KERNEL_LIST(WB_DECLARE_KERNEL)
WB_UNIT_ENTER
}  // namespace baseline
// AVX2 (kernels/avx2.cpp).
namespace avx2 {
ChannelFormsKernel ApplyChannelForms;
WB_SHARED_KERNEL_LIST(WB_DECLARE_KERNEL)
WB_UNIT_ENTER
}  // namespace avx2
// AVX-512 (kernels/avx512.cpp).
namespace avx512 {
ChannelFormsKernel ApplyChannelForms;
WB_SHARED_KERNEL_LIST(WB_DECLARE_KERNEL)
WB_UNIT_ENTER
}  // namespace avx512
// AVX-512 with VBMI (kernels/avx512vbmi.cpp): the channel tables only.
namespace avx512vbmi {
ChannelTablesKernel ApplyChannelTables;
WB_UNIT_ENTER
}  // namespace avx512vbmi

#undef WB_DECLARE_KERNEL
#undef WB_UNIT_ENTER
#undef WB_PUT_KERNEL
}  // namespace kernel_units

}  // namespace wb::fast
