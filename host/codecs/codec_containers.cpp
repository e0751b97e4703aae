// The container finishing of codec_containers.h: PNG chunks and JPEG
// segments by hand, WebP chunks through libwebpmux, TIFF directories through
// libexiv2.
#include "host/codecs/codec_containers.h"

#include <exiv2/exiv2.hpp>
#include <webp/mux.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>

#include "host/codecs/byte_order.h"
#include "host/codecs/codec_metadata.h"

namespace wbhost::codec {
namespace {

// A maker-note tag, or what says where the maker notes stood.
bool IsMakerNote(const Exiv2::Exifdatum& datum) {
  return Exiv2::ExifTags::isMakerGroup(datum.groupName()) || datum.groupName() == "MakerNote" ||
         datum.key() == "Exif.Photo.MakerNote";
}

std::vector<std::uint8_t> PngChunk(const char type[4], const std::string& data) {
  std::vector<std::uint8_t> chunk(data.size() + 12);
  PutBe32(chunk.data(), static_cast<std::uint32_t>(data.size()));
  std::memcpy(chunk.data() + 4, type, 4);
  std::memcpy(chunk.data() + 8, data.data(), data.size());
  PutBe32(chunk.data() + 8 + data.size(),
          static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), chunk.data() + 4,
                                           static_cast<uInt>(data.size() + 4))));
  return chunk;
}

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether text is well-formed UTF-8 (shortest forms, no surrogates).
bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3
                          : c >= 0xF0 && c < 0xF5 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    std::uint32_t v = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      v = v << 6 | (b & 0x3F);
    }
    if ((n == 3 && (v < 0x800 || (v >= 0xD800 && v < 0xE000))) || (n == 4 && (v < 0x10000 || v > 0x10FFFF))) {
      return false;
    }
    i += n;
  }
  return true;
}

// The EXIF block the host writes into an output in `format` (OutputExif),
// from its TIFF header, or empty for none. libvips rewrites a block it is
// given through its own EXIF library, which leaves out the tags that
// library does not place (HostComputer, PageName, IFD0's Rating...): the
// containers get the host's block in place of the library's.
std::vector<std::uint8_t> BareExif(const FileInfo* file, FileFormat format) {
  if (file == nullptr || file->metadata.exif.empty()) return {};
  std::vector<std::uint8_t> exif = OutputExif(*file, format);
  if (HasExifPrefix(exif)) exif.erase(exif.begin(), exif.begin() + 6);
  return exif;
}

// The iCCP chunk the library wrote, under the input's profile name (the
// library names every profile "icc").
std::vector<std::uint8_t> NamedProfileChunk(const std::uint8_t* chunk, std::size_t whole,
                                            const std::string& name) {
  const std::uint8_t* data = chunk + 8;
  const std::size_t length = whole - 12;
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(data, 0, length));
  if (end == nullptr || name.empty()) return {chunk, chunk + whole};
  const std::string rest(reinterpret_cast<const char*>(end), length - std::size_t(end - data));
  return PngChunk("iCCP", name + rest);
}

