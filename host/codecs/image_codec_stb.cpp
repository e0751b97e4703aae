// The minimal codec back end of the Windows host program, which exists to
// drive the DLL end to end on the project's own test files: stb_image and
// stb_image_write (Debian's libstb-dev). It reads PNG, JPEG, BMP and TGA and
// writes PNG, JPEG and BMP, always as RGBA, and keeps no metadata.
#include <algorithm>
#include <cstring>
#include <memory>

#include "host/codecs/image_codec.h"
#include "stb_image.h"
#include "stb_image_write.h"

namespace wbhost {
namespace {

// RGBA <-> BGRA: the same swap both ways.
void SwapRedBlue(std::vector<std::uint8_t>& pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
}

// stb_image reads through these callbacks so that the host can tell when a
// decoder asks for bytes past the end of the file: stb_image itself pads a
// short file with zeros and may report success on a truncated BMP or TGA.
struct Source {
  const std::uint8_t* bytes;
  std::size_t size;
  std::size_t at = 0;
  bool readPastEnd = false;
};

int ReadCallback(void* user, char* data, int size) {
  auto* source = static_cast<Source*>(user);
  const std::size_t n = std::min(static_cast<std::size_t>(size), source->size - source->at);
  std::memcpy(data, source->bytes + source->at, n);
  source->at += n;
  if (n == 0 && size > 0) source->readPastEnd = true;
  return static_cast<int>(n);
}

void SkipCallback(void* user, int n) {
  auto* source = static_cast<Source*>(user);
  if (n < 0) {
    source->at -= std::min(source->at, static_cast<std::size_t>(-static_cast<long long>(n)));
  } else {
    source->at += std::min(source->size - source->at, static_cast<std::size_t>(n));
  }
}

int EofCallback(void* user) {
  auto* source = static_cast<Source*>(user);
  return source->at >= source->size ? 1 : 0;
}

constexpr stbi_io_callbacks kCallbacks = {ReadCallback, SkipCallback, EofCallback};

std::uint32_t Le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
  return Le16(p) | (static_cast<std::uint32_t>(Le16(p + 2)) << 16);
}
std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// Width and height from the header of a PNG, BMP or TGA file (a file with no
// signature counts as TGA when its header is plausible). False for JPEG,
// whose size sits behind a chain of markers, and for anything unrecognised.
bool HeaderSize(const std::string& name, const std::uint8_t* head, std::size_t size,
                std::int64_t* width, std::int64_t* height) {
  if (name == "PNG") {
    if (size < 24 || std::memcmp(head + 12, "IHDR", 4) != 0) return false;
    *width = Be32(head + 16);
    *height = Be32(head + 20);
    return true;
  }
  if (name == "BMP") {
    if (size < 26) return false;
    const std::uint32_t header = Le32(head + 14);
    if (header == 12) {
      *width = Le16(head + 18);
      *height = Le16(head + 20);
    } else if (header >= 40) {
      *width = static_cast<std::int32_t>(Le32(head + 18));
      // Negative height: rows stored top first.
      *height = static_cast<std::int32_t>(Le32(head + 22));
      if (*height < 0) *height = -*height;
    } else {
      return false;
    }
    return true;
  }
  if (name.empty() && size >= 18) {
    const unsigned colourMapType = head[1], imageType = head[2], bits = head[16];
    const bool plausible = colourMapType <= 1 &&
                           (imageType == 1 || imageType == 2 || imageType == 3 ||
                            imageType == 9 || imageType == 10 || imageType == 11) &&
                           (bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32);
    if (!plausible) return false;
    *width = Le16(head + 12);
    *height = Le16(head + 14);
    return true;
  }
  return false;
}

std::string Reason() {
  const char* why = stbi_failure_reason();
  return why != nullptr ? why : "unknown reason";
}

}  // namespace

namespace codec {

std::string MetadataLeftOut(const Image&, FileFormat) { return ""; }  // no file read has any
std::string PagesProblem(const Pages&, FileFormat) { return ""; }  // every file read has one
bool Writes(FileFormat format) {
  return format == FileFormat::kPng || format == FileFormat::kJpeg || format == FileFormat::kBmp;
}
std::string ReadableFormats() { return "PNG, JPEG, BMP or TGA"; }
std::string WritableExtensions() { return ".png, .jpg or .bmp"; }

std::string FormatProblem(const std::uint8_t* bytes, std::size_t size) {
  const std::string name = SniffFormat(bytes, size);
  if (name == "PNG" || name == "JPEG" || name == "BMP") return "";
  if (!name.empty()) {
    return "unsupported format: a " + name + " image (reads " + ReadableFormats() + ")";
  }
  // No signature: a TGA file, when its header is plausible.
  std::int64_t width = 0, height = 0;
  if (size < 18 || HeaderSize(name, bytes, size, &width, &height)) return "";
  return "unsupported format: not a " + ReadableFormats() + " image";
}

const std::vector<std::string>& ReadableExtensions() {
  static const std::vector<std::string> extensions = {"png", "jpg", "jpeg", "bmp", "tga"};
  return extensions;
}

}  // namespace codec

