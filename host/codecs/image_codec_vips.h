// The libvips back end's own entry points beyond the codec interface
// (host/codecs/image_codec.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/lib/image.h"

namespace wbhost::codec {

// The back end's decoding and encoding with libvips doing all of it (its
// loader's and writer's own layouts, converted a row at a time): the plain
// path the JPEG one above replaces, kept to prove the two equal.
bool DecodeImageThroughLibrary(const std::uint8_t* bytes, std::size_t size, Image* image,
                               std::string* error);
std::vector<std::uint8_t> EncodeImageThroughLibrary(Image image, FileFormat format,
                                                    int jpegQuality, std::string* error);

}  // namespace wbhost::codec