// The PNG the library wrote, made true to its input: the input's chunks that
// say how to show it and its text after IHDR (with the comment as a
// "Comment" text and the XMP in the uncompressed "XML:com.adobe.xmp" text
// readers look for), its profile's name, no resolution (pHYs) where the
// input stated none, and one eXIf (the library writes a second copy after
// the image data).
std::vector<std::uint8_t> FinishPng(const std::uint8_t* bytes, std::size_t size,
                                    const FileInfo* file) {
  const Metadata none;
  const Metadata& m = file != nullptr ? file->metadata : none;
  const std::vector<std::uint8_t> exif = BareExif(file, FileFormat::kPng);
  std::vector<std::uint8_t> out(bytes, bytes + 8);
  out.reserve(size + exif.size() + 4096);
  for (std::size_t at = 8; at + 12 <= size;) {
    const std::size_t whole = std::size_t{12} + Be32(bytes + at);
    const std::string type(reinterpret_cast<const char*>(bytes + at + 4), 4);
    const bool drop = (type == "pHYs" && !m.resolutionGiven) || type == "eXIf";
    if (type == "iCCP") {
      const std::vector<std::uint8_t> named = NamedProfileChunk(bytes + at, whole, m.iccName);
      out.insert(out.end(), named.begin(), named.end());
    } else if (!drop) {
      out.insert(out.end(), bytes + at, bytes + at + whole);
    }
    if (type == "IHDR") {
      if (!exif.empty()) {
        const std::vector<std::uint8_t> chunk =
            PngChunk("eXIf", std::string(exif.begin(), exif.end()));
        out.insert(out.end(), chunk.begin(), chunk.end());
      }
      if (const std::vector<std::uint8_t> xmp = OnePacketXmp(m); !xmp.empty()) {
        // Keyword, no compression (flag and method), no language, no
        // translated keyword, the packet.
        const std::vector<std::uint8_t> chunk =
            PngChunk("iTXt", std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) +
                                 std::string(xmp.begin(), xmp.end()));
        out.insert(out.end(), chunk.begin(), chunk.end());
      }
      for (const auto& chunk : m.pngChunks) {
        std::uint8_t length[4];
        PutBe32(length, static_cast<std::uint32_t>(chunk.size() - 8));
        out.insert(out.end(), length, length + 4);
        out.insert(out.end(), chunk.begin(), chunk.end());
      }
      if (!m.comment.empty()) {
        // UTF-8 beyond ASCII goes as iTXt; other text as tEXt, whose text is
        // Latin-1 (as a JPEG comment that is not UTF-8 most likely is).
        const std::vector<std::uint8_t> chunk =
            IsUtf8(m.comment) && !IsAscii(m.comment)
                ? PngChunk("iTXt", std::string("Comment\0\0\0\0\0", 12) + m.comment)
                : PngChunk("tEXt", std::string("Comment\0", 8) + m.comment);
        out.insert(out.end(), chunk.begin(), chunk.end());
      }
    }
    at += whole;
    // Private chunks that stood after the image data go after it again.
    if (type == "IDAT" && (at + 8 > size || std::memcmp(bytes + at + 4, "IDAT", 4) != 0)) {
      for (const auto& chunk : m.pngChunksAfterData) {
        std::uint8_t length[4];
        PutBe32(length, static_cast<std::uint32_t>(chunk.size() - 8));
        out.insert(out.end(), length, length + 4);
        out.insert(out.end(), chunk.begin(), chunk.end());
      }
    }
  }
  return out;
}

// A JPEG marker segment: marker, length, data.
void AppendSegment(std::vector<std::uint8_t>* out, std::uint8_t marker, const std::uint8_t* data,
                   std::size_t length) {
  out->push_back(0xFF);
  out->push_back(marker);
  out->push_back(std::uint8_t((length + 2) >> 8));
  out->push_back(std::uint8_t((length + 2) & 0xFF));
  out->insert(out->end(), data, data + length);
}

