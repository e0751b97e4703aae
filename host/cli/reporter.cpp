/*
 * Reports each file's result and keeps a one-line "[done/total] file" counter on stderr. Planned
 * sets the total, Started records the current file and redraws the counter, and Finished erases
 * it, prints notes and the result, then redraws it. The counter is overwritten in place with '\r',
 * so other stderr output goes only after ClearProgress.
 */
#include "host/cli/reporter.h"

#include <cstring>

#include "host/cli/terminal_text.h"

namespace wbhost {

void PrintError(const std::string& message) {
  std::fprintf(stderr, "wb_host: %s\n", Escaped(message).c_str());
}

void Reporter::Planned(std::size_t count) {
  total_ = count;
  // With one file or none, no counter is shown.
  if (total_ < 2) progress_ = false;
}

void Reporter::Started(const FileResult& file) {
  current_ = Escaped(ShownInput(file.input));
  ShowProgress();
}

void Reporter::Finished(const FileResult& file) {
  ++done_;
  ClearProgress();
  if (!quiet_) {
    for (const std::string& note : file.notes) {
      std::fprintf(stderr, "wb_host: note: %s\n", Escaped(note).c_str());
    }
  }
  if (file.outcome == FileOutcome::kWritten) {
    // When the image itself goes to standard output, messages go to stderr instead so they stay
    // out of the data.
    std::FILE* out = toStderr_ ? stderr : stdout;
    if (!quiet_) std::fprintf(out, "%s\n", Escaped(file.message).c_str());
    std::fflush(out);
  } else {
    PrintError(file.message);
  }
  ShowProgress();
}

void Reporter::Finish() {
  ClearProgress();
  progress_ = false;
}

// "[done/total] the file most recently started", while any is left.
void Reporter::ShowProgress() {
  if (!progress_ || done_ == total_) return;
  ClearProgress();
  char line[512];
  // Long names are cut to fit 511 characters; shown_ counts what was actually printed.
  std::snprintf(line, sizeof line, "[%zu/%zu] %s", done_, total_, current_.c_str());
  std::fputs(line, stderr);
  shown_ = std::strlen(line);
  std::fflush(stderr);
}

void Reporter::ClearProgress() {
  if (shown_ == 0) return;
  // Writes shown_ spaces between two '\r' characters, leaving the cursor at the start of a blank
  // line.
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown_), "");
  shown_ = 0;
}

}  // namespace wbhost
