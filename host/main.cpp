// wb_host: white-balances an image through the plug-in module, loading it the
// way the host application does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/image.h"
#include "host/plugin_loader.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

const char kUsage[] =
    "Usage: wb_host [options] [INPUT]\n"
    "White-balance INPUT (PNG, JPEG, BMP or TGA) through the plug-in module.\n"
    "Without INPUT, the built-in sample picture is used.\n"
    "\n"
    "Options:\n"
    "  -m, --method N     method number (0-7 as listed, or 99); default 0\n"
    "  -o, --output FILE  output file (.png, .jpg or .bmp); default white_balanced.png\n"
    "      --module PATH  plug-in module to load; default: the one beside this program\n"
    "      --list         print the methods the module offers and exit\n"
    "  -h, --help         show this help\n";

std::string ProgramDirectory(const char* argv0) {
#if !defined(_WIN32)
  std::vector<char> buffer(4096);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  std::string self = n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : argv0;
#else
  std::string self = argv0;
#endif
  const auto slash = self.find_last_of("/\\");
  return slash == std::string::npos ? "." : self.substr(0, slash);
}

std::vector<std::string> SplitList(const char* list) {
  std::vector<std::string> items;
  std::string item;
  for (const char* p = list; *p != '\0'; ++p) {
    if (*p == '|') {
      items.push_back(item);
      item.clear();
    } else {
      item += *p;
    }
  }
  items.push_back(item);
  return items;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "wb_host: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output = "white_balanced.png", modulePath;
  double method = 0.0;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "wb_host: %s needs %s\n", arg.c_str(), what);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "-m" || arg == "--method") {
      const char* text = next("a number");
      char* end = nullptr;
      method = std::strtod(text, &end);
      if (end == text || *end != '\0') {
        std::fprintf(stderr, "wb_host: '%s' is not a method number\n", text);
        return 2;
      }
    } else if (arg == "-o" || arg == "--output") {
      output = next("a file name");
    } else if (arg == "--module") {
      modulePath = next("a path");
    } else if (arg == "--list") {
      list = true;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "wb_host: unknown option '%s'\n%s", arg.c_str(), kUsage);
      return 2;
    } else if (input.empty()) {
      input = arg;
    } else {
      std::fprintf(stderr, "wb_host: more than one input given\n");
      return 2;
    }
  }
  if (modulePath.empty()) {
    modulePath = ProgramDirectory(argv[0]) + "/" + wbhost::DefaultModuleFileName();
  }

  std::string error;
  auto module = wbhost::PluginModule::Load(modulePath, &error);
  if (!module) return Fail(error);
  wbhost::PluginObject plugin = wbhost::CreateObject(*module);
  if (!plugin) return Fail("the module returned no plug-in object");

  wb::ParameterInfo info{};
  plugin->GetParameterInfo(&info);
  const std::vector<std::string> methods = SplitList(info.text);
  if (list) {
    std::printf("%s: %s\n", module->GetPluginName(), plugin->GetDescription());
    for (std::size_t i = 0; i < methods.size(); ++i) {
      std::printf("%3zu  %s\n", i, methods[i].c_str());
    }
    return 0;
  }

  wbhost::Image image;
  if (input.empty()) {
    image = wbhost::MakeSampleImage();
  } else if (!wbhost::ReadImage(input, &image, &error)) {
    return Fail(error);
  }

  wb::ParameterValues values{};
  values.value = method;
  std::vector<std::uint8_t> result = image.bgra;  // keeps alpha: byte 3 is never written
  plugin->Process(result.data(), image.bgra.data(), image.width, image.height, &values);
  image.bgra = std::move(result);

  if (!wbhost::WriteImage(output, image, 92, &error)) return Fail(error);
  const int index = static_cast<int>(method);
  const std::string label = index >= 0 && static_cast<std::size_t>(index) < methods.size()
                                ? methods[static_cast<std::size_t>(index)]
                                : "method " + std::to_string(index);
  std::printf("%s (%dx%d) -> %s [%s]\n", input.empty() ? "built-in sample" : input.c_str(),
              image.width, image.height, output.c_str(), label.c_str());
  return 0;
}
