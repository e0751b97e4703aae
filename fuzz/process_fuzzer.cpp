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
// Input layout (missing bytes read as 0):
//   [0]     flags: bit 0 in place; bits 1-2 how the value is formed;
//           bit 3 an empty width becomes INT32_MIN, bit 4 a positive width
//           with an empty height becomes INT32_MAX
//   [1] [2] width and height codes
//   [3..10] the value: raw IEEE bits, or a table entry nudged by a fraction
//           or by a few units in the last place
//   [11..]  the source pixels, repeated to fill the image; the destination
//           starts as the same bytes reversed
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

namespace {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte(std::size_t i) const { return i < size_ ? data_[i] : 0; }
  double Double(std::size_t at) const {
    std::uint64_t bits = 0;
    for (int k = 0; k < 8; ++k) bits |= std::uint64_t{Byte(at + k)} << (8 * k);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  const std::uint8_t* Tail(std::size_t from, std::size_t* length) const {
    *length = size_ > from ? size_ - from : 0;
    return data_ + (size_ > from ? from : size_);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Values around which selection changes or conversion breaks down.
constexpr double kAnchors[] = {
    0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 98.0, 99.0, 100.0, -1.0, -0.0,
    2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0, 3.0e9, -3.0e9,
    std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
    std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::quiet_NaN(),
};

double ValueFrom(const Input& in) {
  const int how = (in.Byte(0) >> 1) & 3;
  if (how == 0) return in.Double(3);
  const double anchor = kAnchors[in.Byte(3) % std::size(kAnchors)];
  const int nudge = static_cast<std::int8_t>(in.Byte(4));
  if (how == 1) return anchor + nudge / 128.0;  // within (-1, 1) of the anchor
  // A few units in the last place either side of the anchor.
  double v = anchor;
  const double toward = nudge < 0 ? -std::numeric_limits<double>::infinity()
                                  : std::numeric_limits<double>::infinity();
  for (int k = 0; k < (std::abs(nudge) & 7); ++k) v = std::nextafter(v, toward);
  return v;
}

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
