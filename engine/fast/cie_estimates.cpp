/*
 * Forms one component's exact level as the plain passes do, and fills the per-call constants of
 * the estimated CIE write pass. MakeCieWriteEstimates returns false at the first condition that
 * fails.
 */
#include "engine/fast/cie_estimates.h"

#include "engine/image.h"
#include "engine/fast/matrix_setup.h"

namespace wb::fast {

std::int32_t CieExactLevel(const Matrix3& forward, const float* linear, std::size_t i,
                           const std::uint8_t* pixel) {
  return ByteScale(MatrixRow(forward, i, linear[pixel[kRed]], linear[pixel[kGreen]],
                             linear[pixel[kBlue]]));
}

bool MakeCieWriteEstimates(const Matrix3& forward, const float* linear,
                           const ComponentMeans& means, const std::int32_t (&least)[3],
                           const std::int32_t (&most)[3], CieWriteEstimates& w) {
  // The level bound holds for linear values in [0, 1].
  for (int c = 0; c < 256; ++c) {
    // The negated test also rejects NaN entries.
    if (!(linear[c] >= 0.0f && linear[c] <= 1.0f)) return false;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      w.levelWeight[i][j] = static_cast<float>(255.0 * forward[i][j]);
    }
    if (!(CieLevelBound(forward, i) < kLevelEstimateMargin)) return false;
    // A zero mean would divide by zero, and levels outside -1000..1000 are refused.
    if (means[i] == 0 || least[i] < -1000 || most[i] > 1000) return false;
    w.reciprocal[i] = QuotientReciprocal(means[i]);
    if (!ReciprocalGivesQuotients(means[i], w.reciprocal[i], least[i], most[i])) return false;
    // The scaled value by a product instead of the quotient, for every
    // quotient the component can form.
    for (std::int32_t k = least[i]; k <= most[i]; ++k) {
      // Integer division truncates toward zero, as the exact pass forms the quotient.
      const std::int32_t q = (k * kGreyTarget) / means[i];
      // A single quotient whose product with the inverse rounds to a different single than the
      // division refuses every estimate for the call.
      if (static_cast<float>(q * kInverse255) != static_cast<float>(q / 255.0)) return false;
    }
  }
  return true;
}

}  // namespace wb::fast
