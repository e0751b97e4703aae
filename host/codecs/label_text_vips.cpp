// Labels through libvips' vips_text, which lays text out with Pango and
// fontconfig: any script the installed fonts cover.
#include <vips/vips.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "host/codecs/label_text.h"

namespace wbhost {
namespace {

struct ImageUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
struct StringFree {
  void operator()(gchar* text) const { g_free(text); }
};

}  // namespace

bool RenderText(const std::string& utf8, int pixelSize, TextMask* mask) {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = VIPS_INIT("wb_host") == 0; });
  if (!ready || pixelSize <= 0) return false;
  // vips_text reads Pango markup: the name is made valid UTF-8 and its '<'
  // and '&' escaped, so that it is shown as it is.
  const std::unique_ptr<gchar, StringFree> valid(
      g_utf8_make_valid(utf8.data(), static_cast<gssize>(utf8.size())));
  const std::unique_ptr<gchar, StringFree> markup(g_markup_escape_text(valid.get(), -1));
  // At 72 dpi a point is a pixel.
  const std::string font = "sans " + std::to_string(pixelSize);
  VipsImage* raw = nullptr;
  if (vips_text(&raw, markup.get(), "font", font.c_str(), "dpi", 72, nullptr) != 0) {
    vips_error_clear();
    return false;
  }
  std::unique_ptr<VipsImage, ImageUnref> text(raw);
  VipsImage* cast = nullptr;
  if (vips_cast_uchar(text.get(), &cast, nullptr) != 0) {
    vips_error_clear();
    return false;
  }
  text.reset(cast);
  std::size_t size = 0;
  void* bytes = vips_image_write_to_memory(text.get(), &size);
  if (bytes == nullptr) {
    vips_error_clear();
    return false;
  }
  const int width = vips_image_get_width(text.get()), height = vips_image_get_height(text.get());
  const std::size_t bands = static_cast<std::size_t>(vips_image_get_bands(text.get()));
  mask->width = width;
  mask->height = height;
  mask->coverage.resize(std::size_t(width) * std::size_t(height));
  const auto* from = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t i = 0; i < mask->coverage.size() && i * bands < size; ++i) {
    mask->coverage[i] = from[i * bands];
  }
  g_free(bytes);
  return true;
}

}  // namespace wbhost

// fontconfig, under Pango, keeps its configuration and font lists for the
// life of the process and never frees them; a leak checker run on the
// program reports them at exit. Those, and only those, are expected.
#if defined(__SANITIZE_ADDRESS__)
#define WB_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WB_LEAK_CHECKED 1
#endif
#endif
#if defined(WB_LEAK_CHECKED)
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif
