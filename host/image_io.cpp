#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <filesystem>

#include "host/image.h"
#include "host/safe_output.h"
#include "stb_image.h"
#include "stb_image_write.h"

namespace wbhost {
namespace {

std::string LowerExtension(const std::string& path) {
  const auto dot = path.find_last_of('.');
  const auto slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// RGBA <-> BGRA: the same swap both ways.
void SwapRedBlue(std::vector<std::uint8_t>& pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
}

// What the first bytes of a file say it is. TGA has no signature: a file that
// matches none of these is tried as TGA.
struct Signature {
  const char* name;
  bool supported;
  std::size_t offset;
  const char* bytes;
  std::size_t length;
};
constexpr Signature kSignatures[] = {
    {"PNG", true, 0, "\x89PNG\r\n\x1a\n", 8},
    {"JPEG", true, 0, "\xff\xd8\xff", 3},
    {"BMP", true, 0, "BM", 2},
    {"GIF", false, 0, "GIF8", 4},
    {"WebP", false, 8, "WEBP", 4},
    {"TIFF", false, 0, "II*\0", 4},
    {"TIFF", false, 0, "MM\0*", 4},
    {"Photoshop", false, 0, "8BPS", 4},
    {"QOI", false, 0, "qoif", 4},
    {"HEIF/AVIF", false, 4, "ftyp", 4},
    {"PDF", false, 0, "%PDF", 4},
};

const Signature* Sniff(const unsigned char* head, std::size_t size) {
  for (const Signature& s : kSignatures) {
    if (size >= s.offset + s.length && std::memcmp(head + s.offset, s.bytes, s.length) == 0) {
      return &s;
    }
  }
  return nullptr;
}

// stb_image reads through these callbacks so that the host can tell when a
// decoder asks for bytes past the end of the file: stb_image itself pads a
// short file with zeros and may report success on a truncated BMP or TGA.
struct FileSource {
  std::FILE* file = nullptr;
  bool readPastEnd = false;
};

int ReadCallback(void* user, char* data, int size) {
  auto* source = static_cast<FileSource*>(user);
  const std::size_t n = std::fread(data, 1, static_cast<std::size_t>(size), source->file);
  if (n == 0 && size > 0) source->readPastEnd = true;
  return static_cast<int>(n);
}

void SkipCallback(void* user, int n) {
  auto* source = static_cast<FileSource*>(user);
  std::fseek(source->file, n, SEEK_CUR);
}

int EofCallback(void* user) {
  auto* source = static_cast<FileSource*>(user);
  return std::feof(source->file) ? 1 : 0;
}

constexpr stbi_io_callbacks kCallbacks = {ReadCallback, SkipCallback, EofCallback};

constexpr std::size_t kHeadSize = 32;

std::uint32_t Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t Le32(const unsigned char* p) {
  return Le16(p) | (static_cast<std::uint32_t>(Le16(p + 2)) << 16);
}
std::uint32_t Be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// Width and height from the header of a PNG, BMP or TGA file (a file with no
// signature counts as TGA when its header is plausible). False for JPEG,
// whose size sits behind a chain of markers, and for anything unrecognised.
bool HeaderSize(const Signature* signature, const unsigned char* head, std::size_t size,
                std::int64_t* width, std::int64_t* height) {
  const std::string name = signature != nullptr ? signature->name : "";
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
  if (signature == nullptr && size >= 18) {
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

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string Reason() {
  const char* why = stbi_failure_reason();
  return why != nullptr ? why : "unknown reason";
}

}  // namespace

bool ReadImage(const std::string& path, Image* image, std::string* error) {
  auto fail = [&](const std::string& cause) {
    *error = path + ": " + cause;
    return false;
  };
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return fail("is a folder, not an image file");
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    return fail(errno == ENOENT ? std::string("no such file") : std::strerror(errno));
  }

  unsigned char head[kHeadSize] = {};
  const std::size_t headSize = std::fread(head, 1, sizeof head, file.get());
  if (headSize == 0) return fail(std::ferror(file.get()) ? "cannot read the file" : "empty file");
  const Signature* signature = Sniff(head, headSize);
  if (signature != nullptr && !signature->supported) {
    return fail(std::string("unsupported format: a ") + signature->name +
                " image (reads PNG, JPEG, BMP and TGA)");
  }

  // The size, from the header where it is easy to find, so that an empty or
  // oversized image gets its own message whatever the decoder makes of it.
  std::int64_t width = 0, height = 0;
  const bool sized = HeaderSize(signature, head, headSize, &width, &height);
  FileSource source{file.get()};
  int infoWidth = 0, infoHeight = 0, channels = 0;
  std::rewind(file.get());
  bool known = false;
  if (!sized || (width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide)) {
    known = stbi_info_from_callbacks(&kCallbacks, &source, &infoWidth, &infoHeight, &channels);
    if (known && !sized) {
      width = infoWidth;
      height = infoHeight;
    }
  }
  if (!known && !sized) {
    if (signature == nullptr) return fail("unsupported format: not a PNG, JPEG, BMP or TGA image");
    return fail(std::string("corrupt ") + signature->name + " image (" + Reason() + ")");
  }
  const std::string format = signature != nullptr ? signature->name : "TGA";
  if (width <= 0 || height <= 0) {
    return fail("the image has no pixels (" + std::to_string(width) + "x" +
                std::to_string(height) + ")");
  }
  if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) {
    return fail("image too large (" + std::to_string(width) + "x" + std::to_string(height) +
                "; the limit is " + std::to_string(kMaxSide) + " pixels a side and " +
                std::to_string(kMaxPixels / (1024 * 1024)) + " Mi pixels in all)");
  }
  if (!known) return fail("corrupt " + format + " image (" + Reason() + ")");

  std::rewind(file.get());
  source.readPastEnd = false;
  int w = 0, h = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_callbacks(&kCallbacks, &source, &w, &h, &channels, 4), stbi_image_free);
  // A decoder that wanted bytes past the end, or failed having read up to it,
  // met a file cut short.
  if (source.readPastEnd) return fail("truncated " + format + " image: the file ends early");
  if (!pixels && std::feof(file.get())) {
    return fail("truncated or corrupt " + format + " image: the data runs out before the image (" +
                Reason() + ")");
  }
  if (!pixels) return fail("corrupt " + format + " image (" + Reason() + ")");
  if (w != width || h != height) return fail("corrupt " + format + " image (inconsistent size)");

