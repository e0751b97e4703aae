/*
 * Fills the host's ParameterInfo record byte by byte at fixed offsets, writing only the method
 * list with its NUL and the five numbers.
 */
#include "plugin/parameter_info.h"

#include <cstring>

namespace wb {
namespace {

template <typename T>
void Store(unsigned char* record, std::size_t offset, T value) {
  std::memcpy(record + offset, &value, sizeof value);
}

}  // namespace

void FillParameterInfo(ParameterInfo* info) {
  // Writing through bytes with memcpy rather than through the fields lets the record be unaligned,
  // since memcpy needs no alignment.
  auto* record = reinterpret_cast<unsigned char*>(info);
  std::memcpy(record + offsetof(ParameterInfo, text), kMethodList, sizeof kMethodList);
  Store(record, offsetof(ParameterInfo, value), 0.0);
  Store(record, offsetof(ParameterInfo, numberA), 0.0);
  Store(record, offsetof(ParameterInfo, numberB), kLastListedMode);
  Store(record, offsetof(ParameterInfo, numberC), 0.0);
  Store(record, offsetof(ParameterInfo, code), std::int32_t{3});
}

}  // namespace wb
