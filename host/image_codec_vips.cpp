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
#include <png.h>
#include <vips/vips.h>
#include <zlib.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <csetjmp>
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

// What is wrong with a PNG file's structure, or "": every chunk whole and
// with its CRC right, up to IEND, and a palette image's indices all inside
// its palette.
std::string PngProblem(const std::uint8_t* bytes, std::size_t size) {
  std::size_t at = 8;
  int colourType = -1, bitDepth = 0;
  std::size_t paletteEntries = 0;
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
    } else if (name == "IEND") {
      break;
    }
    at += std::size_t{12} + length;
  }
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

// The loader for a format, called with the strict options.
VipsImage* Load(const std::string& format, const std::uint8_t* bytes, std::size_t size) {
  void* data = const_cast<std::uint8_t*>(bytes);
  VipsImage* out = nullptr;
  int status = -1;
#define WB_STRICT "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_WARNING
  if (format == "PNG") {
    status = vips_pngload_buffer(data, size, &out, WB_STRICT, nullptr);
  } else if (format == "JPEG") {
    status = vips_jpegload_buffer(data, size, &out, WB_STRICT, nullptr);
  } else if (format == "TIFF") {
    status = vips_tiffload_buffer(data, size, &out, WB_STRICT, nullptr);
  } else if (format == "WebP") {
    status = vips_webpload_buffer(data, size, &out, WB_STRICT, nullptr);
  } else if (format == "GIF") {
    status = vips_gifload_buffer(data, size, &out, WB_STRICT, nullptr);
  } else if (format == "HEIF") {
    status = vips_heifload_buffer(data, size, &out, WB_STRICT, nullptr);
  }
#undef WB_STRICT
  return status == 0 ? out : nullptr;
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
std::string ReadableFormats() { return "PNG, JPEG, TIFF, WebP, GIF or HEIF"; }
std::string WritableExtensions() { return ".png, .jpg, .tif or .webp"; }

}  // namespace codec

