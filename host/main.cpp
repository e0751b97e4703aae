// wb_host: white-balances image files through the plug-in module, loading it
// the way the host application does, one file or many, by one method or as a
// contact sheet of all of them.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/contact_sheet.h"
#include "host/image.h"
#include "host/methods.h"
#include "host/output_names.h"
#include "host/output_plan.h"
#include "host/parallel.h"
#include "host/plugin_loader.h"
#include "host/safe_output.h"
#include "host/streams.h"
#include "host/terminal_text.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace wbhost;

// The folder wb_host itself is in.
fs::path ProgramDirectory(const char* argv0) {
  fs::path self = argv0;
#if defined(_WIN32)
  char buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  if (n > 0 && n < MAX_PATH) self = std::string(buffer, n);
#else
  std::error_code ec;
  const fs::path link = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) self = link;
#endif
  return self.has_parent_path() ? self.parent_path() : fs::path(".");
}

bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

void PrintError(const std::string& message) {
  std::fprintf(stderr, "wb_host: %s\n", Escaped(message).c_str());
}

// Prints results, errors and the progress line without mixing them up, every
// line with its control characters escaped.
class Reporter {
 public:
  // toStderr: standard output carries an image, so results go to stderr.
  Reporter(std::size_t total, bool quiet, bool toStderr = false)
      : total_(total), quiet_(quiet), toStderr_(toStderr),
        progress_(!quiet && total > 1 && IsTerminal(stderr)) {}

  void Started(const std::string& name) {
    LockGuard lock(mutex_);
    current_ = Escaped(name);
    ShowProgress();
  }
  void Written(const std::string& line) {
    LockGuard lock(mutex_);
    ++done_;
    ClearProgress();
    if (!quiet_) std::fprintf(toStderr_ ? stderr : stdout, "%s\n", Escaped(line).c_str());
    std::fflush(toStderr_ ? stderr : stdout);
    ShowProgress();
  }
  // A remark that does not end the work on a file (left out with --quiet).
  void Note(const std::string& message) {
    LockGuard lock(mutex_);
    if (quiet_) return;
    ClearProgress();
    std::fprintf(stderr, "wb_host: note: %s\n", Escaped(message).c_str());
    ShowProgress();
  }
  // A file not written: failed, or kept because it exists.
  void Failed(const std::string& message) {
    LockGuard lock(mutex_);
    ++done_;
    ClearProgress();
    PrintError(message);
    ShowProgress();
  }
  void Finish() {
    LockGuard lock(mutex_);
    ClearProgress();
  }

 private:
  // "[done/total] the file most recently started", while any is left.
  void ShowProgress() {
    if (!progress_ || done_ == total_) return;
    ClearProgress();
    char line[512];
    std::snprintf(line, sizeof line, "[%zu/%zu] %s", done_, total_, current_.c_str());
    std::fputs(line, stderr);
    shown_ = std::strlen(line);
    std::fflush(stderr);
  }
  void ClearProgress() {
    if (shown_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown_), "");
    shown_ = 0;
  }

  Mutex mutex_;
  std::size_t total_;
  std::size_t done_ = 0;
  std::size_t shown_ = 0;
  std::string current_;
  bool quiet_;
  bool toStderr_;
  bool progress_;
};

// Makes the output folders (-d's, or the one beside an input folder) when
// the first output goes into each, once: a run that writes nothing makes
// none.
class FolderMaker {
 public:
  // True when the folder is there; else false with *error set.
  bool Make(const std::string& folder, std::string* error) {
    if (folder.empty()) return true;
    LockGuard lock(mutex_);
    auto [at, fresh] = made_.emplace(folder, "");
    if (fresh) {
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec || !fs::is_directory(folder)) {
        at->second = "cannot make the output folder '" + folder + "': " +
                     (ec ? ec.message() : std::string("a file of that name is in the way"));
      }
    }
    *error = at->second;
    return at->second.empty();
  }

 private:
  Mutex mutex_;
  std::map<std::string, std::string> made_;  // folder -> why it cannot be made, or ""
};

// The plug-in module and what it offers.
struct LoadedPlugin {
  std::unique_ptr<PluginModule> module;
  PluginObject object;
  std::vector<Method> methods;
};

