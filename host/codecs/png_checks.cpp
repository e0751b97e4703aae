// The PNG checks of png_checks.h, through libpng and zlib.
#include "host/codecs/png_checks.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "host/codecs/byte_order.h"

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
// sBIT is not kept: samples deeper than 8 bits are not; nor tIME, the time
// of a last change that writing the output is.
bool KeptPngChunk(const std::string& type, const std::uint8_t* data, std::uint32_t length) {
  if (type == "gAMA" || type == "cHRM" || type == "sRGB") return true;
  if (type != "tEXt" && type != "zTXt" && type != "iTXt") return false;
  static const char kXmpKeyword[] = "XML:com.adobe.xmp";  // and its NUL
  return !(length >= sizeof kXmpKeyword &&
           std::memcmp(data, kXmpKeyword, sizeof kXmpKeyword) == 0);
}

// Whether zlib data inflates whole to its end.
bool Inflates(const std::uint8_t* data, std::size_t length) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  std::vector<std::uint8_t> sink(std::size_t{1} << 14);
  z.next_in = const_cast<std::uint8_t*>(data);
  z.avail_in = static_cast<uInt>(length);
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = sink.data();
    z.avail_out = static_cast<uInt>(sink.size());
    status = inflate(&z, Z_FINISH);
    if (status == Z_BUF_ERROR && z.avail_out == 0) status = Z_OK;  // more to come out
  }
  inflateEnd(&z);
  return status == Z_STREAM_END && z.avail_in == 0;
}

// The length of a text chunk's keyword (before its NUL), or 0 when it is not
// one: 1 to 79 printable Latin-1 characters, no space at either end and no
// two in a row.
std::size_t KeywordLength(const std::uint8_t* data, std::size_t length) {
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(data, 0, length));
  if (end == nullptr) return 0;
  const std::size_t n = std::size_t(end - data);
  if (n < 1 || n > 79 || data[0] == ' ' || data[n - 1] == ' ') return 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = data[i];
    if (c < 32 || (c > 126 && c < 161)) return 0;
    if (c == ' ' && i > 0 && data[i - 1] == ' ') return 0;
  }
  return n;
}

// Whether a kept chunk is one a PNG checker accepts: the length and values
// its type asks for, and the one-only chunks given once (`seen`: the types
// met so far).
bool ValidPngChunk(const std::string& type, const std::uint8_t* data, std::uint32_t length,
                   const std::vector<std::string>& seen) {
  const bool once = type == "gAMA" || type == "cHRM" || type == "sRGB";
  if (once && std::find(seen.begin(), seen.end(), type) != seen.end()) return false;
  if (type == "gAMA") return length == 4 && Be32(data) != 0;
  if (type == "cHRM") return length == 32;
  if (type == "sRGB") return length == 1 && data[0] <= 3;
  const std::size_t keyword = KeywordLength(data, length);
  if (keyword == 0) return false;
  const std::uint8_t* rest = data + keyword + 1;
  const std::size_t left = length - keyword - 1;
  if (type == "tEXt") return std::memchr(rest, 0, left) == nullptr;
  if (type == "zTXt") return left >= 1 && rest[0] == 0 && Inflates(rest + 1, left - 1);
  // iTXt: compression flag and method, language tag, translated keyword.
  if (left < 2 || rest[0] > 1 || rest[1] != 0) return false;
  const auto* language = static_cast<const std::uint8_t*>(std::memchr(rest + 2, 0, left - 2));
  if (language == nullptr) return false;
  const std::size_t afterLanguage = left - std::size_t(language + 1 - rest);
  const auto* translated =
      static_cast<const std::uint8_t*>(std::memchr(language + 1, 0, afterLanguage));
  if (translated == nullptr) return false;
  const std::size_t text = left - std::size_t(translated + 1 - rest);
  return rest[0] == 0 || Inflates(translated + 1, text);
}

}  // namespace

std::string PngProblem(const std::uint8_t* bytes, std::size_t size, PngExtras* extras) {
  std::vector<std::string> seen;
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
      extras->resolution = true;
    } else if (name == "iCCP") {
      extras->iccName.assign(reinterpret_cast<const char*>(type + 4),
                             KeywordLength(type + 4, length));
    } else if (name == "IEND") {
      break;
    } else if (KeptPngChunk(name, type + 4, length)) {
      if (ValidPngChunk(name, type + 4, length, seen)) {
        extras->kept.emplace_back(type, type + length + 8);
      } else if (std::find(extras->invalid.begin(), extras->invalid.end(), name) ==
                 extras->invalid.end()) {
        extras->invalid.push_back(name);
      }
    }
    if (name == "gAMA" || name == "cHRM" || name == "sRGB") seen.push_back(name);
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