bool DecodeImage(const std::uint8_t* bytes, std::size_t size, Image* image, std::string* error,
                 unsigned /*threads: one here*/) {
  auto fail = [&](const std::string& cause) {
    *error = cause;
    return false;
  };
  std::string name = codec::SniffFormat(bytes, size);
  if (!name.empty() && name != "PNG" && name != "JPEG" && name != "BMP") {
    return fail("unsupported format: a " + name + " image (reads " + codec::ReadableFormats() +
                ")");
  }

  // The size, from the header where it is easy to find, so that an empty or
  // oversized image gets its own message whatever the decoder makes of it.
  std::int64_t width = 0, height = 0;
  const bool sized = HeaderSize(name, bytes, size, &width, &height);
  Source source{bytes, size};
  int infoWidth = 0, infoHeight = 0, channels = 0;
  bool known = false;
  if (!sized || (width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide)) {
    known = stbi_info_from_callbacks(&kCallbacks, &source, &infoWidth, &infoHeight, &channels);
    if (known && !sized) {
      width = infoWidth;
      height = infoHeight;
    }
  }
  if (!known && !sized) {
    if (name.empty()) {
      return fail("unsupported format: not a " + codec::ReadableFormats() + " image");
    }
    return fail("truncated or corrupt " + name + " image (" + Reason() + ")");
  }
  if (name.empty()) name = "TGA";
  if (const std::string problem = codec::SizeProblem(width, height); !problem.empty()) {
    return fail(problem);
  }
  if (!known) return fail("truncated or corrupt " + name + " image (" + Reason() + ")");

  source = Source{bytes, size};
  int w = 0, h = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_callbacks(&kCallbacks, &source, &w, &h, &channels, 4), stbi_image_free);
  // A decoder that wanted bytes past the end, or failed having read up to it,
  // met a file cut short.
  if (source.readPastEnd || (!pixels && source.at >= source.size)) {
    return fail("truncated or corrupt " + name + " image: the file ends early");
  }
  if (!pixels) return fail("truncated or corrupt " + name + " image (" + Reason() + ")");
  if (w != width || h != height) {
    return fail("truncated or corrupt " + name + " image (inconsistent size)");
  }

  image->width = w;
  image->height = h;
  const stbi_uc* rgba = pixels.get();
  image->bgra.assign(rgba, rgba + std::size_t{4} * static_cast<std::size_t>(w) *
                                      static_cast<std::size_t>(h));
  SwapRedBlue(image->bgra);
  auto file = std::make_shared<FileInfo>();
  file->formatName = name;
  file->format = name == "JPEG" ? FileFormat::kJpeg : name == "BMP" ? FileFormat::kBmp
                                                                    : FileFormat::kPng;
  file->grey = channels <= 2;
  file->alpha = channels == 2 || channels == 4;
  image->file = std::move(file);
  return true;
}

void StartImageLibrary() {}  // nothing to start

std::vector<std::uint8_t> EncodeImage(Image image, FileFormat format, int jpegQuality,
                                      std::string* error, unsigned /*threads: one here*/) {
  std::vector<std::uint8_t>& rgba = image.bgra;
  SwapRedBlue(rgba);
  std::vector<std::uint8_t> bytes;
  auto append = [](void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* p = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), p, p + size);
  };
  int ok = 0;
  switch (format) {
    case FileFormat::kPng:
      ok = stbi_write_png_to_func(append, &bytes, image.width, image.height, 4, rgba.data(),
                                  image.width * 4);
      break;
    case FileFormat::kJpeg:
      ok = stbi_write_jpg_to_func(append, &bytes, image.width, image.height, 4, rgba.data(),
                                  jpegQuality);
      break;
    case FileFormat::kBmp:
      ok = stbi_write_bmp_to_func(append, &bytes, image.width, image.height, 4, rgba.data());
      break;
    default:
      if (error != nullptr) *error = "this build does not write that format";
      return {};
  }
  if (!ok) bytes.clear();
  return bytes;
}

}  // namespace wbhost
