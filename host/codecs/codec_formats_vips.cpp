// The formats the libvips back end reads, told from a file's first bytes and
// from file names.
#include "host/codecs/image_codec.h"

namespace wbhost::codec {

std::string FormatProblem(const std::uint8_t* bytes, std::size_t size) {
  const std::string name = SniffFormat(bytes, size);
  if (name.empty()) return "unsupported format: not a " + ReadableFormats() + " image";
  if (name != "PNG" && name != "JPEG" && name != "TIFF" && name != "WebP" && name != "GIF" &&
      name != "HEIF") {
    return "unsupported format: a " + name + " image (reads " + ReadableFormats() + ")";
  }
  return "";
}

const std::vector<std::string>& ReadableExtensions() {
  static const std::vector<std::string> extensions = {"png",  "jpg", "jpeg", "tif",  "tiff",
                                                      "webp", "gif", "heic", "heif"};
  return extensions;
}

}  // namespace wbhost::codec
