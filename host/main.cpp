// wb_host: white-balances image files through the plug-in module, loading it
// the way the host application does, one file or many, by one method or as a
// contact sheet of all of them.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/contact_sheet.h"
#include "host/image.h"
#include "host/methods.h"
#include "host/streams.h"
#include "host/output_names.h"
#include "host/output_plan.h"
#include "host/parallel.h"
#include "host/plugin_loader.h"
#include "host/safe_output.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Exit statuses (README lists them).
constexpr int kExitOk = 0;
constexpr int kExitFileFailed = 1;  // some input could not be read or some output written
constexpr int kExitUsage = 2;       // the command line is wrong; nothing was done
constexpr int kExitModule = 3;      // the plug-in module cannot be loaded or used
constexpr int kExitKept = 4;        // some outputs existed and were kept; nothing failed

constexpr int kMaxJobs = 64;

const char kUsage[] =
    "Usage: wb_host [OPTION]... [INPUT]...\n"
    "White-balance images (PNG, JPEG, TIFF, WebP...) through the plug-in module.\n"
    "\n"
    "Without -m, writes a contact sheet per input: the input and every method\n"
    "side by side, each labelled. With -m, writes the input corrected by that\n"
    "method. Without INPUT, uses the built-in sample picture. INPUT '-' reads\n"
    "standard input, and then the output goes to standard output unless -o says\n"
    "otherwise.\n"
    "\n"
    "  -m, --method M      the method: its number (as --list shows, or 99), its\n"
    "                      short name (e.g. grey-world, lms, xyz-d65) or its label;\n"
    "                      case does not matter\n"
    "  -s, --sheet         write the contact sheet (the default without -m)\n"
    "  -o, --output NAME   output file, or a pattern with {name} (input file name\n"
    "                      without extension), {method} (short name), {n}\n"
    "                      (number) and {ext} (the input's extension); the\n"
    "                      extension (.png, .jpg, .tif, .webp) sets the format; its\n"
    "                      folder must exist; -o - writes to standard output.\n"
    "                      Default: {name}-{method}.{ext} beside the input, in the\n"
    "                      input's format (PNG when that cannot be written)\n"
    "  -d, --out-dir DIR   put the outputs in DIR (made if missing)\n"
    "  -y, --overwrite     replace outputs that exist (never an input); without it\n"
    "                      an existing output is kept and its input skipped\n"
    "      --format F      the format written to standard output: png, jpg, tif\n"
    "                      or webp; default the input's\n"
    "  -q, --quality Q     JPEG (and WebP) quality, 1 to 100; default 92\n"
    "  -j, --jobs N        images in flight at once (for one contact sheet: methods\n"
    "                      run at once); default: one per processor\n"
    "      --tile PIXELS   largest tile side in a contact sheet; default 360\n"
    "      --module PATH   plug-in module to load; default: the one beside wb_host,\n"
    "                      else the installed one\n"
    "  -l, --list          list the module's methods, with what each does, and exit\n"
    "      --quiet         print nothing but errors\n"
    "  -h, --help          show this help and exit\n"
    "      --version       show the version and exit\n"
    "\n"
    "No run writes over one of its inputs, whatever the flags. Ctrl-C leaves no\n"
    "partial file: an output appears whole under its name or not at all.\n"
    "\n"
    "Exit status: 0 all written; 1 some file failed (the others were written);\n"
    "2 bad command line, nothing done; 3 the plug-in module cannot be used;\n"
    "4 some outputs existed and were kept (use -y), the others were written.\n"
    "\n"
    "Examples:\n"
    "  wb_host                                 contact sheet of the built-in sample\n"
    "  wb_host photo.jpg                       its contact sheet: photo-sheet.jpg\n"
    "  wb_host photo.jpg -m 2 -o fixed.jpg     by grey-world (2), into fixed.jpg\n"
    "  wb_host -m 3 *.jpg                      x-modified-grey.jpg beside each x.jpg\n"
    "  wb_host -m lms -d corrected -j 4 *.png  every PNG into corrected/, 4 at once\n";

struct Options {
  std::vector<std::string> inputs;  // empty: the built-in sample
  std::optional<std::string> method;
  bool sheet = false;
  std::string output;
  std::string outDir;
  int quality = 92;
  std::string format;  // for standard output; empty: the input's
  int jobs = 0;  // 0: one per processor
  int tile = wbhost::kDefaultTileSize;
  std::string modulePath;
  bool list = false;
  bool quiet = false;
  bool overwrite = false;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "wb_host: %s\nTry 'wb_host --help' for more information.\n",
               message.c_str());
  return kExitUsage;
}

