// Coverage-guided fuzz target for Process (libFuzzer).
//
// The input decides everything Process sees: width and height (small, and
// also 0, negative and the extremes when the other side is empty), the double
// `value` (any bit pattern, or a value near a selector boundary), in place or
// separate buffers, and the pixels. Both images are heap blocks of exactly
// 4 * width * height bytes, so AddressSanitizer catches any access outside
// them. Checked on every input:
//  - no crash and no sanitizer report;
//  - byte 3 of every destination pixel keeps what was there;
//  - a value that selects no method leaves the destination untouched;
//  - in place and separate buffers give the same image;
//  - the result equals the plain version of the method, and so does the fast
//    version with every kernel set the processor supports (in place and not,
//    as the input asks).
//
// The input's layout is process_fuzz_input.h's.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "engine/fast/kernel_sets.h"
#include "engine/image.h"
#include "engine/process.h"
#include "fuzz/process_fuzz_input.h"

namespace {

using wbfuzz::Input;
using wbfuzz::ValueFrom;

// Whether `value` names a method, worked out here independently of the
// engine's truncation: its truncation toward zero must be a row's value in the
// method table (a NaN, infinity or out-of-range value names none).
bool SelectsAMethod(double value) {
  if (!std::isfinite(value)) return false;
  const double t = std::trunc(value);
  for (const wb::MethodRow& row : wb::kMethods) {
    if (t == wb::ValueOf(row)) return true;
  }
  return false;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

std::unique_ptr<std::uint8_t[]> Copy(const std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<std::uint8_t[]> p(new std::uint8_t[bytes.size()]);
  if (!bytes.empty()) std::memcpy(p.get(), bytes.data(), bytes.size());
  return p;
}

bool Same(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n) == 0;
}

}  // namespace

// The kernel sets this build has and the processor supports, best first.
std::span<const wb::fast::KernelSet* const> KernelSets() {
  static const wb::fast::KernelSet* sets[8];
  static const std::size_t count = wb::fast::SupportedKernelSets(sets);
  return {sets, count};
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::fprintf(stderr, "process fuzzer: results compared with the plain version of each method "
               "and with the fast version on the kernel sets:");
  for (const wb::fast::KernelSet* set : KernelSets()) std::fprintf(stderr, " %s", set->name);
  std::fprintf(stderr, "\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input in(data, size);
  const std::uint8_t flags = in.Byte(0);
  const bool inPlace = flags & 1;
  std::int32_t width = in.Byte(1) % 40 - 3;   // -3 .. 36
  std::int32_t height = in.Byte(2) % 16 - 3;  // -3 .. 12
  if ((flags & 8) && width <= 0) width = INT32_MIN;
  if ((flags & 16) && width > 0 && height <= 0) width = INT32_MAX;

  wb::ParameterValues values;
  std::memset(values.text, 0xCD, sizeof values.text);
  values.value = ValueFrom(in);
  const double value = values.value;

  const std::size_t bytes = wb::kBytesPerPixel * wb::PixelCount(width, height);
  std::size_t patternLength = 0;
  const std::uint8_t* pattern = in.Tail(11, &patternLength);
  std::vector<std::uint8_t> source(bytes), initialDst(bytes);
  for (std::size_t i = 0; i < bytes; ++i) {
    source[i] = patternLength ? pattern[i % patternLength] : 0;
    initialDst[i] = patternLength ? pattern[patternLength - 1 - i % patternLength] : 0xFF;
  }

  // The run the input asks for, in exactly sized heap blocks.
  std::unique_ptr<std::uint8_t[]> src = Copy(source);
  std::unique_ptr<std::uint8_t[]> dst = inPlace ? nullptr : Copy(initialDst);
  std::uint8_t* const out = inPlace ? src.get() : dst.get();
  const std::vector<std::uint8_t>& before = inPlace ? source : initialDst;
  wb::Process(out, src.get(), width, height, &values);

  if (!inPlace) Check(Same(src.get(), source.data(), bytes));  // the source is read only
  for (std::size_t i = 3; i < bytes; i += 4) Check(out[i] == before[i]);
  const wb::WhiteBalanceMode mode = wb::ModeFromValue(value);
  if (!SelectsAMethod(value)) {
    Check(wb::FindMethod(mode) == nullptr);
    Check(Same(out, before.data(), bytes));
    return 0;
  }

  // The other arrangement must give the same colour bytes.
  std::unique_ptr<std::uint8_t[]> other = Copy(inPlace ? initialDst : source);
  std::unique_ptr<std::uint8_t[]> otherSrc = inPlace ? Copy(source) : nullptr;
  wb::Process(other.get(), inPlace ? otherSrc.get() : other.get(), width, height, &values);
  for (std::size_t i = 0; i < bytes; ++i) {
    if (i % 4 != 3) Check(other[i] == out[i]);
  }

  // Equality with the plain version of the method, and with the fast version
  // on every kernel set.
  std::unique_ptr<std::uint8_t[]> plain = Copy(before);
  Check(wb::RunPlainMethod(mode, plain.get(), source.data(), width, height));
  Check(Same(plain.get(), out, bytes));
  for (const wb::fast::KernelSet* set : KernelSets()) {
    std::unique_ptr<std::uint8_t[]> fast = Copy(before);
    std::unique_ptr<std::uint8_t[]> fastSrc = inPlace ? nullptr : Copy(source);
    Check(wb::RunFastMethod(*set, mode, fast.get(), inPlace ? fast.get() : fastSrc.get(),
                                  width, height));
    Check(Same(plain.get(), fast.get(), bytes));
  }
  return 0;
}
