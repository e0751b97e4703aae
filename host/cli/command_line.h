// wb_host's command line: its options, their help text, and the parser.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/lib/file_pipeline.h"  // the exit statuses

namespace wbhost {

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
