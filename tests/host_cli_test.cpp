// The host program end to end: wb_host is run as a user runs it, on image
// files in a scratch folder, and its output files are decoded and compared
// with Process called directly on the decoded input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/method_table.h"
#include "engine/process.h"
#include "host/lib/contact_sheet.h"
#include "host/codecs/image_codec.h"
#include "host/lib/image.h"
#include "host/lib/sample_image.h"
#include "host/lib/output_names.h"
#include "host/lib/safe_output.h"
#include "host/cli/terminal_text.h"
#include "stb_image_write.h"
#include "tests/support/host_runner.h"
#include "tests/support/images.h"

namespace fs = std::filesystem;

namespace {

using wbtest::ExpectSameImage;
using wbtest::HostRun;
using wbtest::Processed;
using wbtest::Quote;
using wbtest::ReadText;

// Every value that selects a method, with its short name and its label as
// the module lists it (the 99 label is the host's own), written out here
// apart from the method table; MethodNames.CoverEveryRowOfTheMethodTable keeps
// it complete.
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

// The names above, row for row against the method table: a method added to
// the table and not here would go untested by every test below.
TEST(MethodNames, CoverEveryRowOfTheMethodTable) {
  ASSERT_EQ(std::size(kMethods), wb::kMethodCount);
  for (std::size_t i = 0; i < wb::kMethodCount; ++i) {
    EXPECT_EQ(kMethods[i].number, wb::ValueOf(wb::kMethods[i])) << "row " << i;
    EXPECT_STREQ(kMethods[i].shortName, wb::kMethods[i].shortName) << "row " << i;
  }
}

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

class HostTest : public wbtest::HostScratchTest {
 protected:
  HostTest() : HostScratchTest("wb_host_") {}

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
  // Every file and folder in the scratch folder and below, relative to it
  // (folders end in '/').
  std::set<std::string> Entries() {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      names.insert(fs::relative(entry.path(), dir_).string() + (entry.is_directory() ? "/" : ""));
    }
    return names;
  }
  // Every file in the scratch folder and below, relative to it.
  std::set<std::string> Files() {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), dir_).string());
    }
    return names;
  }
};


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

