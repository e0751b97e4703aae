// wb_host's command line: its options, their help text, and the parser.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "whitebalance/host.h"  // the exit statuses, the numbers' ranges

namespace wbhost {

// The command line, parsed: the library's request, and what only the
// command line has.
struct Options {
  Request request;  // inputs, -m, -o, -d, -y, -q, -j, --tile
  bool sheet = false;
  std::string format;  // for standard output; empty: the input's
  std::string modulePath;
  bool list = false;
  bool quiet = false;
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
