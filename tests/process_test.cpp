// The processing call: method selection from the host's double, the shared
// conversion TruncateToInt, and the conventions every method keeps (byte 3,
// empty images, in place).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "engine/methods.h"
#include "engine/process.h"
#include "engine/truncate.h"
#include "tests/support/guarded_buffer.h"
#include "tests/support/images.h"

namespace {

using wb::TruncateToInt;
using wb::WhiteBalanceMode;
using wbtest::GuardedBuffer;
using wbtest::kAllModes;

// NaN and infinity are shared by both tables below; TruncateToInt maps each of them to INT32_MIN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

static_assert(TruncateToInt(2.9) == 2 && TruncateToInt(-2.9) == -2 && TruncateToInt(-0.5) == 0);

// In-range doubles truncate toward zero; anything whose truncation falls outside int32, the
// infinities and NaN of either sign give INT32_MIN. At the edges, 2147483647.9999998 still gives
// INT32_MAX and 2147483648.0 is already out, while -2147483648.9999995 truncates to -2^31, which
// is in range and only happens to equal the fallback.
TEST(TruncateToInt, TruncatesTowardZeroAndMapsEverythingElseToIntMin) {
  struct Case {
    double in;
    std::int32_t out;
  };
  const Case cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {-0.5, 0},
      {0.0, 0},
      {-0.0, 0},
      {std::numeric_limits<double>::denorm_min(), 0},
      {0.9999999999999999, 0},
      {2147483647.0, INT32_MAX},
      {2147483647.9999998, INT32_MAX},
      {2147483648.0, INT32_MIN},
      {-2147483648.0, INT32_MIN},
      {-2147483648.9999995, INT32_MIN},  // truncates to -2^31, in range
      {-2147483649.0, INT32_MIN},
      {3.0e9, INT32_MIN},
      {-3.0e9, INT32_MIN},
      {std::numeric_limits<double>::max(), INT32_MIN},
      {-std::numeric_limits<double>::max(), INT32_MIN},
      {kInf, INT32_MIN},
      {-kInf, INT32_MIN},
      {kNaN, INT32_MIN},
      {-kNaN, INT32_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TruncateToInt(c.in), c.out) << c.in;
  }
}

// The first value is the largest double below 2^31 and truncates to INT32_MAX. The second is -2^31
// - 1 moved one step (2^-21) toward zero, -2147483648.9999995, which truncates to -2^31. Adding 1
// gives -2147483647.9999995, which truncates to -2147483647.
TEST(TruncateToInt, JustInsideTheRangeStillTruncates) {
  EXPECT_EQ(TruncateToInt(std::nextafter(2147483648.0, 0.0)), INT32_MAX);
  EXPECT_EQ(TruncateToInt(std::nextafter(-2147483649.0, 0.0)), INT32_MIN);
  EXPECT_EQ(TruncateToInt(std::nextafter(-2147483649.0, 0.0) + 1.0), -2147483647);
}

// The value table: what each double selects, or nothing.
struct ValueCase {
  double value;
  // nullopt marks a value that selects no method, so Process must leave the destination untouched.
  std::optional<WhiteBalanceMode> mode;
};
// Values truncate before lookup: -0.9 and 0.999 give 0, 2.5 gives 2, 7.9 gives 7 and 99.5 gives
// 99. Only 0 to 7 and 99 select a method, so 8, 98, 98.999, 100 and -1 select nothing. So do NaN,
// the infinities and ±3e9, which all truncate to INT32_MIN.
const ValueCase kValueCases[] = {
    {0.0, WhiteBalanceMode::kHistogramStretch},
    {-0.9, WhiteBalanceMode::kHistogramStretch},
    {0.999, WhiteBalanceMode::kHistogramStretch},
    {1.0, WhiteBalanceMode::kRgbBrightestPixel},
    {2.5, WhiteBalanceMode::kRgbGreyWorld},
    {3.0, WhiteBalanceMode::kRgbModifiedGrey},
    {4.0, WhiteBalanceMode::kLmsGreyWorld},
    {5.0, WhiteBalanceMode::kXyzD50GreyWorld},
    {6.0, WhiteBalanceMode::kXyzD65GreyWorld},
    {7.9, WhiteBalanceMode::kCieRgbXyz},
    {99.0, WhiteBalanceMode::kLumaChromaGrey},
    {99.5, WhiteBalanceMode::kLumaChromaGrey},
    {8.0, std::nullopt},
    {98.0, std::nullopt},
    {98.999, std::nullopt},
    {100.0, std::nullopt},
    {-1.0, std::nullopt},
    {kNaN, std::nullopt},
    {kInf, std::nullopt},
    {-kInf, std::nullopt},
    {3.0e9, std::nullopt},
    {-3.0e9, std::nullopt},
};