// A name in UTF-8 is drawn as its characters, not as one '?' per byte as the
// bitmap font would: its sheet differs from the sheet of the same picture
// under the name spelt with those '?'s. Markup characters and bytes that are
// not UTF-8 do not stop it.
TEST_F(HostTest, ContactSheetLabelsShowUtf8Names) {
  const wbhost::Image picture = Opaque(TestPicture(40, 30, 7));
  struct Case {
    std::string name;      // a name the bitmap font cannot draw
    std::string fallback;  // the same name as the bitmap font draws it
  };
  const Case cases[] = {
      {"caf\xc3\xa9", "caf??"},
      {"\xce\xa9 <b>&amp;", "?? <b>&amp;"},
      {"bad\xff", "bad?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fallback);
    Write(c.name + ".png", picture);
    Write(c.fallback + ".png", picture);
    for (const std::string& name : {c.name, c.fallback}) {
      const HostRun run = Host({name + ".png", "-o", name + "-sheet.png"});
      ASSERT_EQ(run.status, 0) << run.err;
    }
    const wbhost::Image drawn = Decode(dir_ / (c.name + "-sheet.png"));
    const wbhost::Image fallback = Decode(dir_ / (c.fallback + "-sheet.png"));
    ASSERT_EQ(drawn.height, fallback.height);
    EXPECT_NE(drawn.bgra, fallback.bgra);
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
      args.insert(args.end(), {"-j", jobs, "-d", std::string("j") + jobs, "-o", "{name}_{n}.png"});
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

// Every file in the scratch folder with its bytes (links followed).
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = ReadText(entry);
  }
  return files;
}

// No run writes over one of its inputs, under whatever name the output gives
// it and whatever the flags: the run stops before anything is written.
TEST_F(HostTest, NoRunWritesOverAnInputUnderAnyName) {
  Write("photo.png", TestPicture(21, 13, 8));
  Write("other.png", TestPicture(9, 7, 4));
  fs::create_directory(dir_ / "sub");
  fs::create_symlink("photo.png", dir_ / "link.png");
  fs::create_hard_link(dir_ / "photo.png", dir_ / "hard.png");
  fs::create_directory_symlink(".", dir_ / "here");
  const std::string up = "../" + dir_.filename().string() + "/photo.png";
  const std::vector<std::vector<std::string>> cases = {
      {"photo.png", "-m", "2", "-o", "photo.png"},
      {"photo.png", "-m", "2", "-o", "photo.png", "-y"},
      {"photo.png", "-o", "photo.png", "--overwrite"},  // the contact sheet
      {"photo.png", "-m", "2", "-o", "./photo.png"},
      {"photo.png", "-m", "2", "-o", up, "-y"},
      {"photo.png", "-m", "2", "-o", (dir_ / "photo.png").string()},
      {"photo.png", "-m", "2", "-o", "here/photo.png", "-y"},
      {"photo.png", "-m", "2", "-o", "link.png", "-y"},
      {"link.png", "-m", "2", "-o", "photo.png", "-y"},
      {"photo.png", "-m", "2", "-o", "hard.png", "-y"},
      {"-m", "2", "-o", "{name}.png", "other.png", "photo.png"},
      {"-m", "2", "-o", "{name}.{ext}", "-y", "other.png", "photo.png"},
      {"-m", "2", "-d", "sub", "-o", "../{name}.png", "-y", "photo.png"},
      {"-m", "2", "-o", "h{name}.png", "-y", "ard.png", "photo.png"},  // hard.png, another's input
  };
  const auto before = Snapshot(dir_);
  for (const auto& args : cases) {
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    const HostRun run = Host(args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("never writes over an input"), std::string::npos) << run.err;
    EXPECT_EQ(Snapshot(dir_), before) << "a file was changed or added";
  }
  // The standard streams count too: an output appended to the input, or an
  // input read from the file the output would replace.
  const std::string host = Quote(WB_HOST_PATH);
  for (const std::string& command :
       {host + " photo.png -m 2 -o - >>photo.png 2>.err",
        host + " - -m 2 -o photo.png -y <photo.png 2>.err",
        host + " - -m 2 -o link.png -y <photo.png 2>.err"}) {
    SCOPED_TRACE(command);
    const int raw = std::system(("cd " + Quote(dir_.string()) + " && " + command).c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2);
    const std::string err = ReadText(dir_ / ".err");
    fs::remove(dir_ / ".err");
    EXPECT_NE(err.find("never writes over an input"), std::string::npos) << err;
    EXPECT_EQ(Snapshot(dir_), before) << "a file was changed or added";
  }
}

// An existing output is kept, and its input skipped, unless -y asks for it
// to be replaced; the rest of the batch goes on and the exit status says
// that not everything was written.
TEST_F(HostTest, AnExistingOutputIsKeptUnlessReplacingIsAsked) {
  Write("a.png", TestPicture(12, 8, 1));
  Write("b.png", TestPicture(10, 6, 2));
  WriteBytes("bad.png", {'n', 'o', 't'});
  const std::string old = "an older file of the user's";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> existing;  // made first, with the bytes `old`
    int status;
    std::vector<std::string> kept;      // still holding `old` afterwards
    std::vector<std::string> written;   // a new output, from its input
    std::string message;
  };
  const Case cases[] = {
      {{"a.png", "-m", "2", "-o", "x.png"}, {"x.png"}, 4, {"x.png"}, {},
       "x.png: already exists; kept as it is (use -y to replace it)"},
      {{"a.png", "-m", "2", "-o", "x.png", "-y"}, {"x.png"}, 0, {}, {"x.png"}, ""},
      {{"-m", "2", "-d", "out", "a.png", "b.png"}, {"out/a-grey-world.png"}, 4,
       {"out/a-grey-world.png"}, {"out/b-grey-world.png"},
       "1 of 2 outputs existed and were kept (use -y to replace them)"},
      {{"-m", "2", "-d", "out", "a.png", "b.png"}, {"out/a-grey-world.png", "out/b-grey-world.png"},
       4, {"out/a-grey-world.png", "out/b-grey-world.png"}, {}, "2 of 2 outputs existed"},
      {{"-m", "2", "-d", "out", "--overwrite", "a.png", "b.png"}, {"out/a-grey-world.png"}, 0, {},
       {"out/a-grey-world.png", "out/b-grey-world.png"}, ""},
      {{"-m", "2", "-d", "out", "a.png", "bad.png", "b.png"}, {"out/a-grey-world.png"}, 1,
       {"out/a-grey-world.png"}, {"out/b-grey-world.png"}, "1 of 3 files failed"},
      {{"a.png"}, {"a-sheet.png"}, 4, {"a-sheet.png"}, {}, "a-sheet.png: already exists"},
      // An output kept is a refusal to write, not a remark: --quiet says it.
      {{"-m", "2", "-d", "out", "--quiet", "a.png", "b.png"}, {"out/a-grey-world.png"}, 4,
       {"out/a-grey-world.png"}, {"out/b-grey-world.png"},
       "wb_host: out/a-grey-world.png: already exists; kept as it is (use -y to replace it)\n"
       "wb_host: 1 of 2 outputs existed and were kept (use -y to replace them)\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    fs::remove_all(dir_ / "out");
    fs::remove(dir_ / "x.png");
    fs::create_directory(dir_ / "out");
    for (const std::string& name : c.existing) WriteBytes(name, {old.begin(), old.end()});
    const HostRun run = Host(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    if (std::count(c.args.begin(), c.args.end(), "--quiet") > 0) {
      EXPECT_EQ(run.out, "") << "--quiet printed a result";
      EXPECT_EQ(run.err, c.message) << "--quiet printed more than the outputs kept";
    }
    for (const std::string& name : c.kept) EXPECT_EQ(ReadText(dir_ / name), old) << name;
    for (const std::string& name : c.written) {
      const std::string input = name.find("b-") != std::string::npos ? "b.png" : "a.png";
      ExpectSameImage(Decode(dir_ / name), Processed(Decode(dir_ / input), 2), name);
    }
    for (const std::string& name : Files()) {
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name << " left behind";
    }
  }
}

// Without -o the output goes beside its input, named NAME-METHOD with the
// input's extension when that format can be written (PNG otherwise); -d puts
// it in a folder of its own, made if missing. -o never makes a folder.
TEST_F(HostTest, OutputNamesAndFolders) {
  fs::create_directory(dir_ / "pics");
  const wbhost::Image picture = Opaque(TestPicture(16, 12, 6));
  Write("pics/a.png", picture);
  Write("pics/b.jpg", picture);
  Write("pics/c.JPEG", picture);
  Write("pics/e.tiff", picture);
  // A GIF (read, not written): one pixel.
  Write("-odd.png", picture);
  // The module the host loads by default, beside it.
  fs::copy_file(fs::path(WB_HOST_PATH).parent_path() / "WhiteBalance.so", dir_ / "mine.so");
  WriteBytes("pics/d.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff,
                            0xff, 0, 0, 0, '!', 0xf9, 4, 1, 0, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0,
                            1, 0, 0, 2, 2, 'D', 1, 0, ';'});

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;  // the one file the run adds ("" for none)
    std::string magic;   // its first bytes
  };
  const std::string png = "\x89PNG", jpeg = "\xff\xd8\xff";
  const Case cases[] = {
      {{"pics/a.png", "-m", "lms"}, 0, "pics/a-lms.png", png},
      {{"pics/b.jpg", "-m", "2"}, 0, "pics/b-grey-world.jpg", jpeg},
      {{"pics/c.JPEG", "-m", "2"}, 0, "pics/c-grey-world.JPEG", jpeg},
      {{"pics/d.gif", "-m", "2"}, 0, "pics/d-grey-world.png", png},
      {{"pics/e.tiff", "-m", "2"}, 0, "pics/e-grey-world.tiff", std::string("II*\0", 4)},
      {{"pics/b.jpg"}, 0, "pics/b-sheet.jpg", jpeg},
      {{"pics/b.jpg", "-m", "2", "-d", "new/deeper"}, 0, "new/deeper/b-grey-world.jpg", jpeg},
      {{"pics/b.jpg", "-m", "2", "-o", "{name}.{ext}"}, 0, "b.jpg", jpeg},
      // Short options bundled, values joined, long options shortened, "--"
      // before a name that starts with '-'.
      {{"-ym", "2", "pics/b.jpg"}, 0, "pics/b-grey-world.jpg", jpeg},
      {{"-yj1", "-m2", "pics/b.jpg"}, 0, "pics/b-grey-world.jpg", jpeg},
      {{"-sj1", "pics/b.jpg"}, 0, "pics/b-sheet.jpg", jpeg},
      {{"pics/b.jpg", "--meth=lms", "--out", "x.jpg"}, 2, "", ""},  // --out: output or out-dir?
      {{"pics/b.jpg", "--meth=lms", "--outp", "x.jpg"}, 0, "x.jpg", jpeg},
      {{"-m", "2", "--", "-odd.png"}, 0, "-odd-grey-world.png", png},
      // A module named by a bare file name is the file in the current folder.
      {{"pics/b.jpg", "-m", "2", "--module", "mine.so"}, 0, "pics/b-grey-world.jpg", jpeg},
      {{"pics/b.jpg", "-m", "2", "-o", "nodir/b.png"}, 2, "", ""},
      {{"pics/b.jpg", "-m", "2", "-o", "nodir/{name}.png"}, 2, "", ""},
      {{"pics/b.jpg", "-m", "2", "-d", "made", "-o", "sub/{name}.png"}, 2, "", ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const std::set<std::string> before = Files();
    const HostRun run = Host(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    std::set<std::string> expected = before;
    if (!c.output.empty()) {
      expected.insert(c.output);
      EXPECT_EQ(ReadText(dir_ / c.output).substr(0, c.magic.size()), c.magic);
    } else if (c.args[1] != "--meth=lms") {
      EXPECT_NE(run.err.find("does not exist (wb_host makes no folder for -o"), std::string::npos)
          << run.err;
    }
    EXPECT_EQ(Files(), expected);
    for (const char* folder : {"nodir", "made", "made/sub"}) EXPECT_FALSE(fs::exists(dir_ / folder));
    if (!c.output.empty()) fs::remove(dir_ / c.output);
  }
  // --format takes the extension as it is written, too.
  for (const char* format : {"png", ".png", "PNG"}) {
    SCOPED_TRACE(format);
    const HostRun run = Host({"pics/b.jpg", "-m", "2", "-o", "-", "--format", format});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, png.size()), png);
  }
  // JPEG quality 92 unless -q says otherwise.
  ASSERT_EQ(Host({"pics/b.jpg", "-m", "2", "-o", "default.jpg"}).status, 0);
  ASSERT_EQ(Host({"pics/b.jpg", "-m", "2", "-q", "92", "-o", "q92.jpg"}).status, 0);
  EXPECT_EQ(Bytes("default.jpg"), Bytes("q92.jpg"));
}

