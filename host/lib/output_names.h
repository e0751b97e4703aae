// Output file names: a fixed name, or a pattern filled in for each input.
#pragma once

#include <string>

namespace wbhost {

// The name of an output when no -o is given: beside its input, in the
// input's own format (its extension as written), e.g. photo-lms.jpg.
constexpr char kDefaultOutputPattern[] = "{name}-{method}.{ext}";

// The extension used when the input's cannot be written (or for the
// built-in sample).
constexpr char kFallbackExtension[] = "png";
// ... and for an animation whose own cannot be written (an animated GIF):
// WebP keeps its frames, delays and loop count.
constexpr char kAnimationExtension[] = "webp";

// True for a regular file that is a GIF with more than one frame: its blocks
// are walked as far as the second image, nothing is decoded.
bool IsAnimatedGif(const std::string& path);

// What a pattern's fields stand for, for one input and one method.
struct NameFields {
  std::string name;    // {name}: the input's file name without folder and extension
  std::string method;  // {method}: the method's short name, or "sheet"
  std::string number;  // {n}: the method's number, or "sheet"
  std::string ext;     // {ext}: the input's extension when it can be written, else
                       // "webp" for an animated GIF and "png" for anything else
};

// True when the text contains a field, i.e. names one file per input.
bool IsPattern(const std::string& text);

// Checks that a pattern uses only {name}, {method}, {n} and {ext}, every
// brace closed.
bool CheckPattern(const std::string& pattern, std::string* error);

// Fills in a checked pattern.
std::string ExpandPattern(const std::string& pattern, const NameFields& fields);

// Parts of a path, as std::filesystem::path splits it (so a name that starts
// with its only dot, such as ".png", has no extension).
// The file name without its folder and its last extension.
std::string FileStem(const std::string& path);

// The last extension without the dot, as written ("" if none).
std::string FileExtension(const std::string& path);

// The folder part ("" for a bare file name).
std::string FolderOf(const std::string& path);

// A folder and a name joined; an absolute name or an empty folder leaves the
// name as it is.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace wbhost
