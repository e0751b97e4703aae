// Images as the host program holds them: Bgra32, the plug-in's layout, and the
// files it reads and writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/safe_output.h"

namespace wbhost {

struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> bgra;  // 4 * width * height bytes: B, G, R, A; top row first
};

// The largest image the host accepts: at most kMaxSide pixels on either side
// and kMaxPixels in all (256 MiB as Bgra32). Larger files are refused before
// any pixel is decoded.
constexpr std::int32_t kMaxSide = 32768;
constexpr std::int64_t kMaxPixels = std::int64_t{64} * 1024 * 1024;

// Reads a PNG, JPEG, BMP or TGA file into Bgra32. Alpha is kept in byte 3
// (255 when the file has none). On failure returns false and sets *error to
// "<path>: <cause>": the file is missing or unreadable, empty, of another
// format, corrupt, truncated, has no pixels, or is larger than the limit.
bool ReadImage(const std::string& path, Image* image, std::string* error);

enum class FileFormat { kPng, kJpeg, kBmp };

// The output format named by a file name's extension (.png, .jpg/.jpeg,
// .bmp, any case); false when it names none of them.
bool FormatFromFileName(const std::string& path, FileFormat* format);

// Encodes an image into file bytes. JPEG has no alpha channel (byte 3 is
// dropped); PNG and BMP keep it. jpegQuality is 1 to 100.
std::vector<std::uint8_t> EncodeImage(const Image& image, FileFormat format, int jpegQuality);

// Writes an image in the format its file name's extension names, through an
// OutputFile (host/safe_output.h): whole under its name or not at all, and an
// existing file replaced only when `replace` is true.
WriteResult WriteImage(const std::string& path, const Image& image, int jpegQuality,
                       bool replace, std::string* error);

// A built-in picture with a strong warm colour cast: sky, ground, grey patches
// and colour patches, for trying the methods without a file of one's own.
Image MakeSampleImage();

}  // namespace wbhost
