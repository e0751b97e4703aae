// Byte-level finishing of what libvips wrote: the metadata its writers leave
// out or put in the wrong place, mended in the file's own container (PNG
// chunks, JPEG segments, WebP chunks, TIFF directories).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/lib/image.h"

namespace wbhost::codec {

// The file libvips wrote in `format`, finished with what it left out of the
// input's metadata. `file` is null for an image made here. Empty on
// failure, with *error set to the reason.
std::vector<std::uint8_t> FinishContainer(const std::uint8_t* bytes, std::size_t size,
                                          FileFormat format, const FileInfo* file,
                                          std::string* error);

// The same, taking the bytes: a JPEG is finished within its own buffer.
std::vector<std::uint8_t> FinishContainer(std::vector<std::uint8_t> bytes, FileFormat format,
                                          const FileInfo* file, std::string* error);

// How many reduced-resolution previews follow a TIFF's main image (its
// directories after the first, each marked so in NewSubfileType), or 0
// when they are not all that (pages, or not a TIFF the host can walk).
std::size_t TiffReducedPages(const std::uint8_t* bytes, std::size_t size);

// Where a JPEG's frame header (SOF) starts, at its marker, or 0 when the
// file has none before its image data.
std::size_t JpegFrameAt(const std::uint8_t* bytes, std::size_t size);

// The metadata segments at the head of a JPEG (`head`: SOI and APPn
// segments) with the pixel size its EXIF block states (PixelXDimension and
// PixelYDimension, where it states them) set to width x height, in place:
// nothing moves. Used on the head libvips wrote for a small stand-in of the
// picture (image_codec_vips.cpp).
void SetJpegExifPixelSize(std::vector<std::uint8_t>* head, std::uint32_t width,
                          std::uint32_t height);

}  // namespace wbhost::codec
