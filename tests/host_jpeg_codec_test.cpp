// JPEG pixels straight through libjpeg-turbo against libvips doing all of
// it: the host decodes a JPEG into its Bgra32 layout and codes one from it
// itself, with libvips writing only the metadata head, and must give the same
// samples and the same file, byte for byte, as the plain path through
// libvips's own loader and writer.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "host/codecs/codec_jpeg.h"
#include "host/codecs/image_codec_vips.h"
#include "host/codecs/image_codec.h"
#include "host/lib/image.h"
#include "tests/support/host_runner.h"
#include "tests/support/images.h"
#include "tests/support/jpeg_fixture.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every way a JPEG's picture is laid out that the host reads, at a size
// that fills whole blocks and at one that leaves partial blocks on both
// edges, decode to the library's own samples; and so does a large one
// decoded in parts on several threads.
TEST(HostJpegCodec, DirectDecodingGivesTheLibrarysSamples) {
  struct Case {
    const char* name;
    wbtest::JpegCoding coding;
  };
  const Case cases[] = {
      {"4:4:4", {}},
      {"4:2:0", {2, 2}},
      {"4:2:2", {2, 1}},
      {"4:4:0", {1, 2}},
      {"4:1:1", {4, 1}},
      {"grey", {1, 1, true}},
      {"RGB", {1, 1, false, true}},
      {"progressive 4:2:0", {2, 2, false, false, true}},
      {"restart markers", {2, 2, false, false, false, 1}},
  };
  struct Size {
    int width, height;
    unsigned threads;
  };
  const Size sizes[] = {{64, 48, 1}, {37, 23, 1}, {1203, 877, 2}, {1024, 1030, 3},
                        {1100, 1000, 8}};
  for (const Case& c : cases) {
    for (const auto& [width, height, threads] : sizes) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(width) + "x" +
                   std::to_string(height) + " on " + std::to_string(threads) + " threads");
      const Bytes file = wbtest::JpegFixture(width, height, c.coding, 7);
      wbhost::Image direct, plain;
      std::string error;
      ASSERT_TRUE(wbhost::DecodeImage(file.data(), file.size(), &direct, &error, threads))
          << error;
      ASSERT_TRUE(wbhost::codec::DecodeImageThroughLibrary(file.data(), file.size(), &plain,
                                                           &error))
          << error;
      EXPECT_EQ(direct.width, width);
      EXPECT_EQ(direct.height, height);
      EXPECT_TRUE(direct.bgra == plain.bgra) << "the samples differ";
      ASSERT_NE(direct.file, nullptr);
      EXPECT_EQ(direct.file->grey, c.coding.grey);
    }
  }
}

// A stream the library only warns about is refused as the strict loader
// refuses it, and a cut one is told as cut, wherever the fault lies when
// the picture is decoded in parts (above the last part's first row, which
// that part only reads past, or in it).
TEST(HostJpegCodec, DirectDecodingIsAsStrictAsTheLibrarysLoader) {
  struct Case {
    std::string name;
    Bytes bytes;
    const char* message;
    unsigned threads;
  };
  std::vector<Case> cases;
  for (const auto& [width, height, threads] : {std::tuple{64, 48, 1u}, std::tuple{1200, 900, 2u}}) {
    const Bytes whole = wbtest::JpegFixture(width, height, {2, 2}, 8);
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + ", ";
    // The end cut off (the header and some of the picture left).
    cases.push_back({size + "cut", Bytes(whole.begin(), whole.end() - std::ptrdiff_t(whole.size() / 3)),
                     "truncated JPEG image: the file ends early", threads});
    // A marker in the middle of the picture's data, near its top and near
    // its bottom: the library warns that the data ends early and would go
    // on with grey blocks.
    for (const double at : {0.2, 0.75}) {
      Bytes stray = whole;
      stray.insert(stray.begin() + std::ptrdiff_t(double(whole.size()) * at), {0xFF, 0xD3});
      cases.push_back({size + "marker inside the data at " + std::to_string(at), stray,
                       "truncated or corrupt JPEG image", threads});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wbhost::Image direct, plain;
    std::string directError, plainError;
    EXPECT_FALSE(wbhost::DecodeImage(c.bytes.data(), c.bytes.size(), &direct, &directError,
                                     c.threads));
    EXPECT_FALSE(wbhost::codec::DecodeImageThroughLibrary(c.bytes.data(), c.bytes.size(), &plain,
                                                          &plainError));
    EXPECT_EQ(directError.rfind(c.message, 0), 0u) << directError;
    EXPECT_EQ(plainError.rfind(c.message, 0), 0u) << plainError;
  }
}

class HostJpegFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("wb-jpeg-codec-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Put(const std::string& name, const Bytes& bytes) {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return dir_ / name;
  }
  // exiftool run on a file of the folder; its output on failure.
  void Exiftool(const std::string& arguments, const std::string& name) {
    std::string out;
    const std::string command = "cd " + wbtest::Quote(dir_.string()) +
                                " && exiftool -q -overwrite_original " + arguments + " " +
                                wbtest::Quote(name) + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) out += chunk;
    ASSERT_EQ(pclose(pipe), 0) << command << ": " << out;
  }
  Bytes Read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

