// white-balance: a GIMP 2.10 plug-in that runs the White Balance module on the
// active RGB layer.
//
// It loads WhiteBalance.so at run time exactly as wb_host does (by path, then
// its five exports by name), offers the module's methods (listed or not)
// and hands the module the whole layer as Bgra32. Every method measures the
// whole layer, so the result is computed for the whole layer; GIMP then
// blends it in through the selection (a feathered edge blends, pixels outside
// keep their values) as one undo step.
//
// Procedure plug-in-white-balance (Colors > White Balance by Method..., a
// name apart from GIMP's own Colors > Auto > White Balance):
//   run-mode, image, drawable, method (its number, as wb_host --list shows
//   it); the full correction. Procedure plug-in-white-balance-opacity: the
//   same and an opacity (how much of the correction is applied, 0 to 100 %).
//
// Every precision GIMP has is taken: the module works on 8-bit non-linear
// values, so GEGL hands the plug-in the layer in that form ("R'G'B'(A) u8" in
// the image's own colour space), and the result goes back through GEGL into
// the image's own precision, blended there with the original by the opacity.
// The dialog says that the correction is computed at 8 bits per channel.
//
// Refused, with a message that names the image and says why: layer masks and
// channels, layers that are not RGB (grey and indexed images are not offered
// in the menu either), layer groups and layers with locked pixels.
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/method_table.h"
#include "whitebalance/pixels.h"

namespace {

constexpr char kProcedure[] = "plug-in-white-balance";
// The same with an opacity as a fifth argument. plug-in-white-balance keeps
// its four arguments (a Script-Fu call must give exactly as many as the
// procedure has, so scripts written for it go on working) and applies the
// full correction when called from a script; the menu's dialog has the
// opacity too.
constexpr char kProcedureWithOpacity[] = "plug-in-white-balance-opacity";
constexpr char kBinary[] = "white-balance";
constexpr char kRole[] = "white-balance";
constexpr char kTitle[] = "White Balance";
// The help domain of the plug-in's own pages, which the dialog's Help button
// shows (in GIMP's help browser or a web browser): a folder of this name
// beside the plug-in holding en/gimp-help.xml and the page it names.
constexpr char kHelpDomain[] = "plug-in-white-balance-help";
constexpr char kHelpFolder[] = "white-balance-help";
// The method a new profile starts on: RGB Modified Grey, the one README
// suggests trying first (it removes a cast and keeps the brightness).
constexpr std::int32_t kDefaultMethod = std::int32_t(wb::WhiteBalanceMode::kRgbModifiedGrey);
// The largest side of the dialog's preview, in screen pixels.
constexpr int kPreviewSide = 480;
// The dialog's Reset button.
constexpr int kResponseReset = 1;

// Where the installed module lives, set by the build (gimp/CMakeLists.txt):
// the path to it from the plug-in's install folder, that install folder
// itself, and the module's absolute folder.
#ifndef WB_GIMP_MODULE_FROM_PLUGIN
#define WB_GIMP_MODULE_FROM_PLUGIN ""
#endif
#ifndef WB_GIMP_PLUGIN_DIR
#define WB_GIMP_PLUGIN_DIR ""
#endif
#ifndef WB_GIMP_MODULE_DIR
#define WB_GIMP_MODULE_DIR "/usr/lib/whitebalance"
#endif

// The path GIMP started this program by: the plug-in's own file.
const char* g_self_path = nullptr;

// What the last interactive run chose, kept by GIMP between runs. A profile
// that kept only the method (an older version of the plug-in) gets the full
// opacity.
struct LastValues {
  gint32 method;
  gdouble opacity;  // per cent, 0 to 100
};

// A failure to hand back to GIMP: the status and the message it shows.
struct Failure {
  GimpPDBStatusType status = GIMP_PDB_SUCCESS;
  std::string message;
  explicit operator bool() const { return status != GIMP_PDB_SUCCESS; }
};

Failure Fail(GimpPDBStatusType status, std::string message) {
  return Failure{status, std::move(message)};
}

// The loaded module and one plug-in object of it, with its list of methods.
struct Module {
  std::unique_ptr<wbhost::LoadedModule> loaded;  // as wb_host and the Python package load it
  std::vector<wbhost::Method> methods;

