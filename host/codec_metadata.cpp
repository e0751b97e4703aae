// The metadata of codec_metadata.h, through libvips and libexiv2.
#include "host/codec_metadata.h"

#include <exiv2/exiv2.hpp>

#include <cstring>
#include <iterator>
#include <mutex>

#include "host/byte_order.h"

namespace wbhost::codec {
namespace {

// A WebP file's EXIF chunk starts at the TIFF header, where libvips (like
// JPEG) expects "Exif\0\0" first: the block as libvips holds it, and the
// orientation it gives (0 when it gives none).
int WebpExif(std::vector<std::uint8_t>* exif) {
  if (exif->empty() || HasExifPrefix(*exif)) return 0;
  exif->insert(exif->begin(), kExifPrefix, kExifPrefix + 6);
  try {
    Exiv2::ExifData data;
    Exiv2::ExifParser::decode(data, exif->data() + 6, exif->size() - 6);
    const auto orientation = data.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (orientation == data.end()) return 0;
    const long value = orientation->toLong();
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
  } catch (const Exiv2::AnyError&) {
    return 0;
  }
}



// What a JPEG's marker segments hold that libvips does not read: its comment
// (COM) and the extended part of its XMP (APP1 segments of 65 400-odd bytes,
// each naming the whole's digest, length and its own offset), put together.
void ReadJpegSegments(const std::uint8_t* bytes, std::size_t size, Metadata* m) {
  std::size_t at = 2, extendedBytes = 0;
  while (at + 4 <= size && bytes[at] == 0xFF) {
    const std::uint8_t marker = bytes[at + 1];
    if (marker == 0xDA || marker == 0xD9) break;  // the image data: no metadata past it
    const std::size_t length = Be16(bytes + at + 2);
    if (length < 2 || at + 2 + length > size) break;
    const std::uint8_t* data = bytes + at + 4;
    const std::size_t dataLength = length - 2;
    if (marker == 0xFE && m->comment.empty()) {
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
      }
      if (guid == m->extendedXmpGuid && offset <= m->extendedXmp.size() &&
          part <= m->extendedXmp.size() - offset) {
        std::memcpy(m->extendedXmp.data() + offset, p + 40, part);
        extendedBytes += part;
      }
    }
    at += 2 + length;
  }
  // Parts missing (or given twice): not kept, rather than kept with holes.
  if (extendedBytes != m->extendedXmp.size()) {
    m->extendedXmp.clear();
    m->extendedXmpGuid.clear();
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

// The colour space an ICC profile is for ("RGB ", "GRAY", "CMYK"...).
std::string ProfileColourSpace(const std::vector<std::uint8_t>& icc) {
  return icc.size() >= 20 ? std::string(reinterpret_cast<const char*>(icc.data()) + 16, 4) : "";
}

}  // namespace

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
    if (const int orientation = WebpExif(&m.exif); orientation != 0) {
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
}

void AttachMetadata(VipsImage* o, const FileInfo& file, FileFormat format, bool grey) {
  const Metadata& m = file.metadata;
  auto blob = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
    if (!bytes.empty()) vips_image_set_blob_copy(o, name, bytes.data(), bytes.size());
  };
  blob(VIPS_META_EXIF_NAME, WithoutThumbnail(m.exif));
  // Extended XMP stays apart only in JPEG (FinishJpeg); elsewhere one
  // packet holds it all.
  const std::vector<std::uint8_t> merged =
      format != FileFormat::kJpeg && !m.extendedXmp.empty() ? MergedXmp(m)
                                                            : std::vector<std::uint8_t>{};
  // libvips would put the XMP into every page of a multi-page TIFF, where
  // it belongs to the first only: FinishTiff writes it there.
  if (!(format == FileFormat::kTiff && file.pages.count > 1)) {
    blob(VIPS_META_XMP_NAME, merged.empty() ? m.xmp : merged);
  }
  // The library writes IPTC whole only into JPEG (a TIFF's IPTC tag comes
  // out cut short).
  if (format == FileFormat::kJpeg) blob(VIPS_META_IPTC_NAME, m.iptc);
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

// The EXIF block without its thumbnail (IFD1): a thumbnail shows the picture
// as it was, colour cast and all, so it does not go along with a corrected
// one. A block the metadata library cannot read goes along as it was.
std::vector<std::uint8_t> WithoutThumbnail(const std::vector<std::uint8_t>& exif) {
  const std::size_t skip = HasExifPrefix(exif) ? 6 : 0;
  try {
    Exiv2::ExifData data;
    const Exiv2::ByteOrder order =
        Exiv2::ExifParser::decode(data, exif.data() + skip, exif.size() - skip);
    bool thumbnail = false;
    for (const Exiv2::Exifdatum& datum : data) {
      if (datum.groupName() == "Thumbnail") thumbnail = true;  // IFD1
    }
    if (!thumbnail) return exif;
    Exiv2::ExifThumb(data).erase();
    for (auto it = data.begin(); it != data.end();) {  // what erase leaves of IFD1
      it = it->groupName() == "Thumbnail" ? data.erase(it) : std::next(it);
    }
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, order == Exiv2::invalidByteOrder ? Exiv2::littleEndian : order,
                              data);
    std::vector<std::uint8_t> out(kExifPrefix, kExifPrefix + 6);
    out.insert(out.end(), blob.begin(), blob.end());
    return out;
  } catch (const Exiv2::AnyError&) {
    return exif;
  }
}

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
    const auto pointer = main.findKey(Exiv2::XmpKey("Xmp.xmpNote.HasExtendedXMP"));
    if (pointer != main.end()) main.erase(pointer);
    std::string packet;
    if (Exiv2::XmpParser::encode(packet, main, Exiv2::XmpParser::useCompactFormat) != 0) return {};
    return std::vector<std::uint8_t>(packet.begin(), packet.end());
  } catch (const Exiv2::AnyError&) {
    return {};
  }
}

}  // namespace wbhost::codec
