// The native host's codec back end: libvips, made for untrusted input and
// fuzzed upstream, with its format libraries (libjpeg-turbo, libpng, libtiff,
// libwebp, libheif). It reads PNG, JPEG, TIFF, WebP, GIF and HEIF/AVIF and
// writes PNG, JPEG, TIFF and WebP, carrying EXIF, XMP, IPTC, the ICC profile
// and the resolution from an input to its output. docs/image-files.md says
// what is kept where.
//
// Strictness: every loader runs with fail_on=warning, so a damaged stream is
// an error rather than a picture with a grey band; PNG chunks are checked
// here (every CRC, and palette indices against the palette, which libpng
// alone lets through); the size comes from the header before any pixel is
// decoded. Loaders libvips marks as unsafe for untrusted input (ImageMagick,
// PDF, SVG and the like) are blocked, and only the loaders named here are
// ever called.
#include <exiv2/exiv2.hpp>
#include <png.h>
#include <vips/vips.h>
#include <webp/mux.h>
#include <zlib.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <csetjmp>
#include <iterator>
#include <cstring>
#include <memory>
#include <mutex>

#include "host/image_codec.h"

namespace wbhost {
namespace {

void InitialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("wb_host") != 0) return;
    vips_block_untrusted_set(TRUE);
    // The library's warnings are for its own log; what matters reaches the
    // user as the error of the file concerned.
    const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE);
    g_log_set_handler("VIPS", levels, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {},
                      nullptr);
    vips_cache_set_max(0);  // every file is read once: nothing to reuse
    // The metadata library: quiet, and its XMP toolkit set up before any
    // thread uses it, with a lock: the toolkit is not safe to enter from
    // two threads at once, and files are written side by side.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    static std::recursive_mutex xmpToolkit;
    Exiv2::XmpParser::initialize(
        [](void* data, bool lock) {
          auto* mutex = static_cast<std::recursive_mutex*>(data);
          if (lock) {
            mutex->lock();
          } else {
            mutex->unlock();
          }
        },
        &xmpToolkit);
  });
}

// The library's last error, on one line.
std::string LibraryMessage() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text) {
    if (c == '\n') c = ';';
  }
  return text.empty() ? "unknown reason" : text;
}

struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using VipsImagePtr = std::unique_ptr<VipsImage, Unref>;

std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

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

// What is wrong with a PNG file's structure, or "": every chunk whole and
// with its CRC right, up to IEND, its image data a whole zlib stream with the
// right checksum, and a palette image's indices all inside its palette. The
// chunks an output keeps are copied to *kept, whole (type, data and CRC), and
// whether it states a resolution (pHYs) to *resolution.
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