// Process reads the value from a ParameterValues record, so each call builds a zeroed record
// holding only that double.
void ProcessWithValue(double value, std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
         std::int32_t height) {
  wb::ParameterValues values{};
  values.value = value;
  wb::Process(dst, src, width, height, &values);
}

TEST(Process, ValueSelectsTheMethodItTruncatesTo) {
  const std::int32_t w = 5, h = 3;
  const auto src = wbtest::RandomBytes(4 * w * h, 1);
  // The destination starts filled with 0x3C, which makes a run that writes nothing visible.
  // RunMode gets the same starting bytes, so bytes a method leaves alone compare equal.
  const std::vector<std::uint8_t> sentinel(src.size(), 0x3C);
  for (const ValueCase& c : kValueCases) {
    SCOPED_TRACE(c.value);
    std::vector<std::uint8_t> dst = sentinel;
    ProcessWithValue(c.value, dst.data(), src.data(), w, h);
    if (c.mode) {
      EXPECT_EQ(wb::ModeFromValue(c.value), *c.mode);
      EXPECT_EQ(dst, wbtest::RunMode(*c.mode, src, w, h, sentinel));
    } else {
      EXPECT_EQ(dst, sentinel);
    }
  }
}

// Each value runs its own method, called here by the function that defines
// it, not through the method table: a row pointing at another method's plain
// or fast version fails.
TEST(Process, EachValueRunsTheMethodOfItsName) {
  using Method = void (*)(std::uint8_t*, const std::uint8_t*, std::int32_t, std::int32_t);
  struct Case {
    double value;
    Method method;
  };
  const Case cases[] = {
      {0, wb::ApplyHistogramStretch},
      {1, wb::ApplyRgbBrightestPixel},
      {2, wb::ApplyRgbFixedGrey},
      {3, wb::ApplyRgbModifiedGrey},
      {4, [](std::uint8_t* d, const std::uint8_t* s, std::int32_t w, std::int32_t h) {
         wb::ApplyMatrixGrey(d, s, w, h, wb::kLmsMatrices.forward, wb::kLmsMatrices.inverse);
       }},
      {5, [](std::uint8_t* d, const std::uint8_t* s, std::int32_t w, std::int32_t h) {
         wb::ApplyMatrixGrey(d, s, w, h, wb::kXyzD50Matrices.forward, wb::kXyzD50Matrices.inverse);
       }},
      {6, [](std::uint8_t* d, const std::uint8_t* s, std::int32_t w, std::int32_t h) {
         wb::ApplyMatrixGrey(d, s, w, h, wb::kXyzD65Matrices.forward, wb::kXyzD65Matrices.inverse);
       }},
      {7, wb::ApplyCieRgbXyz},
      {99, wb::ApplyLumaChromaGrey},
  };
  // Ties the table to kAllModes, so a mode added without a row here fails. Rows 4 to 6 share
  // ApplyMatrixGrey and differ only in the matrix pair they pass.
  ASSERT_EQ(std::size(cases), kAllModes.size());
  const std::int32_t w = 31, h = 9;
  const auto src = wbtest::RandomBytes(4 * w * h, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Both copies start as src, so bytes that neither run writes agree.
    std::vector<std::uint8_t> expected = src, processed = src;
    c.method(expected.data(), src.data(), w, h);
    ProcessWithValue(c.value, processed.data(), src.data(), w, h);
    EXPECT_EQ(processed, expected);
  }
}

TEST(Process, EveryModeRunsAMethod) {
  std::vector<std::uint8_t> image = wbtest::RandomBytes(4, 3);
  for (const WhiteBalanceMode mode : kAllModes) {
    // RunMethod must report each mode in kAllModes as handled. The same 1x1 image is processed in
    // place by one mode after another.
    EXPECT_TRUE(wb::RunMethod(mode, image.data(), image.data(), 1, 1)) << static_cast<int>(mode);
  }
}

