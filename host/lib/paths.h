// File names in the host. Names travel as text (std::string): UTF-8 on
// Windows, where the command line is read in UTF-16 and turned into UTF-8,
// and the file system's own bytes elsewhere. Every call that reaches the file
// system takes a std::filesystem::path made by PathOf, so that on Windows the
// wide calls see the name itself and a name outside the ANSI code page works.
#pragma once

#include <filesystem>
#include <string>

namespace wbhost {

// The path a file name's text names.
std::filesystem::path PathOf(const std::string& text);

// A path's text, as messages and other file names use it.
std::string TextOf(const std::filesystem::path& path);

}  // namespace wbhost
