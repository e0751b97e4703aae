// The native host's codec back end: libvips, made for untrusted input and
// fuzzed upstream, with its format libraries (libjpeg-turbo, libpng, libtiff,
// libwebp, libheif). It reads PNG, JPEG, TIFF, WebP, GIF and HEIF/AVIF and
// writes PNG, JPEG, TIFF and WebP, carrying EXIF, XMP, IPTC, the ICC profile
// and the resolution from an input to its output. docs/image-files.md says
// what is kept where. A JPEG's picture itself goes between the file and
// Bgra32 through libjpeg-turbo directly (codec_jpeg.h); libvips reads its
// header and metadata and writes the metadata head of the output.
//
// Strictness: every loader runs with fail_on=warning, so a damaged stream is
// an error rather than a picture with a grey band; PNG chunks are checked
// here (every CRC, and palette indices against the palette, which libpng
// alone lets through); the size comes from the header before any pixel is
// decoded. Loaders libvips marks as unsafe for untrusted input (ImageMagick,
// PDF, SVG and the like) are blocked, and only the loaders named here are
// ever called.
#include <gmodule.h>
#include <vips/vips.h>

#if defined(__linux__)
#include <dlfcn.h>
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "host/codecs/byte_order.h"
#include "host/codecs/codec_containers.h"
#include "host/codecs/codec_jpeg.h"
#include "host/codecs/codec_metadata.h"
#include "host/codecs/codec_pages.h"
#include "host/codecs/image_codec.h"
#include "host/codecs/image_codec_vips.h"
#include "host/codecs/png_checks.h"
#include "whitebalance/pixels.h"

