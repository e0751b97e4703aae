// What wb_host prints as its files are done: each result, note and error on
// its own line, and a progress line on a terminal, never mixed up.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "whitebalance/host.h"

namespace wbhost {

// Prints "wb_host: <message>" on standard error, control characters escaped.
void PrintError(const std::string& message);

class Reporter : public FileObserver {
 public:
  // quiet: only errors. toStderr: standard output carries an image, so
  // results go to standard error. progress: show "[done/total] name" on
  // standard error while files are left (only on a terminal).
  Reporter(bool quiet, bool toStderr, bool progress)
      : quiet_(quiet), toStderr_(toStderr), progress_(progress && !quiet) {}

  void Planned(std::size_t count) override;
  void Started(const FileResult& file) override;
  // Its notes, then the written line (standard output) or the error.
  void Finished(const FileResult& file) override;
  // Clears the progress line for good.
  void Finish();

 private:
  void ShowProgress();
  void ClearProgress();

  bool quiet_;
  bool toStderr_;
  bool progress_;
  std::size_t total_ = 0;
  std::size_t done_ = 0;
  std::size_t shown_ = 0;
  std::string current_;
};

}  // namespace wbhost