// A pixel buffer of `size` bytes, zeroed. Where the system offers it, a large
// buffer asks for huge pages before it is first touched: a 70 MB picture then
// costs a few dozen page faults instead of some seventeen thousand.
std::vector<std::uint8_t> PixelBuffer(std::size_t size) {
  std::vector<std::uint8_t> buffer;
  buffer.reserve(size);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (start + size) & ~(kHuge - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
  buffer.resize(size);
  return buffer;
}

// The loader for a format, called with the strict options; `allPages` asks
// for every frame or page of the formats that hold several, stacked.
VipsImage* Load(const std::string& format, const std::uint8_t* bytes, std::size_t size,
                bool allPages) {
  void* data = const_cast<std::uint8_t*>(bytes);
  VipsImage* out = nullptr;
  int status = -1;
  const int n = allPages ? -1 : 1;
#define WB_STRICT "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_WARNING
  if (format == "PNG") {
    status = vips_pngload_buffer(data, size, &out, WB_STRICT, nullptr);
  } else if (format == "JPEG") {
    status = vips_jpegload_buffer(data, size, &out, WB_STRICT, nullptr);
  } else if (format == "TIFF") {
    status = vips_tiffload_buffer(data, size, &out, WB_STRICT, "n", n, nullptr);
  } else if (format == "WebP") {
    status = vips_webpload_buffer(data, size, &out, WB_STRICT, "n", n, nullptr);
  } else if (format == "GIF") {
    status = vips_gifload_buffer(data, size, &out, WB_STRICT, "n", n, nullptr);
  } else if (format == "HEIF") {
    status = vips_heifload_buffer(data, size, &out, WB_STRICT, nullptr);
  }
#undef WB_STRICT
  return status == 0 ? out : nullptr;
}

constexpr char kExifPrefix[] = "Exif\0";  // and a second NUL: 6 bytes before the TIFF header

bool HasExifPrefix(const std::vector<std::uint8_t>& exif) {
  return exif.size() >= 6 && std::memcmp(exif.data(), kExifPrefix, 6) == 0;
}

// A WebP file's EXIF chunk starts at the TIFF header, where libvips (like
// JPEG) expects "Exif\0\0" first: the block as libvips holds it, and the
// orientation it gives (0 when it gives none).
int WebpExif(std::vector<std::uint8_t>* exif) {
  if (exif->empty() || HasExifPrefix(*exif)) return 0;
  exif->insert(exif->begin(), kExifPrefix, kExifPrefix + 6);
  try {
    Exiv2::ExifData data;
    Exiv2::ExifParser::decode(data, exif->data() + 6, exif->size() - 6);
    const auto orientation = data.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (orientation == data.end()) return 0;
    const long value = orientation->toLong();
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
  } catch (const Exiv2::AnyError&) {
    return 0;
  }
}

std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

constexpr char kExtendedXmpSignature[] = "http://ns.adobe.com/xmp/extension/";  // and a NUL

// What a JPEG's marker segments hold that libvips does not read: its comment
// (COM) and the extended part of its XMP (APP1 segments of 65 400-odd bytes,
// each naming the whole's digest, length and its own offset), put together.
void ReadJpegSegments(const std::uint8_t* bytes, std::size_t size, Metadata* m) {
  std::size_t at = 2, extendedBytes = 0;
  while (at + 4 <= size && bytes[at] == 0xFF) {
    const std::uint8_t marker = bytes[at + 1];
    if (marker == 0xDA || marker == 0xD9) break;  // the image data: no metadata past it
    const std::size_t length = Be16(bytes + at + 2);
    if (length < 2 || at + 2 + length > size) break;
    const std::uint8_t* data = bytes + at + 4;
    const std::size_t dataLength = length - 2;
    if (marker == 0xFE && m->comment.empty()) {
      m->comment.assign(reinterpret_cast<const char*>(data), dataLength);
      while (!m->comment.empty() && m->comment.back() == '\0') m->comment.pop_back();
    } else if (marker == 0xE1 && dataLength > sizeof kExtendedXmpSignature + 40 &&
               std::memcmp(data, kExtendedXmpSignature, sizeof kExtendedXmpSignature) == 0) {
      const std::uint8_t* p = data + sizeof kExtendedXmpSignature;
      const std::string guid(reinterpret_cast<const char*>(p), 32);
      const std::uint32_t total = Be32(p + 32), offset = Be32(p + 36);
      const std::size_t part = dataLength - sizeof kExtendedXmpSignature - 40;
      if (m->extendedXmpGuid.empty() && total <= size) {  // the parts are in the file
        m->extendedXmpGuid = guid;
        m->extendedXmp.assign(total, 0);
      }
      if (guid == m->extendedXmpGuid && offset <= m->extendedXmp.size() &&
          part <= m->extendedXmp.size() - offset) {
        std::memcpy(m->extendedXmp.data() + offset, p + 40, part);
        extendedBytes += part;
      }
    }
    at += 2 + length;
  }
  // Parts missing (or given twice): not kept, rather than kept with holes.
  if (extendedBytes != m->extendedXmp.size()) {
    m->extendedXmp.clear();
    m->extendedXmpGuid.clear();
  }
}

std::vector<std::uint8_t> Blob(VipsImage* image, const char* name) {
  const void* data = nullptr;
  std::size_t length = 0;
  if (vips_image_get_typeof(image, name) == 0 ||
      vips_image_get_blob(image, name, &data, &length) != 0) {
    return {};
  }
  const auto* p = static_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(p, p + length);
}

// The message for a file the library could not decode, with its reason.
std::string DecodingFailed(const std::string& format) {
  const std::string why = LibraryMessage();
  const bool cutShort = why.find("Premature end") != std::string::npos ||
                        why.find("not enough data") != std::string::npos ||
                        why.find("truncated") != std::string::npos;
  return (cutShort ? "truncated " + format + " image: the file ends early ("
                   : "truncated or corrupt " + format + " image (") +
         why + ")";
}

FileFormat OutputFormatFor(const std::string& name) {
  if (name == "JPEG" || name == "HEIF") return FileFormat::kJpeg;
  if (name == "TIFF") return FileFormat::kTiff;
  if (name == "WebP") return FileFormat::kWebp;
  return FileFormat::kPng;
}

// The colour space an ICC profile is for ("RGB ", "GRAY", "CMYK"...).
std::string ProfileColourSpace(const std::vector<std::uint8_t>& icc) {
  return icc.size() >= 20 ? std::string(reinterpret_cast<const char*>(icc.data()) + 16, 4) : "";
}

}  // namespace

namespace codec {

bool Writes(FileFormat format) { return format != FileFormat::kBmp; }
bool KeepsMetadata() { return true; }
std::string ReadableFormats() { return "PNG, JPEG, TIFF, WebP, GIF or HEIF"; }
std::string WritableExtensions() { return ".png, .jpg, .tif or .webp"; }

}  // namespace codec

