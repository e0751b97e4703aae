// Image files: reading bytes from files and standard input, writing them
// safely, output formats by name, and orientation. Decoding and encoding are
// the codec back end's (image_codec_*.cpp).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>

#include "host/lib/image.h"
#include "host/codecs/image_codec.h"
#include "host/lib/output_names.h"
#include "host/lib/paths.h"
#include "host/lib/safe_output.h"
#include "host/lib/streams.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace wbhost {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads from a stream until `bytes` holds `wanted` bytes or the stream ends.
// False on a read error.
bool ReadUpTo(std::FILE* file, std::vector<std::uint8_t>* bytes, std::size_t wanted) {
  while (bytes->size() < wanted) {
    const std::size_t used = bytes->size();
    // Room grows by doubling (from 64 KiB), never past what is wanted, and
    // within the capacity reserved while there is some: a buffer moved to a
    // larger one holds both for a while.
    std::size_t room = std::min(wanted, std::max(used * 2, std::size_t{1} << 16));
    if (room > bytes->capacity() && bytes->capacity() > used) room = bytes->capacity();
    bytes->resize(room);
    const std::size_t n = std::fread(bytes->data() + used, 1, bytes->size() - used, file);
    bytes->resize(used + n);
    if (n == 0) return !std::ferror(file);
  }
  return true;
}

std::string TooLarge() {
  return "larger than the " + std::to_string(kMaxFileBytes >> 30) +
         " GiB the host reads";
}

void BinaryMode(std::FILE* stream) {
#if defined(_WIN32)
  _setmode(_fileno(stream), _O_BINARY);
#else
  (void)stream;
#endif
}

}  // namespace

namespace codec {

std::string SniffFormat(const std::uint8_t* bytes, std::size_t size) {
  struct Signature {
    const char* name;
    std::size_t offset;
    const char* bytes;
    std::size_t length;
  };
  static constexpr Signature kSignatures[] = {
      {"PNG", 0, "\x89PNG\r\n\x1a\n", 8},
      {"JPEG", 0, "\xff\xd8\xff", 3},
      {"BMP", 0, "BM", 2},
      {"GIF", 0, "GIF8", 4},
      {"WebP", 8, "WEBP", 4},
      {"TIFF", 0, "II*\0", 4},
      {"TIFF", 0, "MM\0*", 4},
      {"Photoshop", 0, "8BPS", 4},
      {"QOI", 0, "qoif", 4},
      {"HEIF", 4, "ftyp", 4},
      {"PDF", 0, "%PDF", 4},
  };
  for (const Signature& s : kSignatures) {
    if (size >= s.offset + s.length && std::memcmp(bytes + s.offset, s.bytes, s.length) == 0) {
      return s.name;
    }
  }
  return "";
}

std::string SizeProblem(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) {
    return "the image has no pixels (" + std::to_string(width) + "x" + std::to_string(height) + ")";
  }
  if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) {
    // Whole pixels: a total just past the limit shown in Mi would equal it.
    // The total only where both sides are within kMaxSide: a header may give
    // sides whose product does not fit in 64 bits.
    const bool sidesFit = width <= kMaxSide && height <= kMaxSide;
    return "image too large (" + std::to_string(width) + "x" + std::to_string(height) +
           (sidesFit ? ", " + std::to_string(width * height) + " pixels" : std::string()) +
           "; the limit is " + std::to_string(kMaxSide) + " pixels a side and " +
           std::to_string(kMaxPixels) + " pixels (" + std::to_string(kMaxPixels / (1024 * 1024)) +
           " Mi) in all)";
  }
  return "";
}

}  // namespace codec

std::string ReadableFormats() { return codec::ReadableFormats(); }
std::string WritableExtensions() { return codec::WritableExtensions(); }

