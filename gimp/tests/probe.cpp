// wb-probe: a GIMP 2.10 plug-in for the GIMP test stage only (never
// installed). Its procedure wb-probe-same (run-mode, drawable-a, drawable-b,
// what, alpha-only) compares two drawables bit for bit in their own formats
// (precision, alpha, size), all their channels or only alpha, and reports
// through gimp_message:
//   wb-check: WHAT same | wb-check: WHAT differs: REASON
//
// wb-probe-time (run-mode, image, method) times, on copies of the image,
// GIMP's own Colors > Auto > White Balance (gimp-drawable-levels-stretch) and
// plug-in-white-balance with the method, each call as GIMP runs it:
//   wb-check: time levels-stretch MS ms white-balance MS ms (W x H)
#include <libgimp/gimp.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Query() {
  static const GimpParamDef same[] = {
      {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"), const_cast<gchar*>("The run mode")},
      {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable-a"), const_cast<gchar*>("One")},
      {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable-b"), const_cast<gchar*>("The other")},
      {GIMP_PDB_STRING, const_cast<gchar*>("what"), const_cast<gchar*>("What the report names")},
      {GIMP_PDB_INT32, const_cast<gchar*>("alpha-only"),
       const_cast<gchar*>("TRUE: compare only the alpha channel")},
  };
  static const GimpParamDef time[] = {
      {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"), const_cast<gchar*>("The run mode")},
      {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("The image")},
      {GIMP_PDB_INT32, const_cast<gchar*>("method"), const_cast<gchar*>("The method")},
  };
  gimp_install_procedure("wb-probe-time", "Test probe: times two white balance filters",
                         "Times GIMP's own white balance and plug-in-white-balance",
                         "White Balance developers", "MIT", "2026", nullptr, nullptr, GIMP_PLUGIN,
                         G_N_ELEMENTS(time), 0, time, nullptr);
  gimp_install_procedure("wb-probe-same", "Test probe: two drawables bit for bit",
                         "Compares two drawables in their own formats", "White Balance developers",
                         "MIT", "2026", nullptr, nullptr, GIMP_PLUGIN, G_N_ELEMENTS(same), 0,
                         same, nullptr);
}

// The drawable's pixels in its own format; "" or why not.
std::string Pixels(gint32 drawable, const Babl** format, std::vector<std::uint8_t>* pixels) {
  if (!gimp_item_is_valid(drawable)) return "no drawable " + std::to_string(drawable);
  *format = gimp_drawable_get_format(drawable);
  const int w = gimp_drawable_width(drawable), h = gimp_drawable_height(drawable);
  pixels->resize(std::size_t(w) * std::size_t(h) *
                 std::size_t(babl_format_get_bytes_per_pixel(*format)));
  GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
  gegl_buffer_get(buffer, GEGL_RECTANGLE(0, 0, w, h), 1.0, *format, pixels->data(),
                  GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  g_object_unref(buffer);
  return "";
}

std::string Compare(gint32 a, gint32 b, bool alphaOnly) {
  const Babl *formatA = nullptr, *formatB = nullptr;
  std::vector<std::uint8_t> pixelsA, pixelsB;
  std::string why = Pixels(a, &formatA, &pixelsA);
  if (why.empty()) why = Pixels(b, &formatB, &pixelsB);
  if (!why.empty()) return why;
  if (formatA != formatB) {
    return std::string("formats ") + babl_get_name(formatA) + " and " + babl_get_name(formatB);
  }
  if (gimp_drawable_width(a) != gimp_drawable_width(b) ||
      gimp_drawable_height(a) != gimp_drawable_height(b)) {
    return "sizes differ";
  }
  // Only the bytes of the last component (alpha) when alphaOnly.
  const std::size_t bpp = std::size_t(babl_format_get_bytes_per_pixel(formatA));
  const std::size_t from = alphaOnly ? bpp - bpp / std::size_t(babl_format_get_n_components(formatA)) : 0;
  if (alphaOnly && !babl_format_has_alpha(formatA)) return "no alpha";
  std::size_t differ = 0, first = 0;
  for (std::size_t i = pixelsA.size(); i-- > 0;) {
    if (i % bpp >= from && pixelsA[i] != pixelsB[i]) {
      ++differ;
      first = i;
    }
  }
  if (differ == 0) return "";
  return std::to_string(differ) + " of " + std::to_string(pixelsA.size()) + " bytes (" +
         babl_get_name(formatA) + "), the first at byte " + std::to_string(first);
}

// Milliseconds one call takes, on a copy of the image (made and deleted
// outside the timing).
double TimeOn(gint32 image, bool own, gint32 method) {
  const gint32 copy = gimp_image_duplicate(image);
  const gint32 drawable = gimp_image_get_active_drawable(copy);
  gint count = 0;
  const gint64 start = g_get_monotonic_time();
  GimpParam* result =
      own ? gimp_run_procedure("gimp-drawable-levels-stretch", &count, GIMP_PDB_DRAWABLE,
                               drawable, GIMP_PDB_END)
          : gimp_run_procedure("plug-in-white-balance-opacity", &count, GIMP_PDB_INT32,
                               GIMP_RUN_NONINTERACTIVE, GIMP_PDB_IMAGE, copy, GIMP_PDB_DRAWABLE,
                               drawable, GIMP_PDB_INT32, method, GIMP_PDB_FLOAT, 100.0,
                               GIMP_PDB_END);
  const gint64 end = g_get_monotonic_time();
  gimp_destroy_params(result, count);
  gimp_image_delete(copy);
  return double(end - start) / 1000.0;
}

void Run(const gchar* name, gint nparams, const GimpParam* params, gint* nreturn_vals,
         GimpParam** return_vals) {
  static GimpParam values[1];
  *return_vals = values;
  *nreturn_vals = 1;
  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
  if (std::strcmp(name, "wb-probe-time") == 0 && nparams == 3) {
    const gint32 image = params[1].data.d_image;
    const double own = TimeOn(image, true, 0);
    const double ours = TimeOn(image, false, params[2].data.d_int32);
    const std::string report =
        "wb-check: time levels-stretch " + std::to_string(int(own + 0.5)) +
        " ms white-balance " + std::to_string(int(ours + 0.5)) + " ms (" +
        std::to_string(gimp_image_width(image)) + " x " +
        std::to_string(gimp_image_height(image)) + ")";
    gimp_message(report.c_str());
    values[0].data.d_status = GIMP_PDB_SUCCESS;
    return;
  }
  if (nparams != 5) return;
  gegl_init(nullptr, nullptr);
  const std::string why = Compare(params[1].data.d_drawable, params[2].data.d_drawable,
                                  params[4].data.d_int32 != 0);
  const std::string report = std::string("wb-check: ") + params[3].data.d_string +
                             (why.empty() ? " same" : " differs: " + why);
  gimp_message(report.c_str());
  values[0].data.d_status = GIMP_PDB_SUCCESS;
}

}  // namespace

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, Query, Run};

MAIN()
