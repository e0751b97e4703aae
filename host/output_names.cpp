/*
 * Turns an output pattern into a file name and wraps the std::filesystem calls that split and join
 * paths. Expand walks the pattern once, copying plain text and replacing each {name}, {method},
 * {n} or {ext} field. With null fields the same walk only validates the pattern, so CheckPattern
 * and ExpandPattern accept exactly the same patterns. ExpandPattern discards the error, so a
 * pattern should pass CheckPattern first.
 */
#include "host/output_names.h"

#include <filesystem>

namespace wbhost {
namespace {

namespace fs = std::filesystem;

// A known field returns true even when fields is null, leaving *value untouched; that is how
// checking works.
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
    // A '}' outside a field is an error; braces cannot be escaped.
    if (pattern[i] == '}') {
      *error = "'}' without '{' in the output pattern '" + pattern + "'";
      return false;
    }
    if (pattern[i] != '{') {
      *out += pattern[i];
      continue;
    }
    // With name "cat", n "3" and ext "png", "{name}_{n}.{ext}" becomes "cat_3.png". "{a{b}" gives
    // the unknown field "a{b".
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
    // The loop's ++i then steps past the '}'.
    i = close;
  }
  return true;
}

}  // namespace

// Any '{' makes the text a pattern, even when it is unbalanced.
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

std::string FileStem(const std::string& path) { return fs::path(path).stem().string(); }

std::string FileExtension(const std::string& path) {
  const std::string dotted = fs::path(path).extension().string();
  // Drops the dot and keeps the case: "photo.JPG" gives "JPG", and "notes" gives "".
  return dotted.empty() ? dotted : dotted.substr(1);
}

// For a bare name the result is "", and JoinPath then yields the name unchanged.
std::string FolderOf(const std::string& path) { return fs::path(path).parent_path().string(); }

std::string JoinPath(const std::string& folder, const std::string& name) {
  return (fs::path(folder) / name).string();
}

}  // namespace wbhost