namespace {

// The format the bytes say, or why it is not one read here.
std::string ReadableFormat(const std::uint8_t* bytes, std::size_t size, std::string* format) {
  *format = codec::SniffFormat(bytes, size);
  if (format->empty()) return "unsupported format: not a " + codec::ReadableFormats() + " image";
  if (*format != "PNG" && *format != "JPEG" && *format != "TIFF" && *format != "WebP" &&
      *format != "GIF" && *format != "HEIF") {
    return "unsupported format: a " + *format + " image (reads " + codec::ReadableFormats() + ")";
  }
  return "";
}

// Opens the file (its header only: no pixel is decoded yet) with every frame
// or page, or says why it cannot be.
std::string Open(const std::string& format, const std::uint8_t* bytes, std::size_t size,
                 VipsImagePtr* loaded) {
  loaded->reset(Load(format, bytes, size, true));
  if (*loaded) return "";
  const std::string why = DecodingFailed(format);
  // Pages that cannot be stacked (of different sizes or kinds) fail the
  // whole; the first page alone tells whether that was the reason.
  VipsImagePtr first(Load(format, bytes, size, false));
  if (first && vips_image_get_n_pages(first.get()) > 1) {
    vips_error_clear();
    return "its " + std::to_string(vips_image_get_n_pages(first.get())) +
           " pages are not all of one size and kind, and wb_host keeps every page or none "
           "(split the file into single pages first)";
  }
  vips_error_clear();
  return why;
}

// Why the pixels are not ones the host works on (grey or RGB, 8 or 16 bits),
// or "".
std::string PixelProblem(VipsImage* image) {
  const int bands = vips_image_get_bands(image);
  const VipsBandFormat sampleFormat = vips_image_get_format(image);
  const VipsInterpretation interpretation = vips_image_get_interpretation(image);
  const bool colour = interpretation == VIPS_INTERPRETATION_sRGB ||
                      interpretation == VIPS_INTERPRETATION_RGB ||
                      interpretation == VIPS_INTERPRETATION_RGB16;
  const bool grey = interpretation == VIPS_INTERPRETATION_B_W ||
                    interpretation == VIPS_INTERPRETATION_GREY16;
  const bool multiband = interpretation == VIPS_INTERPRETATION_MULTIBAND;
  const bool greyBands = bands <= 2, colourBands = bands == 3 || bands == 4;
  if (!((grey || multiband) && greyBands) && !((colour || multiband) && colourBands)) {
    const char* space = vips_enum_nick(VIPS_TYPE_INTERPRETATION, interpretation);
    return "unsupported image: " + std::to_string(bands) + " channels in the " +
           (space != nullptr ? space : "unknown") +
           " colour space (the host works on grey and RGB images)";
  }
  if (sampleFormat != VIPS_FORMAT_UCHAR && sampleFormat != VIPS_FORMAT_USHORT) {
    const char* name = vips_enum_nick(VIPS_TYPE_BAND_FORMAT, sampleFormat);
    return std::string("unsupported image: samples of type ") +
           (name != nullptr ? name : "unknown") + " (the host reads 8 and 16 bits)";
  }
  return "";
}

// Why an image of this many pages is refused, or "": each page within the
// size limits, and all of them together within the limit in all.
std::string PagesSizeProblem(int width, int pageHeight, int pages) {
  if (const std::string problem = codec::SizeProblem(width, pageHeight); !problem.empty()) {
    return problem;
  }
  const std::int64_t all = std::int64_t{width} * pageHeight * pages;
  if (all > kMaxPixels) {
    return "image too large (" + std::to_string(pages) + " frames or pages of " +
           std::to_string(width) + "x" + std::to_string(pageHeight) + ", " +
           std::to_string(all / (1024 * 1024)) + " Mi pixels; the limit is " +
           std::to_string(kMaxPixels / (1024 * 1024)) + " Mi pixels in all)";
  }
  return "";
}

// How the frames or pages are stacked, and an animation's timing.
Pages PagesOf(VipsImage* image, const std::string& format) {
  Pages pages;
  const int height = vips_image_get_height(image);
  pages.pageHeight = vips_image_get_page_height(image);
  pages.count = pages.pageHeight > 0 ? height / pages.pageHeight : 1;
  if (pages.count <= 1) {
    pages = Pages{};
    pages.pageHeight = height;
    return pages;
  }
  pages.animation = format == "GIF" || format == "WebP";
  int* delays = nullptr;
  int n = 0;
  if (vips_image_get_typeof(image, "delay") != 0 &&
      vips_image_get_array_int(image, "delay", &delays, &n) == 0) {
    pages.delays.assign(delays, delays + n);
  }
  if (vips_image_get_typeof(image, "loop") != 0) vips_image_get_int(image, "loop", &pages.loop);
  return pages;
}

// Everything the file says beside its pixel values.
std::shared_ptr<FileInfo> InfoOf(VipsImage* loaded, const std::string& format,
                                 const std::uint8_t* bytes, std::size_t size) {
  auto file = std::make_shared<FileInfo>();
  const int bands = vips_image_get_bands(loaded);
  file->formatName = format;
  file->format = OutputFormatFor(format);
  file->orientation = vips_image_get_orientation(loaded);
  file->grey = bands <= 2;
  file->alpha = bands == 2 || bands == 4;
  file->bitsPerSample = vips_image_get_format(loaded) == VIPS_FORMAT_USHORT ? 16 : 8;
  file->pages = PagesOf(loaded, format);
  Metadata& m = file->metadata;
  m.exif = Blob(loaded, VIPS_META_EXIF_NAME);
  m.xmp = Blob(loaded, VIPS_META_XMP_NAME);
  m.icc = Blob(loaded, VIPS_META_ICC_NAME);
  m.iptc = Blob(loaded, VIPS_META_IPTC_NAME);
  if (format == "WebP") {
    if (const int orientation = WebpExif(&m.exif); orientation != 0) {
      file->orientation = orientation;
    }
  }
  m.xResolution = vips_image_get_xres(loaded);
  m.yResolution = vips_image_get_yres(loaded);
  const char* unit = nullptr;
  if (vips_image_get_typeof(loaded, VIPS_META_RESOLUTION_UNIT) != 0 &&
      vips_image_get_string(loaded, VIPS_META_RESOLUTION_UNIT, &unit) == 0 && unit) {
    m.resolutionUnit = unit;
    m.resolutionGiven = true;
  }
  if (format == "JPEG") {
    ReadJpegSegments(bytes, size, &m);
    const char* subsampling = nullptr;
    int multiscan = 0;
    file->jpeg.known = true;
    if (vips_image_get_typeof(loaded, "jpeg-chroma-subsample") != 0 &&
        vips_image_get_string(loaded, "jpeg-chroma-subsample", &subsampling) == 0 &&
        subsampling != nullptr) {
      file->jpeg.subsampled = std::strncmp(subsampling, "4:2:0", 5) == 0;
    }
    if (vips_image_get_typeof(loaded, "jpeg-multiscan") != 0 &&
        vips_image_get_int(loaded, "jpeg-multiscan", &multiscan) == 0) {
      file->jpeg.progressive = multiscan != 0;
    }
  }
  return file;
}

// Decodes the pixels, a strip of rows at a time straight into Bgra32 (no
// whole-image copy in between); false when a damaged stream fails it.
bool ReadPixels(VipsImage* source, std::vector<std::uint8_t>* out) {
  const int width = vips_image_get_width(source), height = vips_image_get_height(source);
  const int bands = vips_image_get_bands(source);
  std::vector<std::uint8_t> bgra = PixelBuffer(std::size_t(width) * std::size_t(height) * 4);
  struct RegionUnref {
    void operator()(VipsRegion* region) const { g_object_unref(region); }
  };
  std::unique_ptr<VipsRegion, RegionUnref> region(vips_region_new(source));
  constexpr int kStripRows = 64;
  for (int top = 0; top < height; top += kStripRows) {
    VipsRect strip{0, top, width, std::min(kStripRows, height - top)};
    if (vips_region_prepare(region.get(), &strip) != 0) return false;
    for (int y = strip.top; y < strip.top + strip.height; ++y) {
      const auto* from =
          reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR(region.get(), 0, y));
      std::uint8_t* to = &bgra[std::size_t{4} * std::size_t(y) * std::size_t(width)];
      switch (bands) {
        case 1:
          for (int x = 0; x < width; ++x, from += 1, to += 4) {
            to[0] = to[1] = to[2] = from[0];
            to[3] = 255;
          }
          break;
        case 2:
          for (int x = 0; x < width; ++x, from += 2, to += 4) {
            to[0] = to[1] = to[2] = from[0];
            to[3] = from[1];
          }
          break;
        case 3:
          for (int x = 0; x < width; ++x, from += 3, to += 4) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            to[3] = 255;
          }
          break;
        default:
          for (int x = 0; x < width; ++x, from += 4, to += 4) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            to[3] = from[3];
          }
          break;
      }
    }
  }
  *out = std::move(bgra);
  return true;
}

}  // namespace

