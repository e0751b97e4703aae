// The places that must list the methods by hand (prose for people, seed files
// for the fuzzer) against the method table: each covers every row, so a
// method added to the table fails here until it is written into them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/method_table.h"
#include "engine/process.h"
#include "fuzz/process_fuzz_input.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSource = WB_SOURCE_DIR;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Describe(const wb::MethodRow& row) {
  return "method " + std::to_string(wb::ValueOf(row)) + " (" + row.shortName + ")";
}

// README's table under "Which method?": a row "| value | `short name` | label:
// ... |" per method, and no row for a value that selects none.
TEST(MethodLists, ReadmeTableHasARowPerMethod) {
  std::map<int, std::string> rows;  // value -> the rest of its line
  for (const std::string& line : Lines(Read(kSource / "README.md"))) {
    int value = 0, end = 0;
    if (std::sscanf(line.c_str(), "| %d | `%n", &value, &end) == 1 && end > 0) {
      EXPECT_TRUE(rows.emplace(value, line.substr(static_cast<std::size_t>(end))).second)
          << "two rows for " << value;
    }
  }
  for (const wb::MethodRow& row : wb::kMethods) {
    SCOPED_TRACE(Describe(row));
    const auto at = rows.find(wb::ValueOf(row));
    ASSERT_NE(at, rows.end()) << "README's method table has no row for it";
    EXPECT_EQ(at->second.rfind(std::string(row.shortName) + "` | ", 0), 0u) << at->second;
    EXPECT_NE(Lower(at->second).find(Lower(row.label)), std::string::npos) << at->second;
    rows.erase(at);
  }
  for (const auto& [value, line] : rows) ADD_FAILURE() << "a row for no method: " << value;
}

// The Windows package's install text: every listed method's label at the
// start of a line of its method list, and every unlisted one by its value.
TEST(MethodLists, InstallTextNamesEveryMethod) {
  const std::string text = Read(kSource / "packaging" / "INSTALL.txt.in");
  const std::vector<std::string> lines = Lines(text);
  for (const wb::MethodRow& row : wb::kMethods) {
    SCOPED_TRACE(Describe(row));
    if (row.listed) {
      const std::string start = std::string("  ") + row.label + "  ";
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [&](const std::string& l) { return l.rfind(start, 0) == 0; }))
          << "no line begins with \"" << start << "\"";
    } else {
      EXPECT_NE(text.find("value " + std::to_string(wb::ValueOf(row))), std::string::npos);
    }
  }
}

// The fuzzer's committed seeds (fuzz/corpus/) start it on every method: some
// seed selects each row, and a seed named modeN- selects method N.
TEST(MethodLists, FuzzSeedsSelectEveryMethod) {
  std::set<int> selected;
  for (const fs::directory_entry& entry : fs::directory_iterator(kSource / "fuzz" / "corpus")) {
    const std::string bytes = Read(entry.path());
    const wbfuzz::Input in(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const wb::WhiteBalanceMode mode = wb::ModeFromValue(wbfuzz::ValueFrom(in));
    const std::string name = entry.path().filename().string();
    if (wb::FindMethod(mode) != nullptr) selected.insert(static_cast<int>(mode));
    int named = 0;
    if (std::sscanf(name.c_str(), "mode%d-", &named) == 1) {
      EXPECT_EQ(static_cast<int>(mode), named) << name;
      EXPECT_NE(wb::FindMethod(mode), nullptr) << name;
    }
  }
  for (const wb::MethodRow& row : wb::kMethods) {
    EXPECT_EQ(selected.count(wb::ValueOf(row)), 1u) << "no seed selects " << Describe(row);
  }
}

}  // namespace
