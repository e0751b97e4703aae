#include "host/file_pipeline.h"

#include <atomic>
#include <exception>
#include <map>
#include <utility>

#include "host/contact_sheet.h"
#include "host/output_names.h"
#include "host/output_plan.h"
#include "host/parallel.h"
#include "host/streams.h"
#include "host/safe_output.h"

namespace wbhost {
namespace {

namespace fs = std::filesystem;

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
  const FileOptions& options;
  IPlugin& plugin;  // calls on different images may overlap
  const std::vector<Method>& methods;
  const Method* method;  // null: the contact sheet
  unsigned sheetThreads;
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
  const std::string shown = ShownInput(job.input);
  Image image;
  if (job.input.empty()) {
    image = MakeSampleImage();
  } else if (!ReadImage(job.input, &image, why)) {
    return false;
  }
  if (image.file && image.file->bitsPerSample > 8) {
    file->notes.push_back(shown + ": " + std::to_string(image.file->bitsPerSample) +
                          "-bit samples, processed and written at 8 bits");
  }
  if (const std::string note = LargeImageNote(shown, image.width, image.height,
                                              run.method ? run.method->number : -1);
      !note.empty()) {
    file->notes.push_back(note);
  }
  *streamed = StreamFormat(run.options.streamFormat, image);
  if (const std::string note = FileNote(shown, job.output, image, *streamed, run.method != nullptr);
      !note.empty()) {
    file->notes.push_back(note);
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

// One input to its output.
void ProcessFile(const Run& run, const PlannedOutput& job, FileResult* file) {
  file->input = job.input;
  file->output = job.output;
  if (job.state == OutputState::kKept || job.state == OutputState::kBlocked) {
    file->outcome = job.state == OutputState::kKept ? FileOutcome::kKept : FileOutcome::kFailed;
    file->message = job.why;
    return;
  }
  run.observer.Started(*file);
  Image result;
  FileFormat streamed;
  std::string why;
  if (!MakeResult(run, job, file, &result, &streamed, &why) ||
      !run.folders.Make(job.folderToMake, &why)) {
    file->outcome = FileOutcome::kFailed;
    file->message = why;
    return;
  }
  const std::int32_t width = result.width, height = result.height;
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
      file->outcome = FileOutcome::kWritten;
      file->width = width;
      file->height = height;
      file->message = ShownInput(job.input) + " -> " +
                      (toStream ? "standard output" : job.output) + " (" +
                      std::to_string(width) + "x" + std::to_string(height) + ", " +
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

RunResult Refused(int status, const std::string& why) {
  RunResult result;
  result.status = status;
  result.refusal = why;
  return result;
}

RunResult ProcessPlanned(const LoadedModule& module, const FileOptions& options,
                         Observer& observer) {
  const std::string pattern = options.output.string();
  std::string error;
  if (!pattern.empty() && !CheckPattern(pattern, &error)) return Refused(kExitUsage, error);
  const Method* method = nullptr;
  if (!options.method.empty()) {
    method = FindMethod(module.methods, options.method);
    if (method == nullptr) {
      return Refused(kExitUsage, "unknown method '" + options.method + "'; the methods are:\n" +
                                     DescribeMethods(module.methods));
    }
  }

  // Every output named and checked before anything is written.
  OutputRequest request;
  for (const fs::path& input : options.inputs) request.inputs.push_back(input.string());
  request.pattern = pattern;
  request.outDir = options.outDir.string();
  request.method = method ? method->shortName : "sheet";
  request.number = method ? std::to_string(method->number) : "sheet";
  request.replace = options.overwrite;
  std::vector<PlannedOutput> jobs;
  if (!PlanOutputs(request, &jobs, &error)) return Refused(kExitUsage, error);
  observer.Planned(jobs.size());

  const unsigned threads =
      options.jobs > 0 ? static_cast<unsigned>(options.jobs) : HardwareThreads();
  FolderMaker folders;
  // A single contact sheet has its methods run side by side instead.
  const Run run{options, *module.object.get(), module.methods, method,
                jobs.size() == 1 ? threads : 1, observer, folders};
  RunResult result;
  result.files.resize(jobs.size());
  ParallelFor(jobs.size(), threads, [&](std::size_t index) {
    FileResult& file = result.files[index];
    try {
      ProcessFile(run, jobs[index], &file);
    } catch (const std::exception& e) {  // out of memory, an unusable file name
      file.outcome = FileOutcome::kFailed;
      file.message = ShownInput(jobs[index].input) + ": " + e.what();
    }
    observer.Finished(file);
  });

  std::size_t failures = 0, kept = 0;
  for (const FileResult& file : result.files) {
    failures += file.outcome == FileOutcome::kFailed;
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
  result.status = failures > 0 ? kExitFileFailed : kept > 0 ? kExitKept : kExitOk;
  return result;
}

}  // namespace

std::string ShownInput(const fs::path& input) {
  return input.empty() ? "built-in sample" : input == kStandardStream ? "standard input"
                                                                        : input.string();
}

std::unique_ptr<LoadedModule> LoadModule(const fs::path& path, std::string* error) {
  auto loaded = std::make_unique<LoadedModule>();
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  loaded->path = ec ? path : absolute;
  loaded->module = PluginModule::Load(loaded->path.string(), error);
  if (!loaded->module) return nullptr;
  loaded->object = CreateObject(*loaded->module);
  if (!loaded->object) {
    // Built up in steps: GCC 12 warns wrongly (-Wrestrict) about "'" + string.
    std::string message = "'";
    message += loaded->path.string();
    message += "': Create_Plugin returned no plug-in object";
    *error = message;
    return nullptr;
  }
  loaded->methods = MethodsOf(*loaded->object.get());
  return loaded;
}

RunResult ProcessFiles(const LoadedModule& module, const FileOptions& options,
                       FileObserver* observer) {
  Observer serial(observer);
  try {
    return ProcessPlanned(module, options, serial);
  } catch (const std::exception& e) {  // out of memory while planning, say
    return Refused(kExitFileFailed, e.what());
  }
}

}  // namespace wbhost
