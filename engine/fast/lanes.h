// Vector types for lane-wise arithmetic, written once with the compiler's
// vector extensions and compiled for several instruction sets (SSE2, AVX2,
// AVX-512) by the target-specific functions that inline it. Every operation is
// the IEEE operation of the scalar code, lane by lane: no contraction into
// fused multiply-adds (-ffp-contract=off), no reassociation.
//
// Kernels that take or return these types are always inlined, so no vector
// crosses a real call boundary and the calling convention for vectors wider
// than the baseline (which -Wpsabi warns about) never comes into play.
#pragma once
#pragma GCC diagnostic ignored "-Wpsabi"

#include <cstdint>
#include <cstring>

#define WB_INLINE inline __attribute__((always_inline))

namespace wb::fast {

// Eight lanes of doubles fill four SSE2, two AVX2 or one AVX-512 register;
// the 32-bit build, with only eight vector registers, keeps to four.
#if defined(__i386__)
constexpr int kLanes = 4;
#else
constexpr int kLanes = 8;
#endif
typedef double VDouble __attribute__((vector_size(kLanes * 8)));
typedef float VFloat __attribute__((vector_size(kLanes * 4)));
typedef std::int32_t VInt __attribute__((vector_size(kLanes * 4)));
typedef std::uint32_t VUint __attribute__((vector_size(kLanes * 4)));

// Single-precision lanes in one register of the instruction set the including
// unit is compiled for.
#if defined(__AVX512F__)
constexpr int kNativeFloatLanes = 16;
#elif defined(__AVX__)
constexpr int kNativeFloatLanes = 8;
#else
constexpr int kNativeFloatLanes = 4;
#endif

// The same types for other lane counts, where a kernel runs at more than one
// width; Uint16 is the same width in 16-bit lanes (twice as many).
template <int N>
struct LaneTypes;
#define WB_LANE_TYPES(N)                                                   \
  template <>                                                              \
  struct LaneTypes<N> {                                                    \
    typedef float Float __attribute__((vector_size(N * 4)));               \
    typedef std::int32_t Int __attribute__((vector_size(N * 4)));          \
    typedef std::uint32_t Uint __attribute__((vector_size(N * 4)));        \
    typedef std::uint16_t Uint16 __attribute__((vector_size(N * 4)));      \
  };
WB_LANE_TYPES(4)
WB_LANE_TYPES(8)
WB_LANE_TYPES(16)
#undef WB_LANE_TYPES

template <typename To, typename From>
WB_INLINE To Convert(const From& v) {
  return __builtin_convertvector(v, To);
}

template <typename V>
WB_INLINE V LoadVector(const void* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename V>
WB_INLINE void StoreVector(void* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace wb::fast
