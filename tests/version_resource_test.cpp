// The DLL's version resource, read through the version API as Windows reads
// it for the file's Properties > Details: a user tells the installed version
// by it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/module_path.h"

namespace {

class VersionResource : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = wbtest::ModulePath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << path << " has no version resource (error " << GetLastError() << ")";
    data_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, data_.data()));
  }

  // A string of the US English, Unicode block; empty when it is missing.
  std::string Text(const char* name) {
    const std::string key = std::string("\\StringFileInfo\\040904b0\\") + name;
    char* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(data_.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) ||
        value == nullptr || length == 0) {
      return "";
    }
    return std::string(value);
  }

  std::vector<char> data_;
};

TEST_F(VersionResource, NumbersAreTheProjectVersion) {
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(data_.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const DWORD ms = (WB_VERSION_MAJOR << 16) | WB_VERSION_MINOR;
  const DWORD ls = WB_VERSION_PATCH << 16;
  EXPECT_EQ(fixed->dwFileVersionMS, ms);
  EXPECT_EQ(fixed->dwFileVersionLS, ls);
  EXPECT_EQ(fixed->dwProductVersionMS, ms);
  EXPECT_EQ(fixed->dwProductVersionLS, ls);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  // The four numbers as Explorer prints them are the FileVersion text.
  const std::string shown = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                            std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                            std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                            std::to_string(LOWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(shown, Text("FileVersion"));
}

TEST_F(VersionResource, TextsNameTheProductAndItsVersion) {
  const struct {
    const char* name;
    std::string expected;
  } cases[] = {
      {"ProductName", "White Balance"},
      // "Product version" in Explorer: the release's version.
      {"ProductVersion", WB_EXPECTED_VERSION},
      // "File version" in Explorer is the fixed numbers, always four of
      // them: the text says the same.
      {"FileVersion", std::string(WB_EXPECTED_VERSION) + ".0"},
      {"FileDescription", "White Balance image-filter plug-in"},
      {"OriginalFilename", "WhiteBalance.dll"},
      {"CompanyName", "White Balance developers"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.name), c.expected) << c.name;
  const std::string copyright = Text("LegalCopyright");
  EXPECT_NE(copyright.find("White Balance developers"), std::string::npos) << copyright;
  EXPECT_NE(copyright.find("MIT"), std::string::npos) << copyright;
}

}  // namespace