bool DecodeImage(const std::uint8_t* bytes, std::size_t size, Image* image, std::string* error) {
  InitialiseOnce();
  auto fail = [&](const std::string& cause) {
    *error = cause;
    return false;
  };
  const std::string format = codec::SniffFormat(bytes, size);
  if (format.empty()) {
    return fail("unsupported format: not a " + codec::ReadableFormats() + " image");
  }
  if (format != "PNG" && format != "JPEG" && format != "TIFF" && format != "WebP" &&
      format != "GIF" && format != "HEIF") {
    return fail("unsupported format: a " + format + " image (reads " + codec::ReadableFormats() +
                ")");
  }
  if (format == "PNG") {
    // An oversized image is told as such, whatever else is wrong with it.
    if (size >= 24 && std::memcmp(bytes + 12, "IHDR", 4) == 0) {
      const std::string problem = codec::SizeProblem(Be32(bytes + 16), Be32(bytes + 20));
      if (!problem.empty()) return fail(problem);
    }
    if (const std::string problem = PngProblem(bytes, size); !problem.empty()) return fail(problem);
  }

  // The header only: the size is checked before any pixel is decoded.
  VipsImagePtr loaded(Load(format, bytes, size));
  if (!loaded) return fail(DecodingFailed(format));
  const int width = vips_image_get_width(loaded.get());
  const int height = vips_image_get_height(loaded.get());
  if (const std::string problem = codec::SizeProblem(width, height); !problem.empty()) {
    return fail(problem);
  }
  const int bands = vips_image_get_bands(loaded.get());
  const VipsBandFormat sampleFormat = vips_image_get_format(loaded.get());
  const VipsInterpretation interpretation = vips_image_get_interpretation(loaded.get());
  const bool colour = interpretation == VIPS_INTERPRETATION_sRGB ||
                      interpretation == VIPS_INTERPRETATION_RGB ||
                      interpretation == VIPS_INTERPRETATION_RGB16;
  const bool grey = interpretation == VIPS_INTERPRETATION_B_W ||
                    interpretation == VIPS_INTERPRETATION_GREY16;
  const bool multiband = interpretation == VIPS_INTERPRETATION_MULTIBAND;
  const bool greyBands = bands <= 2, colourBands = bands == 3 || bands == 4;
  if (!((grey || multiband) && greyBands) && !((colour || multiband) && colourBands)) {
    const char* space = vips_enum_nick(VIPS_TYPE_INTERPRETATION, interpretation);
    return fail("unsupported image: " + std::to_string(bands) + " channels in the " +
                (space != nullptr ? space : "unknown") +
                " colour space (the host works on grey and RGB images)");
  }
  if (sampleFormat != VIPS_FORMAT_UCHAR && sampleFormat != VIPS_FORMAT_USHORT) {
    const char* name = vips_enum_nick(VIPS_TYPE_BAND_FORMAT, sampleFormat);
    return fail(std::string("unsupported image: samples of type ") +
                (name != nullptr ? name : "unknown") + " (the host reads 8 and 16 bits)");
  }

  auto file = std::make_shared<FileInfo>();
  file->formatName = format;
  file->format = OutputFormatFor(format);
  file->orientation = vips_image_get_orientation(loaded.get());
  file->grey = bands <= 2;
  file->alpha = bands == 2 || bands == 4;
  file->bitsPerSample = sampleFormat == VIPS_FORMAT_USHORT ? 16 : 8;
  Metadata& m = file->metadata;
  m.exif = Blob(loaded.get(), VIPS_META_EXIF_NAME);
  m.xmp = Blob(loaded.get(), VIPS_META_XMP_NAME);
  m.icc = Blob(loaded.get(), VIPS_META_ICC_NAME);
  m.iptc = Blob(loaded.get(), VIPS_META_IPTC_NAME);
  m.xResolution = vips_image_get_xres(loaded.get());
  m.yResolution = vips_image_get_yres(loaded.get());
  const char* unit = nullptr;
  if (vips_image_get_typeof(loaded.get(), VIPS_META_RESOLUTION_UNIT) != 0 &&
      vips_image_get_string(loaded.get(), VIPS_META_RESOLUTION_UNIT, &unit) == 0 && unit) {
    m.resolutionUnit = unit;
  }

  // 16-bit samples to 8: v / 257, rounded (65535 -> 255).
  VipsImagePtr eight;
  if (sampleFormat == VIPS_FORMAT_USHORT) {
    VipsImage* scaled = nullptr;
    if (vips_linear1(loaded.get(), &scaled, 1.0 / 257.0, 0.5, "uchar", TRUE, nullptr) != 0) {
      return fail("cannot convert the samples to 8 bits (" + LibraryMessage() + ")");
    }
    eight.reset(scaled);
  }
  VipsImage* source = eight ? eight.get() : loaded.get();

  // Decoding happens here, a strip of rows at a time straight into Bgra32
  // (no whole-image copy in between); a damaged stream fails it.
  const std::size_t count = std::size_t(width) * std::size_t(height);
  std::vector<std::uint8_t> bgra = PixelBuffer(count * 4);
  struct RegionUnref {
    void operator()(VipsRegion* region) const { g_object_unref(region); }
  };
  std::unique_ptr<VipsRegion, RegionUnref> region(vips_region_new(source));
  constexpr int kStripRows = 64;
  for (int top = 0; top < height; top += kStripRows) {
    VipsRect strip{0, top, width, std::min(kStripRows, height - top)};
    if (vips_region_prepare(region.get(), &strip) != 0) return fail(DecodingFailed(format));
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
  image->width = width;
  image->height = height;
  image->bgra = std::move(bgra);
  image->file = std::move(file);
  return true;
}

std::vector<std::uint8_t> EncodeImage(Image image, FileFormat format, int jpegQuality,
                                      std::string* error) {
  InitialiseOnce();
  auto fail = [&](const std::string& cause) {
    if (error != nullptr) *error = cause;
    return std::vector<std::uint8_t>{};
  };
  if (!codec::Writes(format)) return fail("this build does not write that format");
  const FileInfo* file = image.file.get();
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
  VipsImage* copied = nullptr;
  if (file != nullptr && file->metadata.xResolution > 0 && file->metadata.yResolution > 0) {
    if (vips_copy(memory.get(), &copied, "interpretation",
                  grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB, "xres",
                  file->metadata.xResolution, "yres", file->metadata.yResolution, nullptr) != 0) {
      return fail(LibraryMessage());
    }
  } else if (vips_copy(memory.get(), &copied, "interpretation",
                       grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
    return fail(LibraryMessage());
  }
  VipsImagePtr out(copied);
  VipsImage* o = out.get();
  if (file != nullptr) {
    const Metadata& m = file->metadata;
    auto blob = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
      if (!bytes.empty()) vips_image_set_blob_copy(o, name, bytes.data(), bytes.size());
    };
    blob(VIPS_META_EXIF_NAME, m.exif);
    blob(VIPS_META_XMP_NAME, m.xmp);
    blob(VIPS_META_IPTC_NAME, m.iptc);
    // The profile goes along unchanged, unless it is for another kind of
    // image than the one written (a grey profile on a picture that became
    // colour).
    const std::string space = ProfileColourSpace(m.icc);
    if (space == (grey ? "GRAY" : "RGB ")) blob(VIPS_META_ICC_NAME, m.icc);
    vips_image_set_int(o, VIPS_META_ORIENTATION, file->orientation);
    if (!m.resolutionUnit.empty()) {
      vips_image_set_string(o, VIPS_META_RESOLUTION_UNIT, m.resolutionUnit.c_str());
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
      status = vips_jpegsave_buffer(o, &buffer, &length, "Q", jpegQuality, nullptr);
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
  return std::vector<std::uint8_t>(owned.get(), owned.get() + length);
}

}  // namespace wbhost
