#include "host/lib/contact_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "host/codecs/label_text.h"
#include "host/lib/parallel.h"
#include "stb_easy_font.h"

namespace wbhost {
namespace {

constexpr int kLabelPadding = 4;  // around the text in its strip
constexpr int kFontLineHeight = 12;  // stb_easy_font's line advance
constexpr int kFontEm = 11;          // a text font's size that matches its capitals

bool IsPrintableAscii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) return false;
  }
  return true;
}

// What the bitmap font can draw: printable ASCII, anything else as '?'.
std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
  }
  return out;
}

// A label the bitmap font cannot draw (a name in another script, or with
// accents), rendered by the text library at the bitmap font's size; false
// when this build has none or the text is printable ASCII.
bool RenderedLabel(const std::string& text, int scale, TextMask* mask) {
  return !IsPrintableAscii(text) && RenderText(text, kFontEm * scale, mask);
}

void FillRect(Image* image, int x0, int y0, int x1, int y1, const std::uint8_t bgr[3]) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, image->width);
  y1 = std::min(y1, image->height);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      std::uint8_t* p = &image->bgra[std::size_t{4} * (std::size_t(y) * image->width + x)];
      p[0] = bgr[0];
      p[1] = bgr[1];
      p[2] = bgr[2];
      p[3] = 255;
    }
  }
}

void Blit(Image* sheet, const Image& tile, int x0, int y0) {
  for (int y = 0; y < tile.height; ++y) {
    const std::uint8_t* from = &tile.bgra[std::size_t{4} * std::size_t(y) * tile.width];
    std::uint8_t* to = &sheet->bgra[std::size_t{4} * (std::size_t(y0 + y) * sheet->width + x0)];
    std::copy(from, from + std::size_t{4} * tile.width, to);
  }
}

}  // namespace

int LabelWidth(const std::string& label) {
  if (TextMask mask; RenderedLabel(label, 1, &mask)) return mask.width;
  std::string text = Printable(label);
  return stb_easy_font_width(text.data());
}

void DrawText(Image* image, int x, int y, const std::string& text, int scale,
              const std::uint8_t bgr[3]) {
  if (TextMask mask; RenderedLabel(text, scale, &mask)) {
    // The ink laid over what is there by its coverage, clipped to the image
    // and to one line.
    const int rows = std::min(mask.height, kFontLineHeight * scale);
    for (int my = 0; my < rows; ++my) {
      for (int mx = 0; mx < mask.width; ++mx) {
        const int px = x + mx, py = y + my;
        if (px < 0 || py < 0 || px >= image->width || py >= image->height) continue;
        const unsigned a = mask.coverage[std::size_t(my) * mask.width + mx];
        std::uint8_t* p = &image->bgra[std::size_t{4} * (std::size_t(py) * image->width + px)];
        for (int c = 0; c < 3; ++c) {
          p[c] = static_cast<std::uint8_t>((bgr[c] * a + p[c] * (255 - a) + 127) / 255);
        }
      }
    }
    return;
  }
  std::string printable = Printable(text);
  // Each glyph is a handful of axis-aligned quads of 4 vertices of 16 bytes.
  std::vector<char> vertices(printable.size() * 64 * 40 + 64);
  const int quads = stb_easy_font_print(0, 0, printable.data(), nullptr, vertices.data(),
                                        static_cast<int>(vertices.size()));
  for (int q = 0; q < quads; ++q) {
    float corner[4][2];
    for (int v = 0; v < 4; ++v) {
      std::memcpy(corner[v], &vertices[std::size_t(q) * 64 + std::size_t(v) * 16], sizeof corner[v]);
    }
    const float left = std::min({corner[0][0], corner[1][0], corner[2][0], corner[3][0]});
    const float right = std::max({corner[0][0], corner[1][0], corner[2][0], corner[3][0]});
    const float top = std::min({corner[0][1], corner[1][1], corner[2][1], corner[3][1]});
    const float bottom = std::max({corner[0][1], corner[1][1], corner[2][1], corner[3][1]});
    FillRect(image, x + static_cast<int>(std::lround(left * scale)),
             y + static_cast<int>(std::lround(top * scale)),
             x + static_cast<int>(std::lround(right * scale)),
             y + static_cast<int>(std::lround(bottom * scale)), bgr);
  }
}

SheetLayout LayOutSheet(int tileWidth, int tileHeight, const std::vector<std::string>& labels) {
  SheetLayout layout;
  layout.tileWidth = tileWidth;
  layout.tileHeight = tileHeight;
  int widest = 0;
  for (const std::string& label : labels) widest = std::max(widest, LabelWidth(label));
  // Twice the size when the labels still fit the tiles' width that way.
  layout.textScale = 2 * widest + 2 * kLabelPadding <= tileWidth ? 2 : 1;
  layout.cellWidth = std::max(tileWidth, layout.textScale * widest + 2 * kLabelPadding);
  layout.cellHeight = tileHeight + layout.textScale * kFontLineHeight + 2 * kLabelPadding;
  const int count = static_cast<int>(labels.size());
  const int columns = std::min(kSheetColumns, std::max(count, 1));
  const int rows = (count + columns - 1) / columns;
  layout.width = kSheetGap + columns * (layout.cellWidth + kSheetGap);
  layout.height = kSheetGap + rows * (layout.cellHeight + kSheetGap);
  for (int i = 0; i < count; ++i) {
    const int column = i % columns, row = i / columns;
    layout.tiles.push_back({kSheetGap + column * (layout.cellWidth + kSheetGap) +
                                (layout.cellWidth - tileWidth) / 2,
                            kSheetGap + row * (layout.cellHeight + kSheetGap)});
  }
  return layout;
}