// Loads the module by path (by default the one beside wb_host, else the
// installed one): a bare file name is a file in the current folder, never a
// name looked up on the system's library search path.
// Returns -1 to go on, or the exit status to stop with.
int LoadPlugin(const Options& options, const char* argv0, LoadedPlugin* plugin) {
  fs::path path = options.modulePath.empty()
                      ? fs::path(DefaultModulePath(ProgramDirectory(argv0).string()))
                      : fs::path(options.modulePath);
  std::error_code ec;
  if (const fs::path absolute = fs::absolute(path, ec); !ec) path = absolute;
  std::string error;
  plugin->module = PluginModule::Load(path.string(), &error);
  if (!plugin->module) {
    PrintError(error);
    return kExitModule;
  }
  plugin->object = CreateObject(*plugin->module);
  if (!plugin->object) {
    std::string message = "'";
    message += path.string();
    message += "': Create_Plugin returned no plug-in object";
    PrintError(message);
    return kExitModule;
  }
  plugin->methods = MethodsOf(*plugin->object.get());
  return -1;
}

// What every job shares.
struct Run {
  const Options& options;
  IPlugin& plugin;  // calls on different images may overlap
  const std::vector<Method>& methods;
  const Method* method;  // null: the contact sheet
  std::optional<FileFormat> streamFormat;
  unsigned sheetThreads;
  Reporter& reporter;
  FolderMaker& folders;
  std::atomic<std::size_t> failures{0}, kept{0};
};

std::string Shown(const std::string& input) {
  return input.empty() ? "built-in sample" : input == kStandardStream ? "standard input" : input;
}

// What an output leaves out of its input, on one line, or "": the metadata
// its format cannot hold, or (for a contact sheet) the frames or pages past
// the first.
std::string FileNote(const std::string& shown, const std::string& output, const Image& image,
                     FileFormat streamed, bool corrected) {
  if (!image.file) return "";
  if (!corrected) {
    const Pages& pages = image.file->pages;
    return pages.count > 1 ? shown + ": the contact sheet shows the first of its " +
                                 std::to_string(pages.count) +
                                 (pages.animation ? " frames" : " pages")
                           : "";
  }
  FileFormat format = streamed;
  if (output != kStandardStream) FormatFromFileName(output, &format);
  const std::string left = MetadataLeftOut(image, format);
  const std::string target = output == kStandardStream ? "standard output" : output;
  return left.empty() ? "" : target + " cannot hold the input's " + left + ": left out";
}

// The picture a job writes: its input corrected, or its contact sheet, and
// the format it takes on standard output. False when the input cannot be
// read.
bool MakeResult(Run& run, const PlannedOutput& job, Image* result, FileFormat* streamed,
                std::string* why) {
  const std::string shown = Shown(job.input);
  Image image;
  if (job.input.empty()) {
    image = MakeSampleImage();
  } else if (!ReadImage(job.input, &image, why)) {
    return false;
  }
  if (image.file && image.file->bitsPerSample > 8) {
    run.reporter.Note(shown + ": " + std::to_string(image.file->bitsPerSample) +
                      "-bit samples, processed and written at 8 bits");
  }
  *streamed = StreamFormat(run.streamFormat, image);
  if (const std::string note = FileNote(shown, job.output, image, *streamed, run.method != nullptr);
      !note.empty()) {
    run.reporter.Note(note);
  }
  if (run.method) {
    ApplyMethodInPlace(run.plugin, &image, run.method->number);
    *result = std::move(image);
  } else {
    const std::string label =
        job.input.empty() ? "input: built-in sample" : "input: " + FileStem(job.input);
    *result = MakeContactSheet(run.plugin, run.methods, FirstPage(image), label,
                               run.options.tile > 0 ? run.options.tile : kDefaultTileSize,
                               run.sheetThreads);
  }
  return true;
}

