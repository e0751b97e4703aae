// wb_digest: runs the loaded module over a fixed set of images with a fixed
// set of parameter values and prints one line per case with a digest of the
// output. Two builds (native, 32-bit Windows) that print the same lines
// compute the same bytes. Nothing here is a checked-in answer: the lines stay
// comparable as methods change.
//
//   wb_digest [MODULE]     MODULE defaults to the module it was built with
//
// Images are deterministic pseudo-random pictures of varied sizes and shapes,
// and edge images where statistics vanish or saturate (black, white, a
// channel that is zero everywhere, a single pixel ...), where the methods
// meet their divisions by zero.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "host/lib/plugin_loader.h"
#include "engine/method_table.h"
#include "plugin/parameter_info.h"
#include "tests/support/images.h"
#include "tests/support/module_path.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// FNV-1a, 64 bits.
std::uint64_t Digest(const std::uint8_t* data, std::size_t size) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string Hex(std::uint64_t value) {
  std::ostringstream out;
  out << std::hex << std::setw(16) << std::setfill('0') << value;
  return out.str();
}

struct Image {
  std::string name;
  std::int32_t width;
  std::int32_t height;
  Bytes bytes;
};

// Sets channel `channel` of every pixel with fn(pixel index, old value).
void MapChannel(Bytes& bytes, std::size_t channel,
                const std::function<std::uint8_t(std::size_t, std::uint8_t)>& fn) {
  for (std::size_t i = 0; i * 4 < bytes.size(); ++i) {
    bytes[i * 4 + channel] = fn(i, bytes[i * 4 + channel]);
  }
}

Image Random(std::int32_t w, std::int32_t h, std::uint32_t seed) {
  return {"random" + std::to_string(seed), w, h,
          wbtest::RandomBytes(std::size_t{4} * w * h, seed)};
}

Image Flat(const std::string& name, std::int32_t w, std::int32_t h, int r, int g, int b) {
  Image image{name, w, h, wbtest::RandomBytes(std::size_t{4} * w * h, 4242)};
  MapChannel(image.bytes, wb::kRed, [&](std::size_t, std::uint8_t) { return std::uint8_t(r); });
  MapChannel(image.bytes, wb::kGreen, [&](std::size_t, std::uint8_t) { return std::uint8_t(g); });
  MapChannel(image.bytes, wb::kBlue, [&](std::size_t, std::uint8_t) { return std::uint8_t(b); });
  return image;
}

std::vector<Image> Images() {
  std::vector<Image> images;
  // Pseudo-random pictures: tiny, odd-sized, one row, one column, large.
  const std::int32_t sizes[][2] = {{1, 1},   {2, 3},   {7, 5},    {64, 48},  {333, 7},
                                   {1, 200}, {200, 1}, {257, 129}, {97, 61}, {640, 480}};
  std::uint32_t seed = 1;
  for (const auto& size : sizes) images.push_back(Random(size[0], size[1], seed++));

  // Low contrast: every channel within a band of 8 values.
  Image narrow = Random(40, 30, 101);
  for (std::uint8_t& b : narrow.bytes) b = static_cast<std::uint8_t>(100 + (b & 7));
  narrow.name = "narrow";
  images.push_back(narrow);

  // A colour cast: red dimmed, blue lifted.
  Image cast = Random(50, 40, 102);
  MapChannel(cast.bytes, wb::kRed, [](std::size_t, std::uint8_t v) { return std::uint8_t(v / 3); });
  MapChannel(cast.bytes, wb::kBlue,
             [](std::size_t, std::uint8_t v) { return std::uint8_t(128 + v / 2); });
  cast.name = "cast";
  images.push_back(cast);

  // Edge images: statistics that are zero, saturated or degenerate.
  images.push_back(Flat("black", 9, 4, 0, 0, 0));
  images.push_back(Flat("white", 9, 4, 255, 255, 255));
  for (const int level : {1, 64, 127, 128, 200, 254}) {
    images.push_back(Flat("grey" + std::to_string(level), 5, 5, level, level, level));
  }
  images.push_back(Flat("flat-colour", 6, 2, 200, 30, 90));
  images.push_back(Flat("black-1x1", 1, 1, 0, 0, 0));
  for (std::size_t channel : {wb::kRed, wb::kGreen, wb::kBlue}) {
    Image zero = Random(23, 11, 200 + static_cast<std::uint32_t>(channel));
    MapChannel(zero.bytes, channel, [](std::size_t, std::uint8_t) { return std::uint8_t(0); });
    zero.name = "zero-channel" + std::to_string(channel);
    images.push_back(zero);
    Image full = Random(23, 11, 210 + static_cast<std::uint32_t>(channel));
    MapChannel(full.bytes, channel, [](std::size_t, std::uint8_t) { return std::uint8_t(255); });
    full.name = "full-channel" + std::to_string(channel);
    images.push_back(full);
  }
  // Black but for one dim pixel; and nearly black everywhere.
  Image speck = Flat("speck", 16, 16, 0, 0, 0);
  speck.bytes[4 * 77 + wb::kGreen] = 1;
  images.push_back(speck);
  Image dark = Random(31, 17, 103);
  for (std::size_t i = 0; i < dark.bytes.size(); ++i) {
    if (i % 4 != 3) dark.bytes[i] &= 3;
  }
  dark.name = "near-black";
  images.push_back(dark);
  // The two extremes side by side, and a smooth ramp through every value.
  Image extremes = Flat("black-white", 2, 1, 0, 0, 0);
  for (std::size_t c : {wb::kRed, wb::kGreen, wb::kBlue}) extremes.bytes[4 + c] = 255;
  images.push_back(extremes);
  Image ramp = Flat("ramp", 256, 3, 0, 0, 0);
  MapChannel(ramp.bytes, wb::kRed, [](std::size_t i, std::uint8_t) { return std::uint8_t(i); });
  MapChannel(ramp.bytes, wb::kGreen,
             [](std::size_t i, std::uint8_t) { return std::uint8_t(255 - i % 256); });
  MapChannel(ramp.bytes, wb::kBlue,
             [](std::size_t i, std::uint8_t) { return std::uint8_t((i * 7) % 256); });
  images.push_back(ramp);
  return images;
}