bool DecodeImage(const std::uint8_t* bytes, std::size_t size, Image* image, std::string* error) {
  InitialiseOnce();
  auto fail = [&](const std::string& cause) {
    *error = cause;
    return false;
  };
  std::string format;
  if (const std::string problem = ReadableFormat(bytes, size, &format); !problem.empty()) {
    return fail(problem);
  }
  std::vector<std::vector<std::uint8_t>> pngChunks;
  bool pngResolution = false;
  if (format == "PNG") {
    // An oversized image is told as such, whatever else is wrong with it.
    if (size >= 24 && std::memcmp(bytes + 12, "IHDR", 4) == 0) {
      const std::string problem = codec::SizeProblem(Be32(bytes + 16), Be32(bytes + 20));
      if (!problem.empty()) return fail(problem);
    }
    if (const std::string problem = PngProblem(bytes, size, &pngChunks, &pngResolution);
        !problem.empty()) {
      return fail(problem);
    }
  }

  // The header only: the size is checked before any pixel is decoded.
  VipsImagePtr loaded;
  if (const std::string problem = Open(format, bytes, size, &loaded); !problem.empty()) {
    return fail(problem);
  }
  const int width = vips_image_get_width(loaded.get());
  const int height = vips_image_get_height(loaded.get());
  const int pageHeight = vips_image_get_page_height(loaded.get());
  if (const std::string problem = PagesSizeProblem(width, pageHeight, height / pageHeight);
      !problem.empty()) {
    return fail(problem);
  }
  if (const std::string problem = PixelProblem(loaded.get()); !problem.empty()) {
    return fail(problem);
  }
  std::shared_ptr<FileInfo> file = InfoOf(loaded.get(), format, bytes, size);
  if (format == "PNG") {
    file->metadata.pngChunks = std::move(pngChunks);
    file->metadata.resolutionGiven = pngResolution;
  }

  // 16-bit samples to 8: v / 257, rounded (65535 -> 255).
  VipsImagePtr eight;
  if (file->bitsPerSample == 16) {
    VipsImage* scaled = nullptr;
    if (vips_linear1(loaded.get(), &scaled, 1.0 / 257.0, 0.5, "uchar", TRUE, nullptr) != 0) {
      return fail("cannot convert the samples to 8 bits (" + LibraryMessage() + ")");
    }
    eight.reset(scaled);
  }
  std::vector<std::uint8_t> bgra;
  if (!ReadPixels(eight ? eight.get() : loaded.get(), &bgra)) return fail(DecodingFailed(format));
  image->width = width;
  image->height = height;
  image->bgra = std::move(bgra);
  image->file = std::move(file);
  return true;
}