namespace wbhost {
namespace codec {
namespace {

// Loads libvips' HEIF reader where it is a loadable module that was not
// loaded with the library (StartImageLibrary): the module's own start
// registers its loaders. The modules lie beside the library, in a folder
// named by its version.
void LoadHeifModule() {
  if (g_type_from_name("VipsForeignLoadHeifBuffer") != 0) return;  // built in, or loaded
#if defined(__linux__)
  Dl_info library;
  if (dladdr(reinterpret_cast<void*>(&vips_init), &library) == 0 || library.dli_fname == nullptr) {
    return;
  }
  const std::string path = std::filesystem::path(library.dli_fname).parent_path().string() +
                           "/vips-modules-" + std::to_string(vips_version(0)) + "." +
                           std::to_string(vips_version(1)) + "/vips-heif.so";
  if (GModule* module = g_module_open(path.c_str(), G_MODULE_BIND_LAZY)) {
    g_module_make_resident(module);
  }
#endif
}

void InitialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("wb_host") != 0) return;
    LoadHeifModule();
    vips_block_untrusted_set(TRUE);
    // The library's warnings are for its own log; what matters reaches the
    // user as the error of the file concerned.
    const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE);
    g_log_set_handler("VIPS", levels, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {},
                      nullptr);
    vips_cache_set_max(0);  // every file is read once: nothing to reuse
    InitialiseMetadataLibrary();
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

// An empty pixel buffer with room for `size` bytes. Where the system offers
// it, a large buffer asks for huge pages before it is first touched: a 70 MB
// picture then costs a few dozen page faults instead of some seventeen
// thousand.
std::vector<std::uint8_t> PixelRoom(std::size_t size) {
  std::vector<std::uint8_t> buffer;
  buffer.reserve(size);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (start + size) & ~(kHuge - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
  return buffer;
}

// A pixel buffer of `size` bytes, zeroed, as PixelRoom.
std::vector<std::uint8_t> PixelBuffer(std::size_t size) {
  std::vector<std::uint8_t> buffer = PixelRoom(size);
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


// The message for a file the library could not decode, with its reason.
std::string DecodingFailed(const std::string& format, const std::string& why) {
  const bool cutShort = why.find("Premature end") != std::string::npos ||
                        why.find("not enough data") != std::string::npos ||
                        why.find("truncated") != std::string::npos;
  return (cutShort ? "truncated " + format + " image: the file ends early ("
                   : "truncated or corrupt " + format + " image (") +
         why + ")";
}
std::string DecodingFailed(const std::string& format) {
  return DecodingFailed(format, LibraryMessage());
}
std::string JpegDecodingFailed(const std::string& why) { return DecodingFailed("JPEG", why); }

FileFormat OutputFormatFor(const std::string& name) {
  if (name == "JPEG" || name == "HEIF") return FileFormat::kJpeg;
  if (name == "TIFF") return FileFormat::kTiff;
  if (name == "WebP") return FileFormat::kWebp;
  return FileFormat::kPng;
}

}  // namespace

bool Writes(FileFormat format) { return format != FileFormat::kBmp; }
std::string ReadableFormats() { return "PNG, JPEG, TIFF, WebP, GIF or HEIF"; }
std::string WritableExtensions() { return ".png, .jpg, .tif or .webp"; }

namespace {


// The format the bytes say, or why it is not one read here.
std::string ReadableFormat(const std::uint8_t* bytes, std::size_t size, std::string* format) {
  *format = codec::SniffFormat(bytes, size);
  if (format->empty()) return "unsupported format: not a " + codec::ReadableFormats() + " image";
  if (*format != "PNG" && *format != "JPEG" && *format != "TIFF" && *format != "WebP" &&
      *format != "GIF" && *format != "HEIF") {
    return "unsupported format: a " + *format + " image (reads " + codec::ReadableFormats() + ")";
  }
  if (*format == "HEIF" && vips_type_find("VipsOperation", "heifload_buffer") == 0) {
    return "unsupported format: a HEIF image, and this system's libvips has no HEIF reader";
  }
  return "";
}

// Opens the file (its header only: no pixel is decoded yet) with every frame
// or page, or says why it cannot be.
// A TIFF whose directories after the first are reduced-resolution previews
// of it (as cameras and scanners write) is opened at its main image alone:
// *previews says how many were left (they show the old picture).
std::string Open(const std::string& format, const std::uint8_t* bytes, std::size_t size,
                 VipsImagePtr* loaded, std::size_t* previews) {
  *previews = format == "TIFF" ? TiffReducedPages(bytes, size) : 0;
  loaded->reset(Load(format, bytes, size, *previews == 0));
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

// Why a JPEG is not one the host reads though it is sound, or "": samples
// of 12 bits (libjpeg here reads 8).
std::string JpegFrameProblem(const std::uint8_t* bytes, std::size_t size) {
  const std::size_t at = JpegFrameAt(bytes, size);
  if (at != 0 && bytes[at + 4] > 8) {
    return "unsupported image: a " + std::to_string(bytes[at + 4]) +
           "-bit JPEG (wb_host reads JPEGs of 8-bit samples)";
  }
  return "";
}

// A JPEG's own form as its frame header (SOF) states it: whether it is
// progressive (a JPEG that codes each colour in a scan of its own is
// baseline still), and a colour one's chroma form: luma's sampling factors
// where both chroma components are sampled 1 x 1 and the form is one
// libjpeg writes (4:2:0, 4:2:2, 4:4:0, 4:1:1), else 1 x 1.
void ReadJpegForm(const std::uint8_t* bytes, std::size_t size, bool grey, JpegForm* form) {
  const std::size_t at = JpegFrameAt(bytes, size);
  if (at == 0) return;
  const std::uint8_t marker = bytes[at + 1];
  form->progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
  // Precision, height, width, component count, then three bytes a
  // component: its id, its sampling factors (horizontal, vertical), its
  // table.
  if (grey || Be16(bytes + at + 2) < 8 + 9 || bytes[at + 9] != 3) return;
  const std::uint8_t* c = bytes + at + 10;
  if (c[4] != 0x11 || c[7] != 0x11) return;
  const int h = c[1] >> 4, v = c[1] & 0x0F;
  if ((h == 2 && v == 2) || (h == 2 && v == 1) || (h == 1 && v == 2) || (h == 4 && v == 1)) {
    form->lumaH = h;
    form->lumaV = v;
  }
}

// Everything the file says beside its pixel values.
std::shared_ptr<FileInfo> InfoOf(VipsImage* loaded, const std::string& format,
                                 const std::uint8_t* bytes, std::size_t size) {
  auto file = std::make_shared<FileInfo>();
  const int bands = vips_image_get_bands(loaded);
  file->formatName = format;
  file->format = OutputFormatFor(format);
  file->grey = bands <= 2;
  file->alpha = bands == 2 || bands == 4;
  file->bitsPerSample = vips_image_get_format(loaded) == VIPS_FORMAT_USHORT ? 16 : 8;
  file->pages = PagesOf(loaded, format);
  ReadMetadata(loaded, format, bytes, size, file.get());
  if (format == "JPEG") {
    file->jpeg.known = true;
    ReadJpegForm(bytes, size, file->grey, &file->jpeg);
  }
  return file;
}

// Where the decoded strips go.
struct BgraSink {
  std::uint8_t* bgra;
  int width;
  int bands;
};

// Takes one decoded strip (whole rows, top to bottom in turn) into Bgra32.
int StoreStrip(VipsRegion* region, VipsRect* area, void* a) {
  const auto* sink = static_cast<const BgraSink*>(a);
  for (int y = area->top; y < area->top + area->height; ++y) {
    RowToBgra32(LayoutOfBands(sink->bands),
                reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR(region, 0, y)),
                sink->bgra + std::size_t{4} * std::size_t(y) * std::size_t(sink->width),
                std::size_t(sink->width));
  }
  return 0;
}

// Decodes the pixels straight into Bgra32 (no whole-image copy in between);
// false when a damaged stream fails it. The library's own sink runs it, as
// its savers run: the file is decoded into one strip on a worker thread
// while the strip before it is stored here on a second, so that the two
// overlap where two processors are free.
bool ReadPixels(VipsImage* source, std::vector<std::uint8_t>* out) {
  const int width = vips_image_get_width(source), height = vips_image_get_height(source);
  std::vector<std::uint8_t> bgra = PixelBuffer(std::size_t(width) * std::size_t(height) * 4);
  BgraSink sink{bgra.data(), width, vips_image_get_bands(source)};
  if (vips_sink_disc(source, StoreStrip, &sink) != 0) return false;
  *out = std::move(bgra);
  return true;
}

// The channels an output gets. Grey stays grey while the three channels
// agree; alpha goes where the input had it (or, for an image made here,
// where some pixel is not opaque), except into JPEG.
struct Channels {
  bool grey = false;
  bool alpha = false;
  int bands() const { return (grey ? 1 : 3) + (alpha ? 1 : 0); }
};

Channels ChannelsOf(const Image& image, FileFormat format) {
  const FileInfo* file = image.file.get();
  const std::size_t count = std::size_t(image.width) * std::size_t(image.height);
  const std::uint8_t* p = image.bgra.data();
  Channels channels;
  channels.grey = file != nullptr && file->grey;
  channels.alpha = file != nullptr ? file->alpha : false;
  for (std::size_t i = 0;
       i < count && (channels.grey || (file == nullptr && !channels.alpha)); ++i) {
    const std::uint8_t* q = p + 4 * i;
    if (q[0] != q[1] || q[1] != q[2]) channels.grey = false;
    if (file == nullptr && q[3] != 255) channels.alpha = true;
  }
  if (format == FileFormat::kJpeg) channels.alpha = false;
  return channels;
}

// What an output image's rows are made from.
struct PackedSource {
  const std::uint8_t* bgra;
  std::int32_t width;
  Channels channels;
};

// Makes the rows the writer asks for from the Bgra32 pixels.
int MakeRows(VipsRegion* region, void*, void* a, void*, gboolean*) {
  const auto* source = static_cast<const PackedSource*>(a);
  const VipsRect& rows = region->valid;
  for (int y = rows.top; y < rows.top + rows.height; ++y) {
    const std::uint8_t* from =
        source->bgra + std::size_t{4} * (std::size_t(y) * std::size_t(source->width) +
                                         std::size_t(rows.left));
    RowFromBgra32(LayoutOfBands(source->channels.bands()), from,
                  reinterpret_cast<std::uint8_t*>(VIPS_REGION_ADDR(region, rows.left, y)),
                  std::size_t(rows.width));
  }
  return 0;
}

// The image as libvips writes it: the file's channels, made from the Bgra32
// pixels a strip at a time as the writer asks for them (no whole-image
// pass first: with two processors the packing runs on a worker thread while
// the writer encodes the strip before), with its colour space and
// resolution (OutputResolution; PNG gets no pHYs where the input stated
// none: FinishPng). `source` must outlive it. Null on failure.
VipsImagePtr WrapPixels(const Image& image, const PackedSource* source) {
  VipsImagePtr out(vips_image_new());
  const Resolution resolution = OutputResolution(image.file.get());
  vips_image_init_fields(out.get(), image.width, image.height, source->channels.bands(),
                         VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                         source->channels.grey ? VIPS_INTERPRETATION_B_W
                                               : VIPS_INTERPRETATION_sRGB,
                         resolution.XPerMillimetre(), resolution.YPerMillimetre());
  if (vips_image_pipelinev(out.get(), VIPS_DEMAND_STYLE_THINSTRIP, nullptr) != 0 ||
      vips_image_generate(out.get(), nullptr, MakeRows, nullptr,
                          const_cast<PackedSource*>(source), nullptr) != 0) {
    return nullptr;
  }
  return out;
}

// libvips's writer for the format (other than JPEG: SaveJpeg), with the
// host's options; false on failure.
bool Save(VipsImage* o, FileFormat format, const FileInfo* file, int jpegQuality, void** buffer,
          std::size_t* length) {
  int status = -1;
  switch (format) {
    case FileFormat::kPng:
      status = vips_pngsave_buffer(o, buffer, length, nullptr);
      break;
    case FileFormat::kJpeg:  // SaveJpeg
      break;
    case FileFormat::kTiff: {
      const bool centimetres = OutputResolution(file).centimetres;
      status = vips_tiffsave_buffer(
          o, buffer, length, "compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE, "predictor",
          VIPS_FOREIGN_TIFF_PREDICTOR_HORIZONTAL, "resunit",
          centimetres ? VIPS_FOREIGN_TIFF_RESUNIT_CM : VIPS_FOREIGN_TIFF_RESUNIT_INCH, nullptr);
      break;
    }
    case FileFormat::kWebp:
      status = vips_webpsave_buffer(o, buffer, length, "Q", jpegQuality, nullptr);
      break;
    case FileFormat::kBmp:
      break;
  }
  return status == 0;
}

// The image as libvips writes it in `format` (WrapPixels), with its file's
// metadata and pages attached. `source` must outlive it. Null on failure.
VipsImagePtr WrapImage(const Image& image, const PackedSource* source, FileFormat format) {
  VipsImagePtr out = WrapPixels(image, source);
  if (out && image.file != nullptr) {
    AttachMetadata(out.get(), *image.file, format, source->channels.grey);
    AttachPages(out.get(), image.file->pages);
  }
  return out;
}

// The most of an output's size reserved before it is written.
constexpr std::size_t kMaxReservedOutput = sizeof(void*) >= 8 ? std::size_t{1} << 30
                                                              : std::size_t{64} << 20;

// The room a JPEG of the image is written into: its samples, which a JPEG
// does not exceed in practice, and room for the metadata.
std::size_t ReservedSize(const Image& image, const Channels& channels) {
  const std::size_t samples = std::size_t(image.width) * std::size_t(image.height) *
                              std::size_t(channels.bands());
  std::size_t metadata = std::size_t{1} << 16;
  if (image.file != nullptr) {
    const Metadata& m = image.file->metadata;
    metadata += m.exif.size() + m.xmp.size() + m.extendedXmp.size() + m.icc.size() +
                m.iptc.size() + m.comment.size();
  }
  return std::min(samples, kMaxReservedOutput) + metadata;
}

// Bytes a writer hands to a target, kept in a buffer.
gint64 KeepWritten(VipsTargetCustom*, const void* data, gint64 length, void* a) {
  auto* kept = static_cast<std::vector<std::uint8_t>*>(a);
  try {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    kept->insert(kept->end(), bytes, bytes + length);
    return length;
  } catch (const std::bad_alloc&) {
    return -1;  // the writer fails with a write error
  }
}

// Whether the file is a JPEG of 4:2:0 chroma: the only subsampled form
// libvips writes.
bool Is420(const FileInfo* file) {
  return file != nullptr && file->jpeg.lumaH == 2 && file->jpeg.lumaV == 2;
}

// libvips's JPEG writer with the host's options: the input JPEG's own form,
// its chroma subsampling (4:2:0, the one libvips writes; others at full
// chroma) and progressive coding (other inputs: full chroma, baseline). The file goes into *written, whose room for `reserve` bytes is
// taken before the first: no copy as it grows, and room for FinishJpeg's
// segments in place. (The room is address space; only the pages written to
// are ever touched.) False on failure.
bool SaveJpeg(VipsImage* o, const FileInfo* file, int jpegQuality, std::size_t reserve,
              std::vector<std::uint8_t>* written) {
  written->clear();
  try {
    written->reserve(reserve);
  } catch (const std::bad_alloc&) {  // then the buffer grows as it is written
  }
  VipsTargetCustom* target = vips_target_custom_new();
  g_signal_connect(target, "write", G_CALLBACK(KeepWritten), written);
  const int status = vips_jpegsave_target(
      o, VIPS_TARGET(target), "Q", jpegQuality, "subsample_mode",
      Is420(file) ? VIPS_FOREIGN_SUBSAMPLE_ON : VIPS_FOREIGN_SUBSAMPLE_OFF,
      "interlace", file != nullptr && file->jpeg.progressive, nullptr);
  g_object_unref(target);
  return status == 0;
}

// The head of the JPEG libvips writes for the image: the start-of-image
// marker and the metadata segments (JFIF, EXIF, XMP, IPTC, ICC profile), up
// to the picture's own segments. They depend on the picture only through
// its channels and the pixel size its EXIF states, so libvips writes them
// for a stand-in of 8 x 8 pixels with the image's channels, resolution and
// metadata, and the EXIF's pixel size is set after. The head goes into
// *head, with the room for the whole file reserved. False on failure.
bool JpegHead(const Image& image, const Channels& channels, int jpegQuality,
              std::vector<std::uint8_t>* head) {
  constexpr int kSide = 8;
  Image standIn;
  standIn.width = kSide;
  standIn.height = kSide;
  standIn.bgra.assign(std::size_t{4} * kSide * kSide, 0);
  standIn.file = image.file;
  const PackedSource source{standIn.bgra.data(), kSide, channels};
  const VipsImagePtr out = WrapImage(standIn, &source, FileFormat::kJpeg);
  if (!out || !SaveJpeg(out.get(), image.file.get(), jpegQuality,
                        ReservedSize(image, channels), head)) {
    return false;
  }
  std::size_t at = 2;
  while (at + 4 <= head->size() && (*head)[at] == 0xFF && (*head)[at + 1] >= 0xE0 &&
         (*head)[at + 1] <= 0xEF) {
    at += 2 + Be16(head->data() + at + 2);
  }
  if (at > head->size()) return false;
  head->resize(at);
  SetJpegExifPixelSize(head, std::uint32_t(image.width), std::uint32_t(image.height));
  return true;
}

// Which way the pixels of a JPEG go between the file and Bgra32.
enum class JpegPixels {
  kDirect,       // libjpeg-turbo in Bgra32 (codec_jpeg.h)
  kThroughRows,  // libvips's own layout, converted a row at a time
};

bool Decode(const std::uint8_t* bytes, std::size_t size, Image* image, std::string* error,
            JpegPixels jpegPixels, unsigned threads) {
  codec::InitialiseOnce();
  auto fail = [&](const std::string& cause) {
    *error = cause;
    return false;
  };
  std::string format;
  if (const std::string problem = codec::ReadableFormat(bytes, size, &format); !problem.empty()) {
    return fail(problem);
  }
  codec::PngExtras png;
  if (format == "PNG") {
    // An oversized image is told as such, whatever else is wrong with it.
    if (size >= 24 && std::memcmp(bytes + 12, "IHDR", 4) == 0) {
      const std::string problem = codec::SizeProblem(Be32(bytes + 16), Be32(bytes + 20));
      if (!problem.empty()) return fail(problem);
    }
    if (const std::string problem = codec::PngProblem(bytes, size, &png); !problem.empty()) {
      return fail(problem);
    }
  }

  if (format == "JPEG") {
    if (const std::string problem = codec::JpegFrameProblem(bytes, size); !problem.empty()) {
      return fail(problem);
    }
  }

  // The header only: the size is checked before any pixel is decoded.
  codec::VipsImagePtr loaded;
  std::size_t previews = 0;
  if (const std::string problem = codec::Open(format, bytes, size, &loaded, &previews);
      !problem.empty()) {
    return fail(problem);
  }
  const int width = vips_image_get_width(loaded.get());
  const int height = vips_image_get_height(loaded.get());
  const int pageHeight = vips_image_get_page_height(loaded.get());
  if (const std::string problem = codec::PagesSizeProblem(width, pageHeight, height / pageHeight);
      !problem.empty()) {
    return fail(problem);
  }
  if (const std::string problem = codec::PixelProblem(loaded.get()); !problem.empty()) {
    return fail(problem);
  }
  std::shared_ptr<FileInfo> file = codec::InfoOf(loaded.get(), format, bytes, size);
  if (previews > 0) {
    file->metadata.unkept.push_back(
        std::to_string(previews) + " reduced-resolution preview" + (previews > 1 ? "s" : "") +
        " of the old picture (TIFF directories after the main image)");
  }
  if (format == "PNG") {
    Metadata& m = file->metadata;
    m.pngChunks = std::move(png.kept);
    m.pngChunksAfterData = std::move(png.keptAfterData);
    m.invalidPngChunks = std::move(png.invalid);
    m.resolutionGiven = png.resolution;
    m.iccName = std::move(png.iccName);
    if (!png.unkept.empty()) {
      std::string types;
      for (const std::string& type : png.unkept) types += (types.empty() ? "" : ", ") + type;
      m.unkept.push_back("PNG chunks not safe to copy into a changed picture (" + types + ")");
    }
    // What libvips reads only before the image data.
    if (m.exif.empty() && !png.exif.empty()) {
      m.exif = std::move(png.exif);
      if (const int orientation = codec::BareExifOrientation(&m.exif); orientation != 0) {
        file->orientation = orientation;
      }
    }
    if (m.xmp.empty()) m.xmp = std::move(png.xmp);
  }

  // 16-bit samples to 8: v / 257, rounded (65535 -> 255).
  codec::VipsImagePtr eight;
  if (file->bitsPerSample == 16) {
    VipsImage* scaled = nullptr;
    if (vips_linear1(loaded.get(), &scaled, 1.0 / 257.0, 0.5, "uchar", TRUE, nullptr) != 0) {
      return fail("cannot convert the samples to 8 bits (" + codec::LibraryMessage() + ")");
    }
    eight.reset(scaled);
  }
  std::vector<std::uint8_t> bgra;
  if (format == "JPEG" && jpegPixels == JpegPixels::kDirect &&
      codec::DecodesJpegBgra(vips_image_get_bands(loaded.get()), file->bitsPerSample)) {
    // libjpeg-turbo decodes into Bgra32 itself: no row is converted after.
    bgra = codec::PixelRoom(std::size_t(width) * std::size_t(height) * 4);
    std::string why;
    if (!codec::DecodeJpegBgra(bytes, size, width, height, threads, &bgra, &why)) {
      return fail(codec::JpegDecodingFailed(why));
    }
  } else if (!codec::ReadPixels(eight ? eight.get() : loaded.get(), &bgra)) {
    return fail(codec::DecodingFailed(format));
  }
  image->width = width;
  image->height = height;
  image->bgra = std::move(bgra);
  image->file = std::move(file);
  return true;
}

std::vector<std::uint8_t> Encode(Image image, FileFormat format, int jpegQuality,
                                 std::string* error, JpegPixels jpegPixels, unsigned threads) {
  codec::InitialiseOnce();
  auto fail = [&](const std::string& cause) {
    if (error != nullptr) *error = cause;
    return std::vector<std::uint8_t>{};
  };
  if (!codec::Writes(format)) return fail("this build does not write that format");
  const std::shared_ptr<const FileInfo> file = image.file;
  if (file != nullptr) {
    if (const std::string problem = codec::PagesProblem(file->pages, format); !problem.empty()) {
      return fail(problem);
    }
  }
  const Channels channels = ChannelsOf(image, format);
  // What libvips leaves out is mended in the container after.
  std::string cause;
  std::vector<std::uint8_t> finished;
  if (format == FileFormat::kJpeg) {
    std::vector<std::uint8_t> written;
    if (jpegPixels == JpegPixels::kDirect) {
      // libvips writes the head, for a stand-in; libjpeg-turbo codes the
      // picture after it from Bgra32, in the input's chroma form.
      if (!JpegHead(image, channels, jpegQuality, &written)) return fail(LibraryMessage());
      JpegCoding coding{jpegQuality, channels.grey, 1, 1,
                        file != nullptr && file->jpeg.progressive};
      if (file != nullptr && !channels.grey) {
        coding.lumaH = file->jpeg.lumaH;
        coding.lumaV = file->jpeg.lumaV;
      }
      if (!EncodeJpegBgra(image.bgra.data(), image.width, image.height, coding, threads,
                          &written, &cause)) {
        return fail("cannot code the JPEG picture (" + cause + ")");
      }
    } else {
      const PackedSource source{image.bgra.data(), image.width, channels};
      const VipsImagePtr out = WrapImage(image, &source, format);
      if (!out || !SaveJpeg(out.get(), file.get(), jpegQuality, ReservedSize(image, channels),
                            &written)) {
        return fail(LibraryMessage());
      }
    }
    finished = FinishContainer(std::move(written), format, file.get(), &cause);
  } else {
    const PackedSource source{image.bgra.data(), image.width, channels};
    const VipsImagePtr out = WrapImage(image, &source, format);
    if (!out) return fail(LibraryMessage());
    void* buffer = nullptr;
    std::size_t length = 0;
    if (!Save(out.get(), format, file.get(), jpegQuality, &buffer, &length)) {
      return fail(LibraryMessage());
    }
    std::unique_ptr<std::uint8_t, void (*)(void*)> owned(static_cast<std::uint8_t*>(buffer),
                                                         g_free);
    finished = FinishContainer(owned.get(), length, format, file.get(), &cause);
  }
  if (finished.empty()) return fail(cause);
  return finished;
}

}  // namespace

bool DecodeImageThroughLibrary(const std::uint8_t* bytes, std::size_t size, Image* image,
                               std::string* error) {
  return Decode(bytes, size, image, error, JpegPixels::kThroughRows, 1);
}

std::vector<std::uint8_t> EncodeImageThroughLibrary(Image image, FileFormat format,
                                                    int jpegQuality, std::string* error) {
  return Encode(std::move(image), format, jpegQuality, error, JpegPixels::kThroughRows, 1);
}

}  // namespace codec

void StartImageLibrary() {
  // libvips looks for its modules under $VIPSHOME/lib when that is set; a
  // path with no folder under it makes it load none.
  const bool chosen = std::getenv("VIPSHOME") != nullptr;
  if (!chosen) setenv("VIPSHOME", "/dev/null", 1);
  codec::InitialiseOnce();
  if (!chosen) unsetenv("VIPSHOME");
}

bool DecodeImage(const std::uint8_t* bytes, std::size_t size, Image* image, std::string* error,
                 unsigned threads) {
  return codec::Decode(bytes, size, image, error, codec::JpegPixels::kDirect, threads);
}

std::vector<std::uint8_t> EncodeImage(Image image, FileFormat format, int jpegQuality,
                                      std::string* error, unsigned threads) {
  return codec::Encode(std::move(image), format, jpegQuality, error, codec::JpegPixels::kDirect,
                       threads);
}

}  // namespace wbhost
