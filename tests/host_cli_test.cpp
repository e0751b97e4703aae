// The host program end to end: wb_host is run as a user runs it, on image
// files in a scratch folder, and its output files are decoded and compared
// with Process called directly on the decoded input.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/process.h"
#include "host/contact_sheet.h"
#include "host/image.h"
#include "host/output_names.h"
#include "stb_image_write.h"
#include "tests/support/images.h"

namespace fs = std::filesystem;

namespace {

struct HostRun {
  int status = -1;
  std::string out, err;
};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Every value that selects a method, with its short name and its label as
// the module lists it (the 99 label is the host's own).
struct MethodNames {
  int number;
  const char* shortName;
  const char* label;
};
constexpr MethodNames kMethods[] = {
    {0, "stretch", "Histogram Stretch"},
    {1, "brightest", "RGB Brightest Pixel"},
    {2, "grey-world", "RGB Grey World"},
    {3, "modified-grey", "RGB Modified Grey"},
    {4, "lms", "LMS Grey World (Experiment)"},
    {5, "xyz-d50", "XYZ D50 Grey World(Exper.)"},
    {6, "xyz-d65", "XYZ D65 Grey World(Exper.)"},
    {7, "cie-rgb", "CIE RGB XYZ(Experiment)"},
    {99, "luma-chroma", "Luma-chroma grey world"},
};

// Every way to name a method on the command line: its number, its short name
// and its label, in any case, spelt grey or gray.
std::vector<std::string> Selectors(const MethodNames& m) {
  std::string upper = m.label, gray = m.shortName;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (const auto at = gray.find("grey"); at != std::string::npos) gray.replace(at, 4, "Gray");
  return {std::to_string(m.number), m.shortName, m.label, upper, gray};
}

// The labels of a contact sheet's tiles, in order.
std::vector<std::string> SheetLabels(const std::string& inputLabel) {
  std::vector<std::string> labels{inputLabel};
  for (const MethodNames& m : kMethods) labels.push_back(std::to_string(m.number) + "  " + m.label);
  return labels;
}

// A picture with some structure and a colour cast, plus varied alpha, so that
// every method has statistics to work on and byte 3 is worth checking.
wbhost::Image TestPicture(int width, int height, std::uint32_t seed) {
  wbhost::Image image;
  image.width = width;
  image.height = height;
  image.bgra = wbtest::RandomBytes(std::size_t{4} * width * height, seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &image.bgra[std::size_t{4} * (std::size_t(y) * width + x)];
      p[0] = static_cast<std::uint8_t>(p[0] / 3);                 // little blue
      p[2] = static_cast<std::uint8_t>(128 + p[2] / 2);           // much red
      p[1] = static_cast<std::uint8_t>((p[1] + x * 255 / width) / 2);
    }
  }
  return image;
}

wbhost::Image Opaque(wbhost::Image image) {
  for (std::size_t i = 3; i < image.bgra.size(); i += 4) image.bgra[i] = 255;
  return image;
}

wbhost::Image Decode(const fs::path& path) {
  wbhost::Image image;
  std::string error;
  EXPECT_TRUE(wbhost::ReadImage(path.string(), &image, &error)) << error;
  return image;
}

// What the plug-in makes of an image: Process called directly, the
// destination starting as a copy of the source as the host's does.
wbhost::Image Processed(const wbhost::Image& input, int method) {
  wb::ParameterValues values{};
  values.value = method;
  wbhost::Image out = input;
  wb::Process(out.bgra.data(), input.bgra.data(), input.width, input.height, &values);
  return out;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(::testing::TempDir()) /
           (std::string("wb_host_") + info->test_suite_name() + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  // Runs wb_host in the scratch folder with these arguments.
  HostRun Host(const std::vector<std::string>& args) {
    std::string command = "cd " + Quote(dir_.string()) + " && " + Quote(WB_HOST_PATH);
    for (const std::string& a : args) {
      command += ' ';
      command += Quote(a);
    }
    command += " >" + Quote((dir_ / ".out").string()) + " 2>" + Quote((dir_ / ".err").string());
    const int raw = std::system(command.c_str());
    HostRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadText(dir_ / ".out");
    run.err = ReadText(dir_ / ".err");
    fs::remove(dir_ / ".out");
    fs::remove(dir_ / ".err");
    return run;
  }

  fs::path Write(const std::string& name, const wbhost::Image& image) {
    wbhost::FileFormat format;
    EXPECT_TRUE(wbhost::FormatFromFileName(name, &format));
    return WriteBytes(name, wbhost::EncodeImage(image, format, 90));
  }
  fs::path WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return dir_ / name;
  }
  std::vector<std::uint8_t> Bytes(const std::string& name) {
    const std::string text = ReadText(dir_ / name);
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }
  // Every file in the scratch folder and below, relative to it.
  std::set<std::string> Files() {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), dir_).string());
    }
    return names;
  }

  fs::path dir_;
};