bool ReadImage(const std::filesystem::path& input, Image* image, std::string* error,
               unsigned threads) {
  const std::string path = TextOf(input);
  const bool standardInput = path == kStandardStream;
  auto fail = [&](const std::string& cause) {
    *error = (standardInput ? std::string("standard input") : path) + ": " + cause;
    return false;
  };
  std::FILE* stream = stdin;
  std::unique_ptr<std::FILE, FileCloser> file;
  std::optional<std::uintmax_t> fileSize;  // a regular file's
  if (standardInput) {
    BinaryMode(stdin);
  } else {
    std::error_code ec;
    const std::filesystem::path name = PathOf(path);
    if (std::filesystem::is_directory(name, ec)) return fail("is a folder, not an image file");
#if defined(_WIN32)
    file.reset(_wfopen(name.c_str(), L"rb"));
#else
    file.reset(std::fopen(name.c_str(), "rb"));
#endif
    if (!file) return fail(errno == ENOENT ? std::string("no such file") : std::strerror(errno));
    stream = file.get();
    if (std::filesystem::is_regular_file(name, ec)) {
      const std::uintmax_t size = std::filesystem::file_size(name, ec);
      if (!ec) fileSize = size;
    }
  }
  const char* cannotRead = standardInput ? "cannot read standard input" : "cannot read the file";
  // The first bytes say the format: one not read here is refused before the
  // rest is read (an endless stream included).
  std::vector<std::uint8_t> bytes;
  if (!ReadUpTo(stream, &bytes, codec::kSniffBytes)) return fail(cannotRead);
  if (bytes.empty()) return fail(standardInput ? "nothing on standard input" : "empty file");
  if (const std::string problem = codec::FormatProblem(bytes.data(), bytes.size());
      !problem.empty()) {
    return fail(problem);
  }
  // A regular file says its size: one too large is refused unread. (A
  // device or a pipe says nothing, and is read up to the limit.)
  if (fileSize && *fileSize > kMaxFileBytes) return fail(TooLarge());
  // The rest, up to the limit; then one byte more says it was passed. The
  // room for all of it is taken first, so that the buffer never moves (and
  // is never held twice) as it grows: a regular file's size and one byte to
  // see its end, or the limit for a stream of unknown length. (Pages of it
  // are only used as they are filled. A 32-bit process, whose addresses
  // would run short with the limit taken, and one where it cannot be taken
  // at once, let the room grow as the stream comes.)
  try {
    constexpr bool kWideAddresses = sizeof(void*) >= 8;
    if (fileSize) {
      bytes.reserve(std::max(static_cast<std::size_t>(*fileSize) + 1, bytes.size()));
    } else if (kWideAddresses) {
      try {
        bytes.reserve(static_cast<std::size_t>(kMaxFileBytes));
      } catch (const std::bad_alloc&) {  // then the room grows as the stream comes
      }
    }
    if (!ReadUpTo(stream, &bytes, static_cast<std::size_t>(kMaxFileBytes))) {
      return fail(cannotRead);
    }
  } catch (const std::bad_alloc&) {
    return fail("not enough memory to read it (" + std::to_string(bytes.size() >> 20) +
                " MiB read)");
  }
  if (bytes.size() == kMaxFileBytes && std::fgetc(stream) != EOF) return fail(TooLarge());
  std::string cause;
  if (!DecodeImage(bytes.data(), bytes.size(), image, &cause, threads)) return fail(cause);
  return true;
}

bool FormatFromName(const std::string& name, FileFormat* format) {
  const std::string n = Lower(name);
  FileFormat f;
  if (n == "png") {
    f = FileFormat::kPng;
  } else if (n == "jpg" || n == "jpeg") {
    f = FileFormat::kJpeg;
  } else if (n == "tif" || n == "tiff") {
    f = FileFormat::kTiff;
  } else if (n == "webp") {
    f = FileFormat::kWebp;
  } else if (n == "bmp") {
    f = FileFormat::kBmp;
  } else {
    return false;
  }
  if (!codec::Writes(f)) return false;
  *format = f;
  return true;
}

