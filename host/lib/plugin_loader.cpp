/*
 * Loads a shared library by path, looks up five named exports into the function-pointer fields of
 * a PluginModule, and unloads the library when that module is destroyed. Load opens the library
 * and wraps the handle at once, then resolves each export through FindSymbol, stopping at the
 * first one missing. CreateObject pairs a new plug-in object with the module's release function.
 * DefaultModulePath chooses which file a program loads when it is given none.
 */
#include "host/lib/plugin_loader.h"

#include <filesystem>
#include <system_error>

#include "host/lib/paths.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace wbhost {
namespace {

void* OpenLibrary(const std::string& path, std::string* error) {
#if defined(_WIN32)
  HMODULE handle = LoadLibraryW(PathOf(path).c_str());
  if (handle == nullptr) {
    const DWORD code = GetLastError();
    char text[256] = "";
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, text, sizeof text, nullptr);
    std::string why(text, n);
    // Trailing line breaks and the final period are trimmed so that the appended error code
    // follows the text directly; when FormatMessageA finds no text it returns 0 and the word
    // "error" stands in.
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == '.')) {
      why.pop_back();
    }
    *error = "cannot load module '" + path + "': " + (why.empty() ? "error" : why) + " (error " +
             std::to_string(code) + ")";
  }
  return reinterpret_cast<void*>(handle);
#else
  // RTLD_NOW resolves every undefined symbol at load, so a module with unmet dependencies fails
  // here rather than at its first call; RTLD_LOCAL keeps its symbols from resolving references in
  // libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    *error = "cannot load module '" + path + "': " + (why ? why : "unknown error");
  }
  return handle;
#endif
}

void CloseLibrary(void* handle) {
#if defined(_WIN32)
  FreeLibrary(reinterpret_cast<HMODULE>(handle));
#else
  dlclose(handle);
#endif
}

template <typename Fn>
bool Resolve(const PluginModule& module, const char* name, Fn* out, std::string* error) {
  void* symbol = module.FindSymbol(name);
  if (symbol == nullptr) {
    *error = std::string("module does not export '") + name + "'";
    return false;
  }
  *out = reinterpret_cast<Fn>(symbol);
  return true;
}

}  // namespace

std::unique_ptr<PluginModule> PluginModule::Load(const std::string& path, std::string* error) {
  void* handle = OpenLibrary(path, error);
  if (handle == nullptr) return nullptr;
  // Wrapped before any lookup, so returning null for a missing export destroys the module and
  // closes the library.
  std::unique_ptr<PluginModule> module(new PluginModule(handle));
  // The || chain stops at the first missing export, so *error names only that one, and the path is
  // put before it: "'x.so': module does not export 'GetCategory'".
  if (!Resolve(*module, "Create_Plugin", &module->Create_Plugin, error) ||
      !Resolve(*module, "Release_Plugin", &module->Release_Plugin, error) ||
      !Resolve(*module, "GetPluginID", &module->GetPluginID, error) ||
      !Resolve(*module, "GetPluginName", &module->GetPluginName, error) ||
      !Resolve(*module, "GetCategory", &module->GetCategory, error)) {
    *error = "'" + path + "': " + *error;
    return nullptr;
  }
  return module;
}

PluginModule::~PluginModule() { CloseLibrary(handle_); }

void* PluginModule::FindSymbol(const char* name) const {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
  return dlsym(handle_, name);
#endif
}

PluginObject CreateObject(const PluginModule& module) {
  return PluginObject(module.Create_Plugin(), module.Release_Plugin);
}

std::string DefaultModuleFileName() {
#if defined(_WIN32)
  return "WhiteBalance.dll";
#else
  return "WhiteBalance.so";
#endif
}

std::filesystem::path DefaultModulePath(const std::filesystem::path& programDirectory) {
  const std::filesystem::path beside = programDirectory / PathOf(DefaultModuleFileName());
  std::error_code error;
  // The error_code overload makes an unreadable folder count as absent rather than throw.
  if (std::filesystem::exists(beside, error)) return beside;
#if defined(WB_MODULE_INSTALL_DIR)
  const std::filesystem::path installed =
      PathOf(WB_MODULE_INSTALL_DIR) / PathOf(DefaultModuleFileName());
  if (std::filesystem::exists(installed, error)) return installed;
#endif
  // Neither exists: the path beside the program is returned so that the load error names it.
  return beside;
}

}  // namespace wbhost
