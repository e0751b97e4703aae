// A broken plug-in module, for the host's error paths: its Create_Plugin
// returns no object, and built with WB_FAKE_NO_RELEASE it also lacks the
// Release_Plugin export.
#include <cstdint>

#include "plugin/iplugin.h"

#define WB_FAKE_EXPORT extern "C" __attribute__((visibility("default")))

WB_FAKE_EXPORT IPlugin* Create_Plugin() { return nullptr; }
#if !defined(WB_FAKE_NO_RELEASE)
WB_FAKE_EXPORT void Release_Plugin(IPlugin*) {}
#endif
WB_FAKE_EXPORT const char* GetPluginID() { return "test.broken.WhiteBalance"; }
WB_FAKE_EXPORT const char* GetPluginName() { return "Broken"; }
WB_FAKE_EXPORT std::int32_t GetCategory() { return 0; }
