// A file's metadata in the libvips back end: read from what libvips loaded
// (and from the JPEG segments it does not read), and attached to an image
// before libvips writes it. The byte-level work libvips leaves undone is
// codec_containers.h's.
#pragma once

#include <vips/vips.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/lib/image.h"

namespace wbhost::codec {

// What a JPEG's APP1 holds before the TIFF header of an EXIF block, as
// libvips holds EXIF blocks of every format: "Exif\0\0".
constexpr char kExifPrefix[] = "Exif\0";  // and a second NUL: 6 bytes before the TIFF header
// What starts each APP1 segment of a JPEG's extended XMP.
constexpr char kExtendedXmpSignature[] = "http://ns.adobe.com/xmp/extension/";  // and a NUL

bool HasExifPrefix(const std::vector<std::uint8_t>& exif);

// A WebP's EXIF chunk and a PNG's eXIf start at the TIFF header, where
// libvips (like JPEG) expects "Exif\0\0" first: the block as libvips holds
// it (the prefix put in where missing), and the orientation it gives (0
// when it gives none).
int BareExifOrientation(std::vector<std::uint8_t>* exif);

// Whether an image is written grey: its file was grey, and every pixel's
// three channels still agree.
bool WrittenGrey(const Image& image);

// Whether a tag of a TIFF file's first directory says how its picture is
// stored (size, coding, strips, pages) or is read apart (profile, XMP, IPTC,
// the pointers to its EXIF directories): each output writes its own.
bool TiffLayout(const std::string& tag);

// Sets up the metadata library: quiet, and safe to use from several threads.
void InitialiseMetadataLibrary();

// Reads what the file says beside its pixel values into file->metadata, and
// its orientation into file->orientation. `loaded` is the file as libvips
// opened it; `bytes` the whole file, for what libvips does not read.
void ReadMetadata(VipsImage* loaded, const std::string& format, const std::uint8_t* bytes,
                  std::size_t size, FileInfo* file);

// Attaches the file's metadata to `out`, for libvips to write in `format`:
// what that writer handles well. `grey` says whether the image written is
// grey (a profile for another kind of image is not attached).
void AttachMetadata(VipsImage* out, const FileInfo& file, FileFormat format, bool grey);

// The most EXIF (from its TIFF header) one JPEG segment holds, after its
// "Exif\0\0": libvips writes no more into any format but TIFF.
constexpr std::size_t kMaxExifBlock = 65527;

// The EXIF block an output in `format` gets, or empty for none: the input's
// without its thumbnail, with what that container asks of it, and within
// kMaxExifBlock but in a TIFF (the largest tags left out, and named in
// *leftOut where given). A block the metadata library cannot read goes
// along as it was.
std::vector<std::uint8_t> OutputExif(const FileInfo& file, FileFormat format,
                                     std::vector<std::string>* leftOut = nullptr);

// The resolution an output is written at, in the unit its container states
// it in (dots per inch, or per centimetre where the input said so), rounded
// to a hundredth of that unit: 300 dpi stays 300 through PNG's pixels per
// metre (11811, 299.9994 dpi). An input that stated none is written at 72
// dpi, the value readers take for "not given", where a format needs one.
struct Resolution {
  double x = 72;
  double y = 72;
  bool centimetres = false;
  bool given = false;  // the input stated it
  // In pixels per millimetre, as libvips holds it.
  double XPerMillimetre() const { return x / (centimetres ? 10 : 25.4); }
  double YPerMillimetre() const { return y / (centimetres ? 10 : 25.4); }
};
Resolution OutputResolution(const FileInfo* file);

// A bare EXIF block (from its TIFF header) of the three resolution tags
// alone, for a container whose only place for a resolution is EXIF (WebP).
std::vector<std::uint8_t> ResolutionExif(const Resolution& r);

// The most XMP one JPEG segment holds, after its "http://ns.adobe.com/xap/1.0/".
constexpr std::size_t kMaxJpegXmp = 65504;

// The XMP of a JPEG output: the main packet, and what goes to extended XMP
// segments with the digest (GUID) the main one names it by. A JPEG input's
// own extended XMP is kept as it was; a packet too large for one segment
// from another format becomes a main packet that names its extended part.
struct JpegXmp {
  std::vector<std::uint8_t> main;
  std::vector<std::uint8_t> extended;
  std::string guid;
};
JpegXmp XmpForJpeg(const Metadata& m);

// The XMP as one packet, for the formats that hold XMP of any size: a JPEG
// input's main packet and its extended part merged (the main one alone when
// they cannot be), or the packet as it was.
std::vector<std::uint8_t> OnePacketXmp(const Metadata& m);

}  // namespace wbhost::codec
