// The metadata of codec_metadata.h, through libvips and libexiv2.
#include "host/codecs/codec_metadata.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>

#include "host/codecs/byte_order.h"
#include "host/codecs/image_codec.h"
#include "host/codecs/png_checks.h"

namespace wbhost::codec {

int BareExifOrientation(std::vector<std::uint8_t>* exif) {
  if (exif->empty() || HasExifPrefix(*exif)) return 0;
  exif->insert(exif->begin(), kExifPrefix, kExifPrefix + 6);
  try {
    Exiv2::ExifData data;
    Exiv2::ExifParser::decode(data, exif->data() + 6, exif->size() - 6);
    const auto orientation = data.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (orientation == data.end()) return 0;
    const long value = orientation->toLong();
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
  } catch (const std::exception&) {  // the library's errors, and its range checks
    return 0;
  }
}

namespace {

// The packet of `data` without xmpNote:HasExtendedXMP, the pointer to an
// extended part, or empty when it cannot be written.
std::vector<std::uint8_t> PacketWithoutPointer(Exiv2::XmpData* data) {
  const auto pointer = data->findKey(Exiv2::XmpKey("Xmp.xmpNote.HasExtendedXMP"));
  if (pointer != data->end()) data->erase(pointer);
  std::string packet;
  if (Exiv2::XmpParser::encode(packet, *data, Exiv2::XmpParser::useCompactFormat) != 0) return {};
  return std::vector<std::uint8_t>(packet.begin(), packet.end());
}

// The XMP packet without its pointer to an extended part that is not kept:
// through the XMP library, or where it cannot read the packet, the
// pointer's attribute (xmpNote:HasExtendedXMP="...") taken out of the text.
std::vector<std::uint8_t> WithoutExtendedXmpPointer(const std::vector<std::uint8_t>& xmp) {
  try {
    Exiv2::XmpData data;
    if (Exiv2::XmpParser::decode(data, std::string(xmp.begin(), xmp.end())) == 0) {
      std::vector<std::uint8_t> packet = PacketWithoutPointer(&data);
      if (!packet.empty()) return packet;
    }
  } catch (const std::exception&) {  // the library's errors, and its range checks
  }
  std::string text(xmp.begin(), xmp.end());
  const std::string attribute = "xmpNote:HasExtendedXMP=\"";
  const std::size_t at = text.find(attribute);
  const std::size_t end = at == std::string::npos ? at : text.find('"', at + attribute.size());
  if (end != std::string::npos) text.erase(at, end + 1 - at);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Whether a JPEG application segment's data starts with `signature`
// (with its NUL).
template <std::size_t N>
bool Signed(const std::uint8_t* data, std::size_t length, const char (&signature)[N]) {
  return length >= N && std::memcmp(data, signature, N) == 0;
}

// What a JPEG application segment (APPn) that is not one of those the host
// reads holds, named for the file's note, or "" for one it keeps or makes
// anew: JFIF and its extension (the resolution, and a thumbnail of the old
// picture), EXIF, XMP and its extended part, the ICC profile, Photoshop's
// resources (IPTC) and Adobe's colour transform (how the samples were
// coded).
std::string UnknownSegment(std::uint8_t marker, const std::uint8_t* data, std::size_t length) {
  const int n = marker - 0xE0;
  if ((n == 0 && (Signed(data, length, "JFIF") || Signed(data, length, "JFXX"))) ||
      (n == 1 && (Signed(data, length, kExifPrefix) ||
                  Signed(data, length, "http://ns.adobe.com/xap/1.0/") ||
                  Signed(data, length, kExtendedXmpSignature))) ||
      (n == 2 && Signed(data, length, "ICC_PROFILE")) ||
      (n == 13 && Signed(data, length, "Photoshop 3.0")) ||
      (n == 14 && length >= 5 && std::memcmp(data, "Adobe", 5) == 0)) {
    return "";
  }
  if (n == 2 && Signed(data, length, "MPF")) {
    return "MPF pictures after the JPEG's end (a second picture: a preview, gain map or depth "
           "map of the old one)";
  }
  // Its signature, where it has a printable one.
  std::string signature;
  for (std::size_t i = 0; i < length && i < 32 && data[i] >= 0x20 && data[i] < 0x7F; ++i) {
    signature += char(data[i]);
  }
  return "JPEG APP" + std::to_string(n) + " segment" +
         (signature.empty() ? "" : " (" + signature + ")");
}

// What a JPEG's marker segments hold that libvips does not read: its comment
// (COM) and the extended part of its XMP (APP1 segments of 65 400-odd bytes,
// each naming the whole's digest, length and its own offset), put together;
// and what no output keeps (Metadata::unkept): segments of unknown kinds,
// and comments past the first.
void ReadJpegSegments(const std::uint8_t* bytes, std::size_t size, Metadata* m) {
  std::size_t at = 2;
  std::vector<bool> covered;  // the extended XMP's bytes some part gave
  bool comment = false;
  auto unkept = [&](const std::string& item) {
    if (std::find(m->unkept.begin(), m->unkept.end(), item) == m->unkept.end()) {
      m->unkept.push_back(item);
    }
  };
  while (at + 4 <= size && bytes[at] == 0xFF) {
    const std::uint8_t marker = bytes[at + 1];
    if (marker == 0xDA || marker == 0xD9) break;  // the image data: no metadata past it
    const std::size_t length = Be16(bytes + at + 2);
    if (length < 2 || at + 2 + length > size) break;
    const std::uint8_t* data = bytes + at + 4;
    const std::size_t dataLength = length - 2;
    if (marker >= 0xE0 && marker <= 0xEF) {
      if (const std::string item = UnknownSegment(marker, data, dataLength); !item.empty()) {
        unkept(item);
      }
    }
    if (marker == 0xFE && comment) {
      unkept("second JPEG comment");
    } else if (marker == 0xFE) {
      comment = true;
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
        covered.assign(total, false);
      }
      if (guid == m->extendedXmpGuid && offset <= m->extendedXmp.size() &&
          part <= m->extendedXmp.size() - offset) {
        std::memcpy(m->extendedXmp.data() + offset, p + 40, part);
        std::fill(covered.begin() + std::ptrdiff_t(offset),
                  covered.begin() + std::ptrdiff_t(offset + part), true);
      }
    }
    at += 2 + length;
  }
  // A byte no part gave (a part missing, whatever others were given twice):
  // not kept, rather than kept with holes.
  if (std::find(covered.begin(), covered.end(), false) != covered.end()) {
    m->extendedXmp.clear();
    m->extendedXmpGuid.clear();
    m->xmp = WithoutExtendedXmpPointer(m->xmp);
    unkept("extended XMP (a part of it missing; the main packet's pointer to it taken out)");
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

// A figure to a hundredth as a rational of the fewest digits: 72/1, 2999/10.
Exiv2::URational Rational(double v) {
  std::int32_t n = static_cast<std::int32_t>(std::lround(v * 100)), d = 100;
  while (d > 1 && n % 10 == 0) {
    n /= 10;
    d /= 10;
  }
  return Exiv2::URational(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(d));
}

// Sets the three resolution tags of an EXIF block's IFD0 to `r`; whether
// that changed them.
bool SetResolution(Exiv2::ExifData* data, const Resolution& r) {
  bool changed = false;
  auto set = [&](const char* key, const Exiv2::Value& value) {
    const auto it = data->findKey(Exiv2::ExifKey(key));
    if (it != data->end() && it->value().toString() == value.toString()) return;
    (*data)[key] = value;
    changed = true;
  };
  Exiv2::URationalValue x, y;
  x.value_.push_back(Rational(r.x));
  y.value_.push_back(Rational(r.y));
  Exiv2::UShortValue unit;
  unit.value_.push_back(r.centimetres ? 3 : 2);
  set("Exif.Image.XResolution", x);
  set("Exif.Image.YResolution", y);
  set("Exif.Image.ResolutionUnit", unit);
  return changed;
}

// Names, one after another: "gAMA, cHRM".
std::string Listed(const std::vector<std::string>& names) {
  std::string line;
  for (const std::string& name : names) line += (line.empty() ? "" : ", ") + name;
  return line;
}

}  // namespace

bool TiffLayout(const std::string& tag) {
  static const char* const kTags[] = {
      "NewSubfileType", "SubfileType", "ImageWidth", "ImageLength", "BitsPerSample",
      "Compression", "PhotometricInterpretation", "FillOrder", "StripOffsets",
      "SamplesPerPixel", "RowsPerStrip", "StripByteCounts", "XResolution", "YResolution",
      "PlanarConfiguration", "ResolutionUnit", "PageNumber", "Predictor", "TileWidth",
      "TileLength", "TileOffsets", "TileByteCounts", "ExtraSamples", "SampleFormat",
      "SMinSampleValue", "SMaxSampleValue", "MinSampleValue", "MaxSampleValue",
      "YCbCrCoefficients", "YCbCrSubSampling", "YCbCrPositioning", "ReferenceBlackWhite",
      "JPEGTables", "SubIFDs", "ExifTag", "GPSTag", "InteroperabilityTag",
      "InterColorProfile", "XMLPacket", "IPTCNAA", "ImageResources", "ColorMap",
      "JPEGInterchangeFormat", "JPEGInterchangeFormatLength"};
  return std::find(std::begin(kTags), std::end(kTags), tag) != std::end(kTags);
}

namespace {

// Whether the encoder of EXIF blocks leaves a tag out of every block,
// whatever its size: it says where a compressed picture's strips are, or
// where the maker notes were in the block read.
bool LaidOutAnew(const Exiv2::Exifdatum& datum) {
  static const char* const kTags[] = {
      "PhotometricInterpretation", "StripOffsets",          "RowsPerStrip", "StripByteCounts",
      "JPEGInterchangeFormat",     "JPEGInterchangeFormatLength", "SubIFDs",
  };
  return datum.groupName() == "MakerNote" ||
         (datum.groupName() == "Image" &&
          std::find(std::begin(kTags), std::end(kTags), datum.tagName()) != std::end(kTags));
}

// The tags of `data` that its encoded `blob` lost: the encoder leaves out
// the largest tags of a block over 64 KB, the most a JPEG segment holds.
std::vector<std::string> LostInEncoding(const Exiv2::ExifData& data, const Exiv2::Blob& blob) {
  Exiv2::ExifData written;
  Exiv2::ExifParser::decode(written, blob.data(), static_cast<std::uint32_t>(blob.size()));
  std::vector<std::string> lost;
  for (const Exiv2::Exifdatum& datum : data) {
    if (written.findKey(Exiv2::ExifKey(datum.key())) == written.end() && !LaidOutAnew(datum)) {
      lost.push_back(datum.tagName());
    }
  }
  return lost;
}

// A TIFF file's EXIF, as an EXIF block ("Exif\0\0" and a TIFF header):
// its EXIF, GPS and interoperability directories and maker notes, and what
// its first directory says of the picture. libvips reads none of it. Empty
// when the file has none or the metadata library cannot read it.
std::vector<std::uint8_t> TiffExif(const std::uint8_t* bytes, std::size_t size,
                                   std::vector<std::string>* lost) {
  try {
    auto image = Exiv2::ImageFactory::open(bytes, static_cast<long>(size));
    image->readMetadata();
    const Exiv2::ExifData& in = image->exifData();
    Exiv2::ExifData out;
    bool camera = false;
    for (const Exiv2::Exifdatum& datum : in) {
      const std::string group = datum.groupName();
      // Directories of the TIFF's own pages and sub-images.
      const bool layout = group.rfind("Image", 0) == 0 || group.rfind("SubImage", 0) == 0 ||
                          group.rfind("Thumbnail", 0) == 0 || group.rfind("SubThumb", 0) == 0;
      // Its first directory's tags of the picture (camera, author, dates,
      // its colours' primaries...), not those of the TIFF's own layout.
      if (layout && !(group == "Image" && !TiffLayout(datum.tagName()))) continue;
      // The pointers to the directories are written anew with them.
      if (datum.tagName() == "ExifTag" || datum.tagName() == "GPSTag" ||
          datum.tagName() == "InteroperabilityTag") {
        continue;
      }
      camera = camera || datum.tagName() != "Orientation";
      out.add(datum);
    }
    // An orientation alone says something only when it is not the default
    // (and has a value at all: a damaged file's may be empty).
    if (out.empty() || (!camera && (out.begin()->count() == 0 || out.begin()->toLong() == 1))) {
      return {};
    }
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, image->byteOrder() == Exiv2::bigEndian ? Exiv2::bigEndian
                                                                           : Exiv2::littleEndian,
                              out);
    if (blob.empty()) return {};
    // What did not fit is named in the file's note.
    *lost = LostInEncoding(out, blob);
    std::vector<std::uint8_t> exif(kExifPrefix, kExifPrefix + 6);
    exif.insert(exif.end(), blob.begin(), blob.end());
    return exif;
  } catch (const std::exception&) {  // the library's errors, and its range checks
    return {};
  }
}

// An EXIF block's tags (the block with or without "Exif\0\0"); false when
// it is empty or cannot be read.
bool DecodeExif(const std::vector<std::uint8_t>& exif, Exiv2::ExifData* data) {
  if (exif.empty()) return false;
  const std::size_t skip = HasExifPrefix(exif) ? 6 : 0;
  try {
    Exiv2::ExifParser::decode(*data, exif.data() + skip, exif.size() - skip);
    return true;
  } catch (const std::exception&) {  // the library's errors, and its range checks
    return false;
  }
}

// The tags of an EXIF block's IFD0 that libexiv2 leaves to the TIFF writer
// in a TIFF output, as tags of that file's own image: it writes none of
// them from a block, and libtiff writes only its own.
std::vector<std::string> TiffOwnTags(const std::vector<std::uint8_t>& exif) {
  static const char* const kTags[] = {
      "WhitePoint", "PrimaryChromaticities", "TransferFunction", "GrayResponseUnit",
      "GrayResponseCurve", "HalftoneHints", "Thresholding", "CellWidth", "CellLength",
      "InkSet", "T4Options", "T6Options"};
  std::vector<std::string> found;
  Exiv2::ExifData data;
  if (!DecodeExif(exif, &data)) return found;
  for (const Exiv2::Exifdatum& datum : data) {
    if (datum.groupName() == "Image" &&
        std::find(std::begin(kTags), std::end(kTags), datum.tagName()) != std::end(kTags)) {
      found.push_back(datum.tagName());
    }
  }
  return found;
}

// Whether an EXIF block holds maker notes (tag 0x927c of its EXIF
// directory), which a TIFF output leaves out (FinishTiff).
bool HasMakerNotes(const std::vector<std::uint8_t>& exif) {
  Exiv2::ExifData data;
  if (!DecodeExif(exif, &data)) return false;
  for (const Exiv2::Exifdatum& datum : data) {
    if (Exiv2::ExifTags::isMakerGroup(datum.groupName()) ||
        datum.key() == "Exif.Photo.MakerNote") {
      return true;
    }
  }
  return false;
}

// IPTC records as a JPEG's APP13 holds them: "Photoshop 3.0", then Photoshop
// resources, the IPTC records in resource 0x0404. A TIFF holds the bare
// records (or the resources alone); a JPEG's own block is kept as it was.
std::vector<std::uint8_t> PhotoshopIptc(const std::vector<std::uint8_t>& iptc) {
  static const char kPhotoshop[] = "Photoshop 3.0";  // and its NUL
  if (iptc.empty() ||
      (iptc.size() >= sizeof kPhotoshop &&
       std::memcmp(iptc.data(), kPhotoshop, sizeof kPhotoshop) == 0)) {
    return iptc;
  }
  std::vector<std::uint8_t> out(kPhotoshop, kPhotoshop + sizeof kPhotoshop);
  if (iptc.size() >= 4 && std::memcmp(iptc.data(), "8BIM", 4) == 0) {
    out.insert(out.end(), iptc.begin(), iptc.end());
    return out;
  }
  // A resource: "8BIM", its number, an empty name (padded to even), the
  // data's length and the data (padded to even).
  const std::uint8_t resource[] = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};
  out.insert(out.end(), std::begin(resource), std::end(resource));
  std::uint8_t length[4];
  PutBe32(length, static_cast<std::uint32_t>(iptc.size()));
  out.insert(out.end(), length, length + 4);
  out.insert(out.end(), iptc.begin(), iptc.end());
  if (iptc.size() % 2 != 0) out.push_back(0);
  return out;
}

// What a block of Photoshop resources (a JPEG's APP13 after "Photoshop
// 3.0", a TIFF's tag 34377) or bare IPTC records holds: whether IPTC
// records, and the names of the other resources but those made anew (the
// resolution, a thumbnail of the old picture, the digest of the IPTC
// records as they were).
struct PhotoshopBlock {
  bool iptc = false;
  std::vector<std::string> others;
};
PhotoshopBlock ReadPhotoshopBlock(const std::vector<std::uint8_t>& block) {
  static const char kPhotoshop[] = "Photoshop 3.0";  // and its NUL
  PhotoshopBlock out;
  std::size_t at = block.size() >= sizeof kPhotoshop &&
                           std::memcmp(block.data(), kPhotoshop, sizeof kPhotoshop) == 0
                       ? sizeof kPhotoshop
                       : 0;
  if (block.size() < at + 4 || std::memcmp(block.data() + at, "8BIM", 4) != 0) {
    out.iptc = !block.empty();  // bare records
    return out;
  }
  static const std::pair<std::uint16_t, const char*> kNames[] = {
      {0x03F3, "PrintFlags"}, {0x040A, "CopyrightFlag"}, {0x040B, "URL"},
      {0x0414, "DocumentSpecificIDs"}, {0x041A, "Slices"}, {0x041E, "URL_List"},
      {0x0421, "VersionInfo"}, {0x0426, "PrintScale"}, {0x0422, "EXIF"}, {0x0424, "XMP"},
      {0x040F, "ICC profile"}};
  // Each: a signature, its number, a name (a length byte and the name,
  // padded to even), the data's length and the data (padded to even).
  while (at + 12 <= block.size()) {
    const std::uint16_t id = Be16(block.data() + at + 4);
    const std::size_t name = (std::size_t{1} + block[at + 6] + 1) & ~std::size_t{1};
    if (at + 6 + name + 4 > block.size()) break;
    const std::size_t length = Be32(block.data() + at + 6 + name);
    if (id == 0x0404) {
      out.iptc = true;
    } else if (id != 0x03ED && id != 0x0409 && id != 0x040C && id != 0x0425) {
      std::string label = "0x" + std::string(4, '0');
      for (int i = 0; i < 4; ++i) label[2 + i] = "0123456789ABCDEF"[(id >> (12 - 4 * i)) & 15];
      for (const auto& [number, text] : kNames) {
        if (number == id) label = text;
      }
      out.others.push_back(label);
    }
    at += 6 + name + 4 + ((length + 1) & ~std::size_t{1});
  }
  return out;
}

// The colour space an ICC profile is for ("RGB ", "GRAY", "CMYK"...).
std::string ProfileColourSpace(const std::vector<std::uint8_t>& icc) {
  return icc.size() >= 20 ? std::string(reinterpret_cast<const char*>(icc.data()) + 16, 4) : "";
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

}  // namespace

bool WrittenGrey(const Image& image) {
  if (!image.file || !image.file->grey) return false;
  const std::size_t count = std::size_t(image.width) * std::size_t(image.height);
  const std::uint8_t* p = image.bgra.data();
  for (std::size_t i = 0; i < count; ++i, p += 4) {
    if (p[0] != p[1] || p[1] != p[2]) return false;
  }
  return true;
}

bool HasExifPrefix(const std::vector<std::uint8_t>& exif) {
  return exif.size() >= 6 && std::memcmp(exif.data(), kExifPrefix, 6) == 0;
}

void InitialiseMetadataLibrary() {
  // Quiet, and its XMP toolkit set up before any thread uses it, with a
  // lock: the toolkit is not safe to enter from two threads at once, and
  // files are written side by side.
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
}

void ReadMetadata(VipsImage* loaded, const std::string& format, const std::uint8_t* bytes,
                  std::size_t size, FileInfo* file) {
  file->orientation = vips_image_get_orientation(loaded);
  Metadata& m = file->metadata;
  m.exif = Blob(loaded, VIPS_META_EXIF_NAME);
  m.xmp = Blob(loaded, VIPS_META_XMP_NAME);
  m.icc = Blob(loaded, VIPS_META_ICC_NAME);
  m.iptc = Blob(loaded, VIPS_META_IPTC_NAME);
  if (format == "WebP") {
    if (const int orientation = BareExifOrientation(&m.exif); orientation != 0) {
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
  if (format == "JPEG") ReadJpegSegments(bytes, size, &m);
  // A TIFF's Photoshop resources beside its IPTC, which libvips reads apart
  // and no output is given.
  if (const PhotoshopBlock photoshop = ReadPhotoshopBlock(Blob(loaded, "photoshop-data"));
      !photoshop.others.empty()) {
    m.unkept.push_back("Photoshop resources (" + Listed(photoshop.others) + ")");
  }
  if (format == "TIFF" && m.exif.empty()) m.exif = TiffExif(bytes, size, &m.exifTagsLeftOut);
}

void AttachMetadata(VipsImage* o, const FileInfo& file, FileFormat format, bool grey) {
  const Metadata& m = file.metadata;
  auto blob = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
    if (!bytes.empty()) vips_image_set_blob_copy(o, name, bytes.data(), bytes.size());
  };
  blob(VIPS_META_EXIF_NAME, OutputExif(file, format));
  // Extended XMP stays apart only in JPEG (FinishJpeg writes it); elsewhere
  // one packet holds it all.
  if (format == FileFormat::kJpeg) {
    blob(VIPS_META_XMP_NAME, XmpForJpeg(m).main);
  } else if (format != FileFormat::kPng && !(format == FileFormat::kTiff && file.pages.count > 1)) {
    // libvips would put the XMP into every page of a multi-page TIFF, where
    // it belongs to the first only, and into a compressed text chunk of a
    // PNG, where readers look for an uncompressed one: FinishTiff and
    // FinishPng write it there.
    blob(VIPS_META_XMP_NAME, OnePacketXmp(m));
  }
  // The library writes IPTC whole only into JPEG (a TIFF's IPTC tag comes
  // out cut short).
  if (format == FileFormat::kJpeg) blob(VIPS_META_IPTC_NAME, PhotoshopIptc(m.iptc));
  // The profile goes along unchanged, unless it is for another kind of
  // image than the one written (a grey profile on a picture that became
  // colour).
  const std::string space = ProfileColourSpace(m.icc);
  if (space == (grey ? "GRAY" : "RGB ")) blob(VIPS_META_ICC_NAME, m.icc);
  vips_image_set_int(o, VIPS_META_ORIENTATION, file.orientation);
  if (!m.resolutionUnit.empty()) {
    vips_image_set_string(o, VIPS_META_RESOLUTION_UNIT, m.resolutionUnit.c_str());
  }
}

std::vector<std::uint8_t> OutputExif(const FileInfo& file, FileFormat format,
                                     std::vector<std::string>* leftOut) {
  const std::vector<std::uint8_t>& exif = file.metadata.exif;
  if (exif.empty()) return {};
  const std::size_t skip = HasExifPrefix(exif) ? 6 : 0;
  // A block over what a JPEG segment holds. libvips writes EXIF into JPEG,
  // PNG and WebP only within that size (it reads the block's first 64 KB,
  // and what lies past them is lost), so there the block is made to fit,
  // and what does not is named; a TIFF's EXIF directory holds any size.
  const bool tooLarge = format != FileFormat::kTiff && exif.size() - skip > kMaxExifBlock;
  try {
    Exiv2::ExifData data;
    const Exiv2::ByteOrder order =
        Exiv2::ExifParser::decode(data, exif.data() + skip, exif.size() - skip);
    bool changed = false;
    // The thumbnail shows the picture as it was, colour cast and all.
    bool thumbnail = false, ifd0 = false;
    for (const Exiv2::Exifdatum& datum : data) {
      if (datum.groupName() == "Thumbnail") thumbnail = true;  // IFD1
      if (datum.groupName() == "Image") ifd0 = true;
    }
    if (thumbnail) {
      Exiv2::ExifThumb(data).erase();
      for (auto it = data.begin(); it != data.end();) {  // what erase leaves of IFD1
        it = it->groupName() == "Thumbnail" ? data.erase(it) : std::next(it);
      }
      changed = true;
    }
    // A frame's height, not the stack's.
    const Exiv2::ExifKey height("Exif.Photo.PixelYDimension");
    if (file.pages.count > 1 && data.findKey(height) != data.end()) {
      data[height.key()] = static_cast<std::uint32_t>(file.pages.pageHeight);
      changed = true;
    }
    // What the output's container asks its EXIF to state, where the block
    // still fits with it: the user's own tags come first.
    Exiv2::ExifData stated = data;
    bool states = false;
    // A JPEG's EXIF says where its chroma samples sit (centred: JFIF's).
    const Exiv2::ExifKey positioning("Exif.Image.YCbCrPositioning");
    if (format == FileFormat::kJpeg && ifd0 && stated.findKey(positioning) == stated.end()) {
      stated[positioning.key()] = std::uint16_t{1};
      states = true;
    }
    // The resolution the output is written at, as its other fields state
    // it (a PNG's pHYs, a JPEG's JFIF header; a TIFF's own tags state it).
    if (ifd0 && format != FileFormat::kTiff && SetResolution(&stated, OutputResolution(&file))) {
      states = true;
    }
    // A JPEG's EXIF states the picture's size; FinishJpeg sets it from the
    // frame header (libexiv2 writes the two tags as LONG, as set here).
    if (format == FileFormat::kJpeg && ifd0) {
      for (const char* key : {"Exif.Photo.PixelXDimension", "Exif.Photo.PixelYDimension"}) {
        if (stated.findKey(Exiv2::ExifKey(key)) == stated.end()) {
          stated[key] = std::uint32_t{0};
          states = true;
        }
      }
    }
    const Exiv2::ByteOrder byteOrder =
        order == Exiv2::invalidByteOrder ? Exiv2::littleEndian : order;
    Exiv2::Blob blob;
    if (states) {
      // Whole, or (a block over 64 KB already) without its largest tags.
      Exiv2::ExifParser::encode(blob, byteOrder, stated);
      const std::vector<std::string> lost = LostInEncoding(stated, blob);
      if (tooLarge && leftOut != nullptr) leftOut->insert(leftOut->end(), lost.begin(), lost.end());
      if (tooLarge || lost.empty()) {
        std::vector<std::uint8_t> out(kExifPrefix, kExifPrefix + 6);
        out.insert(out.end(), blob.begin(), blob.end());
        return out;
      }
      blob.clear();
    }
    if (!changed && !tooLarge) return exif;
    Exiv2::ExifParser::encode(blob, byteOrder, data);
    if (tooLarge && leftOut != nullptr) {
      const std::vector<std::string> lost = LostInEncoding(data, blob);
      leftOut->insert(leftOut->end(), lost.begin(), lost.end());
    }
    std::vector<std::uint8_t> out(kExifPrefix, kExifPrefix + 6);
    out.insert(out.end(), blob.begin(), blob.end());
    return out;
  } catch (const std::exception&) {  // the library's errors, and its range checks
    return exif;
  }
}

Resolution OutputResolution(const FileInfo* file) {
  Resolution r;
  if (file == nullptr) return r;
  const Metadata& m = file->metadata;
  if (!m.resolutionGiven || !(m.xResolution > 0) || !(m.yResolution > 0)) return r;
  r.given = true;
  r.centimetres = m.resolutionUnit == "cm";
  const double perUnit = r.centimetres ? 10 : 25.4;
  const bool perMetre = file->formatName == "PNG";
  auto figure = [&](double perMillimetre) {
    // A PNG states whole pixels a metre, of a figure its writer had in
    // dots per inch: the fewest decimals that give back the same pixels a
    // metre (2835 is 72 dpi, not 72.01).
    const double stated = std::round(perMillimetre * 1000);
    for (const double scale : {1.0, 10.0}) {
      const double v = std::round(perMillimetre * perUnit * scale) / scale;
      if (perMetre && std::round(v / perUnit * 1000) == stated) return v;
    }
    return std::round(perMillimetre * perUnit * 100) / 100;
  };
  r.x = figure(m.xResolution);
  r.y = figure(m.yResolution);
  return r;
}

std::vector<std::uint8_t> ResolutionExif(const Resolution& r) {
  try {
    Exiv2::ExifData data;
    SetResolution(&data, r);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, data);
    return std::vector<std::uint8_t>(blob.begin(), blob.end());
  } catch (const std::exception&) {  // the library's errors, and its range checks
    return {};
  }
}

JpegXmp XmpForJpeg(const Metadata& m) {
  if (!m.extendedXmp.empty()) return {m.xmp, m.extendedXmp, m.extendedXmpGuid};
  if (m.xmp.size() <= kMaxJpegXmp) return {m.xmp, {}, ""};
  // The whole packet as the extended part, named by its MD5 digest, and a
  // main packet that names it.
  JpegXmp out;
  out.extended = m.xmp;
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_MD5, m.xmp.data(), m.xmp.size());
  out.guid = digest;
  g_free(digest);
  for (char& c : out.guid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string main =
      "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmpNote:HasExtendedXMP=\"" +
      out.guid + "\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  out.main.assign(main.begin(), main.end());
  return out;
}

namespace {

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
    return PacketWithoutPointer(&main);
  } catch (const std::exception&) {  // the library's errors, and its range checks
    return {};
  }
}

}  // namespace