namespace {

// The EXIF block without its thumbnail (IFD1): a thumbnail shows the picture
// as it was, colour cast and all, so it does not go along with a corrected
// one. A block the metadata library cannot read goes along as it was.
std::vector<std::uint8_t> WithoutThumbnail(const std::vector<std::uint8_t>& exif) {
  const std::size_t skip = HasExifPrefix(exif) ? 6 : 0;
  try {
    Exiv2::ExifData data;
    const Exiv2::ByteOrder order =
        Exiv2::ExifParser::decode(data, exif.data() + skip, exif.size() - skip);
    bool thumbnail = false;
    for (const Exiv2::Exifdatum& datum : data) {
      if (datum.groupName() == "Thumbnail") thumbnail = true;  // IFD1
    }
    if (!thumbnail) return exif;
    Exiv2::ExifThumb(data).erase();
    for (auto it = data.begin(); it != data.end();) {  // what erase leaves of IFD1
      it = it->groupName() == "Thumbnail" ? data.erase(it) : std::next(it);
    }
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, order == Exiv2::invalidByteOrder ? Exiv2::littleEndian : order,
                              data);
    std::vector<std::uint8_t> out(kExifPrefix, kExifPrefix + 6);
    out.insert(out.end(), blob.begin(), blob.end());
    return out;
  } catch (const Exiv2::AnyError&) {
    return exif;
  }
}

// One XMP packet of the main one and its extended part (which only JPEG
// keeps apart): the properties of both, without the main one's pointer to
// the other. Empty when either cannot be read.
std::vector<std::uint8_t> MergedXmp(const Metadata& m) {
  try {
    Exiv2::XmpData main, extended;
    if (Exiv2::XmpParser::decode(main, std::string(m.xmp.begin(), m.xmp.end())) != 0 ||
        Exiv2::XmpParser::decode(extended,
                                 std::string(m.extendedXmp.begin(), m.extendedXmp.end())) != 0) {
      return {};
    }
    for (const Exiv2::Xmpdatum& datum : extended) main.add(datum);
    const auto pointer = main.findKey(Exiv2::XmpKey("Xmp.xmpNote.HasExtendedXMP"));
    if (pointer != main.end()) main.erase(pointer);
    std::string packet;
    if (Exiv2::XmpParser::encode(packet, main, Exiv2::XmpParser::useCompactFormat) != 0) return {};
    return std::vector<std::uint8_t>(packet.begin(), packet.end());
  } catch (const Exiv2::AnyError&) {
    return {};
  }
}

// The TIFF the library wrote, with what it leaves out: the camera's EXIF
// tags (an EXIF directory beside the image's own tags) and IPTC. The image's
// own tags (size, layout, compression, orientation, resolution) stay as the
// library wrote them. Empty when the metadata library cannot write them.
std::vector<std::uint8_t> FinishTiff(const std::uint8_t* bytes, std::size_t size,
                                     const Metadata& m, const std::vector<std::uint8_t>& exif,
                                     const std::vector<std::uint8_t>& xmp) {
  if (exif.empty() && m.iptc.empty() && xmp.empty()) return {bytes, bytes + size};
  try {
    auto image = Exiv2::ImageFactory::open(bytes, static_cast<long>(size));
    image->readMetadata();
    if (!xmp.empty()) {
      image->setXmpPacket(std::string(xmp.begin(), xmp.end()));
      image->writeXmpFromPacket(true);
    }
    Exiv2::ExifData& out = image->exifData();
    if (!exif.empty()) {
      const std::size_t skip = HasExifPrefix(exif) ? 6 : 0;
      Exiv2::ExifData in;
      Exiv2::ExifParser::decode(in, exif.data() + skip, exif.size() - skip);
      for (const Exiv2::Exifdatum& datum : in) {
        const std::string group = datum.groupName();
        // The camera's own tags; IFD0's describe the JPEG it came from.
        if (group == "Image" || group == "Thumbnail") {
          const std::string tag = datum.tagName();
          if (tag != "Make" && tag != "Model" && tag != "Software" && tag != "DateTime" &&
              tag != "Artist" && tag != "Copyright" && tag != "ImageDescription") {
            continue;
          }
        }
        // And the ExifIFD's tags about the JPEG's own coding.
        const std::string tag = datum.tagName();
        if (group == "Photo" && (tag == "ComponentsConfiguration" || tag == "PixelXDimension" ||
                                 tag == "PixelYDimension" || tag == "CompressedBitsPerPixel")) {
          continue;
        }
        if (out.findKey(Exiv2::ExifKey(datum.key())) == out.end()) out.add(datum);
      }
    }
    if (!m.iptc.empty()) {
      // The IPTC records inside the file's Photoshop resource block.
      const Exiv2::byte* record = nullptr;
      std::uint32_t header = 0, length = 0;
      static const char kPhotoshop[] = "Photoshop 3.0";  // and a NUL, in a JPEG's APP13
      const std::size_t skip =
          m.iptc.size() >= sizeof kPhotoshop &&
                  std::memcmp(m.iptc.data(), kPhotoshop, sizeof kPhotoshop) == 0
              ? sizeof kPhotoshop
              : 0;
      const auto* data = reinterpret_cast<const Exiv2::byte*>(m.iptc.data()) + skip;
      if (Exiv2::Photoshop::locateIptcIrb(data, static_cast<long>(m.iptc.size() - skip), &record,
                                          &header, &length) == 0) {
        Exiv2::IptcParser::decode(image->iptcData(), record + header, length);
      } else {
        Exiv2::IptcParser::decode(image->iptcData(), data,
                                  static_cast<std::uint32_t>(m.iptc.size() - skip));
      }
    }
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf all = io.read(static_cast<long>(io.size()));
    return std::vector<std::uint8_t>(all.pData_, all.pData_ + all.size_);
  } catch (const Exiv2::AnyError&) {
    return {};
  }
}

}  // namespace

