// Text shown on a terminal: file names come from the user's disk and may hold
// anything, including the escape sequences that recolour, retitle or clear a
// terminal. Every message passes through Escaped before it is printed.
#pragma once

#include <string>
#include <string_view>

namespace wbhost {

// The text with every control character (C0, DEL and C1) and every byte that
// is not part of valid UTF-8 written as \xNN; valid UTF-8 text, accents and
// all, stays as it is.
std::string Escaped(std::string_view text);

}  // namespace wbhost
