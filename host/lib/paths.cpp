/*
 * On Windows the text's bytes are read and written as UTF-8 through u8string, so wide calls see
 * the name itself; elsewhere the bytes pass through unchanged.
 */
#include "host/lib/paths.h"

namespace wbhost {

#if defined(_WIN32)

std::filesystem::path PathOf(const std::string& text) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string TextOf(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

#else

std::filesystem::path PathOf(const std::string& text) { return std::filesystem::path(text); }

std::string TextOf(const std::filesystem::path& path) { return path.string(); }

#endif

}  // namespace wbhost
