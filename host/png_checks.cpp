// The PNG checks of png_checks.h, through libpng and zlib.
#include "host/png_checks.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "host/byte_order.h"

namespace wbhost::codec {
namespace {

// libpng's error and warning handlers for the palette check: errors end the
// read with their message; warnings are not needed there.
struct PngReader {
  const std::uint8_t* bytes;
  std::size_t size;
  std::size_t at;
  char message[200];
};

void PngError(png_structp png, png_const_charp message) {
  auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof reader->message, "%s", message);
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}
void PngRead(png_structp png, png_bytep data, png_size_t length) {
  auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
  if (length > reader->size - reader->at) png_error(png, "the file ends early");
  std::memcpy(data, reader->bytes + reader->at, length);
  reader->at += length;
}

// The largest palette index among a palette PNG's pixels (-1 when the file
// cannot be decoded, with *error set). libpng maps an index past the palette
// to black without a word; here the indices are read as stored.
int LargestPaletteIndex(const std::uint8_t* bytes, std::size_t size, std::string* error) {
  PngReader reader{bytes, size, 0, {}};
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, PngError, PngWarning);
  if (png == nullptr) return -1;
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> row;
  int largest = -1;
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &reader, PngRead);
    png_read_info(png, info);
    png_set_packing(png);  // one index a byte, whatever the bit depth
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    row.assign(png_get_rowbytes(png, info), 0);
    const png_uint_32 height = png_get_image_height(png, info);
    int found = 0;
    for (int pass = 0; pass < passes; ++pass) {
      for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (const png_byte index : row) found = std::max(found, int{index});
      }
    }
    largest = found;
  } else if (info != nullptr) {
    *error = reader.message;
  }
  png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  return largest;
}

// Whether a PNG's image data inflates whole: the zlib stream ends where it
// says and its checksum (Adler-32) is right. libpng stops once it has every
// row and never reads the checksum, so a damaged stream could pass.
std::string PngDataProblem(const std::vector<std::pair<const std::uint8_t*, std::size_t>>& idat) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return "cannot check the compressed image data";
  std::vector<std::uint8_t> sink(std::size_t{1} << 16);
  int status = Z_OK;
  for (const auto& [data, length] : idat) {
    z.next_in = const_cast<std::uint8_t*>(data);
    z.avail_in = static_cast<uInt>(length);
    while (z.avail_in > 0 && status == Z_OK) {
      z.next_out = sink.data();
      z.avail_out = static_cast<uInt>(sink.size());
      status = inflate(&z, Z_NO_FLUSH);
      if (status == Z_BUF_ERROR) status = Z_OK;  // no progress possible yet: more input
    }
    if (status != Z_OK) break;
  }
  while (status == Z_OK) {  // output still held back after the last input
    z.next_out = sink.data();
    z.avail_out = static_cast<uInt>(sink.size());
    status = inflate(&z, Z_FINISH);
    if (status == Z_BUF_ERROR && z.avail_out != 0) break;  // the stream ends early
    if (status == Z_BUF_ERROR) status = Z_OK;
  }
  const std::string message = z.msg != nullptr ? z.msg : "";
  inflateEnd(&z);
  if (status == Z_STREAM_END) return "";
  if (status == Z_DATA_ERROR) {
    return "corrupt PNG image: its compressed image data is damaged (" + message + ")";
  }
  return "truncated PNG image: its compressed image data ends early";
}

// The chunks of a PNG that say how to show it or carry its text, kept for an
// output PNG. XMP is the one text that is not: it goes as the file's XMP.
// sBIT is not kept: samples deeper than 8 bits are not.
bool KeptPngChunk(const std::string& type, const std::uint8_t* data, std::uint32_t length) {
  if (type == "gAMA" || type == "cHRM" || type == "sRGB" || type == "tIME") return true;
  if (type != "tEXt" && type != "zTXt" && type != "iTXt") return false;
  static const char kXmpKeyword[] = "XML:com.adobe.xmp";  // and its NUL
  return !(length >= sizeof kXmpKeyword &&
           std::memcmp(data, kXmpKeyword, sizeof kXmpKeyword) == 0);
}

}  // namespace

std::string PngProblem(const std::uint8_t* bytes, std::size_t size,
                       std::vector<std::vector<std::uint8_t>>* kept, bool* resolution) {
  std::size_t at = 8;
  int colourType = -1, bitDepth = 0;
  std::size_t paletteEntries = 0;
  std::vector<std::pair<const std::uint8_t*, std::size_t>> idat;
  for (;;) {
    if (size - at < 12) return "truncated PNG image: the file ends early";
    const std::uint32_t length = Be32(bytes + at);
    if (length > size - at - 12) return "truncated PNG image: the file ends early";
    const std::uint8_t* type = bytes + at + 4;
    const std::uint32_t stored = Be32(type + 4 + length);
    const auto crc = static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), type, length + 4));
    const std::string name(reinterpret_cast<const char*>(type), 4);
    if (crc != stored) {
      std::string printable = name;
      for (char& c : printable) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '?';
      }
      return "corrupt PNG image: bad checksum (CRC) in its " + printable + " chunk";
    }
    if (name == "IHDR" && length >= 13) {
      bitDepth = type[4 + 8];
      colourType = type[4 + 9];
    } else if (name == "PLTE") {
      paletteEntries = length / 3;
    } else if (name == "IDAT") {
      idat.emplace_back(type + 4, length);
    } else if (name == "pHYs") {
      *resolution = true;
    } else if (name == "IEND") {
      break;
    } else if (KeptPngChunk(name, type + 4, length)) {
      kept->emplace_back(type, type + length + 8);
    }
    at += std::size_t{12} + length;
  }
  if (const std::string problem = PngDataProblem(idat); !problem.empty()) return problem;
  if (colourType == 3 && bitDepth >= 1 && bitDepth <= 8 &&
      paletteEntries < (std::size_t{1} << bitDepth)) {
    std::string error;
    const int largest = LargestPaletteIndex(bytes, size, &error);
    if (!error.empty()) return "truncated or corrupt PNG image (" + error + ")";
    if (largest < 0 || static_cast<std::size_t>(largest) >= paletteEntries) {
      return "corrupt PNG image: a pixel's palette index (" + std::to_string(largest) +
             ") is past the palette's " + std::to_string(paletteEntries) + " colours";
    }
  }
  return "";
}

}  // namespace wbhost::codec
