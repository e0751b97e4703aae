// The caller's floating-point state, through the loaded module as a host calls
// it. Hosts leave all sorts of states behind: another rounding mode,
// flush-to-zero, exceptions unmasked (Delphi run times unmask invalid,
// zero-divide and overflow), the x87 unit at 24-bit precision (Direct3D sets
// it). Under every one of them each method must give the bytes it gives under
// the default state, nothing may trap, and the caller must get its state back
// exactly: control words and sticky exception flags as they were before the
// call, whether the method ran, found nothing to do or selected nothing.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/fp_environment.h"
#include "engine/methods.h"
#include "engine/process.h"
#include "host/lib/image.h"
#include "host/lib/sample_image.h"
#include "host/lib/plugin_loader.h"
#include "tests/support/images.h"
#include "tests/support/module.h"

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#define WB_TEST_X86 1
#endif

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace {

using wb::WhiteBalanceMode;

// ---------------------------------------------------------------------------
// The thread's floating-point state as the caller sees it.

#if defined(WB_TEST_X86)

struct FpState {
  std::uint32_t mxcsr;       // all of it: controls and the six sticky flags
  std::uint16_t x87Control;  // all of it
  std::uint16_t x87Flags;    // the sticky bits of the status word (bits 0 to 7)
  bool operator==(const FpState&) const = default;
};

std::ostream& operator<<(std::ostream& os, const FpState& s) {
  char text[80];
  std::snprintf(text, sizeof text, "{MXCSR %#06x, x87 control %#06x, x87 flags %#04x}",
                static_cast<unsigned>(s.mxcsr), static_cast<unsigned>(s.x87Control),
                static_cast<unsigned>(s.x87Flags));
  return os << text;
}

// The 28-byte x87 environment of fnstenv/fldenv.
struct X87Environment {
  std::uint32_t control, status, tags, ip, cs, dp, ds;
};

FpState ReadFpState() {
  FpState s{};
  s.mxcsr = _mm_getcsr();
  std::uint16_t status;
  asm volatile("fnstcw %0" : "=m"(s.x87Control));
  asm volatile("fnstsw %0" : "=m"(status));
  s.x87Flags = status & 0xFF;
  return s;
}

// Sets all of it, flags included; the x87 flags and control word change in
// one step, so that no flag is pending under an unmasked exception.
void SetFpState(const FpState& s) {
  _mm_setcsr(s.mxcsr);
  X87Environment env;
  asm volatile("fnstenv %0" : "=m"(env));
  env.control = (env.control & 0xFFFF0000u) | s.x87Control;
  env.status = (env.status & ~0xFFu) | s.x87Flags;
  asm volatile("fldenv %0" : : "m"(env));
}

// Round to nearest, nothing flushed, every exception masked, no flags; x87 at
// 64-bit precision. What the test programs start with, natively and on
// Windows.
constexpr FpState kDefaultState = {0x1F80, 0x037F, 0};

// MXCSR: rounding control in bits 13-14, FTZ bit 15, DAZ bit 6, masks in bits
// 7-12 (invalid 7, denormal 8, zero-divide 9, overflow 10, underflow 11,
// precision 12). x87 control word: masks in bits 0-5 in the same order,
// precision control in bits 8-9 (00 24 bits, 10 53 bits, 11 64 bits),
// rounding control in bits 10-11; bit 6 always reads as 1.
constexpr std::uint32_t kSseTowardZero = 0x6000, kSseDown = 0x2000, kSseUp = 0x4000;
constexpr std::uint32_t kSseFlushToZero = 0x8000, kSseDenormalsAreZero = 0x0040;
constexpr std::uint32_t kSseInvalidZeroDivideOverflowMasks = 0x0680;
constexpr std::uint16_t kX87TowardZero = 0x0C00, kX87Down = 0x0400, kX87Up = 0x0800;
constexpr std::uint16_t kX87PrecisionBits = 0x0300, kX87Precision53 = 0x0200;
// Delphi's default control word, 0x1332: invalid, zero-divide and overflow
// unmasked, 64-bit precision, round to nearest.
constexpr std::uint16_t kX87Delphi = 0x1332 | 0x0040;

struct ForeignState {
  const char* name;
  FpState state;
};

// Only what the case names differs from the default.
constexpr std::uint32_t kMx = kDefaultState.mxcsr;
constexpr std::uint16_t kCw = kDefaultState.x87Control;
const ForeignState kForeignStates[] = {
    {"rounding toward zero", {kMx | kSseTowardZero, kCw | kX87TowardZero, 0}},
    {"rounding down", {kMx | kSseDown, kCw | kX87Down, 0}},
    {"rounding up", {kMx | kSseUp, kCw | kX87Up, 0}},
    {"SSE rounding toward zero alone", {kMx | kSseTowardZero, kCw, 0}},
    {"flush-to-zero and denormals-are-zero",
     {kMx | kSseFlushToZero | kSseDenormalsAreZero, kCw, 0}},
    {"invalid, zero-divide and overflow unmasked, as Delphi run times set them",
     {kMx & ~kSseInvalidZeroDivideOverflowMasks, kX87Delphi, 0}},
    {"x87 at 24-bit precision, as Direct3D sets it",
     {kMx, static_cast<std::uint16_t>(kCw & ~kX87PrecisionBits), 0}},
    {"x87 at 53-bit precision",
     {kMx, static_cast<std::uint16_t>((kCw & ~kX87PrecisionBits) | kX87Precision53), 0}},
    {"x87 rounding toward zero", {kMx, kCw | kX87TowardZero, 0}},
    {"x87 rounding down", {kMx, kCw | kX87Down, 0}},
    {"x87 rounding up", {kMx, kCw | kX87Up, 0}},
    {"all at once: toward zero, FTZ+DAZ, unmasked, x87 24-bit",
     {(kMx & ~kSseInvalidZeroDivideOverflowMasks) | kSseTowardZero | kSseFlushToZero |
          kSseDenormalsAreZero,
      static_cast<std::uint16_t>((kX87Delphi & ~kX87PrecisionBits) | kX87TowardZero), 0}},
};

// The same state with sticky flags already set, as a caller has them after
// its own inexact results and the like: all six in MXCSR (a flag there never
// traps by being set, even under an unmasked exception), and on the x87 unit
// those of the masked exceptions (an unmasked one would trap in the caller's
// next x87 instruction).
FpState WithCallerFlags(FpState s) {
  s.mxcsr |= 0x3F;
  s.x87Flags = s.x87Control & 0x3F;
  return s;
}

#else  // another processor: what <cfenv> shows

struct FpState {
  int rounding;
  int flags;
  bool operator==(const FpState&) const = default;
};

std::ostream& operator<<(std::ostream& os, const FpState& s) {
  return os << "{rounding " << s.rounding << ", flags " << s.flags << "}";
}

FpState ReadFpState() { return {std::fegetround(), std::fetestexcept(FE_ALL_EXCEPT)}; }

void SetFpState(const FpState& s) {
  std::fesetround(s.rounding);
  std::feclearexcept(FE_ALL_EXCEPT);
  if (s.flags != 0) std::feraiseexcept(s.flags);
}

constexpr FpState kDefaultState = {FE_TONEAREST, 0};

struct ForeignState {
  const char* name;
  FpState state;
};

const ForeignState kForeignStates[] = {
#if defined(FE_TOWARDZERO)
    {"rounding toward zero", {FE_TOWARDZERO, 0}},
#endif
#if defined(FE_DOWNWARD)
    {"rounding down", {FE_DOWNWARD, 0}},
#endif
#if defined(FE_UPWARD)
    {"rounding up", {FE_UPWARD, 0}},
#endif
};

FpState WithCallerFlags(FpState s) {
  s.flags = FE_ALL_EXCEPT;
  return s;
}

#endif

// ---------------------------------------------------------------------------
// A trap inside a call would end the program; this says under which state.

const char* volatile gCurrentCase = "";

void ReportTrapAndExit() {
  const char* prefix = "floating-point trap in Process under: ";
  std::fputs(prefix, stderr);
  std::fputs(gCurrentCase, stderr);
  std::fputs("\n", stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

#if defined(_WIN32)
LONG CALLBACK OnStructuredException(EXCEPTION_POINTERS* info) {
  switch (info->ExceptionRecord->ExceptionCode) {
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case 0xC00002B4:  // STATUS_FLOAT_MULTIPLE_FAULTS (SSE)
    case 0xC00002B5:  // STATUS_FLOAT_MULTIPLE_TRAPS (SSE)
      ReportTrapAndExit();
  }
  return EXCEPTION_CONTINUE_SEARCH;
}
void InstallTrapReporter() {
  static const bool installed = AddVectoredExceptionHandler(1, OnStructuredException) != nullptr;
  (void)installed;
}
#else
extern "C" void OnSigfpe(int) { ReportTrapAndExit(); }
void InstallTrapReporter() {
  struct sigaction action {};
  action.sa_handler = OnSigfpe;
  sigaction(SIGFPE, &action, nullptr);
}
#endif

// ---------------------------------------------------------------------------
// The calls: every mode and a value that selects nothing, on images that
// reach every kernel, and the calls that have no pixels.

struct TestImage {
  std::string name;
  std::int32_t width, height;
  std::vector<std::uint8_t> bgra;
};

// Random bytes with a colour cast (blue and green scaled down), so that the
// factors are far from 1.
std::vector<std::uint8_t> CastRandomBytes(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes = wbtest::RandomBytes(count, seed);
  for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
    bytes[i] = static_cast<std::uint8_t>(bytes[i] * 3 / 5);
    bytes[i + 1] = static_cast<std::uint8_t>(bytes[i + 1] * 4 / 5);
  }
  return bytes;
}

// Which methods change under which state depends on the image: uniform
// noise, a colour cast, the drawn sample picture and a small image file
// between them make every method but Histogram Stretch change under some
// rounding mode when the engine does not set its own.
std::vector<TestImage> TestImages() {
  std::vector<TestImage> images;
  images.push_back({"random 61x29", 61, 29, wbtest::RandomBytes(4 * 61 * 29, 17)});
  images.push_back({"colour-cast random 300x200", 300, 200, CastRandomBytes(4 * 300 * 200, 18)});
  wbhost::Image sample = wbhost::MakeSampleImage();
  images.push_back({"sample picture", sample.width, sample.height, std::move(sample.bgra)});
  // Image files under tests/data; one that cannot be read fails the test.
  for (const char* name : {"small.png", "coffee.png"}) {
    wbhost::Image file;
    std::string error;
    if (!wbhost::ReadImage(std::string(WB_TEST_DATA_DIR) + "/" + name, &file, &error)) {
      ADD_FAILURE() << error;
      continue;
    }
    images.push_back({name, file.width, file.height, std::move(file.bgra)});
  }
  return images;
}

std::vector<double> ValuesToCall() {
  std::vector<double> values;
  for (const WhiteBalanceMode mode : wbtest::kAllModes) {
    values.push_back(static_cast<double>(static_cast<std::int32_t>(mode)));
  }
  values.push_back(42.0);  // selects nothing
  return values;
}

struct Call {
  double value;
  std::int32_t width, height;
  const std::uint8_t* src;
  std::size_t bytes;
};

// What a call gives and what it leaves: the destination, and the state right
// after it returned.
struct Outcome {
  std::vector<std::uint8_t> dst;
  FpState after;
};

// One call through the module's object under `state`; the state is back to
// the default when this returns.
Outcome CallUnder(IPlugin* plugin, const FpState& state, const Call& call) {
  Outcome outcome{wbtest::RandomBytes(call.bytes, 99), {}};
  wb::ParameterValues values{};
  values.value = call.value;
  SetFpState(state);
  plugin->Process(outcome.dst.data(), call.src, call.width, call.height, &values);
  outcome.after = ReadFpState();
  SetFpState(kDefaultState);
  return outcome;
}

std::string Describe(const Call& call, const std::string& image) {
  return "value " + std::to_string(call.value) + " on " + image + " (" +
         std::to_string(call.width) + "x" + std::to_string(call.height) + ")";
}

// Where two byte strings first differ, for a readable failure.
std::string FirstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) {
      return "byte " + std::to_string(i) + ": " + std::to_string(a[i]) + " instead of " +
             std::to_string(b[i]);
    }
  }
  return a.size() == b.size() ? "none" : "sizes differ";
}

