// The host's own checks of a PNG file's structure, where libpng alone is
// lenient: every chunk's CRC, the image data's zlib stream whole with its
// checksum, and a palette image's indices inside its palette.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wbhost::codec {

// What a PNG says beside its pixels that libvips does not read (or reads
// otherwise): the chunks an output keeps, whole (type, data and CRC); the
// types of those a PNG checker would refuse, not kept; whether it states a
// resolution (pHYs); its ICC profile's name (iCCP).
struct PngExtras {
  std::vector<std::vector<std::uint8_t>> kept;
  std::vector<std::vector<std::uint8_t>> keptAfterData;  // private chunks after IDAT
  std::vector<std::string> invalid;
  bool resolution = false;
  std::string iccName;
  // The EXIF of an eXIf chunk (or of ImageMagick's "Raw profile type exif"
  // text) and the XMP of its text chunk, wherever they stand: libvips reads
  // them only before the image data.
  std::vector<std::uint8_t> exif;
  std::vector<std::uint8_t> xmp;
  // The chunks no output keeps, by name for the file's note.
  std::vector<std::string> unkept;
};

// The chunks a PNG output keeps only as the input had them: those that say
// how to show the picture (gAMA, cHRM, sRGB, cICP, mDCv, cLLi).
bool IsPngColourChunk(const std::string& type);

// What is wrong with a PNG file's structure, or "": every chunk whole and
// with its CRC right, up to IEND, its image data a whole zlib stream with the
// right checksum, and a palette image's indices all inside its palette; and
// what it says beside its pixels into *extras.
std::string PngProblem(const std::uint8_t* bytes, std::size_t size, PngExtras* extras);

}  // namespace wbhost::codec
