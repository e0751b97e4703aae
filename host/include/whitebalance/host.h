// The host library's front door: everything a program needs to white-balance
// image files through the plug-in module (and, through whitebalance/pixels.h,
// pixels in memory). wb_host's command line, the Python package, the
// benchmarks and the fuzzers include this header, the GIMP plug-in only
// pixels.h, and none of them anything else of the host: what lies behind it
// (planning, codecs, safe output) may change without them knowing.
//
// The work on files: a Request says what to do; the library checks it whole
// (the method, every number's range, the output name pattern, the output
// rules), plans every output before anything is written, then for each input
// decodes it, runs the method (or all of them, for a contact sheet) through
// the plug-in module, encodes the result and writes it safely. Nothing here
// prints, exits or installs a signal handler: results, notes and refusals
// come back as values, with a typed status and the message text wb_host
// prints for them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/codecs/image_codec.h"  // DecodeImage, EncodeImage, StartImageLibrary
#include "host/lib/image.h"
#include "host/lib/sample_image.h"
#include "host/lib/safe_output.h"  // InstallInterruptCleanup
#include "host/lib/streams.h"      // CheckStreams
#include "whitebalance/pixels.h"

namespace wbhost {

// How a run ended. Each front end says it in its own terms: wb_host as its
// exit status (ExitStatus), the Python package as an exception class.
enum class RunStatus {
  kDone,            // every output written
  kSomeFailed,      // some input could not be read or some output written
  kRefused,         // the request is wrong; nothing was done
  kModuleUnusable,  // the plug-in module cannot be loaded or used
  kSomeKept,        // some outputs existed and were kept; nothing failed
};

// wb_host's exit statuses (README and --help list them).
constexpr int kExitOk = 0;
constexpr int kExitFileFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitModule = 3;
constexpr int kExitKept = 4;

// The exit status wb_host gives for a run that ended so.
int ExitStatus(RunStatus status);

// The numbers a request takes, with the words a refusal uses for them.
struct NumberRange {
  const char* what;
  int low;
  int high;
};
inline constexpr NumberRange kQualityRange{"JPEG quality", 1, 100};
inline constexpr NumberRange kJobsRange{"jobs", 1, 64};           // 0 in a Request: the default
inline constexpr NumberRange kTileRange{"tile size", 16, 4096};  // 0 in a Request: the default

// The refusal of a value outside its range (or not a number at all), as
// given: "JPEG quality must be a number from 1 to 100, not '0'".
std::string OutOfRange(const NumberRange& range, const std::string& given);

// A number as a user typed it (digits only) within its range; nothing when
// it is not one (OutOfRange then says why).
std::optional<int> NumberIn(const NumberRange& range, const std::string& text);

// What to do with which files: the command line's options, parsed, or a
// Python call's arguments.
struct Request {
  // Files and folders (a folder stands for the image files in it); "" is the
  // built-in sample and "-" standard input. Empty: the built-in sample.
  std::vector<std::filesystem::path> inputs;
  // The method: its number, short name or label (FindMethod). Empty: the
  // contact sheet of every method.
  std::string method;
  // -o: one output file, or a pattern with {name}, {method}, {n} and {ext};
  // "-" is standard output. Empty: {name}-{method}.{ext} beside each input.
  std::filesystem::path output;
  // -d: the folder the outputs go to, made when the first is written.
  std::filesystem::path outDir;
  bool overwrite = false;  // -y: existing outputs are replaced (never an input)
  int quality = 92;        // JPEG and WebP quality (kQualityRange)
  // The format written to standard output; none: the input's own.
  std::optional<FileFormat> streamFormat;
  // Images in flight at once; 0: one per processor. Fewer images than that
  // share the threads: a contact sheet's methods side by side, or a large
  // JPEG decoded and coded in parts side by side. Else in kJobsRange.
  int jobs = 0;
  int tile = 0;  // largest tile side of a contact sheet (kTileRange); 0: the default
};

// Checks what can be checked of a request without a module: every number's
// range and the output name pattern. "" when it holds, else why not (a
// refusal: RunStatus::kRefused). ProcessFiles and PlanFiles check this
// too; a front end calls it first when it should refuse a wrong request
// before it loads the module.
std::string CheckRequest(const Request& request);

enum class FileOutcome {
  kWritten,   // the output is in place, whole
  kKept,      // an output of that name exists and was kept (no -y): the input was skipped
  kNotFound,  // the input file does not exist
  kFailed,    // the input could not be read or the output not written
};

// What became of one input.
struct FileResult {
  std::filesystem::path input;   // as planned: "" the sample, "-" standard input
  std::filesystem::path output;  // "-": standard output
  FileOutcome outcome = FileOutcome::kFailed;
  // kWritten: "IN -> OUT (WxH, method)", the line wb_host prints on standard
  // output; otherwise why the file was not written, as wb_host reports it.
  std::string message;
  // Remarks that did not stop the work, in the order they arose: samples
  // written at 8 bits, metadata the output cannot hold, a large image's
  // mean-based method, a contact sheet showing only the first page.
  std::vector<std::string> notes;
  std::int32_t width = 0;  // the output's size (of each frame or page), when written
  std::int32_t height = 0;
  int pages = 1;  // its frames or pages
};

// What became of the whole request.
struct RunResult {
  // kDone, kSomeFailed or kSomeKept; or kRefused when the run was refused
  // before any file.
  RunStatus status = RunStatus::kDone;
  // Why the run was refused before any work ("" when it ran): the request
  // is wrong (an unknown method, a bad pattern, an output that is an input...).
  std::string refusal;
  std::vector<FileResult> files;  // one per input file, in the planned order
  // Lines for the end of a run of several files ("2 of 5 files failed").
  std::vector<std::string> summary;
};

// Told of each file as it starts and ends, for progress and printing as the
// work goes. Calls come from the worker threads, one at a time.
class FileObserver {
 public:
  virtual ~FileObserver() = default;
  // The run is planned: this many files will be reported.
  virtual void Planned(std::size_t count) { (void)count; }
  // Work on an input begins (not called for an output kept or blocked).
  virtual void Started(const FileResult& file) { (void)file; }
  // An input is done: written, kept or failed.
  virtual void Finished(const FileResult& file) { (void)file; }
};

// Runs the request with the module's object: every output is named and
// checked before anything is written (no output may be an input, no two
// inputs may share one, an existing output is kept unless overwrite), then
// the files are processed, `jobs` at a time. Never throws for a file's sake:
// a file that fails is a FileResult, and the run goes on with the others.
RunResult ProcessFiles(const LoadedModule& module, const Request& request,
                       FileObserver* observer = nullptr);

// What the plan does with an output.
enum class PlannedState {
  kNew,      // nothing is there yet
  kReplace,  // a file is there and the request asks for it to be replaced
  kKept,     // a file is there and is kept: the input is skipped
  kBlocked,  // something that cannot be replaced (a folder) is there
};

// One input file of a planned run and its output.
struct PlannedFile {
  std::filesystem::path input;   // a file named, or one found in a folder named
  std::filesystem::path output;  // "-": standard output
  // The folder made (with those above it) when the output is written, if it
  // is missing; empty when the output's folder exists already.
  std::filesystem::path folderToMake;
  PlannedState state = PlannedState::kNew;
  std::string why;  // for kKept and kBlocked: the message reported
};

// What ProcessFiles would do, file by file, before anything is written: the
// request checked whole (CheckRequest, the method, the output rules), every
// folder's files listed and every output named. kDone with the files, or
// kRefused with the refusal and no files. A caller that hands the files to
// other processes (the Python package's Dask run) plans here, then runs
// each file as a Request of its own with the output named.
struct Plan {
  RunStatus status = RunStatus::kDone;
  std::string refusal;
  const Method* method = nullptr;  // null: the contact sheet
  std::vector<PlannedFile> files;
};
Plan PlanFiles(const LoadedModule& module, const Request& request);

// How an input is named in messages: "built-in sample", "standard input" or
// the path.
std::string ShownInput(const std::filesystem::path& input);

}  // namespace wbhost
