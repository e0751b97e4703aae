// The extension `_whitebalance` of the Python package: the module's methods on
// NumPy arrays. It loads WhiteBalance.so through the same loader as wb_host
// and the GIMP plug-in and runs every method through the module's Process, so
// that all three give the same bytes.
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
#include <string>
#include <vector>

#include "host/file_pipeline.h"
#include "host/methods.h"
#include "host/output_names.h"
#include "host/output_plan.h"
#include "host/plugin_loader.h"

namespace py = pybind11;

namespace {

using wbhost::Method;

// The module, loaded once when the extension is imported and kept until the
// process ends (never unloaded: an array call may still be running in
// another thread while the interpreter shuts down).
wbhost::LoadedModule* g_plugin = nullptr;

// The folder this extension was loaded from.
std::string ExtensionDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ExtensionDirectory), &info) == 0 || info.dli_fname == nullptr) {
    return ".";
  }
  const std::filesystem::path self = info.dli_fname;
  return self.has_parent_path() ? self.parent_path().string() : ".";
}

// $WHITEBALANCE_MODULE when set, else the module beside the extension, else
// the installed one: as wb_host chooses, with the variable for --module.
std::string ModulePath() {
  if (const char* given = std::getenv("WHITEBALANCE_MODULE"); given != nullptr && *given != '\0') {
    return given;
  }
  return wbhost::DefaultModulePath(ExtensionDirectory());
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

// `method` as the host takes it: a number, a short name or a label.
const Method& ResolveMethod(const py::handle& method) {
  std::string text;
  if (py::isinstance<py::bool_>(method) || !(py::isinstance<py::str>(method) ||
                                            PyIndex_Check(method.ptr()))) {
    throw py::type_error("method must be a number, a short name or a label (a str), not " +
                         std::string(py::str(py::type::of(method).attr("__name__"))) + " " +
                         std::string(py::repr(method)));
  }
  if (py::isinstance<py::str>(method)) {
    text = method.cast<std::string>();
  } else {
    const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(method.ptr()));
    if (!number) throw py::error_already_set();
    text = py::str(number);
  }
  const Method* found = wbhost::FindMethod(g_plugin->methods, text);
  if (found == nullptr) {
    throw py::value_error("unknown method " + std::string(py::repr(method)) +
                          "; the methods are " + MethodList());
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
    "a C-contiguous numpy.ndarray of dtype uint8 and shape (height, width, 3) or "
    "(height, width, 4)";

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
  if (!(array.flags() & py::array::c_style)) {
    throw py::value_error(std::string(what) + " of shape " + ShapeText(array) +
                          " is not C-contiguous; apply takes " + kAccepted +
                          " (numpy.ascontiguousarray makes one)");
  }
  constexpr py::ssize_t kMaxSide = std::numeric_limits<std::int32_t>::max();
  if (array.shape(0) > kMaxSide || array.shape(1) > kMaxSide) {
    throw py::value_error(std::string(what) + " has shape " + ShapeText(array) +
                          "; the module takes at most " + std::to_string(kMaxSide) +
                          " rows and columns");
  }
  return array;
}

// Pixel layouts around the module's own (B, G, R, A in 4 bytes). The 4-byte
// passes work on whole pixels as 32-bit words (byte 0 lowest), which the
// compiler turns into vector code.

std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
void Store32(std::uint8_t* p, std::uint32_t w) { std::memcpy(p, &w, 4); }

// Swaps bytes 0 and 2 of each 4-byte pixel from src to dst (which may be src).
void SwapRedBlue(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint32_t w = Load32(src + 4 * i);
    Store32(dst + 4 * i, (w & 0xFF00FF00u) | ((w >> 16) & 0xFFu) | ((w & 0xFFu) << 16));
  }
}

// Bytes 0 and 2 of a pixel word swapped (B, G, R, A <-> R, G, B, A).
std::uint32_t Swapped(std::uint32_t w) {
  return (w & 0xFF00FF00u) | ((w >> 16) & 0xFFu) | ((w & 0xFFu) << 16);
}