namespace codec {

std::string PagesProblem(const Pages& pages, FileFormat format) {
  if (pages.count <= 1) return "";
  const std::string count = std::to_string(pages.count);
  if (pages.animation) {
    if (format == FileFormat::kWebp) return "";
    return "an animation of " + count + " frames, and " +
           (format == FileFormat::kTiff ? std::string("TIFF keeps no frame timing")
                                        : std::string(format == FileFormat::kPng ? "PNG" : "JPEG") +
                                              " holds one picture") +
           ": write it as WebP (.webp) to keep every frame";
  }
  if (format == FileFormat::kTiff) return "";
  return count + " pages, and " +
         (format == FileFormat::kWebp ? std::string("WebP would make an animation of them")
                                      : std::string(format == FileFormat::kPng ? "PNG" : "JPEG") +
                                            " holds one picture") +
         ": write it as TIFF (.tif) to keep every page";
}

}  // namespace codec

namespace {

void PutBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

std::vector<std::uint8_t> PngChunk(const char type[4], const std::string& data) {
  std::vector<std::uint8_t> chunk(data.size() + 12);
  PutBe32(chunk.data(), static_cast<std::uint32_t>(data.size()));
  std::memcpy(chunk.data() + 4, type, 4);
  std::memcpy(chunk.data() + 8, data.data(), data.size());
  PutBe32(chunk.data() + 8 + data.size(),
          static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), chunk.data() + 4,
                                           static_cast<uInt>(data.size() + 4))));
  return chunk;
}

// The PNG the library wrote, made true to its input: the input's chunks that
// say how to show it and its text after IHDR (with the comment as a
// "Comment" text), no resolution (pHYs) where the input stated none, and
// one eXIf (the library writes a second copy after the image data).
std::vector<std::uint8_t> FinishPng(const std::uint8_t* bytes, std::size_t size,
                                    const Metadata& m) {
  std::vector<std::uint8_t> out(bytes, bytes + 8);
  out.reserve(size + 4096);
  bool exif = false;
  for (std::size_t at = 8; at + 12 <= size;) {
    const std::size_t whole = std::size_t{12} + Be32(bytes + at);
    const std::string type(reinterpret_cast<const char*>(bytes + at + 4), 4);
    const bool drop = (type == "pHYs" && !m.resolutionGiven) || (type == "eXIf" && exif);
    exif = exif || type == "eXIf";
    if (!drop) out.insert(out.end(), bytes + at, bytes + at + whole);
    if (type == "IHDR") {
      for (const auto& chunk : m.pngChunks) {
        std::uint8_t length[4];
        PutBe32(length, static_cast<std::uint32_t>(chunk.size() - 8));
        out.insert(out.end(), length, length + 4);
        out.insert(out.end(), chunk.begin(), chunk.end());
      }
      if (!m.comment.empty()) {
        // tEXt is Latin-1 and has no NUL; other text goes as iTXt (UTF-8).
        const bool plain = std::all_of(m.comment.begin(), m.comment.end(), [](char c) {
          return c != '\0' && static_cast<unsigned char>(c) < 0x80;
        });
        const std::vector<std::uint8_t> chunk =
            plain ? PngChunk("tEXt", std::string("Comment\0", 8) + m.comment)
                  : PngChunk("iTXt", std::string("Comment\0\0\0\0\0", 12) + m.comment);
        out.insert(out.end(), chunk.begin(), chunk.end());
      }
    }
    at += whole;
  }
  return out;
}

// A JPEG marker segment: marker, length, data.
void AppendSegment(std::vector<std::uint8_t>* out, std::uint8_t marker, const std::uint8_t* data,
                   std::size_t length) {
  out->push_back(0xFF);
  out->push_back(marker);
  out->push_back(std::uint8_t((length + 2) >> 8));
  out->push_back(std::uint8_t((length + 2) & 0xFF));
  out->insert(out->end(), data, data + length);
}

