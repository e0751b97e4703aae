// Single-precision estimates for the write pass of CIE RGB XYZ, which the
// exact pass (matrix_lanes.inc) forms through three table gathers per
// channel. Per pixel the pass is
//
//   linear   l = linear[byte] per channel (the 256-entry expansion table);
//   level    k_i = TruncateToInt(c_i * 255), c_i = single(F_i . l) in double;
//   quotient q_i = (k_i * 127) / mean_i;
//   scaled   s_i = single(q_i / 255.0);
//   result   o_j = single(V_j . s) in double;
//   byte     v_j = f(o_j): pow(o_j, 1 / 2.2f) rounded to single, times 255,
//            truncated, clamped (CieCompressedByte).
//
// The estimates here replace the whole-number steps that cost most, and each
// step is formed exactly (as the plain version forms it) only where its
// estimate cannot decide it:
//
// - The level: e = ((w_R l_R + w_G l_G) + w_B l_B) in single precision with
//   w = single(255 F_i). With u = 2^-24 and S = sum |F_ij|, every l in [0, 1]:
//   the weights, products and sums add at most 4.01 u 255 S, the rounding of
//   c to single u 255 S and the double arithmetic less than 2^-50 of it, so
//   |e - 255 c| < 6 u 255 S, under 9e-5 for the forward matrix (kLevelBound
//   checks it per call against kLevelEstimateMargin, 1/2048). Where the
//   nearest whole number to e is 0 or farther than the margin, trunc(e) is the
//   level (no whole number lies between e and 255 c; trunc is 0 on (-1, 1)).
//   tests/matrix_estimates_test.cpp checks every colour.
// - The quotient: trunc(single(k * r)), r = 127 / mean rounded to single and
//   moved two units in the last place from zero (write_estimates.h), checked
//   per call for every level the component can reach.
// - The scaled value: single(q * (1 / 255.0)) in double, checked per call to
//   equal single(q / 255.0) for every quotient the call can form.
// - The result o_j: exactly as the plain version, in double (cheap
//   arithmetic, and the compression needs o itself).
// - The byte: for o in [2^-24, 256), o = 2^E m with m in [1, 2), the estimate
//   a = A[E] * P(m - 1.5) of 255 o^(1/2.2f): A[E] = 255 * 2^(E / 2.2f) from a
//   table of 32 exponents, P a degree-6 polynomial for (1.5 + x)^(1/2.2f)
//   on [-0.5, 0.5) (a Chebyshev fit, relative error 3.4e-7), both in single
//   precision, capped at 255.5. Where a is farther than kCompressionMargin
//   from a whole number, trunc(a) is the byte. The margin is not derived but
//   checked, for every float of [2^-24, 256), against the compression itself
//   (tests/cie_estimates_test.cpp, which also reports the largest error).
//   Below 2^-24 (and for every negative value and NaN) the byte is 0; from
//   256 to 1024 the estimate of the float below 256 (255); beyond, or
//   undecided, the exact compression (CompressedByte) gives it.
//
// No step gathers from a table wider than a few registers: the kernels take
// the linear values and the exponent scales by in-register permutes where
// the instruction set has them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "engine/fast/compression_steps.h"
#include "engine/fast/lanes.h"
#include "engine/fast/write_estimates.h"
#include "engine/grey_world.h"