// A folder given as an input stands for the image files in it, not the
// folders inside it; its outputs go to -d's folder, or to one beside it, so
// a second run over the folder takes none of them for an input: it finds
// the same inputs, keeps every output (status 4) and adds nothing.
TEST_F(HostTest, AFolderStandsForItsImageFilesAndItsOutputsGoElsewhere) {
  const wbhost::Image picture = Opaque(TestPicture(14, 10, 12));
  fs::create_directories(dir_ / "photos/inner");
  Write("photos/a.jpg", picture);
  Write("photos/b.PNG", picture);
  Write("photos/c.tif", picture);
  Write("photos/.hidden.png", picture);
  Write("photos/inner/deeper.png", picture);
  WriteBytes("photos/notes.txt", {'h', 'i'});
  fs::create_symlink("c.tif", dir_ / "photos/link.tif");
  const auto inputs = Snapshot(dir_ / "photos");

  struct Case {
    std::vector<std::string> args;
    std::set<std::string> added;  // files and folders the first run adds
  };
  const std::set<std::string> lms = {"photos-lms/", "photos-lms/a-lms.jpg", "photos-lms/b-lms.PNG",
                                     "photos-lms/c-lms.tif", "photos-lms/link-lms.tif"};
  const Case cases[] = {
      {{"-m", "lms", "photos"}, lms},
      {{"-m", "lms", "photos/"}, lms},
      {{"-m", "lms", "photos/."}, lms},
      {{"photos", "-j", "2"},
       {"photos-sheet/", "photos-sheet/a-sheet.jpg", "photos-sheet/b-sheet.PNG",
        "photos-sheet/c-sheet.tif", "photos-sheet/link-sheet.tif"}},
      {{"-m", "lms", "-d", "out/lms", "photos"},
       {"out/", "out/lms/", "out/lms/a-lms.jpg", "out/lms/b-lms.PNG", "out/lms/c-lms.tif",
        "out/lms/link-lms.tif"}},
      {{"-m", "lms", "-o", "{name}_{n}.png", "photos"},
       {"a_4.png", "b_4.png", "c_4.png", "link_4.png"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const std::set<std::string> before = Entries();
    const HostRun first = Host(c.args);
    ASSERT_EQ(first.status, 0) << first.err;
    std::set<std::string> added;
    for (const std::string& name : Entries()) {
      if (before.count(name) == 0) added.insert(name);
    }
    EXPECT_EQ(added, c.added);
    const std::set<std::string> after = Entries();
    const HostRun second = Host(c.args);
    EXPECT_EQ(second.status, 4) << second.err;
    EXPECT_NE(second.err.find("4 of 4 outputs existed and were kept"), std::string::npos)
        << second.err;
    EXPECT_EQ(Entries(), after);
    EXPECT_EQ(Snapshot(dir_ / "photos"), inputs) << "an input was changed";
    for (const std::string& name : c.added) {
      if (name.back() != '/' && name.find("c-lms.tif") != std::string::npos) {
        ExpectSameImage(Decode(dir_ / name), Processed(picture, 4), name);
      }
    }
    for (const std::string& name : c.added) fs::remove_all(dir_ / name);
  }
}

// A GIF of two 2x2 frames (or one), made by hand: two colours, every pixel
// the first.
std::vector<std::uint8_t> GifBytes(int frames) {
  std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 0, 0,
                                   200, 100, 50, 20, 40, 220};
  const std::uint8_t loop[] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E',
                               '2',  '.',  '0', 3,   1,   0,   0,   0};
  if (frames > 1) gif.insert(gif.end(), std::begin(loop), std::end(loop));
  const std::uint8_t frame[] = {0x21, 0xF9, 4, 0, 10, 0, 0, 0,                   // 100 ms
                                0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 2, 0x44, 0x01, 0};
  for (int i = 0; i < frames; ++i) gif.insert(gif.end(), std::begin(frame), std::end(frame));
  gif.push_back(';');
  return gif;
}