// 3-byte pixels (R, G, B when kSwap, else B, G, R) to the module's 4-byte
// B, G, R, A ones with A = 255: four pixels (three words in, four out) a step.
template <bool kSwap>
void ToModuleLayout(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
  const auto put = [&](std::size_t i, std::uint32_t w) {
    w |= 0xFF000000u;
    Store32(dst + 4 * i, kSwap ? Swapped(w) : w);
  };
  std::size_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    const std::uint32_t a = Load32(src + 3 * i), b = Load32(src + 3 * i + 4),
                        c = Load32(src + 3 * i + 8);
    put(i, a & 0xFFFFFFu);
    put(i + 1, ((a >> 24) | (b << 8)) & 0xFFFFFFu);
    put(i + 2, ((b >> 16) | (c << 16)) & 0xFFFFFFu);
    put(i + 3, c >> 8);
  }
  for (; i < pixels; ++i) {
    put(i, src[3 * i] | (src[3 * i + 1] << 8) | (static_cast<std::uint32_t>(src[3 * i + 2]) << 16));
  }
}

// The way back: the module's pixels to 3-byte ones, dropping A.
template <bool kSwap>
void FromModuleLayout(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
  const auto get = [&](std::size_t i) {
    const std::uint32_t w = Load32(src + 4 * i) & 0xFFFFFFu;
    return kSwap ? Swapped(w) : w;
  };
  std::size_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    const std::uint32_t p0 = get(i), p1 = get(i + 1), p2 = get(i + 2), p3 = get(i + 3);
    Store32(dst + 3 * i, p0 | (p1 << 24));
    Store32(dst + 3 * i + 4, (p1 >> 8) | (p2 << 16));
    Store32(dst + 3 * i + 8, (p2 >> 16) | (p3 << 8));
  }
  for (; i < pixels; ++i) {
    const std::uint32_t w = get(i);
    dst[3 * i] = static_cast<std::uint8_t>(w);
    dst[3 * i + 1] = static_cast<std::uint8_t>(w >> 8);
    dst[3 * i + 2] = static_cast<std::uint8_t>(w >> 16);
  }
}

void Process(std::uint8_t* dst, const std::uint8_t* src, std::size_t width, std::size_t height,
             int method) {
  wb::ParameterValues values{};
  values.value = method;
  g_plugin->object->Process(dst, src, static_cast<std::int32_t>(width),
                            static_cast<std::int32_t>(height), &values);
}

