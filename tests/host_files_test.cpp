// The host's image files end to end: every format it reads against Process on
// the decoded pixels, the metadata an output keeps, damaged files refused,
// 16-bit and grey inputs, and the standard streams. Fixtures are written by
// libvips itself (the damaged ones are such files, then damaged); wb_host runs
// as a user runs it, in a scratch folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/method_table.h"
#include "engine/process.h"
#include "host/codecs/image_codec.h"
#include "host/lib/image.h"
#include "host/lib/streams.h"
#include "tests/support/host_runner.h"
#include "tests/support/images.h"
#include "tests/support/jpeg_fixture.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using VipsImagePtr = std::unique_ptr<VipsImage, Unref>;

using wbtest::ExpectSameImage;
using wbtest::HostRun;
using wbtest::Processed;
using wbtest::Quote;
using wbtest::ReadText;

Bytes ReadBytes(const fs::path& path) {
  const std::string text = ReadText(path);
  return Bytes(text.begin(), text.end());
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}


// A picture with structure and a warm cast, `bands` channels of 8 bits
// (1 grey, 2 grey and alpha, 3 RGB, 4 RGBA), as a libvips image.
VipsImagePtr Picture(int width, int height, int bands, std::uint32_t seed) {
  const Bytes noise = wbtest::RandomBytes(std::size_t(width) * height * bands, seed);
  auto* samples = static_cast<std::uint8_t*>(g_malloc(noise.size()));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int b = 0; b < bands; ++b) {
        const std::size_t i = (std::size_t(y) * width + x) * bands + b;
        const int ramp = x * 255 / std::max(1, width - 1);
        samples[i] = static_cast<std::uint8_t>(
            b == 0 && bands >= 3 ? 128 + noise[i] / 2 : (noise[i] / 2 + ramp) / 2 + 20);
      }
    }
  }
  VipsImage* image = vips_image_new_from_memory_copy(samples, noise.size(), width, height, bands,
                                                     VIPS_FORMAT_UCHAR);
  g_free(samples);
  VipsImage* typed = nullptr;
  EXPECT_EQ(vips_copy(image, &typed, "interpretation",
                      bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W, nullptr),
            0);
  g_object_unref(image);
  return VipsImagePtr(typed);
}

// Encodes with libvips; `suffix` names the format and its options, as
// ".png[palette]".
Bytes Save(VipsImage* image, const std::string& suffix) {
  void* buffer = nullptr;
  std::size_t length = 0;
  if (vips_image_write_to_buffer(image, suffix.c_str(), &buffer, &length, nullptr) != 0) {
    ADD_FAILURE() << "libvips cannot write " << suffix << ": " << vips_error_buffer();
    vips_error_clear();
    return {};
  }
  Bytes bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
  g_free(buffer);
  return bytes;
}

VipsImagePtr Load(const fs::path& path) {
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  EXPECT_NE(image, nullptr) << path << ": " << vips_error_buffer();
  vips_error_clear();
  return VipsImagePtr(image);
}

Bytes Blob(VipsImage* image, const char* name) {
  const void* data = nullptr;
  std::size_t length = 0;
  if (vips_image_get_typeof(image, name) == 0 ||
      vips_image_get_blob(image, name, &data, &length) != 0) {
    return {};
  }
  return Bytes(static_cast<const std::uint8_t*>(data),
               static_cast<const std::uint8_t*>(data) + length);
}

wbhost::Image Decode(const fs::path& path) {
  wbhost::Image image;
  std::string error;
  EXPECT_TRUE(wbhost::ReadImage(path.string(), &image, &error)) << error;
  return image;
}

wbhost::Image Decode(const Bytes& bytes) {
  wbhost::Image image;
  std::string error;
  EXPECT_TRUE(wbhost::DecodeImage(bytes.data(), bytes.size(), &image, &error)) << error;
  return image;
}

bool Contains(const Bytes& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

// Runs a command through the shell; its exit status, and its standard output
// and error together in *output.
int Shell(const std::string& command, std::string* output) {
  output->clear();
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output->append(buffer, n);
  const int raw = pclose(pipe);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// A file's tags as exiftool reads them ("Tag: value" lines, numbers as
// stored), for what libvips does not show: thumbnails, IPTC, comments,
// extended XMP, a JPEG's coding.
std::string Tags(const fs::path& file, const std::string& options = "") {
  std::string out;
  EXPECT_EQ(Shell("exiftool -S -n -a " + options + " " + Quote(file.string()), &out), 0) << out;
  return "\n" + out;
}

bool HasTag(const std::string& tags, const std::string& name, const std::string& value = "") {
  return tags.find("\n" + name + ": " + value) != std::string::npos;
}

// What the format's own checkers say of a file: "" when they find it sound.
// exiftool -validate for every format, with no error and no warning but
// one (a TIFF's deflate compression is outside the baseline, and fine), and
// pngcheck, webpmux and tiffinfo for theirs.
std::string CheckerComplaint(const fs::path& file) {
  std::string out;
  const std::string name = Quote(file.string());
  const std::string extension = file.extension().string();
  if (extension == ".png" && Shell("pngcheck -q " + name, &out) != 0) return "pngcheck: " + out;
  if (extension == ".webp" && Shell("webpmux -info " + name, &out) != 0) return "webpmux: " + out;
  // libtiff's reader, every directory and strip decoded: quiet when sound.
  if (extension == ".tif" && (Shell("tiffinfo -D " + name + " >/dev/null", &out) != 0 ||
                              !out.empty())) {
    return "tiffinfo: " + out;
  }
  if (Shell("exiftool -S -validate -error -warning " + name, &out) != 0) return "exiftool: " + out;
  std::string complaints;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line.rfind("Validate: ", 0) == 0 ||
        line == "Warning: Invalid value for IFD0 tag 0x0103 Compression") {
      continue;
    }
    complaints += line + "; ";
  }
  return complaints.empty() ? "" : "exiftool: " + complaints;
}

class HostFilesTest : public wbtest::HostScratchTest {
 protected:
  HostFilesTest() : HostScratchTest("wb_host_files_") {}

  static void SetUpTestSuite() {
    ASSERT_EQ(VIPS_INIT("wb_host_files_test"), 0);
    vips_cache_set_max(0);  // files of one name are written again and again
  }

  fs::path Put(const std::string& name, const Bytes& bytes) {
    WriteBytes(dir_ / name, bytes);
    return dir_ / name;
  }
};

