/*
 * Checks how a command line uses "-" for the standard streams and picks the format of an image
 * written to standard output. CheckStreams runs before anything is read: it may turn an empty
 * output into "-", parse --format, and reject combinations that cannot work. StreamFormat is then
 * called per image with the format CheckStreams parsed.
 */
#include "host/lib/streams.h"

#include <algorithm>

#include "host/codecs/image_codec.h"

namespace wbhost {

bool CheckStreams(const std::vector<std::filesystem::path>& inputs, bool stdoutIsTerminal,
                  const std::string& formatName, std::filesystem::path* output,
                  std::optional<FileFormat>* format, std::string* error) {
  const std::filesystem::path stream = kStandardStream;
  const auto fromStdin = std::count(inputs.begin(), inputs.end(), stream);
  if (fromStdin > 1) {
    *error = "standard input ('-') can be read only once";
    return false;
  }
  // A single "-" input with no -o makes the run a filter: "wb_host -" writes to standard output.
  if (fromStdin == 1 && output->empty()) *output = stream;
  const bool toStdout = *output == stream;
  if (!formatName.empty()) {
    if (!toStdout) {
      *error = "--format is for standard output (-o -); a file's format comes from its extension";
      return false;
    }
    // "png" or ".png", as the extension is written.
    const std::string name = formatName[0] == '.' ? formatName.substr(1) : formatName;
    FileFormat f;
    if (!FormatFromName(name, &f)) {
      *error = "unknown output format '" + formatName + "' (use " + WritableExtensions() + ")";
      return false;
    }
    *format = f;
  }
  // For example, "a.png b.png -o -" gives two inputs for one stream and is refused.
  if (toStdout && inputs.size() > 1) {
    *error = "standard output takes one image, but " + std::to_string(inputs.size()) +
             " inputs were given";
    return false;
  }
  if (toStdout && stdoutIsTerminal) {
    *error = "not writing image data to a terminal: redirect standard output or give -o FILE";
    return false;
  }
  return true;
}

FileFormat StreamFormat(const std::optional<FileFormat>& asked, const Image& input) {
  if (asked) return *asked;
  // An image with no file information, the built-in sample, goes out as PNG.
  if (!input.file) return FileFormat::kPng;
  // An animation read from a format not written (GIF) goes on as WebP.
  const Pages& pages = input.file->pages;
  // WebP is chosen only when the input's own format cannot hold its pages, WebP can, and the codec
  // writes WebP; otherwise the input's format is returned as it is.
  if (!codec::PagesProblem(pages, input.file->format).empty() &&
      codec::PagesProblem(pages, FileFormat::kWebp).empty() && codec::Writes(FileFormat::kWebp)) {
    return FileFormat::kWebp;
  }
  return input.file->format;
}

}  // namespace wbhost
