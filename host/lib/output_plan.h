// Where each input's output goes, and whether it may be written, decided for
// the whole run before any work starts: no output may be one of the run's
// inputs (the files themselves are compared, so links and other spellings of
// a path count), no two inputs may share an output, and an existing output is
// kept unless the user asks for it to be replaced.
#pragma once

#include <string>
#include <vector>

#include "whitebalance/host.h"  // PlannedState

namespace wbhost {

struct OutputRequest {
  // Files and folders; "" is the built-in sample, "-" standard input. A
  // folder stands for the image files in it (ImageFilesIn).
  std::vector<std::string> inputs;
  std::string pattern;              // -o: a name or a pattern; empty: the default name
  std::string outDir;               // -d: made when written to; empty: none
  std::string method;               // {method}: the method's short name, or "sheet"
  std::string number;               // {n}: the method's number, or "sheet"
  bool replace = false;             // -y: existing outputs may be replaced
};

struct PlannedOutput {
  std::string input;   // a file (one named, or one found in a folder named)
  std::string output;  // "-": standard output
  // The folder that is made (with those above it) just before the output is
  // written, if it is missing: -d's, or the one beside an input folder. Empty
  // when the output's folder exists already.
  std::string folderToMake;
  PlannedState state = PlannedState::kNew;
  std::string why;     // for kKept and kBlocked: the message to report
};

// The image files of a folder: its files (links followed) whose extension
// names a format the codec reads (.png, .jpg, .jpeg, .tif, .tiff, .webp,
// .gif, .heic, .heif natively; any case), not hidden (a name starting with
// '.'), sorted by name. Folders inside it are not walked. False with *error set when the
// folder cannot be listed.
bool ImageFilesIn(const std::string& folder, std::vector<std::string>* files,
                  std::string* error);

// Plans one output per input file, a folder's files each an input. A folder's
// outputs go to -d's folder, or else (without -o) to a folder beside it
// named FOLDER-METHOD. False, with *error set, when the run must not start at
// all: a folder with no image files, -d with an absolute -o, a name without
// an image extension, an output folder that does not exist (only -d's and
// the one beside an input folder are made), two inputs with one output, an
// output that is one of the inputs, or an output that would go into a folder
// given as an input (where a later run over the folder would take it as an
// input).
bool PlanOutputs(const OutputRequest& request, std::vector<PlannedOutput>* plan,
                 std::string* error);

}  // namespace wbhost
