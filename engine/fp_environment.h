// The floating-point state that the engine's results are defined in, set for
// the length of one processing call and handed back to the caller unchanged.
//
// The host owns the thread's floating-point state and may leave anything in
// it: another rounding mode, flush-to-zero, unmasked exceptions, a reduced x87
// precision. The engine's bytes depend on that state (rounding of the
// single-precision quantities, of the power function, of every double
// operation), so every call runs in one state of its own:
//  - SSE (MXCSR): round to nearest, no flush-to-zero, no denormals-are-zero,
//    all six exceptions masked;
//  - 32-bit x86 only, the x87 unit: the statically linked C library computes
//    `pow` there, in extended precision with x87 instructions. Its results
//    depend on the precision control (at 53 or 24 bits some powers come out
//    different), and an unmasked exception would trap inside it. The control
//    word is the one the 32-bit programs start with: 64-bit precision, round
//    to nearest, all exceptions masked. Under it the powers the engine takes
//    (of every channel byte, and of every single-precision value from 2^-24
//    to 1) are the ones the 64-bit build gets from its own C library.
//  - other processors: the C library's default environment.
//
// Nothing is raised into the caller: no exception can trap while the engine
// runs, and on return the caller's sticky exception flags are exactly what
// they were (the engine's own inexact results and the like are dropped), as
// are its control words.
//
// Use: one object at the top of the call, covering every path out of it.
// The cost is a few instructions: two reads of MXCSR (on 32-bit x86 also of
// the x87 control and status words) when the caller already has the engine's
// state, and a register load or two more when it has another.
#pragma once

#include <cstdint>

#if !defined(__i386__) && !defined(__x86_64__)
#include <cfenv>
#endif

namespace wb {

// The engine's MXCSR: exception masks (bits 7 to 12) set, rounding control
// (bits 13, 14) to nearest, FTZ (bit 15) and DAZ (bit 6) clear, no flags.
inline constexpr std::uint32_t kEngineMxcsr = 0x1F80;
// The engine's x87 control word: exception masks (bits 0 to 5) set, precision
// control (bits 8, 9) 64 bits, rounding control (bits 10, 11) to nearest.
inline constexpr std::uint16_t kEngineX87Control = 0x037F;

class FpEnvironmentScope {
 public:
  // Saves the caller's state and sets the engine's.
  FpEnvironmentScope();
  // Gives the caller back its state: control words and sticky flags.
  ~FpEnvironmentScope();

  FpEnvironmentScope(const FpEnvironmentScope&) = delete;
  FpEnvironmentScope& operator=(const FpEnvironmentScope&) = delete;

 private:
#if defined(__i386__) || defined(__x86_64__)
  std::uint32_t callerMxcsr_;
#if defined(__i386__)
  std::uint16_t callerX87Control_;
  std::uint16_t callerX87Status_;
#endif
#else
  std::fenv_t callerEnvironment_;
#endif
};

}  // namespace wb
