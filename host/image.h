// Images as the host program holds them: Bgra32, the plug-in's layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wbhost {

struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> bgra;  // 4 * width * height bytes: B, G, R, A
};

// Reads a PNG, JPEG, BMP or TGA file. Alpha is kept in byte 3 (255 when the
// file has none).
bool ReadImage(const std::string& path, Image* image, std::string* error);

// Writes PNG, JPEG or BMP, chosen by the file's extension. The file is written
// under a temporary name and renamed into place, so a failure never leaves a
// partial file behind.
bool WriteImage(const std::string& path, const Image& image, int jpegQuality, std::string* error);

// A built-in picture with a strong warm colour cast: sky, ground, grey patches
// and colour patches, for trying the methods without a file of one's own.
Image MakeSampleImage();

}  // namespace wbhost
