/*
 * Builds the list of white-balance methods a plugin offers and runs one of them on an image.
 * MethodsOf splits the '|'-separated labels from the plugin's parameter info, numbers each by its
 * position, and adds a short name and a hint from the fixed tables, then appends one extra method
 * that is not in the module's list. FindMethod and DescribeMethods work on that list,
 * LargeImageNote warns about big images for mean-based methods, and both apply functions hand the
 * method number to the plugin's Process as its parameter value.
 */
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
// Names of the extra method that MethodsOf appends after the module's own list.
const char kUnlistedShortName[] = "luma-chroma";
const char kUnlistedLabel[] = "Luma-chroma grey world";

// What each method does to a photograph, by method number, in at most 60
// characters (the list stays within 80 columns).
const char* const kHints[] = {
    "stretches each channel to full range; mild on most photos",
    "each channel's brightest value made white; mild on photos",
    "each channel's mean made mid grey: removes a cast, clips",
    "like grey-world but keeps the brightness; clips less",
    "experimental: grey world on cone responses; like grey-world",
    "experimental: grey world in XYZ (D50); leaves a blue tint",
    "experimental: grey world in XYZ (D65); leaves a warm tint",
    "experimental: on linear light; bright, clips many colours",
};
const char kUnlistedHint[] = "experimental: posterises most photographs";

// 16777216 as "16,777,216".
std::string WithThousands(long long value) {
  std::string digits = std::to_string(value), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that has a multiple of three digits after it: "1234567" gets
    // one at i=1 and one at i=4.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Lower-cases the text and spells every "gray" as "grey", so either spelling and any case find the
// same method.
std::string Normalise(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += static_cast<char>(std::tolower(c));
  // The replacement has the same length and contains no "gray", so the search can go on from the
  // same position.
  for (std::size_t at = out.find("gray"); at != std::string::npos; at = out.find("gray", at)) {
    out.replace(at, 4, "grey");
  }
  return out;
}

bool ParseNumber(const std::string& text, int* number) {
  // At most nine digits, so std::stoi cannot overflow; signs, spaces and empty text are not
  // numbers.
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
  // Each '|' ends one label, so an empty list still yields one method with an empty label, and
  // "a||b" yields three. On the last label bar is npos, and substr takes the rest of the text.
  while (true) {
    const std::size_t bar = list.find('|', start);
    // A method's number is its position in the module's list.
    const int number = static_cast<int>(methods.size());
    const std::string shortName =
        static_cast<std::size_t>(number) < std::size(kShortNames) ? kShortNames[number]
                                                                  : std::to_string(number);
    const std::string hint =
        static_cast<std::size_t>(number) < std::size(kHints) ? kHints[number] : "";
    methods.push_back({number, list.substr(start, bar - start), shortName, true, hint});
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  // Appended after every listed method, so it never takes a listed method's number.
  methods.push_back({kUnlistedMethod, kUnlistedLabel, kUnlistedShortName, false, kUnlistedHint});
  return methods;
}

// Text made only of digits is matched only by number, so "2" finds method 2 and never a name. Any
// other text is compared with both the short name and the label after Normalise. The first match
// wins, and the result is null when nothing matches.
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
    // The hint's 21-space indent equals the width of "  %2d  %-14s ", so each hint lines up under
    // its label.
    std::snprintf(line, sizeof line, "  %2d  %-14s %s%s\n", m.number, m.shortName.c_str(),
                  m.label.c_str(), m.listed ? "" : " (not in the module's list)");
    out += line;
    if (!m.hint.empty()) out += std::string(21, ' ') + m.hint + "\n";
  }
  return out;
}

// Methods 2 to 7 and the unlisted method are the ones this file treats as mean-based.
bool IsMeanBased(int method) { return (method >= 2 && method <= 7) || method == kUnlistedMethod; }

std::string LargeImageNote(const std::string& name, long long width, long long height, int method) {
  const long long pixels = width * height;
  // A negative method means none was chosen, and the note then covers every mean-based method.
  if (pixels <= kExactCountLimit || (method >= 0 && !IsMeanBased(method))) return "";
  return name + " has " + WithThousands(pixels) + " pixels; above " +
         WithThousands(kExactCountLimit) + " " +
         (method >= 0 ? "method " + std::to_string(method) + " corrects"
                      : "methods 2 to 7 and 99 correct") +
         " by inexact means (a photograph comes out darker than a true grey world makes it)";
}

Image ApplyMethod(IPlugin& plugin, const Image& input, int method) {
  wb::ParameterValues values{};
  values.value = method;
  // The copy gives Process a separate output buffer; the in-place version passes one buffer as
  // both.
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
