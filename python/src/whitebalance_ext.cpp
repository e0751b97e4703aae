// The extension `_whitebalance` of the Python package: the module's methods on
// NumPy arrays. It loads WhiteBalance.so through the same loader as wb_host
// and the GIMP plug-in and runs every method through the host's pixel layer
// (whitebalance/pixels.h), as they do, so that all three give the same bytes.
#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "conversion_buffers.h"
#include "whitebalance/host.h"
#include "whitebalance/pixels.h"

namespace py = pybind11;

namespace {

using wbhost::Method;

// The module, loaded once when the extension is imported and kept until the
// process ends (never unloaded: an array call may still be running in
// another thread while the interpreter shuts down).
wbhost::LoadedModule* g_plugin = nullptr;

// The folder this extension was loaded from.
std::filesystem::path ExtensionDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ExtensionDirectory), &info) == 0 || info.dli_fname == nullptr) {
    return ".";
  }
  const std::filesystem::path self = info.dli_fname;
  return self.has_parent_path() ? self.parent_path() : std::filesystem::path(".");
}

// $WHITEBALANCE_MODULE when set, else the module in the package's folder
// module/ (a build or a pip install: a folder of its own, so that Python never
// takes the module for a submodule of the package), else the installed one:
// as wb_host chooses, with the variable for --module.
std::filesystem::path ModulePath() {
  if (const char* given = std::getenv("WHITEBALANCE_MODULE"); given != nullptr && *given != '\0') {
    return wbhost::PathOf(given);
  }
  return wbhost::DefaultModulePath(ExtensionDirectory() / "module");
}

void LoadPlugin() {
  std::string error;
  std::unique_ptr<wbhost::LoadedModule> loaded = wbhost::LoadModule(ModulePath(), &error);
  if (!loaded) throw py::import_error(error);
  g_plugin = loaded.release();
}

// The one place that decides which methods count as experimental: those whose
// hint says so (the listed methods 4 to 7, and 99).
bool IsExperimental(const Method& method) { return method.hint.rfind("experimental", 0) == 0; }

std::string MethodList() {
  std::string out;
  for (const Method& m : g_plugin->methods) {
    if (!out.empty()) out += ", ";
    out += std::to_string(m.number) + " " + m.shortName;
  }
  return out;
}

// `method` as the host takes it, as text: a number (any integer, not a
// bool), a short name or a label; None stands for the contact sheet (""),
// where `noneIsSheet`. The one type check of a method for every call.
std::string MethodText(const py::handle& method, bool noneIsSheet) {
  if (noneIsSheet && method.is_none()) return "";
  if (py::isinstance<py::bool_>(method) || !(py::isinstance<py::str>(method) ||
                                            PyIndex_Check(method.ptr()))) {
    throw py::type_error("method must be a number, a short name or a label (a str), not " +
                         std::string(py::str(py::type::of(method).attr("__name__"))) + " " +
                         std::string(py::repr(method)));
  }
  if (py::isinstance<py::str>(method)) return method.cast<std::string>();
  const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(method.ptr()));
  if (!number) throw py::error_already_set();
  return py::str(number);
}

// `method` as the host takes it: a number, a short name or a label.
const Method& ResolveMethod(const py::handle& method) {
  const std::string text = MethodText(method, false);
  const Method* found = wbhost::FindMethod(g_plugin->methods, text);
  if (found == nullptr) {
    // A mistyped name gets the one it most likely meant, as in wb_host.
    const std::string near =
        py::isinstance<py::str>(method) ? wbhost::DidYouMean(g_plugin->methods, text) : "";
    throw py::value_error("unknown method " + std::string(py::repr(method)) + ";" +
                          (near.empty() ? " the methods are " + MethodList() : near));
  }
  return *found;
}

