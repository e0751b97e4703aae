/*
 * Describes the plug-in's methods for the host and runs them. The method table's descriptive
 * columns are copied into kDescriptions while compiling. MethodsOf turns the module's
 * '|'-separated parameter text into Method entries numbered by position, then adds the table rows
 * the module does not list. FindMethod, ClosestMethod, UnknownMethod and DescribeMethods look
 * methods up, suggest one for a near miss and list them, always in that vector's order. LoadModule
 * loads a module, makes its object and reads its method list once; ApplyMethod and
 * ApplyMethodInPlace pass an image's Bgra32 pixels through the object.
 */
#include "host/lib/methods.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

#include "engine/method_table.h"
#include "host/lib/numbers.h"
#include "host/lib/paths.h"
#include "whitebalance/pixels.h"

namespace wbhost {
namespace {

// The method table's descriptive columns, taken while compiling: the host
// runs the methods through the module, never the engine's functions.
struct Description {
  int number;
  const char* label;
  const char* shortName;
  const char* hint;
  bool listed;
  bool meanBased;
};
// An immediately invoked constexpr lambda, so the copy is made at compile time, row i of
// kDescriptions matching row i of wb::kMethods.
constexpr auto kDescriptions = [] {
  std::array<Description, wb::kMethodCount> out{};
  for (std::size_t i = 0; i < wb::kMethodCount; ++i) {
    const wb::MethodRow& row = wb::kMethods[i];
    out[i] = {wb::ValueOf(row), row.label, row.shortName, row.hint, row.listed, row.meanBased};
  }
  return out;
}();

// A linear search by method number; null when no row has it, which MethodsOf and IsMeanBased both
// treat as "not in the table".
const Description* DescriptionOf(int number) {
  for (const Description& d : kDescriptions) {
    if (d.number == number) return &d;
  }
  return nullptr;
}

// "Gray World" and "grey world" both become "grey world". The search resumes at the replaced text,
// which keeps its length of four, so the loop ends.
std::string Normalise(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += static_cast<char>(std::tolower(c));
  for (std::size_t at = out.find("gray"); at != std::string::npos; at = out.find("gray", at)) {
    out.replace(at, 4, "grey");
  }
  return out;
}

// The edits (a letter put in, left out, changed, or two swapped) that turn
// one text into the other.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  // d[i][j] holds the edits between the first i letters of a and the first j of b; row and column
  // 0 count pure insertions. Example: "gery" against "grey" is 1, through the swap step below.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

const Method* ClosestMethod(const std::vector<Method>& methods, const std::string& text) {
  const std::string wanted = Normalise(text);
  // Close: two edits, or a third of the name for a longer one.
  std::size_t best = std::max<std::size_t>(2, wanted.size() / 3) + 1;
  // best starts one past the edits allowed. A 9-letter text allows max(2, 3) = 3 edits, so best
  // starts at 4. The strict test keeps the first method met at the lowest distance, its short name
  // checked before its label.
  const Method* closest = nullptr;
  for (const Method& m : methods) {
    for (const std::string& name : {m.shortName, m.label}) {
      if (const std::size_t d = EditDistance(wanted, Normalise(name)); d < best) {
        best = d;
        closest = &m;
      }
    }
  }
  return closest;
}

std::string DidYouMean(const std::vector<Method>& methods, const std::string& text) {
  const Method* closest = ClosestMethod(methods, text);
  if (closest == nullptr) return "";
  return " did you mean '" + closest->shortName + "' (" + std::to_string(closest->number) + ", " +
         closest->label + ")?";
}

std::string UnknownMethod(const std::vector<Method>& methods, const std::string& text) {
  // A near miss names the method meant; anything else lists them all.
  const std::string near = DidYouMean(methods, text);
  if (!near.empty()) return "unknown method '" + text + "';" + near;
  return "unknown method '" + text + "'; the methods are:\n" + DescribeMethods(methods);
}

std::vector<Method> MethodsOf(IPlugin& plugin) {
  // The record with room to spare, zeroed, so that a list without its NUL
  // still ends inside the text area.
  union {
    wb::ParameterInfo info;
    unsigned char bytes[512];
  } record;
  std::memset(&record, 0, sizeof record);
  plugin.GetParameterInfo(&record.info);
  // strnlen stops at the text array's end, so a list with no NUL is cut there rather than read
  // past it.
  const std::string list(record.info.text, strnlen(record.info.text, sizeof record.info.text));

  std::vector<Method> methods;
  std::size_t start = 0;
  // Every '|' starts a new entry, empty pieces included: "A||B" gives methods 0, 1 and 2, and an
  // empty list gives one method with an empty label.
  while (true) {
    const std::size_t bar = list.find('|', start);
    const int number = static_cast<int>(methods.size());
    // A module whose list is longer than the table gets the number itself as
    // the short name of any further method.
    const Description* known = DescriptionOf(number);
    methods.push_back({number, list.substr(start, bar - start),
                       known != nullptr ? known->shortName : std::to_string(number), true,
                       known != nullptr ? known->hint : ""});
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  // Table rows flagged as not listed follow the module's entries with listed false, keeping their
  // table numbers.
  for (const Description& d : kDescriptions) {
    if (!d.listed) methods.push_back({d.number, d.label, d.shortName, false, d.hint});
  }
  return methods;
}

const Method* FindMethod(const std::vector<Method>& methods, const std::string& text) {
  // Text that parses as a non-negative int is matched by number alone; any other text is matched
  // by its normalised short name or label. The first match in the vector wins.
  const std::optional<int> number = ParseInt(text, 0, std::numeric_limits<int>::max());
  const std::string wanted = Normalise(text);
  for (const Method& m : methods) {
    if (number ? m.number == *number
                 : (wanted == Normalise(m.shortName) || wanted == Normalise(m.label))) {
      return &m;
    }
  }
  return nullptr;
}

std::string DescribeMethods(const std::vector<Method>& methods) {
  std::string out;
  for (const Method& m : methods) {
    // Output longer than the 160-byte buffer is cut by snprintf. The hint's 21-space indent equals
    // the prefix "  %2d  %-14s " (2 + 2 + 2 + 14 + 1), so hints line up under the labels.
    char line[160];
    std::snprintf(line, sizeof line, "  %2d  %-14s %s%s\n", m.number, m.shortName.c_str(),
                  m.label.c_str(), m.listed ? "" : " (not in the module's list)");
    out += line;
    if (!m.hint.empty()) out += std::string(21, ' ') + m.hint + "\n";
  }
  return out;
}

bool IsMeanBased(int method) {
  const Description* d = DescriptionOf(method);
  return d != nullptr && d->meanBased;
}

Image ApplyMethod(IPlugin& plugin, const Image& input, int method) {
  Image output = input;
  ApplyMethodInPlace(plugin, &output, method);
  return output;
}

void ApplyMethodInPlace(IPlugin& plugin, Image* image, int method) {
  // The same view is passed as source and destination, so the plug-in writes its result over the
  // image's own pixels.
  const MutablePixelView pixels =
      ContiguousPixels(image->bgra.data(), std::size_t(image->width), std::size_t(image->height),
                       PixelLayout::kBgra32);
  ApplyMethodToPixels(plugin, method, pixels, pixels);
}

std::unique_ptr<LoadedModule> LoadModule(const std::filesystem::path& path, std::string* error) {
  namespace fs = std::filesystem;
  auto loaded = std::make_unique<LoadedModule>();
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  // If the path cannot be made absolute, the path as given is loaded and reported.
  loaded->path = ec ? path : absolute;
  loaded->module = PluginModule::Load(TextOf(loaded->path), error);
  if (!loaded->module) return nullptr;
  loaded->object = CreateObject(*loaded->module);
  if (!loaded->object) {
    // Built up in steps: GCC 12 warns wrongly (-Wrestrict) about "'" + string.
    std::string message = "'";
    message += TextOf(loaded->path);
    message += "': Create_Plugin returned no plug-in object";
    *error = message;
    return nullptr;
  }
  loaded->methods = MethodsOf(*loaded->object.get());
  return loaded;
}

}  // namespace wbhost
