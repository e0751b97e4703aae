#include "host/lib/safe_output.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/lib/parallel.h"
#include "host/lib/paths.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#endif

namespace wbhost {
namespace {

// The temporary files that exist right now. A file is created and entered
// here, and renamed or removed and taken out, under the one lock; the
// interrupt cleanup takes the lock and never gives it back, so once it has
// run no temporary file can appear or be renamed into place.
struct Registry {
  Mutex mutex;
  std::vector<std::string> temps;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: threads may outlive main
  return *registry;
}

void Forget(Registry& registry, const std::string& temp) {
  auto& temps = registry.temps;
  temps.erase(std::remove(temps.begin(), temps.end(), temp), temps.end());
}

void RemoveFile(const std::string& path) {
#if defined(_WIN32)
  DeleteFileW(PathOf(path).c_str());
#else
  ::unlink(path.c_str());
#endif
}

// Removes every temporary file and keeps the lock for good: the process is
// about to end.
void RemoveTemporariesForGood() {
  Registry& registry = TheRegistry();
  registry.mutex.lock();
  for (const std::string& temp : registry.temps) RemoveFile(temp);
  registry.temps.clear();
}

unsigned long ProcessId() {
#if defined(_WIN32)
  return static_cast<unsigned long>(_getpid());
#else
  return static_cast<unsigned long>(getpid());
#endif
}

std::string CannotWrite(const std::string& path, const std::string& cause) {
  return path + ": cannot write (" + cause + ")";
}

#if defined(_WIN32)

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    RemoveTemporariesForGood();
  }
  return FALSE;  // the default handler ends the process with its usual status
}

// Moves the finished temporary file to its real name.
WriteResult MoveIntoPlace(const std::string& temp, const std::string& path, bool replace,
                          std::string* error) {
  if (MoveFileExW(PathOf(temp).c_str(), PathOf(path).c_str(),
                  replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
    return WriteResult::kWritten;
  }
  const DWORD code = GetLastError();
  if (!replace && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)) {
    return WriteResult::kExists;
  }
  *error = CannotWrite(path, "cannot rename the temporary file, error " + std::to_string(code));
  return WriteResult::kFailed;
}

#else

WriteResult MoveIntoPlace(const std::string& temp, const std::string& path, bool replace,
                          std::string* error) {
  auto failed = [&](int code) {
    *error = CannotWrite(path, std::strerror(code));
    return WriteResult::kFailed;
  };
  if (replace) {
    return ::rename(temp.c_str(), path.c_str()) == 0 ? WriteResult::kWritten : failed(errno);
  }
#if defined(RENAME_NOREPLACE)
  // Rename unless the name is taken, in one step.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    return WriteResult::kWritten;
  }
  if (errno == EEXIST) return WriteResult::kExists;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return failed(errno);
#endif
  // A second name for the file, which fails if the name is taken, then the
  // temporary name removed.
  if (::link(temp.c_str(), path.c_str()) == 0) {
    ::unlink(temp.c_str());
    return WriteResult::kWritten;
  }
  if (errno == EEXIST) return WriteResult::kExists;
  // A file system without links: look, then rename.
  if (PathExists(path)) return WriteResult::kExists;
  return ::rename(temp.c_str(), path.c_str()) == 0 ? WriteResult::kWritten : failed(errno);
}

#endif

}  // namespace

void InstallInterruptCleanup() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  // The signals are blocked in every thread (threads started later inherit
  // the mask) and taken by one thread of ours with sigwait, so the cleanup
  // runs as ordinary code and may take the registry's lock.
  sigset_t signals;
  sigemptyset(&signals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      sigaddset(&signals, sig);
    }
  }
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int sig = 0;
    while (sigwait(&signals, &sig) != 0) {
    }
    RemoveTemporariesForGood();
    // End as the signal ends a program that does not catch it.
    ::signal(sig, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
  }).detach();
#endif
}

std::string KeptMessage(const std::string& path) {
  return path + ": already exists; kept as it is (use -y to replace it)";
}

bool PathExists(const std::string& path) {
#if defined(_WIN32)
  return GetFileAttributesW(PathOf(path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
#endif
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path, std::string* error) {
  Discard();
  static std::atomic<unsigned> counter{0};
  Registry& registry = TheRegistry();
  // A name of our own beside the target: process id and a counter, so that
  // parallel writers never share one; a name left by another program is
  // never opened, only passed over.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = path + ".tmp-" + std::to_string(ProcessId()) + "-" +
                             std::to_string(counter.fetch_add(1));
    LockGuard lock(registry.mutex);
#if defined(_WIN32)
    const int fd = _wopen(PathOf(temp).c_str(),
                          _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    if (fd < 0) {
      if (errno == EEXIST) continue;
      *error = CannotWrite(path, std::strerror(errno));
      return false;
    }
    registry.temps.push_back(temp);
    path_ = path;
    temp_ = temp;
    fd_ = fd;
    return true;
  }
  *error = CannotWrite(path, "no free temporary name beside it");
  return false;
}

bool OutputFile::Write(const void* data, std::size_t size, std::string* error) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const std::size_t chunk = std::min<std::size_t>(size, std::size_t{1} << 30);
#if defined(_WIN32)
    const int n = _write(fd_, bytes, static_cast<unsigned>(chunk));
#else
    const ssize_t n = ::write(fd_, bytes, chunk);
#endif
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = CannotWrite(path_, n < 0 ? std::strerror(errno) : "nothing written");
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

WriteResult OutputFile::Commit(bool replace, std::string* error) {
  // The bytes reach the disk before the name does, so that not even a power
  // cut can leave a short file under the real name.
#if defined(_WIN32)
  const bool synced = _commit(fd_) == 0;
  const int syncErrno = errno;
  const int closed = _close(fd_);
#else
  const bool synced = ::fsync(fd_) == 0;
  const int syncErrno = errno;
  const int closed = ::close(fd_);
#endif
  if (!synced) {
    fd_ = -1;
    *error = CannotWrite(path_, std::strerror(syncErrno));
    Discard();
    return WriteResult::kFailed;
  }
  fd_ = -1;
  if (closed != 0) {
    *error = CannotWrite(path_, std::strerror(errno));
    Discard();
    return WriteResult::kFailed;
  }
  Registry& registry = TheRegistry();
  LockGuard lock(registry.mutex);
  const WriteResult result = MoveIntoPlace(temp_, path_, replace, error);
  if (result == WriteResult::kExists) {
    *error = KeptMessage(path_);
  }
  if (result != WriteResult::kWritten) RemoveFile(temp_);
  Forget(registry, temp_);
  temp_.clear();
  return result;
}

void OutputFile::Discard() {
  if (fd_ >= 0) {
#if defined(_WIN32)
    _close(fd_);
#else
    ::close(fd_);
#endif
    fd_ = -1;
  }
  if (temp_.empty()) return;
  Registry& registry = TheRegistry();
  LockGuard lock(registry.mutex);
  RemoveFile(temp_);
  Forget(registry, temp_);
  temp_.clear();
}

WriteResult WriteFileSafely(const std::string& path, const std::vector<std::uint8_t>& bytes,
                            bool replace, std::string* error) {
  OutputFile file;
  if (!file.Open(path, error)) return WriteResult::kFailed;
  if (!file.Write(bytes.data(), bytes.size(), error)) return WriteResult::kFailed;
  return file.Commit(replace, error);
}

}  // namespace wbhost
