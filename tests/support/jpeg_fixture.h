// JPEG fixtures written by libjpeg itself, in the chroma forms and codings
// libvips does not write (4:2:2, 4:4:0, 4:1:1, RGB, restart markers).
#pragma once

// After <cstdio>: libjpeg's header needs FILE and size_t.
#include <cstdio>
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/support/images.h"

namespace wbtest {

// How a fixture JPEG is coded by libjpeg.
struct JpegCoding {
  int h = 1, v = 1;          // luma's sampling factors (chroma 1 x 1)
  bool grey = false;         // one component
  bool rgb = false;          // three components stored as R, G, B (no YCbCr)
  bool progressive = false;
  int restartRows = 0;       // a restart marker every so many rows of blocks
  bool scanPerComponent = false;  // baseline, each component in a scan of its own
};

// A `width` x `height` picture (a ramp under noise: smooth areas and edges
// both) coded by libjpeg at quality 85.
inline std::vector<std::uint8_t> JpegFixture(int width, int height, const JpegCoding& c,
                                             std::uint32_t seed) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  jpeg_mem_dest(&info, &buffer, &length);
  info.image_width = JDIMENSION(width);
  info.image_height = JDIMENSION(height);
  info.input_components = c.grey ? 1 : 3;
  info.in_color_space = c.grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  if (c.rgb) jpeg_set_colorspace(&info, JCS_RGB);
  jpeg_set_quality(&info, 85, TRUE);
  if (!c.grey && !c.rgb) {
    info.comp_info[0].h_samp_factor = c.h;
    info.comp_info[0].v_samp_factor = c.v;
  }
  if (c.progressive) jpeg_simple_progression(&info);
  // Sequential scans of one component each: the whole band of
  // coefficients (0 to 63), no successive approximation.
  static const jpeg_scan_info kScanPerComponent[] = {
      {1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
  if (c.scanPerComponent && !c.grey) {
    info.scan_info = kScanPerComponent;
    info.num_scans = 3;
  }
  info.restart_in_rows = c.restartRows;
  jpeg_start_compress(&info, TRUE);
  const std::size_t channels = c.grey ? 1 : 3;
  std::vector<std::uint8_t> pixels = RandomBytes(std::size_t(width) * std::size_t(height) * channels, seed);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = std::uint8_t(pixels[i] / 4 + (i / channels) % std::size_t(width) * 190 /
                                                 std::size_t(width));
  }
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = &pixels[std::size_t(info.next_scanline) * std::size_t(width) * channels];
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<std::uint8_t> bytes(buffer, buffer + length);
  std::free(buffer);
  return bytes;
}

}  // namespace wbtest