void ExpectSameImage(const wbhost::Image& actual, const wbhost::Image& expected,
                     const std::string& what) {
  ASSERT_EQ(actual.width, expected.width) << what;
  ASSERT_EQ(actual.height, expected.height) << what;
  std::size_t differing = 0, first = 0;
  for (std::size_t i = 0; i < actual.bgra.size(); ++i) {
    if (actual.bgra[i] != expected.bgra[i] && differing++ == 0) first = i;
  }
  EXPECT_EQ(differing, 0u) << what << ": first differing byte " << first << " (pixel "
                           << first / 4 << ", byte " << first % 4 << ")";
}

TEST_F(HostTest, EachMethodWritesWhatProcessMakesOfTheDecodedInput) {
  const wbhost::Image picture = TestPicture(37, 23, 5);
  Write("in.png", picture);
  const wbhost::Image input = Decode(dir_ / "in.png");
  for (const MethodNames& m : kMethods) {
    for (const std::string& selector : Selectors(m)) {
      SCOPED_TRACE("-m " + selector);
      const HostRun run = Host({"in.png", "-m", selector, "-o", "out.png"});
      ASSERT_EQ(run.status, 0) << run.err;
      ExpectSameImage(Decode(dir_ / "out.png"), Processed(input, m.number), "out.png");
      fs::remove(dir_ / "out.png");
    }
  }
}