class CallerFpState : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallTrapReporter();
    SetFpState(kDefaultState);
    plugin_ = wbhost::CreateObject(wbtest::LoadedModule());
    ASSERT_TRUE(plugin_);
  }
  void TearDown() override { SetFpState(kDefaultState); }

  wbhost::PluginObject plugin_;
};

TEST_F(CallerFpState, SameBytesNoTrapAndTheCallersStateBack) {
  const std::vector<TestImage> images = TestImages();
  for (const TestImage& image : images) {
    std::vector<Call> calls;
    for (const double value : ValuesToCall()) {
      calls.push_back({value, image.width, image.height, image.bgra.data(), image.bgra.size()});
    }
    // No pixels: the call returns before any method runs.
    calls.push_back({4.0, 0, image.height, image.bgra.data(), image.bgra.size()});
    calls.push_back({7.0, image.width, -1, image.bgra.data(), image.bgra.size()});

    for (const Call& call : calls) {
      const std::string where = Describe(call, image.name);
      gCurrentCase = "the default state";
      const Outcome reference = CallUnder(plugin_.get(), kDefaultState, call);
      EXPECT_EQ(reference.after, kDefaultState) << where;

      for (const ForeignState& foreign : kForeignStates) {
        for (const bool callerFlags : {false, true}) {
          const FpState before = callerFlags ? WithCallerFlags(foreign.state) : foreign.state;
          const std::string trace =
              std::string(foreign.name) + (callerFlags ? ", caller's flags set" : "") + "; " + where;
          gCurrentCase = trace.c_str();
          const Outcome outcome = CallUnder(plugin_.get(), before, call);
          gCurrentCase = "";
          EXPECT_TRUE(outcome.dst == reference.dst)
              << trace << ": first difference at " << FirstDifference(outcome.dst, reference.dst);
          EXPECT_EQ(outcome.after, before) << trace;
        }
      }
    }
  }
}

