// A library the GIMP test stage preloads into the plug-in alone (never
// installed): it stands in front of libgimp's progress calls and writes one
// line for each to the file $WB_PROGRESS_LOG ("init", "update", "end"), then
// calls libgimp's own. A progress the plug-in starts and never ends stays in
// GIMP's status bar, with its Cancel button, after the plug-in has gone;
// batch mode shows no status bar, so the stage reads this file instead.
#include <dlfcn.h>
#include <libgimp/gimp.h>

#include <cstdio>
#include <cstdlib>

namespace {

void Note(const char* call) {
  const char* path = std::getenv("WB_PROGRESS_LOG");
  if (path == nullptr) return;
  if (std::FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", call);
    std::fclose(file);
  }
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

gboolean gimp_progress_init(const gchar* message) {
  Note("init");
  return Next<gboolean (*)(const gchar*)>("gimp_progress_init")(message);
}

gboolean gimp_progress_update(gdouble percentage) {
  Note("update");
  return Next<gboolean (*)(gdouble)>("gimp_progress_update")(percentage);
}

gboolean gimp_progress_end(void) {
  Note("end");
  return Next<gboolean (*)(void)>("gimp_progress_end")();
}

}  // extern "C"
