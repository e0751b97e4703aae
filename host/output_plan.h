// Where each input's output goes, and whether it may be written, decided for
// the whole run before any work starts: no output may be one of the run's
// inputs (the files themselves are compared, so links and other spellings of
// a path count), no two inputs may share an output, and an existing output is
// kept unless the user asks for it to be replaced.
#pragma once

#include <string>
#include <vector>

namespace wbhost {

struct OutputRequest {
  std::vector<std::string> inputs;  // "" is the built-in sample, "-" standard input
  std::string pattern;              // -o: a name or a pattern; empty: the default name
  std::string outDir;               // -d: made if missing; empty: none
  std::string method;               // {method}: the method's short name, or "sheet"
  std::string number;               // {n}: the method's number, or "sheet"
  bool replace = false;             // -y: existing outputs may be replaced
};

enum class OutputState {
  kNew,      // nothing is there yet
  kReplace,  // a file is there and the user asked for it to be replaced
  kKept,     // a file is there and is kept: the input is skipped
  kBlocked,  // something that cannot be replaced (a folder) is there
};

struct PlannedOutput {
  std::string input;
  std::string output;  // "-": standard output
  OutputState state = OutputState::kNew;
  std::string why;     // for kKept and kBlocked: the message to report
};

// Plans one output per input. False, with *error set, when the run must not
// start at all: a name without an image extension, an output folder that
// does not exist (only -d's folder is made), two inputs with one output, or
// an output that is one of the inputs.
bool PlanOutputs(const OutputRequest& request, std::vector<PlannedOutput>* plan,
                 std::string* error);

}  // namespace wbhost