// The default name's extension follows what the output can hold: an input
// whose format is not written goes to PNG, an animated GIF to WebP (which
// keeps its frames). A folder's files are those of the formats read, and
// an output folder is made only for an output that is written.
TEST_F(HostTest, DefaultNamesFitTheInputAndFoldersAreMadeOnlyForWrittenFiles) {
  fs::create_directories(dir_ / "gifs");
  WriteBytes("gifs/anim.gif", GifBytes(2));
  WriteBytes("gifs/still.gif", GifBytes(1));
  WriteBytes("anim.gif", GifBytes(2));
  Write("gifs/photo.png", Opaque(TestPicture(6, 4, 3)));
  WriteBytes("gifs/old.bmp", {'B', 'M', 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0});
  struct Case {
    std::vector<std::string> args;
    int status;
    std::set<std::string> added;  // files and folders the run adds
    std::string message;          // in its standard output or error
  };
  const Case cases[] = {
      {{"-m", "3", "gifs/anim.gif"}, 0, {"gifs/anim-modified-grey.webp"},
       "gifs/anim.gif -> gifs/anim-modified-grey.webp (2x2, 2 frames, RGB Modified Grey)"},
      {{"-m", "3", "gifs/still.gif"}, 0, {"gifs/still-modified-grey.png"}, "(2x2, RGB"},
      {{"-m", "3", "gifs/anim.gif", "-o", "{name}.{ext}"}, 0, {"anim.webp"}, ""},
      {{"-m", "3", "gifs/anim.gif", "-o", "-"}, 0, {}, "WEBPVP8"},
      // The folder: its GIFs and PNG, not the BMP, which is not read.
      {{"-m", "3", "gifs"},
       0,
       {"gifs-modified-grey/", "gifs-modified-grey/anim-modified-grey.webp",
        "gifs-modified-grey/still-modified-grey.png", "gifs-modified-grey/photo-modified-grey.png"},
       ""},
      // An output that cannot be encoded makes no folder.
      {{"-m", "3", "anim.gif", "-d", "never2", "-o", "{name}.png"}, 1, {}, "write it as WebP"},
      {{"-m", "3", "gifs/anim.gif", "gifs/still.gif", "-d", "some/never2", "-o", "{name}.png"},
       1,
       {"some/", "some/never2/", "some/never2/still.png"},
       "1 of 2 files failed"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const std::set<std::string> before = Entries();
    const HostRun run = Host(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    std::set<std::string> added;
    for (const std::string& name : Entries()) {
      if (before.count(name) == 0) added.insert(name);
    }
    EXPECT_EQ(added, c.added);
    EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << run.out << run.err;
    for (const std::string& name : c.added) fs::remove_all(dir_ / name);
  }
  const HostRun help = Host({"--help"});
  EXPECT_EQ(help.out.find("bmp"), std::string::npos) << "--help lists a format not read";
}

// "." as the input folder, from inside it: its outputs may not go into it.
TEST_F(HostTest, TheCurrentFolderAsInputKeepsItsOutputsOut) {
  fs::create_directories(dir_ / "photos");
  Write("photos/a.png", Opaque(TestPicture(6, 4, 3)));
  const std::set<std::string> before = Entries();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-m", "2", ".", "-o", "{name}-x.png"},
        std::vector<std::string>{"-m", "2", ".", "-d", "."},
        std::vector<std::string>{"-m", "2", "./", "-o", "./{name}-x.png"}}) {
    SCOPED_TRACE(args[3] + " " + args[4]);
    const HostRun run = HostIn(dir_ / "photos", args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("would go into the input folder"), std::string::npos) << run.err;
    EXPECT_EQ(Entries(), before);
  }
}