// Every format the host reads, in the kinds of pixels each holds, against
// Process on the pixels the host decoded; lossless outputs keep every byte,
// alpha included.
TEST_F(HostFilesTest, EveryInputFormatGivesWhatProcessMakesOfItsDecodedPixels) {
  struct Case {
    const char* name;
    int bands;
    const char* suffix;
  };
  const Case cases[] = {
      {"rgb.png", 3, ".png"},          {"rgba.png", 4, ".png"},
      {"grey.png", 1, ".png"},         {"grey-alpha.png", 2, ".png"},
      {"palette.png", 3, ".png[palette]"}, {"rgb.jpg", 3, ".jpg[Q=90]"},
      {"grey.jpg", 1, ".jpg"},         {"rgb.tif", 3, ".tif"},
      {"rgba.tif", 4, ".tif[compression=deflate]"}, {"rgb.webp", 3, ".webp[lossless]"},
      {"rgba.webp", 4, ".webp[lossless]"}, {"lossy.webp", 3, ".webp[Q=80]"},
      {"rgb.gif", 3, ".gif"},
      // HEIF through its AV1 coder (libheif's HEVC encoder leaks a block
      // the leak checker of the sanitizer build reports).
      {"rgb.avif", 3, ".avif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VipsImagePtr picture = Picture(29, 17, c.bands, 11);
    Put(c.name, Save(picture.get(), c.suffix));
    const wbhost::Image input = Decode(dir_ / c.name);
    ASSERT_EQ(input.width, 29);
    ASSERT_EQ(input.height, 17);
    for (const int method : {2, 6, 99}) {
      const HostRun run = Host({c.name, "-m", std::to_string(method), "-o", "out.png", "-y"});
      ASSERT_EQ(run.status, 0) << run.err;
      ExpectSameImage(Decode(dir_ / "out.png"), Processed(input, method),
                       "method " + std::to_string(method));
    }
  }
  // The decoded pixels are the file's: a lossless RGBA PNG as libvips reads it.
  const VipsImagePtr picture = Picture(5, 3, 4, 2);
  const wbhost::Image decoded = Decode(Save(picture.get(), ".png"));
  std::size_t length = 0;
  std::unique_ptr<std::uint8_t, void (*)(void*)> memory(
      static_cast<std::uint8_t*>(vips_image_write_to_memory(picture.get(), &length)), g_free);
  ASSERT_EQ(length, 60u);
  const std::uint8_t* rgba = memory.get();
  for (std::size_t i = 0; i < 15; ++i) {
    EXPECT_EQ(decoded.bgra[4 * i + 0], rgba[4 * i + 2]);
    EXPECT_EQ(decoded.bgra[4 * i + 1], rgba[4 * i + 1]);
    EXPECT_EQ(decoded.bgra[4 * i + 2], rgba[4 * i + 0]);
    EXPECT_EQ(decoded.bgra[4 * i + 3], rgba[4 * i + 3]);
  }
}

// EXIF (orientation and a camera tag), XMP, the ICC profile bytes and the
// resolution go from the input to the output in every format written; the
// pixels stay as stored.
TEST_F(HostFilesTest, OutputsKeepTheInputsMetadata) {
  VipsBlob* profile = nullptr;
  ASSERT_EQ(vips_profile_load("p3", &profile, nullptr), 0) << vips_error_buffer();
  std::size_t profileLength = 0;
  const auto* profileData = static_cast<const std::uint8_t*>(vips_blob_get(profile, &profileLength));
  const Bytes icc(profileData, profileData + profileLength);
  vips_area_unref(reinterpret_cast<VipsArea*>(profile));
  const std::string xmp =
      "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Label=\"wb-test-label\"/></rdf:RDF>"
      "</x:xmpmeta><?xpacket end=\"w\"?>";
  const double pixelsPerMm = 300 / 25.4;

  struct Case {
    const char* format;
    const char* suffix;
    bool exif;  // the input holds the camera's EXIF tags (libvips writes none into TIFF)
    bool resolution;
  };
  const Case cases[] = {
      {"jpg", ".jpg[Q=95]", true, true},
      {"png", ".png", true, true},
      {"tif", ".tif", false, true},
      {"webp", ".webp[Q=95]", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const VipsImagePtr picture = Picture(24, 16, 3, 5);
    VipsImage* tagged = nullptr;
    ASSERT_EQ(vips_copy(picture.get(), &tagged, "xres", pixelsPerMm, "yres", pixelsPerMm, nullptr),
              0);
    const VipsImagePtr input(tagged);
    vips_image_set_int(tagged, VIPS_META_ORIENTATION, 6);
    vips_image_set_string(tagged, "exif-ifd0-Make", "WbTestCam");
    vips_image_set_blob_copy(tagged, VIPS_META_ICC_NAME, icc.data(), icc.size());
    vips_image_set_blob_copy(tagged, VIPS_META_XMP_NAME, xmp.data(), xmp.size());
    // libvips makes the EXIF block when it writes a JPEG; read back, it is
    // there for the other formats to hold.
    const Bytes jpeg = Save(tagged, ".jpg[Q=95]");
    VipsImagePtr withExif(vips_image_new_from_buffer(jpeg.data(), jpeg.size(), "", nullptr));
    ASSERT_TRUE(withExif);
    const std::string in = std::string("in.") + c.format, out = std::string("out.") + c.format;
    Put(in, Save(withExif.get(), c.suffix));

    const HostRun run = Host({in, "-m", "grey-world", "-o", out});
    ASSERT_EQ(run.status, 0) << run.err;
    const VipsImagePtr written = Load(dir_ / out);
    ASSERT_TRUE(written);
    EXPECT_EQ(vips_image_get_width(written.get()), 24) << "the pixels stay as stored";
    EXPECT_EQ(vips_image_get_height(written.get()), 16);
    EXPECT_EQ(Blob(written.get(), VIPS_META_ICC_NAME), icc) << "the profile, byte for byte";
    EXPECT_TRUE(Contains(Blob(written.get(), VIPS_META_XMP_NAME), "wb-test-label"));
    // The EXIF tags as exiftool reads them: libvips 8.14 reads no WebP EXIF
    // block that starts, as a WebP's must, at its TIFF header.
    const std::string tags = Tags(dir_ / out);
    EXPECT_TRUE(HasTag(tags, "Orientation", "6")) << tags;
    EXPECT_EQ(HasTag(tags, "Make", "WbTestCam"), c.exif) << tags;
    EXPECT_EQ(CheckerComplaint(dir_ / out), "");
    // And as wb_host reads its own output again.
    ASSERT_TRUE(Decode(dir_ / out).file);
    EXPECT_EQ(Decode(dir_ / out).file->orientation, 6);
    if (c.resolution) {
      EXPECT_NEAR(vips_image_get_xres(written.get()), pixelsPerMm, 0.01);
      EXPECT_NEAR(vips_image_get_yres(written.get()), pixelsPerMm, 0.01);
    }
  }
}

// Frames stacked top to bottom as one libvips image of `pages` pages, each
// its own picture, with an animation's timing when `delays` are given.
VipsImagePtr Stack(int width, int pageHeight, const std::vector<int>& delays, int pages, int loop) {
  std::vector<VipsImage*> frames;
  for (int i = 0; i < pages; ++i) frames.push_back(Picture(width, pageHeight, 3, 40 + i).release());
  VipsImage* joined = nullptr;
  EXPECT_EQ(vips_arrayjoin(frames.data(), &joined, pages, "across", 1, nullptr), 0);
  for (VipsImage* frame : frames) g_object_unref(frame);
  VipsImagePtr stack(joined);
  vips_image_set_int(joined, VIPS_META_PAGE_HEIGHT, pageHeight);
  if (!delays.empty()) {
    vips_image_set_array_int(joined, "delay", delays.data(), static_cast<int>(delays.size()));
    vips_image_set_int(joined, "loop", loop);
  }
  return stack;
}

// The page count, delays and loop of a file, as libvips reads them.
struct PageInfo {
  int pages = 0;
  std::vector<int> delays;
  int loop = -1;
};
PageInfo PagesOf(const fs::path& path) {
  const std::string extension = path.extension().string();
  const bool paged = extension == ".gif" || extension == ".webp" || extension == ".tif";
  VipsImage* image = paged ? vips_image_new_from_file(path.c_str(), "n", -1, nullptr)
                           : vips_image_new_from_file(path.c_str(), nullptr);
  PageInfo info;
  if (image == nullptr) {
    ADD_FAILURE() << path << ": " << vips_error_buffer();
    vips_error_clear();
    return info;
  }
  info.pages = vips_image_get_height(image) / vips_image_get_page_height(image);
  int* delays = nullptr;
  int n = 0;
  if (vips_image_get_typeof(image, "delay") != 0 &&
      vips_image_get_array_int(image, "delay", &delays, &n) == 0) {
    info.delays.assign(delays, delays + n);
  }
  if (vips_image_get_typeof(image, "loop") != 0) vips_image_get_int(image, "loop", &info.loop);
  g_object_unref(image);
  return info;
}

// The PNG with these chunks put in after IHDR, and its pHYs taken out.
Bytes WithChunks(const Bytes& png, const std::vector<std::pair<std::string, std::string>>& chunks) {
  Bytes out(png.begin(), png.begin() + 8 + 12 + 13);
  for (const auto& [type, data] : chunks) {
    Bytes chunk(12 + data.size());
    const auto length = static_cast<std::uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) chunk[i] = std::uint8_t(length >> (24 - 8 * i));
    std::memcpy(&chunk[4], type.data(), 4);
    std::memcpy(&chunk[8], data.data(), data.size());
    const uLong crc = crc32(0, &chunk[4], static_cast<uInt>(data.size() + 4));
    for (int i = 0; i < 4; ++i) chunk[8 + data.size() + i] = std::uint8_t(crc >> (24 - 8 * i));
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  for (std::size_t at = 8 + 12 + 13; at + 12 <= png.size();) {
    const std::size_t whole = 12 + ((std::size_t(png[at]) << 24) | (png[at + 1] << 16) |
                                    (png[at + 2] << 8) | png[at + 3]);
    if (std::memcmp(&png[at + 4], "pHYs", 4) != 0) {
      out.insert(out.end(), png.begin() + std::ptrdiff_t(at), png.begin() + std::ptrdiff_t(at + whole));
    }
    at += whole;
  }
  return out;
}

// Every kind of input the host must not lose part of, into every format it
// writes: each output keeps every frame or page (or the input is refused
// with what to do instead), keeps the metadata its format can hold (and the
// host names, on one line, what it cannot), passes the format's checkers,
// and a JPEG keeps the input JPEG's form.
TEST_F(HostFilesTest, EveryOutputKeepsTheFramesMetadataAndFormOfItsInput) {
  // Animated GIF (3 frames) and WebP (2), a 3-page TIFF.
  Put("anim.gif", Save(Stack(32, 24, {100, 200, 300}, 3, 2).get(), ".gif"));
  Put("anim.webp", Save(Stack(32, 24, {150, 250}, 2, 0).get(), ".webp[lossless]"));
  {
    // With XMP, which belongs to the first page only.
    const VipsImagePtr pages = Stack(32, 24, {}, 3, 0);
    const std::string xmp =
        "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta "
        "xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/"
        "22-rdf-syntax-ns#\"><rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<dc:format>image/tiff</dc:format></rdf:Description></rdf:RDF></x:xmpmeta>"
        "<?xpacket end=\"w\"?>";
    vips_image_set_blob_copy(pages.get(), VIPS_META_XMP_NAME, xmp.data(), xmp.size());
    Put("pages.tif", Save(pages.get(), ".tif"));
  }
  // A camera JPEG: EXIF with a thumbnail, IPTC, XMP too large for one
  // segment (the rest in extended XMP), a comment.
  const VipsImagePtr photo = Picture(64, 48, 3, 21);
  Put("photo.jpg", Save(photo.get(), ".jpg[Q=90]"));
  Put("thumb.jpg", Save(Picture(16, 12, 3, 22).get(), ".jpg"));
  const std::string description(90000, 'd');
  std::ofstream(dir_ / "description.txt") << description;
  std::string out;
  ASSERT_EQ(Shell("cd " + Quote(dir_.string()) +
                    " && exiftool -q -overwrite_original -Make=WbCam '-ThumbnailImage<=thumb.jpg'"
                    " -IPTC:Keywords=wbkeyword -XMP-dc:Title=wbtitle"
                    " '-XMP-dc:Description<=description.txt' -Comment=wbcomment photo.jpg",
                &out),
            0)
      << out;
  const std::string photoTags = Tags(dir_ / "photo.jpg");
  ASSERT_TRUE(HasTag(photoTags, "ThumbnailLength")) << "the fixture has a thumbnail";
  ASSERT_TRUE(HasTag(photoTags, "HasExtendedXMP")) << "the fixture has extended XMP";
  // A PNG that says how to show it (gAMA, cHRM) and has text, and no pHYs.
  std::string chrm;
  for (const std::uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) {
    for (int i = 0; i < 4; ++i) chrm += char(v >> (24 - 8 * i));
  }
  Put("tagged.png", WithChunks(Save(Picture(40, 30, 3, 23).get(), ".png"),
                               {{"gAMA", std::string("\0\0\xb1\x8f", 4)},
                                {"cHRM", chrm},
                                {"tEXt", std::string("Title\0wbpngtext", 15)},
                                {"tIME", std::string("\x07\xe4\x01\x02\x03\x04\x05", 7)}}));
  // A 4:2:0 progressive JPEG.
  Put("progressive.jpg", Save(photo.get(), ".jpg[Q=92,interlace,subsample-mode=on]"));

  using Check = std::function<void(const std::string& format, const fs::path& out,
                                   const std::string& tags, const std::string& err)>;
  struct Input {
    const char* name;
    int pages;
    bool animation;
    Check check;
  };
  auto noteSays = [](const std::string& err, const std::string& left) {
    const std::size_t at = err.find("wb_host: note: ");
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find("wb_host: note: ", at + 1), std::string::npos) << "one note: " << err;
    if (at != std::string::npos) {
      EXPECT_NE(err.find("cannot hold the input's " + left + ": left out", at), std::string::npos)
          << err;
    }
  };
  const Input inputs[] = {
      {"anim.gif", 3, true, nullptr},
      {"anim.webp", 2, true, nullptr},
      {"pages.tif", 3, false,
       [&](const std::string&, const fs::path& written, const std::string& tags,
           const std::string&) {
         EXPECT_TRUE(HasTag(tags, "Format", "image/tiff")) << tags;
         // One correction for all pages: Process over the stack.
         ExpectSameImage(Decode(written), Processed(Decode(dir_ / "pages.tif"), 2), "pages");
       }},
      {"photo.jpg", 1, false,
       [&](const std::string& format, const fs::path&, const std::string& tags,
           const std::string& err) {
         EXPECT_FALSE(HasTag(tags, "ThumbnailLength")) << "a stale thumbnail: " << tags;
         EXPECT_FALSE(HasTag(tags, "ThumbnailImage"));
         EXPECT_TRUE(HasTag(tags, "Make", "WbCam"));
         EXPECT_TRUE(HasTag(tags, "Title", "wbtitle"));
         EXPECT_TRUE(HasTag(tags, "Description", description + "\n")) << "extended XMP kept";
         // Only JPEG keeps extended XMP apart; elsewhere one packet holds all.
         EXPECT_EQ(HasTag(tags, "HasExtendedXMP"), format == "jpg");
         const bool iptc = format == "jpg" || format == "tif";
         const bool comment = format == "jpg" || format == "png";
         EXPECT_EQ(HasTag(tags, "Keywords", "wbkeyword"), iptc);
         EXPECT_EQ(HasTag(tags, "Comment", "wbcomment"), comment);
         if (format == "png") noteSays(err, "IPTC");
         if (format == "tif") noteSays(err, "comment");
         if (format == "webp") noteSays(err, "IPTC and comment");
         if (format == "jpg") {
           EXPECT_EQ(err.find("note"), std::string::npos) << err;
         }
       }},
      {"tagged.png", 1, false,
       [&](const std::string& format, const fs::path&, const std::string& tags,
           const std::string& err) {
         const bool png = format == "png";
         EXPECT_EQ(HasTag(tags, "Gamma", "2.2"), png) << tags;
         EXPECT_EQ(HasTag(tags, "WhitePointX", "0.3127"), png);
         EXPECT_EQ(HasTag(tags, "Title", "wbpngtext"), png);
         // tIME is the time of the last change, which writing the output is.
         EXPECT_FALSE(HasTag(tags, "ModifyDate", "2020:01:02 03:04:05"));
         if (png) {
           EXPECT_FALSE(HasTag(tags, "PixelsPerUnitX")) << "a resolution where the input had none";
           EXPECT_EQ(err.find("note"), std::string::npos) << err;
         } else {
           noteSays(err, "PNG gamma and colour tags (gAMA, cHRM) and PNG text");
           // Where the format needs a resolution: 72 dpi, "not given"
           // (WebP has no field of its own, and no EXIF block is made up).
           EXPECT_EQ(HasTag(tags, "XResolution", "72\n"), format != "webp") << tags;
           EXPECT_FALSE(HasTag(tags, "ExifVersion")) << "EXIF made up: " << tags;
         }
       }},
      {"progressive.jpg", 1, false,
       [&](const std::string& format, const fs::path&, const std::string& tags,
           const std::string&) {
         if (format != "jpg") return;
         EXPECT_TRUE(HasTag(tags, "EncodingProcess", "2\n")) << "progressive: " << tags;
         EXPECT_TRUE(HasTag(tags, "YCbCrSubSampling", "2 2")) << "4:2:0";
       }},
  };
  for (const Input& input : inputs) {
    const PageInfo given = PagesOf(dir_ / input.name);
    ASSERT_EQ(given.pages, input.pages) << input.name << ": the fixture";
    for (const std::string format : {"jpg", "png", "tif", "webp"}) {
      SCOPED_TRACE(std::string(input.name) + " to " + format);
      const fs::path written = dir_ / ("out." + format);
      fs::remove(written);
      const HostRun run = Host({input.name, "-m", "2", "-o", written.filename().string()});
      const bool holds = input.pages == 1 ||
                         (input.animation ? format == "webp" : format == "tif");
      if (!holds) {
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(input.animation ? "write it as WebP (.webp) to keep every frame"
                                               : "write it as TIFF (.tif) to keep every page"),
                  std::string::npos)
            << run.err;
        EXPECT_FALSE(fs::exists(written));
        EXPECT_EQ(run.err.find("note"), std::string::npos) << "only the refusal: " << run.err;
        continue;
      }
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(CheckerComplaint(written), "");
      const PageInfo kept = PagesOf(written);
      EXPECT_EQ(kept.pages, input.pages);
      if (input.animation) {
        EXPECT_EQ(kept.delays, given.delays);
        EXPECT_EQ(kept.loop, given.loop);
      }
      if (input.check) input.check(format, written, Tags(written), run.err);
    }
  }
  // A JPEG written from another format: full chroma, baseline.
  ASSERT_EQ(Host({"tagged.png", "-m", "2", "-o", "plain.jpg"}).status, 0);
  const std::string plain = Tags(dir_ / "plain.jpg");
  EXPECT_TRUE(HasTag(plain, "EncodingProcess", "0\n")) << plain;
  EXPECT_TRUE(HasTag(plain, "YCbCrSubSampling", "1 1")) << plain;
}