TEST_F(HostTest, ReadsEveryInputFormatAndKeepsAlphaInLosslessOutputs) {
  // The same picture with varied alpha saved as each format the host reads;
  // JPEG keeps no alpha, so its input is compared as decoded.
  const wbhost::Image picture = TestPicture(19, 11, 9);
  const wbhost::Image opaque = Opaque(picture);
  Write("in.png", picture);
  Write("in.tif", picture);
  Write("in.jpg", picture);

  struct Case {
    const char* input;
    const char* output;
    bool lossless;  // the output keeps every byte, alpha included
  };
  const Case cases[] = {
      {"in.png", "out_png.png", true}, {"in.tif", "out_tif.png", true},
      {"in.png", "out_png.tif", true},
      {"in.jpg", "out_jpg.png", true}, {"in.png", "out_png.jpg", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
    const HostRun run = Host({c.input, "-m", "0", "-o", c.output});
    ASSERT_EQ(run.status, 0) << run.err;
    const wbhost::Image input =
        std::string(c.input) == "in.jpg" ? Decode(dir_ / c.input) : picture;
    const wbhost::Image expected = Processed(input, 0);
    const wbhost::Image output = Decode(dir_ / c.output);
    if (c.lossless) {
      ExpectSameImage(output, expected, c.output);
    } else {
      ASSERT_EQ(output.width, expected.width);
      ASSERT_EQ(output.height, expected.height);
      EXPECT_EQ(output.bgra, Opaque(output).bgra) << "a JPEG decodes opaque";
    }
  }
  // Byte 3 is the picture's alpha, not something the plug-in or the host made.
  EXPECT_NE(picture.bgra, opaque.bgra);
}

TEST_F(HostTest, JpegQualityOptionReachesTheEncoder) {
  Write("in.png", Opaque(TestPicture(64, 48, 3)));
  ASSERT_EQ(Host({"in.png", "-m", "0", "-q", "10", "-o", "low.jpg"}).status, 0);
  ASSERT_EQ(Host({"in.png", "-m", "0", "--quality=95", "-o", "high.jpg"}).status, 0);
  const auto low = Bytes("low.jpg"), high = Bytes("high.jpg");
  ASSERT_GE(low.size(), 3u);
  EXPECT_EQ(low[0], 0xFF);
  EXPECT_EQ(low[1], 0xD8);
  EXPECT_LT(low.size(), high.size());
}

TEST_F(HostTest, ContactSheetHoldsTheInputAndEveryMethodInLabelledTiles) {
  const wbhost::Image picture = Opaque(TestPicture(40, 30, 7));
  Write("in.png", picture);
  // Two threads: a single sheet runs its methods side by side.
  const HostRun run = Host({"in.png", "-j", "2", "-o", "sheet.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  const wbhost::Image sheet = Decode(dir_ / "sheet.png");

  // Ten tiles of the input's size (it is smaller than a tile), five a row.
  const wbhost::SheetLayout layout = wbhost::LayOutSheet(40, 30, SheetLabels("input: in"));
  ASSERT_EQ(layout.tiles.size(), 10u);
  EXPECT_EQ(sheet.width, wbhost::kSheetGap + 5 * (layout.cellWidth + wbhost::kSheetGap));
  EXPECT_EQ(sheet.height, wbhost::kSheetGap + 2 * (layout.cellHeight + wbhost::kSheetGap));
  EXPECT_GT(layout.cellWidth, 40) << "cells are widened to hold the labels";

  for (std::size_t t = 0; t < layout.tiles.size(); ++t) {
    SCOPED_TRACE("tile " + std::to_string(t));
    const wbhost::Image expected = t == 0 ? picture : Processed(picture, kMethods[t - 1].number);
    const auto [x0, y0] = layout.tiles[t];
    EXPECT_EQ(x0 / (layout.cellWidth + wbhost::kSheetGap), static_cast<int>(t % 5));
    EXPECT_EQ(y0 / (layout.cellHeight + wbhost::kSheetGap), static_cast<int>(t / 5));
    wbhost::Image tile;
    tile.width = 40;
    tile.height = 30;
    for (int y = 0; y < 30; ++y) {
      const std::uint8_t* row = &sheet.bgra[std::size_t{4} * (std::size_t(y0 + y) * sheet.width + x0)];
      tile.bgra.insert(tile.bgra.end(), row, row + 4 * 40);
    }
    ExpectSameImage(tile, expected, "tile");
    // The label strip below the tile has ink in it.
    int ink = 0;
    for (int y = y0 + 30; y < y0 + layout.cellHeight; ++y) {
      for (int x = x0 - 8; x < x0 + 48 && x < sheet.width; ++x) {
        ink += sheet.bgra[std::size_t{4} * (std::size_t(y) * sheet.width + x)] > 0x80;
      }
    }
    EXPECT_GT(ink, 10) << "no label drawn";
  }
}

TEST_F(HostTest, ContactSheetTilesOfALargeInputAreScaledDown) {
  Write("in.png", Opaque(TestPicture(900, 300, 4)));
  const HostRun run = Host({"in.png", "--tile", "200", "-o", "sheet.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  const wbhost::Image sheet = Decode(dir_ / "sheet.png");
  // 900x300 fitted within 200x200 is 200x67.
  const wbhost::SheetLayout layout = wbhost::LayOutSheet(200, 67, SheetLabels("input: in"));
  EXPECT_EQ(sheet.width, layout.width);
  EXPECT_EQ(sheet.height, layout.height);
  EXPECT_LT(sheet.width, 5 * 300);
}

TEST_F(HostTest, FitWithinAveragesTheBlocksItShrinks) {
  wbhost::Image image = TestPicture(8, 4, 2);
  const wbhost::Image half = wbhost::FitWithin(image, 4);
  ASSERT_EQ(half.width, 4);
  ASSERT_EQ(half.height, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int dy = 0; dy < 2; ++dy) {
          for (int dx = 0; dx < 2; ++dx) {
            sum += image.bgra[std::size_t{4} * ((2 * y + dy) * 8 + 2 * x + dx) + c];
          }
        }
        EXPECT_EQ(half.bgra[std::size_t{4} * (y * 4 + x) + c], (sum + 2) / 4);
      }
    }
  }
  const wbhost::Image same = wbhost::FitWithin(image, 8);
  EXPECT_EQ(same.bgra, image.bgra);
}

TEST_F(HostTest, BatchOnTwoThreadsEqualsOneAtATime) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "in" + std::to_string(i) + (i == 2 ? ".jpg" : ".png");
    Write(name, TestPicture(30 + 7 * i, 20 + 3 * i, 100 + i));
    inputs.push_back(name);
  }
  for (const std::vector<std::string>& mode : {std::vector<std::string>{"-m", "lms"},
                                              std::vector<std::string>{"--sheet"}}) {
    SCOPED_TRACE(mode[0]);
    for (const char* jobs : {"1", "2"}) {
      std::vector<std::string> args = mode;
      args.insert(args.end(), {"-j", jobs, "-o", std::string("j") + jobs + "/{name}_{n}.png"});
      args.insert(args.end(), inputs.begin(), inputs.end());
      const HostRun run = Host(args);
      ASSERT_EQ(run.status, 0) << run.err;
    }
    for (const std::string& input : inputs) {
      const std::string name = wbhost::FileStem(input) + "_" +
                               (mode[0] == "-m" ? std::string("4") : std::string("sheet")) + ".png";
      SCOPED_TRACE(name);
      const auto one = Bytes("j1/" + name), two = Bytes("j2/" + name);
      ASSERT_FALSE(one.empty());
      EXPECT_EQ(one, two);
      if (mode[0] == "-m") {
        ExpectSameImage(Decode(dir_ / "j2" / name), Processed(Decode(dir_ / input), 4), name);
      }
    }
  }
}

