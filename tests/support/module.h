// The plug-in module under test, loaded once by path as the host loads it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "host/plugin_loader.h"

namespace wbtest {

// The module this test binary was built with (WB_MODULE_PATH), or the one
// named by the environment variable WB_MODULE.
inline wbhost::PluginModule& LoadedModule() {
  static std::unique_ptr<wbhost::PluginModule> module = [] {
    const char* path = std::getenv("WB_MODULE");
    std::string error;
    auto loaded = wbhost::PluginModule::Load(path != nullptr ? path : WB_MODULE_PATH, &error);
    if (!loaded) {
      ADD_FAILURE() << error;
      std::abort();
    }
    return loaded;
  }();
  return *module;
}

}  // namespace wbtest
