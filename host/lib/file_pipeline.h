// The host's work on image files, as a library: plan every output, then for
// each input decode it, run the method (or all of them, for a contact sheet)
// through the plug-in module, encode the result and write it safely. wb_host's
// command line parses its options into FileOptions, calls ProcessFiles and
// prints what comes back; any other caller does the same. Nothing here prints,
// exits or installs a signal handler: results, notes and refusals come back as
// values, with the message text and the exit status wb_host gives for them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/lib/image.h"
#include "host/lib/methods.h"
#include "host/lib/plugin_loader.h"

namespace wbhost {

// Exit statuses (README and --help list them).
constexpr int kExitOk = 0;
constexpr int kExitFileFailed = 1;  // some input could not be read or some output written
constexpr int kExitUsage = 2;       // the request is wrong; nothing was done
constexpr int kExitModule = 3;      // the plug-in module cannot be loaded or used
constexpr int kExitKept = 4;        // some outputs existed and were kept; nothing failed

// A plug-in module loaded, an object made by it, and the methods it offers.
// One object serves every file of a run (its Process calls may overlap).
struct LoadedModule {
  std::unique_ptr<PluginModule> module;
  PluginObject object;
  std::vector<Method> methods;
  std::filesystem::path path;  // as loaded (absolute)
};

// Loads the module at `path` (made absolute first: a bare file name is a file
// in the current folder, never a name looked up on the system's library
// search path) and makes its object. Null with *error set when it cannot be
// used; the command line exits with kExitModule then.
std::unique_ptr<LoadedModule> LoadModule(const std::filesystem::path& path, std::string* error);

// What to do: the command line's options, parsed.
struct FileOptions {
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
  int quality = 92;        // JPEG and WebP quality, 1 to 100
  // The format written to standard output; none: the input's own.
  std::optional<FileFormat> streamFormat;
  // Images in flight at once; 0: one per processor. Fewer images than that
  // share the threads: a contact sheet's methods side by side, or a large
  // JPEG decoded and coded in parts side by side.
  int jobs = 0;
  int tile = 0;  // largest tile side of a contact sheet; 0: the default
};

enum class FileOutcome {
  kWritten,  // the output is in place, whole
  kKept,     // an output of that name exists and was kept (no -y): the input was skipped
  kFailed,   // the input could not be read or the output not written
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
  // The exit status wb_host gives: kExitOk, kExitFileFailed, kExitKept; or
  // kExitUsage / kExitModule when the run was refused before any file.
  int status = kExitOk;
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
RunResult ProcessFiles(const LoadedModule& module, const FileOptions& options,
                       FileObserver* observer = nullptr);

// How an input is named in messages: "built-in sample", "standard input" or
// the path.
std::string ShownInput(const std::filesystem::path& input);

}  // namespace wbhost
