// JPEG pixels straight through libjpeg-turbo in the host's Bgra32 layout: the
// library converts between YCbCr and B, G, R, A itself, so no row passes
// through a second layout on its way in or out, and no strip is copied
// between threads. The header, the metadata and the checks stay libvips's
// (image_codec_vips.cpp): these functions decode and code the picture only,
// exactly as libvips's own JPEG loader and writer do, which the host's tests
// hold them to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/lib/image.h"

namespace wbhost::codec {

// The size from which a picture is decoded and coded in parts side by side
// when there are threads for it.
constexpr std::size_t kBandedPixels = std::size_t{1} << 20;

// Whether DecodeJpegBgra decodes this file: 8-bit samples, one channel
// (grey) or three (YCbCr or RGB).
bool DecodesJpegBgra(int bands, int bitsPerSample);

// Decodes the JPEG `bytes` into *bgra (width * height * 4 bytes, rows top
// to bottom; whatever it held is replaced): grey spread to B, G and R, alpha
// 255. The same samples as libvips's JPEG loader (the same library with its
// default decoding), and as strict as that loader with fail_on=warning: a
// warning from the library (data cut short, bytes out of place, a damaged
// Huffman code) fails it. With more than one thread, a baseline picture of
// kBandedPixels or more is decoded in parts of rows side by side, each
// reading past the rows above it without transforming them. False with *why
// set (the library's message) when the stream cannot be decoded whole or
// its frame is not width x height.
bool DecodeJpegBgra(const std::uint8_t* bytes, std::size_t size, int width, int height,
                    unsigned threads, std::vector<std::uint8_t>* bgra, std::string* why);

// How a JPEG's picture is coded.
struct JpegCoding {
  int quality = 92;  // 1 to 100, the library's standard tables scaled
  bool grey = false;  // one channel, taken from B
  // Luma's sampling factors against each chroma component's (2 x 2: 4:2:0,
  // 2 x 1: 4:2:2, 1 x 2: 4:4:0, 4 x 1: 4:1:1; 1 x 1: full chroma).
  int lumaH = 1, lumaV = 1;
  bool progressive = false;  // several scans; else one (baseline)
};

// Codes Bgra32 pixels as libvips's writer codes them (standard Huffman
// tables, no JFIF header of the library's own) and appends the result to
// *out without its start-of-image marker: the tables, the frame, the scans
// and the end-of-image marker, to follow a head of metadata segments.
// With more than one thread, a baseline picture of kBandedPixels or more is
// coded in bands of whole rows side by side, joined by restart markers: a
// file that decodes to the same samples (a few bytes larger). False with
// *why set when the library fails (only for lack of memory).
bool EncodeJpegBgra(const std::uint8_t* bgra, int width, int height, const JpegCoding& form,
                    unsigned threads, std::vector<std::uint8_t>* out, std::string* why);

}  // namespace wbhost::codec