bool ParseInt(const std::string& text, int low, int high, int* value) {
  if (text.empty() || text.size() > 9) return false;
  if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  *value = std::stoi(text);
  return *value >= low && *value <= high;
}

// Parses the command line into *options; returns -1 to go on, or the exit
// status to stop with.
int ParseArguments(int argc, char** argv, Options* options) {
  bool onlyInputs = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (onlyInputs || arg.empty() || arg[0] != '-' || arg == "-") {
      options->inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyInputs = true;
      continue;
    }
    // --name=value, or -jN style for the short options that take a value.
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0) {
      const std::size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg.erase(eq);
      }
    } else if (arg.size() > 2) {
      inlineValue = arg.substr(2);
      arg.erase(2);
    }
    std::string value;
    auto takeValue = [&]() {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return false;
      }
      return true;
    };
    auto missing = [&](const char* what) {
      return UsageError("option '" + arg + "' needs " + what);
    };
    auto noValue = [&]() {
      return inlineValue ? UsageError("option '" + arg + "' takes no value") : -1;
    };

    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (arg == "--version") {
      std::printf("wb_host %s\n", WB_VERSION);
      return kExitOk;
    } else if (arg == "-y" || arg == "--overwrite") {
      if (int status = noValue(); status >= 0) return status;
      options->overwrite = true;
    } else if (arg == "-m" || arg == "--method") {
      if (!takeValue()) return missing("a method");
      options->method = value;
    } else if (arg == "-s" || arg == "--sheet") {
      if (int status = noValue(); status >= 0) return status;
      options->sheet = true;
    } else if (arg == "-o" || arg == "--output") {
      if (!takeValue() || value.empty()) return missing("a file name or pattern");
      options->output = value;
    } else if (arg == "-d" || arg == "--out-dir") {
      if (!takeValue() || value.empty()) return missing("a folder");
      options->outDir = value;
    } else if (arg == "--format") {
      if (!takeValue() || value.empty()) return missing("a format");
      options->format = value;
    } else if (arg == "-q" || arg == "--quality") {
      if (!takeValue()) return missing("a number");
      if (!ParseInt(value, 1, 100, &options->quality)) {
        return UsageError("JPEG quality must be a number from 1 to 100, not '" + value + "'");
      }
    } else if (arg == "-j" || arg == "--jobs") {
      if (!takeValue()) return missing("a number");
      if (!ParseInt(value, 1, kMaxJobs, &options->jobs)) {
        return UsageError("jobs must be a number from 1 to " + std::to_string(kMaxJobs) +
                          ", not '" + value + "'");
      }
    } else if (arg == "--tile") {
      if (!takeValue()) return missing("a number");
      if (!ParseInt(value, 16, 4096, &options->tile)) {
        return UsageError("tile size must be a number from 16 to 4096, not '" + value + "'");
      }
    } else if (arg == "--module") {
      if (!takeValue() || value.empty()) return missing("a path");
      options->modulePath = value;
    } else if (arg == "-l" || arg == "--list") {
      if (int status = noValue(); status >= 0) return status;
      options->list = true;
    } else if (arg == "--quiet") {
      if (int status = noValue(); status >= 0) return status;
      options->quiet = true;
    } else {
      return UsageError("unknown option '" + std::string(argv[i]) + "'");
    }
  }
  return -1;
}

std::string ProgramDirectory(const char* argv0) {
  std::string self = argv0;
#if defined(_WIN32)
  char buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  if (n > 0 && n < MAX_PATH) self.assign(buffer, n);
#else
  std::vector<char> buffer(4096);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n > 0) self.assign(buffer.data(), static_cast<std::size_t>(n));
#endif
  const auto slash = self.find_last_of("/\\");
  return slash == std::string::npos ? "." : self.substr(0, slash);
}

bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

// Makes -d's folder (and the folders above it). Returns -1 to go on, or the
// exit status to stop with.
int MakeOutputFolder(const std::string& folder) {
  if (folder.empty()) return -1;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder)) {
    std::fprintf(stderr, "wb_host: cannot make the output folder '%s': %s\n", folder.c_str(),
                 ec ? ec.message().c_str() : "a file of that name is in the way");
    return kExitFileFailed;
  }
  return -1;
}

// Prints results, errors and the progress line without mixing them up.
class Reporter {
 public:
  // toStderr: standard output carries an image, so results go to stderr.
  Reporter(std::size_t total, bool quiet, bool toStderr = false)
      : total_(total), quiet_(quiet), toStderr_(toStderr),
        progress_(!quiet && total > 1 && IsTerminal(stderr)) {}

