#include "host/output_plan.h"

#include <filesystem>
#include <map>
#include <tuple>

#include "host/image.h"
#include "host/output_names.h"
#include "host/safe_output.h"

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
  const HANDLE handle = CreateFileA(path.c_str(), 0,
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
  const DWORD attributes = GetFileAttributesA(path.c_str());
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
  const fs::path path(output);
  const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
  if (IdentifyPath(folder, &id)) return "in " + id.Text() + " " + path.filename().string();
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(path, ec);
  return "path " + (ec ? output : canonical.string());
}

}  // namespace

bool PlanOutputs(const OutputRequest& request, std::vector<PlannedOutput>* plan,
                 std::string* error) {
  plan->clear();
  const std::vector<std::string> inputs =
      request.inputs.empty() ? std::vector<std::string>{""} : request.inputs;
  const bool named = !request.pattern.empty();
  const std::string pattern = named ? request.pattern : kDefaultOutputPattern;
  // The folder that -d makes, as it appears in a joined path.
  const std::string madeFolder =
      request.outDir.empty() ? "" : fs::path(JoinPath(request.outDir, "x")).parent_path().string();

  for (const std::string& input : inputs) {
    NameFields fields;
    fields.name = input.empty() ? "sample" : input == "-" ? "stdin" : FileStem(input);
    fields.method = request.method;
    fields.number = request.number;
    FileFormat format;
    const bool writable = !input.empty() && input != "-" && FormatFromFileName(input, &format);
    fields.ext = writable ? FileExtension(input) : kFallbackExtension;
    PlannedOutput out;
    out.input = input;
    if (named && pattern == "-") {
      out.output = "-";
      plan->push_back(out);
      continue;
    }
    // -d puts outputs in its folder; without -d and -o they go beside the input.
    const std::string folder = !request.outDir.empty() ? request.outDir
                               : named || input.empty() || input == "-" ? ""
                                                                        : FolderOf(input);
    out.output = JoinPath(folder, ExpandPattern(pattern, fields));
    if (!FormatFromFileName(out.output, &format)) {
      *error = "output '" + out.output + "' has no image extension (" + WritableExtensions() + ")";
      return false;
    }
    const std::string outputFolder = fs::path(out.output).parent_path().string();
    if (!outputFolder.empty() && outputFolder != madeFolder && !IsFolder(outputFolder)) {
      *error = "the output folder '" + outputFolder + "' of '" + out.output +
               "' does not exist (wb_host makes no folder for -o; -d makes its own)";
      return false;
    }
    plan->push_back(out);
  }

  // No output may be an input, under whatever name: the inputs' files, then
  // each output's file (if there is one yet) looked up among them.
  std::map<FileId, std::string> inputFiles;
  for (const std::string& input : inputs) {
    FileId id;
    if (input == "-" ? IdentifyStream(kStandardInput, &id)
                     : !input.empty() && IdentifyPath(input, &id)) {
      inputFiles.emplace(id, input);
    }
  }
  for (const PlannedOutput& out : *plan) {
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

  // No two inputs may share an output.
  std::map<std::string, std::size_t> writers;  // OutputKey -> index in *plan
  for (std::size_t i = 0; i < plan->size(); ++i) {
    const PlannedOutput& out = (*plan)[i];
    if (out.output == "-") continue;
    if (auto [at, fresh] = writers.emplace(OutputKey(out.output), i); !fresh) {
      *error = Shown((*plan)[at->second].input) + " and " + Shown(out.input) +
               " would both be written to '" + out.output + "'";
      return false;
    }
  }

  // What is at each output's name already.
  for (PlannedOutput& out : *plan) {
    if (out.output == "-" || !PathExists(out.output)) continue;
    if (IsFolder(out.output)) {
      out.state = OutputState::kBlocked;
      out.why = out.output + ": cannot write (a folder of that name is in the way)";
    } else if (request.replace) {
      out.state = OutputState::kReplace;
    } else {
      out.state = OutputState::kKept;
      out.why = KeptMessage(out.output);
    }
  }
  return true;
}

}  // namespace wbhost