// The JPEG the library wrote, with what it does not write: the comment (COM)
// and the extended XMP, in segments of at most 65 000 bytes of the packet,
// just before the image's own segments (DQT, SOF, ...).
std::vector<std::uint8_t> FinishJpeg(const std::uint8_t* bytes, std::size_t size,
                                     const Metadata& m) {
  if (m.comment.empty() && m.extendedXmp.empty()) return {bytes, bytes + size};
  std::size_t at = 2;  // past the metadata segments (APPn) the library wrote
  while (at + 4 <= size && bytes[at] == 0xFF && bytes[at + 1] >= 0xE0 && bytes[at + 1] <= 0xEF) {
    at += 2 + Be16(bytes + at + 2);
  }
  at = std::min(at, size);
  std::vector<std::uint8_t> out(bytes, bytes + at);
  if (!m.extendedXmp.empty()) {
    constexpr std::size_t kPart = 65000;
    const auto total = static_cast<std::uint32_t>(m.extendedXmp.size());
    for (std::uint32_t offset = 0; offset < total; offset += kPart) {
      std::vector<std::uint8_t> data(kExtendedXmpSignature,
                                     kExtendedXmpSignature + sizeof kExtendedXmpSignature);
      data.insert(data.end(), m.extendedXmpGuid.begin(), m.extendedXmpGuid.end());
      std::uint8_t numbers[8];
      PutBe32(numbers, total);
      PutBe32(numbers + 4, offset);
      data.insert(data.end(), numbers, numbers + 8);
      const std::size_t part = std::min<std::size_t>(kPart, total - offset);
      data.insert(data.end(), m.extendedXmp.begin() + offset,
                  m.extendedXmp.begin() + offset + part);
      AppendSegment(&out, 0xE1, data.data(), data.size());
    }
  }
  if (!m.comment.empty()) {
    const std::size_t length = std::min<std::size_t>(m.comment.size(), 65533);
    AppendSegment(&out, 0xFE, reinterpret_cast<const std::uint8_t*>(m.comment.data()), length);
  }
  out.insert(out.end(), bytes + at, bytes + size);
  return out;
}

// The WebP the library wrote, with its EXIF chunk starting at the TIFF
// header as WebP files hold it (the library leaves JPEG's "Exif\0\0" before
// it).
std::vector<std::uint8_t> FinishWebp(const std::uint8_t* bytes, std::size_t size) {
  std::vector<std::uint8_t> same(bytes, bytes + size);
  const WebPData input{bytes, size};
  struct MuxDelete {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
  };
  std::unique_ptr<WebPMux, MuxDelete> mux(WebPMuxCreate(&input, 1));
  WebPData exif{};
  if (!mux || WebPMuxGetChunk(mux.get(), "EXIF", &exif) != WEBP_MUX_OK || exif.size < 6 ||
      std::memcmp(exif.bytes, kExifPrefix, 6) != 0) {
    return same;
  }
  // A copy: the chunk's bytes belong to the mux, which frees them when the
  // chunk is replaced.
  const std::vector<std::uint8_t> tiff(exif.bytes + 6, exif.bytes + exif.size);
  const WebPData bare{tiff.data(), tiff.size()};
  WebPData assembled{};
  if (WebPMuxSetChunk(mux.get(), "EXIF", &bare, 1) != WEBP_MUX_OK ||
      WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
    return {};
  }
  std::vector<std::uint8_t> out(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  return out;
}

}  // namespace

