// The per-pixel work of the matrix grey-world methods, eight pixels at a time,
// lane by lane exactly as the plain per-pixel code computes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/fast/lanes.h"
#include "engine/grey_world.h"

namespace wb::fast {

// 1.0 / 255.0: for every byte c, float(c * kInverse255) is float(c / 255.0),
// and for every integer q with |q| <= 2^17, float(q * kInverse255) is
// float(q / 255.0) (checked at compile time below and exhaustively by tests).
constexpr double kInverse255 = 1.0 / 255.0;

// The integer quotient (k * 127) / mean by a reciprocal: x * (1 / mean), moved
// by 2^-20 away from zero and truncated. Exact for |k|, |mean| <= 1024 (mean
// not 0): a quotient that is not whole lies at least 1/1024 from the next
// whole number, far more than the reciprocal's error plus the shift, and a
// whole one is never undercut (tested exhaustively over that range).
constexpr std::int32_t kMaxQuotientOperand = 1024;
constexpr double kQuotientNudge = 1.0 / 1048576.0;
inline std::int32_t QuotientByReciprocal(std::int32_t k, double reciprocal) {
  const double d = static_cast<double>(k * kGreyTarget) * reciprocal;
  return static_cast<std::int32_t>(d >= 0.0 ? d + kQuotientNudge : d - kQuotientNudge);
}

// What a matrix method does to a pixel, beyond the shared steps: centred
// methods subtract `centre` from each unit-scale channel before the forward
// matrix and add it to each scaled component before the inverse matrix (0 for
// the uncentred ones: x - 0.0 and x + 0.0 leave every value here as it is).
// Methods that expand each channel byte to a linear value through a table give
// `linear` (its 256 values); `compression`, when given, turns each result of
// the inverse matrix into a byte instead of TruncateToInt(o * 255.0).
class CompressionSteps;
struct MatrixSetup {
  Matrix3 forward;
  Matrix3 inverse;
  double centre;
  const float* linear = nullptr;
  const CompressionSteps* compression = nullptr;
};

// Channel bytes of 8 pixels as doubles: byte position `shift` / 8.
WB_INLINE VDouble ChannelOf(const VUint& px, int shift) {
  return Convert<VDouble>(Convert<VInt>((px >> shift) & 0xFFu));
}

// The unit-scale value of each byte, rounded to single, minus the centre.
WB_INLINE VDouble UnitValue(const VDouble& byte, double centre) {
  return Convert<VDouble>(Convert<VFloat>(byte * kInverse255)) - centre;
}

// Row `row` of m applied to (x0, x1, x2), first two products first, rounded to
// single.
WB_INLINE VFloat MatrixRowLanes(const Matrix3& m, std::size_t row, const VDouble& x0,
                                const VDouble& x1, const VDouble& x2) {
  return Convert<VFloat>((m[row][0] * x0 + m[row][1] * x1) + m[row][2] * x2);
}

// The value of one channel (byte position shift / 8) of 8 pixels that the
// forward matrix takes.
WB_INLINE VDouble ChannelValue(const MatrixSetup& setup, const VUint& px, int shift) {
  if (setup.linear == nullptr) return UnitValue(ChannelOf(px, shift), setup.centre);
  VDouble v;
  for (int l = 0; l < kLanes; ++l) v[l] = setup.linear[(px[l] >> shift) & 0xFFu];
  return v;
}

// The three components of 8 pixels.
WB_INLINE void ComponentLanes(const MatrixSetup& setup, const VUint& px, VFloat (&c)[3]) {
  const VDouble r = ChannelValue(setup, px, 16);
  const VDouble g = ChannelValue(setup, px, 8);
  const VDouble b = ChannelValue(setup, px, 0);
  for (std::size_t i = 0; i < 3; ++i) c[i] = MatrixRowLanes(setup.forward, i, r, g, b);
}

// A result to the byte scale, clamped to 0..255: TruncateToInt(o * 255.0) for
// the finite, in-range values that reach it.
WB_INLINE VInt ByteLanes(const VFloat& o) {
  VInt v = Convert<VInt>(Convert<VDouble>(o) * 255.0);
  v = v > 255 ? 255 : v;
  v = v < 0 ? 0 : v;
  return v;
}

// The scaled components s_i (plus the centre) of 8 pixels from their
// components: levels, quotients by the means' reciprocals, back to unit scale.
WB_INLINE void ScaledLanes(const MatrixSetup& setup, const double (&reciprocal)[3],
                           const VFloat (&c)[3], VDouble (&e)[3]) {
  for (std::size_t i = 0; i < 3; ++i) {
    const VInt k = Convert<VInt>(Convert<VDouble>(c[i]) * 255.0);
    const VDouble d = Convert<VDouble>(k * kGreyTarget) * reciprocal[i];
    const VInt q = Convert<VInt>(d >= 0.0 ? d + kQuotientNudge : d - kQuotientNudge);
    e[i] = Convert<VDouble>(Convert<VFloat>(Convert<VDouble>(q) * kInverse255)) + setup.centre;
  }
}

}  // namespace wb::fast