TEST(Process, ValueThatSelectsNothingNeitherReadsNorWrites) {
  // Both images are inaccessible pages: any access would fault.
  GuardedBuffer none(0);
  for (const ValueCase& c : kValueCases) {
    // Even at 64x64, a value that selects nothing must return before touching either pointer.
    if (!c.mode) ProcessWithValue(c.value, none.data(), none.data(), 64, 64);
  }
}

// The record is filled with 0xFF and the double is copied in at offset 256, for each start offset
// from 0 to 7, so the value must be found at every alignment. 0.25 truncates to 0, which is
// Histogram Stretch.
TEST(Process, ValueIsReadFromAnUnalignedRecord) {
  const auto src = wbtest::RandomBytes(4 * 6, 2);
  // src also serves as the starting destination, matching dst below, which starts as a copy of
  // src.
  const auto expected = wbtest::RunMode(WhiteBalanceMode::kHistogramStretch, src, 3, 2, src);
  for (std::size_t misalign = 0; misalign < 8; ++misalign) {
    std::vector<unsigned char> record(misalign + sizeof(wb::ParameterValues), 0xFF);
    const double value = 0.25;
    std::memcpy(record.data() + misalign + 256, &value, sizeof value);
    auto dst = src;
    wb::Process(dst.data(), src.data(), 3, 2,
                reinterpret_cast<const wb::ParameterValues*>(record.data() + misalign));
    EXPECT_EQ(dst, expected) << misalign;
  }
}

// A zero or negative width or height must make every mode return without touching the guarded
// buffer. This holds whether it is paired with a positive side up to INT32_MAX or with itself.
TEST(Process, EmptySizesReadAndWriteNothingInAnyMode) {
  GuardedBuffer none(0);
  const std::int32_t sizes[] = {0, -1, -7, INT32_MIN};
  for (const WhiteBalanceMode mode : kAllModes) {
    for (const std::int32_t bad : sizes) {
      for (const std::int32_t good : {1, 5, INT32_MAX}) {
        wb::RunMethod(mode, none.data(), none.data(), bad, good);
        wb::RunMethod(mode, none.data(), none.data(), good, bad);
      }
      wb::RunMethod(mode, none.data(), none.data(), bad, bad);
    }
  }
}

// Byte 3 of each pixel is never written: the separate run keeps initialDst's byte and the in-place
// run keeps src's. Every other byte must match between the in-place and separate runs, for three
// seeds.
TEST(Process, EveryModeLeavesByte3AndMatchesInPlace) {
  const std::int32_t w = 13, h = 7;
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    const auto src = wbtest::RandomBytes(4 * w * h, seed);
    const auto initialDst = wbtest::RandomBytes(src.size(), seed + 100);
    for (const WhiteBalanceMode mode : kAllModes) {
      SCOPED_TRACE(static_cast<int>(mode));
      const auto separate = wbtest::RunMode(mode, src, w, h, initialDst);
      auto inPlace = src;
      wb::RunMethod(mode, inPlace.data(), inPlace.data(), w, h);
      for (std::size_t i = 0; i < src.size(); ++i) {
        if (i % 4 == 3) {
          ASSERT_EQ(separate[i], initialDst[i]) << "byte 3 written at " << i;
          ASSERT_EQ(inPlace[i], src[i]) << "byte 3 written in place at " << i;
        } else {
          ASSERT_EQ(inPlace[i], separate[i]) << "in place differs at byte " << i;
        }
      }
    }
  }
}

TEST(Process, StaysInsideTheImageAtEverySize) {
  // The last byte of each image is followed by an inaccessible page.
  for (std::int32_t w = 1; w <= 9; ++w) {
    for (std::int32_t h = 1; h <= 4; ++h) {
      const std::size_t bytes = std::size_t{4} * w * h;
      GuardedBuffer src(bytes), dst(bytes);
      const auto content = wbtest::RandomBytes(bytes, static_cast<std::uint32_t>(w * 31 + h));
      for (const WhiteBalanceMode mode : kAllModes) {
        std::memcpy(src.data(), content.data(), bytes);
        // Each mode runs first into dst and then in place on src. The guard page after each buffer
        // turns any access one byte too far into a fault. src is reloaded for each mode because
        // the in-place run changes it.
        wb::RunMethod(mode, dst.data(), src.data(), w, h);
        wb::RunMethod(mode, src.data(), src.data(), w, h);
      }
    }
  }
}

}  // namespace
