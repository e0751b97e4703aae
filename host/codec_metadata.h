// A file's metadata in the libvips back end: read from what libvips loaded
// (and from the JPEG segments it does not read), and attached to an image
// before libvips writes it. The byte-level work libvips leaves undone is
// codec_containers.h's.
#pragma once

#include <vips/vips.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/image.h"

namespace wbhost::codec {

// What a JPEG's APP1 holds before the TIFF header of an EXIF block, as
// libvips holds EXIF blocks of every format: "Exif\0\0".
constexpr char kExifPrefix[] = "Exif\0";  // and a second NUL: 6 bytes before the TIFF header
// What starts each APP1 segment of a JPEG's extended XMP.
constexpr char kExtendedXmpSignature[] = "http://ns.adobe.com/xmp/extension/";  // and a NUL

bool HasExifPrefix(const std::vector<std::uint8_t>& exif);

// Sets up the metadata library: quiet, and safe to use from several threads.
void InitialiseMetadataLibrary();

// Reads what the file says beside its pixel values into file->metadata, and
// its orientation into file->orientation. `loaded` is the file as libvips
// opened it; `bytes` the whole file, for what libvips does not read.
void ReadMetadata(VipsImage* loaded, const std::string& format, const std::uint8_t* bytes,
                  std::size_t size, FileInfo* file);

// Attaches the file's metadata to `out`, for libvips to write in `format`:
// what that writer handles well. `grey` says whether the image written is
// grey (a profile for another kind of image is not attached).
void AttachMetadata(VipsImage* out, const FileInfo& file, FileFormat format, bool grey);

// The EXIF block without its thumbnail (IFD1). A block the metadata library
// cannot read goes along as it was.
std::vector<std::uint8_t> WithoutThumbnail(const std::vector<std::uint8_t>& exif);

// One XMP packet of the main one and its extended part. Empty when either
// cannot be read.
std::vector<std::uint8_t> MergedXmp(const Metadata& m);

}  // namespace wbhost::codec
