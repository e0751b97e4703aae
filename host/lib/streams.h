// Standard input and output as image files: "-" as an input reads the image
// from standard input, "-o -" writes the result to standard output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/lib/image.h"

namespace wbhost {

// Checks the command line's use of the standard streams and settles the
// output: "-" among the inputs with no -o sends the result to standard output
// (as a filter does), and --format (only for standard output) is parsed into
// *format. An image is never written to a terminal. False with *error set
// when the combination cannot work.
bool CheckStreams(const std::vector<std::filesystem::path>& inputs, bool stdoutIsTerminal,
                  const std::string& formatName, std::filesystem::path* output,
                  std::optional<FileFormat>* format, std::string* error);

// The format written to standard output: the one asked for, else the input
// file's own (PNG for the built-in sample and for formats not written, WebP
// for an animation in a format not written).
FileFormat StreamFormat(const std::optional<FileFormat>& asked, const Image& input);

// Writes a file's bytes to standard output (in binary mode on Windows).
// False with *error set ("standard output: cannot write (...)") when it
// cannot.
bool WriteStandardOutput(const std::vector<std::uint8_t>& bytes, std::string* error);

}  // namespace wbhost
