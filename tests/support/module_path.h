// Which module file the test programs load.
#pragma once

#include <cstdlib>
#include <string>

namespace wbtest {

// The module this program was built with (WB_MODULE_PATH), or the one named by
// the environment variable WB_MODULE. On Windows the built module is loaded by
// file name alone, as the host application loads it: the system looks in the
// program's own folder first, and the build puts the DLL beside the programs.
inline std::string ModulePath() {
  if (const char* path = std::getenv("WB_MODULE")) return path;
  std::string path = WB_MODULE_PATH;
#if defined(_WIN32)
  path = path.substr(path.find_last_of("/\\") + 1);
#endif
  return path;
}

}  // namespace wbtest