  void Started(const std::string& name) {
    wbhost::LockGuard lock(mutex_);
    current_ = name;
    ShowProgress();
  }
  void Written(const std::string& line) {
    wbhost::LockGuard lock(mutex_);
    ++done_;
    ClearProgress();
    if (!quiet_) std::fprintf(toStderr_ ? stderr : stdout, "%s\n", line.c_str());
    std::fflush(toStderr_ ? stderr : stdout);
    ShowProgress();
  }
  // A remark that does not end the work on a file (left out with --quiet).
  void Note(const std::string& message) {
    wbhost::LockGuard lock(mutex_);
    if (quiet_) return;
    ClearProgress();
    std::fprintf(stderr, "wb_host: note: %s\n", message.c_str());
    ShowProgress();
  }
  // A file not written: failed, or kept because it exists.
  void Failed(const std::string& message) {
    wbhost::LockGuard lock(mutex_);
    ++done_;
    ClearProgress();
    std::fprintf(stderr, "wb_host: %s\n", message.c_str());
    ShowProgress();
  }
  void Finish() {
    wbhost::LockGuard lock(mutex_);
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

  wbhost::Mutex mutex_;
  std::size_t total_;
  std::size_t done_ = 0;
  std::size_t shown_ = 0;
  std::string current_;
  bool quiet_;
  bool toStderr_;
  bool progress_;
};

// What an output leaves out of its input, on one line, or "": the metadata
// its format cannot hold, or (for a contact sheet) the frames or pages past
// the first.
std::string FileNote(const std::string& shown, const std::string& output,
                     const wbhost::Image& image, wbhost::FileFormat streamed, bool corrected) {
  if (!image.file) return "";
  if (!corrected) {
    const wbhost::Pages& pages = image.file->pages;
    return pages.count > 1 ? shown + ": the contact sheet shows the first of its " +
                                 std::to_string(pages.count) +
                                 (pages.animation ? " frames" : " pages")
                           : "";
  }
  wbhost::FileFormat format = streamed;
  if (output != wbhost::kStandardStream) wbhost::FormatFromFileName(output, &format);
  const std::string left = wbhost::MetadataLeftOut(image, format);
  const std::string target = output == wbhost::kStandardStream ? "standard output" : output;
  return left.empty() ? "" : target + " cannot hold the input's " + left + ": left out";
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: an interrupt removes the temporary files.
  wbhost::InstallInterruptCleanup();
  Options options;
  if (const int status = ParseArguments(argc, argv, &options); status >= 0) return status;
  if (options.method && options.sheet) {
    return UsageError("-m picks one method and --sheet shows them all: give one of them");
  }
  const bool many = options.inputs.size() > 1;
  std::string error;
  std::optional<wbhost::FileFormat> streamFormat;
  if (!wbhost::CheckStreams(options.inputs, IsTerminal(stdout), options.format, &options.output,
                           &streamFormat, &error)) {
    return UsageError(error);
  }
  if (!options.output.empty() && !wbhost::CheckPattern(options.output, &error)) {
    return UsageError(error);
  }
  if (many && !options.output.empty() && !wbhost::IsPattern(options.output)) {
    return UsageError("-o names one file but " + std::to_string(options.inputs.size()) +
                      " inputs were given; use a pattern with {name} or -d");
  }

  // The module, and the methods it offers.
  if (options.modulePath.empty()) {
    options.modulePath = wbhost::DefaultModulePath(ProgramDirectory(argv[0]));
  }
  auto module = wbhost::PluginModule::Load(options.modulePath, &error);
  if (!module) {
    std::fprintf(stderr, "wb_host: %s\n", error.c_str());
    return kExitModule;
  }
  wbhost::PluginObject plugin = wbhost::CreateObject(*module);
  if (!plugin) {
    std::fprintf(stderr, "wb_host: '%s': Create_Plugin returned no plug-in object\n",
                 options.modulePath.c_str());
    return kExitModule;
  }
  const std::vector<wbhost::Method> methods = wbhost::MethodsOf(*plugin.get());
  if (options.list) {
    std::printf("%s: %s\n%s", module->GetPluginName(), plugin->GetDescription(),
                wbhost::DescribeMethods(methods).c_str());
    return kExitOk;
  }
  const wbhost::Method* method = nullptr;
  if (options.method) {
    method = wbhost::FindMethod(methods, *options.method);
    if (method == nullptr) {
      std::fprintf(stderr, "wb_host: unknown method '%s'; the methods are:\n%s",
                   options.method->c_str(), wbhost::DescribeMethods(methods).c_str());
      return kExitUsage;
    }
  }

  // Every output named and checked before anything is written.
  wbhost::OutputRequest request;
  request.inputs = options.inputs;
  request.pattern = options.output;
  request.outDir = options.outDir;
  request.method = method ? method->shortName : "sheet";
  request.number = method ? std::to_string(method->number) : "sheet";
  request.replace = options.overwrite;
  std::vector<wbhost::PlannedOutput> jobs;
  if (!wbhost::PlanOutputs(request, &jobs, &error)) return UsageError(error);
  if (const int status = MakeOutputFolder(options.outDir); status >= 0) return status;

  const unsigned threads =
      options.jobs > 0 ? static_cast<unsigned>(options.jobs) : wbhost::HardwareThreads();
  // A single contact sheet has its methods run side by side instead.
  const unsigned sheetThreads = jobs.size() == 1 ? threads : 1;
  Reporter reporter(jobs.size(), options.quiet, options.output == wbhost::kStandardStream);
  std::atomic<std::size_t> failures{0}, kept{0};
  IPlugin& object = *plugin.get();  // calls on different images may overlap
  wbhost::ParallelFor(jobs.size(), threads, [&](std::size_t index) {
    const wbhost::PlannedOutput& job = jobs[index];
    const std::string shown = job.input.empty()                    ? "built-in sample"
                              : job.input == wbhost::kStandardStream ? "standard input"
                                                                     : job.input;
    if (job.state == wbhost::OutputState::kKept || job.state == wbhost::OutputState::kBlocked) {
      (job.state == wbhost::OutputState::kKept ? kept : failures).fetch_add(1);
      reporter.Failed(job.why);
      return;
    }
    reporter.Started(shown);
    wbhost::Image image;
    std::string why;
    if (job.input.empty()) {
      image = wbhost::MakeSampleImage();
    } else if (!wbhost::ReadImage(job.input, &image, &why)) {
      failures.fetch_add(1);
      reporter.Failed(why);
      return;
    }
    if (image.file && image.file->bitsPerSample > 8) {
      reporter.Note(shown + ": " + std::to_string(image.file->bitsPerSample) +
                    "-bit samples, processed and written at 8 bits");
    }
    if (const std::string note = wbhost::LargeImageNote(
            shown, image.width, image.height, method ? method->number : -1);
        !note.empty()) {
      reporter.Note(note);
    }
    const wbhost::FileFormat streamed = wbhost::StreamFormat(streamFormat, image);
    if (const std::string note = FileNote(shown, job.output, image, streamed, method != nullptr);
        !note.empty()) {
      reporter.Note(note);
    }
    if (method) wbhost::ApplyMethodInPlace(object, &image, method->number);
    wbhost::Image result =
        method ? std::move(image)
               : wbhost::MakeContactSheet(object, methods, wbhost::FirstPage(image),
                                          job.input.empty() ? "input: built-in sample"
                                                            : "input: " + wbhost::FileStem(job.input),
                                          options.tile, sheetThreads);
    const std::string size = std::to_string(result.width) + "x" + std::to_string(result.height);
    const bool replace = job.state == wbhost::OutputState::kReplace;
    const wbhost::WriteResult written =
        job.output == wbhost::kStandardStream
            ? wbhost::WriteImageAs(job.output, std::move(result), streamed, options.quality,
                                   replace, &why)
            : wbhost::WriteImage(job.output, std::move(result), options.quality, replace, &why);
    switch (written) {
      case wbhost::WriteResult::kWritten:
        break;
      case wbhost::WriteResult::kExists:  // appeared while this run was working
        kept.fetch_add(1);
        reporter.Failed(why);
        return;
      case wbhost::WriteResult::kFailed:
        failures.fetch_add(1);
        reporter.Failed(why);
        return;
    }
    reporter.Written(shown + " -> " +
                     (job.output == wbhost::kStandardStream ? "standard output" : job.output) +
                     " (" + size + ", " + (method ? method->label : std::string("contact sheet")) +
                     ")");
  });
  reporter.Finish();

  if (jobs.size() > 1 && failures > 0) {
    std::fprintf(stderr, "wb_host: %zu of %zu files failed\n", failures.load(), jobs.size());
  }
  if (jobs.size() > 1 && kept > 0) {
    std::fprintf(stderr, "wb_host: %zu of %zu outputs existed and were kept (use -y to replace them)\n",
                 kept.load(), jobs.size());
  }
  if (failures > 0) return kExitFileFailed;
  if (kept > 0) return kExitKept;
  return kExitOk;
}