// One input to its output, reported.
void ProcessJob(Run& run, const PlannedOutput& job) {
  if (job.state == OutputState::kKept || job.state == OutputState::kBlocked) {
    (job.state == OutputState::kKept ? run.kept : run.failures).fetch_add(1);
    run.reporter.Failed(job.why);
    return;
  }
  const std::string shown = Shown(job.input);
  run.reporter.Started(shown);
  Image result;
  FileFormat streamed;
  std::string why;
  if (!MakeResult(run, job, &result, &streamed, &why) || !run.folders.Make(job.folderToMake, &why)) {
    run.failures.fetch_add(1);
    run.reporter.Failed(why);
    return;
  }
  const std::string size = std::to_string(result.width) + "x" + std::to_string(result.height);
  const bool toStream = job.output == kStandardStream;
  // Replacing is asked for only where the plan found a file to replace; a
  // file that appears under the name meanwhile is kept.
  const bool replace = job.state == OutputState::kReplace;
  const WriteResult written =
      toStream ? WriteImageAs(job.output, std::move(result), streamed, run.options.quality,
                              replace, &why)
               : WriteImage(job.output, std::move(result), run.options.quality, replace, &why);
  switch (written) {
    case WriteResult::kWritten:
      run.reporter.Written(shown + " -> " + (toStream ? "standard output" : job.output) + " (" +
                           size + ", " +
                           (run.method ? run.method->label : std::string("contact sheet")) + ")");
      return;
    case WriteResult::kExists:  // appeared while this run was working
      run.kept.fetch_add(1);
      run.reporter.Failed(why);
      return;
    case WriteResult::kFailed:
      run.failures.fetch_add(1);
      run.reporter.Failed(why);
      return;
  }
}

int Main(int argc, char** argv) {
  std::string error;
  const std::optional<Options> parsed = ParseCommandLine(argc, argv, &error);
  if (!parsed) return UsageError(error);
  Options options = *parsed;
  if (options.help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (options.version) {
    std::printf("wb_host %s\n", WB_VERSION);
    return kExitOk;
  }
  if (options.method && options.sheet) {
    return UsageError("-m picks one method and --sheet shows them all: give one of them");
  }
  std::optional<FileFormat> streamFormat;
  if (!CheckStreams(options.inputs, IsTerminal(stdout), options.format, &options.output,
                    &streamFormat, &error)) {
    return UsageError(error);
  }
  if (!options.output.empty() && !CheckPattern(options.output, &error)) {
    return UsageError(error);
  }

  LoadedPlugin plugin;
  if (const int status = LoadPlugin(options, argv[0], &plugin); status >= 0) return status;
  if (options.list) {
    std::printf("%s: %s\n%s", plugin.module->GetPluginName(), plugin.object->GetDescription(),
                DescribeMethods(plugin.methods).c_str());
    return kExitOk;
  }
  const Method* method = nullptr;
  if (options.method) {
    method = FindMethod(plugin.methods, *options.method);
    if (method == nullptr) {
      PrintError("unknown method '" + *options.method + "'; the methods are:");
      std::fputs(DescribeMethods(plugin.methods).c_str(), stderr);
      return kExitUsage;
    }
  }

  // Every output named and checked before anything is written.
  OutputRequest request;
  request.inputs = options.inputs;
  request.pattern = options.output;
  request.outDir = options.outDir;
  request.method = method ? method->shortName : "sheet";
  request.number = method ? std::to_string(method->number) : "sheet";
  request.replace = options.overwrite;
  std::vector<PlannedOutput> jobs;
  if (!PlanOutputs(request, &jobs, &error)) return UsageError(error);

  const unsigned threads =
      options.jobs > 0 ? static_cast<unsigned>(options.jobs) : HardwareThreads();
  Reporter reporter(jobs.size(), options.quiet, options.output == kStandardStream);
  FolderMaker folders;
  // A single contact sheet has its methods run side by side instead.
  Run run{options, *plugin.object.get(), plugin.methods, method, streamFormat,
          jobs.size() == 1 ? threads : 1, reporter, folders};
  ParallelFor(jobs.size(), threads, [&](std::size_t index) {
    try {
      ProcessJob(run, jobs[index]);
    } catch (const std::exception& e) {  // out of memory, an unusable file name
      run.failures.fetch_add(1);
      reporter.Failed(Shown(jobs[index].input) + ": " + e.what());
    }
  });
  reporter.Finish();

  const std::size_t failures = run.failures, kept = run.kept;
  if (jobs.size() > 1 && failures > 0) {
    PrintError(std::to_string(failures) + " of " + std::to_string(jobs.size()) +
               " files failed");
  }
  if (jobs.size() > 1 && kept > 0) {
    PrintError(std::to_string(kept) + " of " + std::to_string(jobs.size()) +
               " outputs existed and were kept (use -y to replace them)");
  }
  if (failures > 0) return kExitFileFailed;
  if (kept > 0) return kExitKept;
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: an interrupt removes the temporary files.
  InstallInterruptCleanup();
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    PrintError(e.what());
    return kExitFileFailed;
  }
}