// libvips's own JPEG of a picture, with its EXIF block (little-endian,
// stating the pixel size) and whatever metadata `set` puts on it first.
Bytes LibraryJpeg(int width, int height, int bands, const std::string& options,
                  void (*set)(VipsImage*)) {
  const Bytes noise = wbtest::RandomBytes(std::size_t(width) * std::size_t(height) * bands, 9);
  VipsImage* memory = vips_image_new_from_memory_copy(noise.data(), noise.size(), width, height,
                                                      bands, VIPS_FORMAT_UCHAR);
  VipsImage* typed = nullptr;
  EXPECT_EQ(vips_copy(memory, &typed, "interpretation",
                      bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB, "xres",
                      300 / 25.4, "yres", 300 / 25.4, nullptr),
            0);
  g_object_unref(memory);
  if (set != nullptr) set(typed);
  void* buffer = nullptr;
  std::size_t length = 0;
  EXPECT_EQ(vips_image_write_to_buffer(typed, (".jpg" + options).c_str(), &buffer, &length,
                                       nullptr),
            0)
      << vips_error_buffer();
  g_object_unref(typed);
  Bytes bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
  g_free(buffer);
  return bytes;
}

// Every metadata head and every picture form a JPEG output takes: the file
// the host writes is the file libvips writes of the same pixels.
TEST_F(HostJpegFiles, DirectCodingWritesTheLibrarysFile) {
  // Inputs as cameras and tools leave them.
  Put("plain.jpg", LibraryJpeg(61, 43, 3, "", nullptr));
  Put("subsampled.jpg", LibraryJpeg(64, 48, 3, "[Q=70,subsample_mode=on]", nullptr));
  Put("progressive.jpg", LibraryJpeg(40, 30, 3, "[interlace]", nullptr));
  Put("grey.jpg", LibraryJpeg(33, 17, 1, "", nullptr));
  Put("tagged.jpg", LibraryJpeg(48, 32, 3, "", [](VipsImage* image) {
        vips_image_set_int(image, VIPS_META_ORIENTATION, 6);
        vips_image_set_string(image, "exif-ifd0-Make", "WbCam");
        VipsBlob* profile = nullptr;
        if (vips_profile_load("p3", &profile, nullptr) == 0) {
          std::size_t length = 0;
          const void* data = vips_blob_get(profile, &length);
          vips_image_set_blob_copy(image, VIPS_META_ICC_NAME, data, length);
          vips_area_unref(reinterpret_cast<VipsArea*>(profile));
        }
      }));
  // No EXIF at all (the JFIF header carries the resolution), then a
  // big-endian EXIF block made by another tool, whose pixel size is a SHORT.
  Put("bare.jpg", wbtest::JpegFixture(50, 20, {}, 10));
  Put("motorola.jpg", wbtest::JpegFixture(50, 20, {2, 2}, 11));
  Exiftool("-ExifByteOrder=MM -Make=WbMM -ExifImageWidth=50 -ExifImageHeight=20"
           " -XResolution=72 -YResolution=72 -ResolutionUnit=cm",
           "motorola.jpg");
  // XMP past one segment, IPTC and a comment.
  Put("xmp.jpg", LibraryJpeg(30, 20, 3, "", nullptr));
  std::ofstream(dir_ / "description.txt") << std::string(80000, 'd');
  Exiftool("-XMP-dc:Title=wbtitle '-XMP-dc:Description<=description.txt' -IPTC:Keywords=wbkey"
           " -Comment=wbcomment",
           "xmp.jpg");

  for (const char* name : {"plain.jpg", "subsampled.jpg", "progressive.jpg", "grey.jpg",
                           "tagged.jpg", "bare.jpg", "motorola.jpg", "xmp.jpg"}) {
    const Bytes file = Read(name);
    wbhost::Image image;
    std::string error;
    ASSERT_TRUE(wbhost::DecodeImage(file.data(), file.size(), &image, &error)) << error;
    // A changed picture, as a method leaves it (grey stays grey).
    for (std::size_t i = 0; i + 3 < image.bgra.size(); i += 4) {
      for (int c = 0; c < 3; ++c) image.bgra[i + c] = std::uint8_t(image.bgra[i + c] * 7 / 8 + 9);
    }
    for (const int quality : {1, 75, 100}) {
      SCOPED_TRACE(std::string(name) + " at quality " + std::to_string(quality));
      std::string directError, plainError;
      const Bytes direct = wbhost::EncodeImage(image, wbhost::FileFormat::kJpeg, quality,
                                               &directError);
      const Bytes plain = wbhost::codec::EncodeImageThroughLibrary(
          image, wbhost::FileFormat::kJpeg, quality, &plainError);
      ASSERT_FALSE(direct.empty()) << directError;
      ASSERT_FALSE(plain.empty()) << plainError;
      EXPECT_TRUE(direct == plain) << "the files differ (" << direct.size() << " and "
                                   << plain.size() << " bytes)";
    }
  }
}

