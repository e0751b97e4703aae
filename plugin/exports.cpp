// The five functions the host finds by name. They are the module's only
// exported symbols.
#include <new>

#include "plugin/plugin_object.h"

#if defined(_WIN32)
#define WB_EXPORT extern "C" __declspec(dllexport)
#else
#define WB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// A failed allocation gives the host a null pointer rather than an exception:
// an exception must never unwind out of the module into the host's frames.
WB_EXPORT IPlugin* Create_Plugin() { return new (std::nothrow) PluginTest; }

// Returns the object's memory to the allocation it came from. PluginTest has
// a trivial destructor, so no code of the object runs. Null is ignored.
WB_EXPORT void Release_Plugin(IPlugin* plugin) {
  delete static_cast<PluginTest*>(plugin);
}

WB_EXPORT const char* GetPluginID() { return wb::kPluginID; }
WB_EXPORT const char* GetPluginName() { return wb::kPluginName; }
WB_EXPORT std::int32_t GetCategory() { return 0; }