// A JPEG segment: marker, length, data.
Bytes Segment(std::uint8_t marker, const std::string& data) {
  Bytes segment(4 + data.size());
  segment[0] = 0xFF;
  segment[1] = marker;
  segment[2] = std::uint8_t((data.size() + 2) >> 8);
  segment[3] = std::uint8_t((data.size() + 2) & 0xFF);
  std::memcpy(segment.data() + 4, data.data(), data.size());
  return segment;
}

std::string Be32Text(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A small ICC display profile for grey pixels: a description, a white point
// and a gamma of 2.2.
Bytes GreyProfile() {
  std::string icc(128, '\0');
  auto put = [&](std::size_t at, std::uint32_t v) { icc.replace(at, 4, Be32Text(v)); };
  put(8, 0x02100000);  // version 2.1
  icc.replace(12, 12, "mntrGRAYXYZ ");
  icc.replace(24, 6, std::string("\x07\xe4\0\1\0\1", 6));  // 2020-01-01
  icc.replace(36, 4, "acsp");
  put(68, 0xF6D6);  // D50
  put(72, 0x10000);
  put(76, 0xD32D);
  const std::string desc = "desc" + std::string(4, '\0') + Be32Text(5) + std::string("grey\0", 5) +
                           std::string(8 + 3 + 67, '\0') + '\0';  // padded to 96
  const std::string white = "XYZ " + std::string(4, '\0') + Be32Text(0xF6D6) + Be32Text(0x10000) +
                            Be32Text(0xD32D);
  const std::string curve = "curv" + std::string(4, '\0') + Be32Text(1) + "\x02\x33" + "\0\0";
  icc += Be32Text(3);
  std::size_t at = 128 + 4 + 3 * 12;
  const std::vector<std::pair<std::string, std::string>> tags = {
      {"desc", desc}, {"wtpt", white}, {"kTRC", curve}};
  for (const auto& [tag, data] : tags) {
    icc += tag + Be32Text(std::uint32_t(at)) + Be32Text(std::uint32_t(data.size()));
    at += data.size();
  }
  for (const auto& tag : tags) icc += tag.second;
  put(0, std::uint32_t(icc.size()));
  return Bytes(icc.begin(), icc.end());
}

// Inputs that lost or got wrong metadata on their way to some container,
// each into every format it goes to: what must be there, what must not, and
// every output sound to its checkers.
TEST_F(HostFilesTest, CameraMetadataReachesEveryContainerAndNothingIsMadeUp) {
  std::string out;
  const std::string cd = "cd " + Quote(dir_.string()) + " && ";
  // A TIFF with a camera's EXIF, GPS, IPTC and a portrait orientation, as a
  // photographer's tools leave it.
  {
    VipsImagePtr picture = Picture(48, 32, 3, 51);
    vips_image_set_int(picture.get(), VIPS_META_ORIENTATION, 6);
    Put("camera.tif", Save(picture.get(), ".tif"));
    ASSERT_EQ(Shell(cd + "exiftool -q -overwrite_original -Make=WbCam -Model=WbModel"
                         " '-DateTimeOriginal=2021:02:03 04:05:06' -Artist=WbArtist"
                         " -Copyright=WbCopyright -GPSLatitude=10.5 -GPSLatitudeRef=N"
                         " -GPSProcessingMethod=GPS -IPTC:Keywords=wbkeyword camera.tif",
                    &out),
              0)
        << out;
  }
  // A PNG that says it is sRGB and has no EXIF; one at 300 dpi (pHYs of
  // 11811 pixels a metre).
  const Bytes png = Save(Picture(40, 30, 3, 52).get(), ".png");
  Put("srgb.png", WithChunks(png, {{"sRGB", std::string(1, '\0')}}));
  Put("dpi.png", WithChunks(png, {{"pHYs", Be32Text(11811) + Be32Text(11811) + '\1'}}));
  // XMP too large for one JPEG segment, in a PNG.
  Put("big-xmp.png", png);
  std::ofstream(dir_ / "description.txt") << std::string(90000, 'd');
  ASSERT_EQ(Shell(cd + "exiftool -q -overwrite_original -XMP-dc:Title=wbtitle"
                       " '-XMP-dc:Description<=description.txt' big-xmp.png",
                  &out),
            0)
      << out;
  // An animation of three 40x30 frames with an EXIF block.
  {
    const VipsImagePtr stack = Stack(40, 30, {100, 100, 100}, 3, 0);
    const Bytes jpeg = Save(Picture(8, 8, 3, 53).get(), ".jpg");  // libvips makes its EXIF block
    VipsImagePtr withExif(vips_image_new_from_buffer(jpeg.data(), jpeg.size(), "", nullptr));
    ASSERT_TRUE(withExif);
    const Bytes exif = Blob(withExif.get(), VIPS_META_EXIF_NAME);
    ASSERT_FALSE(exif.empty());
    vips_image_set_blob_copy(stack.get(), VIPS_META_EXIF_NAME, exif.data(), exif.size());
    vips_image_set_string(stack.get(), "exif-ifd0-Make", "WbAnimCam");
    Put("anim-exif.webp", Save(stack.get(), ".webp[lossless]"));
  }

  // A PNG whose text and colour chunks a PNG checker refuses (a second
  // gAMA, a tIME of the wrong length, a text with no keyword, a compressed
  // text of an unknown method), with a good text beside them, a named ICC
  // profile and XMP.
  {
    VipsImagePtr picture = Picture(40, 30, 3, 55);
    VipsBlob* profile = nullptr;
    ASSERT_EQ(vips_profile_load("p3", &profile, nullptr), 0) << vips_error_buffer();
    std::size_t length = 0;
    const void* data = vips_blob_get(profile, &length);
    vips_image_set_blob_copy(picture.get(), VIPS_META_ICC_NAME, data, length);
    vips_area_unref(reinterpret_cast<VipsArea*>(profile));
    const std::string xmp =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/"
        "22-rdf-syntax-ns#\"><rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<dc:format>image/wbxmp</dc:format></rdf:Description></rdf:RDF></x:xmpmeta>";
    vips_image_set_blob_copy(picture.get(), VIPS_META_XMP_NAME, xmp.data(), xmp.size());
    Bytes named = Save(picture.get(), ".png");
    // The profile's name: libvips calls every profile "icc".
    for (std::size_t at = 8; at + 12 <= named.size();) {
      const std::size_t length = (std::size_t(named[at]) << 24) | (named[at + 1] << 16) |
                                 (named[at + 2] << 8) | named[at + 3];
      if (std::memcmp(&named[at + 4], "iCCP", 4) == 0) {
        ASSERT_EQ(std::memcmp(&named[at + 8], "icc\0", 4), 0);
        Bytes chunk(named.begin() + std::ptrdiff_t(at + 8 + 3),
                    named.begin() + std::ptrdiff_t(at + 8 + length));
        const std::string data = "AdobeRGB" + std::string(chunk.begin(), chunk.end());
        named.erase(named.begin() + std::ptrdiff_t(at), named.begin() + std::ptrdiff_t(at + 12 + length));
        const Bytes renamed = WithChunks(Bytes(named.begin(), named.begin() + 33), {{"iCCP", data}});
        named.insert(named.begin() + std::ptrdiff_t(at), renamed.begin() + 33, renamed.end());
        break;
      }
      at += 12 + length;
    }
    Put("named.png", named);
    std::string chrm;
    for (const std::uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) {
      chrm += Be32Text(v);
    }
    Put("bad-chunks.png", WithChunks(named, {{"gAMA", std::string("\0\0\xb1\x8f", 4)},
                                             {"gAMA", std::string("\0\0\xb1\x8f", 4)},
                                             {"cHRM", chrm},
                                             {"tIME", std::string("\x07\xe4\x01\x02", 4)},
                                             {"tEXt", std::string("\0no keyword", 11)},
                                             {"zTXt", std::string("Title\0\x05xx", 8)},
                                             {"tEXt", std::string("Author\0wbauthor", 15)}}));
    std::string check;
    ASSERT_NE(Shell("pngcheck -q " + Quote((dir_ / "bad-chunks.png").string()), &check), 0)
        << "the fixture fails pngcheck";
  }
  // A camera JPEG's interoperability rule ("R98"), which TIFF has no place
  // for.
  Put("interop.jpg", Save(Picture(24, 16, 3, 58).get(), ".jpg"));
  ASSERT_EQ(Shell(cd + "exiftool -q -overwrite_original -Make=WbCam -InteropIndex=R98"
                       " -InteropVersion=0100 interop.jpg",
                  &out),
            0)
      << out;
  // A palette PNG with transparent pixels.
  Put("transparent.png", Save(Picture(20, 20, 4, 56).get(), ".png[palette]"));
  // A TIFF with an EXIF value too large for a 64 KB block.
  std::ofstream(dir_ / "comment.txt") << std::string(100000, 'u');
  ASSERT_EQ(Shell("cp " + Quote((dir_ / "camera.tif").string()) + " " +
                      Quote((dir_ / "large-exif.tif").string()) + " && " + cd +
                      "exiftool -q -overwrite_original '-UserComment<=comment.txt' large-exif.tif",
                  &out),
            0)
      << out;
  // The same in a PNG's and a WebP's EXIF block, which hold any size.
  Put("large-exif.png", png);
  Put("large-exif.webp", Save(Picture(40, 30, 3, 59).get(), ".webp"));
  ASSERT_EQ(Shell(cd + "exiftool -q -q -overwrite_original -EXIF:Make=WbCam"
                       " '-UserComment<=comment.txt' large-exif.png large-exif.webp",
                  &out),
            0)
      << out;
  // A grey JPEG with a grey profile: a method that makes it colour leaves
  // the profile out, one that keeps it grey keeps it.
  {
    const VipsImagePtr grey = Picture(40, 30, 1, 60);
    const Bytes icc = GreyProfile();
    vips_image_set_blob_copy(grey.get(), VIPS_META_ICC_NAME, icc.data(), icc.size());
    Put("grey-profile.jpg", Save(grey.get(), ".jpg"));
    ASSERT_TRUE(HasTag(Tags(dir_ / "grey-profile.jpg"), "ColorSpaceData", "GRAY"))
        << "the fixture has its profile";
  }
  // Camera JPEGs with a Sony's and a Canon's maker notes (exiv2 writes them
  // as those makers lay them out), and GPS without a processing method.
  Put("sony.jpg", Save(Picture(24, 16, 3, 61).get(), ".jpg"));
  Put("canon.jpg", Save(Picture(24, 16, 3, 62).get(), ".jpg"));
  ASSERT_EQ(Shell(cd + "exiv2 -M'set Exif.Image.Make SONY' -M'set Exif.Image.Model DSLR-A700'"
                       " -M'set Exif.Sony1.Quality Long 2' -M'set Exif.Sony1.0xb04f Long 1'"
                       " -M'set Exif.Sony1.0xb020 Ascii Standard' sony.jpg && "
                       "exiv2 -M'set Exif.Image.Make Canon' -M'set Exif.Image.Model Canon EOS 5D'"
                       " -M'set Exif.Canon.ImageType Ascii Canon EOS 5D IMG'"
                       " -M'set Exif.Canon.OwnerName Ascii WbOwner' canon.jpg && "
                       "exiftool -q -overwrite_original -GPSLatitude=10.5 -GPSLatitudeRef=N sony.jpg",
                  &out),
            0)
      << out;
  ASSERT_TRUE(HasTag(Tags(dir_ / "sony.jpg"), "DynamicRangeOptimizer")) << "a Sony maker note";
  ASSERT_TRUE(HasTag(Tags(dir_ / "canon.jpg"), "OwnerName", "WbOwner")) << "a Canon maker note";

  using Check = std::function<void(const std::string& format, const std::string& tags,
                                   const std::string& err)>;
  struct Case {
    const char* input;
    std::vector<std::string> formats;
    Check check;
    const char* method = "2";
    // What exiftool -validate reports of a TIFF output beyond its deflate
    // compression: its TIFF rules ask for tags the EXIF standard leaves
    // optional, which the host does not make up where the input had none.
    const char* tiffRemark = "";
  };
  auto note = [](const std::string& err) {
    const std::size_t at = err.find("wb_host: note: ");
    return at == std::string::npos ? std::string() : err.substr(at);
  };
  // A 100 KB UserComment is kept whole in a TIFF's EXIF directory; elsewhere
  // the block is made to fit in 64 KB, and the note names what did not.
  const Check largeExifKeptWholeOnlyInTiff = [&](const std::string& format, const std::string& tags,
                                                 const std::string& err) {
    EXPECT_TRUE(HasTag(tags, "Make", "WbCam")) << "the rest of the EXIF: " << tags;
    EXPECT_EQ(HasTag(tags, "UserComment", std::string(100000, 'u') + "\n"), format == "tif");
    EXPECT_EQ(note(err).find("EXIF UserComment (too large for a 64 KB EXIF block)") !=
                  std::string::npos,
              format != "tif")
        << err;
  };
  const Case cases[] = {
      {"camera.tif", {"jpg", "png", "tif", "webp"},
       [&](const std::string& format, const std::string& tags, const std::string&) {
         for (const char* tag : {"Make: WbCam", "Model: WbModel", "Artist: WbArtist",
                                 "Copyright: WbCopyright", "DateTimeOriginal: 2021:02:03 04:05:06",
                                 "GPSLatitude: 10.5", "Orientation: 6"}) {
           EXPECT_NE(tags.find(std::string("\n") + tag), std::string::npos) << tag << tags;
         }
         const bool iptc = format == "jpg" || format == "tif";
         EXPECT_EQ(HasTag(tags, "Keywords", "wbkeyword"), iptc) << tags;
         if (format == "jpg") {
           // As a Photoshop resource block, which every reader takes.
           std::string iptcRead;
           EXPECT_EQ(Shell("exiv2 -q -pi " + Quote((dir_ / "out.jpg").string()), &iptcRead), 0);
           EXPECT_NE(iptcRead.find("Iptc.Application2.Keywords"), std::string::npos) << iptcRead;
         }
       }},
      {"srgb.png", {"jpg", "tif", "webp"},
       [&](const std::string&, const std::string& tags, const std::string& err) {
         EXPECT_NE(note(err).find("(sRGB): left out"), std::string::npos) << err;
         EXPECT_FALSE(HasTag(tags, "ExifVersion")) << "an EXIF block made up: " << tags;
         EXPECT_FALSE(HasTag(tags, "ColorSpace")) << tags;
       }},
      {"dpi.png", {"jpg", "tif"},
       [&](const std::string&, const std::string& tags, const std::string&) {
         EXPECT_TRUE(HasTag(tags, "XResolution", "300\n")) << tags;
         EXPECT_TRUE(HasTag(tags, "YResolution", "300\n")) << tags;
       }},
      {"big-xmp.png", {"jpg"},
       [&](const std::string&, const std::string& tags, const std::string&) {
         EXPECT_TRUE(HasTag(tags, "Title", "wbtitle")) << tags;
         EXPECT_TRUE(HasTag(tags, "Description", std::string(90000, 'd') + "\n"));
         EXPECT_TRUE(HasTag(tags, "HasExtendedXMP")) << tags;
       }},
      {"anim-exif.webp", {"webp"},
       [&](const std::string&, const std::string& tags, const std::string&) {
         EXPECT_TRUE(HasTag(tags, "Make", "WbAnimCam")) << tags;
         EXPECT_TRUE(HasTag(tags, "ExifImageHeight", "30\n")) << "a frame's height: " << tags;
       }},
      {"named.png", {"png"},
       [&](const std::string&, const std::string& tags, const std::string&) {
         EXPECT_TRUE(HasTag(tags, "ProfileName", "AdobeRGB")) << tags;
         // The XMP in the uncompressed text chunk the XMP standard names.
         std::string chunks;
         Shell("pngcheck -v " + Quote((dir_ / "out.png").string()), &chunks);
         EXPECT_NE(chunks.find("iTXt at offset"), std::string::npos) << chunks;
         EXPECT_NE(chunks.find("keyword: XML:com.adobe.xmp\n    uncompressed"), std::string::npos)
             << chunks;
         EXPECT_EQ(chunks.find("zTXt"), std::string::npos) << chunks;
         EXPECT_TRUE(HasTag(tags, "Format", "image/wbxmp")) << tags;
       }},
      {"bad-chunks.png", {"png"},
       [&](const std::string&, const std::string& tags, const std::string& err) {
         EXPECT_TRUE(HasTag(tags, "Gamma", "2.2")) << "the first gAMA: " << tags;
         EXPECT_TRUE(HasTag(tags, "Author", "wbauthor")) << tags;
         EXPECT_NE(note(err).find("invalid PNG chunks (gAMA, tEXt, zTXt): left out"),
                   std::string::npos)
             << err;
       }},
      {"interop.jpg", {"tif", "jpg"},
       [&](const std::string& format, const std::string& tags, const std::string&) {
         EXPECT_TRUE(HasTag(tags, "Make", "WbCam")) << tags;
         EXPECT_EQ(HasTag(tags, "InteropIndex", "R98"), format == "jpg") << tags;
       }},
      {"transparent.png", {"jpg", "png"},
       [&](const std::string& format, const std::string&, const std::string& err) {
         EXPECT_EQ(note(err).find("alpha channel") != std::string::npos, format == "jpg") << err;
       }},
      {"large-exif.tif", {"jpg", "tif"},
       [&](const std::string&, const std::string& tags, const std::string& err) {
         EXPECT_TRUE(HasTag(tags, "Make", "WbCam")) << "the rest of the EXIF: " << tags;
         EXPECT_NE(note(err).find("EXIF UserComment (too large"), std::string::npos) << err;
       }},
      {"large-exif.png", {"jpg", "png", "tif", "webp"}, largeExifKeptWholeOnlyInTiff},
      {"large-exif.webp", {"jpg", "png", "tif", "webp"}, largeExifKeptWholeOnlyInTiff},
      // The profile goes only where the result stays grey, and the note
      // says when it does not.
      {"grey-profile.jpg", {"jpg", "png", "tif", "webp"},
       [&](const std::string&, const std::string& tags, const std::string& err) {
         EXPECT_FALSE(HasTag(tags, "ColorSpaceData")) << tags;
         EXPECT_NE(note(err).find("cannot hold the input's grey ICC profile (the result is in "
                                  "colour): left out"),
                   std::string::npos)
             << err;
       },
       "5"},
      {"grey-profile.jpg", {"jpg", "png"},
       [&](const std::string&, const std::string& tags, const std::string& err) {
         EXPECT_TRUE(HasTag(tags, "ColorSpaceData", "GRAY")) << tags;
         EXPECT_EQ(note(err), "") << err;
       },
       "2"},
      // Maker notes go byte for byte into every block but a TIFF's, which
      // is laid out anew: there they are left out, with the note.
      {"sony.jpg", {"jpg", "png", "tif", "webp"},
       [&](const std::string& format, const std::string& tags, const std::string& err) {
         const bool tiff = format == "tif";
         EXPECT_TRUE(HasTag(tags, "Make", "SONY")) << tags;
         EXPECT_EQ(HasTag(tags, "DynamicRangeOptimizer", "1\n"), !tiff) << tags;
         EXPECT_EQ(HasTag(tags, "CreativeStyle", "Standard\n"), !tiff) << tags;
         EXPECT_TRUE(HasTag(tags, "GPSLatitude", "10.5")) << tags;
         EXPECT_FALSE(HasTag(tags, "GPSProcessingMethod")) << "made up: " << tags;
         EXPECT_EQ(note(err).find("maker notes") != std::string::npos, tiff) << err;
       },
       "2", "Warning: Missing required TIFF GPS tag 0x001b GPSProcessingMethod; "},
      {"canon.jpg", {"jpg", "tif"},
       [&](const std::string& format, const std::string& tags, const std::string& err) {
         const bool tiff = format == "tif";
         EXPECT_TRUE(HasTag(tags, "Make", "Canon")) << tags;
         EXPECT_EQ(HasTag(tags, "OwnerName", "WbOwner"), !tiff) << tags;
         EXPECT_EQ(HasTag(tags, "CanonImageType", "Canon EOS 5D IMG"), !tiff) << tags;
         EXPECT_EQ(note(err).find("cannot hold the input's maker notes") != std::string::npos,
                   tiff)
             << err;
       }},
  };
  for (const Case& c : cases) {
    for (const std::string& format : c.formats) {
      SCOPED_TRACE(std::string(c.input) + " to " + format + " with -m " + c.method);
      const std::string name = "out." + format;
      const HostRun run = Host({c.input, "-m", c.method, "-o", name, "-y"});
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(CheckerComplaint(dir_ / name),
                format == "tif" && *c.tiffRemark != '\0' ? std::string("exiftool: ") + c.tiffRemark
                                                          : "");
      c.check(format, Tags(dir_ / name), run.err);
    }
  }
}

// One metadata item of a file as exiftool lists it (-a -G1 -s -n): its
// group, its tag and its value.
struct Item {
  std::string group, tag, value;
};

std::vector<Item> Items(const fs::path& file) {
  std::string out;
  EXPECT_EQ(Shell("exiftool -a -G1 -s -n " + Quote(file.string()), &out), 0) << out;
  std::vector<Item> items;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    const std::size_t close = line.find(']'), colon = line.find(" : ");
    if (line.empty() || line[0] != '[' || close == std::string::npos ||
        colon == std::string::npos) {
      continue;
    }
    Item item{line.substr(1, close - 1), line.substr(close + 1, colon - close - 1),
              line.substr(colon + 3)};
    item.tag.erase(0, item.tag.find_first_not_of(' '));
    item.tag.erase(item.tag.find_last_not_of(' ') + 1);
    items.push_back(item);
  }
  return items;
}

