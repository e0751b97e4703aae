// Single-precision estimates for the write pass of the matrix methods without
// a transfer curve (LMS, XYZ D50, XYZ D65 and, centred, luma-chroma).
//
// The write pass turns a pixel into bytes through three whole-number steps
// per component i and channel j:
//
//   level     k_i = TruncateToInt(c_i * 255), c_i the component (single);
//   quotient  q_i = (k_i * 127) / mean_i, in 32-bit integers;
//   result    v_j = clamp(TruncateToInt(o_j * 255)), where
//             o_j = single((V_j0 * e_0 + V_j1 * e_1) + V_j2 * e_2) in double,
//             e_i = single(q_i / 255.0) + centre.
//
// Each step is taken here in single precision, with a bound on its error that
// says where the estimate decides the whole number; only where it does not is
// the step formed exactly (about one pixel in a few hundred):
//
// - The level: e = ((w_R * R + w_G * G) + w_B * B) - offset on the bytes, with
//   w = single(F row) and offset = single(255 * centre * row sum). Truncating
//   e gives k unless e lies within kLevelEstimateMargin of a whole number
//   other than 0 (trunc is constant on (-1, 1)). The margin is not derived but
//   checked over every colour and every forward row of the four methods
//   (tests/matrix_estimates_test.cpp), which also reports the largest error.
//
// - The quotient: trunc(single(k * r)) with r = single(127 / mean) moved two
//   units in the last place away from zero, so that |k| * |r| is at least
//   |k| * 127 / |mean| and exceeds it by less than the distance to the next
//   whole quotient (|k * 127| < 2^20 here). MakeWriteEstimates checks this
//   for every level the component can reach, so it holds for every call that
//   uses it; the test checks every mean and level of the four methods.
//
// - The result: y = ((W_j0 * q_0 + W_j1 * q_1) + W_j2 * q_2) + C_j in single
//   precision, W = single(V), C_j = single(255 * centre * row sum of V). With
//   u = 2^-24 and A = sum_i |V_ji q_i|, y is within 5.03 u A + 2.03 u |C| of
//   T = sum_i V_ji q_i + C (the rounded weights, products and two or three
//   sums), and 255 o_j is within 2.03 u A + 1.01 u |C| of T (q / 255 and o
//   rounded to single; the double arithmetic adds less than 2^-50 of A + |C|).
//   M = sum_i 9 u max_j |V_ji| |q_i| + base, base = 5 u max|C| + 2^-15,
//   covers both for every channel j, with room for the rounding of M itself.
//   With z = y clamped to [0.5, 255.5] and f = z - floor(z): if
//   |f - 1/2| < 1/2 - M, then M < f < 1 - M, so 255 o_j lies strictly
//   between floor(z) and floor(z) + 1, and floor(z) is the clamped result
//   (z = 0.5 stands for "below 1", which truncates and clamps to 0; z = 255.5
//   for "at least 255"). The 2^-15 in base covers the roundings of 1/2 - M
//   (computed as (1/2 - base) - the rest: two roundings of at most 2^-25).
//   M must stay below 1/2 for every reachable quotient (checked, with room,
//   when the estimates are made).
//
// - A difference row: a channel whose inverse row is (1, -1, 0) (luma-chroma's
//   blue) has no offset, so its estimate is a whole number, n = q_0 - q_1,
//   close to which 255 o lies, and the estimate never decides. Its result is
//   decided from the quotients instead, exactly: with s_i = single(q_i / 255)
//   (ScaledQuotient) and a centre of 0 or 1/2, e_0 - e_1 = s_0 - s_1 exactly
//   in double (s_i + 1/2 needs at most 41 bits, as |q_i| <= 127 * 1000), the
//   0 * e_2 adds nothing, and o = single(s_0 - s_1) = d, the difference of the
//   singles in single precision. 255 d lies within 255 * 2^-13 < 0.04 of n
//   (s_0, s_1 and d each rounded once, below 2^10). For n >= 1, 256 d lies
//   within [n / 2, 2 n], so A = 256 d - n is exact (Sterbenz) and 255 d < n
//   exactly when A < d: the result is min(n, 255), or min(n - 1, 255) when
//   A < d. For n <= 0, 255 d < 1 and the result is 0.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/fast/exact_write_steps.h"
#include "engine/fast/integer_levels.h"
#include "engine/grey_world.h"
#include "engine/image.h"

