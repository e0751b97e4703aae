// What the passes of the matrix grey-world methods share: their set-up, the
// per-call tables (matrix_tables.cpp) and the exact arithmetic shortcuts the
// kernels (matrix_lanes.inc, one copy per kernel set) rest on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/fast/lanes.h"
#include "engine/grey_world.h"

namespace wb::fast {

struct KernelSet;

// 1.0 / 255.0: for every byte c, float(c * kInverse255) is float(c / 255.0)
// (checked below for every byte; tests check it for every quotient that a
// scaled level can give).
constexpr double kInverse255 = 1.0 / 255.0;
constexpr bool UnitValuesByProductAreExact() {
  for (int c = 0; c < 256; ++c) {
    if (static_cast<float>(c * kInverse255) != static_cast<float>(c / 255.0)) return false;
  }
  return true;
}
static_assert(UnitValuesByProductAreExact());

// What a matrix method does to a pixel, beyond the shared steps: centred
// methods subtract `centre` from each unit-scale channel before the forward
// matrix and add it to each scaled component before the inverse matrix (0 for
// the uncentred ones: x - 0.0 and x + 0.0 leave every value here as it is).
// Methods that expand each channel byte to a linear value through a table give
// `linear` (its 256 values); `compression`, when given, turns each result of
// the inverse matrix into a byte instead of TruncateToInt(o * 255.0).
class CompressionSteps;
struct MatrixSetup {
  Matrix3 forward;
  Matrix3 inverse;
  double centre;
  const float* linear = nullptr;
  const CompressionSteps* compression = nullptr;
};

// The three kinds of matrix method, each with its own compiled passes:
// unit-scale channels in and bytes out (uncentred); the same centred; linear
// channels from a table in and the compression out (it needs both `linear`
// and `compression`, and no centre).
enum class MatrixKind { kUncentred, kCentred, kGamma };
WB_INLINE MatrixKind KindOf(const MatrixSetup& setup) {
  if (setup.linear != nullptr) return MatrixKind::kGamma;
  return setup.centre != 0.0 ? MatrixKind::kCentred : MatrixKind::kUncentred;
}

// The value that the forward matrix takes for each channel byte depends on
// the byte only: per call, a table of the 256 values in double precision (the
// unit-scale value rounded to single, minus the centre; or the linear value).
struct ChannelValues {
  double value[256];
};
void FillChannelValues(const MatrixSetup& setup, ChannelValues& values);

// The scaling step of the write pass (ScaleLevelToTarget, plus the centre)
// depends only on a component's integer level k and its mean, and k has few
// values: one table per component, filled per call with the step itself for
// every level the component can reach, replaces the quotient per pixel. The
// three tables share kCapacity doubles (about 19 KB; the luma-chroma
// components reach levels -802 to 802).
struct LevelTables {
  static constexpr std::int32_t kCapacity = 2400;
  // The reachable levels of each component, [least[i], most[i]], least <= 0.
  std::int32_t least[3];
  std::int32_t most[3];
  std::int32_t start[3];  // where component i's level least[i] is stored
  double scaled[kCapacity];
  // Component i's table, indexed by the level (least[i] .. most[i]).
  WB_INLINE const double* Of(std::size_t i) const { return scaled + (start[i] - least[i]); }
};

// What the statistics pass of a matrix method gives: the three component
// sums exactly as the sequential loop forms them, and the sums of each
// channel (R, G, B) that bound the components' exact sums (means_from_bounds.h):
// the sums of the bytes, exact; for a method with linear values from a table,
// the sums of those values, within `linearError` of their exact sums (set by
// the caller, which knows whether ExactLinearSum's grid holds them; where the
// kernel does not form them, the caller does).
struct MatrixSums {
  std::array<float, 3> single{0.0f, 0.0f, 0.0f};
  std::array<std::uint64_t, 3> bytes{0, 0, 0};
  std::array<double, 3> linear{0.0, 0.0, 0.0};
  double linearError = 0.0;
  bool linearFromKernel = false;  // whether the kernel formed `linear`
};

// The exact sum of linear values that are whole multiples of 2^-kLinearGridShift
// in [0, 1]: CIE RGB XYZ's expansion table is on that grid (its least non-zero
// value, pow(1 / 255, 2.2), lies in [2^-18, 2^-17) and carries 24 bits; the
// caller checks every value per call). A double holds every multiple of
// 2^-41 below 2^12 exactly, so the kernels add a block of at most
// kLinearBlockLimit such values in double lanes, in any order, with no
// rounding at all; the blocks' totals go into whole units and units of 2^-41
// (carried below 2^41) in integers. Value() rounds the exact sum once, to the
// nearest double.
constexpr int kLinearGridShift = 41;
constexpr std::size_t kLinearBlockLimit = std::size_t{1} << (53 - kLinearGridShift);
struct ExactLinearSum {
  std::uint64_t whole = 0;
  std::uint64_t fraction = 0;  // units of 2^-41, below 2^41 after each Add

  // Adds a block total: a multiple of 2^-41 in [0, kLinearBlockLimit].
  WB_INLINE void Add(double blockTotal) {
    fraction += static_cast<std::uint64_t>(static_cast<std::int64_t>(blockTotal * 0x1p41));
    whole += fraction >> kLinearGridShift;
    fraction &= (std::uint64_t{1} << kLinearGridShift) - 1;
  }
  // whole + fraction * 2^-41 (each converted exactly: below 2^53), rounded once.
  WB_INLINE double Value() const {
    return static_cast<double>(static_cast<std::int64_t>(whole)) +
           static_cast<double>(static_cast<std::int64_t>(fraction)) * 0x1p-41;
  }
};

// The sums of `setup`'s method over `pixels` pixels of src (`values` from
// FillChannelValues), with the kernels of `kernels`.
MatrixSums MatrixComponentSums(const KernelSet& kernels, const MatrixSetup& setup,
                               const ChannelValues& values, const std::uint8_t* src,
                               std::size_t pixels);

// The levels that the components of `setup` can reach over every colour:
// bounds of each forward row over the channel values' range, widened by one
// level for rounding. False if they do not fit LevelTables.
bool FindLevelBounds(const MatrixSetup& setup, LevelTables& tables);

// Fills the tables for the levels FindLevelBounds found: ScaleLevelToTarget
// of each level by its component's mean (every mean non-zero), plus `centre`,
// in double precision.
void FillLevelTables(const ComponentMeans& means, double centre, LevelTables& tables);

}  // namespace wb::fast