// An image made here (no file behind it), at sizes that leave partial
// blocks, colour and grey.
TEST(HostJpegCodec, DirectCodingOfAnImageMadeHere) {
  for (const auto& [width, height, grey] :
       {std::tuple{1, 1, false}, std::tuple{17, 9, false}, std::tuple{65, 33, true}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    wbhost::Image image;
    image.width = width;
    image.height = height;
    image.bgra = wbtest::RandomBytes(std::size_t(width) * std::size_t(height) * 4, 12);
    if (grey) {
      for (std::size_t i = 0; i < image.bgra.size(); i += 4) {
        image.bgra[i + 1] = image.bgra[i + 2] = image.bgra[i];
      }
    }
    std::string error;
    const Bytes direct = wbhost::EncodeImage(image, wbhost::FileFormat::kJpeg, 92, &error);
    ASSERT_FALSE(direct.empty()) << error;
    EXPECT_TRUE(direct ==
                wbhost::codec::EncodeImageThroughLibrary(image, wbhost::FileFormat::kJpeg, 92,
                                                         &error));
  }
}

// A large picture coded in bands on several threads decodes to the very
// samples of the one-piece file (which one thread writes), through both
// decoders; the bands are joined by restart markers, numbered in turn.
TEST(HostJpegCodec, BandedCodingDecodesToTheSamePicture) {
  struct Case {
    const char* name;
    int width, height;
    wbhost::codec::JpegCoding form;
    unsigned threads;
  };
  const Case cases[] = {
      {"4:4:4, two threads", 1280, 820, {92, false, 1, 1, false}, 2},
      {"4:2:0, partial blocks, three threads", 1203, 877, {80, false, 2, 2, false}, 3},
      {"4:2:2, partial blocks, two threads", 1211, 899, {85, false, 2, 1, false}, 2},
      {"4:4:0, four threads", 1100, 990, {85, false, 1, 2, false}, 4},
      {"4:1:1, partial blocks, two threads", 1203, 900, {85, false, 4, 1, false}, 2},
      {"grey, seven threads", 1100, 1000, {60, true, 1, 1, false}, 7},
      {"one row of blocks a band", 9000, 130, {92, false, 2, 2, false}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(std::size_t(c.width) * std::size_t(c.height), wbhost::codec::kBandedPixels);
    Bytes bgra = wbtest::RandomBytes(std::size_t(c.width) * std::size_t(c.height) * 4, 13);
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
      // Smooth rows with noise, so that blocks differ from band to band.
      const std::size_t y = i / 4 / std::size_t(c.width);
      for (int k = 0; k < 3; ++k) bgra[i + k] = std::uint8_t(bgra[i + k] / 8 + y % 200);
      if (c.form.grey) bgra[i + 1] = bgra[i + 2] = bgra[i];
    }
    // Each file with a start-of-image marker before it, as a whole JPEG.
    Bytes whole = {0xFF, 0xD8}, banded = {0xFF, 0xD8};
    std::string error;
    ASSERT_TRUE(wbhost::codec::EncodeJpegBgra(bgra.data(), c.width, c.height, c.form, 1, &whole,
                                              &error))
        << error;
    ASSERT_TRUE(wbhost::codec::EncodeJpegBgra(bgra.data(), c.width, c.height, c.form, c.threads,
                                              &banded, &error))
        << error;
    ASSERT_NE(whole, banded) << "not coded in bands";
    int restarts = 0;
    for (std::size_t i = 0; i + 1 < banded.size(); ++i) {
      if (banded[i] == 0xFF && banded[i + 1] >= 0xD0 && banded[i + 1] <= 0xD7) {
        EXPECT_EQ(banded[i + 1], 0xD0 + restarts % 8) << "restart marker " << restarts;
        ++restarts;
      }
    }
    EXPECT_GE(restarts, 1);
    wbhost::Image fromWhole, fromBanded, throughLibrary;
    ASSERT_TRUE(wbhost::DecodeImage(whole.data(), whole.size(), &fromWhole, &error)) << error;
    ASSERT_TRUE(wbhost::DecodeImage(banded.data(), banded.size(), &fromBanded, &error)) << error;
    ASSERT_TRUE(wbhost::codec::DecodeImageThroughLibrary(banded.data(), banded.size(),
                                                         &throughLibrary, &error))
        << error;
    EXPECT_EQ(fromBanded.width, c.width);
    EXPECT_EQ(fromBanded.height, c.height);
    EXPECT_TRUE(fromBanded.bgra == fromWhole.bgra) << "the banded file decodes differently";
    EXPECT_TRUE(throughLibrary.bgra == fromWhole.bgra);
  }
}

}  // namespace
