// The plug-in module under test, loaded once by path as the host loads it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "host/lib/plugin_loader.h"
#include "tests/support/module_path.h"

namespace wbtest {

// The module of ModulePath(), loaded once for the whole test program.
inline wbhost::PluginModule& LoadedModule() {
  static std::unique_ptr<wbhost::PluginModule> module = [] {
    std::string error;
    auto loaded = wbhost::PluginModule::Load(ModulePath(), &error);
    if (!loaded) {
      ADD_FAILURE() << error;
      std::abort();
    }
    return loaded;
  }();
  return *module;
}

}  // namespace wbtest