std::string Utf8FromLatin1(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += char(0xC0 | b >> 6);
      out += char(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// Writes the metadata fixtures of tests/support/metadata_fixtures.py into
// `dir`; its listing ("name\twriter, writer" lines) into *listing.
bool MakeMetadataFixtures(const fs::path& dir, std::string* listing) {
  return Shell("/usr/bin/python3 " +
                   Quote(std::string(WB_SOURCE_DIR) + "/tests/support/metadata_fixtures.py") +
                   " " + Quote(dir.string()),
               listing) == 0;
}

// What an output makes anew on purpose rather than copies, as
// docs/image-files.md lists it ("Made anew on purpose"): exiftool's group
// and tag names, each in backquotes in its table's first column.
const std::set<std::string>& MadeAnew() {
  static const std::set<std::string> names = [] {
    std::set<std::string> out;
    const std::string doc = ReadText(fs::path(WB_SOURCE_DIR) / "docs" / "image-files.md");
    const std::size_t start = doc.find("### Made anew on purpose");
    EXPECT_NE(start, std::string::npos) << "the table in docs/image-files.md";
    std::istringstream lines(doc.substr(start));
    bool table = false;
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] != '|') {
        if (table) break;
        continue;
      }
      table = true;
      const std::string first = line.substr(1, line.find('|', 1) - 1);
      for (std::size_t q = first.find('`'); q != std::string::npos;) {
        const std::size_t end = first.find('`', q + 1);
        if (end == std::string::npos) break;
        out.insert(first.substr(q + 1, end - q - 1));
        q = first.find('`', end + 1);
      }
    }
    EXPECT_GT(out.size(), 20u) << "the table in docs/image-files.md";
    return out;
  }();
  return names;
}