struct Value {
  std::string label;  // printed instead of the double: NaN prints differently per C library
  double value;
};

// Every method's value, in the method table's order, then values around the
// selector's edges: fractions that truncate to a method, neighbours that
// select none, and values no int holds.
std::vector<Value> Values() {
  std::vector<Value> values;
  for (const wb::WhiteBalanceMode mode : wb::kAllModes) {
    const auto value = static_cast<std::int32_t>(mode);
    values.push_back({std::to_string(value), static_cast<double>(value)});
  }
  const Value edges[] = {
      {"7.9", 7.9},   {"-0.9", -0.9}, {"99.5", 99.5},   {"8", 8.0},
      {"98", 98.0},   {"100", 100.0}, {"-1", -1.0},
      {"nan", std::numeric_limits<double>::quiet_NaN()}, {"3e9", 3.0e9},
  };
  values.insert(values.end(), std::begin(edges), std::end(edges));
  return values;
}

// The C library's pow, which the CIE RGB method calls and which each build
// links from its own C library: its results rounded to single precision, as
// the method rounds them, for the method's two exponents (2.2 and 1/2.2, each
// rounded to single), over every byte value c / 255.0 and over a sample of
// the single-precision values: every 97th from 0 to 2, and negative ones.
std::uint64_t PowDigest(double exponent, std::uint64_t fromBits, std::uint64_t toBits,
                        std::uint32_t stride) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::uint64_t bits = fromBits; bits < toBits; bits += stride) {
    const std::uint32_t b = static_cast<std::uint32_t>(bits);
    float x;
    std::memcpy(&x, &b, sizeof x);
    const float p = static_cast<float>(std::pow(static_cast<double>(x), exponent));
    std::uint32_t result;
    std::memcpy(&result, &p, sizeof result);
    if (std::isnan(p)) result = 0xFFFFFFFFu;  // every NaN is the same result
    hash = (hash ^ result) * 1099511628211ull;
  }
  return hash;
}

void PrintPowDigests() {
  const struct {
    const char* label;
    double exponent;
  } exponents[] = {
      {"2.2f", static_cast<double>(2.2f)},
      {"1/2.2f", static_cast<double>(static_cast<float>(1.0 / static_cast<double>(2.2f)))},
  };
  for (const auto& e : exponents) {
    std::uint64_t bytes = 14695981039346656037ull;
    for (int c = 0; c < 256; ++c) {
      const double u = static_cast<float>(c / 255.0);
      const float p = static_cast<float>(std::pow(u, e.exponent));
      std::uint32_t result;
      std::memcpy(&result, &p, sizeof result);
      bytes = (bytes ^ result) * 1099511628211ull;
    }
    std::cout << "pow " << e.label << " bytes " << Hex(bytes) << " 0..2 "
              << Hex(PowDigest(e.exponent, 0, 0x40000000u, 97)) << " negative "
              << Hex(PowDigest(e.exponent, 0x80000000u, 0x100000000u, 9973)) << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : wbtest::ModulePath();
  std::string error;
  auto module = wbhost::PluginModule::Load(path, &error);
  if (!module) {
    std::cerr << "wb_digest: " << error << "\n";
    return 1;
  }
  wbhost::PluginObject plugin = wbhost::CreateObject(*module);
  if (!plugin) {
    std::cerr << "wb_digest: the module made no object\n";
    return 1;
  }

  // The parameter description, over a record pre-filled with a pattern.
  std::vector<std::uint8_t> record(wb::kParameterInfoMinSize + 36, 0xA5);
  plugin->GetParameterInfo(reinterpret_cast<wb::ParameterInfo*>(record.data()));
  std::cout << "parameter-info " << Hex(Digest(record.data(), record.size())) << "\n";

  PrintPowDigests();

  const std::vector<Value> values = Values();
  for (const Image& image : Images()) {
    const Bytes initialDst = wbtest::RandomBytes(image.bytes.size(), 777);
    for (const Value& v : values) {
      wb::ParameterValues parameters{};
      std::memset(parameters.text, 'x', sizeof parameters.text);
      parameters.value = v.value;
      Bytes dst = initialDst;
      plugin->Process(dst.data(), image.bytes.data(), image.width, image.height, &parameters);
      Bytes inPlace = image.bytes;
      plugin->Process(inPlace.data(), inPlace.data(), image.width, image.height, &parameters);
      std::cout << "value " << v.label << " " << image.name << " " << image.width << "x"
                << image.height << " " << Hex(Digest(dst.data(), dst.size())) << " "
                << Hex(Digest(inPlace.data(), inPlace.size())) << "\n";
    }
  }
  return 0;
}