// Names are shown with their control characters (and bytes that are not
// UTF-8) escaped, so that a file name cannot drive the terminal; UTF-8 names
// are shown as they are.
TEST_F(HostTest, NamesAreShownWithControlCharactersEscaped) {
  const wbhost::Image picture = Opaque(TestPicture(8, 6, 13));
  struct Case {
    std::string name;   // the file's name
    std::string shown;  // how messages show it
  };
  const Case cases[] = {
      {"red\x1b[31m.png", "red\\x1b[31m.png"},
      {"title\x1b]0;hi\x07.png", "title\\x1b]0;hi\\x07.png"},
      {"line\nbreak\r.png", "line\\x0abreak\\x0d.png"},
      {"del\x7f.png", "del\\x7f.png"},
      {"csi\xc2\x9b" "2J.png", "csi\\xc2\\x9b2J.png"},  // U+009B, a C1 control
      {"latin1\xe9.png", "latin1\\xe9.png"},             // not UTF-8
      {"caf\xc3\xa9.png", "caf\xc3\xa9.png"},            // UTF-8
  };
  std::vector<std::string> args = {"-m", "0", "-j", "1", "-d", "out"};
  for (const Case& c : cases) {
    Write(c.name, picture);
    args.push_back(c.name);
  }
  args.push_back("gone\x1b[2J.png");
  const HostRun run = Host(args);
  EXPECT_EQ(run.status, 1) << run.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string stem = c.shown.substr(0, c.shown.size() - 4);
    EXPECT_NE(run.out.find(c.shown + " -> out/" + stem + "-stretch.png"), std::string::npos)
        << run.out;
    EXPECT_TRUE(fs::exists(dir_ / "out" / (c.name.substr(0, c.name.size() - 4) + "-stretch.png")));
  }
  EXPECT_NE(run.err.find("wb_host: gone\\x1b[2J.png: no such file"), std::string::npos) << run.err;
  for (const std::string& text : {run.out, run.err}) {
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7f)) << "raw byte " << int(byte);
    }
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(text.find("latin1\xe9"), std::string::npos);
  }
}

// Starts wb_host on `big.tif` in the scratch folder, writing `out.png` with
// these further arguments, and waits until its temporary file is there:
// while it encodes. Returns the host's process id, or -1 when it ended
// before the temporary file was seen.
pid_t StartHostAndWaitForItsTemporaryFile(const fs::path& dir,
                                          const std::vector<std::string>& more) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    const rlimit noCore = {0, 0};  // SIGQUIT would leave a core file
    setrlimit(RLIMIT_CORE, &noCore);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<std::string> args = {WB_HOST_PATH, "-m", "0", "big.tif", "-o", "out.png"};
    args.insert(args.end(), more.begin(), more.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(WB_HOST_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().rfind("out.png.tmp-", 0) == 0) return child;
    }
    usleep(1000);
  }
  return -1;
}

// What is and is not UTF-8 at the edges: overlong forms, surrogates, values
// past U+10FFFF and cut sequences are bytes to escape; the first and last
// code points of each length, and U+00A0 just past the C1 controls, stay.
TEST(EscapedText, EscapesControlsAndWhatIsNotUtf8) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"plain name.png", "plain name.png"},
      {std::string("nul\0", 4), "nul\\x00"},
      {"\x1f\x20\x7e\x7f", "\\x1f ~\\x7f"},
      {"\xc2\x80|\xc2\x9f|\xc2\xa0", "\\xc2\\x80|\\xc2\\x9f|\xc2\xa0"},
      {"\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf", "\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"},
      {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
      {"\xc0\xaf|\xc1\xbf|\xe0\x9f\xbf", "\\xc0\\xaf|\\xc1\\xbf|\\xe0\\x9f\\xbf"},  // overlong
      {"\xed\xa0\x80|\xed\x9f\xbf", "\\xed\\xa0\\x80|\xed\x9f\xbf"},              // surrogate
      {"\xf4\x90\x80\x80|\xf5\x80", "\\xf4\\x90\\x80\\x80|\\xf5\\x80"},            // past U+10FFFF
      {"cut\xe2\x82", "cut\\xe2\\x82"},
      {"\xe2\x82" "a", "\\xe2\\x82a"},
      {"\x80\xbf", "\\x80\\xbf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wbhost::Escaped(c.text), c.shown);
  }
}

