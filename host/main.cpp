// wb_host: white-balances image files through the plug-in module, loading it
// the way the host application does, one file or many, by one method or as a
// contact sheet of all of them.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "host/command_line.h"
#include "host/file_pipeline.h"
#include "host/output_names.h"
#include "host/plugin_loader.h"
#include "host/reporter.h"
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

  std::string moduleError;
  const std::unique_ptr<LoadedModule> module = LoadModule(
      options.modulePath.empty() ? fs::path(DefaultModulePath(ProgramDirectory(argv[0]).string()))
                                 : fs::path(options.modulePath),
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

  FileOptions request;
  request.inputs.assign(options.inputs.begin(), options.inputs.end());
  request.method = options.method.value_or("");
  request.output = options.output;
  request.outDir = options.outDir;
  request.overwrite = options.overwrite;
  request.quality = options.quality;
  request.streamFormat = streamFormat;
  request.jobs = options.jobs;
  request.tile = options.tile;
  Reporter reporter(options.quiet, options.output == kStandardStream, IsTerminal(stderr));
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
    if (result.status == kExitUsage) {
      std::fputs("Try 'wb_host --help' for more information.\n", stderr);
    }
  }
  for (const std::string& line : result.summary) PrintError(line);
  return result.status;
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