bool RebuiltOnPurpose(const Item& item) {
  return item.tag != "Comment" &&
         (MadeAnew().count(item.group) != 0 || MadeAnew().count(item.tag) != 0);
}

// The words of the file's note that name an item left out.
std::string NoteWordFor(const Item& item) {
  const std::string& g = item.group;
  if (g == "IPTC") return "IPTC";
  if (g.rfind("MPF", 0) == 0 || g.rfind("MPImage", 0) == 0) return "MPF";
  if (g == "File" && item.tag == "Comment") return "comment";
  if (g == "PNG-cICP") return "cICP";
  if (g.rfind("ICC", 0) == 0) return "ICC profile";
  if (g.rfind("XMP", 0) == 0) return "XMP";
  if (g == "PNG") {
    if (item.tag == "Gamma") return "gAMA";
    if (item.tag == "SRGBRendering") return "sRGB";
    if (item.tag == "BackgroundColor") return "bKGD";
    for (const char* colour : {"WhitePoint", "Red", "Green", "Blue"}) {
      if (item.tag.rfind(colour, 0) == 0) return "cHRM";
    }
    return "PNG text";
  }
  // A Photoshop resource, an EXIF or TIFF tag, by its name; a segment of
  // another kind by its group (APP12's "Ducky").
  static const char* const kByTag[] = {"Photoshop", "IFD0", "ExifIFD", "GPS", "InteropIFD"};
  return std::find(std::begin(kByTag), std::end(kByTag), g) != std::end(kByTag) ? item.tag : g;
}

// Files of many kinds from several writers (tests/support/
// metadata_fixtures.py: ImageMagick, exiftool, Pillow and bytes by hand),
// each into every output format: each metadata item exiftool finds in the
// input is in the output with its value, is one an output makes anew on
// purpose, or is named in the file's note. Nothing vanishes in silence.
TEST_F(HostFilesTest, EveryMetadataItemIsKeptMadeAnewOrNamed) {
  std::string listing;
  ASSERT_TRUE(MakeMetadataFixtures(dir_, &listing)) << listing;
  std::vector<std::string> inputs;
  std::set<std::string> writers;
  for (std::size_t at = 0; at < listing.size();) {
    std::size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(at, end - at);
    at = end + 1;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    inputs.push_back(line.substr(0, tab));
    for (std::size_t from = tab + 1; from < line.size();) {
      std::size_t comma = line.find(", ", from);
      if (comma == std::string::npos) comma = line.size();
      writers.insert(line.substr(from, comma - from));
      from = comma + 2;
    }
  }
  ASSERT_GE(inputs.size(), 20u) << listing;
  ASSERT_GE(writers.size(), 4u) << listing;
  for (const std::string& input : inputs) {
    const std::vector<Item> in = Items(dir_ / input);
    for (const char* format : {"jpg", "png", "tif", "webp"}) {
      SCOPED_TRACE(input + " to " + format);
      const std::string name = "inventory-out." + std::string(format);
      const HostRun run = Host({input, "-m", "2", "-o", name, "-y"});
      ASSERT_EQ(run.status, 0) << run.err;
      const std::vector<Item> out = Items(dir_ / name);
      for (const Item& item : in) {
        // A JPEG comment is bytes: one in Latin-1 is UTF-8 in a PNG's
        // tEXt as exiftool shows it.
        const std::string utf8 = Utf8FromLatin1(item.value);
        const bool kept = std::any_of(out.begin(), out.end(), [&](const Item& o) {
          return o.tag == item.tag && (o.value == item.value || o.value == utf8);
        });
        if (kept || RebuiltOnPurpose(item)) continue;
        EXPECT_NE(run.err.find(NoteWordFor(item)), std::string::npos)
            << "[" << item.group << "] " << item.tag << " = " << item.value.substr(0, 80)
            << " is neither in the output nor named in its note: " << run.err;
      }
    }
  }
}

