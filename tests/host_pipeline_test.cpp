// The host's file pipeline called as a library, the way a second caller (not
// wb_host's command line) uses it: results, notes and refusals come back as
// values with wb_host's exit status, and nothing is printed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "whitebalance/host.h"
#include "host/lib/image.h"
#include "tests/support/host_runner.h"
#include "tests/support/module_path.h"

namespace fs = std::filesystem;

namespace {

using wbhost::FileOutcome;
using wbhost::Request;
using wbhost::RunStatus;
using wbhost::RunResult;

// The module is loaded once for the whole suite and shared by every test. Each test gets its own
// temporary folder holding in.png, which SetUp writes and TearDown removes.
class PipelineTest : public ::testing::Test {
 protected:
  // release() hands the module to the raw static pointer; TearDownTestSuite deletes it and sets
  // the pointer back to null.
  static void SetUpTestSuite() {
    std::string error;
    module_ = wbhost::LoadModule(wbtest::ModulePath(), &error).release();
    ASSERT_NE(module_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete module_;
    module_ = nullptr;
  }

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The folder name joins the test's name and the process id, so different tests, and runs in
    // different processes, get distinct folders. The remove_all first clears anything an earlier
    // run left under the same name.
    dir_ = fs::temp_directory_path() /
           ("wb_pipeline_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // A small picture with a cast, as a PNG.
    input_ = wbhost::MakeSampleImage();
    std::string error;
    // Every test reads this in.png. The test stops here unless the write reports kWritten.
    ASSERT_EQ(wbhost::WriteImage((dir_ / "in.png").string(), input_, 92, false, &error),
              wbhost::WriteResult::kWritten)
        << error;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the request with nothing on the terminal; fails the test if
  // anything was printed.
  RunResult Run(const Request& options, wbhost::FileObserver* observer = nullptr) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Capture starts before ProcessFiles runs, and GetCaptured ends it. Each stream must come back
    // empty, so a run that prints anything fails the calling test, though its result is still
    // returned.
    RunResult result = wbhost::ProcessFiles(*module_, options, observer);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    return result;
  }

  static wbhost::LoadedModule* module_;
  fs::path dir_;
  wbhost::Image input_;
};

// The suite-wide pointer is defined here; it stays null until SetUpTestSuite runs.
wbhost::LoadedModule* PipelineTest::module_ = nullptr;

TEST_F(PipelineTest, WritesTheCorrectedFileAndSaysSoAsAValue) {
  Request options;
  options.inputs = {dir_ / "in.png"};
  options.method = "grey-world";
  options.output = dir_ / "out.png";
  const RunResult result = Run(options);
  ASSERT_EQ(result.status, RunStatus::kDone) << result.refusal;
  EXPECT_EQ(result.refusal, "");
  ASSERT_EQ(result.files.size(), 1u);
  const wbhost::FileResult& file = result.files[0];
  EXPECT_EQ(file.outcome, FileOutcome::kWritten) << file.message;
  EXPECT_EQ(file.output, dir_ / "out.png");
  EXPECT_EQ(file.width, input_.width);
  EXPECT_EQ(file.height, input_.height);
  EXPECT_EQ(file.message, (dir_ / "in.png").string() + " -> " + (dir_ / "out.png").string() +
                              " (" + std::to_string(input_.width) + "x" +
                              std::to_string(input_.height) + ", " +
                              wbhost::FindMethod(module_->methods, "2")->label + ")");

  wbhost::Image written;
  std::string error;
  ASSERT_TRUE(wbhost::ReadImage((dir_ / "out.png").string(), &written, &error)) << error;
  wbtest::ExpectSameImage(written, wbtest::Processed(input_, 2), "grey-world through the library");
}

// Refusals of the whole request come back with the status wb_host exits
// with and leave nothing behind; a file's own trouble is its result.
TEST_F(PipelineTest, RefusalsAndFailuresAreValuesWithTheCommandLinesStatus) {
  // Both files are made once and shared by every case. kept.png's contents are checked after each
  // case, so no case may overwrite it.
  std::ofstream(dir_ / "kept.png") << "mine";
  std::ofstream(dir_ / "text.png") << "not an image";
  struct Case {
    const char* what;
    std::vector<fs::path> inputs;
    std::string method;
    fs::path output;
    RunStatus status;
    std::string refusal;  // the start of it; "" for a run that started
    std::vector<FileOutcome> outcomes;
    std::string firstMessage;  // found in the first file's message
    std::vector<std::string> summary;
  };
  // Inputs and outputs are given relative to dir_ and joined to it in the loop. Only the last case
  // has a summary, and its pattern {name}-x.png makes in-x.png from in.png.
  const Case cases[] = {
      {"unknown method", {"in.png"}, "sepia", "o.png", RunStatus::kRefused,
       "unknown method 'sepia'", {}, "", {}},
      {"bad pattern", {"in.png"}, "2", "{nome}.png", RunStatus::kRefused, "unknown field {nome}",
       {}, "", {}},
      {"output is the input", {"in.png"}, "2", "in.png", RunStatus::kRefused,
       "'" + (dir_ / "in.png").string() + "' is an input of this run", {}, "", {}},
      {"existing output kept", {"in.png"}, "2", "kept.png", RunStatus::kSomeKept, "",
       {FileOutcome::kKept}, "kept.png: already exists", {}},
      {"unreadable input", {"text.png"}, "2", "o.png", RunStatus::kSomeFailed, "",
       {FileOutcome::kFailed}, "text.png: unsupported format", {}},
      {"missing input", {"gone.png"}, "2", "o.png", RunStatus::kSomeFailed, "",
       {FileOutcome::kNotFound}, "gone.png: no such file", {}},
      {"one of two fails", {"text.png", "in.png"}, "2", "{name}-x.png", RunStatus::kSomeFailed,
       "", {FileOutcome::kFailed, FileOutcome::kWritten}, "text.png", {"1 of 2 files failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Request options;
    for (const fs::path& input : c.inputs) options.inputs.push_back(dir_ / input);
    options.method = c.method;
    options.output = dir_ / c.output;
    const RunResult result = Run(options);
    EXPECT_EQ(result.status, c.status);
    // rfind(prefix, 0) == 0 is a starts-with test. For an empty c.refusal it always holds, so the
    // next line is what demands an empty refusal in that case.
    EXPECT_EQ(result.refusal.rfind(c.refusal, 0), 0u) << result.refusal;
    EXPECT_EQ(result.refusal.empty(), c.refusal.empty()) << result.refusal;
    ASSERT_EQ(result.files.size(), c.outcomes.size());
    for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
      EXPECT_EQ(result.files[i].outcome, c.outcomes[i]) << result.files[i].message;
    }
    if (!c.firstMessage.empty()) {
      EXPECT_NE(result.files[0].message.find(c.firstMessage), std::string::npos)
          << result.files[0].message;
    }
    EXPECT_EQ(result.summary, c.summary);
    // After every case, kept.png still holds "mine", and o.png never exists. Refused runs write
    // nothing, and the cases naming o.png fail on their input.
    EXPECT_EQ(wbtest::ReadText(dir_ / "kept.png"), "mine");
    EXPECT_FALSE(fs::exists(dir_ / "o.png"));
    // This removes the output of the last case, the only one that writes in-x.png.
    fs::remove(dir_ / "in-x.png");
  }
}

// Every number of a request is checked by the library at both edges of its
// range, whoever made the request: the command line takes the same ranges
// from it. 0 stands for the default of jobs and tile size, not of quality.
TEST_F(PipelineTest, EveryNumberIsCheckedAtTheEdgesOfItsRange) {
  struct Case {
    int Request::*field;
    int value;
    const char* refusal;  // "" where the value is taken
  };
  const Case cases[] = {
      {&Request::quality, 1, ""},
      {&Request::quality, 100, ""},
      {&Request::quality, 0, "JPEG quality must be a number from 1 to 100, not '0'"},
      {&Request::quality, 101, "JPEG quality must be a number from 1 to 100, not '101'"},
      {&Request::jobs, 0, ""},
      {&Request::jobs, 1, ""},
      {&Request::jobs, 64, ""},
      {&Request::jobs, 65, "jobs must be a number from 1 to 64, not '65'"},
      {&Request::jobs, -1, "jobs must be a number from 1 to 64, not '-1'"},
      {&Request::tile, 0, ""},
      {&Request::tile, 16, ""},
      {&Request::tile, 4096, ""},
      {&Request::tile, 15, "tile size must be a number from 16 to 4096, not '15'"},
      {&Request::tile, 4097, "tile size must be a number from 16 to 4096, not '4097'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " -> " + c.refusal);
    Request request;
    request.inputs = {dir_ / "in.png"};
    request.method = "3";
    request.output = dir_ / "o.jpg";
    // overwrite is set, and the output is JPEG so the quality is used. A taken value must then
    // leave o.jpg behind; it is removed after each case.
    request.overwrite = true;
    request.*c.field = c.value;
    // The same refusal is expected from CheckRequest, ProcessFiles and PlanFiles, so all three
    // keep the same ranges.
    EXPECT_EQ(wbhost::CheckRequest(request), c.refusal);
    const RunResult result = Run(request);
    EXPECT_EQ(result.refusal, c.refusal);
    // *c.refusal tests the first character, so any non-empty refusal means kRefused.
    EXPECT_EQ(result.status, *c.refusal ? RunStatus::kRefused : RunStatus::kDone);
    EXPECT_EQ(wbhost::PlanFiles(*module_, request).refusal, c.refusal);
    EXPECT_EQ(fs::exists(dir_ / "o.jpg"), !*c.refusal);
    fs::remove(dir_ / "o.jpg");
  }
}

// The plan is what the run then does: every output named, and the existing
// one kept, before anything is written.
TEST_F(PipelineTest, PlanNamesWhatTheRunWrites) {
  // b.png's planned output already exists, so the plan marks it kKept while a.png's output is
  // kNew. With no output given, each name is the input's stem followed by "-modified-grey".
  std::ofstream(dir_ / "b-modified-grey.png") << "mine";
  for (const char* name : {"a.png", "b.png"}) fs::copy_file(dir_ / "in.png", dir_ / name);
  Request request;
  request.inputs = {dir_ / "a.png", dir_ / "b.png"};
  request.method = "modified-grey";
  const wbhost::Plan plan = wbhost::PlanFiles(*module_, request);
  ASSERT_EQ(plan.status, RunStatus::kDone) << plan.refusal;
  ASSERT_NE(plan.method, nullptr);
  // "modified-grey" resolves to method number 3, the same method the other tests ask for as "3".
  EXPECT_EQ(plan.method->number, 3);
  ASSERT_EQ(plan.files.size(), 2u);
  EXPECT_EQ(plan.files[0].output, dir_ / "a-modified-grey.png");
  EXPECT_EQ(plan.files[0].state, wbhost::PlannedState::kNew);
  EXPECT_EQ(plan.files[1].output, dir_ / "b-modified-grey.png");
  EXPECT_EQ(plan.files[1].state, wbhost::PlannedState::kKept);
  EXPECT_FALSE(fs::exists(dir_ / "a-modified-grey.png")) << "planning writes nothing";

  // The run follows the plan: a's output is the planned path and is written, b's is kept, and b's
  // message is the plan's why.
  const RunResult result = Run(request);
  EXPECT_EQ(result.status, RunStatus::kSomeKept);
  ASSERT_EQ(result.files.size(), 2u);
  EXPECT_EQ(result.files[0].output, plan.files[0].output);
  EXPECT_EQ(result.files[0].outcome, FileOutcome::kWritten);
  EXPECT_EQ(result.files[1].outcome, FileOutcome::kKept);
  EXPECT_EQ(result.files[1].message, plan.files[1].why);
}

// The observer hears of every file, one call at a time, from start to end.
TEST_F(PipelineTest, ObserverIsToldOfEveryFile) {
  // The Recorder counts the planned files and keeps the input names handed to Started and
  // Finished. Finished also expects every file to be written.
  struct Recorder : wbhost::FileObserver {
    void Planned(std::size_t count) override { planned = count; }
    void Started(const wbhost::FileResult& file) override {
      started.push_back(file.input.filename().string());
    }
    void Finished(const wbhost::FileResult& file) override {
      finished.push_back(file.input.filename().string());
      EXPECT_EQ(file.outcome, FileOutcome::kWritten) << file.message;
    }
    std::size_t planned = 0;
    std::vector<std::string> started, finished;
  } recorder;
  for (const char* name : {"a.png", "b.png", "c.png"}) fs::copy_file(dir_ / "in.png", dir_ / name);
  Request options;
  options.inputs = {dir_ / "a.png", dir_ / "b.png", dir_ / "c.png"};
  options.method = "3";
  options.outDir = dir_ / "out";
  options.jobs = 3;
  const RunResult result = Run(options, &recorder);
  EXPECT_EQ(result.status, RunStatus::kDone);
  EXPECT_EQ(recorder.planned, 3u);
  // With jobs = 3 the order of the calls is not fixed, so the names are sorted before being
  // compared with the full list.
  std::sort(recorder.started.begin(), recorder.started.end());
  std::sort(recorder.finished.begin(), recorder.finished.end());
  const std::vector<std::string> all = {"a.png", "b.png", "c.png"};
  EXPECT_EQ(recorder.started, all);
  EXPECT_EQ(recorder.finished, all);
  for (const char* name : {"a", "b", "c"}) {
    EXPECT_TRUE(fs::exists(dir_ / "out" / (std::string(name) + "-modified-grey.png"))) << name;
  }
}

}  // namespace