  const wbhost::Method* Find(int number) const {
    for (const wbhost::Method& m : methods) {
      if (m.number == number) return &m;
    }
    return nullptr;
  }
};

std::string Directory(const std::string& path) {
  gchar* dir = g_path_get_dirname(path.c_str());
  std::string out = dir;
  g_free(dir);
  return out;
}

std::string Canonical(const std::string& path) {
  gchar* canonical = g_canonicalize_filename(path.c_str(), nullptr);
  std::string out = canonical;
  g_free(canonical);
  return out;
}

// The plug-in's own folder, "" when GIMP did not start it by a path.
std::string SelfDirectory() {
  if (g_self_path == nullptr || std::strchr(g_self_path, G_DIR_SEPARATOR) == nullptr) return "";
  return Directory(Canonical(g_self_path));
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The module beside the plug-in's own file comes first (a build folder, or a
// copy in a GIMP profile's plug-ins folder), then the installed one: by the
// path from the plug-in's folder when the plug-in sits in its install folder
// (under a staging folder too), then by the absolute path. Only these places
// are tried, and only they are named when the module is in none of them.
Failure LoadModule(Module* module) {
  const std::string file = wbhost::DefaultModuleFileName();
  std::vector<std::string> candidates;
  const std::string self = SelfDirectory();
  if (!self.empty()) {
    candidates.push_back(self + G_DIR_SEPARATOR_S + file);
    if (WB_GIMP_MODULE_FROM_PLUGIN[0] != '\0' && WB_GIMP_PLUGIN_DIR[0] != '\0' &&
        EndsWith(self, Canonical(WB_GIMP_PLUGIN_DIR))) {
      const std::string installed = Canonical(self + G_DIR_SEPARATOR_S +
                                              WB_GIMP_MODULE_FROM_PLUGIN + G_DIR_SEPARATOR_S +
                                              file);
      if (installed != candidates.front()) candidates.push_back(installed);
    }
  }
  const std::string installed =
      Canonical(std::string(WB_GIMP_MODULE_DIR) + G_DIR_SEPARATOR_S + file);
  if (std::find(candidates.begin(), candidates.end(), installed) == candidates.end()) {
    candidates.push_back(installed);
  }

  std::string looked;
  for (const std::string& path : candidates) {
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
      looked += (looked.empty() ? "" : ", ") + path;
      continue;
    }
    std::string error;
    module->loaded = wbhost::LoadModule(wbhost::PathOf(path), &error);
    if (!module->loaded) return Fail(GIMP_PDB_EXECUTION_ERROR, error);
    module->methods = module->loaded->methods;
    return {};
  }
  return Fail(GIMP_PDB_EXECUTION_ERROR, "cannot find the module " + file + " (looked for " +
                                            looked + ")");
}

// Why the plug-in cannot work on this drawable; no failure when it can.
Failure CheckDrawable(gint32 drawable) {
  if (gimp_item_is_layer_mask(drawable)) {
    return Fail(GIMP_PDB_CALLING_ERROR,
                "White Balance works on a layer's colours, not on its layer mask; click the "
                "layer's own thumbnail in the Layers dialog to make the layer active");
  }
  if (gimp_item_is_channel(drawable)) {
    return Fail(GIMP_PDB_CALLING_ERROR,
                "White Balance works on layers, not on channels; pick a layer in the Layers "
                "dialog");
  }
  if (!gimp_item_is_drawable(drawable) || !gimp_drawable_is_rgb(drawable)) {
    return Fail(GIMP_PDB_CALLING_ERROR,
                "White Balance works on RGB layers only; this layer is grey or indexed "
                "(Image > Mode > RGB converts the image)");
  }
  if (gimp_item_is_group(drawable)) {
    return Fail(GIMP_PDB_CALLING_ERROR,
                "White Balance cannot change a layer group; pick one of its layers");
  }
  if (gimp_item_get_lock_content(drawable)) {
    return Fail(GIMP_PDB_CALLING_ERROR,
                "White Balance cannot change this layer: its pixels are locked (Layers "
                "dialog: Lock pixels)");
  }
  return {};
}

// The layer's pixels in the form the module works on, 8-bit non-linear
// R'G'B' in the image's own colour space: 3 bytes a pixel (R, G, B) or 4
// (R, G, B, A). For an 8-bit non-linear image that is its own format, and
// GEGL copies the pixels as they are; any other precision GEGL converts.
struct Layer {
  gint32 drawable = -1;
  const Babl* format = nullptr;  // the module's form, as above
  const Babl* own = nullptr;     // the layer's own format: its precision
  int width = 0;
  int height = 0;
  int bpp = 0;
  std::vector<std::uint8_t> pixels;

