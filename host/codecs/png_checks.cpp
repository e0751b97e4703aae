// The PNG checks of png_checks.h, through libpng and zlib.
#include "host/codecs/png_checks.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>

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
bool KeptPngChunk(const std::string& type) {
  return IsPngColourChunk(type) || type == "tEXt" || type == "zTXt" || type == "iTXt";
}

// The chunks the host reads into something else or makes anew for the
// picture it writes: the image itself (IHDR, PLTE, IDAT, IEND), its
// transparency (tRNS, into the alpha channel), the resolution (pHYs), the
// profile (iCCP), the EXIF (eXIf); sBIT, which says how many bits of the
// stored samples were meant, and tIME, the time of a last change, which
// writing the output is: both said of the old picture.
bool RebuiltPngChunk(const std::string& type) {
  static const char* const kTypes[] = {"IHDR", "PLTE", "IDAT", "IEND", "tRNS",
                                       "pHYs", "iCCP", "eXIf", "sBIT", "tIME"};
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

// Whether a chunk may be copied into an edited file though its meaning is
// unknown: the fifth bit of its fourth letter set (a lower-case letter).
bool SafeToCopy(const std::string& type) { return (type[3] & 0x20) != 0; }

// What zlib data inflates to, or nothing when it does not inflate whole to
// its end.
std::optional<std::string> Inflated(const std::uint8_t* data, std::size_t length) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::string out;
  std::vector<std::uint8_t> sink(std::size_t{1} << 14);
  z.next_in = const_cast<std::uint8_t*>(data);
  z.avail_in = static_cast<uInt>(length);
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = sink.data();
    z.avail_out = static_cast<uInt>(sink.size());
    status = inflate(&z, Z_FINISH);
    out.append(reinterpret_cast<const char*>(sink.data()), sink.size() - z.avail_out);
    if (status == Z_BUF_ERROR && z.avail_out == 0) status = Z_OK;  // more to come out
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END || z.avail_in != 0) return std::nullopt;
  return out;
}

bool Inflates(const std::uint8_t* data, std::size_t length) {
  return Inflated(data, length).has_value();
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
  const bool once = IsPngColourChunk(type);
  if (once && std::find(seen.begin(), seen.end(), type) != seen.end()) return false;
  if (type == "gAMA") return length == 4 && Be32(data) != 0;
  if (type == "cHRM") return length == 32;
  if (type == "sRGB") return length == 1 && data[0] <= 3;
  // Colour primaries, transfer function, matrix (0: RGB, the one PNG
  // holds) and full range; the mastering display's colour volume; the
  // content's light levels.
  if (type == "cICP") return length == 4 && data[2] == 0 && data[3] <= 1;
  if (type == "mDCv") return length == 24;
  if (type == "cLLi") return length == 8;
  if (type != "tEXt" && type != "zTXt" && type != "iTXt") return SafeToCopy(type);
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

// A valid text chunk's keyword and text (inflated; as stored otherwise:
// Latin-1 in tEXt and zTXt, UTF-8 in iTXt).
std::pair<std::string, std::string> TextOf(const std::string& type, const std::uint8_t* data,
                                           std::uint32_t length) {
  const std::size_t keyword = KeywordLength(data, length);
  const std::string name(reinterpret_cast<const char*>(data), keyword);
  const std::uint8_t* rest = data + keyword + 1;
  const std::size_t left = length - keyword - 1;
  if (type == "tEXt") return {name, std::string(reinterpret_cast<const char*>(rest), left)};
  if (type == "zTXt") return {name, Inflated(rest + 1, left - 1).value_or("")};
  const auto* language = static_cast<const std::uint8_t*>(std::memchr(rest + 2, 0, left - 2));
  const auto* translated = static_cast<const std::uint8_t*>(
      std::memchr(language + 1, 0, left - std::size_t(language + 1 - rest)));
  const std::uint8_t* text = translated + 1;
  const std::size_t size = left - std::size_t(text - rest);
  return {name, rest[0] == 0 ? std::string(reinterpret_cast<const char*>(text), size)
                             : Inflated(text, size).value_or("")};
}

// The bytes of ImageMagick's "Raw profile type" text: a line with the
// profile's name, one with its length, then its bytes in hexadecimal over
// many lines. Empty when it is not that.
std::vector<std::uint8_t> RawProfile(const std::string& text) {
  std::size_t at = text.find_first_not_of('\n');
  at = text.find('\n', at);  // past the name
  if (at == std::string::npos) return {};
  char* end = nullptr;
  const unsigned long length = std::strtoul(text.c_str() + at, &end, 10);
  if (end == text.c_str() + at || length == 0 || length > text.size()) return {};
  std::vector<std::uint8_t> bytes;
  int high = -1;
  for (std::size_t i = std::size_t(end - text.c_str()); i < text.size() && bytes.size() < length;
       ++i) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(std::uint8_t(high << 4 | v));
      high = -1;
    }
  }
  return bytes.size() == length ? bytes : std::vector<std::uint8_t>{};
}