std::string ShapeText(const py::array& array) {
  std::string out = "(";
  for (py::ssize_t i = 0; i < array.ndim(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(array.shape(i));
  }
  return out + (array.ndim() == 1 ? ",)" : ")");
}

constexpr const char* kAccepted =
    "a numpy.ndarray of dtype uint8 and shape (height, width, 3) or (height, width, 4) whose "
    "pixels lie side by side in each row and channels side by side in each pixel (rows may lie "
    "apart, as in a crop such as image[10:100, 10:100])";

std::string StridesText(const py::array& array) {
  std::string out = "(";
  for (py::ssize_t i = 0; i < array.ndim(); ++i) {
    out += (i > 0 ? ", " : "") + std::to_string(array.strides(i));
  }
  return out + ")";
}

// The bytes from one row's start to the next's, where the array's pixels and
// their channels are contiguous in each row and the rows follow one another
// at least a row apart (a crop of a larger array); else 0.
std::size_t RowPitch(const py::array& array) {
  const py::ssize_t width = array.shape(1), channels = array.shape(2);
  if (array.strides(2) != 1 || (width > 1 && array.strides(1) != channels)) return 0;
  if (array.shape(0) <= 1) return static_cast<std::size_t>(width * channels);
  return array.strides(0) >= width * channels ? static_cast<std::size_t>(array.strides(0)) : 0;
}

// Checks one of the arrays (`what`: "image" or "out") and returns it; every
// refusal names what was given and what is accepted.
py::array CheckArray(const py::handle& given, const char* what) {
  if (!py::isinstance<py::array>(given)) {
    throw py::type_error(std::string(what) + " is a " +
                         std::string(py::str(py::type::of(given).attr("__name__"))) +
                         "; apply takes " + kAccepted);
  }
  py::array array = py::reinterpret_borrow<py::array>(given);
  if (!array.dtype().equal(py::dtype::of<std::uint8_t>())) {
    throw py::type_error(std::string(what) + " has dtype " + std::string(py::str(array.dtype())) +
                         "; apply takes uint8 only (8 bits per channel) and converts nothing: "
                         "reduce a deeper image to 8 bits yourself if the loss is acceptable");
  }
  if (array.ndim() != 3 || (array.shape(2) != 3 && array.shape(2) != 4)) {
    throw py::value_error(std::string(what) + " has shape " + ShapeText(array) +
                          "; apply takes (height, width, 3) or (height, width, 4)");
  }
  if (array.size() > 0 && RowPitch(array) == 0) {
    throw py::value_error(std::string(what) + " of shape " + ShapeText(array) + " has strides " +
                          StridesText(array) +
                          ": apply takes rows whose pixels and channels lie side by side "
                          "(rows may lie apart, as in a crop); numpy.ascontiguousarray makes one");
  }
  constexpr py::ssize_t kMaxSide = std::numeric_limits<std::int32_t>::max();
  if (array.shape(0) > kMaxSide || array.shape(1) > kMaxSide) {
    throw py::value_error(std::string(what) + " has shape " + ShapeText(array) +
                          "; the module takes at most " + std::to_string(kMaxSide) +
                          " rows and columns");
  }
  return array;
}

// The array's pixels as the pixel layer sees them: channels in B, G, R order
// when `bgr`, else R, G, B, and alpha fourth in a 4-channel array.
wbhost::MutablePixelView PixelsOf(const py::array& array, bool bgr) {
  using wbhost::PixelLayout;
  const bool alpha = array.shape(2) == 4;
  const PixelLayout layout = alpha ? (bgr ? PixelLayout::kBgra32 : PixelLayout::kRgba)
                                   : (bgr ? PixelLayout::kBgr : PixelLayout::kRgb);
  // The layer only reads through a view made from the image (out is checked
  // writable before its view is made).
  auto* data = static_cast<std::uint8_t*>(const_cast<void*>(array.data()));
  return {data, static_cast<std::size_t>(array.shape(1)), static_cast<std::size_t>(array.shape(0)),
          RowPitch(array), layout};
}

// Runs `method` over src into dst (which may be src) through the pixel
// layer; a work buffer, where the layer needs one, comes from the kept
// conversion buffers.
void Run(const wbhost::PixelView& src, const wbhost::MutablePixelView& dst, int method) {
  try {
    const std::size_t workBytes = wbhost::PixelWorkBytes(src, dst);
    std::optional<wbpython::ConversionBuffer> work;
    if (workBytes != 0) work.emplace(workBytes);
    wbhost::ApplyMethodToPixels(*g_plugin->object.get(), method, src, dst,
                                work ? work->data() : nullptr);
  } catch (const std::invalid_argument& e) {
    // The layer's source is the image, its destination out.
    throw py::value_error(std::string("image and out: ") + e.what());
  }
}

py::array Apply(const py::object& image_arg, const py::object& method_arg, const std::string& order,
                const py::object& out_arg) {
  py::array image = CheckArray(image_arg, "image");
  const Method& method = ResolveMethod(method_arg);
  if (order != "RGB" && order != "BGR") {
    throw py::value_error("order is '" + order + "'; it must be 'RGB' (PIL, imageio, " +
                          "scikit-image) or 'BGR' (OpenCV)");
  }
  py::array out;
  if (out_arg.is_none()) {
    out = py::array(image.dtype(), std::vector<py::ssize_t>(image.shape(), image.shape() + 3));
  } else {
    out = CheckArray(out_arg, "out");
    if (!out.writeable()) throw py::value_error("out is read-only; apply writes its result into it");
    if (ShapeText(out) != ShapeText(image)) {
      throw py::value_error("out has shape " + ShapeText(out) + "; it must have image's shape " +
                            ShapeText(image));
    }
  }
  const bool bgr = order == "BGR";
  const wbhost::MutablePixelView src = PixelsOf(image, bgr), dst = PixelsOf(out, bgr);
  {
    py::gil_scoped_release release;
    Run(src, dst, method.number);
  }
  return out;
}

// The module's own layout through the pixel layer, with none of apply's
// checks of the method: the floor that bench/python_speed.py measures apply
// against (in place, the module's call alone; into another array, a copy
// and then that call).
void ProcessOnly(const py::object& dst_arg, const py::object& src_arg, int method) {
  py::array src = CheckArray(src_arg, "src"), dst = CheckArray(dst_arg, "dst");
  if (src.shape(2) != 4 || ShapeText(src) != ShapeText(dst) || !dst.writeable()) {
    throw py::value_error("src and dst must be writable arrays of one (height, width, 4) shape");
  }
  py::gil_scoped_release release;
  Run(PixelsOf(src, true), PixelsOf(dst, true), method);
}

// A row pass of the pixel layer on flat uint8 arrays, for the tests that hold
// the fast passes to the plain ones: `pass` is "to_module" (RGB or BGR to
// Bgra32), "from_module" (back) or "swap" (RGBA to Bgra32), over as many
// pixels as src holds; `fast` chooses the set apply uses (a ValueError where
// that is the plain one). dst may be src for "swap" only.
void LayoutPass(const std::string& pass, const py::object& dst_arg, const py::object& src_arg,
                bool rgb, bool fast) {
  const auto flat = [](const py::object& given, const char* what) {
    py::array array = py::reinterpret_borrow<py::array>(given);
    if (!py::isinstance<py::array>(given) || !array.dtype().equal(py::dtype::of<std::uint8_t>()) ||
        array.ndim() != 1 || !(array.flags() & py::array::c_style)) {
      throw py::value_error(std::string(what) + " must be a contiguous 1-D uint8 array");
    }
    return array;
  };
  py::array src = flat(src_arg, "src"), dst = flat(dst_arg, "dst");
  if (!dst.writeable()) throw py::value_error("dst is read-only");
  const std::size_t srcBytes = static_cast<std::size_t>(src.nbytes());
  const std::size_t dstBytes = static_cast<std::size_t>(dst.nbytes());
  const std::size_t in = pass == "to_module" ? 3 : 4;
  const std::size_t out = pass == "from_module" ? 3 : 4;
  if (pass != "to_module" && pass != "from_module" && pass != "swap") {
    throw py::value_error("pass must be 'to_module', 'from_module' or 'swap'");
  }
  const std::size_t pixels = srcBytes / in;
  if (srcBytes % in != 0 || dstBytes != pixels * out) {
    throw py::value_error("src must hold whole pixels and dst as many");
  }
  const auto* from = static_cast<const std::uint8_t*>(src.data());
  auto* to = static_cast<std::uint8_t*>(dst.mutable_data());
  if ((to != from || pass != "swap") && to < from + srcBytes && from < to + dstBytes) {
    throw py::value_error("dst overlaps src");
  }
  const wbhost::PixelPasses* passes = &wbhost::PlainPixelPasses();
  if (fast) {
    passes = &wbhost::ActivePixelPasses();
    if (passes == &wbhost::PlainPixelPasses()) {
      throw py::value_error("this processor has no fast layout passes");
    }
  }
  using wbhost::PixelLayout;
  const auto at = [](PixelLayout layout) { return static_cast<std::size_t>(layout); };
  const std::size_t three = at(rgb ? PixelLayout::kRgb : PixelLayout::kBgr);
  const wbhost::RowPass run = pass == "to_module"     ? passes->toBgra32[three]
                              : pass == "from_module" ? passes->fromBgra32[three]
                                                      : passes->toBgra32[at(PixelLayout::kRgba)];
  run(from, to, pixels);
}

py::list Methods() {
  py::list out;
  for (const Method& m : g_plugin->methods) {
    out.append(py::make_tuple(m.number, m.shortName, m.label, m.hint, IsExperimental(m), m.listed));
  }
  return out;
}

// The names the package knows a run's and a file's end by (it maps them to
// its exception classes), and wb_host's exit status for each.
const char* StatusName(wbhost::RunStatus status) {
  switch (status) {
    case wbhost::RunStatus::kDone:
      return "done";
    case wbhost::RunStatus::kSomeFailed:
      return "failed";
    case wbhost::RunStatus::kRefused:
      return "refused";
    case wbhost::RunStatus::kModuleUnusable:
      return "module";
    case wbhost::RunStatus::kSomeKept:
      return "kept";
  }
  return "failed";
}

const char* OutcomeName(wbhost::FileOutcome outcome) {
  switch (outcome) {
    case wbhost::FileOutcome::kWritten:
      return "written";
    case wbhost::FileOutcome::kKept:
      return "kept";
    case wbhost::FileOutcome::kNotFound:
      return "not-found";
    case wbhost::FileOutcome::kFailed:
      return "failed";
  }
  return "failed";
}

// A file's outcome as the status of a run of that file alone.
wbhost::RunStatus AloneStatus(wbhost::FileOutcome outcome) {
  return outcome == wbhost::FileOutcome::kWritten ? wbhost::RunStatus::kDone
         : outcome == wbhost::FileOutcome::kKept  ? wbhost::RunStatus::kSomeKept
                                                  : wbhost::RunStatus::kSomeFailed;
}

// The request of process_file and plan_files, as the library takes it; the
// library checks every value.
wbhost::Request MakeRequest(const std::vector<std::string>& inputs, const py::object& method,
                            const std::string& pattern, const std::string& outDir,
                            bool overwrite, int quality, int tile, int jobs) {
  wbhost::Request request;
  for (const std::string& input : inputs) request.inputs.push_back(wbhost::PathOf(input));
  request.method = MethodText(method, true);
  request.output = wbhost::PathOf(pattern);
  request.outDir = wbhost::PathOf(outDir);
  request.overwrite = overwrite;
  request.quality = quality;
  request.tile = tile;
  request.jobs = jobs;
  return request;
}

// Runs the host's file pipeline on one file; returns (status, exit status,
// refusal, files), each file as (input, output, outcome, exit status,
// message, notes, width, height), with the names of StatusName and
// OutcomeName.
py::tuple ProcessFile(const std::string& src, const std::string& dst, const py::object& method,
                      bool overwrite, int quality, const std::string& outDir, int tile, int jobs) {
  const wbhost::Request request =
      MakeRequest({src}, method, dst, outDir, overwrite, quality, tile, jobs);
  wbhost::RunResult result;
  {
    py::gil_scoped_release release;
    result = wbhost::ProcessFiles(*g_plugin, request);
  }
  py::list files;
  for (const wbhost::FileResult& file : result.files) {
    files.append(py::make_tuple(wbhost::TextOf(file.input), wbhost::TextOf(file.output),
                                OutcomeName(file.outcome),
                                wbhost::ExitStatus(AloneStatus(file.outcome)), file.message,
                                file.notes, file.width, file.height));
  }
  return py::make_tuple(StatusName(result.status), wbhost::ExitStatus(result.status),
                        result.refusal, files);
}

// Names every output of a run over `inputs` (files and folders) before any is
// written, as wb_host does: returns ("", the method's short name, [(input,
// output, state, exit status, why)]) with state "new", "replace", "kept" or
// "blocked" (the exit status of that file alone), or (the host's refusal,
// "", []) when the run must not start.
py::tuple PlanFiles(const std::vector<std::string>& inputs, const py::object& method,
                    const std::string& pattern, const std::string& outDir, bool overwrite,
                    int quality) {
  const wbhost::Plan plan = wbhost::PlanFiles(
      *g_plugin, MakeRequest(inputs, method, pattern, outDir, overwrite, quality, 0, 0));
  py::list out;
  for (const wbhost::PlannedFile& job : plan.files) {
    const bool kept = job.state == wbhost::PlannedState::kKept;
    const bool blocked = job.state == wbhost::PlannedState::kBlocked;
    const char* state = kept ? "kept" : blocked ? "blocked"
                        : job.state == wbhost::PlannedState::kReplace ? "replace" : "new";
    const wbhost::RunStatus alone = kept      ? wbhost::RunStatus::kSomeKept
                                    : blocked ? wbhost::RunStatus::kSomeFailed
                                              : wbhost::RunStatus::kDone;
    out.append(py::make_tuple(wbhost::TextOf(job.input), wbhost::TextOf(job.output), state,
                              wbhost::ExitStatus(alone), job.why));
  }
  return py::make_tuple(plan.refusal, plan.method ? plan.method->shortName : std::string(), out);
}

// The number of a method given as apply and process_file take it; an unknown
// one is refused in one line, as apply refuses it.
int ResolveMethodNumber(const py::object& method) { return ResolveMethod(method).number; }

}  // namespace

