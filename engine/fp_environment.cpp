#include "engine/fp_environment.h"

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace wb {

#if defined(__i386__) || defined(__x86_64__)

#if defined(__i386__)
namespace {

// x87 status word: the six exception flags, the stack fault flag and the
// exception summary, all sticky until cleared.
constexpr std::uint16_t kX87StickyBits = 0x00FF;

std::uint16_t X87Control() {
  std::uint16_t word;
  asm volatile("fnstcw %0" : "=m"(word));
  return word;
}

std::uint16_t X87Status() {
  std::uint16_t word;
  asm volatile("fnstsw %0" : "=m"(word));
  return word;
}

void SetX87Control(std::uint16_t word) { asm volatile("fldcw %0" : : "m"(word)); }

// The 28-byte environment of fnstenv/fldenv in 32-bit protected mode.
struct X87Environment {
  std::uint32_t control, status, tags, ip, cs, dp, ds;
};

// Sets the caller's control word and sticky flags in one step. There is no
// instruction that sets status flags alone: the environment is stored, its
// words changed and loaded back. Control and flags change together, so no
// flag is ever pending under a mask that would make it trap.
void RestoreX87(std::uint16_t control, std::uint16_t status) {
  X87Environment env;
  asm volatile("fnstenv %0" : "=m"(env));
  env.control = (env.control & 0xFFFF0000u) | control;
  env.status = (env.status & ~std::uint32_t{kX87StickyBits}) | (status & kX87StickyBits);
  asm volatile("fldenv %0" : : "m"(env));
}

}  // namespace
#endif

// MXCSR's six sticky exception flags (bits 0 to 5).
constexpr std::uint32_t kMxcsrFlags = 0x003F;

FpEnvironmentScope::FpEnvironmentScope() : callerMxcsr_(_mm_getcsr()) {
  // The caller's flags stay as they are during the call: clearing them would
  // cost a register load on every call, and the ones the engine raises are
  // dropped on the way out anyway.
  if ((callerMxcsr_ & ~kMxcsrFlags) != kEngineMxcsr) {
    _mm_setcsr(kEngineMxcsr | (callerMxcsr_ & kMxcsrFlags));
  }
#if defined(__i386__)
  callerX87Control_ = X87Control();
  callerX87Status_ = X87Status();
  // Masking every exception first also keeps a flag the caller left pending
  // from trapping in the engine.
  if (callerX87Control_ != kEngineX87Control) SetX87Control(kEngineX87Control);
#endif
}

FpEnvironmentScope::~FpEnvironmentScope() {
#if defined(__i386__)
  // The flags go back while every exception is still masked.
  if (((X87Status() ^ callerX87Status_) & kX87StickyBits) != 0) {
    RestoreX87(callerX87Control_, callerX87Status_);
  } else if (callerX87Control_ != kEngineX87Control) {
    SetX87Control(callerX87Control_);
  }
#endif
  // Loading MXCSR never traps, whatever its masks and flags. A caller that
  // had the engine's state and already the flags the engine raised (inexact,
  // mostly) needs no load at all.
  if (_mm_getcsr() != callerMxcsr_) _mm_setcsr(callerMxcsr_);
}

#else

FpEnvironmentScope::FpEnvironmentScope() {
  std::fegetenv(&callerEnvironment_);
  std::fesetenv(FE_DFL_ENV);
}

FpEnvironmentScope::~FpEnvironmentScope() { std::fesetenv(&callerEnvironment_); }

#endif

}  // namespace wb
