#include "host/lib/output_names.h"

#include "host/lib/paths.h"

#include <cstring>
#include <filesystem>
#include <fstream>

namespace wbhost {
namespace {

namespace fs = std::filesystem;

bool FieldValue(const std::string& field, const NameFields* fields, std::string* value) {
  if (field == "name") {
    if (fields != nullptr) *value = fields->name;
  } else if (field == "method") {
    if (fields != nullptr) *value = fields->method;
  } else if (field == "n") {
    if (fields != nullptr) *value = fields->number;
  } else if (field == "ext") {
    if (fields != nullptr) *value = fields->ext;
  } else {
    return false;
  }
  return true;
}

// Expands the pattern; with null fields it only checks it.
bool Expand(const std::string& pattern, const NameFields* fields, std::string* out,
            std::string* error) {
  out->clear();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '}') {
      *error = "'}' without '{' in the output pattern '" + pattern + "'";
      return false;
    }
    if (pattern[i] != '{') {
      *out += pattern[i];
      continue;
    }
    const std::size_t close = pattern.find('}', i);
    if (close == std::string::npos) {
      *error = "unclosed '{' in the output pattern '" + pattern + "'";
      return false;
    }
    const std::string field = pattern.substr(i + 1, close - i - 1);
    std::string value;
    if (!FieldValue(field, fields, &value)) {
      *error = "unknown field {" + field + "} in the output pattern '" + pattern +
               "' (use {name}, {method}, {n} or {ext})";
      return false;
    }
    *out += value;
    i = close;
  }
  return true;
}

// Skips a GIF's data sub-blocks up to and including the empty one that
// ends them. False at the end of the file.
bool SkipSubBlocks(std::istream& in) {
  for (;;) {
    const int length = in.get();
    if (length == std::char_traits<char>::eof()) return false;
    if (length == 0) return true;
    in.ignore(length);
  }
}

}  // namespace

bool IsAnimatedGif(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(PathOf(path), ec)) return false;  // a pipe could go on for ever
  std::ifstream in(PathOf(path), std::ios::binary);
  // Header and logical screen descriptor, then the global colour table.
  char head[13];
  if (!in.read(head, sizeof head) || std::memcmp(head, "GIF8", 4) != 0) return false;
  const auto flags = static_cast<unsigned char>(head[10]);
  if ((flags & 0x80) != 0) in.ignore(3 << ((flags & 7) + 1));
  int images = 0;
  for (;;) {
    switch (in.get()) {
      case 0x21:  // an extension: its label, then its data
        in.get();
        if (!SkipSubBlocks(in)) return false;
        break;
      case 0x2C: {  // an image: its descriptor, colour table and data
        if (++images == 2) return true;
        char descriptor[9];
        if (!in.read(descriptor, sizeof descriptor)) return false;
        const auto local = static_cast<unsigned char>(descriptor[8]);
        if ((local & 0x80) != 0) in.ignore(3 << ((local & 7) + 1));
        in.get();  // the LZW code size
        if (!SkipSubBlocks(in)) return false;
        break;
      }
      default:  // the trailer (0x3B), the end of the file, or damage
        return false;
    }
  }
}

bool IsPattern(const std::string& text) { return text.find('{') != std::string::npos; }

bool CheckPattern(const std::string& pattern, std::string* error) {
  std::string ignored;
  return Expand(pattern, nullptr, &ignored, error);
}

std::string ExpandPattern(const std::string& pattern, const NameFields& fields) {
  std::string out, error;
  Expand(pattern, &fields, &out, &error);
  return out;
}

std::string FileStem(const std::string& path) { return TextOf(PathOf(path).stem()); }

std::string FileExtension(const std::string& path) {
  const std::string dotted = TextOf(PathOf(path).extension());
  return dotted.empty() ? dotted : dotted.substr(1);
}

std::string FolderOf(const std::string& path) { return TextOf(PathOf(path).parent_path()); }

std::string JoinPath(const std::string& folder, const std::string& name) {
  return TextOf(PathOf(folder) / PathOf(name));
}

}  // namespace wbhost
