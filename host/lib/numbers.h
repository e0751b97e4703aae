// Numbers given as text on the command line.
#pragma once

#include <optional>
#include <string_view>

namespace wbhost {

// The whole text as a decimal integer from low to high: digits only (no sign,
// space or trailing text), else nothing.
std::optional<int> ParseInt(std::string_view text, int low, int high);

}  // namespace wbhost