std::vector<std::uint8_t> EncodeImage(Image image, FileFormat format, int jpegQuality,
                                      std::string* error) {
  InitialiseOnce();
  auto fail = [&](const std::string& cause) {
    if (error != nullptr) *error = cause;
    return std::vector<std::uint8_t>{};
  };
  if (!codec::Writes(format)) return fail("this build does not write that format");
  const FileInfo* file = image.file.get();
  if (file != nullptr) {
    if (const std::string problem = codec::PagesProblem(file->pages, format); !problem.empty()) {
      return fail(problem);
    }
  }
  const std::size_t count = std::size_t(image.width) * std::size_t(image.height);
  const std::uint8_t* p = image.bgra.data();

  // Grey stays grey while the three channels agree; alpha goes where the
  // input had it (or, for an image made here, where some pixel is not
  // opaque), except into JPEG.
  bool grey = file != nullptr && file->grey;
  bool alpha = file != nullptr ? file->alpha : false;
  for (std::size_t i = 0; i < count && (grey || (file == nullptr && !alpha)); ++i) {
    const std::uint8_t* q = p + 4 * i;
    if (q[0] != q[1] || q[1] != q[2]) grey = false;
    if (file == nullptr && q[3] != 255) alpha = true;
  }
  if (format == FileFormat::kJpeg) alpha = false;
  // The file's channels, packed in place (no whole-image copy): R, G, B or
  // the grey, then alpha. Each pixel is read before anything is written at
  // or beyond it.
  const int bands = (grey ? 1 : 3) + (alpha ? 1 : 0);
  std::uint8_t* const base = image.bgra.data();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = base[4 * i], g = base[4 * i + 1], r = base[4 * i + 2],
                       a = base[4 * i + 3];
    std::uint8_t* to = base + std::size_t(bands) * i;
    if (grey) {
      *to++ = b;
    } else {
      *to++ = r;
      *to++ = g;
      *to++ = b;
    }
    if (alpha) *to = a;
  }
  VipsImagePtr memory(vips_image_new_from_memory(base, count * std::size_t(bands), image.width,
                                                 image.height, bands, VIPS_FORMAT_UCHAR));
  if (!memory) return fail(LibraryMessage());
  // The input's resolution; where it stated none, 72 dpi, the value readers
  // take for "not given", where a format needs one (JPEG's JFIF, an EXIF
  // block, TIFF). PNG then gets no pHYs at all (FinishPng).
  const bool given = file != nullptr && file->metadata.resolutionGiven &&
                     file->metadata.xResolution > 0 && file->metadata.yResolution > 0;
  constexpr double kUnstated = 72 / 25.4;  // pixels per millimetre
  VipsImage* copied = nullptr;
  if (vips_copy(memory.get(), &copied, "interpretation",
                grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB, "xres",
                given ? file->metadata.xResolution : kUnstated, "yres",
                given ? file->metadata.yResolution : kUnstated, nullptr) != 0) {
    return fail(LibraryMessage());
  }
  VipsImagePtr out(copied);
  VipsImage* o = out.get();
  if (file != nullptr) {
    const Metadata& m = file->metadata;
    auto blob = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
      if (!bytes.empty()) vips_image_set_blob_copy(o, name, bytes.data(), bytes.size());
    };
    blob(VIPS_META_EXIF_NAME, WithoutThumbnail(m.exif));
    // Extended XMP stays apart only in JPEG (FinishJpeg); elsewhere one
    // packet holds it all.
    const std::vector<std::uint8_t> merged =
        format != FileFormat::kJpeg && !m.extendedXmp.empty() ? MergedXmp(m)
                                                              : std::vector<std::uint8_t>{};
    // libvips would put the XMP into every page of a multi-page TIFF, where
    // it belongs to the first only: FinishTiff writes it there.
    if (!(format == FileFormat::kTiff && file->pages.count > 1)) {
      blob(VIPS_META_XMP_NAME, merged.empty() ? m.xmp : merged);
    }
    // The library writes IPTC whole only into JPEG (a TIFF's IPTC tag comes
    // out cut short).
    if (format == FileFormat::kJpeg) blob(VIPS_META_IPTC_NAME, m.iptc);
    // The profile goes along unchanged, unless it is for another kind of
    // image than the one written (a grey profile on a picture that became
    // colour).
    const std::string space = ProfileColourSpace(m.icc);
    if (space == (grey ? "GRAY" : "RGB ")) blob(VIPS_META_ICC_NAME, m.icc);
    vips_image_set_int(o, VIPS_META_ORIENTATION, file->orientation);
    if (!m.resolutionUnit.empty()) {
      vips_image_set_string(o, VIPS_META_RESOLUTION_UNIT, m.resolutionUnit.c_str());
    }
    // Frames and pages, stacked: the writers split them by the page height.
    const Pages& pages = file->pages;
    if (pages.count > 1) {
      vips_image_set_int(o, VIPS_META_PAGE_HEIGHT, pages.pageHeight);
      if (pages.animation) {
        if (!pages.delays.empty()) {
          vips_image_set_array_int(o, "delay", pages.delays.data(),
                                   static_cast<int>(pages.delays.size()));
        }
        vips_image_set_int(o, "loop", pages.loop);
      }
    }
  }

  void* buffer = nullptr;
  std::size_t length = 0;
  int status = -1;
  switch (format) {
    case FileFormat::kPng:
      status = vips_pngsave_buffer(o, &buffer, &length, nullptr);
      break;
    case FileFormat::kJpeg:
      // The input JPEG's own form: its chroma subsampling and progressive
      // coding (other inputs: full chroma, baseline).
      status = vips_jpegsave_buffer(
          o, &buffer, &length, "Q", jpegQuality, "subsample_mode",
          file != nullptr && file->jpeg.subsampled ? VIPS_FOREIGN_SUBSAMPLE_ON
                                                   : VIPS_FOREIGN_SUBSAMPLE_OFF,
          "interlace", file != nullptr && file->jpeg.progressive, nullptr);
      break;
    case FileFormat::kTiff: {
      const bool centimetres = file != nullptr && file->metadata.resolutionUnit == "cm";
      status = vips_tiffsave_buffer(
          o, &buffer, &length, "compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE, "predictor",
          VIPS_FOREIGN_TIFF_PREDICTOR_HORIZONTAL, "resunit",
          centimetres ? VIPS_FOREIGN_TIFF_RESUNIT_CM : VIPS_FOREIGN_TIFF_RESUNIT_INCH, nullptr);
      break;
    }
    case FileFormat::kWebp:
      status = vips_webpsave_buffer(o, &buffer, &length, "Q", jpegQuality, nullptr);
      break;
    case FileFormat::kBmp:
      break;
  }
  if (status != 0) return fail(LibraryMessage());
  std::unique_ptr<std::uint8_t, void (*)(void*)> owned(static_cast<std::uint8_t*>(buffer), g_free);
  const std::uint8_t* written = owned.get();
  const Metadata none;
  const Metadata& m = file != nullptr ? file->metadata : none;
  switch (format) {
    case FileFormat::kPng:
      return FinishPng(written, length, m);
    case FileFormat::kJpeg:
      return FinishJpeg(written, length, m);
    case FileFormat::kWebp: {
      std::vector<std::uint8_t> out = FinishWebp(written, length);
      if (out.empty()) return fail("cannot put the EXIF block into the WebP file");
      return out;
    }
    case FileFormat::kTiff: {
      // A multi-page TIFF's XMP, for its first page only.
      std::vector<std::uint8_t> xmp;
      if (file != nullptr && file->pages.count > 1) {
        xmp = m.extendedXmp.empty() ? m.xmp : MergedXmp(m);
        if (xmp.empty()) xmp = m.xmp;
      }
      std::vector<std::uint8_t> out =
          FinishTiff(written, length, m, WithoutThumbnail(m.exif), xmp);
      if (out.empty()) return fail("cannot put the EXIF and IPTC metadata into the TIFF file");
      return out;
    }
    default:
      return std::vector<std::uint8_t>(written, written + length);
  }
}

}  // namespace wbhost
