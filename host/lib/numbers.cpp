#include "host/lib/numbers.h"

#include <charconv>

namespace wbhost {

std::optional<int> ParseInt(std::string_view text, int low, int high) {
  // from_chars takes a leading '-'; a sign is not a digit here.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace wbhost
