// wb_host: white-balances image files through the plug-in module, loading it
// the way the host application does, one file or many, by one method or as a
// contact sheet of all of them.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/command_line.h"
#include "whitebalance/host.h"
#include "host/cli/reporter.h"
#include "host/cli/terminal_text.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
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
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  if (n > 0 && n < MAX_PATH) self = std::wstring(buffer, n);
#else
  std::error_code ec;
  const fs::path link = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) self = link;
#endif
  return self.has_parent_path() ? self.parent_path() : fs::path(".");
}

#if defined(_WIN32)
// The command line's arguments in UTF-8; empty if it cannot be read.
std::vector<std::string> WideArguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 0; i < count; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), n, nullptr, nullptr);
    text.pop_back();  // the terminating NUL
    arguments.push_back(text);
  }
  LocalFree(wide);
  return arguments;
}
#endif

bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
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
  Request& request = options.request;
  if (!request.method.empty() && options.sheet) {
    return UsageError("-m picks one method and --sheet shows them all: give one of them");
  }
  if (!CheckStreams(request.inputs, IsTerminal(stdout), options.format, &request.output,
                    &request.streamFormat, &error)) {
    return UsageError(error);
  }

  // Checked before the module is loaded: a wrong command line is refused as
  // such whatever the module.
  if (const std::string why = CheckRequest(request); !why.empty()) return UsageError(why);

  std::string moduleError;
  const std::unique_ptr<LoadedModule> module = LoadModule(
      options.modulePath.empty() ? DefaultModulePath(ProgramDirectory(argv[0]))
                                 : PathOf(options.modulePath),
      &moduleError);
  if (!module) {
    PrintError(moduleError);
    return kExitModule;
  }
  if (options.list) {
    std::printf("%s: %s\n%s", module->module->GetPluginName(), module->object->GetDescription(),
                DescribeMethods(module->methods).c_str());
    return kExitOk;
  }

  // Before any thread: the image library's start touches the environment.
  StartImageLibrary();
  Reporter reporter(options.quiet, request.output == fs::path(kStandardStream),
                    IsTerminal(stderr));
  const RunResult result = ProcessFiles(*module, request, &reporter);
  reporter.Finish();
  if (!result.refusal.empty()) {
    // The first line as an error, any further ones (a list) as they are.
    std::size_t end = result.refusal.find('\n');
    PrintError(result.refusal.substr(0, end));
    while (end != std::string::npos && end + 1 < result.refusal.size()) {
      const std::size_t start = end + 1;
      end = result.refusal.find('\n', start);
      std::fprintf(stderr, "%s\n", Escaped(result.refusal.substr(start, end - start)).c_str());
    }
    if (result.status == RunStatus::kRefused) {
      std::fputs("Try 'wb_host --help' for more information.\n", stderr);
    }
  }
  for (const std::string& line : result.summary) PrintError(line);
  return ExitStatus(result.status);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: an interrupt removes the temporary files.
  InstallInterruptCleanup();
  try {
#if defined(_WIN32)
    // The arguments as typed, in UTF-16, made UTF-8: the ANSI ones that
    // argv holds lose every character outside the code page.
    std::vector<std::string> arguments = WideArguments();
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    if (!arguments.empty()) return Main(static_cast<int>(arguments.size()), pointers.data());
#endif
    return Main(argc, argv);
  } catch (const std::exception& e) {
    PrintError(e.what());
    return kExitFileFailed;
  }
}