  bool EightBit() const { return format == own; }
};

Failure ReadLayer(gint32 drawable, Layer* layer) {
  layer->drawable = drawable;
  layer->own = gimp_drawable_get_format(drawable);
  const bool alpha = gimp_drawable_has_alpha(drawable);
  layer->format = babl_format_with_space(alpha ? "R'G'B'A u8" : "R'G'B' u8",
                                         babl_format_get_space(layer->own));
  layer->width = gimp_drawable_width(drawable);
  layer->height = gimp_drawable_height(drawable);
  layer->bpp = babl_format_get_bytes_per_pixel(layer->format);
  const std::size_t bytes =
      std::size_t(layer->width) * std::size_t(layer->height) * std::size_t(layer->bpp);
  try {
    layer->pixels.resize(bytes);
  } catch (const std::bad_alloc&) {
    return Fail(GIMP_PDB_EXECUTION_ERROR, "not enough memory for a copy of the layer");
  }
  GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
  gegl_buffer_get(buffer, GEGL_RECTANGLE(0, 0, layer->width, layer->height), 1.0, layer->format,
                  layer->pixels.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  g_object_unref(buffer);
  return {};
}

// Runs one method over the whole layer through the module and returns the
// layer's pixels with the corrected colours; alpha stays as it was.
Failure Correct(Module& module, const Layer& layer, int method, std::vector<std::uint8_t>* out) {
  // The layer's rows as GEGL gives them (R'G'B' or R'G'B'A u8), through
  // the host library's one pixel layer: into the module's layout, corrected,
  // and back, alpha as it was.
  const wbhost::PixelLayout layout =
      layer.bpp == 4 ? wbhost::PixelLayout::kRgba : wbhost::PixelLayout::kRgb;
  const std::size_t width = std::size_t(layer.width), height = std::size_t(layer.height);
  try {
    out->resize(width * height * std::size_t(layer.bpp));
    wbhost::ApplyMethodToPixels(*module.loaded->object.get(), method,
                                wbhost::ContiguousPixels(layer.pixels.data(), width, height, layout),
                                wbhost::ContiguousPixels(out->data(), width, height, layout));
  } catch (const std::bad_alloc&) {
    return Fail(GIMP_PDB_EXECUTION_ERROR, "not enough memory for a copy of the layer");
  } catch (const std::invalid_argument& e) {
    return Fail(GIMP_PDB_EXECUTION_ERROR, e.what());
  }
  return {};
}

// The blend of the corrected pixels into the original, in the layer's own
// precision: each colour channel original + (corrected - original) x
// opacity, computed in double (which holds every value of every GIMP
// precision exactly) on the layer's own transfer curve; alpha is the
// original's, byte for byte. `original` and `corrected` hold `count` pixels
// in the layer's own format; the result replaces `corrected`.
void Blend(const Layer& layer, double opacity, std::size_t count, const std::uint8_t* original,
           std::uint8_t* corrected, std::vector<double>* scratch) {
  const std::size_t ownBpp = std::size_t(babl_format_get_bytes_per_pixel(layer.own));
  const std::size_t channels = std::size_t(babl_format_get_n_components(layer.own));
  const bool alpha = babl_format_has_alpha(layer.own);
  const std::size_t colours = alpha ? channels - 1 : channels;
  if (opacity < 1.0) {
    // The same encoding ("R'G'B'A u16" -> "R'G'B'A double"), so only the
    // data type changes, never the transfer curve or the colour space.
    std::string encoding = babl_format_get_encoding(layer.own);
    encoding = encoding.substr(0, encoding.rfind(' ')) + " double";
    const Babl* wide = babl_format_with_space(encoding.c_str(), babl_format_get_space(layer.own));
    scratch->resize(2 * count * channels);
    double* from = scratch->data();
    double* to = from + count * channels;
    babl_process(babl_fish(layer.own, wide), original, from, long(count));
    babl_process(babl_fish(layer.own, wide), corrected, to, long(count));
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t c = 0; c < colours; ++c) {
        double& v = to[i * channels + c];
        const double o = from[i * channels + c];
        v = o + (v - o) * opacity;
      }
    }
    babl_process(babl_fish(wide, layer.own), to, corrected, long(count));
  }
  if (alpha) {
    const std::size_t size = ownBpp / channels;
    for (std::size_t i = 0; i < count; ++i) {
      std::memcpy(corrected + i * ownBpp + colours * size, original + i * ownBpp + colours * size,
                  size);
    }
  }
}

