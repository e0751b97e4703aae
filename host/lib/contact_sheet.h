// The contact sheet: an image and its corrections by every method side by
// side in one grid, each tile labelled, so that a person can pick a method by
// looking.
#pragma once

#include <string>
#include <vector>

#include "host/lib/image.h"
#include "host/lib/methods.h"

namespace wbhost {

// Geometry of the grid. Every cell holds one tile, centred horizontally, with
// its label in a strip below it; cells are kSheetGap pixels apart and from the
// border.
constexpr int kSheetColumns = 5;
constexpr int kSheetGap = 8;
constexpr int kDefaultTileSize = 360;
constexpr std::uint8_t kSheetBackground = 0x20;  // grey level of the background

struct SheetLayout {
  int width = 0, height = 0;           // the whole sheet
  int tileWidth = 0, tileHeight = 0;   // every tile
  int cellWidth = 0, cellHeight = 0;   // tile plus label strip
  int textScale = 1;                   // font pixels per design pixel
  struct Point {
    int x, y;
  };
  std::vector<Point> tiles;  // top-left corner of each tile, in order
};

// Lays out `labels.size()` tiles of tileWidth x tileHeight in rows of
// kSheetColumns. The labels only set the width of the cells (a cell is at
// least as wide as its longest label).
SheetLayout LayOutSheet(int tileWidth, int tileHeight, const std::vector<std::string>& labels);

// The image scaled down (area average) to fit within box x box pixels, keeping
// its aspect ratio; an image that fits already is returned unchanged.
Image FitWithin(const Image& image, int box);

// The image composited over the sheet background by its alpha, made opaque.
Image Flatten(const Image& image);

// Width in pixels of a label at text scale 1.
int LabelWidth(const std::string& label);

// Draws text into the image with its top-left corner at (x, y), clipped to
// the image: printable ASCII in the built-in bitmap font, other UTF-8 text
// through the text library where the build has one (else as '?').
void DrawText(Image* image, int x, int y, const std::string& text, int scale,
              const std::uint8_t bgr[3]);

// The sheet of the input (labelled inputLabel) and of every method applied to
// it through the plug-in, in the order given. Tiles show each full-size result
// flattened, fitted within tileBox and turned upright by the input file's
// orientation. The methods run on up to `threads` threads at once; the sheet
// is the same for any number. The sheet carries the input's ICC profile, so
// that its tiles show as the input does.
Image MakeContactSheet(IPlugin& plugin, const std::vector<Method>& methods, const Image& input,
                       const std::string& inputLabel, int tileBox, unsigned threads = 1);

// The label a method's tile carries: its number and its label.
std::string TileLabel(const Method& method);

}  // namespace wbhost
