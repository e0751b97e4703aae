// Running wb_host as a user runs it, and comparing its pictures with what
// Process makes of the same pixels: a scratch folder of each test's own, the
// host started there through the shell with its arguments quoted, standard
// output and standard error kept. WB_HOST_PATH names the built host.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/process.h"
#include "host/lib/image.h"

namespace wbtest {

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One shell word, whatever the argument holds.
inline std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What a run left: its exit status (-1 if a signal ended it), and what it
// wrote to standard output (bytes, which may be an image) and standard error.
struct HostRun {
  int status = -1;
  std::string out, err;
};

// What the plug-in makes of an image: Process called directly, the
// destination starting as a copy of the source as the host's does.
inline wbhost::Image Processed(const wbhost::Image& input, int method) {
  wb::ParameterValues values{};
  values.value = method;
  wbhost::Image out = input;
  wb::Process(out.bgra.data(), input.bgra.data(), input.width, input.height, &values);
  return out;
}

// The same size and every byte the same; otherwise how many bytes differ and
// where the first one is.
inline void ExpectSameImage(const wbhost::Image& actual, const wbhost::Image& expected,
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

class HostScratchTest : public ::testing::Test {
 protected:
  // `prefix` keeps the folders of different suites apart.
  explicit HostScratchTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id too: two builds' suites may run at once on one machine.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           (prefix_ + info->test_suite_name() + "_" + info->name() + "_" +
            std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(dir_);
  }

  // Runs wb_host in the scratch folder with these arguments, standard input
  // from `stdinFile` when one is given.
  HostRun Host(const std::vector<std::string>& args, const std::string& stdinFile = "") {
    return HostIn(dir_, args, stdinFile);
  }
  // The same, run in `folder` (the scratch folder or one inside it).
  HostRun HostIn(const std::filesystem::path& folder, const std::vector<std::string>& args,
                 const std::string& stdinFile = "") {
    // As from a user's shell: without the VIPSHOME that libvips, started in
    // this test process, puts into its environment.
    std::string command =
        "cd " + Quote(folder.string()) + " && env -u VIPSHOME " + Quote(WB_HOST_PATH);
    for (const std::string& a : args) {
      command += ' ';
      command += Quote(a);
    }
    if (!stdinFile.empty()) command += " <" + Quote(stdinFile);
    command += " >" + Quote((dir_ / ".out").string()) + " 2>" + Quote((dir_ / ".err").string());
    const int raw = std::system(command.c_str());
    HostRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadText(dir_ / ".out");
    run.err = ReadText(dir_ / ".err");
    std::filesystem::remove(dir_ / ".out");
    std::filesystem::remove(dir_ / ".err");
    return run;
  }

  std::filesystem::path dir_;

 private:
  std::string prefix_;
};

}  // namespace wbtest