// The JPEG the library wrote, with what it does not write: the comment (COM)
// and the extended XMP, in segments of at most 65 000 bytes of the packet,
// just before the image's own segments (DQT, SOF, ...); and without the EXIF
// block the library makes up for an input that had none.
// The segments are made apart and then put in place of the library's own, so
// that the coded picture after them moves once, within its buffer.
std::vector<std::uint8_t> FinishJpeg(std::vector<std::uint8_t> written, const FileInfo* file) {
  const Metadata none;
  const Metadata& m = file != nullptr ? file->metadata : none;
  const JpegXmp xmp = XmpForJpeg(m);
  const std::uint8_t* bytes = written.data();
  const std::size_t size = written.size();
  if (size < 2) return written;
  std::vector<std::uint8_t> out(bytes, bytes + 2);
  if (m.exif.empty()) {
    // The library writes its JFIF header only where there is no EXIF block:
    // the resolution goes there instead.
    const Resolution r = OutputResolution(file);
    auto density = [](double v) {
      return static_cast<std::uint16_t>(std::clamp(std::lround(v), 1L, 65535L));
    };
    const std::uint16_t x = density(r.x), y = density(r.y);
    const std::uint8_t jfif[] = {'J', 'F', 'I', 'F', 0, 1, 1, std::uint8_t(r.centimetres ? 2 : 1),
                                 std::uint8_t(x >> 8), std::uint8_t(x), std::uint8_t(y >> 8),
                                 std::uint8_t(y), 0, 0};
    const bool hasJfif = size >= 11 && bytes[2] == 0xFF && bytes[3] == 0xE0 &&
                         std::memcmp(bytes + 6, "JFIF", 5) == 0;
    if (!hasJfif) AppendSegment(&out, 0xE0, jfif, sizeof jfif);
  }
  // The host's EXIF block in place of the library's (BareExif), which also
  // leaves out a block that its own tags make outgrow the segment.
  std::vector<std::uint8_t> exif = BareExif(file, FileFormat::kJpeg);
  exif.insert(exif.begin(), kExifPrefix, kExifPrefix + 6);
  const bool ownExif = exif.size() > 6 && exif.size() <= 65533;
  if (ownExif) AppendSegment(&out, 0xE1, exif.data(), exif.size());
  std::size_t at = 2;  // past the metadata segments (APPn) the library wrote
  while (at + 4 <= size && bytes[at] == 0xFF && bytes[at + 1] >= 0xE0 && bytes[at + 1] <= 0xEF) {
    const std::size_t whole = std::min<std::size_t>(2 + Be16(bytes + at + 2), size - at);
    const bool libraryExif = bytes[at + 1] == 0xE1 && whole >= 10 &&
                             std::memcmp(bytes + at + 4, kExifPrefix, 6) == 0;
    if (!(libraryExif && (m.exif.empty() || ownExif))) {
      out.insert(out.end(), bytes + at, bytes + at + whole);
    }
    at += whole;
  }
  if (!xmp.extended.empty()) {
    constexpr std::size_t kPart = 65000;
    const auto total = static_cast<std::uint32_t>(xmp.extended.size());
    for (std::uint32_t offset = 0; offset < total; offset += kPart) {
      std::vector<std::uint8_t> data(kExtendedXmpSignature,
                                     kExtendedXmpSignature + sizeof kExtendedXmpSignature);
      data.insert(data.end(), xmp.guid.begin(), xmp.guid.end());
      std::uint8_t numbers[8];
      PutBe32(numbers, total);
      PutBe32(numbers + 4, offset);
      data.insert(data.end(), numbers, numbers + 8);
      const std::size_t part = std::min<std::size_t>(kPart, total - offset);
      data.insert(data.end(), xmp.extended.begin() + offset,
                  xmp.extended.begin() + offset + part);
      AppendSegment(&out, 0xE1, data.data(), data.size());
    }
  }
  if (!m.comment.empty()) {
    const std::size_t length = std::min<std::size_t>(m.comment.size(), 65533);
    AppendSegment(&out, 0xFE, reinterpret_cast<const std::uint8_t*>(m.comment.data()), length);
  }
  // The EXIF's pixel size is the picture's, as its frame header states it.
  if (const std::size_t frame = JpegFrameAt(bytes, size); ownExif && frame != 0) {
    SetJpegExifPixelSize(&out, Be16(bytes + frame + 7), Be16(bytes + frame + 5));
  }
  // The head [0, at) becomes `out`.
  if (out.size() > at) {
    written.insert(written.begin() + std::ptrdiff_t(at), out.size() - at, std::uint8_t{0});
  } else {
    written.erase(written.begin() + std::ptrdiff_t(out.size()), written.begin() + std::ptrdiff_t(at));
  }
  std::copy(out.begin(), out.end(), written.begin());
  return written;
}

