// The host's ParameterInfo record, which GetParameterInfo fills with the
// description of the plug-in's one parameter: the list of methods.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/method_table.h"

namespace wb {

// Byte layout (little-endian). The first 264 bytes agree with ParameterValues.
// The host guarantees at least 292 writable bytes.
struct ParameterInfo {
  char text[256];   // 0: the method list and its NUL (bytes after it untouched)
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

// The method list: the labels of the listed methods (engine/method_table.h)
// in value order, separated by '|', and the NUL; an item's position is its
// mode. Built while compiling, so the module holds the text as constant bytes.
namespace detail {

constexpr std::size_t MethodListSize() {
  std::size_t size = 0;
  for (const MethodRow& row : kMethods) {
    if (row.listed) size += std::char_traits<char>::length(row.label) + 1;
  }
  return size;
}

template <std::size_t N>
struct MethodListText {
  char text[N];
};

constexpr MethodListText<MethodListSize()> BuildMethodList() {
  MethodListText<MethodListSize()> list{};
  std::size_t at = 0;
  for (const MethodRow& row : kMethods) {
    if (!row.listed) continue;
    if (at > 0) list.text[at++] = '|';
    for (const char* c = row.label; *c != '\0'; ++c) list.text[at++] = *c;
  }
  list.text[at] = '\0';
  return list;
}

inline constexpr MethodListText<MethodListSize()> kMethodListText = BuildMethodList();

constexpr double LastListedValue() {
  double last = 0;
  for (const MethodRow& row : kMethods) {
    if (row.listed) last = ValueOf(row);
  }
  return last;
}

}  // namespace detail

inline constexpr const char (&kMethodList)[detail::MethodListSize()] =
    detail::kMethodListText.text;
// The list and its NUL must fit the record's text area; its exact bytes are
// tests/parameter_info_test.cpp's to check.
static_assert(sizeof kMethodList <= sizeof ParameterInfo{}.text,
              "the method list and its NUL must fit in the 256-byte text area");

// ParameterInfo's numberB: the mode of the last listed method.
inline constexpr double kLastListedMode = detail::LastListedValue();

// Writes the list and its NUL at the start of `text` and the five numbers;
// touches no other byte of the record (it may be unaligned and only 292 bytes
// long).
void FillParameterInfo(ParameterInfo* info);

}  // namespace wb
