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
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/contact_sheet.h"
#include "host/image.h"
#include "host/methods.h"
#include "host/streams.h"
#include "host/output_names.h"
#include "host/parallel.h"
#include "host/plugin_loader.h"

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
    "                      without extension), {method} (short name) and {n}\n"
    "                      (number); the extension (.png, .jpg, .tif, .webp) sets\n"
    "                      the format; default {name}-{method}.png; '-o -' writes\n"
    "                      to standard output\n"
    "  -d, --out-dir DIR   put the outputs in DIR (made if missing)\n"
    "      --format F      the format written to standard output: png, jpg, tif\n"
    "                      or webp; default the input's\n"
    "  -q, --quality Q     JPEG (and WebP) quality, 1 to 100; default 92\n"
    "  -j, --jobs N        images in flight at once (for one contact sheet: methods\n"
    "                      run at once); default: one per processor\n"
    "      --tile PIXELS   largest tile side in a contact sheet; default 360\n"
    "      --module PATH   plug-in module to load; default: the one beside wb_host\n"
    "  -l, --list          list the module's methods and exit\n"
    "      --quiet         print nothing but errors\n"
    "  -h, --help          show this help and exit\n"
    "\n"
    "Exit status: 0 all written; 1 some file failed (the others were written);\n"
    "2 bad command line; 3 the plug-in module cannot be used.\n"
    "\n"
    "Examples:\n"
    "  wb_host                                 contact sheet of the built-in sample\n"
    "  wb_host photo.jpg -m grey-world -o fixed.jpg\n"
    "  wb_host -m lms -d corrected -j 4 *.png  every PNG, four at a time\n";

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

struct Job {
  std::string input;  // empty: the built-in sample
  std::string output;
};

std::string Canonical(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : p.string();
}

// One job per input (the built-in sample when there is none), each with its
// own output. Returns -1 to go on, or the exit status to stop with.
int PlanJobs(const Options& options, const std::string& pattern, const wbhost::Method* method,
             std::vector<Job>* jobs) {
  const std::vector<std::string> inputs =
      options.inputs.empty() ? std::vector<std::string>{""} : options.inputs;
  for (const std::string& input : inputs) {
    wbhost::NameFields fields;
    fields.name = input.empty() ? "sample" : wbhost::FileStem(input);
    fields.method = method ? method->shortName : "sheet";
    fields.number = method ? std::to_string(method->number) : "sheet";
    jobs->push_back({input, pattern == wbhost::kStandardStream
                                ? pattern
                                : wbhost::JoinPath(options.outDir,
                                                   wbhost::ExpandPattern(pattern, fields))});
  }
  // No two jobs may write one file, and none may overwrite what another is
  // still to read (its own input it may replace: it reads it before writing).
  std::map<std::string, std::size_t> writers, readers;  // canonical path -> job
  for (std::size_t i = 0; i < jobs->size(); ++i) {
    if (!(*jobs)[i].input.empty()) readers.emplace(Canonical((*jobs)[i].input), i);
  }
  for (std::size_t i = 0; i < jobs->size(); ++i) {
    const Job& job = (*jobs)[i];
    const std::string output = Canonical(job.output);
    if (auto [at, fresh] = writers.emplace(output, i); !fresh) {
      return UsageError("'" + (*jobs)[at->second].input + "' and '" + job.input +
                        "' would both be written to '" + job.output + "'");
    }
    if (const auto reader = readers.find(output); reader != readers.end() && reader->second != i) {
      return UsageError("'" + job.output + "' is an input of this run and would be " +
                        "overwritten by the output of '" + job.input + "'");
    }
  }
  return -1;
}

// Makes the output folders before any work starts. Returns -1 to go on, or
// the exit status to stop with.
int MakeOutputFolders(const std::vector<Job>& jobs) {
  for (const Job& job : jobs) {
    const std::filesystem::path folder = std::filesystem::path(job.output).parent_path();
    if (folder.empty()) continue;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder)) {
      std::fprintf(stderr, "wb_host: cannot make the output folder '%s': %s\n",
                   folder.string().c_str(),
                   ec ? ec.message().c_str() : "a file of that name is in the way");
      return kExitFileFailed;
    }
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
  void Note(const std::string& message) {
    wbhost::LockGuard lock(mutex_);
    if (quiet_) return;
    ClearProgress();
    std::fprintf(stderr, "wb_host: %s\n", message.c_str());
    ShowProgress();
  }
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

}  // namespace

int main(int argc, char** argv) {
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
  const std::string pattern = options.output.empty() ? wbhost::kDefaultOutputPattern : options.output;
  if (!wbhost::CheckPattern(pattern, &error)) return UsageError(error);
  if (many && !wbhost::IsPattern(pattern)) {
    return UsageError("-o names one file but " + std::to_string(options.inputs.size()) +
                      " inputs were given; use a pattern with {name} or -d");
  }
  wbhost::FileFormat format;
  if (pattern != wbhost::kStandardStream && !wbhost::FormatFromFileName(pattern, &format)) {
    return UsageError("output '" + pattern + "' has no image extension (" +
                      wbhost::WritableExtensions() + ")");
  }

  // The module, and the methods it offers.
  if (options.modulePath.empty()) {
    options.modulePath = ProgramDirectory(argv[0]) + "/" + wbhost::DefaultModuleFileName();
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

  std::vector<Job> jobs;
  if (const int status = PlanJobs(options, pattern, method, &jobs); status >= 0) return status;
  if (const int status = MakeOutputFolders(jobs); status >= 0) return status;

  const unsigned threads =
      options.jobs > 0 ? static_cast<unsigned>(options.jobs) : wbhost::HardwareThreads();
  // A single contact sheet has its methods run side by side instead.
  const unsigned sheetThreads = jobs.size() == 1 ? threads : 1;
  Reporter reporter(jobs.size(), options.quiet, options.output == wbhost::kStandardStream);
  std::atomic<std::size_t> failures{0};
  IPlugin& object = *plugin.get();  // calls on different images may overlap
  wbhost::ParallelFor(jobs.size(), threads, [&](std::size_t index) {
    const Job& job = jobs[index];
    const std::string shown = job.input.empty()                    ? "built-in sample"
                              : job.input == wbhost::kStandardStream ? "standard input"
                                                                     : job.input;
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
    const wbhost::FileFormat streamed = wbhost::StreamFormat(streamFormat, image);
    if (method) wbhost::ApplyMethodInPlace(object, &image, method->number);
    wbhost::Image result =
        method ? std::move(image)
               : wbhost::MakeContactSheet(object, methods, image,
                                          job.input.empty() ? "input: built-in sample"
                                                            : "input: " + wbhost::FileStem(job.input),
                                          options.tile, sheetThreads);
    const std::string size = std::to_string(result.width) + "x" + std::to_string(result.height);
    const bool written =
        job.output == wbhost::kStandardStream
            ? wbhost::WriteImageAs(job.output, std::move(result), streamed, options.quality, &why)
            : wbhost::WriteImage(job.output, std::move(result), options.quality, &why);
    if (!written) {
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

  if (failures > 0) {
    if (jobs.size() > 1) {
      std::fprintf(stderr, "wb_host: %zu of %zu files failed\n", failures.load(), jobs.size());
    }
    return kExitFileFailed;
  }
  return kExitOk;
}
