#include <algorithm>
#include <cmath>

#include "host/lib/sample_image.h"

namespace wbhost {
namespace {

struct Rgb {
  double r, g, b;
};

// The scene, in neutral light, at unit scale.
Rgb SceneColour(int x, int y, int width, int height) {
  const double u = (x + 0.5) / width, v = (y + 0.5) / height;
  // Sun disk in the sky.
  const double dx = u - 0.78, dy = v - 0.18;
  if (dx * dx + dy * dy < 0.006) return {0.98, 0.97, 0.92};
  // Patch chart: a row of greys and a row of colours.
  const int cols = 6;
  const double chartTop = 0.50, chartBottom = 0.86, chartLeft = 0.08, chartRight = 0.92;
  if (u > chartLeft && u < chartRight && v > chartTop && v < chartBottom) {
    const double cu = (u - chartLeft) / (chartRight - chartLeft) * cols;
    const double cv = (v - chartTop) / (chartBottom - chartTop) * 2;
    const int col = static_cast<int>(cu), row = static_cast<int>(cv);
    const double fu = cu - col, fv = cv - row;
    if (fu < 0.08 || fu > 0.92 || fv < 0.08 || fv > 0.92) return {0.08, 0.08, 0.08};
    if (row == 0) {
      const double level = 0.12 + 0.16 * col;
      return {level, level, level};
    }
    static const Rgb kColours[6] = {{0.75, 0.20, 0.18}, {0.20, 0.60, 0.25}, {0.18, 0.30, 0.75},
                                    {0.90, 0.80, 0.20}, {0.70, 0.30, 0.70}, {0.20, 0.70, 0.75}};
    return kColours[col];
  }
  // Sky above the horizon, grass below.
  if (v < 0.42) return {0.45 + 0.25 * v, 0.62 + 0.2 * v, 0.90 - 0.1 * v};
  const double ripple = 0.04 * std::sin(u * 40.0 + v * 13.0);
  return {0.28 + ripple, 0.45 + ripple, 0.20};
}

std::uint8_t ToByte(double unit) {
  return static_cast<std::uint8_t>(std::clamp(unit, 0.0, 1.0) * 255.0 + 0.5);
}

}  // namespace

Image MakeSampleImage() {
  Image image;
  image.width = 480;
  image.height = 320;
  image.bgra.resize(std::size_t{4} * image.width * image.height);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const Rgb c = SceneColour(x, y, image.width, image.height);
      // A warm, dim cast, like tungsten light on an underexposed shot.
      std::uint8_t* p = &image.bgra[std::size_t{4} * (std::size_t(y) * image.width + x)];
      p[0] = ToByte(0.05 + 0.45 * c.b);
      p[1] = ToByte(0.03 + 0.70 * c.g);
      p[2] = ToByte(0.10 + 0.85 * c.r);
      p[3] = 255;
    }
  }
  return image;
}

}  // namespace wbhost
