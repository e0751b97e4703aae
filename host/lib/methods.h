// The methods a plug-in module offers, as the host shows them and lets the
// user pick one, and running one of them through the module.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/lib/image.h"
#include "host/lib/plugin_loader.h"
#include "plugin/iplugin.h"

namespace wbhost {

struct Method {
  int number;             // the value handed to Process
  std::string label;      // as the module lists it
  std::string shortName;  // the host's own short name, for the command line
  bool listed;            // false for one the module's list does not show (99)
  std::string hint;       // what it does to a photograph, in a line ("" if unknown)
};

// The module's list from GetParameterInfo, split at '|' (an item's position
// is its number), followed by the methods the list does not show (99). Short
// names, hints and the unlisted methods come from the engine's method table.
std::vector<Method> MethodsOf(IPlugin& plugin);

// Finds a method by number, by short name or by its label, ignoring case
// ("gray" is taken for "grey"). Null when none matches.
const Method* FindMethod(const std::vector<Method>& methods, const std::string& text);

// The method a mistyped name most likely meant (its short name or label,
// ignoring case, within a few letters' edit: "greyworld", "modifed-grey",
// "lsm"); null when none is that close.
const Method* ClosestMethod(const std::vector<Method>& methods, const std::string& text);

// " did you mean 'grey-world' (2, RGB Grey World)?" for a near miss
// (ClosestMethod), or "".
std::string DidYouMean(const std::vector<Method>& methods, const std::string& text);

// Why `text` names no method, as wb_host refuses it: the near miss named, or
// else every method described ("unknown method 'x'; the methods are:\n...").
std::string UnknownMethod(const std::vector<Method>& methods, const std::string& text);

// Per method a line with its number, short name and label, and an indented
// line with its hint.
std::string DescribeMethods(const std::vector<Method>& methods);

// True for the methods that correct by image means (the method table says).
bool IsMeanBased(int method);

// Runs one method over an image through the plug-in object
// (ApplyMethodToPixels, whitebalance/pixels.h) and returns the result: a copy
// of the image corrected in place, so byte 3 (which the plug-in never writes)
// keeps the source's alpha.
Image ApplyMethod(IPlugin& plugin, const Image& input, int method);

// The same, in place, so a large picture needs no second buffer.
void ApplyMethodInPlace(IPlugin& plugin, Image* image, int method);

// A plug-in module loaded, an object made by it, and the methods it offers.
// One object serves every file of a run (its Process calls may overlap).
struct LoadedModule {
  std::unique_ptr<PluginModule> module;
  PluginObject object;
  std::vector<Method> methods;
  std::filesystem::path path;  // as loaded (absolute)
};

// Loads the module at `path` (made absolute first: a bare file name is a file
// in the current folder, never a name looked up on the system's library
// search path) and makes its object. Null with *error set when it cannot be
// used (wb_host exits with status 3 then).
std::unique_ptr<LoadedModule> LoadModule(const std::filesystem::path& path, std::string* error);

}  // namespace wbhost