// Writes the corrected pixels inside the selection's bounds, applied by the
// opacity (per cent), and lets GIMP blend them in through the selection mask,
// as one undo step. An 8-bit non-linear layer at full opacity takes the
// module's bytes as they are; any other goes by rows through its own
// precision (Blend). At opacity 0 nothing is written: the layer stays as it
// was, bit for bit.
Failure WriteBack(const Layer& layer, const std::vector<std::uint8_t>& pixels, double opacity,
                  int x, int y, int w, int h) {
  if (opacity <= 0.0) return {};
  GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(layer.drawable);
  const std::size_t row = std::size_t(layer.width) * std::size_t(layer.bpp);
  if (layer.EightBit() && opacity >= 100.0) {
    gegl_buffer_set(shadow, GEGL_RECTANGLE(x, y, w, h), 0, layer.format,
                    pixels.data() + std::size_t(y) * row + std::size_t(x) * std::size_t(layer.bpp),
                    static_cast<gint>(row));
  } else {
    GeglBuffer* buffer = gimp_drawable_get_buffer(layer.drawable);
    const std::size_t ownBpp = std::size_t(babl_format_get_bytes_per_pixel(layer.own));
    const Babl* toOwn = babl_fish(layer.format, layer.own);
    // A band of rows at a time, about a million pixels, so that the copies in
    // the layer's own precision stay small however large the layer is.
    const int band = std::max(1, int((std::size_t(1) << 20) / std::size_t(w)));
    std::vector<std::uint8_t> original, corrected;
    std::vector<double> scratch;
    try {
      original.resize(std::size_t(w) * std::size_t(std::min(band, h)) * ownBpp);
      corrected.resize(original.size());
    } catch (const std::bad_alloc&) {
      g_object_unref(buffer);
      g_object_unref(shadow);
      return Fail(GIMP_PDB_EXECUTION_ERROR, "not enough memory to apply the result");
    }
    for (int top = y; top < y + h; top += band) {
      const int rows = std::min(band, y + h - top);
      const std::size_t count = std::size_t(w) * std::size_t(rows);
      gegl_buffer_get(buffer, GEGL_RECTANGLE(x, top, w, rows), 1.0, layer.own, original.data(),
                      GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
      for (int r = 0; r < rows; ++r) {
        babl_process(toOwn,
                     pixels.data() + std::size_t(top + r) * row +
                         std::size_t(x) * std::size_t(layer.bpp),
                     corrected.data() + std::size_t(r) * std::size_t(w) * ownBpp, w);
      }
      try {
        Blend(layer, opacity / 100.0, count, original.data(), corrected.data(), &scratch);
      } catch (const std::bad_alloc&) {
        g_object_unref(buffer);
        g_object_unref(shadow);
        return Fail(GIMP_PDB_EXECUTION_ERROR, "not enough memory to apply the result");
      }
      gegl_buffer_set(shadow, GEGL_RECTANGLE(x, top, w, rows), 0, layer.own, corrected.data(),
                      GEGL_AUTO_ROWSTRIDE);
      gimp_progress_update(0.5 + 0.5 * double(top + rows - y) / double(h));
    }
    g_object_unref(buffer);
  }
  g_object_unref(shadow);
  if (!gimp_drawable_merge_shadow(layer.drawable, TRUE)) {
    return Fail(GIMP_PDB_EXECUTION_ERROR,
                std::string("GIMP did not take the result: ") + gimp_get_pdb_error());
  }
  gimp_drawable_update(layer.drawable, x, y, w, h);
  return {};
}

// The dialog: the method list, a line on what the chosen one does, the
// opacity, and a preview of the whole layer, scaled down, as the chosen
// method corrects it at that opacity, or as it was (Show original). Reset
// goes back to the method and opacity a new profile starts on.
struct Dialog {
  Module* module = nullptr;
  Layer* layer = nullptr;
  GtkWidget* preview = nullptr;
  GtkWidget* hint = nullptr;
  GtkWidget* combo = nullptr;
  GtkObject* opacityAdjustment = nullptr;
  int previewWidth = 0;
  int previewHeight = 0;
  gint method = 0;
  double opacity = 100.0;
  bool showOriginal = false;
  int cachedMethod = -1;  // the method `result` holds, -1 for none
  std::vector<std::uint8_t> result;
  Failure failure;
};

std::string Utf8(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = valid;
  g_free(valid);
  return out;
}

// The preview's size: the layer's shape, its larger side kPreviewSide (or
// the layer's own size when that is smaller), at least 1 by 1.
void PreviewSize(const Layer& layer, int* width, int* height) {
  const int side = std::max(layer.width, layer.height);
  if (side <= kPreviewSide) {
    *width = std::max(layer.width, 1);
    *height = std::max(layer.height, 1);
    return;
  }
  *width = std::max(1, int(std::int64_t(layer.width) * kPreviewSide / side));
  *height = std::max(1, int(std::int64_t(layer.height) * kPreviewSide / side));
}

// Scales the corrected layer (or the original) down to the preview's size,
// each preview pixel the layer pixel under its centre, mixes in the original
// by the opacity (in 8 bits: only the preview), and draws it (alpha over
// GIMP's checkerboard).
void DrawPreview(Dialog* dialog) {
  if (!dialog->showOriginal && dialog->cachedMethod != dialog->method) {
    dialog->failure = Correct(*dialog->module, *dialog->layer, dialog->method, &dialog->result);
    if (dialog->failure) return;
    dialog->cachedMethod = dialog->method;
  }
  const Layer& layer = *dialog->layer;
  const int w = dialog->previewWidth, h = dialog->previewHeight;
  if (layer.width <= 0 || layer.height <= 0) return;
  const std::size_t bpp = std::size_t(layer.bpp);
  const double opacity = dialog->showOriginal ? 0.0 : dialog->opacity / 100.0;
  std::vector<guchar> area(std::size_t(w) * std::size_t(h) * bpp);
  for (int row = 0; row < h; ++row) {
    const std::size_t y = std::size_t((std::int64_t(2 * row + 1) * layer.height) / (2 * h));
    for (int column = 0; column < w; ++column) {
      const std::size_t x = std::size_t((std::int64_t(2 * column + 1) * layer.width) / (2 * w));
      const std::size_t at = (y * std::size_t(layer.width) + x) * bpp;
      guchar* to = &area[(std::size_t(row) * std::size_t(w) + std::size_t(column)) * bpp];
      for (std::size_t c = 0; c < bpp; ++c) {
        const double from = layer.pixels[at + c];
        const double corrected = opacity > 0.0 ? dialog->result[at + c] : from;
        to[c] = guchar(from + (corrected - from) * opacity + 0.5);
      }
    }
  }
  gimp_preview_area_draw(GIMP_PREVIEW_AREA(dialog->preview), 0, 0, w, h,
                         bpp == 4 ? GIMP_RGBA_IMAGE : GIMP_RGB_IMAGE, area.data(),
                         w * layer.bpp);
}

// The preview area keeps no pixels until it has its size: draw once it has.
void PreviewAllocated(GtkWidget* /*area*/, GdkRectangle* /*allocation*/, Dialog* dialog) {
  DrawPreview(dialog);
}

void ShowHint(Dialog* dialog) {
  const wbhost::Method* m = dialog->module->Find(dialog->method);
  gtk_label_set_text(GTK_LABEL(dialog->hint), m != nullptr ? Utf8(m->hint).c_str() : "");
}

void MethodChanged(GtkWidget* combo, Dialog* dialog) {
  gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(combo), &dialog->method);
  ShowHint(dialog);
  DrawPreview(dialog);
}

