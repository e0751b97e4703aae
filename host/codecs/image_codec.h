// The codec back end: its entry points, and what the image file code shares
// with it. One of image_codec_vips.cpp (libvips, natively) and
// image_codec_stb.cpp (stb, in the Windows host) is built, and defines all
// of this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/lib/image.h"

namespace wbhost {

// Starts the image library with only the parts the host uses: libvips'
// loadable modules other than the HEIF reader's (ImageMagick, PDF,
// OpenSlide, JPEG XL: loaders blocked as unsafe for untrusted input, or of
// formats not read) are left unloaded, which saves some 25 ms a process and
// keeps their libraries out of it. It changes the environment for a moment:
// call it before any other thread runs, or not at all (the first decode or
// encode then starts the library with every module). A VIPSHOME the user
// set is left alone, and then so are the modules.
void StartImageLibrary();

// Decodes the bytes of an image file into Bgra32. Grey is spread to B, G and
// R; alpha is kept in byte 3 (255 when the file has none); 16-bit samples are
// rounded to 8 bits. Every frame of an animation and every page of a
// multi-page file is decoded, stacked top to bottom (FileInfo::pages). Damaged files (a bad checksum, a broken compressed
// stream, palette indices past the palette, a truncated file) are refused.
// On failure returns false and sets *error to the cause: of another format,
// corrupt, truncated, has no pixels, or is larger than the limit. `threads`
// is how many the decoder may use: a large JPEG is then decoded in parts of
// rows side by side.
bool DecodeImage(const std::uint8_t* bytes, std::size_t size, Image* image, std::string* error,
                 unsigned threads = 1);

// Encodes an image into file bytes, with its file's metadata where the format
// can hold it. An image of several frames or pages is refused (with the
// reason) by a format that cannot hold them all. A grey input stays grey when all three channels are equal; an
// input with alpha keeps it (JPEG has none); jpegQuality (1 to 100) also sets
// WebP's. Empty on failure, with *error set when given. The image is taken
// by value: a caller done with it moves it in and saves a copy. `threads`
// is how many the encoder may use: a large JPEG is then coded in bands side
// by side, joined by restart markers (the same picture, a few bytes more).
std::vector<std::uint8_t> EncodeImage(Image image, FileFormat format, int jpegQuality,
                                      std::string* error = nullptr, unsigned threads = 1);

}  // namespace wbhost

namespace wbhost::codec {

// The format the first bytes of a file say it is ("PNG", "JPEG", "BMP",
// "GIF", "WebP", "TIFF", "Photoshop", "QOI", "HEIF", "PDF"), or empty.
std::string SniffFormat(const std::uint8_t* bytes, std::size_t size);

// Why an image of this size is refused ("" when it is not): no pixels, or
// larger than kMaxSide / kMaxPixels.
std::string SizeProblem(std::int64_t width, std::int64_t height);

// The back end's own lists, and whether it writes a format.
bool Writes(FileFormat format);
// What an output in this format leaves out of the image's file, for a note
// ("IPTC, the comment and the alpha channel"), or "" when it holds
// everything kept.
std::string MetadataLeftOut(const Image& image, FileFormat format);
// Why an image of several frames or pages cannot be written in this format
// (and what to write instead), or "".
std::string PagesProblem(const Pages& pages, FileFormat format);
std::string ReadableFormats();
std::string WritableExtensions();

// How many first bytes of a file FormatProblem needs to see.
constexpr std::size_t kSniffBytes = 32;

// Why a file whose first bytes are these is not one the back end reads
// ("unsupported format: ..."), or "" when it may be one. Only the first
// kSniffBytes bytes (or fewer, the whole of a shorter file) are looked at,
// so that nothing more of a file that can never be read is read at all.
std::string FormatProblem(const std::uint8_t* bytes, std::size_t size);

// The file name extensions (lower case, no dot) of the formats the back end
// reads: a folder's image files are those.
const std::vector<std::string>& ReadableExtensions();

}  // namespace wbhost::codec