// The states above do reach the arithmetic: run without the module's own
// state, the same engine gives other bytes under each rounding mode.
// (Otherwise the test above would prove nothing.)
TEST_F(CallerFpState, RoundingModesChangeTheEngineOutsideTheCall) {
  const std::vector<TestImage> images = TestImages();
  for (const ForeignState& foreign : kForeignStates) {
    if (std::string(foreign.name).rfind("rounding", 0) != 0) continue;
    int differing = 0;
    for (const TestImage& image : images) {
      for (const WhiteBalanceMode mode : wbtest::kAllModes) {
        const auto reference = wbtest::RunMode(mode, image.bgra, image.width, image.height, image.bgra);
        SetFpState(foreign.state);
        const auto rounded = wbtest::RunMode(mode, image.bgra, image.width, image.height, image.bgra);
        SetFpState(kDefaultState);
        if (rounded != reference) ++differing;
      }
    }
    EXPECT_GT(differing, 0) << foreign.name;
  }
}

// The powers the engine takes, in the engine's state set over any foreign
// one, are the 64-bit build's: its C library's results are the expected
// values here. On 32-bit x86 the C library computes them on the x87 unit,
// where 24-bit precision changes all of these but the last two and 53-bit
// precision the one of 0x33D6EF92 (the only single-precision value from 2^-24
// to 1 whose power with 1/2.2 it changes).
TEST(EngineFpState, PowersAreThe64BitBuilds) {
  const double expansion = static_cast<double>(2.2f);
  const double compression = static_cast<double>(static_cast<float>(1.0 / expansion));
  struct Case {
    std::uint32_t base;  // single-precision bits
    double exponent;
    std::uint32_t power;  // single-precision bits of the power, rounded to single
  };
  const Case cases[] = {
      {0x3B808081, expansion, 0x36AA5B8A},    // byte 1
      {0x3C008081, expansion, 0x37C3B081},    // byte 2
      {0x3C808081, expansion, 0x38E0C9C6},    // byte 4
      {0x3EFEFEFF, expansion, 0x3E5CF157},    // byte 127
      {0x3F6AEAEB, expansion, 0x3F53E5D7},    // byte 234
      {0x33D6EF92, compression, 0x3A2C8AAD},
      {0x3E800000, compression, 0x3F085344},  // 0.25
      {0x3F7FFFFF, compression, 0x3F800000},
  };
  std::vector<ForeignState> states(std::begin(kForeignStates), std::end(kForeignStates));
  states.push_back({"the default state", kDefaultState});
  for (const ForeignState& foreign : states) {
    for (const Case& c : cases) {
      volatile float base = std::bit_cast<float>(c.base);
      float power;
      SetFpState(foreign.state);
      {
        const wb::FpEnvironmentScope scope;
        power = static_cast<float>(std::pow(static_cast<double>(base), c.exponent));
      }
      const FpState after = ReadFpState();
      SetFpState(kDefaultState);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(power), c.power)
          << foreign.name << ": pow of " << std::hex << c.base;
      EXPECT_EQ(after, foreign.state) << foreign.name;
    }
  }
}

#if defined(__i386__)
// On 32-bit x86 the C library's pow runs on the x87 unit: its precision
// control changes the power of some channel byte, which is why the call sets
// the x87 control word too.
TEST_F(CallerFpState, X87PrecisionChangesThePowerOutsideTheCall) {
  int differing = 0;
  for (int c = 0; c < 256; ++c) {
    const auto byte = static_cast<std::uint8_t>(c);
    const float reference = wb::CieLinear(byte);
    SetFpState({kDefaultState.mxcsr,
                static_cast<std::uint16_t>(kDefaultState.x87Control & ~kX87PrecisionBits), 0});
    const float reduced = wb::CieLinear(byte);
    SetFpState(kDefaultState);
    if (std::memcmp(&reference, &reduced, sizeof reference) != 0) ++differing;
  }
  EXPECT_GT(differing, 0);
}
#endif

}  // namespace
