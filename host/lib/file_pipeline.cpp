#include "whitebalance/host.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <utility>

#include "host/codecs/image_codec.h"
#include "host/lib/contact_sheet.h"
#include "host/lib/numbers.h"
#include "host/lib/output_names.h"
#include "host/lib/output_plan.h"
#include "host/lib/parallel.h"
#include "host/lib/sample_image.h"
#include "host/lib/paths.h"
#include "host/lib/streams.h"
#include "host/lib/safe_output.h"

namespace wbhost {
namespace {

namespace fs = std::filesystem;

// How an input is named in messages.
std::string Shown(const std::string& input) {
  return input.empty() ? "built-in sample" : input == kStandardStream ? "standard input" : input;
}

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
      fs::create_directories(PathOf(folder), ec);
      if (ec || !fs::is_directory(PathOf(folder))) {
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

// Hands the observer one call at a time, whichever thread makes it.
class Observer {
 public:
  explicit Observer(FileObserver* observer) : observer_(observer) {}
  void Planned(std::size_t count) {
    if (observer_ == nullptr) return;
    LockGuard lock(mutex_);
    observer_->Planned(count);
  }
  void Started(const FileResult& file) {
    if (observer_ == nullptr) return;
    LockGuard lock(mutex_);
    observer_->Started(file);
  }
  void Finished(const FileResult& file) {
    if (observer_ == nullptr) return;
    LockGuard lock(mutex_);
    observer_->Finished(file);
  }

 private:
  FileObserver* observer_;
  Mutex mutex_;
};

// What every file of a run shares.
struct Run {
  const Request& options;
  IPlugin& plugin;  // calls on different images may overlap
  const std::vector<Method>& methods;
  const Method* method;  // null: the contact sheet
  // Threads one file may use: a contact sheet's methods side by side, a
  // large JPEG's parts as it is decoded and coded (the run's threads shared
  // among the files in flight).
  unsigned fileThreads;
  Observer& observer;
  FolderMaker& folders;
};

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

// The picture a file's output holds: its input corrected, or its contact
// sheet, and the format it takes on standard output. False with *why set
// when the input cannot be read.
bool MakeResult(const Run& run, const PlannedOutput& job, FileResult* file, Image* result,
                FileFormat* streamed, std::string* why) {
  const std::string shown = Shown(job.input);
  Image image;
  if (job.input.empty()) {
    image = MakeSampleImage();
  } else if (!ReadImage(PathOf(job.input), &image, why, run.fileThreads)) {
    return false;
  }
  if (image.file && image.file->bitsPerSample > 8) {
    file->notes.push_back(shown + ": " + std::to_string(image.file->bitsPerSample) +
                          "-bit samples, processed and written at 8 bits");
  }
  *streamed = StreamFormat(run.options.streamFormat, image);
  // The note is on the result: what the output leaves out can depend on it
  // (a grey input's profile, once the result is in colour).
  if (run.method) ApplyMethodInPlace(run.plugin, &image, run.method->number);
  if (const std::string note = FileNote(shown, job.output, image, *streamed, run.method != nullptr);
      !note.empty()) {
    file->notes.push_back(note);
  }
  if (run.method) {
    *result = std::move(image);
  } else {
    const std::string label =
        job.input.empty() ? "input: built-in sample" : "input: " + FileStem(job.input);
    *result = MakeContactSheet(run.plugin, run.methods, FirstPage(image), label,
                               run.options.tile > 0 ? run.options.tile : kDefaultTileSize,
                               run.fileThreads);
  }
  return true;
}

// Encodes a file's result and writes it to its output: the temporary file
// is opened first where the output's folder exists (a folder that cannot
// take it fails before the work of encoding), but a folder that is still to
// be made is made only once the bytes are there, so that an output that
// cannot be encoded leaves no folder behind.
WriteResult WriteResultFile(const Run& run, const PlannedOutput& job, Image result,
                            FileFormat streamed, std::string* why) {
  const bool toStream = job.output == kStandardStream;
  FileFormat format = streamed;
  if (!toStream && !FormatFromFileName(job.output, &format)) {
    *why = job.output + ": unsupported output format (use " + WritableExtensions() + ")";
    return WriteResult::kFailed;
  }
  OutputFile file;
  const bool openFirst = !toStream && job.folderToMake.empty();
  if (openFirst && !file.Open(job.output, why)) return WriteResult::kFailed;
  std::string cause;
  const std::vector<std::uint8_t> bytes =
      EncodeImage(std::move(result), format, run.options.quality, &cause, run.fileThreads);
  if (bytes.empty()) {
    *why = (toStream ? std::string("standard output") : job.output) +
           ": cannot encode the image" + (cause.empty() ? "" : " (" + cause + ")");
    return WriteResult::kFailed;
  }
  if (toStream) return WriteStandardOutput(bytes, why) ? WriteResult::kWritten : WriteResult::kFailed;
  if (!run.folders.Make(job.folderToMake, why)) return WriteResult::kFailed;
  if (!openFirst && !file.Open(job.output, why)) return WriteResult::kFailed;
  if (!file.Write(bytes.data(), bytes.size(), why)) return WriteResult::kFailed;
  // Replacing is asked for only where the plan found a file to replace; a
  // file that appears under the name meanwhile is kept.
  return file.Commit(job.state == PlannedState::kReplace, why);
}

// One input to its output.
void ProcessFile(const Run& run, const PlannedOutput& job, FileResult* file) {
  file->input = PathOf(job.input);
  file->output = PathOf(job.output);
  if (job.state == PlannedState::kKept || job.state == PlannedState::kBlocked) {
    file->outcome = job.state == PlannedState::kKept ? FileOutcome::kKept : FileOutcome::kFailed;
    file->message = job.why;
    return;
  }
  run.observer.Started(*file);
  Image result;
  FileFormat streamed;
  std::string why;
  if (!MakeResult(run, job, file, &result, &streamed, &why)) {
    std::error_code ec;
    const bool missing = !job.input.empty() && job.input != kStandardStream &&
                         fs::symlink_status(file->input, ec).type() == fs::file_type::not_found;
    file->outcome = missing ? FileOutcome::kNotFound : FileOutcome::kFailed;
    file->message = why;
    return;
  }
  const std::int32_t width = result.width;
  const int pages = result.file ? std::max(1, result.file->pages.count) : 1;
  const std::int32_t height = pages > 1 ? result.file->pages.pageHeight : result.height;
  const char* const each = pages > 1 && result.file->pages.animation ? " frames, " : " pages, ";
  switch (WriteResultFile(run, job, std::move(result), streamed, &why)) {
    case WriteResult::kWritten:
      file->outcome = FileOutcome::kWritten;
      file->width = width;
      file->height = height;
      file->pages = pages;
      file->message = Shown(job.input) + " -> " +
                      (job.output == kStandardStream ? "standard output" : job.output) + " (" +
                      std::to_string(width) + "x" + std::to_string(height) + ", " +
                      (pages > 1 ? std::to_string(pages) + each : "") +
                      (run.method ? run.method->label : std::string("contact sheet")) + ")";
      return;
    case WriteResult::kExists:  // appeared while this run was working
      file->outcome = FileOutcome::kKept;
      file->message = why;
      return;
    case WriteResult::kFailed:
      file->outcome = FileOutcome::kFailed;
      file->message = why;
      return;
  }
}

RunResult Refused(RunStatus status, const std::string& why) {
  RunResult result;
  result.status = status;
  result.refusal = why;
  return result;
}

bool InRange(const NumberRange& range, int value, bool zeroIsDefault) {
  return (zeroIsDefault && value == 0) || (value >= range.low && value <= range.high);
}

// The request checked whole and every output named: "" and *jobs filled,
// or the refusal.
std::string PlanRun(const LoadedModule& module, const Request& options, const Method** method,
                    std::vector<PlannedOutput>* jobs) {
  if (std::string why = CheckRequest(options); !why.empty()) return why;
  *method = nullptr;
  if (!options.method.empty()) {
    *method = FindMethod(module.methods, options.method);
    if (*method == nullptr) return UnknownMethod(module.methods, options.method);
  }
  OutputRequest request;
  for (const fs::path& input : options.inputs) request.inputs.push_back(TextOf(input));
  request.pattern = TextOf(options.output);
  request.outDir = TextOf(options.outDir);
  request.method = *method ? (*method)->shortName : "sheet";
  request.number = *method ? std::to_string((*method)->number) : "sheet";
  request.replace = options.overwrite;
  std::string error;
  if (!PlanOutputs(request, jobs, &error)) return error;
  return "";
}

RunResult ProcessPlanned(const LoadedModule& module, const Request& options,
                         Observer& observer) {
  // Every output named and checked before anything is written.
  const Method* method = nullptr;
  std::vector<PlannedOutput> jobs;
  if (std::string why = PlanRun(module, options, &method, &jobs); !why.empty()) {
    return Refused(RunStatus::kRefused, why);
  }
  observer.Planned(jobs.size());

  const unsigned threads =
      options.jobs > 0 ? static_cast<unsigned>(options.jobs) : HardwareThreads();
  FolderMaker folders;
  // The threads left over by the files in flight go to each file: a
  // contact sheet's methods, or a JPEG's parts, side by side.
  const auto inFlight = static_cast<unsigned>(std::min<std::size_t>(threads, jobs.size()));
  const Run run{options, *module.object.get(), module.methods, method,
                std::max(1u, threads / std::max(1u, inFlight)), observer, folders};
  RunResult result;
  result.files.resize(jobs.size());
  ParallelFor(jobs.size(), threads, [&](std::size_t index) {
    FileResult& file = result.files[index];
    try {
      ProcessFile(run, jobs[index], &file);
    } catch (const std::exception& e) {  // out of memory, an unusable file name
      file.outcome = FileOutcome::kFailed;
      file.message = Shown(jobs[index].input) + ": " + e.what();
    }
    observer.Finished(file);
  });

  std::size_t failures = 0, kept = 0;
  for (const FileResult& file : result.files) {
    failures += file.outcome == FileOutcome::kFailed || file.outcome == FileOutcome::kNotFound;
    kept += file.outcome == FileOutcome::kKept;
  }
  const std::string of = " of " + std::to_string(jobs.size());
  if (jobs.size() > 1 && failures > 0) {
    result.summary.push_back(std::to_string(failures) + of + " files failed");
  }
  if (jobs.size() > 1 && kept > 0) {
    result.summary.push_back(std::to_string(kept) + of +
                             " outputs existed and were kept (use -y to replace them)");
  }
  result.status = failures > 0 ? RunStatus::kSomeFailed
                  : kept > 0    ? RunStatus::kSomeKept
                                : RunStatus::kDone;
  return result;
}

}  // namespace

std::string ShownInput(const fs::path& input) { return Shown(TextOf(input)); }

int ExitStatus(RunStatus status) {
  switch (status) {
    case RunStatus::kDone:
      return kExitOk;
    case RunStatus::kSomeFailed:
      return kExitFileFailed;
    case RunStatus::kRefused:
      return kExitUsage;
    case RunStatus::kModuleUnusable:
      return kExitModule;
    case RunStatus::kSomeKept:
      return kExitKept;
  }
  return kExitFileFailed;
}

std::string OutOfRange(const NumberRange& range, const std::string& given) {
  return std::string(range.what) + " must be a number from " + std::to_string(range.low) +
         " to " + std::to_string(range.high) + ", not '" + given + "'";
}

std::optional<int> NumberIn(const NumberRange& range, const std::string& text) {
  return ParseInt(text, range.low, range.high);
}

std::string CheckRequest(const Request& request) {
  if (!InRange(kQualityRange, request.quality, false)) {
    return OutOfRange(kQualityRange, std::to_string(request.quality));
  }
  if (!InRange(kJobsRange, request.jobs, true)) {
    return OutOfRange(kJobsRange, std::to_string(request.jobs));
  }
  if (!InRange(kTileRange, request.tile, true)) {
    return OutOfRange(kTileRange, std::to_string(request.tile));
  }
  std::string error;
  const std::string pattern = TextOf(request.output);
  if (!pattern.empty() && !CheckPattern(pattern, &error)) return error;
  return "";
}

Plan PlanFiles(const LoadedModule& module, const Request& request) {
  Plan plan;
  std::vector<PlannedOutput> jobs;
  if (std::string why = PlanRun(module, request, &plan.method, &jobs); !why.empty()) {
    plan.status = RunStatus::kRefused;
    plan.refusal = why;
    return plan;
  }
  for (const PlannedOutput& job : jobs) {
    plan.files.push_back(PlannedFile{PathOf(job.input), PathOf(job.output),
                                     PathOf(job.folderToMake), job.state, job.why});
  }
  return plan;
}

RunResult ProcessFiles(const LoadedModule& module, const Request& request,
                       FileObserver* observer) {
  Observer serial(observer);
  try {
    return ProcessPlanned(module, request, serial);
  } catch (const std::exception& e) {  // out of memory while planning, say
    return Refused(RunStatus::kSomeFailed, e.what());
  }
}

}  // namespace wbhost