void OpacityChanged(GtkAdjustment* adjustment, Dialog* dialog) {
  dialog->opacity = gtk_adjustment_get_value(adjustment);
  DrawPreview(dialog);
}

void OriginalToggled(GtkToggleButton* toggle, Dialog* dialog) {
  dialog->showOriginal = gtk_toggle_button_get_active(toggle);
  DrawPreview(dialog);
}

void Responded(GtkDialog* /*window*/, gint response, Dialog* dialog) {
  if (response != kResponseReset) return;
  // Each setter calls its handler, which redraws the preview.
  gtk_adjustment_set_value(GTK_ADJUSTMENT(dialog->opacityAdjustment), 100.0);
  gimp_int_combo_box_set_active(GIMP_INT_COMBO_BOX(dialog->combo),
                                dialog->module->Find(kDefaultMethod) != nullptr
                                    ? kDefaultMethod
                                    : dialog->module->methods.front().number);
}

// True when the user pressed OK; the choice is in dialog->method and
// dialog->opacity.
bool RunDialog(Dialog* dialog) {
  gimp_ui_init(kBinary, FALSE);
  GtkWidget* window = gimp_dialog_new(kTitle, kRole, nullptr, GtkDialogFlags(0),
                                      gimp_standard_help_func, kProcedure, "_Reset",
                                      kResponseReset, "_Cancel", GTK_RESPONSE_CANCEL, "_OK",
                                      GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_alternative_button_order(GTK_DIALOG(window), kResponseReset, GTK_RESPONSE_OK,
                                           GTK_RESPONSE_CANCEL, -1);
  gimp_window_set_transient(GTK_WINDOW(window));
  g_signal_connect(window, "response", G_CALLBACK(Responded), dialog);

  GtkWidget* box = gtk_vbox_new(FALSE, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(window))), box, TRUE, TRUE,
                     0);

  PreviewSize(*dialog->layer, &dialog->previewWidth, &dialog->previewHeight);
  dialog->preview = gimp_preview_area_new();
  gtk_widget_set_size_request(dialog->preview, dialog->previewWidth, dialog->previewHeight);
  GtkWidget* frame = gtk_aspect_frame_new(nullptr, 0.5f, 0.5f, 1.0f, TRUE);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(frame), dialog->preview);
  gtk_box_pack_start(GTK_BOX(box), frame, FALSE, FALSE, 0);
  g_signal_connect_after(dialog->preview, "size-allocate", G_CALLBACK(PreviewAllocated), dialog);

  GtkWidget* original = gtk_check_button_new_with_mnemonic("_Show original");
  gtk_box_pack_start(GTK_BOX(box), original, FALSE, FALSE, 0);
  g_signal_connect(original, "toggled", G_CALLBACK(OriginalToggled), dialog);

  dialog->combo = GTK_WIDGET(g_object_new(GIMP_TYPE_INT_COMBO_BOX, nullptr));
  for (const wbhost::Method& m : dialog->module->methods) {
    const std::string label = std::to_string(m.number) + "  " + Utf8(m.label) +
                              (m.listed ? "" : " (not in the module's list)");
    gimp_int_combo_box_append(GIMP_INT_COMBO_BOX(dialog->combo), GIMP_INT_STORE_VALUE, m.number,
                              GIMP_INT_STORE_LABEL, label.c_str(), -1);
  }
  GtkWidget* row = gtk_hbox_new(FALSE, 6);
  GtkWidget* caption = gtk_label_new_with_mnemonic("_Method:");
  gtk_label_set_mnemonic_widget(GTK_LABEL(caption), dialog->combo);
  gtk_box_pack_start(GTK_BOX(row), caption, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), dialog->combo, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);

  dialog->hint = gtk_label_new("");
  gtk_misc_set_alignment(GTK_MISC(dialog->hint), 0.0f, 0.5f);
  gimp_label_set_attributes(GTK_LABEL(dialog->hint), PANGO_ATTR_STYLE, PANGO_STYLE_ITALIC, -1);
  gtk_box_pack_start(GTK_BOX(box), dialog->hint, FALSE, FALSE, 0);

  GtkWidget* table = gtk_table_new(1, 3, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(table), 6);
  dialog->opacityAdjustment =
      gimp_scale_entry_new(GTK_TABLE(table), 0, 0, "O_pacity:", 200, 6, dialog->opacity, 0.0,
                           100.0, 1.0, 10.0, 1, TRUE, 0.0, 0.0,
                           "How much of the correction is applied, in per cent", nullptr);
  g_signal_connect(dialog->opacityAdjustment, "value-changed", G_CALLBACK(OpacityChanged),
                   dialog);
  gtk_box_pack_start(GTK_BOX(box), table, FALSE, FALSE, 0);

  std::string notes =
      "Every method measures the whole layer; a selection limits where the result is "
      "applied.";
  if (!dialog->layer->EightBit()) {
    notes += " This image has more than 8 bits per channel (or linear light): the correction "
             "is computed at 8 bits per channel and applied in the image's own precision.";
  }
  GtkWidget* note = gtk_label_new(notes.c_str());
  gtk_misc_set_alignment(GTK_MISC(note), 0.0f, 0.5f);
  gtk_label_set_line_wrap(GTK_LABEL(note), TRUE);
  gtk_widget_set_size_request(note, std::max(dialog->previewWidth, 320), -1);
  gtk_box_pack_start(GTK_BOX(box), note, FALSE, FALSE, 0);

  // Sets the active item and calls MethodChanged, which draws the preview.
  ShowHint(dialog);
  gimp_int_combo_box_connect(GIMP_INT_COMBO_BOX(dialog->combo), dialog->method,
                             G_CALLBACK(MethodChanged), dialog);

  gtk_widget_show_all(window);
  gint response;
  do {
    response = gimp_dialog_run(GIMP_DIALOG(window));
  } while (response == kResponseReset);
  const bool ok = response == GTK_RESPONSE_OK;
  gtk_widget_destroy(window);
  return ok;
}

