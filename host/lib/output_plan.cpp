#include "host/lib/output_plan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <map>
#include <tuple>

#include "host/lib/image.h"
#include "host/codecs/image_codec.h"
#include "host/lib/output_names.h"
#include "host/lib/paths.h"
#include "host/lib/safe_output.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace wbhost {
namespace {

namespace fs = std::filesystem;

// A file itself, whatever the path that names it: device and inode (volume
// and file index on Windows).
struct FileId {
  unsigned long long device = 0;
  unsigned long long index = 0;
  bool operator<(const FileId& other) const {
    return std::tie(device, index) < std::tie(other.device, other.index);
  }
  std::string Text() const { return std::to_string(device) + ":" + std::to_string(index); }
};

#if defined(_WIN32)

bool IdentifyHandle(HANDLE handle, FileId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return false;
  id->device = info.dwVolumeSerialNumber;
  id->index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// The file a path names, links followed; false when there is none.
bool IdentifyPath(const std::string& path, FileId* id) {
  const HANDLE handle = CreateFileW(PathOf(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = IdentifyHandle(handle, id);
  CloseHandle(handle);
  return known;
}

// The file behind a standard stream, when it is a disk file.
bool IdentifyStream(int fd, FileId* id) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  return GetFileType(handle) == FILE_TYPE_DISK && IdentifyHandle(handle, id);
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(PathOf(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

#else

bool IdentifyPath(const std::string& path, FileId* id) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  id->device = static_cast<unsigned long long>(info.st_dev);
  id->index = static_cast<unsigned long long>(info.st_ino);
  return true;
}

bool IdentifyStream(int fd, FileId* id) {
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  id->device = static_cast<unsigned long long>(info.st_dev);
  id->index = static_cast<unsigned long long>(info.st_ino);
  return true;
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

#endif

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;

std::string Shown(const std::string& input) {
  if (input.empty()) return "the built-in sample";
  if (input == "-") return "standard input";
  return "'" + input + "'";
}

// What two outputs are compared by: the file when it exists, else the folder
// (as a file) and the name in it, else the path as written, made absolute.
std::string OutputKey(const std::string& output) {
  FileId id;
  if (IdentifyPath(output, &id)) return "file " + id.Text();
  const fs::path path = PathOf(output);
  const std::string folder = path.has_parent_path() ? TextOf(path.parent_path()) : ".";
  if (IdentifyPath(folder, &id)) return "in " + id.Text() + " " + TextOf(path.filename());
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(path, ec);
  return "path " + (ec ? output : TextOf(canonical));
}

// A folder's image files: named with the extension of a format read, not
// hidden.
bool IsImageFileName(const fs::path& name) {
  const std::string text = TextOf(name);
  if (text.empty() || text[0] == '.') return false;
  std::string ext = FileExtension(text);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::vector<std::string>& readable = codec::ReadableExtensions();
  return std::find(readable.begin(), readable.end(), ext) != readable.end();
}

// Why an output name names no format written: a format only read (GIF,
// HEIF...), or none.
std::string NotWritten(const std::string& output) {
  std::string ext = FileExtension(output);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::vector<std::string>& readable = codec::ReadableExtensions();
  if (std::find(readable.begin(), readable.end(), ext) == readable.end()) {
    return "output '" + output + "' has no image extension (" + WritableExtensions() + ")";
  }
  std::string name = ext;
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "output '" + output + "': " + name + " is read but not written; use " +
         WritableExtensions() + (ext == "gif" ? " (.webp keeps an animation's frames)" : "");
}

// The folder beside an input folder that takes its outputs: FOLDER-METHOD,
// written relative when the input is; "" when the folder has nothing beside
// it (a root).
std::string SiblingFolder(const std::string& folder, const std::string& method) {
  fs::path path = PathOf(folder).lexically_normal();
  if (!path.has_filename()) path = path.parent_path();  // "photos/" -> "photos"
  if (path.empty() || path.filename() == "." || path.filename() == "..") {
    std::error_code ec;
    path = fs::absolute(PathOf(folder), ec).lexically_normal();
    if (ec) return "";
    if (!path.has_filename()) path = path.parent_path();
  }
  if (!path.has_filename() || path.filename() == "..") return "";
  return TextOf(path.parent_path() / PathOf(TextOf(path.filename()) + "-" + method));
}

// One input file, and the input folder it was found in ("" for a file named
// on the command line).
struct InputFile {
  std::string path;
  std::string folder;
};

}  // namespace

bool ImageFilesIn(const std::string& folder, std::vector<std::string>* files,
                  std::string* error) {
  files->clear();
  std::error_code ec;
  fs::directory_iterator it(PathOf(folder), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    if (IsImageFileName(it->path().filename()) && it->is_regular_file(typeError)) {
      files->push_back(TextOf(it->path()));
    }
  }
  if (ec) {
    *error = "cannot list the folder '" + folder + "': " + ec.message();
    return false;
  }
  std::sort(files->begin(), files->end());
  return true;
}

namespace {

// Folders stand for their image files: every input file, each with the input
// folder it was found in, and the folders given. False with *error set for
// a folder that cannot be listed or holds no image file, or for more inputs
// than a single -o name can take.
bool ExpandInputs(const OutputRequest& request, const std::string& pattern,
                  std::vector<InputFile>* inputs, std::vector<std::string>* inputFolders,
                  std::string* error) {
  for (const std::string& input : request.inputs) {
    if (input.empty() || input == "-" || !IsFolder(input)) {
      inputs->push_back({input, ""});
      continue;
    }
    std::vector<std::string> files;
    if (!ImageFilesIn(input, &files, error)) return false;
    if (files.empty()) {
      *error = "the folder '" + input + "' holds no image files (folders inside it are not walked)";
      return false;
    }
    inputFolders->push_back(input);
    for (const std::string& file : files) inputs->push_back({file, input});
  }
  if (request.inputs.empty()) inputs->push_back({"", ""});
  if (inputs->size() > 1 && !request.pattern.empty() && !IsPattern(pattern)) {
    *error = (pattern == "-" ? std::string("standard output takes one image")
                             : "-o names one file") +
             " but " + std::to_string(inputs->size()) + " inputs were given" +
             (inputFolders->empty() ? "" : " (counting the files in the folders)") +
             (pattern == "-" ? "" : "; use a pattern with {name} or -d");
    return false;
  }
  return true;
}

// The fields of the output name for one input.
NameFields FieldsFor(const OutputRequest& request, const std::string& input) {
  NameFields fields;
  fields.name = input.empty() ? "sample" : input == "-" ? "stdin" : FileStem(input);
  fields.method = request.method;
  fields.number = request.number;
  FileFormat format;
  const bool writable = !input.empty() && input != "-" && FormatFromFileName(input, &format);
  // An input whose own format is not written goes to PNG, or to WebP when
  // it is an animation that PNG cannot hold.
  fields.ext = kFallbackExtension;
  if (writable) {
    fields.ext = FileExtension(input);
  } else if (!input.empty() && input != "-" && IsAnimatedGif(input)) {
    fields.ext = kAnimationExtension;
  }
  return fields;
}

// Names one input's output, and the folder to make for it. -d puts outputs
// in its folder (madeFolder, as it appears in a joined path); without -d and
// -o they go beside the input, or for a folder's files into the folder
// beside it. False with *error set when the name cannot be used.
bool NameOutput(const OutputRequest& request, const std::string& pattern,
                const std::string& madeFolder, const InputFile& in, PlannedOutput* out,
                std::string* error) {
  const bool named = !request.pattern.empty();
  const std::string& input = in.path;
  out->input = input;
  if (named && pattern == "-") {
    out->output = "-";
    return true;
  }
  std::string folder;
  if (!request.outDir.empty()) {
    folder = request.outDir;
    out->folderToMake = madeFolder;
  } else if (!named && !in.folder.empty()) {
    folder = SiblingFolder(in.folder, request.method);
    if (folder.empty()) {
      *error = "the outputs of the folder '" + in.folder +
               "' have no folder beside it to go to: give -d";
      return false;
    }
    out->folderToMake = FolderOf(JoinPath(folder, "x"));
  } else if (!named && !input.empty() && input != "-") {
    folder = FolderOf(input);
  }
  out->output = JoinPath(folder, ExpandPattern(pattern, FieldsFor(request, input)));
  FileFormat format;
  if (!FormatFromFileName(out->output, &format)) {
    *error = NotWritten(out->output);
    return false;
  }
  const std::string outputFolder = FolderOf(out->output);
  if (!outputFolder.empty() && outputFolder != out->folderToMake && !IsFolder(outputFolder)) {
    *error = "the output folder '" + outputFolder + "' of '" + out->output +
             "' does not exist (wb_host makes no folder for -o; -d makes its own)";
    return false;
  }
  if (outputFolder != out->folderToMake) out->folderToMake.clear();
  return true;
}

// No output goes into a folder given as an input: the next run over that
// folder would take it for an input.
bool CheckOutsideInputFolders(const std::vector<PlannedOutput>& plan,
                              const std::vector<std::string>& inputFolders, std::string* error) {
  std::map<FileId, std::string> folderIds;
  for (const std::string& folder : inputFolders) {
    FileId id;
    if (IdentifyPath(folder, &id)) folderIds.emplace(id, folder);
  }
  for (const PlannedOutput& out : plan) {
    if (out.output == "-" || folderIds.empty()) continue;
    const std::string parent = FolderOf(out.output);
    FileId id;
    if (!IdentifyPath(parent.empty() ? "." : parent, &id)) continue;
    if (const auto match = folderIds.find(id); match != folderIds.end()) {
      *error = "'" + out.output + "' would go into the input folder '" + match->second +
               "', where a later run over that folder would take it for an input; " +
               "choose another folder with -d or -o";
      return false;
    }
  }
  return true;
}

// No output may be an input, under whatever name: the inputs' files, then
// each output's file (if there is one yet) looked up among them.
bool CheckNoOutputIsAnInput(const std::vector<InputFile>& inputs,
                            const std::vector<PlannedOutput>& plan, std::string* error) {
  std::map<FileId, std::string> inputFiles;
  for (const InputFile& in : inputs) {
    const std::string& input = in.path;
    FileId id;
    if (input == "-" ? IdentifyStream(kStandardInput, &id)
                     : !input.empty() && IdentifyPath(input, &id)) {
      inputFiles.emplace(id, input);
    }
  }
  for (const PlannedOutput& out : plan) {
    FileId id;
    const bool exists = out.output == "-" ? IdentifyStream(kStandardOutput, &id)
                                          : IdentifyPath(out.output, &id);
    if (!exists) continue;
    if (const auto match = inputFiles.find(id); match != inputFiles.end()) {
      const std::string& input = match->second;
      const std::string target = out.output == "-" ? "standard output" : "'" + out.output + "'";
      std::string what = out.output == input ? target + " is an input of this run"
                                             : target + " is the input " + Shown(input) +
                                                   " under another name";
      if (out.input != input) what += " and would take the output of " + Shown(out.input);
      *error = what + "; wb_host never writes over an input, whatever the flags: " +
               "choose another output name";
      return false;
    }
  }
  return true;
}

// No two inputs may share an output.
bool CheckOutputsDiffer(const std::vector<PlannedOutput>& plan, std::string* error) {
  std::map<std::string, std::size_t> writers;  // OutputKey -> index in plan
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const PlannedOutput& out = plan[i];
    if (out.output == "-") continue;
    if (auto [at, fresh] = writers.emplace(OutputKey(out.output), i); !fresh) {
      *error = Shown(plan[at->second].input) + " and " + Shown(out.input) +
               " would both be written to '" + out.output + "'";
      return false;
    }
  }
  return true;
}

// What is at each output's name already: a folder blocks it, a file is
// replaced only when asked for, else kept.
void MarkExisting(bool replace, std::vector<PlannedOutput>* plan) {
  for (PlannedOutput& out : *plan) {
    if (out.output == "-" || !PathExists(out.output)) continue;
    if (IsFolder(out.output)) {
      out.state = PlannedState::kBlocked;
      out.why = out.output + ": cannot write (a folder of that name is in the way)";
    } else if (replace) {
      out.state = PlannedState::kReplace;
    } else {
      out.state = PlannedState::kKept;
      out.why = KeptMessage(out.output);
    }
  }
}

}  // namespace

bool PlanOutputs(const OutputRequest& request, std::vector<PlannedOutput>* plan,
                 std::string* error) {
  plan->clear();
  const bool named = !request.pattern.empty();
  const std::string pattern = named ? request.pattern : kDefaultOutputPattern;
  if (!request.outDir.empty() && named && pattern != "-" &&
      (PathOf(pattern).has_root_directory() || PathOf(pattern).has_root_name())) {
    *error = "-d puts outputs in '" + request.outDir + "' but -o '" + pattern +
             "' names an absolute path: give one of them";
    return false;
  }
  std::vector<InputFile> inputs;
  std::vector<std::string> inputFolders;
  if (!ExpandInputs(request, pattern, &inputs, &inputFolders, error)) return false;
  const std::string madeFolder =
      request.outDir.empty() ? "" : FolderOf(JoinPath(request.outDir, "x"));
  for (const InputFile& in : inputs) {
    PlannedOutput out;
    if (!NameOutput(request, pattern, madeFolder, in, &out, error)) return false;
    plan->push_back(out);
  }
  if (!CheckOutsideInputFolders(*plan, inputFolders, error) ||
      !CheckNoOutputIsAnInput(inputs, *plan, error) || !CheckOutputsDiffer(*plan, error)) {
    return false;
  }
  MarkExisting(request.replace, plan);
  return true;
}

}  // namespace wbhost
