#include "engine/fast/channel_forms.h"

#include <cstddef>

namespace wb::fast {

// With u = v - low, a table that rises from `add` = table[low] and reaches
// 255 first at u = cap is floor(u * X / 2^16) + add below the cap for every X
// (X = whole * 2^16 + fraction) in the intersection of
//   t * 2^16 <= u * X < (t + 1) * 2^16,   t = table[low + u] - add,
// and reaches 255 at the cap when cap * X >= (255 - add) * 2^16. The
// smallest X in the intersection is taken, and the whole form is then
// checked byte by byte: the check, not this derivation, is what makes a form
// safe to use.
bool FitChannelForm(const std::array<std::uint8_t, 256>& table, std::uint8_t low,
                    std::uint8_t high, ChannelForm& form) {
  if (low > high) return false;
  const std::int64_t add = table[low];
  std::int64_t least = 0, most = (std::int64_t{1} << 24) - 1;
  std::int64_t cap = high - low;
  for (std::int64_t u = 1; u <= high - low; ++u) {
    const std::int64_t t = table[static_cast<std::size_t>(low + u)] - add;
    if (t < 0) return false;
    if (table[static_cast<std::size_t>(low + u)] == 255) {
      cap = u;
      const std::int64_t need = ((255 - add) * 65536 + u - 1) / u;
      if (need > least) least = need;
      break;
    }
    const std::int64_t from = (t * 65536 + u - 1) / u;
    const std::int64_t to = ((t + 1) * 65536 - 1) / u;
    if (from > least) least = from;
    if (to < most) most = to;
  }
  if (add == 255) cap = 0;
  if (least > most) return false;
  ChannelForm f;
  f.offset = low;
  f.cap = static_cast<std::uint8_t>(cap);
  f.whole = static_cast<std::uint16_t>(least >> 16);
  f.fraction = static_cast<std::uint16_t>(least & 0xFFFF);
  f.add = static_cast<std::uint16_t>(add);
  for (unsigned v = low; v <= high; ++v) {
    if (EvaluateChannelForm(f, static_cast<std::uint8_t>(v)) != table[v]) return false;
  }
  form = f;
  return true;
}

}  // namespace wb::fast