// Losses users met, each now kept (or, where the output has no place for
// it, named in the note), on the inventory test's files.
TEST_F(HostFilesTest, ItemsOnceLostInSilenceAreKeptOrNamed) {
  std::string out;
  ASSERT_TRUE(MakeMetadataFixtures(dir_, &out)) << out;
  auto note = [](const std::string& err) {
    const std::size_t at = err.find("wb_host: note: ");
    return at == std::string::npos ? std::string() : err.substr(at);
  };
  // Where a chunk stands in a PNG: before the image data or after it.
  auto before = [](const Bytes& png, const std::string& type) {
    const auto search = [&](const std::string& what) {
      return std::search(png.begin(), png.end(), what.begin(), what.end()) - png.begin();
    };
    return search(type) < search("IDAT");
  };
  struct Case {
    const char* input;
    std::vector<std::string> formats;
    std::vector<std::string> tags;  // "Tag: value" (exiftool -S -n), each in the output
    std::string inNote;             // in the file's note ("": no note at all)
    std::function<void(const Bytes& output)> check = nullptr;
  };
  const Case cases[] = {
      // EXIF in an eXIf chunk after the image data, as ImageMagick writes.
      {"im-from-jpeg.png", {"jpg", "tif", "webp"},
       {"Make: WbCam", "GPSLatitude: 10.5", "DateTimeOriginal: 2021:02:03 04:05:06"},
       "PNG text"},
      {"hand-exif-after-data.png", {"jpg", "png"}, {"Make: WbPilCam"}, ""},
      // EXIF tags the image library's own EXIF writer does not place, from
      // a JPEG and from a TIFF's first directory.
      {"et-camera.jpg", {"jpg", "png", "tif", "webp"},
       {"HostComputer: WbHost", "PageName: wbpage", "ProcessingSoftware: wbsoftware",
        "ImageNumber: 5", "XPTitle: wbxptitle"},
       ""},
      {"et-camera.tif", {"jpg", "png", "tif", "webp"},
       {"HostComputer: WbHost", "PageName: wbpage", "ProcessingSoftware: wbsoftware",
        "ImageNumber: 5", "XPTitle: wbxptitle"},
       ""},
      // XMP in an iTXt chunk after the image data.
      {"hand-xmp-after-data.png", {"jpg", "png", "tif", "webp"}, {"Format: image/wbxmp"}, ""},
      // ImageMagick's older EXIF text, read as EXIF (no longer "PNG text").
      {"hand-raw-profile.png", {"jpg", "webp"}, {"Make: WbPilCam", "Model: WbPilModel"}, ""},
      // A second picture (MPF), an unknown segment, a second comment.
      {"hand-segments.jpg", {"jpg", "png"}, {"Comment: first comment"},
       "MPF pictures after the JPEG's end"},
      {"hand-segments.jpg", {"jpg"}, {}, "JPEG APP11 segment (JP) and second JPEG comment"},
      {"hand-segments.jpg", {"png"}, {}, "second JPEG comment: left out"},
      // A Latin-1 comment, as PNG's Latin-1 text.
      {"hand-latin1-comment.jpg", {"png"}, {"Comment: caf\xc3\xa9 cr\xc3\xa8me"}, "",
       [](const Bytes& png) { EXPECT_TRUE(Contains(png, "tEXtComment")); }},
      // Photoshop's fields beside IPTC, named where they are left out.
      {"et-photoshop.jpg", {"jpg"}, {"CopyrightFlag: 1", "URL: https://example.com/wb"},
       "cannot hold the input's JPEG APP12 segment (Ducky): left out"},
      {"et-photoshop.jpg", {"png", "webp", "tif"}, {},
       "Photoshop resources (CopyrightFlag, URL)"},
      // cICP and private chunks safe to copy, each on its side of the image
      // data; bKGD, not safe to copy, named.
      {"hand-chunks.png", {"png"}, {"ColorPrimaries: 9", "TransferCharacteristics: 16"},
       "cannot hold the input's PNG chunks not safe to copy into a changed picture (bKGD)",
       [&](const Bytes& png) {
         EXPECT_TRUE(before(png, "prVt"));
         EXPECT_TRUE(Contains(png, "prVa")) << "kept";
         EXPECT_FALSE(before(png, "prVa")) << "after the image data, as it stood";
         EXPECT_FALSE(Contains(png, "bKGD"));
       }},
      {"hand-chunks.png", {"jpg", "tif", "webp"}, {},
       "PNG gamma and colour tags (cICP), private PNG chunks (prVt, prVa)"},
      // A TIFF's reduced-resolution preview is not a page: the main image
      // is processed, and the preview of the old picture named.
      {"lt-preview.tif", {"jpg", "tif"}, {"Make: WbScanner", "ImageHeight: 32\n"},
       "1 reduced-resolution preview of the old picture"},
      // 2835 pixels a metre is 72 dpi; a WebP holds its resolution in EXIF.
      {"hand-72dpi.png", {"tif", "jpg"}, {"XResolution: 72\n", "YResolution: 72\n"}, ""},
      {"hand-300dpi.png", {"webp"},
       {"XResolution: 300\n", "YResolution: 300\n", "ResolutionUnit: 2\n"}, ""},
  };
  for (const Case& c : cases) {
    for (const std::string& format : c.formats) {
      SCOPED_TRACE(std::string(c.input) + " to " + format);
      const std::string name = "lost-out." + format;
      const HostRun run = Host({c.input, "-m", "2", "-o", name, "-y"});
      ASSERT_EQ(run.status, 0) << run.err;
      const std::string tags = Tags(dir_ / name);
      for (const std::string& tag : c.tags) {
        EXPECT_NE(tags.find("\n" + tag), std::string::npos) << tag << tags;
      }
      if (c.inNote.empty()) {
        EXPECT_EQ(note(run.err), "") << run.err;
      } else {
        EXPECT_NE(note(run.err).find(c.inNote), std::string::npos) << run.err;
      }
      if (c.check) c.check(ReadBytes(dir_ / name));
    }
  }
}

// The most EXIF a JPEG segment holds (kMaxExifBlock bytes from its TIFF
// header) goes whole into every output; past it, the largest tag is left
// out with a note. (exiftool lays a block out in even sizes: the block at
// the limit, an odd size, is one of 65 526 bytes and a byte after it.)
TEST_F(HostFilesTest, ExifAtTheSegmentLimitIsKeptWholeAndPastItIsNamed) {
  const Bytes png = Save(Picture(24, 16, 3, 70).get(), ".png");
  std::string out;
  // A PNG whose eXIf exiftool writes with a comment of `length` bytes, made
  // `pad` bytes longer by hand; the chunk's length.
  auto write = [&](const std::string& name, std::size_t length, std::size_t pad) {
    Put(name, png);
    std::ofstream(dir_ / "comment.txt") << std::string(length, 'u');
    EXPECT_EQ(Shell("cd " + Quote(dir_.string()) +
                        " && exiftool -q -q -overwrite_original -EXIF:Make=WbCam"
                        " -EXIF:YCbCrPositioning=1 '-UserComment<=comment.txt' " + name,
                    &out),
              0)
        << out;
    Bytes bytes = ReadBytes(dir_ / name);
    const std::string type = "eXIf";
    const std::size_t at = std::size_t(
        std::search(bytes.begin(), bytes.end(), type.begin(), type.end()) - bytes.begin());
    if (at >= bytes.size()) return std::size_t{0};
    const std::size_t size = ((std::size_t(bytes[at - 4]) << 24) |
                              (std::size_t(bytes[at - 3]) << 16) |
                              (std::size_t(bytes[at - 2]) << 8) | bytes[at - 1]) + pad;
    bytes.insert(bytes.begin() + std::ptrdiff_t(at + 4 + size - pad), pad, std::uint8_t{0});
    const std::string be = Be32Text(std::uint32_t(size));
    std::copy(be.begin(), be.end(), bytes.begin() + std::ptrdiff_t(at - 4));
    const std::string crc = Be32Text(
        std::uint32_t(crc32(crc32(0, nullptr, 0), bytes.data() + at, uInt(size + 4))));
    std::copy(crc.begin(), crc.end(), bytes.begin() + std::ptrdiff_t(at + 4 + size));
    Put(name, bytes);
    return size;
  };
  // A segment's length field counts up to 65 535 bytes: itself (2) and
  // "Exif\0\0" (6) leave this for the block.
  constexpr std::size_t kLargest = 65535 - 2 - 6;
  const std::size_t probe = write("probe.png", 60000, 0);
  const std::size_t length = 60000 + kLargest - 1 - probe;
  ASSERT_EQ(write("edge.png", length, 1), kLargest);
  ASSERT_EQ(write("past.png", length + 2, 0), kLargest + 1);
  for (const char* format : {"jpg", "webp", "png"}) {
    for (const bool past : {false, true}) {
      const std::string input = past ? "past.png" : "edge.png";
      SCOPED_TRACE(input + " to " + format);
      const std::string name = "edge-out." + std::string(format);
      const HostRun run = Host({input, "-m", "2", "-o", name, "-y"});
      ASSERT_EQ(run.status, 0) << run.err;
      const std::string tags = Tags(dir_ / name);
      EXPECT_TRUE(HasTag(tags, "Make", "WbCam")) << tags;
      EXPECT_EQ(HasTag(tags, "UserComment", std::string(length + (past ? 2 : 0), 'u') + "\n"),
                !past);
      EXPECT_EQ(run.err.find("EXIF UserComment (too large for a 64 KB EXIF block)") !=
                    std::string::npos,
                past)
          << run.err;
    }
  }
}

// Extended XMP is kept only when its parts give every byte of it: a part
// given twice does not stand in for one that is missing.
TEST_F(HostFilesTest, ExtendedXmpWithAMissingPartIsNotKept) {
  const Bytes jpeg = Save(Picture(16, 16, 3, 54).get(), ".jpg");
  const std::string guid = "0123456789ABCDEF0123456789ABCDEF";
  const std::string main =
      std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmpNote:HasExtendedXMP=\"" + guid +
      "\"/></rdf:RDF></x:xmpmeta>";
  constexpr std::uint32_t kTotal = 150000, kPart = 65000;
  const std::string packet(kTotal, 'x');
  auto part = [&](std::uint32_t offset) {
    return Segment(0xE1, std::string("http://ns.adobe.com/xmp/extension/\0", 35) + guid +
                             Be32Text(kTotal) + Be32Text(offset) +
                             packet.substr(offset, std::min(kPart, kTotal - offset)));
  };
  auto withParts = [&](const std::vector<std::uint32_t>& offsets) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    const Bytes first = Segment(0xE1, main);
    out.insert(out.end(), first.begin(), first.end());
    for (const std::uint32_t offset : offsets) {
      const Bytes segment = part(offset);
      out.insert(out.end(), segment.begin(), segment.end());
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
  };
  const wbhost::Image whole = Decode(withParts({0, kPart, 2 * kPart}));
  ASSERT_TRUE(whole.file);
  EXPECT_EQ(whole.file->metadata.extendedXmp.size(), kTotal) << "the fixture's parts";
  // The same byte count, 65 000 bytes never given.
  const wbhost::Image holed = Decode(withParts({0, kPart, kPart}));
  ASSERT_TRUE(holed.file);
  EXPECT_TRUE(holed.file->metadata.extendedXmp.empty());
  EXPECT_TRUE(holed.file->metadata.extendedXmpGuid.empty());
  // The main packet no longer points at it, and the note says why.
  const std::string kept = std::string(holed.file->metadata.xmp.begin(),
                                       holed.file->metadata.xmp.end());
  EXPECT_EQ(kept.find("HasExtendedXMP"), std::string::npos) << kept;
  EXPECT_NE(wbhost::MetadataLeftOut(holed, wbhost::FileFormat::kJpeg)
                .find("extended XMP (a part of it missing; the main packet's pointer to it "
                      "taken out)"),
            std::string::npos);
}