Image FitWithin(const Image& image, int box) {
  if (image.width <= box && image.height <= box) return image;
  const double scale = std::min(double(box) / image.width, double(box) / image.height);
  Image out;
  out.width = std::max(1, static_cast<int>(std::lround(image.width * scale)));
  out.height = std::max(1, static_cast<int>(std::lround(image.height * scale)));
  out.bgra.resize(std::size_t{4} * out.width * out.height);
  // Each output pixel averages the block of source pixels it covers.
  for (int y = 0; y < out.height; ++y) {
    const int sy0 = static_cast<int>(std::int64_t{y} * image.height / out.height);
    const int sy1 = std::max(sy0 + 1, static_cast<int>(std::int64_t{y + 1} * image.height / out.height));
    for (int x = 0; x < out.width; ++x) {
      const int sx0 = static_cast<int>(std::int64_t{x} * image.width / out.width);
      const int sx1 = std::max(sx0 + 1, static_cast<int>(std::int64_t{x + 1} * image.width / out.width));
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (int sy = sy0; sy < sy1; ++sy) {
        for (int sx = sx0; sx < sx1; ++sx) {
          const std::uint8_t* p = &image.bgra[std::size_t{4} * (std::size_t(sy) * image.width + sx)];
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
      }
      const std::uint64_t n = std::uint64_t(sx1 - sx0) * std::uint64_t(sy1 - sy0);
      std::uint8_t* q = &out.bgra[std::size_t{4} * (std::size_t(y) * out.width + x)];
      for (int c = 0; c < 4; ++c) q[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
    }
  }
  return out;
}

Image Flatten(const Image& image) {
  Image out = image;
  for (std::size_t i = 0; i + 3 < out.bgra.size(); i += 4) {
    const unsigned a = out.bgra[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      out.bgra[i + c] =
          static_cast<std::uint8_t>((out.bgra[i + c] * a + kSheetBackground * (255 - a) + 127) / 255);
    }
    out.bgra[i + 3] = 255;
  }
  return out;
}

std::string TileLabel(const Method& method) {
  return std::to_string(method.number) + "  " + method.label;
}

Image MakeContactSheet(IPlugin& plugin, const std::vector<Method>& methods, const Image& input,
                       const std::string& inputLabel, int tileBox, unsigned threads) {
  std::vector<Image> tiles(methods.size() + 1);
  std::vector<std::string> labels{inputLabel};
  for (const Method& method : methods) labels.push_back(TileLabel(method));
  // Each method reads the input and writes its own result: the calls may
  // overlap. The methods work on the pixels as stored; each tile is then
  // shown upright, as the file's orientation says.
  const int orientation = input.file ? input.file->orientation : 1;
  ParallelFor(tiles.size(), threads, [&](std::size_t i) {
    tiles[i] = Upright(
        FitWithin(Flatten(i == 0 ? input : ApplyMethod(plugin, input, methods[i - 1].number)),
                  tileBox),
        orientation);
  });
  const SheetLayout layout = LayOutSheet(tiles[0].width, tiles[0].height, labels);

  Image sheet;
  sheet.width = layout.width;
  sheet.height = layout.height;
  sheet.bgra.assign(std::size_t{4} * sheet.width * sheet.height, 255);
  const std::uint8_t background[3] = {kSheetBackground, kSheetBackground, kSheetBackground};
  const std::uint8_t ink[3] = {0xF0, 0xF0, 0xF0};
  FillRect(&sheet, 0, 0, sheet.width, sheet.height, background);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const SheetLayout::Point at = layout.tiles[i];
    Blit(&sheet, tiles[i], at.x, at.y);
    const int textWidth = layout.textScale * LabelWidth(labels[i]);
    const int cellLeft = at.x - (layout.cellWidth - layout.tileWidth) / 2;
    DrawText(&sheet, cellLeft + (layout.cellWidth - textWidth) / 2,
             at.y + layout.tileHeight + kLabelPadding, labels[i], layout.textScale, ink);
  }
  // The tiles' values mean what the input's did: the sheet carries its
  // colour profile (nothing else of its file: it is a new picture).
  if (input.file && !input.file->metadata.icc.empty()) {
    auto file = std::make_shared<FileInfo>();
    file->metadata.icc = input.file->metadata.icc;
    sheet.file = std::move(file);
  }
  return sheet;
}

}  // namespace wbhost