PYBIND11_MODULE(_whitebalance, m) {
  m.doc() = "The White Balance module's methods on NumPy arrays (use the package whitebalance).";
  LoadPlugin();

  m.def("methods", &Methods,
        "methods() -> list of (number, short_name, label, hint, experimental, listed)\n\n"
        "Every method the module offers, as wb_host --list shows them.");
  m.def("module_path", [] { return g_plugin->path.string(); },
        "The path of the plug-in module the extension loaded.");
  m.def("plugin_name", [] { return std::string(g_plugin->module->GetPluginName()); },
        "The module's name for itself.");
  m.def("apply", &Apply, py::arg("image"), py::arg("method"), py::kw_only(),
        py::arg("order") = "RGB", py::arg("out") = py::none(),
        "See whitebalance.apply.");
  m.def("_process_only", &ProcessOnly, py::arg("dst"), py::arg("src"), py::arg("method"),
        "The module's Process on BGRA arrays through the pixel layer, without apply's checks "
        "of the method (for benchmarks).");
  m.def("_layout_pass", &LayoutPass, py::arg("pass_"), py::arg("dst"), py::arg("src"),
        py::kw_only(), py::arg("rgb"), py::arg("fast"),
        "One of apply's layout passes on flat uint8 arrays, plain or fast (for tests).");
  m.def("_layout_passes", [] { return std::string(wbhost::ActivePixelPasses().name); },
        "The name of the layout passes apply uses on this processor.");
  m.def("_kept_conversion_bytes", &wbpython::KeptConversionBytes,
        "The bytes of conversion buffers kept between calls now (for tests).");
  m.def("process_file", &ProcessFile, py::arg("src"), py::arg("dst"), py::arg("method"),
        py::arg("overwrite"), py::arg("quality"), py::arg("out_dir"), py::arg("tile"),
        py::arg("jobs"), "See whitebalance.process_file.");
  m.def("exit_statuses", [] {
    return py::make_tuple(wbhost::ExitStatus(wbhost::RunStatus::kSomeFailed),
                          wbhost::ExitStatus(wbhost::RunStatus::kRefused));
  }, "wb_host's exit statuses for a file that failed and for a refused request.");
  m.def("plan_files", &PlanFiles, py::arg("inputs"), py::arg("method"), py::arg("pattern"),
        py::arg("out_dir"), py::arg("overwrite"), py::arg("quality"),
        "See whitebalance.dask.process_files.");
  m.def("resolve_method", &ResolveMethodNumber, py::arg("method"),
        "The number of a method given by number, short name or label; ValueError when unknown.");
}
