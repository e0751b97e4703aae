#include "host/methods.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace wbhost {
namespace {

// Short names by method number. A module whose list is longer than this gets
// the number itself as the short name of any further method.
const char* const kShortNames[] = {"stretch", "brightest", "grey-world", "modified-grey",
                                   "lms",     "xyz-d50",   "xyz-d65",    "cie-rgb"};
const char kUnlistedShortName[] = "luma-chroma";
const char kUnlistedLabel[] = "Luma-chroma grey world";

std::string Normalise(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += static_cast<char>(std::tolower(c));
  for (std::size_t at = out.find("gray"); at != std::string::npos; at = out.find("gray", at)) {
    out.replace(at, 4, "grey");
  }
  return out;
}

bool ParseNumber(const std::string& text, int* number) {
  if (text.empty() || text.size() > 9) return false;
  if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return false;
  }
  *number = std::stoi(text);
  return true;
}

}  // namespace

std::vector<Method> MethodsOf(IPlugin& plugin) {
  // The record with room to spare, zeroed, so that a list without its NUL
  // still ends inside the text area.
  union {
    wb::ParameterInfo info;
    unsigned char bytes[512];
  } record;
  std::memset(&record, 0, sizeof record);
  plugin.GetParameterInfo(&record.info);
  const std::string list(record.info.text, strnlen(record.info.text, sizeof record.info.text));

  std::vector<Method> methods;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = list.find('|', start);
    const int number = static_cast<int>(methods.size());
    const std::string shortName =
        static_cast<std::size_t>(number) < std::size(kShortNames) ? kShortNames[number]
                                                                  : std::to_string(number);
    methods.push_back({number, list.substr(start, bar - start), shortName, true});
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  methods.push_back({kUnlistedMethod, kUnlistedLabel, kUnlistedShortName, false});
  return methods;
}

const Method* FindMethod(const std::vector<Method>& methods, const std::string& text) {
  int number = -1;
  const bool isNumber = ParseNumber(text, &number);
  const std::string wanted = Normalise(text);
  for (const Method& m : methods) {
    if (isNumber ? m.number == number
                 : (wanted == Normalise(m.shortName) || wanted == Normalise(m.label))) {
      return &m;
    }
  }
  return nullptr;
}

std::string DescribeMethods(const std::vector<Method>& methods) {
  std::string out;
  for (const Method& m : methods) {
    char line[160];
    std::snprintf(line, sizeof line, "  %2d  %-14s %s%s\n", m.number, m.shortName.c_str(),
                  m.label.c_str(), m.listed ? "" : " (not in the module's list)");
    out += line;
  }
  return out;
}

Image ApplyMethod(IPlugin& plugin, const Image& input, int method) {
  wb::ParameterValues values{};
  values.value = method;
  Image output = input;
  plugin.Process(output.bgra.data(), input.bgra.data(), input.width, input.height, &values);
  return output;
}

void ApplyMethodInPlace(IPlugin& plugin, Image* image, int method) {
  wb::ParameterValues values{};
  values.value = method;
  plugin.Process(image->bgra.data(), image->bgra.data(), image->width, image->height, &values);
}

}  // namespace wbhost