// Runs `method` over src into dst (which may be src), both of `channels`
// bytes a pixel, in B, G, R order when `bgr`, else R, G, B. The fourth channel
// of a 4-channel image is kept as it was.
void Run(std::uint8_t* dst, const std::uint8_t* src, std::size_t width, std::size_t height,
         int channels, bool bgr, int method) {
  const std::size_t pixels = width * height;
  if (pixels == 0) return;
  if (channels == 4 && bgr) {
    // The module's own layout: straight through. Into another array the
    // image is copied first (the module never writes byte 3, which keeps the
    // source's alpha so): one plain copy costs less than the module's
    // separate destination followed by a pass for the alpha bytes.
    if (dst != src) std::memcpy(dst, src, pixels * 4);
    Process(dst, dst, width, height, method);
  } else if (channels == 4) {
    // RGBA: swapped into the destination and back, without a further buffer.
    SwapRedBlue(dst, src, pixels);
    Process(dst, dst, width, height, method);
    SwapRedBlue(dst, dst, pixels);
  } else {
    std::unique_ptr<std::uint8_t[]> work(new std::uint8_t[pixels * 4]);
    if (bgr) {
      ToModuleLayout<false>(work.get(), src, pixels);
    } else {
      ToModuleLayout<true>(work.get(), src, pixels);
    }
    Process(work.get(), work.get(), width, height, method);
    if (bgr) {
      FromModuleLayout<false>(dst, work.get(), pixels);
    } else {
      FromModuleLayout<true>(dst, work.get(), pixels);
    }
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
  const auto* src = static_cast<const std::uint8_t*>(image.data());
  auto* dst = static_cast<std::uint8_t*>(out.mutable_data());
  const std::size_t bytes = static_cast<std::size_t>(image.nbytes());
  if (dst != src && dst < src + bytes && src < dst + bytes) {
    throw py::value_error("out overlaps image without being the same array; give out=image "
                          "to work in place, or an array of its own");
  }
  const auto height = static_cast<std::size_t>(image.shape(0));
  const auto width = static_cast<std::size_t>(image.shape(1));
  const int channels = static_cast<int>(image.shape(2));
  {
    py::gil_scoped_release release;
    Run(dst, src, width, height, channels, order == "BGR", method.number);
  }
  return out;
}

// The module's own call on arrays in its layout, and nothing else: the floor
// that bench/python_speed.py measures apply against.
void ProcessOnly(const py::object& dst_arg, const py::object& src_arg, int method) {
  py::array src = CheckArray(src_arg, "src"), dst = CheckArray(dst_arg, "dst");
  if (src.shape(2) != 4 || ShapeText(src) != ShapeText(dst) || !dst.writeable()) {
    throw py::value_error("src and dst must be writable arrays of one (height, width, 4) shape");
  }
  const auto* in = static_cast<const std::uint8_t*>(src.data());
  auto* out = static_cast<std::uint8_t*>(dst.mutable_data());
  py::gil_scoped_release release;
  Process(out, in, static_cast<std::size_t>(src.shape(1)), static_cast<std::size_t>(src.shape(0)),
          method);
}

py::list Methods() {
  py::list out;
  for (const Method& m : g_plugin->methods) {
    out.append(py::make_tuple(m.number, m.shortName, m.label, m.hint, IsExperimental(m), m.listed));
  }
  return out;
}

// Runs the host's file pipeline on one request; returns (status, refusal,
// files, summary), each file as (input, output, outcome, message, notes,
// width, height) with outcome "written", "kept" or "failed".
py::tuple ProcessFile(const std::string& src, const std::string& dst, const std::string& method,
                      bool overwrite, int quality, const std::string& outDir, int tile, int jobs) {
  wbhost::FileOptions options;
  options.inputs = {src};
  options.output = dst;
  options.method = method;
  options.overwrite = overwrite;
  options.quality = quality;
  options.outDir = outDir;
  options.tile = tile;
  options.jobs = jobs;
  wbhost::RunResult result;
  {
    py::gil_scoped_release release;
    result = wbhost::ProcessFiles(*g_plugin, options);
  }
  py::list files;
  for (const wbhost::FileResult& file : result.files) {
    const char* outcome = file.outcome == wbhost::FileOutcome::kWritten ? "written"
                          : file.outcome == wbhost::FileOutcome::kKept  ? "kept"
                                                                        : "failed";
    files.append(py::make_tuple(file.input.string(), file.output.string(), outcome, file.message,
                                file.notes, file.width, file.height));
  }
  return py::make_tuple(result.status, result.refusal, files, result.summary);
}

// Names every output of a run over `inputs` (files and folders) before any is
// written, as wb_host does: returns ("", [(input, output, folder to make,
// state, why)]) with state "new", "replace", "kept" or "blocked", or (the
// host's refusal, []) when the run must not start.
py::tuple PlanFiles(const std::vector<std::string>& inputs, const std::string& method,
                    const std::string& pattern, const std::string& outDir, bool overwrite) {
  const Method* found = wbhost::FindMethod(g_plugin->methods, method);
  if (found == nullptr) {
    return py::make_tuple("unknown method '" + method + "'; the methods are:\n" +
                              wbhost::DescribeMethods(g_plugin->methods),
                          py::list());
  }
  std::string error;
  if (!pattern.empty() && !wbhost::CheckPattern(pattern, &error)) {
    return py::make_tuple(error, py::list());
  }
  wbhost::OutputRequest request;
  request.inputs = inputs;
  request.pattern = pattern;
  request.outDir = outDir;
  request.method = found->shortName;
  request.number = std::to_string(found->number);
  request.replace = overwrite;
  std::vector<wbhost::PlannedOutput> plan;
  if (!wbhost::PlanOutputs(request, &plan, &error)) return py::make_tuple(error, py::list());
  py::list out;
  for (const wbhost::PlannedOutput& job : plan) {
    const char* state = job.state == wbhost::OutputState::kNew       ? "new"
                        : job.state == wbhost::OutputState::kReplace ? "replace"
                        : job.state == wbhost::OutputState::kKept    ? "kept"
                                                                     : "blocked";
    out.append(py::make_tuple(job.input, job.output, job.folderToMake, state, job.why));
  }
  return py::make_tuple(std::string(), out);
}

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
        "The module's Process on BGRA arrays, without apply's checks of the method or its "
        "layouts (for benchmarks).");
  m.def("process_file", &ProcessFile, py::arg("src"), py::arg("dst"), py::arg("method"),
        py::arg("overwrite"), py::arg("quality"), py::arg("out_dir"), py::arg("tile"),
        py::arg("jobs"), "See whitebalance.process_file.");
  m.def("plan_files", &PlanFiles, py::arg("inputs"), py::arg("method"), py::arg("pattern"),
        py::arg("out_dir"), py::arg("overwrite"), "See whitebalance.dask.process_files.");
}