// The method argument's description, from the engine's method table (its
// descriptive columns, taken while compiling: the plug-in links no engine):
// the listed methods by number and label, then the ones the list does not
// show.
std::string MethodArgumentText() {
  struct Name {
    int number;
    const char* label;
    bool listed;
  };
  constexpr auto kNames = [] {
    std::array<Name, wb::kMethodCount> names{};
    for (std::size_t i = 0; i < wb::kMethodCount; ++i) {
      names[i] = {wb::ValueOf(wb::kMethods[i]), wb::kMethods[i].label, wb::kMethods[i].listed};
    }
    return names;
  }();
  std::string listed, unlisted;
  for (const Name& name : kNames) {
    std::string& to = name.listed ? listed : unlisted;
    to += (to.empty() ? "" : ", ") + std::to_string(name.number) + " " + name.label;
  }
  std::string text = "The method: its number as the module lists it (" + listed + ")";
  if (!unlisted.empty()) text += ", or one the list does not show (" + unlisted + ")";
  return text;
}

void Query() {
  static const std::string methodText = MethodArgumentText();
  static const GimpParamDef args[] = {
      {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
       const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
      {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
      {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"),
       const_cast<gchar*>("Input drawable (an RGB layer)")},
      {GIMP_PDB_INT32, const_cast<gchar*>("method"),
       const_cast<gchar*>(methodText.c_str())},
      {GIMP_PDB_FLOAT, const_cast<gchar*>("opacity"),
       const_cast<gchar*>("How much of the correction is applied, in per cent (0 to 100; 0 "
                          "leaves the layer as it was)")},
  };
  gimp_install_procedure(
      kProcedure, "Correct the white balance by one of the White Balance module's methods",
      "Runs the White Balance module (WhiteBalance.so, found beside this plug-in or in its "
      "installed folder) on the whole layer by the chosen method, and applies the "
      "result inside the selection, mixed with the original by the opacity. Every method "
      "measures the whole layer. Works on RGB layers of any precision: the correction is "
      "computed at 8 bits per channel (non-linear) and applied in the image's own "
      "precision; alpha is kept.",
      "White Balance developers", "MIT", "2026", "White _Balance by Method...", "RGB*",
      GIMP_PLUGIN, G_N_ELEMENTS(args) - 1, 0, args, nullptr);
  gimp_plugin_menu_register(kProcedure, "<Image>/Colors");
  gimp_install_procedure(
      kProcedureWithOpacity,
      "Correct the white balance by one of the White Balance module's methods, with an opacity",
      "As plug-in-white-balance, with a fifth argument: how much of the correction is "
      "applied, in per cent.",
      "White Balance developers", "MIT", "2026", nullptr, "RGB*", GIMP_PLUGIN,
      G_N_ELEMENTS(args), 0, args, nullptr);
  // The plug-in's own help pages, beside it (in the build folder and in
  // every install), for the dialog's Help button.
  const std::string self = SelfDirectory();
  if (!self.empty()) {
    const std::string help = self + G_DIR_SEPARATOR_S + kHelpFolder;
    gchar* uri = g_filename_to_uri(help.c_str(), nullptr, nullptr);
    if (uri != nullptr && g_file_test(help.c_str(), G_FILE_TEST_IS_DIR)) {
      gimp_plugin_help_register(kHelpDomain, uri);
    }
    g_free(uri);
  }
}

Failure Run(GimpRunMode mode, gint32 drawable, const GimpParam* params, gint nparams) {
  Module module;
  LastValues last{0, 100.0};
  if (Failure f = CheckDrawable(drawable)) return f;
  if (Failure f = LoadModule(&module)) return f;
  if (module.Find(kDefaultMethod) != nullptr) {
    last.method = kDefaultMethod;
  } else if (!module.methods.empty()) {
    last.method = module.methods.front().number;
  }

  switch (mode) {
    case GIMP_RUN_NONINTERACTIVE:
      if (nparams != 4 && nparams != 5) {
        return Fail(GIMP_PDB_CALLING_ERROR, "expects run-mode, image, drawable, method (and, "
                                            "for " + std::string(kProcedureWithOpacity) +
                                            ", opacity)");
      }
      last.method = params[3].data.d_int32;
      if (nparams == 5) last.opacity = params[4].data.d_float;
      if (!(last.opacity >= 0.0 && last.opacity <= 100.0)) {
        return Fail(GIMP_PDB_CALLING_ERROR, "the opacity is a per cent, from 0 to 100, not " +
                                                std::to_string(last.opacity));
      }
      break;
    case GIMP_RUN_INTERACTIVE:
    case GIMP_RUN_WITH_LAST_VALS:
      if (gimp_get_data_size(kProcedure) <= int(sizeof last)) gimp_get_data(kProcedure, &last);
      break;
  }
  if (module.Find(last.method) == nullptr) {
    std::string known;
    for (const wbhost::Method& m : module.methods) {
      known += (known.empty() ? "" : ", ") + std::to_string(m.number);
    }
    return Fail(GIMP_PDB_CALLING_ERROR, "no method " + std::to_string(last.method) +
                                            "; the module offers " + known);
  }

  Layer layer;
  if (Failure f = ReadLayer(drawable, &layer)) return f;
  gint x = 0, y = 0, w = 0, h = 0;
  if (!gimp_drawable_mask_intersect(drawable, &x, &y, &w, &h)) {
    if (mode == GIMP_RUN_INTERACTIVE) {
      gimp_message("White Balance: the selection does not touch this layer; nothing to do");
    }
    return {};
  }

  std::vector<std::uint8_t> result;
  if (mode == GIMP_RUN_INTERACTIVE) {
    Dialog dialog;
    dialog.module = &module;
    dialog.layer = &layer;
    dialog.method = last.method;
    dialog.opacity = std::clamp(last.opacity, 0.0, 100.0);
    if (!RunDialog(&dialog)) return Fail(GIMP_PDB_CANCEL, "");
    if (dialog.failure) return dialog.failure;
    last.method = dialog.method;
    last.opacity = dialog.opacity;
    if (dialog.cachedMethod == dialog.method) result.swap(dialog.result);
  }
  gimp_progress_init("White balance");
  Failure failure;
  if (result.empty()) failure = Correct(module, layer, last.method, &result);
  gimp_progress_update(0.5);
  if (!failure) failure = WriteBack(layer, result, last.opacity, x, y, w, h);
  gimp_progress_update(1.0);
  // Ended on every path, or GIMP's status bar keeps the progress and its
  // Cancel button after the plug-in has gone.
  gimp_progress_end();
  if (failure) return failure;
  if (mode != GIMP_RUN_NONINTERACTIVE) {
    gimp_displays_flush();
    gimp_set_data(kProcedure, &last, sizeof last);
  }
  return {};
}

// How a message names the image: its file's name, or its ID when it has no
// file (a new or duplicated image), so that a batch over many files says
// which one a refusal is about.
std::string ImageName(gint32 image) {
  gchar* path = gimp_image_get_filename(image);
  std::string name;
  if (path != nullptr) {
    gchar* base = g_filename_display_basename(path);
    name = base;
    g_free(base);
  } else {
    name = "image " + std::to_string(image) + " (not saved in a file)";
  }
  g_free(path);
  return name;
}

void RunProcedure(const gchar* /*name*/, gint nparams, const GimpParam* params,
                  gint* nreturn_vals, GimpParam** return_vals) {
  static GimpParam values[2];
  static std::string message;
  *return_vals = values;
  *nreturn_vals = 1;
  values[0].type = GIMP_PDB_STATUS;
  if (nparams < 3) {
    values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
    return;
  }
  gegl_init(nullptr, nullptr);
  const auto mode = static_cast<GimpRunMode>(params[0].data.d_int32);
  const Failure failure = Run(mode, params[2].data.d_drawable, params, nparams);
  values[0].data.d_status = failure.status;
  if (failure && !failure.message.empty()) {
    message = ImageName(params[1].data.d_image) + ": " + failure.message;
    if (mode == GIMP_RUN_INTERACTIVE) {
      // A user at the menu gets the reason in a plain message, not in a box
      // that calls it a calling or execution error as if the filter had
      // broken; GIMP takes the run as cancelled.
      gimp_message(message.c_str());
      values[0].data.d_status = GIMP_PDB_CANCEL;
      return;
    }
    *nreturn_vals = 2;
    values[1].type = GIMP_PDB_STRING;
    values[1].data.d_string = const_cast<gchar*>(message.c_str());
  }
}

}  // namespace

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, Query, RunProcedure};

int main(int argc, char** argv) {
  g_self_path = argc > 0 ? argv[0] : nullptr;
  return gimp_main(&PLUG_IN_INFO, argc, argv);
}
