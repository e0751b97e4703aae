// Writing output files so that nothing the user had is lost: every output is
// written under a temporary name beside its real one and renamed into place
// when complete, an existing file is replaced only when asked, and an
// interrupt (SIGINT, SIGTERM, SIGHUP, SIGQUIT; Ctrl-C on Windows) removes the
// temporary files before the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wbhost {

// Call first thing in main, before any thread starts: from then on an
// interrupt removes every temporary file of an OutputFile not yet committed
// and then ends the process as the signal would have (a shell sees 130 for
// Ctrl-C). Signals ignored when the program started stay ignored.
void InstallInterruptCleanup();

enum class WriteResult {
  kWritten,  // the file is in place, whole
  kExists,   // a file of that name exists and `replace` was false: it is kept
  kFailed,   // nothing was written; *error says why
};

// A file being written: a temporary file beside `path` (same folder, so the
// rename cannot cross file systems), removed again unless Commit succeeds.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file (a new one, never an existing file). False,
  // with *error set to "<path>: cannot write (<cause>)", when it cannot.
  bool Open(const std::string& path, std::string* error);

  // Appends bytes to the temporary file.
  bool Write(const void* data, std::size_t size, std::string* error);

  // Closes the temporary file and gives it its real name. Without `replace`
  // an existing file of that name is never replaced (kExists); the check and
  // the rename are one step where the file system allows it.
  WriteResult Commit(bool replace, std::string* error);

  const std::string& TempPath() const { return temp_; }

 private:
  void Discard();

  std::string path_;
  std::string temp_;
  int fd_ = -1;
};

// Open, Write and Commit in one call.
WriteResult WriteFileSafely(const std::string& path, const std::vector<std::uint8_t>& bytes,
                            bool replace, std::string* error);

// The report for an output that exists and is kept.
std::string KeptMessage(const std::string& path);

// True when something (a file, a folder, a link, even a dangling one) is
// already at `path`.
bool PathExists(const std::string& path);

}  // namespace wbhost