TEST_F(HostTest, ProgressLineShowsOnlyOnATerminal) {
  Write("a.png", TestPicture(10, 10, 1));
  Write("b.png", TestPicture(10, 10, 2));
  const HostRun quiet = Host({"-m", "0", "-j", "1", "-d", "plain", "a.png", "b.png"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "") << "no progress line when stderr is not a terminal";
  EXPECT_NE(quiet.out.find("a.png -> plain/a-stretch.png"), std::string::npos) << quiet.out;

  // The same batch on a pseudo-terminal (script(1) from util-linux).
  const std::string inner = "cd " + Quote(dir_.string()) + " && " + Quote(WB_HOST_PATH) +
                            " -m 0 -j 1 -d tty a.png b.png";
  const std::string command = "script -qec " + Quote(inner) + " /dev/null >" +
                              Quote((dir_ / ".tty").string()) + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string screen = ReadText(dir_ / ".tty");
  fs::remove(dir_ / ".tty");
  EXPECT_NE(screen.find("[0/2] a.png"), std::string::npos) << screen;
  EXPECT_NE(screen.find("[1/2] b.png"), std::string::npos) << screen;
  EXPECT_NE(screen.find("b.png -> tty/b-stretch.png"), std::string::npos) << screen;
}

TEST_F(HostTest, OneBadFileInABatchLosesNoOther) {
  Write("a.png", TestPicture(10, 10, 1));
  WriteBytes("b.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  Write("c.png", TestPicture(12, 9, 2));
  const HostRun run = Host({"-m", "2", "-j", "2", "-d", "out", "a.png", "b.png", "c.png"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("b.png: unsupported format"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("1 of 3 files failed"), std::string::npos) << run.err;
  EXPECT_EQ(Files(), (std::set<std::string>{"a.png", "b.png", "c.png", "out/a-grey-world.png",
                                            "out/c-grey-world.png"}));
  ExpectSameImage(Decode(dir_ / "out/c-grey-world.png"), Processed(Decode(dir_ / "c.png"), 2),
                  "c");
}

TEST_F(HostTest, AnOutputMayReplaceItsOwnInput) {
  Write("photo.png", TestPicture(21, 13, 8));
  const wbhost::Image input = Decode(dir_ / "photo.png");
  const HostRun run = Host({"photo.png", "-m", "brightest", "-o", "photo.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectSameImage(Decode(dir_ / "photo.png"), Processed(input, 1), "photo.png");
  EXPECT_EQ(Files(), std::set<std::string>{"photo.png"});
}

TEST_F(HostTest, WithoutInputWritesTheContactSheetOfTheBuiltInSample) {
  const HostRun run = Host({});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Files(), std::set<std::string>{"sample-sheet.png"});
  const wbhost::Image sample = wbhost::MakeSampleImage();
  const wbhost::Image tile = wbhost::FitWithin(sample, wbhost::kDefaultTileSize);
  const wbhost::SheetLayout layout =
      wbhost::LayOutSheet(tile.width, tile.height, SheetLabels("input: built-in sample"));
  const wbhost::Image sheet = Decode(dir_ / "sample-sheet.png");
  EXPECT_EQ(sheet.width, layout.width);
  EXPECT_EQ(sheet.height, layout.height);
  EXPECT_NE(run.out.find("sample-sheet.png"), std::string::npos) << run.out;
}

TEST_F(HostTest, ListShowsTheModulesMethodsWithTheirNumbers) {
  const HostRun run = Host({"--list"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const MethodNames& m : kMethods) {
    EXPECT_NE(run.out.find(std::to_string(m.number) + "  " + m.shortName), std::string::npos)
        << run.out;
  }
  EXPECT_NE(run.out.find("LMS Grey World (Experiment)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("XYZ D50 Grey World(Exper.)"), std::string::npos) << run.out;
  EXPECT_EQ(Host({"--help"}).out.rfind("Usage: wb_host", 0), 0u);
}

// Bad input: the message names the file (or the option) and the cause, the
// exit status says what kind of failure it was, and no output file, partial
// or temporary, is left behind.
TEST_F(HostTest, BadInputIsReportedAndLeavesNoOutput) {
  const wbhost::Image picture = TestPicture(16, 16, 3);
  const auto png = wbhost::EncodeImage(picture, wbhost::FileFormat::kPng, 90);
  const auto tif = wbhost::EncodeImage(picture, wbhost::FileFormat::kTiff, 90);
  const auto jpg = wbhost::EncodeImage(picture, wbhost::FileFormat::kJpeg, 90);
  auto cut = [](std::vector<std::uint8_t> bytes, std::size_t keep) {
    bytes.resize(keep);
    return bytes;
  };
  // A PNG of the given size with nothing but its header.
  auto pngHeader = [](std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                       0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {w, h}) {
      for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(std::uint8_t(v >> shift));
    }
    bytes.insert(bytes.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return bytes;
  };
  WriteBytes("short.png", cut(png, png.size() / 2));
  WriteBytes("short.tif", cut(tif, tif.size() - 40));
  WriteBytes("short.jpg", cut(jpg, jpg.size() / 2));
  WriteBytes("text.png", {'h', 'e', 'l', 'l', 'o', '\n'});
  WriteBytes("pic.bmp", {'B', 'M', 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0});
  WriteBytes("empty.png", {});
  WriteBytes("flat.png", pngHeader(0, 16));
  WriteBytes("huge.png", pngHeader(40000, 40000));
  WriteBytes("wide.png", pngHeader(9000, 9000));  // each side allowed, too many pixels
  WriteBytes("good.png", png);
  WriteBytes("blocker", {'x'});
  fs::create_directory(dir_ / "taken.png");

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"missing.png"}, 1, "missing.png: no such file"},
      {{"short.png"}, 1, "short.png: truncated PNG image"},
      {{"short.tif"}, 1, "short.tif: truncated or corrupt TIFF image"},
      {{"short.jpg"}, 1, "short.jpg: truncated JPEG image"},
      {{"text.png"}, 1, "text.png: unsupported format: not a PNG, JPEG, TIFF"},
      {{"pic.bmp"}, 1, "pic.bmp: unsupported format: a BMP image"},
      {{"empty.png"}, 1, "empty.png: empty file"},
      {{"flat.png"}, 1, "flat.png: the image has no pixels (0x16)"},
      {{"huge.png"}, 1, "huge.png: image too large (40000x40000"},
      {{"wide.png"}, 1, "wide.png: image too large (9000x9000"},
      {{"good.png", "-d", "blocker/out"}, 1, "cannot make the output folder 'blocker/out'"},
      {{"good.png", "-o", "taken.png"}, 1, "taken.png: cannot write"},
      {{"good.png", "-m", "sepia"}, 2, "unknown method 'sepia'; the methods are:"},
      {{"good.png", "-m", "8"}, 2, "unknown method '8'"},
      {{"good.png", "-o", "out.gif"}, 2, "no image extension"},
      {{"good.png", "--bogus"}, 2, "unknown option '--bogus'"},
      {{"good.png", "-j", "0"}, 2, "jobs must be a number"},
      {{"good.png", "-o", "{nome}.png"}, 2, "unknown field {nome}"},
      {{"good.png", "good.png", "-o", "one.png"}, 2, "-o names one file"},
      {{"good.png", "./good.png", "-o", "{name}.tif"}, 2, "would both be written to 'good.tif'"},
      {{"good.png", "flat.png", "-o", "flat.png"}, 2, "-o names one file"},
      {{"-m", "0", "text.png", "xt.png", "-o", "te{name}.png"}, 2,
       "'text.png' is an input of this run and would be overwritten by the output of 'xt.png'"},
      {{"good.png", "--module", "no/such.so"}, 3, "cannot load module 'no/such.so'"},
      {{"good.png", "--module", WB_NO_RELEASE_MODULE}, 3, "does not export 'Release_Plugin'"},
      {{"good.png", "--module", WB_NO_OBJECT_MODULE}, 3, "returned no plug-in object"},
  };
  const std::set<std::string> before = Files();
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const HostRun run = Host(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.rfind("wb_host: ", 0), 0u) << run.err;
    EXPECT_EQ(Files(), before) << "an output was left behind";
  }
  // The unknown method's message lists what would have worked.
  const HostRun run = Host({"good.png", "-m", "sepia"});
  EXPECT_NE(run.err.find("grey-world"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("99  luma-chroma"), std::string::npos) << run.err;
}

}  // namespace
