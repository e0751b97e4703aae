// Byte-level finishing of what libvips wrote: the metadata its writers leave
// out or put in the wrong place, mended in the file's own container (PNG
// chunks, JPEG segments, WebP chunks, TIFF directories).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/image.h"

namespace wbhost::codec {

// The file libvips wrote in `format`, finished with what it left out of the
// input's metadata. `file` is null for an image made here. Empty on
// failure, with *error set to the reason.
std::vector<std::uint8_t> FinishContainer(const std::uint8_t* bytes, std::size_t size,
                                          FileFormat format, const FileInfo* file,
                                          std::string* error);

}  // namespace wbhost::codec