// Takes what a valid text chunk says into *extras: the XMP packet or
// ImageMagick's EXIF text, read as such; other text kept as it was.
void TakeText(const std::string& type, const std::uint8_t* chunk, std::uint32_t length,
              PngExtras* extras) {
  static const char kXmpKeyword[] = "XML:com.adobe.xmp";
  const auto [keyword, text] = TextOf(type, chunk + 4, length);
  if (keyword == kXmpKeyword) {
    if (extras->xmp.empty()) extras->xmp.assign(text.begin(), text.end());
    return;
  }
  if (keyword == "Raw profile type xmp") {
    const std::vector<std::uint8_t> xmp = RawProfile(text);
    if (!xmp.empty() && extras->xmp.empty()) {
      extras->xmp = xmp;
      return;
    }
  }
  if (keyword == "Raw profile type exif" || keyword == "Raw profile type APP1") {
    std::vector<std::uint8_t> exif = RawProfile(text);
    static const char kExif[] = "Exif\0";  // and a second NUL
    if (exif.size() > 6 && std::memcmp(exif.data(), kExif, 6) == 0) {
      exif.erase(exif.begin(), exif.begin() + 6);
    }
    if (exif.size() > 8 && extras->exif.empty()) {
      extras->exif = std::move(exif);
      return;
    }
  }
  extras->kept.emplace_back(chunk, chunk + length + 8);
}

}  // namespace

bool IsPngColourChunk(const std::string& type) {
  return type == "gAMA" || type == "cHRM" || type == "sRGB" || type == "cICP" ||
         type == "mDCv" || type == "cLLi";
}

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
    } else if (name == "eXIf") {
      // The first (libvips reads one before the image data, the same).
      if (extras->exif.empty()) extras->exif.assign(type + 4, type + 4 + length);
    } else if (RebuiltPngChunk(name)) {
    } else if (!KeptPngChunk(name) && !SafeToCopy(name)) {
      // Said of the picture as it was stored (a background colour, a
      // palette's histogram, an animation's frames): it may not hold for
      // the picture written.
      if (std::find(extras->unkept.begin(), extras->unkept.end(), name) == extras->unkept.end()) {
        extras->unkept.push_back(name);
      }
    } else if (!ValidPngChunk(name, type + 4, length, seen)) {
      if (std::find(extras->invalid.begin(), extras->invalid.end(), name) ==
          extras->invalid.end()) {
        extras->invalid.push_back(name);
      }
    } else if (name == "tEXt" || name == "zTXt" || name == "iTXt") {
      TakeText(name, type, length, extras);
    } else if (!KeptPngChunk(name) && !idat.empty()) {
      extras->keptAfterData.emplace_back(type, type + length + 8);
    } else {
      extras->kept.emplace_back(type, type + length + 8);
    }
    if (IsPngColourChunk(name)) seen.push_back(name);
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
