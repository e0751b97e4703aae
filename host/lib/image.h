// Images as the host program holds them: Bgra32, the plug-in's layout, and the
// files it reads and writes.
//
// Two codec back ends sit behind this interface: the native host reads and
// writes through libvips (image_codec_vips.cpp), which keeps a file's metadata;
// the Windows host, built only to drive the DLL end to end, has a minimal one
// (image_codec_stb.cpp) that keeps none. Everything else is common.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/lib/safe_output.h"

namespace wbhost {

enum class FileFormat { kPng, kJpeg, kTiff, kWebp, kBmp };

// What a file says beyond its pixel values, carried from an input to its
// output unchanged. Empty fields: the file had none.
struct Metadata {
  std::vector<std::uint8_t> exif;  // the EXIF block (orientation, camera, date, GPS...)
  std::vector<std::uint8_t> xmp;   // the XMP packet
  std::vector<std::uint8_t> icc;   // the ICC profile: what the stored values mean
  std::vector<std::uint8_t> iptc;  // IPTC / Photoshop resources
  double xResolution = 0;          // pixels per millimetre; 0: not given
  double yResolution = 0;
  std::string resolutionUnit;      // "in" or "cm" where the file said so
  bool resolutionGiven = false;    // the file stated a resolution (else none is written)
  std::string comment;             // a JPEG comment (COM) or a PNG "Comment" text
  // XMP too large for one JPEG segment: the rest of the packet, kept apart
  // (the main packet's xmpNote:HasExtendedXMP names it by its digest).
  std::vector<std::uint8_t> extendedXmp;
  std::string extendedXmpGuid;
  // A PNG's chunks that say how to show it (gAMA, cHRM, sRGB) and its text
  // (tEXt, zTXt, iTXt but XMP), whole as stored: type, data, CRC.
  std::vector<std::vector<std::uint8_t>> pngChunks;
  // The types of those a PNG checker refuses (a second gAMA, a bad length,
  // a text chunk with no keyword...), left out of every output.
  std::vector<std::string> invalidPngChunks;
  std::string iccName;  // the ICC profile's name in a PNG's iCCP chunk
  // EXIF tags too large to be kept (a block holds 64 KB at most).
  std::vector<std::string> exifTagsLeftOut;
  // The rest of the file's inventory: what it carries that no output keeps,
  // each named by its kind for the file's note ("a JPEG APP11 segment",
  // "MPF pictures after the JPEG's end", "PNG chunk bKGD"). What the reader
  // meets and does not know goes here, never nowhere.
  std::vector<std::string> unkept;
  // A PNG's chunks kept for a PNG output that stood after its image data
  // (private chunks safe to copy keep their side of it), whole as stored.
  std::vector<std::vector<std::uint8_t>> pngChunksAfterData;
};

// A JPEG's own form, kept when a JPEG is written from it.
struct JpegForm {
  bool known = false;  // the input was a JPEG
  // Luma's sampling factors against each chroma component's: 2 x 2 is
  // 4:2:0, 2 x 1 4:2:2, 1 x 2 4:4:0, 4 x 1 4:1:1; 1 x 1 is full chroma (also
  // written for any other form, the nearest that loses no chroma).
  int lumaH = 1, lumaV = 1;
  bool progressive = false;
};

// An animation's frames or a document's pages, stacked top to bottom in one
// image of pageHeight * pages rows. Every page is the same size.
struct Pages {
  int count = 1;
  int pageHeight = 0;        // rows per page (the image's height when count is 1)
  bool animation = false;    // frames shown in turn (GIF, WebP), not pages (TIFF)
  std::vector<int> delays;   // milliseconds per frame, as the file gave them
  int loop = 0;              // times to play; 0: for ever
};

// How an image was stored in the file it came from.
struct FileInfo {
  std::string formatName;        // "PNG", "JPEG", "TIFF", "WebP", "GIF", "HEIF"...
  FileFormat format = FileFormat::kPng;  // the format an output "like the input" is written in
  int orientation = 1;           // EXIF orientation, 1 to 8: how to show the stored pixels
  bool grey = false;             // one colour channel
  bool alpha = false;            // an alpha channel
  int bitsPerSample = 8;         // as stored; the pixels here are always 8 bits
  Metadata metadata;
  JpegForm jpeg;
  Pages pages;
};

struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> bgra;  // 4 * width * height bytes: B, G, R, A; top row first
  // The file it was read from; null for an image made here (the sample).
  // Results made from an image keep its file's information.
  std::shared_ptr<const FileInfo> file;
};

// The largest image the host accepts: at most kMaxSide pixels on either side
// of each frame or page, and kMaxPixels in all frames or pages together (256
// MiB as Bgra32; their stack may be taller than kMaxSide). Larger files are refused from
// their header, before any pixel is decoded.
constexpr std::int32_t kMaxSide = 32768;
constexpr std::int64_t kMaxPixels = std::int64_t{64} * 1024 * 1024;

// The largest file (or standard input) the host reads: 1 GiB, more than any
// image within kMaxPixels takes in the formats read. A larger one is refused
// as soon as that is known, and no more than this is ever held of it.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;

// The name that stands for standard input (as an input) and standard output
// (as an output).
constexpr char kStandardStream[] = "-";

// Reads a file (or standard input, for "-", read whole first) and decodes
// it. Its first bytes are looked at before the rest is read: a file of a
// format that is not read, or larger than kMaxFileBytes, is refused without
// reading on. On failure returns false and sets *error to "<path>: <cause>".
// `threads` as for DecodeImage.
bool ReadImage(const std::filesystem::path& path, Image* image, std::string* error,
               unsigned threads = 1);

// The formats ReadImage takes and the output extensions the host writes, for
// messages ("PNG, JPEG, TIFF, WebP, GIF or HEIF"; ".png, .jpg, .tif or .webp").
std::string ReadableFormats();
std::string WritableExtensions();

// The output format named by a file name's extension or a format name
// (png, jpg/jpeg, tif/tiff, webp, bmp: any case, those this build writes);
// false when it names none of them.
bool FormatFromFileName(const std::string& path, FileFormat* format);
bool FormatFromName(const std::string& name, FileFormat* format);

// What an output in this format cannot hold of the image's file, for a note
// ("IPTC, the JPEG comment"), or "" when it holds everything kept.
std::string MetadataLeftOut(const Image& image, FileFormat format);

// The first frame or page of an image with several (the image itself when it
// has one), with the same file information otherwise.
Image FirstPage(const Image& image);

// Writes an image in the format its file name's extension names, through an
// OutputFile (host/safe_output.h): whole under its name or not at all, and an
// existing file replaced only when `replace` is true.
// The image is taken by value, as EncodeImage takes it.
WriteResult WriteImage(const std::filesystem::path& path, Image image, int jpegQuality,
                       bool replace, std::string* error);

// Writes an image in the given format, as WriteImage does; "-" writes it to
// standard output.
WriteResult WriteImageAs(const std::filesystem::path& path, Image image, FileFormat format,
                         int jpegQuality, bool replace, std::string* error);

// The image as it is meant to be seen: turned and mirrored by its EXIF
// orientation (1 to 8; anything else leaves it as it is).
Image Upright(const Image& image, int orientation);

}  // namespace wbhost