bool FormatFromFileName(const std::string& path, FileFormat* format) {
  return FormatFromName(FileExtension(path), format);
}

bool WriteStandardOutput(const std::vector<std::uint8_t>& bytes, std::string* error) {
  BinaryMode(stdout);
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0) {
    *error = std::string("standard output: cannot write (") + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

WriteResult WriteImageAs(const std::filesystem::path& output, Image image, FileFormat format,
                         int jpegQuality, bool replace, std::string* error) {
  const std::string path = TextOf(output);
  const bool toStream = path == kStandardStream;
  const std::string shown = toStream ? "standard output" : path;
  // The temporary file first: a folder that cannot take the output fails
  // before the work of encoding, and an interrupt while encoding removes it.
  OutputFile file;
  if (!toStream && !file.Open(path, error)) return WriteResult::kFailed;
  std::string cause;
  const std::vector<std::uint8_t> bytes =
      EncodeImage(std::move(image), format, jpegQuality, &cause);
  if (bytes.empty()) {
    *error = shown + ": cannot encode the image" + (cause.empty() ? "" : " (" + cause + ")");
    return WriteResult::kFailed;
  }
  if (toStream) return WriteStandardOutput(bytes, error) ? WriteResult::kWritten : WriteResult::kFailed;
  if (!file.Write(bytes.data(), bytes.size(), error)) return WriteResult::kFailed;
  return file.Commit(replace, error);
}

WriteResult WriteImage(const std::filesystem::path& output, Image image, int jpegQuality,
                       bool replace, std::string* error) {
  const std::string path = TextOf(output);
  FileFormat format;
  if (!FormatFromFileName(path, &format)) {
    *error = path + ": unsupported output format (use " + WritableExtensions() + ")";
    return WriteResult::kFailed;
  }
  return WriteImageAs(output, std::move(image), format, jpegQuality, replace, error);
}

Image FirstPage(const Image& image) {
  if (!image.file || image.file->pages.count <= 1) return image;
  Image first;
  first.width = image.width;
  first.height = image.file->pages.pageHeight;
  first.bgra.assign(image.bgra.begin(),
                    image.bgra.begin() + std::ptrdiff_t{4} * image.width * first.height);
  auto file = std::make_shared<FileInfo>(*image.file);
  file->pages = Pages{};
  file->pages.pageHeight = first.height;
  first.file = std::move(file);
  return first;
}

std::string MetadataLeftOut(const Image& image, FileFormat format) {
  // An output that is not written leaves nothing out.
  if (!image.file || !codec::PagesProblem(image.file->pages, format).empty()) return "";
  return codec::MetadataLeftOut(image, format);
}

Image Upright(const Image& image, int orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const std::int32_t w = image.width, h = image.height;
  const bool swap = orientation >= 5;
  Image out;
  out.width = swap ? h : w;
  out.height = swap ? w : h;
  out.file = image.file;
  out.bgra.resize(image.bgra.size());
  for (std::int32_t y = 0; y < out.height; ++y) {
    for (std::int32_t x = 0; x < out.width; ++x) {
      // The stored pixel shown at (x, y).
      std::int32_t sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;                  // mirrored left to right
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;  // turned half round
        case 4: sy = h - 1 - y; break;                  // mirrored top to bottom
        case 5: sx = y; sy = x; break;                  // transposed
        case 6: sx = y; sy = h - 1 - x; break;          // stored a quarter turn anticlockwise
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;  // transversed
        case 8: sx = w - 1 - y; sy = x; break;          // stored a quarter turn clockwise
      }
      std::memcpy(&out.bgra[std::size_t{4} * (std::size_t(y) * out.width + x)],
                  &image.bgra[std::size_t{4} * (std::size_t(sy) * w + sx)], 4);
    }
  }
  return out;
}

}  // namespace wbhost
