// The host's own checks of a PNG file's structure, where libpng alone is
// lenient: every chunk's CRC, the image data's zlib stream whole with its
// checksum, and a palette image's indices inside its palette.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wbhost::codec {

// What is wrong with a PNG file's structure, or "": every chunk whole and
// with its CRC right, up to IEND, its image data a whole zlib stream with the
// right checksum, and a palette image's indices all inside its palette. The
// chunks an output keeps are copied to *kept, whole (type, data and CRC), and
// whether it states a resolution (pHYs) to *resolution.
std::string PngProblem(const std::uint8_t* bytes, std::size_t size,
                       std::vector<std::vector<std::uint8_t>>* kept, bool* resolution);

}  // namespace wbhost::codec
