#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "host/image.h"
#include "stb_image.h"
#include "stb_image_write.h"

namespace wbhost {
namespace {

std::string LowerExtension(const std::string& path) {
  const auto dot = path.find_last_of('.');
  const auto slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

void SwapRedBlue(std::vector<std::uint8_t>& pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
}

}  // namespace

bool ReadImage(const std::string& path, Image* image, std::string* error) {
  int width = 0, height = 0, channels = 0;
  stbi_uc* rgba = stbi_load(path.c_str(), &width, &height, &channels, 4);
  if (rgba == nullptr) {
    const char* why = stbi_failure_reason();
    *error = path + ": cannot read image (" + (why ? why : "unknown reason") + ")";
    return false;
  }
  image->width = width;
  image->height = height;
  image->bgra.assign(rgba, rgba + std::size_t{4} * static_cast<std::size_t>(width) *
                                      static_cast<std::size_t>(height));
  stbi_image_free(rgba);
  SwapRedBlue(image->bgra);
  return true;
}

bool WriteImage(const std::string& path, const Image& image, int jpegQuality, std::string* error) {
  const std::string ext = LowerExtension(path);
  if (ext != "png" && ext != "jpg" && ext != "jpeg" && ext != "bmp") {
    *error = path + ": unsupported output format (use .png, .jpg or .bmp)";
    return false;
  }
  std::vector<std::uint8_t> rgba = image.bgra;
  SwapRedBlue(rgba);
  const std::string temp = path + ".partial";
  int ok = 0;
  if (ext == "png") {
    ok = stbi_write_png(temp.c_str(), image.width, image.height, 4, rgba.data(), image.width * 4);
  } else if (ext == "bmp") {
    ok = stbi_write_bmp(temp.c_str(), image.width, image.height, 4, rgba.data());
  } else {
    ok = stbi_write_jpg(temp.c_str(), image.width, image.height, 4, rgba.data(), jpegQuality);
  }
  if (!ok) {
    std::remove(temp.c_str());
    *error = path + ": cannot write file";
    return false;
  }
#if defined(_WIN32)
  std::remove(path.c_str());
#endif
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    *error = path + ": cannot write file";
    return false;
  }
  return true;
}

}  // namespace wbhost