// The WebP the library wrote, with its EXIF chunk starting at the TIFF
// header as WebP files hold it (the library leaves JPEG's "Exif\0\0" before
// it) and stating a frame's height, or without the EXIF chunk the library
// makes up for an input that had none.
std::vector<std::uint8_t> FinishWebp(const std::uint8_t* bytes, std::size_t size,
                                     const FileInfo* file) {
  const Metadata none;
  const Metadata& m = file != nullptr ? file->metadata : none;
  std::vector<std::uint8_t> same(bytes, bytes + size);
  const WebPData input{bytes, size};
  struct MuxDelete {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
  };
  std::unique_ptr<WebPMux, MuxDelete> mux(WebPMuxCreate(&input, 1));
  WebPData exif{};
  if (!mux) return same;
  const bool libraryExif = WebPMuxGetChunk(mux.get(), "EXIF", &exif) == WEBP_MUX_OK;
  WebPData assembled{};
  if (m.exif.empty() && !libraryExif) return same;
  if (m.exif.empty()) {
    // The block the library makes up for an input that had none, or one of
    // the resolution the input stated and WebP has no other place for.
    const Resolution resolution = OutputResolution(file);
    const std::vector<std::uint8_t> own =
        resolution.given ? ResolutionExif(resolution) : std::vector<std::uint8_t>{};
    const WebPData block{own.data(), own.size()};
    const WebPMuxError set = own.empty() ? WebPMuxDeleteChunk(mux.get(), "EXIF")
                                         : WebPMuxSetChunk(mux.get(), "EXIF", &block, 1);
    if (set != WEBP_MUX_OK || WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
      return {};
    }
    std::vector<std::uint8_t> out(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    return out;
  }
  // The host's block, from its TIFF header as WebP files hold it.
  const std::vector<std::uint8_t> tiff = BareExif(file, FileFormat::kWebp);
  const WebPData bare{tiff.data(), tiff.size()};
  if (WebPMuxSetChunk(mux.get(), "EXIF", &bare, 1) != WEBP_MUX_OK ||
      WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
    return {};
  }
  std::vector<std::uint8_t> out(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  return out;
}

// The TIFF the library wrote, with what it leaves out: the camera's EXIF
// tags (an EXIF directory beside the image's own tags) and IPTC. The image's
// own tags (size, layout, compression, orientation, resolution) stay as the
// library wrote them. Empty when the metadata library cannot write them.
std::vector<std::uint8_t> FinishTiff(const std::uint8_t* bytes, std::size_t size,
                                     const Metadata& m, const std::vector<std::uint8_t>& exif,
                                     const std::vector<std::uint8_t>& xmp) {
  if (exif.empty() && m.iptc.empty() && xmp.empty()) return {bytes, bytes + size};
  try {
    auto image = Exiv2::ImageFactory::open(bytes, static_cast<long>(size));
    image->readMetadata();
    if (!xmp.empty()) {
      image->setXmpPacket(std::string(xmp.begin(), xmp.end()));
      image->writeXmpFromPacket(true);
    }
    Exiv2::ExifData& out = image->exifData();
    if (!exif.empty()) {
      const std::size_t skip = HasExifPrefix(exif) ? 6 : 0;
      Exiv2::ExifData in;
      Exiv2::ExifParser::decode(in, exif.data() + skip, exif.size() - skip);
      for (const Exiv2::Exifdatum& datum : in) {
        const std::string group = datum.groupName();
        // IFD0's tags of the picture (camera, author, dates, host...); not
        // those of how the file it came from was laid out, which libtiff
        // wrote anew for this one.
        if (group == "Thumbnail" || (group == "Image" && TiffLayout(datum.tagName()))) continue;
        // An entry of a type TIFF does not define (a damaged block: the
        // metadata library keeps the number it read) would make the TIFF
        // itself unreadable.
        if (datum.typeId() < Exiv2::unsignedByte || datum.typeId() > Exiv2::tiffDouble) continue;
        // And the ExifIFD's tags about the JPEG's own coding.
        const std::string tag = datum.tagName();
        if (group == "Photo" && (tag == "ComponentsConfiguration" || tag == "PixelXDimension" ||
                                 tag == "PixelYDimension" || tag == "CompressedBitsPerPixel")) {
          continue;
        }
        // The interoperability rule a JPEG follows ("R98"), which TIFF has
        // no place for.
        if (group == "Iop" && tag == "InteroperabilityIndex") continue;
        // Maker notes: their values' offsets count from where the block
        // stood in the file read (or from where a maker's own header says),
        // and moved into a TIFF laid out anew they no longer hold for every
        // maker (readers then find values in the wrong place). They are
        // left out, and the note says so (MetadataLeftOut).
        if (IsMakerNote(datum)) continue;
        if (out.findKey(Exiv2::ExifKey(datum.key())) == out.end()) out.add(datum);
      }
    }
    if (!m.iptc.empty()) {
      // The IPTC records inside the file's Photoshop resource block.
      const Exiv2::byte* record = nullptr;
      std::uint32_t header = 0, length = 0;
      static const char kPhotoshop[] = "Photoshop 3.0";  // and a NUL, in a JPEG's APP13
      const std::size_t skip =
          m.iptc.size() >= sizeof kPhotoshop &&
                  std::memcmp(m.iptc.data(), kPhotoshop, sizeof kPhotoshop) == 0
              ? sizeof kPhotoshop
              : 0;
      const auto* data = reinterpret_cast<const Exiv2::byte*>(m.iptc.data()) + skip;
      if (Exiv2::Photoshop::locateIptcIrb(data, static_cast<long>(m.iptc.size() - skip), &record,
                                          &header, &length) == 0) {
        Exiv2::IptcParser::decode(image->iptcData(), record + header, length);
      } else {
        Exiv2::IptcParser::decode(image->iptcData(), data,
                                  static_cast<std::uint32_t>(m.iptc.size() - skip));
      }
    }
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf all = io.read(static_cast<long>(io.size()));
    return std::vector<std::uint8_t>(all.pData_, all.pData_ + all.size_);
  } catch (const std::exception&) {  // the library's errors, and its range checks
    return {};
  }
}

// Sets the value of a SHORT or LONG tag of one count in a TIFF directory at
// `ifd` of the TIFF block [tiff, tiff + size); the value of a LONG tag that
// points on (a sub-directory's offset) when `value` is null. Returns that
// value, or 0 when the tag is absent or unlike that.
// The numbers of a TIFF block in its byte order ("II": little-endian).
std::uint16_t Tiff16(const std::uint8_t* tiff, std::size_t at) {
  return tiff[0] == 'I' ? std::uint16_t(tiff[at] | tiff[at + 1] << 8) : Be16(tiff + at);
}
std::uint32_t Tiff32(const std::uint8_t* tiff, std::size_t at) {
  return tiff[0] == 'I' ? std::uint32_t(Tiff16(tiff, at)) | std::uint32_t(Tiff16(tiff, at + 2)) << 16
                        : Be32(tiff + at);
}

std::uint32_t TiffTag(std::uint8_t* tiff, std::size_t size, std::uint32_t ifd,
                      std::uint16_t tag, const std::uint32_t* value) {
  const bool little = tiff[0] == 'I';
  auto get16 = [&](std::size_t at) { return Tiff16(tiff, at); };
  auto get32 = [&](std::size_t at) { return Tiff32(tiff, at); };
  if (std::size_t(ifd) + 2 > size) return 0;
  const std::size_t count = get16(ifd);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = std::size_t(ifd) + 2 + 12 * i;
    if (entry + 12 > size) return 0;
    if (get16(entry) != tag || get32(entry + 4) != 1) continue;
    const std::uint16_t type = get16(entry + 2);
    if (type != 3 && type != 4) return 0;  // SHORT, LONG
    if (value != nullptr) {
      const std::uint32_t v = type == 3 ? std::min<std::uint32_t>(*value, 0xFFFF) : *value;
      for (int b = 0; b < (type == 3 ? 2 : 4); ++b) {
        const int shift = 8 * (little ? b : (type == 3 ? 1 : 3) - b);
        tiff[entry + 8 + std::size_t(b)] = std::uint8_t(v >> shift);
      }
    }
    return type == 3 ? get16(entry + 8) : get32(entry + 8);
  }
  return 0;
}

}  // namespace