std::vector<std::uint8_t> OnePacketXmp(const Metadata& m) {
  if (m.extendedXmp.empty()) return m.xmp;
  std::vector<std::uint8_t> merged = MergedXmp(m);
  return merged.empty() ? m.xmp : merged;
}

std::string MetadataLeftOut(const Image& image, FileFormat format) {
  const Metadata& m = image.file->metadata;
  std::vector<std::string> left;
  auto leave = [&](bool present, bool kept, const std::string& what) {
    if (present && !kept) left.push_back(what);
  };
  const bool jpeg = format == FileFormat::kJpeg, png = format == FileFormat::kPng;
  const bool tiff = format == FileFormat::kTiff;
  // EXIF tags too large for one block: those a TIFF input's block could not
  // take, and those an output's could not.
  std::vector<std::string> tooLarge = m.exifTagsLeftOut;
  const std::size_t prefix = HasExifPrefix(m.exif) ? 6 : 0;
  if (!tiff && m.exif.size() - prefix > kMaxExifBlock) OutputExif(*image.file, format, &tooLarge);
  if (!tooLarge.empty()) {
    std::string tags;
    for (const std::string& tag : tooLarge) tags += (tags.empty() ? "" : ", ") + tag;
    left.push_back("EXIF " + tags + " (too large for a 64 KB EXIF block)");
  }
  leave(tiff && HasMakerNotes(m.exif), false,
        "maker notes (their offsets may not hold in a TIFF laid out anew)");
  if (tiff) {
    const std::vector<std::string> own = TiffOwnTags(m.exif);
    leave(!own.empty(), false,
          "EXIF " + Listed(own) + " (tags of a TIFF's own image, which its writer sets)");
  }
  // IPTC, and the other Photoshop resources of its block, which only a
  // JPEG output keeps whole.
  const PhotoshopBlock photoshop = ReadPhotoshopBlock(m.iptc);
  leave(photoshop.iptc, jpeg || tiff, "IPTC");
  leave(!photoshop.others.empty(), jpeg, "Photoshop resources (" + Listed(photoshop.others) + ")");
  leave(!m.comment.empty(), jpeg || png, "comment");
  // The PNG chunks, by the types the input had.
  std::vector<std::string> showing, others;
  bool text = false;
  for (const auto* chunks : {&m.pngChunks, &m.pngChunksAfterData}) {
    for (const auto& chunk : *chunks) {
      const std::string type(chunk.begin(), chunk.begin() + 4);
      std::vector<std::string>& kind = IsPngColourChunk(type) ? showing : others;
      if (type == "tEXt" || type == "zTXt" || type == "iTXt") {
        text = true;
      } else if (std::find(kind.begin(), kind.end(), type) == kind.end()) {
        kind.push_back(type);
      }
    }
  }
  leave(!showing.empty(), png, "PNG gamma and colour tags (" + Listed(showing) + ")");
  leave(text, png, "PNG text");
  leave(!others.empty(), png, "private PNG chunks (" + Listed(others) + ")");
  leave(!m.invalidPngChunks.empty(), false,
        "invalid PNG chunks (" + Listed(m.invalidPngChunks) + ")");
  // What the input carries that no output keeps.
  for (const std::string& item : m.unkept) left.push_back(item);
  // A profile for another kind of image than the one written, which
  // AttachMetadata leaves out: a grey input's, once the result is in colour.
  if (!m.icc.empty()) {
    const std::string space = ProfileColourSpace(m.icc);
    const bool grey = WrittenGrey(image);
    if (space != (grey ? "GRAY" : "RGB ")) {
      left.push_back(space == "GRAY" ? std::string("grey ICC profile (the result is in colour)")
                                     : "ICC profile (for " + Trimmed(space) +
                                           " pixels; the result is " + (grey ? "grey" : "RGB") +
                                           ")");
    }
  }
  // Transparency, where some pixel has it.
  bool transparent = false;
  if (image.file->alpha && jpeg) {
    for (std::size_t i = 3; i < image.bgra.size() && !transparent; i += 4) {
      transparent = image.bgra[i] != 255;
    }
  }
  leave(transparent, false, "alpha channel (transparency)");
  if (left.empty()) return "";
  std::string line;
  for (std::size_t i = 0; i < left.size(); ++i) {
    line += (i == 0 ? "" : i + 1 == left.size() ? " and " : ", ") + left[i];
  }
  return line;
}

}  // namespace wbhost::codec