// SIGINT and SIGTERM (and SIGHUP, a closed terminal, and SIGQUIT, Ctrl-\)
// while an output is being written: the temporary file is removed, and the
// process ends as the signal ends a program (a shell shows 130 for Ctrl-C).
TEST_F(HostTest, AnInterruptLeavesNoFileBehind) {
  // Random pixels: slow to encode as PNG, so the temporary file is there for
  // a while. The input is TIFF, quick to write and to read.
  Write("big.tif", TestPicture(3000, 2000, 11));
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    const std::set<std::string> before = Files();
    const pid_t child = StartHostAndWaitForItsTemporaryFile(dir_, {});
    ASSERT_GT(child, 0) << "the host ended before its temporary file was seen";
    ASSERT_EQ(kill(child, sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), sig);
    }
    EXPECT_EQ(Files(), before);
  }
}

// A file that appears under the output's name while the run works is the
// user's: it is kept as it is (status 4), with -y too, which replaces only
// what was there when the run began.
TEST_F(HostTest, AFileThatAppearsWhileTheRunWorksIsKept) {
  Write("big.tif", TestPicture(3000, 2000, 11));
  const std::string mine = "the user's own out.png";
  for (const std::vector<std::string>& more : {std::vector<std::string>{},
                                               std::vector<std::string>{"-y"}}) {
    SCOPED_TRACE(more.empty() ? "without -y" : "with -y");
    fs::remove(dir_ / "out.png");
    const pid_t child = StartHostAndWaitForItsTemporaryFile(dir_, more);
    ASSERT_GT(child, 0) << "the host ended before its temporary file was seen";
    std::ofstream(dir_ / "out.png", std::ios::binary) << mine;
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 4);
    EXPECT_EQ(ReadText(dir_ / "out.png"), mine);
    EXPECT_EQ(Files(), (std::set<std::string>{"big.tif", "out.png"}));
  }
}

// The writer under the host: a new file appears whole; an existing one is
// replaced only when asked (as when a file appears while a run is working);
// no temporary file is left either way.
TEST_F(HostTest, SafeWriterReplacesOnlyWhenAsked) {
  const std::vector<std::uint8_t> mine = {'m', 'i', 'n', 'e'}, theirs = {'o', 'l', 'd'};
  struct Case {
    bool exists;
    bool replace;
    wbhost::WriteResult result;
    std::vector<std::uint8_t> after;
  };
  const Case cases[] = {
      {false, false, wbhost::WriteResult::kWritten, mine},
      {false, true, wbhost::WriteResult::kWritten, mine},
      {true, false, wbhost::WriteResult::kExists, theirs},
      {true, true, wbhost::WriteResult::kWritten, mine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exists ? "existing" : "new") + (c.replace ? ", replace" : ""));
    fs::remove(dir_ / "f.bin");
    if (c.exists) WriteBytes("f.bin", theirs);
    std::string error;
    EXPECT_EQ(wbhost::WriteFileSafely((dir_ / "f.bin").string(), mine, c.replace, &error), c.result)
        << error;
    EXPECT_EQ(Bytes("f.bin"), c.after);
    EXPECT_EQ(Files(), std::set<std::string>{"f.bin"});
    if (c.result == wbhost::WriteResult::kExists) {
      EXPECT_NE(error.find("f.bin: already exists; kept as it is"), std::string::npos) << error;
    }
  }
  // A folder that cannot be written to: an error, and nothing made.
  std::string error;
  EXPECT_EQ(wbhost::WriteFileSafely((dir_ / "no" / "f.bin").string(), mine, false, &error),
            wbhost::WriteResult::kFailed);
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