namespace wb::fast {

constexpr float kLevelEstimateMargin = 1.0f / 2048;

// The estimates of one call: from the matrices, the centre and the means.
struct WriteEstimates {
  float levelWeight[3][3];  // [component][R, G, B]
  float levelOffset[3];
  float reciprocal[3];       // per component, for the quotient
  float outputWeight[3][3];  // [channel R, G, B][component]
  float outputOffset[3];
  float marginWeight[3];  // [component]: 9 u max over channels |V|, rounded up
  float base;
  int differenceRow;   // the channel whose inverse row is (1, -1, 0), or -1
  bool integerLevels;  // whether `levels` serve (the uncentred methods)
  IntegerLevels levels;
};

// The level estimate of component i from the bytes as singles.
inline float EstimateLevel(const WriteEstimates& w, std::size_t i, float r, float g, float b) {
  return ((w.levelWeight[i][0] * r + w.levelWeight[i][1] * g) + w.levelWeight[i][2] * b) -
         w.levelOffset[i];
}

// Whether a level estimate decides the level, trunc(e).
inline bool LevelEstimateDecides(float e) {
  const float nearest = std::nearbyint(e);
  return nearest == 0.0f || std::fabs(e - nearest) > kLevelEstimateMargin;
}

// The reciprocal for the quotient by `mean` (non-zero): single(127 / mean),
// two units in the last place further from zero.
inline float QuotientReciprocal(std::int32_t mean) {
  const float r = static_cast<float>(static_cast<double>(kGreyTarget) / mean);
  const float away = r > 0 ? INFINITY : -INFINITY;
  return std::nextafter(std::nextafter(r, away), away);
}

// The quotient of level k by the reciprocal: trunc(single(k * r)).
inline float QuotientByReciprocal(float k, float r) { return std::trunc(k * r); }

// Whether QuotientByReciprocal gives (k * 127) / mean for every k in
// [least, most].
inline bool ReciprocalGivesQuotients(std::int32_t mean, float r, std::int32_t least,
                                     std::int32_t most) {
  for (std::int32_t k = least; k <= most; ++k) {
    if (QuotientByReciprocal(static_cast<float>(k), r) !=
        static_cast<float>((k * kGreyTarget) / mean)) {
      return false;
    }
  }
  return true;
}

// The scaled quotient single(q / 255.0) in single precision: for every
// |q| <= 127 * 1000 (every quotient of levels within +-1000) the single
// quotient q / 255 rounds like the double one rounded to single (tested over
// all of them), so the exact results can be formed from it.
inline float ScaledQuotient(float q) { return q / 255.0f; }

// The result of a difference row from the quotients q0 (component 0) and q1
// (component 1), exactly (see above).
inline std::int32_t DifferenceRowOutput(float q0, float q1) {
  const float n = q0 - q1;  // exact: both whole and below 2^17
  const float d = ScaledQuotient(q0) - ScaledQuotient(q1);
  const float a = d * 256.0f - n;
  const float v = a < d ? n - 1.0f : n;
  return v <= 0.0f ? 0 : (v >= 255.0f ? 255 : static_cast<std::int32_t>(v));
}

// The result estimate of channel j (R, G, B) from the three quotients.
inline float EstimateOutput(const WriteEstimates& w, std::size_t j, float q0, float q1,
                            float q2) {
  return ((w.outputWeight[j][0] * q0 + w.outputWeight[j][1] * q1) + w.outputWeight[j][2] * q2) +
         w.outputOffset[j];
}

// 1/2 - M, M its error bound (the same for the three channels), computed as
// (1/2 - base) - (the rest).
inline float OutputRoom(const WriteEstimates& w, float q0, float q1, float q2) {
  return (0.5f - w.base) - ((w.marginWeight[0] * std::fabs(q0) + w.marginWeight[1] * std::fabs(q1)) +
                            w.marginWeight[2] * std::fabs(q2));
}

// Whether the estimate y decides the clamped result, given OutputRoom; if so
// `v` is set to it.
inline bool OutputEstimateDecides(float y, float room, std::int32_t& v) {
  const float z = std::fmin(std::fmax(y, 0.5f), 255.5f);
  const float f = z - std::floor(z);  // exact
  v = static_cast<std::int32_t>(z);
  return std::fabs(f - 0.5f) < room;
}

// |x| and the larger of two, by comparison: what the set-up below needs,
// without library calls (on 32-bit x86 GCC forms std::fabs of a double with
// the x87 unit, which the module's code never uses).
inline double Magnitude(double x) { return x < 0.0 ? -x : x; }
inline double Larger(double a, double b) { return a > b ? a : b; }

// The largest |(k * 127) / mean| of the levels [least, most].
inline double LargestQuotient(std::int32_t mean, std::int32_t least, std::int32_t most) {
  const std::int32_t k = -least > most ? -least : most;
  return Magnitude(static_cast<double>((k * kGreyTarget) / mean));
}

// Fills `w` for the call; false where an estimate's conditions fail (then the
// exact kernels serve). least/most: the levels each component can reach.
inline bool MakeWriteEstimates(const Matrix3& forward, const Matrix3& inverse, double centre,
                               const ComponentMeans& means, const std::int32_t (&least)[3],
                               const std::int32_t (&most)[3], WriteEstimates& w) {
  constexpr double kRoundoff = 1.0 / 16777216.0;  // 2^-24
  // Rounded up generously: the margin is itself computed in single precision.
  constexpr double kUp = 1.0 + 1.0 / 1024;
  double largestOffset = 0.0, largestQ[3], largestWeight[3] = {0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < 3; ++i) {
    double rowSum = 0.0;
    for (std::size_t j = 0; j < 3; ++j) {
      w.levelWeight[i][j] = static_cast<float>(forward[i][j]);
      rowSum += forward[i][j];
    }
    w.levelOffset[i] = static_cast<float>(255.0 * centre * rowSum);
    if (means[i] == 0 || least[i] < -1000 || most[i] > 1000) return false;
    w.reciprocal[i] = QuotientReciprocal(means[i]);
    if (!ReciprocalGivesQuotients(means[i], w.reciprocal[i], least[i], most[i])) return false;
    largestQ[i] = LargestQuotient(means[i], least[i], most[i]);
  }
  for (std::size_t j = 0; j < 3; ++j) {
    double rowSum = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
      w.outputWeight[j][i] = static_cast<float>(inverse[j][i]);
      largestWeight[i] = Larger(largestWeight[i], Magnitude(inverse[j][i]));
      rowSum += inverse[j][i];
    }
    w.outputOffset[j] = static_cast<float>(255.0 * centre * rowSum);
    largestOffset = Larger(largestOffset, 255.0 * Magnitude(centre) * Magnitude(rowSum));
  }
  w.differenceRow = -1;
  if (centre == 0.0 || centre == 0.5) {
    for (std::size_t j = 0; j < 3; ++j) {
      if (inverse[j][0] == 1.0 && inverse[j][1] == -1.0 && inverse[j][2] == 0.0) {
        w.differenceRow = static_cast<int>(j);
      }
    }
  }
  w.integerLevels = MakeIntegerLevels(forward, centre, w.levels);
  w.base = static_cast<float>((5.0 * kRoundoff * largestOffset + 1.0 / 32768) * kUp);
  double largestMargin = w.base;  // M at the largest quotients
  for (std::size_t i = 0; i < 3; ++i) {
    w.marginWeight[i] = static_cast<float>(9.0 * kRoundoff * largestWeight[i] * kUp);
    largestMargin += w.marginWeight[i] * largestQ[i];
  }
  return largestMargin < 0.45;
}

}  // namespace wb::fast
