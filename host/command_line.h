// wb_host's command line: its options, their help text, and the parser.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wbhost {

// Exit statuses (README and --help list them).
constexpr int kExitOk = 0;
constexpr int kExitFileFailed = 1;  // some input could not be read or some output written
constexpr int kExitUsage = 2;       // the command line is wrong; nothing was done
constexpr int kExitModule = 3;      // the plug-in module cannot be loaded or used
constexpr int kExitKept = 4;        // some outputs existed and were kept; nothing failed

struct Options {
  std::vector<std::string> inputs;  // files and folders; empty: the built-in sample
  std::optional<std::string> method;
  bool sheet = false;
  std::string output;
  std::string outDir;
  int quality = 92;
  std::string format;  // for standard output; empty: the input's
  int jobs = 0;        // 0: one per processor
  int tile = 0;        // 0: the contact sheet's default
  std::string modulePath;
  bool list = false;
  bool quiet = false;
  bool overwrite = false;
  bool help = false;
  bool version = false;
};

// The full --help text.
extern const char kUsage[];

// Parses argv (getopt_long: bundled short options such as -ym 3, values
// joined as -j2 or --jobs=2, long options abbreviated while unambiguous,
// options anywhere among the inputs, "--" ending the options). Returns the
// options, or nothing with *error set to the message for a usage error.
std::optional<Options> ParseCommandLine(int argc, char** argv, std::string* error);

// Prints "wb_host: <message>" and the hint to try --help; returns kExitUsage.
int UsageError(const std::string& message);

}  // namespace wbhost