// The mean-based methods take the exact means at any size: an image above
// 16,777,216 pixels runs without a word.
TEST_F(HostTest, LargeImagesRunWithoutANote) {
  wbhost::Image flat;
  flat.width = 4097;
  flat.height = 4096;
  flat.bgra.assign(std::size_t{4} * 4097 * 4096, 100);
  // JPEG: quick to write and read at this size.
  Write("over.jpg", flat);
  const HostRun run = Host({"over.jpg", "-m", "2", "-o", "out.jpg", "-y"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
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
  EXPECT_EQ(Host({"--version"}).out, "wb_host " WB_EXPECTED_VERSION "\n");
}

// README's session pastes what `wb_host --list` prints: it must be what the
// host prints today, every method with its hint.
TEST_F(HostTest, ReadmeShowsTheListAsTheHostPrintsIt) {
  const HostRun run = Host({"--list"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string readme = ReadText(fs::path(WB_SOURCE_DIR) / "README.md");
  const std::string command = "$ wb_host --list\n";
  const std::size_t start = readme.find(command);
  ASSERT_NE(start, std::string::npos) << "README shows no run of wb_host --list";
  std::string pasted;
  for (std::size_t at = start + command.size(), end; at < readme.size(); at = end + 1) {
    end = readme.find('\n', at);
    if (end == std::string::npos) end = readme.size();
    const std::string line = readme.substr(at, end - at);
    if (line.rfind("$ ", 0) == 0 || line.rfind("```", 0) == 0) break;
    pasted += line + "\n";
  }
  EXPECT_EQ(pasted, run.out);
}

// Under each method's line, an indented hint of what it does to a photograph:
// the experimental ones say so, and 99 that it posterises.
TEST_F(HostTest, ListGivesEachMethodAHint) {
  const HostRun run = Host({"--list"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(run.out.substr(at, end - at));
  }
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
  for (const MethodNames& m : kMethods) {
    SCOPED_TRACE(m.shortName);
    char head[40];
    std::snprintf(head, sizeof head, "  %2d  %s ", m.number, m.shortName);
    const auto at = std::find_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.rfind(head, 0) == 0; });
    ASSERT_TRUE(at != lines.end() && at + 1 != lines.end()) << run.out;
    const std::string hint = at[1];
    EXPECT_EQ(hint.find_first_not_of(' '), 21u) << hint;
    const wb::MethodRow* row = wb::FindMethod(static_cast<wb::WhiteBalanceMode>(m.number));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(hint.find("experimental") != std::string::npos, row->experimental) << hint;
    if (m.number == 99) {
      EXPECT_NE(hint.find("posterises"), std::string::npos) << hint;
    }
  }
}

// Bad input: the message names the file (or the option) and the cause, the
// exit status says what kind of failure it was, and no output file, partial
// or temporary, is left behind.
// What is not an image is refused from its first bytes, and what is too
// large from its size, without reading on: each case runs under a memory cap
// that reading the whole input would break (the old whole-file read ended in
// std::bad_alloc), and a time limit that guards against reading for ever.
TEST_F(HostTest, InputsAreJudgedByTheirFirstBytesAndBySizeBeforeTheRest) {
  // Sparse: 3 GB on disk for almost nothing.
  auto sparse = [&](const std::string& name, const std::string& head, std::uintmax_t size) {
    std::ofstream(dir_ / name, std::ios::binary) << head;
    fs::resize_file(dir_ / name, size);
  };
  const std::uintmax_t gigabyte = std::uintmax_t{1} << 30;
  sparse("big.bin", "just some text, and then zeros\n", 3 * gigabyte);
  sparse("big.png", "\x89PNG\r\n\x1a\n", 3 * gigabyte);
  struct Case {
    const char* what;
    std::string command;  // $H is wb_host
    int capMegabytes;
    std::string message;
  };
  const Case cases[] = {
      {"a device with no end", "$H -m 2 /dev/zero -o a.png", 800,
       "/dev/zero: unsupported format: not a PNG, JPEG"},
      {"an endless pipe", "yes | $H -m 2 - -o a.png", 800,
       "standard input: unsupported format: not a PNG, JPEG"},
      {"a 3 GB non-image", "$H -m 2 big.bin -o a.png", 800,
       "big.bin: unsupported format: not a PNG, JPEG"},
      {"a 3 GB non-image on standard input", "$H -m 2 - -o a.png <big.bin", 800,
       "standard input: unsupported format"},
      {"a 3 GB file that starts as a PNG", "$H -m 2 big.png -o a.png", 800,
       "big.png: larger than the 1 GiB the host reads"},
      // Read up to the limit and no further, and held once: a buffer that
      // doubled as it grew held its old 512 MiB beside its new 1 GiB, and
      // ran out of memory under this cap.
      {"an endless pipe that starts as a PNG", "cat big.png /dev/zero | $H -m 2 - -o a.png", 1300,
       "standard input: larger than the 1 GiB the host reads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // AddressSanitizer reserves terabytes of address space, so there the cap
    // is its own limit on resident memory instead of ulimit's on addresses.
#if defined(__SANITIZE_ADDRESS__)
    const std::string cap = "export ASAN_OPTIONS=\"$ASAN_OPTIONS:hard_rss_limit_mb=" +
                            std::to_string(c.capMegabytes + 1000) + "\"";
#else
    const std::string cap = "ulimit -v " + std::to_string(c.capMegabytes * 1024);
#endif
    const std::string command = "cd " + Quote(dir_.string()) + " && export H=" +
                                Quote(WB_HOST_PATH) + " && " + cap + " && timeout 60 sh -c " +
                                Quote(c.command) + " 2>.err";
    const int raw = std::system(command.c_str());
    const std::string err = ReadText(dir_ / ".err");
    fs::remove(dir_ / ".err");
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir_ / "a.png"));
  }
}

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
  // Sides past 2^31 whose product does not fit in 64 bits (found by fuzzing).
  WriteBytes("giant.png", pngHeader(0xffff0006u, 0xf4ffffffu));
  WriteBytes("good.png", png);
  WriteBytes("blocker", {'x'});
  fs::create_directory(dir_ / "sub");
  WriteBytes("sub/good.png", png);
  fs::create_directory(dir_ / "taken.png");
  fs::create_directory(dir_ / "pics");
  WriteBytes("pics/one.png", png);
  WriteBytes("pics/two.png", png);
  fs::create_directory(dir_ / "nothing");
  WriteBytes("nothing/notes.txt", {'x'});
  WriteBytes("nothing/.hidden.png", png);
  fs::create_directory(dir_ / "nothing/inner");
  WriteBytes("nothing/inner/deeper.png", png);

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
      {{"giant.png"}, 1, "giant.png: image too large (4294901766x4110417919; the limit"},
      {{"good.png", "-o", "taken.png"}, 1, "taken.png: cannot write"},
      {{"good.png", "-m", "sepia"}, 2, "unknown method 'sepia'; the methods are:"},
      {{"good.png", "-m", "greyworld"}, 2,
       "unknown method 'greyworld'; did you mean 'grey-world' (2, RGB Grey World)?"},
      {{"good.png", "-m", "modifed-grey"}, 2, "did you mean 'modified-grey' (3,"},
      {{"good.png", "-m", "lsm"}, 2, "did you mean 'lms' (4,"},
      {{"good.png", "-m", "Gray Wrld"}, 2, "did you mean 'grey-world' (2,"},
      {{"good.png", "-m", "8"}, 2, "unknown method '8'"},
      {{"good.png", "-o", "out.gif"}, 2,
       "output 'out.gif': GIF is read but not written; use .png, .jpg, .tif or .webp (.webp "
       "keeps an animation's frames)"},
      {{"good.png", "-o", "out.HEIC"}, 2, "output 'out.HEIC': HEIC is read but not written"},
      {{"good.png", "-o", "out.txt"}, 2, "output 'out.txt' has no image extension"},
      {{"good.png", "--bogus"}, 2, "unknown option '--bogus'"},
      {{"good.png", "-j", "0"}, 2, "jobs must be a number"},
      {{"good.png", "-o", "{nome}.png"}, 2, "unknown field {nome}"},
      {{"good.png", "good.png", "-o", "one.png"}, 2, "-o names one file"},
      {{"good.png", "./good.png", "-o", "{name}.tif"}, 2, "would both be written to 'good.tif'"},
      {{"good.png", "flat.png", "-o", "flat.png"}, 2, "-o names one file"},
      {{"-m", "0", "text.png", "xt.png", "-o", "te{name}.png"}, 2,
       "'text.png' is an input of this run and would take the output of 'xt.png'"},
      {{"-m", "0", "-d", "out", "good.png", "sub/good.png"}, 2,
       "'good.png' and 'sub/good.png' would both be written to 'out/good-stretch.png'"},
      {{"good.png", "-d", "blocker/out"}, 1, "cannot make the output folder 'blocker/out'"},
      // -d's folder is made only when something is written.
      {{"missing.png", "-m", "2", "-d", "newdir"}, 1, "missing.png: no such file"},
      {{"-m", "2", "-d", "newdir", "missing.png", "text.png"}, 1, "2 of 2 files failed"},
      {{"good.png", "-d", "newdir", "-o", (dir_ / "{name}.png").string()}, 2,
       "-d puts outputs in 'newdir' but -o '" + (dir_ / "{name}.png").string() +
           "' names an absolute path"},
      // The options, as getopt_long reads them.
      {{"good.png", "-x"}, 2, "unknown option '-x'"},
      {{"good.png", "-yx"}, 2, "unknown option '-x'"},
      {{"good.png", "--o", "x.png"}, 2,
       "option '--o' is ambiguous: --output, --out-dir or --overwrite?"},
      {{"good.png", "--m", "3"}, 2, "option '--m' is ambiguous: --method or --module?"},
      {{"good.png", "--m=3"}, 2, "option '--m' is ambiguous: --method or --module?"},
      {{"good.png", "--overwrite=yes"}, 2, "option --overwrite takes no value ('--overwrite=yes')"},
      {{"good.png", "-m"}, 2, "option -m/--method needs a method"},
      {{"good.png", "--tile"}, 2, "option --tile needs a number"},
      {{"good.png", "-o", ""}, 2, "option -o/--output needs a file name or pattern"},
      {{"good.png", "-j", "2x"}, 2, "jobs must be a number from 1 to 64, not '2x'"},
      {{"good.png", "-j", "-2"}, 2, "jobs must be a number"},
      {{"good.png", "-q", "+50"}, 2, "JPEG quality must be a number from 1 to 100, not '+50'"},
      {{"good.png", "-q", " 50"}, 2, "JPEG quality must be a number"},
      {{"good.png", "-q", "99999999999"}, 2, "JPEG quality must be a number"},
      {{"good.png", "--tile", "15"}, 2, "tile size must be a number from 16 to 4096"},
      {{"-", "--format", ".gif"}, 2, "unknown output format '.gif' (use .png, .jpg"},
      // Folders: their image files, and outputs kept out of them.
      {{"nothing"}, 2, "the folder 'nothing' holds no image files (folders inside it are not walked)"},
      {{"-m", "2", "pics", "-o", "one.png"}, 2,
       "-o names one file but 2 inputs were given (counting the files in the folders)"},
      {{"-m", "2", "pics", "-d", "pics"}, 2,
       "'pics/one-grey-world.png' would go into the input folder 'pics', where a later run"},
      {{"-m", "2", "pics", "-d", "./pics/"}, 2, "would go into the input folder 'pics'"},
      {{"-m", "2", "pics", "-o", "pics/{name}-x.png"}, 2, "would go into the input folder"},
      {{"-m", "2", "pics", "pics/one.png"}, 2, "'pics/one-grey-world.png' would go into the input"},
      {{"good.png", "--module", "no/such.so"}, 3, "/no/such.so': "},
      {{"good.png", "--module", WB_NO_RELEASE_MODULE}, 3, "does not export 'Release_Plugin'"},
      {{"good.png", "--module", WB_NO_OBJECT_MODULE}, 3, "returned no plug-in object"},
  };
  const std::set<std::string> before = Entries();
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const HostRun run = Host(c.args, c.args[0] == "-" ? (dir_ / "good.png").string() : "");
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.rfind("wb_host: ", 0), 0u) << run.err;
    EXPECT_EQ(Entries(), before) << "an output or a folder was left behind";
  }
  // The unknown method's message lists what would have worked.
  const HostRun run = Host({"good.png", "-m", "sepia"});
  EXPECT_NE(run.err.find("grey-world"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("99  luma-chroma"), std::string::npos) << run.err;
}

}  // namespace
