// The host's ParameterInfo record, which GetParameterInfo fills with the
// description of the plug-in's one parameter: the list of methods.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wb {

// Byte layout (little-endian). The first 264 bytes agree with ParameterValues.
// The host guarantees at least 292 writable bytes.
struct ParameterInfo {
  char text[256];   // 0: the method list, NUL-terminated at byte 176
  double value;     // 256: initial value, the first method
  double numberA;   // 264
  double numberB;   // 272: the mode of the last listed method
  double numberC;   // 280
  std::int32_t code;  // 288
};
static_assert(offsetof(ParameterInfo, value) == 256);
static_assert(offsetof(ParameterInfo, numberA) == 264);
static_assert(offsetof(ParameterInfo, numberB) == 272);
static_assert(offsetof(ParameterInfo, numberC) == 280);
static_assert(offsetof(ParameterInfo, code) == 288);

constexpr std::size_t kParameterInfoMinSize = 292;

// The eight listed methods, separated by '|'; an item's position is its mode.
inline constexpr char kMethodList[] =
    "Histogram Stretch|RGB Brightest Pixel|RGB Grey World|RGB Modified Grey|"
    "LMS Grey World (Experiment)|XYZ D50 Grey World(Exper.)|XYZ D65 Grey World(Exper.)|"
    "CIE RGB XYZ(Experiment)";
static_assert(sizeof kMethodList == 177, "176 characters and the NUL");

// Writes the list and its NUL at bytes 0-176 and the five numbers; touches no
// other byte of the record (it may be unaligned and only 292 bytes long).
void FillParameterInfo(ParameterInfo* info);

}  // namespace wb