namespace wb::fast {

namespace cie {

// 2^x for x in [-16, 16], in double at compile time (the integer part by
// halving or doubling, the fraction by its series): the same value on every
// platform.
constexpr double Exp2(double x) {
  double scale = 1.0;
  while (x < 0.0) {
    x += 1.0;
    scale *= 0.5;
  }
  while (x >= 1.0) {
    x -= 1.0;
    scale *= 2.0;
  }
  const double t = x * 0.6931471805599453;  // ln 2
  double term = 1.0, sum = 1.0;
  for (int n = 1; n < 30; ++n) {
    term = term * t / n;
    sum += term;
  }
  return sum * scale;
}

// The compression exponent, 1 / 2.2f rounded to single (as the plain version).
constexpr double kCompressionExponent = 0.45454543828964233;

// The floats the estimate is formed for, as bits (of positive floats, ordered
// like the floats): [kLowBits, kCapBits], 2^-24 to just below 256. Below, the
// compressed byte is 0; from kCapBits up to 1024 (CompressionSteps::kLargest)
// the estimate of kCapBits, above 255.5, gives 255 as the compression does.
constexpr std::int32_t kLowBits = 0x33800000;      // 2^-24
constexpr std::int32_t kOneBits = 0x3F800000;      // 1
constexpr std::int32_t kCapBits = 0x437FFFFF;      // the float below 256
constexpr std::int32_t kLargestBits = 0x44800000;  // 1024

// A[E] for the binades of [2^-24, 256): 255 * 2^((E - 24) / 2.2f), rounded
// to single; 32 entries, so that a permute of two registers holds them.
struct ExponentScales {
  float value[32];
};
constexpr ExponentScales MakeExponentScales() {
  ExponentScales a{};
  for (int e = 0; e < 32; ++e) {
    a.value[e] = static_cast<float>(255.0 * Exp2(kCompressionExponent * (e - 24)));
  }
  return a;
}
inline constexpr ExponentScales kExponentScales = MakeExponentScales();
static_assert((kCapBits >> 23) - (kLowBits >> 23) == 31);

// P(x) ~ (1.5 + x)^(1/2.2f) on [-0.5, 0.5): coefficients of x^0 .. x^6.
inline constexpr float kPowerPolynomial[7] = {0x1.33cf20p+0f,  0x1.751ab8p-2f, -0x1.0f5a2cp-4f,
                                              0x1.7384d6p-6f,  -0x1.3aeb6ep-7f, 0x1.519496p-8f,
                                              -0x1.584b54p-9f};

// How far from a whole number an estimate must lie to decide it.
constexpr float kCompressionMargin = 1.0f / 2048;

// The estimate a of 255 o^(1/2.2f) for floats o (bits `bits`) in
// [2^-24, 256), capped at 255.5; `scale(index)` gives kExponentScales.value
// at each index. Written once for single floats (F float, U uint32_t) and for
// lanes of them (the same IEEE operations, so the same values).
template <typename F, typename U, typename Scale>
WB_INLINE F CompressionEstimate(const U& bits, const Scale& scale) {
  const U index = (bits >> 23) - static_cast<std::uint32_t>(kLowBits >> 23);
  const F x = std::bit_cast<F>((bits & 0x7FFFFFu) | static_cast<std::uint32_t>(kOneBits)) - 1.5f;
  F p = x * kPowerPolynomial[6] + kPowerPolynomial[5];
  p = p * x + kPowerPolynomial[4];
  p = p * x + kPowerPolynomial[3];
  p = p * x + kPowerPolynomial[2];
  p = p * x + kPowerPolynomial[1];
  p = p * x + kPowerPolynomial[0];
  const F a = scale(index) * p;
  return a < 255.5f ? a : F{} + 255.5f;
}

}  // namespace cie

// Whether the compression estimate a (CompressionEstimate) decides its byte,
// trunc(a): scalar form (the kernels compare lanes the same way).
inline bool CompressionEstimateDecides(float a) {
  const float f = a - static_cast<float>(static_cast<std::int32_t>(a));
  return f > cie::kCompressionMargin && f < 1.0f - cie::kCompressionMargin;
}

// The scalar compression by the estimate: the byte where it decides, else
// -1. The kernels' lanes do the same; the tests compare this with the
// compression for every float from 2^-24 to 256.
inline std::int32_t CompressionByEstimate(float o) {
  const std::int32_t bits = std::bit_cast<std::int32_t>(o);
  if (bits < cie::kLowBits) return 0;         // below 2^-24, negative (NaN too)
  if (bits >= cie::kLargestBits) return -1;   // from 1024, +NaN: the exact compression
  const std::int32_t clamped = bits < cie::kCapBits ? bits : cie::kCapBits;
  const float a = cie::CompressionEstimate<float>(
      static_cast<std::uint32_t>(clamped),
      [](std::uint32_t i) { return cie::kExponentScales.value[i]; });
  return CompressionEstimateDecides(a) ? static_cast<std::int32_t>(a) : -1;
}

// The estimates of one call.
struct CieWriteEstimates {
  float levelWeight[3][3];  // [component][R, G, B]: single(255 * forward)
  float reciprocal[3];      // per component, for the quotient
};

// The level estimate of component i from the linear values. `W` is
// CieWriteEstimates, or the kernels' copy of its weights in whole vectors.
template <typename W, typename F>
WB_INLINE F CieLevelEstimate(const W& w, std::size_t i, const F& r, const F& g, const F& b) {
  return (w.levelWeight[i][0] * r + w.levelWeight[i][1] * g) + w.levelWeight[i][2] * b;
}

// The bound on |e - 255 c| for component i: 6 u 255 sum |F_ij|, rounded up.
inline double CieLevelBound(const Matrix3& forward, std::size_t i) {
  double s = 0.0;
  for (std::size_t j = 0; j < 3; ++j) s += Magnitude(forward[i][j]);
  return 6.0 * 255.0 * s / 16777216.0 * (1.0 + 1.0 / 1024);
}

// The level of component i of a pixel formed exactly, as the plain passes
// form it (out of line, compiled for the baseline).
std::int32_t CieExactLevel(const Matrix3& forward, const float* linear, std::size_t i,
                           const std::uint8_t* pixel);

// Fills `w` for the call; false where an estimate's conditions fail (then the
// exact write pass serves). least/most: the levels each component can reach;
// linear: the 256 expansion values.
bool MakeCieWriteEstimates(const Matrix3& forward, const float* linear,
                           const ComponentMeans& means, const std::int32_t (&least)[3],
                           const std::int32_t (&most)[3], CieWriteEstimates& w);

// What the estimated write pass takes.
struct CieWriteSetup {
  const Matrix3& forward;
  const Matrix3& inverse;
  const float* linear;  // 256 values
  const CompressionSteps& steps;
  CieWriteEstimates estimates;
};

}  // namespace wb::fast
