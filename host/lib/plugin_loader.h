// Loads a plug-in module at run time the way the host application does: by
// path, then its five exports by name. Works with any module that has them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "plugin/iplugin.h"

namespace wbhost {

class PluginModule {
 public:
  // Loads the module and resolves the five exports. On failure returns null
  // and says why in *error (the file cannot be loaded, or which export is
  // missing).
  static std::unique_ptr<PluginModule> Load(const std::string& path, std::string* error);
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  // Looks up any symbol by name; null when the module does not export it.
  void* FindSymbol(const char* name) const;

  CreatePluginFn Create_Plugin = nullptr;
  ReleasePluginFn Release_Plugin = nullptr;
  GetPluginIDFn GetPluginID = nullptr;
  GetPluginNameFn GetPluginName = nullptr;
  GetCategoryFn GetCategory = nullptr;

 private:
  explicit PluginModule(void* handle) : handle_(handle) {}
  void* handle_;
};

// An object made by Create_Plugin, handed back to Release_Plugin when it goes.
class PluginObject {
 public:
  PluginObject() = default;
  PluginObject(IPlugin* plugin, ReleasePluginFn release) : plugin_(plugin), release_(release) {}
  ~PluginObject() { reset(); }
  PluginObject(PluginObject&& other) noexcept
      : plugin_(other.plugin_), release_(other.release_) {
    other.plugin_ = nullptr;
  }
  PluginObject& operator=(PluginObject&& other) noexcept {
    if (this != &other) {
      reset();
      plugin_ = other.plugin_;
      release_ = other.release_;
      other.plugin_ = nullptr;
    }
    return *this;
  }
  void reset() {
    if (plugin_ != nullptr) release_(plugin_);
    plugin_ = nullptr;
  }
  IPlugin* get() const { return plugin_; }
  IPlugin* operator->() const { return plugin_; }
  explicit operator bool() const { return plugin_ != nullptr; }

 private:
  IPlugin* plugin_ = nullptr;
  ReleasePluginFn release_ = nullptr;
};

// Creates an object; empty when the module returns none.
PluginObject CreateObject(const PluginModule& module);

// The file name of the module as built beside the host program.
std::string DefaultModuleFileName();

// The module a program loads when it is not told which: the one beside the
// program (in a build folder, or copied there with it) when there is one,
// else the installed one (in the library folder the build was configured to
// install to), else the one beside the program, so that the error names it.
std::filesystem::path DefaultModulePath(const std::filesystem::path& programDirectory);

}  // namespace wbhost
