// What the image file code shares with the codec back ends (one of
// image_codec_vips.cpp and image_codec_stb.cpp is built).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/lib/image.h"

namespace wbhost::codec {

// The format the first bytes of a file say it is ("PNG", "JPEG", "BMP",
// "GIF", "WebP", "TIFF", "Photoshop", "QOI", "HEIF", "PDF"), or empty.
std::string SniffFormat(const std::uint8_t* bytes, std::size_t size);

// Why an image of this size is refused ("" when it is not): no pixels, or
// larger than kMaxSide / kMaxPixels.
std::string SizeProblem(std::int64_t width, std::int64_t height);

// The back end's own lists, and whether it writes a format.
bool Writes(FileFormat format);
// What an output in this format leaves out of the image's file, for a note
// ("IPTC, the comment and the alpha channel"), or "" when it holds
// everything kept.
std::string MetadataLeftOut(const Image& image, FileFormat format);
// Why an image of several frames or pages cannot be written in this format
// (and what to write instead), or "".
std::string PagesProblem(const Pages& pages, FileFormat format);
std::string ReadableFormats();
std::string WritableExtensions();

// How many first bytes of a file FormatProblem needs to see.
constexpr std::size_t kSniffBytes = 32;

// Why a file whose first bytes are these is not one the back end reads
// ("unsupported format: ..."), or "" when it may be one. Only the first
// kSniffBytes bytes (or fewer, the whole of a shorter file) are looked at,
// so that nothing more of a file that can never be read is read at all.
std::string FormatProblem(const std::uint8_t* bytes, std::size_t size);

// The file name extensions (lower case, no dot) of the formats the back end
// reads: a folder's image files are those.
const std::vector<std::string>& ReadableExtensions();

}  // namespace wbhost::codec