std::size_t TiffReducedPages(const std::uint8_t* bytes, std::size_t size) {
  if (size < 8 || !((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M'))) {
    return 0;
  }
  std::vector<std::uint32_t> types;  // each directory's NewSubfileType
  for (std::uint32_t ifd = Tiff32(bytes, 4);
       ifd != 0 && std::size_t(ifd) + 2 <= size && types.size() < 4096;) {
    const std::size_t next = std::size_t(ifd) + 2 + 12 * std::size_t(Tiff16(bytes, ifd));
    if (next + 4 > size) break;
    types.push_back(TiffTag(const_cast<std::uint8_t*>(bytes), size, ifd, 254, nullptr));
    ifd = Tiff32(bytes, next);
  }
  // Bit 0: a reduced-resolution version of another image in the file.
  if (types.size() < 2 || (types[0] & 1) != 0) return 0;
  for (std::size_t i = 1; i < types.size(); ++i) {
    if ((types[i] & 1) == 0) return 0;
  }
  return types.size() - 1;
}

std::size_t JpegFrameAt(const std::uint8_t* bytes, std::size_t size) {
  for (std::size_t at = 2; at + 4 <= size && bytes[at] == 0xFF;) {
    const std::uint8_t marker = bytes[at + 1];
    const std::size_t length = Be16(bytes + at + 2);
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
    if (frame) return length >= 8 && at + 2 + length <= size ? at : 0;
    if (marker == 0xDA || length < 2) return 0;
    at += 2 + length;
  }
  return 0;
}

void SetJpegExifPixelSize(std::vector<std::uint8_t>* head, std::uint32_t width,
                          std::uint32_t height) {
  std::uint8_t* bytes = head->data();
  const std::size_t size = head->size();
  for (std::size_t at = 2; at + 4 <= size && bytes[at] == 0xFF;) {
    const std::size_t whole = std::min<std::size_t>(2 + Be16(bytes + at + 2), size - at);
    if (bytes[at + 1] == 0xE1 && whole >= 10 + 8 &&
        std::memcmp(bytes + at + 4, kExifPrefix, 6) == 0) {
      std::uint8_t* tiff = bytes + at + 10;
      const std::size_t length = whole - 10;
      if (!(tiff[0] == 'I' && tiff[1] == 'I') && !(tiff[0] == 'M' && tiff[1] == 'M')) return;
      const bool little = tiff[0] == 'I';
      const std::uint32_t ifd0 =
          little ? std::uint32_t(tiff[4] | tiff[5] << 8 | tiff[6] << 16 | std::uint32_t(tiff[7]) << 24)
                 : Be32(tiff + 4);
      const std::uint32_t exifIfd = TiffTag(tiff, length, ifd0, 0x8769, nullptr);
      if (exifIfd == 0) return;
      TiffTag(tiff, length, exifIfd, 0xA002, &width);   // PixelXDimension
      TiffTag(tiff, length, exifIfd, 0xA003, &height);  // PixelYDimension
      return;
    }
    at += whole;
  }
}

std::vector<std::uint8_t> FinishContainer(std::vector<std::uint8_t> bytes, FileFormat format,
                                          const FileInfo* file, std::string* error) {
  if (format == FileFormat::kJpeg) return FinishJpeg(std::move(bytes), file);
  return FinishContainer(bytes.data(), bytes.size(), format, file, error);
}

std::vector<std::uint8_t> FinishContainer(const std::uint8_t* written, std::size_t length,
                                          FileFormat format, const FileInfo* file,
                                          std::string* error) {
  const Metadata none;
  const Metadata& m = file != nullptr ? file->metadata : none;
  switch (format) {
    case FileFormat::kPng:
      return FinishPng(written, length, file);
    case FileFormat::kJpeg:
      return FinishJpeg(std::vector<std::uint8_t>(written, written + length), file);
    case FileFormat::kWebp: {
      std::vector<std::uint8_t> out = FinishWebp(written, length, file);
      if (out.empty()) *error = "cannot put the EXIF block into the WebP file";
      return out;
    }
    case FileFormat::kTiff: {
      // A multi-page TIFF's XMP, for its first page only.
      std::vector<std::uint8_t> xmp;
      if (file != nullptr && file->pages.count > 1) xmp = OnePacketXmp(m);
      const std::vector<std::uint8_t> exif =
          file != nullptr ? OutputExif(*file, format) : std::vector<std::uint8_t>{};
      std::vector<std::uint8_t> out = FinishTiff(written, length, m, exif, xmp);
      if (out.empty()) *error = "cannot put the EXIF and IPTC metadata into the TIFF file";
      return out;
    }
    default:
      return std::vector<std::uint8_t>(written, written + length);
  }
}

}  // namespace wbhost::codec