  image->width = w;
  image->height = h;
  const stbi_uc* rgba = pixels.get();
  image->bgra.assign(rgba, rgba + std::size_t{4} * static_cast<std::size_t>(w) *
                                      static_cast<std::size_t>(h));
  SwapRedBlue(image->bgra);
  return true;
}

bool FormatFromFileName(const std::string& path, FileFormat* format) {
  const std::string ext = LowerExtension(path);
  if (ext == "png") {
    *format = FileFormat::kPng;
  } else if (ext == "jpg" || ext == "jpeg") {
    *format = FileFormat::kJpeg;
  } else if (ext == "bmp") {
    *format = FileFormat::kBmp;
  } else {
    return false;
  }
  return true;
}

std::vector<std::uint8_t> EncodeImage(const Image& image, FileFormat format, int jpegQuality) {
  std::vector<std::uint8_t> rgba = image.bgra;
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
  }
  if (!ok) bytes.clear();
  return bytes;
}

WriteResult WriteImage(const std::string& path, const Image& image, int jpegQuality,
                       bool replace, std::string* error) {
  FileFormat format;
  if (!FormatFromFileName(path, &format)) {
    *error = path + ": unsupported output format (use .png, .jpg or .bmp)";
    return WriteResult::kFailed;
  }
  // The temporary file first: a folder that cannot take the output fails
  // before the work of encoding, and an interrupt while encoding removes it.
  OutputFile file;
  if (!file.Open(path, error)) return WriteResult::kFailed;
  const std::vector<std::uint8_t> bytes = EncodeImage(image, format, jpegQuality);
  if (bytes.empty()) {
    *error = path + ": cannot encode the image";
    return WriteResult::kFailed;
  }
  if (!file.Write(bytes.data(), bytes.size(), error)) return WriteResult::kFailed;
  return file.Commit(replace, error);
}

}  // namespace wbhost