// A JPEG output from a JPEG keeps its chroma form (4:2:0, 4:2:2, 4:4:0,
// 4:1:1 and full chroma, each as libjpeg writes it); a rarer form (3 x 1) is
// written at full chroma, the nearest form that loses none.
TEST_F(HostFilesTest, JpegChromaFormIsKept) {
  struct Case {
    const char* name;
    int h, v;
    const char* written;  // exiftool's YCbCrSubSampling of the output
  };
  const Case cases[] = {
      {"s420.jpg", 2, 2, "2 2"},
      {"s422.jpg", 2, 1, "2 1"},
      {"s440.jpg", 1, 2, "1 2"},
      {"s411.jpg", 4, 1, "4 1"},
      {"s444.jpg", 1, 1, "1 1"},
      {"s311.jpg", 3, 1, "1 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.name, wbtest::JpegFixture(64, 48, {c.h, c.v}, 57));
    const std::string given = Tags(dir_ / c.name);
    ASSERT_TRUE(HasTag(given, "YCbCrSubSampling", std::to_string(c.h) + " " + std::to_string(c.v)))
        << "the fixture: " << given;
    const HostRun run = Host({c.name, "-m", "2", "-o", "out.jpg", "-y"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string tags = Tags(dir_ / "out.jpg");
    EXPECT_TRUE(HasTag(tags, "YCbCrSubSampling", c.written)) << tags;
  }
  // Baseline stays baseline, though each colour has a scan of its own (a
  // JPEG of several scans, as libvips counts them); progressive stays
  // progressive. exiftool's EncodingProcess: 0 baseline, 2 progressive.
  struct Coding {
    const char* name;
    wbtest::JpegCoding coding;
    const char* process;
  };
  wbtest::JpegCoding scans, progressive;
  scans.scanPerComponent = true;
  progressive.progressive = true;
  for (const Coding& c : {Coding{"scans.jpg", scans, "0\n"},
                          Coding{"progressive.jpg", progressive, "2\n"}}) {
    SCOPED_TRACE(c.name);
    Put(c.name, wbtest::JpegFixture(64, 48, c.coding, 58));
    ASSERT_TRUE(HasTag(Tags(dir_ / c.name), "EncodingProcess", c.process)) << "the fixture";
    const HostRun run = Host({c.name, "-m", "2", "-o", "out.jpg", "-y"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string tags = Tags(dir_ / "out.jpg");
    EXPECT_TRUE(HasTag(tags, "EncodingProcess", c.process)) << tags;
  }
}

// The contact sheet carries the input's colour profile (its tiles are the
// input's values), and of an animation shows the first frame and says so.
TEST_F(HostFilesTest, ContactSheetCarriesTheInputsProfile) {
  VipsBlob* profile = nullptr;
  ASSERT_EQ(vips_profile_load("p3", &profile, nullptr), 0) << vips_error_buffer();
  std::size_t length = 0;
  const auto* data = static_cast<const std::uint8_t*>(vips_blob_get(profile, &length));
  const Bytes icc(data, data + length);
  vips_area_unref(reinterpret_cast<VipsArea*>(profile));
  const VipsImagePtr picture = Picture(40, 30, 3, 31);
  vips_image_set_blob_copy(picture.get(), VIPS_META_ICC_NAME, icc.data(), icc.size());
  Put("wide-gamut.jpg", Save(picture.get(), ".jpg"));
  for (const char* sheet : {"sheet.jpg", "sheet.png", "sheet.tif", "sheet.webp"}) {
    SCOPED_TRACE(sheet);
    const HostRun run = Host({"wide-gamut.jpg", "-o", sheet});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Blob(Load(dir_ / sheet).get(), VIPS_META_ICC_NAME), icc);
  }
  Put("anim.gif", Save(Stack(32, 24, {100, 100}, 2, 0).get(), ".gif"));
  const HostRun run = Host({"anim.gif", "-o", "anim-sheet.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("anim.gif: the contact sheet shows the first of its 2 frames"),
            std::string::npos)
      << run.err;
}

// What is refused, with what message; a refused input never leaves an output.
TEST_F(HostFilesTest, DamagedFilesAreRefusedWithoutOutput) {
  const VipsImagePtr picture = Picture(64, 48, 3, 8);
  const Bytes png = Save(picture.get(), ".png");
  const Bytes jpg = Save(picture.get(), ".jpg");
  const Bytes tif = Save(picture.get(), ".tif");
  const Bytes webp = Save(picture.get(), ".webp");
  auto cut = [](Bytes bytes, std::size_t keep) {
    bytes.resize(keep);
    return bytes;
  };
  // The offset of a PNG chunk's length field.
  auto chunk = [](const Bytes& bytes, const char* type) {
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
      const std::size_t length = (std::size_t(bytes[at]) << 24) | (bytes[at + 1] << 16) |
                                 (bytes[at + 2] << 8) | bytes[at + 3];
      if (std::memcmp(&bytes[at + 4], type, 4) == 0) return at;
      at += 12 + length;
    }
    ADD_FAILURE() << "no " << type << " chunk";
    return std::size_t{0};
  };
  auto setCrc = [](Bytes* bytes, std::size_t at) {
    const std::size_t length = (std::size_t((*bytes)[at]) << 24) | ((*bytes)[at + 1] << 16) |
                               ((*bytes)[at + 2] << 8) | (*bytes)[at + 3];
    const uLong crc = crc32(0, &(*bytes)[at + 4], static_cast<uInt>(length + 4));
    for (int i = 0; i < 4; ++i) (*bytes)[at + 8 + length + i] = std::uint8_t(crc >> (24 - 8 * i));
  };

  Bytes badCrc = png;
  badCrc[chunk(png, "IDAT") + 8 + 5] ^= 0x01;  // data changed, checksum left as it was
  Bytes brokenStream = png;
  const std::size_t idat = chunk(png, "IDAT");
  for (std::size_t i = 10; i < 40; ++i) brokenStream[idat + 8 + i] ^= 0xA5;
  setCrc(&brokenStream, idat);  // a right checksum over a broken stream
  // The zlib stream's own checksum (Adler-32, its last 4 bytes) wrong, the
  // chunk's CRC right: libpng alone takes the picture.
  Bytes badAdler = png;
  {
    std::size_t last = idat;  // the last IDAT, just before IEND
    while (std::memcmp(&png[last + 12 + (png[last + 2] << 8) + png[last + 3] + 4], "IDAT", 4) == 0) {
      last += 12 + (png[last + 2] << 8) + png[last + 3];
    }
    const std::size_t lastLength = chunk(png, "IEND") - last - 12;
    badAdler[last + 8 + lastLength - 1] ^= 0x5A;
    setCrc(&badAdler, last);
  }

  // A palette image whose palette is cut short of the indices its pixels use.
  Bytes shortPalette = Save(picture.get(), ".png[palette,bitdepth=8]");
  {
    const std::size_t plte = chunk(shortPalette, "PLTE");
    const std::size_t length = (std::size_t(shortPalette[plte + 2]) << 8) | shortPalette[plte + 3];
    ASSERT_GE(length, 6u);
    // Keep one colour: drop the rest of the chunk's data.
    shortPalette.erase(shortPalette.begin() + std::ptrdiff_t(plte + 8 + 3),
                       shortPalette.begin() + std::ptrdiff_t(plte + 8 + length));
    shortPalette[plte + 2] = 0;
    shortPalette[plte + 3] = 3;
    setCrc(&shortPalette, plte);
    // A transparency chunk, if any, may not be longer than the palette.
    for (std::size_t at = 8; at + 8 <= shortPalette.size();) {
      const std::size_t l = (std::size_t(shortPalette[at + 2]) << 8) | shortPalette[at + 3];
      if (std::memcmp(&shortPalette[at + 4], "tRNS", 4) == 0) {
        shortPalette.erase(shortPalette.begin() + std::ptrdiff_t(at),
                           shortPalette.begin() + std::ptrdiff_t(at + 12 + l));
        break;
      }
      at += 12 + l;
    }
  }
  VipsImage* black = nullptr;
  ASSERT_EQ(vips_black(&black, 33000, 8, "bands", 3, nullptr), 0);
  const Bytes tooWide = Save(black, ".jpg");
  g_object_unref(black);

  // A JPEG whose frame header says its samples have 12 bits.
  Bytes twelveBit = jpg;
  for (std::size_t at = 2; at + 4 < twelveBit.size();) {
    if (twelveBit[at + 1] == 0xC0) {
      twelveBit[at + 4] = 12;
      break;
    }
    at += 2 + ((std::size_t(twelveBit[at + 2]) << 8) | twelveBit[at + 3]);
  }

  struct Case {
    const char* name;
    Bytes bytes;
    std::string message;
  };
  const Case cases[] = {
      {"crc.png", badCrc, "crc.png: corrupt PNG image: bad checksum (CRC) in its IDAT chunk"},
      {"stream.png", brokenStream, "stream.png: corrupt PNG image: its compressed image data"},
      {"adler.png", badAdler, "adler.png: corrupt PNG image: its compressed image data is "
                              "damaged (incorrect data check)"},
      {"palette.png", shortPalette, "palette.png: corrupt PNG image: a pixel's palette index"},
      {"short.png", cut(png, png.size() - 20), "short.png: truncated PNG image"},
      {"short.jpg", cut(jpg, jpg.size() / 2), "short.jpg: truncated JPEG image"},
      {"short.tif", cut(tif, tif.size() / 2), "short.tif: truncated or corrupt TIFF image"},
      {"short.webp", cut(webp, webp.size() / 2), "short.webp: truncated or corrupt WebP image"},
      {"wide.jpg", tooWide, "wide.jpg: image too large (33000x8"},
      // Sound, but of samples the host does not read.
      {"twelve.jpg", twelveBit, "twelve.jpg: unsupported image: a 12-bit JPEG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.name, c.bytes);
    const HostRun run = Host({c.name, "-m", "0", "-o", "out.png"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.png")) << "an output was written";
    fs::remove(dir_ / c.name);
  }
  // Nothing but the scratch folder's own: no output, no temporary.
  EXPECT_TRUE(fs::is_empty(dir_));
}

// 16 bits a sample are read at 8 (rounded), the host says so, and the output
// has 8.
TEST_F(HostFilesTest, SixteenBitInputIsProcessedAtEightBitsWithANote) {
  const int width = 256, height = 2;
  std::vector<std::uint16_t> samples(std::size_t(width) * height * 3);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::uint16_t>((i * 2579u + 7u) % 65536u);
  }
  samples[0] = 65535;
  samples[1] = 0;
  samples[2] = 128;  // 0.498: rounds down
  samples[3] = 129;  // 0.502: rounds up
  VipsImage* memory = vips_image_new_from_memory_copy(samples.data(), samples.size() * 2, width,
                                                      height, 3, VIPS_FORMAT_USHORT);
  VipsImage* typed = nullptr;
  ASSERT_EQ(vips_copy(memory, &typed, "interpretation", VIPS_INTERPRETATION_RGB16, nullptr), 0);
  g_object_unref(memory);
  const VipsImagePtr image(typed);
  Put("deep.png", Save(typed, ".png"));

  const wbhost::Image decoded = Decode(dir_ / "deep.png");
  ASSERT_TRUE(decoded.file);
  EXPECT_EQ(decoded.file->bitsPerSample, 16);
  for (std::size_t p = 0; p < std::size_t(width) * height; ++p) {
    for (int c = 0; c < 3; ++c) {
      const auto expected = static_cast<int>(std::lround(samples[p * 3 + c] / 257.0));
      ASSERT_EQ(decoded.bgra[p * 4 + (2 - c)], expected) << "pixel " << p << " channel " << c;
    }
  }
  const HostRun run = Host({"deep.png", "-m", "2", "-o", "out.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("deep.png: 16-bit samples, processed and written at 8 bits"),
            std::string::npos)
      << run.err;
  const VipsImagePtr written = Load(dir_ / "out.png");
  EXPECT_EQ(vips_image_get_format(written.get()), VIPS_FORMAT_UCHAR);
  ExpectSameImage(Decode(dir_ / "out.png"), Processed(decoded, 2), "out.png");
}

// A grey input is processed as RGB and written as grey exactly when every
// output pixel has three equal channels; alpha stays.
TEST_F(HostFilesTest, GreyInputIsWrittenGreyWhileTheChannelsAgree) {
  const VipsImagePtr picture = Picture(21, 13, 2, 4);
  Put("grey.png", Save(picture.get(), ".png"));
  const wbhost::Image input = Decode(dir_ / "grey.png");
  bool sawGrey = false, sawColour = false;
  for (const wb::MethodRow& row : wb::kMethods) {
    const int method = wb::ValueOf(row);
    SCOPED_TRACE("method " + std::to_string(method));
    const HostRun run = Host({"grey.png", "-m", std::to_string(method), "-o", "out.png", "-y"});
    ASSERT_EQ(run.status, 0) << run.err;
    const wbhost::Image expected = Processed(input, method);
    bool equal = true;
    for (std::size_t i = 0; i < expected.bgra.size(); i += 4) {
      equal = equal && expected.bgra[i] == expected.bgra[i + 1] &&
              expected.bgra[i + 1] == expected.bgra[i + 2];
    }
    (equal ? sawGrey : sawColour) = true;
    const VipsImagePtr written = Load(dir_ / "out.png");
    EXPECT_EQ(vips_image_get_bands(written.get()), equal ? 2 : 4);
    ExpectSameImage(Decode(dir_ / "out.png"), expected, "out.png");
  }
  EXPECT_TRUE(sawGrey) << "no method kept the grey picture grey";
  // A colour input stays colour even when the result's channels agree.
  const VipsImagePtr flat = Picture(8, 8, 1, 3);
  VipsImage* colour = nullptr;
  ASSERT_EQ(vips_colourspace(flat.get(), &colour, VIPS_INTERPRETATION_sRGB, nullptr), 0);
  Put("colour.png", Save(colour, ".png"));
  g_object_unref(colour);
  ASSERT_EQ(Host({"colour.png", "-m", "2", "-o", "out.png", "-y"}).status, 0);
  EXPECT_EQ(vips_image_get_bands(Load(dir_ / "out.png").get()), 3);
  (void)sawColour;
}

// "-" reads the image from standard input (whatever its format) and "-o -"
// writes it to standard output: the same bytes as through files, and nothing
// else on standard output.
TEST_F(HostFilesTest, StandardInputAndOutputCarryTheSameImagesAsFiles) {
  const VipsImagePtr picture = Picture(33, 21, 3, 6);
  Put("in.jpg", Save(picture.get(), ".jpg"));
  Put("in.png", Save(picture.get(), ".png"));
  for (const char* out : {"file.jpg", "file.webp", "file.png"}) {
    const HostRun run =
        Host({std::string(out) == "file.jpg" ? "in.jpg" : "in.png", "-m", "lms", "-o", out});
    ASSERT_EQ(run.status, 0) << run.err;
  }

  struct Case {
    std::vector<std::string> args;
    const char* stdinFile;  // relative to the scratch folder; "" for none
    const char* sameAs;     // the file output that standard output must equal
  };
  const Case cases[] = {
      {{"-", "-m", "lms"}, "in.jpg", "file.jpg"},                  // a filter: in the input's format
      {{"-", "-m", "lms", "-o", "-"}, "in.jpg", "file.jpg"},
      {{"-", "-m", "lms", "-o", "-", "--format", "webp"}, "in.png", "file.webp"},
      {{"in.png", "-m", "lms", "-o", "-"}, "", "file.png"},
      {{"-", "-m", "lms", "-o", "from-stdin.png"}, "in.png", nullptr},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const HostRun run =
        Host(c.args, *c.stdinFile != '\0' ? (dir_ / c.stdinFile).string() : std::string());
    ASSERT_EQ(run.status, 0) << run.err;
    if (c.sameAs != nullptr) {
      EXPECT_EQ(Bytes(run.out.begin(), run.out.end()), ReadBytes(dir_ / c.sameAs)) << "standard output is the image alone";
    } else {
      EXPECT_EQ(ReadBytes(dir_ / "from-stdin.png"), ReadBytes(dir_ / "file.png"));
    }
  }

  // What cannot work is refused before anything is read or written.
  const Case refused[] = {
      {{"-", "-", "-m", "0"}, "in.png", nullptr},
      {{"in.png", "in.jpg", "-m", "0", "-o", "-"}, "", nullptr},
      {{"-", "-m", "0", "--format", "gif"}, "in.png", nullptr},
      {{"in.png", "-m", "0", "-o", "x.png", "--format", "png"}, "", nullptr},
  };
  for (const Case& c : refused) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const HostRun run =
        Host(c.args, *c.stdinFile != '\0' ? (dir_ / c.stdinFile).string() : std::string());
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(run.err.rfind("wb_host: ", 0), 0u) << run.err;
  }
  // An empty pipe and a damaged one are named as standard input.
  Put("empty", {});
  HostRun run = Host({"-", "-m", "0"}, (dir_ / "empty").string());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("standard input: nothing on standard input"), std::string::npos) << run.err;
  Bytes jpg = ReadBytes(dir_ / "in.jpg");
  jpg.resize(jpg.size() / 2);
  Put("short", jpg);
  run = Host({"-", "-m", "0"}, (dir_ / "short").string());
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.empty());
  EXPECT_NE(run.err.find("standard input: truncated JPEG image"), std::string::npos) << run.err;
}

// An image is never written to a terminal.
TEST(HostStreams, StandardOutputOnATerminalIsRefused) {
  std::filesystem::path output = "-";
  std::string error;
  std::optional<wbhost::FileFormat> format;
  EXPECT_FALSE(wbhost::CheckStreams({"in.png"}, true, "", &output, &format, &error));
  EXPECT_NE(error.find("terminal"), std::string::npos) << error;
  output.clear();
  EXPECT_FALSE(wbhost::CheckStreams({"-"}, true, "", &output, &format, &error));
  output.clear();
  EXPECT_TRUE(wbhost::CheckStreams({"-"}, false, "tif", &output, &format, &error)) << error;
  EXPECT_EQ(output.string(), "-");
  ASSERT_TRUE(format.has_value());
  EXPECT_EQ(*format, wbhost::FileFormat::kTiff);
}

// Upright turns and mirrors as the EXIF orientation says: the same pixels as
// libvips' own autorot.
TEST_F(HostFilesTest, UprightAgreesWithTheLibrarysOwnRotation) {
  const VipsImagePtr picture = Picture(7, 4, 3, 9);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    VipsImage* tagged = nullptr;
    ASSERT_EQ(vips_copy(picture.get(), &tagged, nullptr), 0);
    vips_image_set_int(tagged, VIPS_META_ORIENTATION, orientation);
    const Bytes stored = Save(tagged, ".tif");
    VipsImage* rotated = nullptr;
    ASSERT_EQ(vips_autorot(tagged, &rotated, nullptr), 0);
    const Bytes upright = Save(rotated, ".tif");
    g_object_unref(rotated);
    g_object_unref(tagged);
    const wbhost::Image decoded = Decode(stored);
    ASSERT_TRUE(decoded.file);
    EXPECT_EQ(decoded.file->orientation, orientation);
    const wbhost::Image expected = Decode(upright);
    ExpectSameImage(wbhost::Upright(decoded, orientation), expected, "upright");
  }
}

// The contact sheet shows a portrait picture stored sideways upright.
TEST_F(HostFilesTest, ContactSheetTilesAreUpright) {
  const VipsImagePtr picture = Picture(40, 30, 3, 12);
  VipsImage* tagged = nullptr;
  ASSERT_EQ(vips_copy(picture.get(), &tagged, nullptr), 0);
  vips_image_set_int(tagged, VIPS_META_ORIENTATION, 6);
  Put("turned.tif", Save(tagged, ".tif"));
  VipsImage* rotated = nullptr;
  ASSERT_EQ(vips_autorot(tagged, &rotated, nullptr), 0);
  Put("upright.tif", Save(rotated, ".tif"));
  g_object_unref(rotated);
  g_object_unref(tagged);
  ASSERT_EQ(Host({"turned.tif", "-o", "a.png"}).status, 0);
  ASSERT_EQ(Host({"upright.tif", "-o", "b.png"}).status, 0);
  const wbhost::Image a = Decode(dir_ / "a.png"), b = Decode(dir_ / "b.png");
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  // The first tile (the input itself, at kSheetGap from the corner, 30 wide
  // and 40 high) is the same picture in both sheets.
  for (int y = 8; y < 8 + 40; ++y) {
    for (int x = 0; x < 8 + 40; ++x) {
      const std::size_t i = std::size_t{4} * (std::size_t(y) * a.width + x);
      ASSERT_EQ(std::memcmp(&a.bgra[i], &b.bgra[i], 4), 0) << "at " << x << "," << y;
    }
  }
}

}  // namespace
