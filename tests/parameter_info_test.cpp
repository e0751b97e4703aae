// The ParameterInfo record, byte for byte, as the module writes it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin/parameter_info.h"
#include "tests/support/module.h"

namespace {

// The method list as the host shows it, character for character: 176
// characters and the NUL at byte 176.
constexpr char kList[] =
    "Histogram Stretch|RGB Brightest Pixel|RGB Grey World|RGB Modified Grey|"
    "LMS Grey World (Experiment)|XYZ D50 Grey World(Exper.)|"
    "XYZ D65 Grey World(Exper.)|CIE RGB XYZ(Experiment)";
// 176 characters plus the terminating NUL make 177, so any change to the list's text fails here
// before the byte checks below run.
static_assert(sizeof kList == 177);

constexpr unsigned char kSentinel = 0xA5;
constexpr std::size_t kSlack = 64;  // bytes past the 292 the host guarantees

// A record pre-filled with a sentinel, placed at a chosen misalignment.
struct SentinelRecord {
  // Every byte starts as the sentinel, so an untouched byte before the record, after the list, or
  // past byte 292 still reads 0xA5 afterwards.
  explicit SentinelRecord(std::size_t misalign)
      : storage(misalign + wb::kParameterInfoMinSize + kSlack, kSentinel), offset(misalign) {}
  wb::ParameterInfo* record() {
    return reinterpret_cast<wb::ParameterInfo*>(storage.data() + offset);
  }
  const unsigned char* bytes() const { return storage.data() + offset; }
  std::vector<unsigned char> storage;
  std::size_t offset;
};

// Fills the record through an object of the loaded module, as the host does.
void Fill(wb::ParameterInfo* record) {
  // Each call makes a fresh object from the same loaded module; the ASSERT only leaves this
  // helper, so the caller's checks still run.
  wbhost::PluginObject plugin = wbhost::CreateObject(wbtest::LoadedModule());
  ASSERT_TRUE(plugin);
  EXPECT_EQ(plugin->GetParameterInfo(record), 1);
}

// Copied out with memcpy because the record may sit 1 to 7 bytes off alignment, where reading a
// double directly could be an unaligned access.
double DoubleAt(const unsigned char* bytes, std::size_t offset) {
  double v;
  std::memcpy(&v, bytes + offset, sizeof v);
  return v;
}

TEST(ParameterInfo, WritesExactlyTheListAndTheFiveNumbers) {
  // Offsets 0 to 7 cover every position relative to the doubles' 8-byte size.
  for (std::size_t misalign = 0; misalign < 8; ++misalign) {
    SCOPED_TRACE(misalign);
    SentinelRecord r(misalign);
    Fill(r.record());
    const unsigned char* b = r.bytes();

    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b)), kList);
    EXPECT_EQ(b[sizeof kList - 1], 0);
    for (std::size_t i = sizeof kList; i < 256; ++i) EXPECT_EQ(b[i], kSentinel) << "byte " << i;
    // Four doubles at 256, 264, 272 and 280, then a 32-bit integer at 288, end the record at byte
    // 292.
    EXPECT_EQ(DoubleAt(b, 256), 0.0);
    EXPECT_EQ(DoubleAt(b, 264), 0.0);
    EXPECT_EQ(DoubleAt(b, 272), 7.0);
    EXPECT_EQ(DoubleAt(b, 280), 0.0);
    std::int32_t code;
    std::memcpy(&code, b + 288, sizeof code);
    EXPECT_EQ(code, 3);
    for (std::size_t i = 292; i < wb::kParameterInfoMinSize + kSlack; ++i) {
      EXPECT_EQ(b[i], kSentinel) << "byte " << i;
    }
    for (std::size_t i = 0; i < misalign; ++i) EXPECT_EQ(r.storage[i], kSentinel);
  }
}

// Filling the same record twice must leave exactly the bytes of a single fill, sentinels included.
TEST(ParameterInfo, SecondCallChangesNothing) {
  SentinelRecord once(0), twice(0);
  Fill(once.record());
  Fill(twice.record());
  Fill(twice.record());
  EXPECT_EQ(once.storage, twice.storage);
}

TEST(ParameterInfo, ListSplitsIntoTheEightLabelsInModeOrder) {
  SentinelRecord r(0);
  Fill(r.record());
  std::vector<std::string> items;
  std::string item;
  for (const char* p = reinterpret_cast<const char*>(r.bytes()); *p != '\0'; ++p) {
    if (*p == '|') {
      items.push_back(item);
      item.clear();
    } else {
      item += *p;
    }
  }
  // The list has no trailing separator, so the last label is only pushed after the loop.
  items.push_back(item);
  const std::vector<std::string> expected = {
      "Histogram Stretch",           "RGB Brightest Pixel",        "RGB Grey World",
      "RGB Modified Grey",           "LMS Grey World (Experiment)", "XYZ D50 Grey World(Exper.)",
      "XYZ D65 Grey World(Exper.)", "CIE RGB XYZ(Experiment)"};
  EXPECT_EQ(items, expected);
}

}  // namespace
