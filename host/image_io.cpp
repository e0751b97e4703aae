#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <filesystem>

#include "host/image.h"
#include "stb_image.h"
#include "stb_image_write.h"

#if defined(_WIN32)
#include <windows.h>
#include <process.h>
#else
#include <unistd.h>
#endif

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

  unsigned char head[16] = {};
  const std::size_t headSize = std::fread(head, 1, sizeof head, file.get());
  if (headSize == 0) return fail(std::ferror(file.get()) ? "cannot read the file" : "empty file");
  const Signature* signature = Sniff(head, headSize);
  if (signature != nullptr && !signature->supported) {
    return fail(std::string("unsupported format: a ") + signature->name +
                " image (reads PNG, JPEG, BMP and TGA)");
  }

  FileSource source{file.get()};
  std::rewind(file.get());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_callbacks(&kCallbacks, &source, &width, &height, &channels)) {
    if (signature == nullptr) return fail("unsupported format: not a PNG, JPEG, BMP or TGA image");
    return fail(std::string("corrupt ") + signature->name + " image (" + Reason() + ")");
  }
  const std::string format = signature != nullptr ? signature->name : "TGA";
  if (width <= 0 || height <= 0) {
    return fail("the image has no pixels (" + std::to_string(width) + "x" +
                std::to_string(height) + ")");
  }
  if (width > kMaxSide || height > kMaxSide ||
      std::int64_t{width} * std::int64_t{height} > kMaxPixels) {
    return fail("image too large (" + std::to_string(width) + "x" + std::to_string(height) +
                "; the limit is " + std::to_string(kMaxSide) + " pixels a side and " +
                std::to_string(kMaxPixels / (1024 * 1024)) + " Mi pixels in all)");
  }

  std::rewind(file.get());
  source.readPastEnd = false;
  int w = 0, h = 0;
  stbi_uc* rgba = stbi_load_from_callbacks(&kCallbacks, &source, &w, &h, &channels, 4);
  if (rgba == nullptr) {
    return fail("corrupt or truncated " + format + " image (" + Reason() + ")");
  }
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(rgba, stbi_image_free);
  if (source.readPastEnd) return fail("truncated " + format + " image: the file ends early");
  if (w != width || h != height) return fail("corrupt " + format + " image (size changed)");

  image->width = w;
  image->height = h;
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

bool WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes,
                         std::string* error) {
  // A name of our own beside the target: same folder, so the rename cannot
  // cross file systems; process id and a counter, so that parallel writers
  // never share one.
  static std::atomic<unsigned> counter{0};
#if defined(_WIN32)
  const unsigned long pid = static_cast<unsigned long>(_getpid());
#else
  const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  const std::string temp =
      path + ".tmp-" + std::to_string(pid) + "-" + std::to_string(counter.fetch_add(1));
  auto fail = [&](const std::string& cause) {
    std::remove(temp.c_str());
    *error = path + ": cannot write (" + cause + ")";
    return false;
  };
  std::FILE* file = std::fopen(temp.c_str(), "wb");
  if (file == nullptr) return fail(std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                       std::fflush(file) == 0;
  const int writeErrno = errno;
  if (std::fclose(file) != 0 || !written) return fail(std::strerror(written ? errno : writeErrno));
#if defined(_WIN32)
  if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return fail("cannot rename the temporary file, error " + std::to_string(GetLastError()));
  }
#else
  if (std::rename(temp.c_str(), path.c_str()) != 0) return fail(std::strerror(errno));
#endif
  return true;
}

bool WriteImage(const std::string& path, const Image& image, int jpegQuality, std::string* error) {
  FileFormat format;
  if (!FormatFromFileName(path, &format)) {
    *error = path + ": unsupported output format (use .png, .jpg or .bmp)";
    return false;
  }
  const std::vector<std::uint8_t> bytes = EncodeImage(image, format, jpegQuality);
  if (bytes.empty()) {
    *error = path + ": cannot encode the image";
    return false;
  }
  return WriteFileAtomically(path, bytes, error);
}

}  // namespace wbhost
