// Coverage-guided fuzz target for the host's image files (libFuzzer): the
// bytes of a file in, a decoded image or a clean error out, and then the
// whole way a file goes: the metadata read from it (EXIF with or without a
// thumbnail, XMP and extended XMP, IPTC, the ICC profile, PNG text and
// colour chunks, JPEG comments, frames and pages) written into every output
// format. Checked on every input:
//  - no crash and no sanitizer report, in the host's own code (sniffing,
//    the PNG chunk and palette checks, the size check, the conversion to
//    Bgra32, the metadata and container finishing) and, for crashes, in the
//    codec and metadata libraries under it;
//  - a refused input says why;
//  - an accepted image has a size within the limits, exactly 4 * width *
//    height bytes of pixels, and, when it was grey, three equal channels;
//  - each output format either refuses the image with a reason or writes a
//    file the host reads back at the same size, with as many frames or
//    pages (an animation's identical frames in a row may come back as one),
//    where the format holds them all.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "whitebalance/host.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "host image fuzzer: %s\n", what);
  std::abort();
}

// Small pictures only go on to be written: the point is the metadata, and
// encoding a picture of millions of pixels for each input would starve the
// search.
constexpr std::int64_t kMaxWrittenPixels = 256 * 256;

void CheckWritten(const wbhost::Image& image) {
  for (const wbhost::FileFormat format :
       {wbhost::FileFormat::kPng, wbhost::FileFormat::kJpeg, wbhost::FileFormat::kTiff,
        wbhost::FileFormat::kWebp}) {
    (void)wbhost::MetadataLeftOut(image, format);
    std::string error;
    const std::vector<std::uint8_t> bytes = wbhost::EncodeImage(image, format, 80, &error);
    if (bytes.empty()) {
      if (error.empty()) Fail("an output refused without a reason");
      continue;
    }
    wbhost::Image again;
    if (!wbhost::DecodeImage(bytes.data(), bytes.size(), &again, &error)) {
      std::fprintf(stderr, "host image fuzzer: %s\n", error.c_str());
      Fail("an output the host cannot read back");
    }
    if (!again.file || again.width != image.width) Fail("an output of another width");
    const wbhost::Pages& given = image.file->pages;
    const wbhost::Pages& kept = again.file->pages;
    // libwebp's animation encoder merges identical frames in a row into one
    // shown for as long: an animation may come back with fewer frames, of
    // the same size.
    const bool merged = given.animation && format == wbhost::FileFormat::kWebp &&
                        kept.count >= 1 && kept.count <= given.count &&
                        kept.pageHeight == given.pageHeight;
    if (!merged && (again.height != image.height || kept.count != given.count)) {
      Fail("an output of another height, or with frames or pages lost");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wbhost::Image image;
  std::string error;
  if (!wbhost::DecodeImage(data, size, &image, &error)) {
    if (error.empty()) Fail("refused without a reason");
    return 0;
  }
  if (!image.file) Fail("no file information");
  // The limits hold per frame or page; the stack of them may be taller than a
  // side, but never more pixels than the limit in all.
  const wbhost::Pages& pages = image.file->pages;
  if (pages.count < 1 || pages.pageHeight <= 0 ||
      std::int64_t{pages.pageHeight} * pages.count != image.height) {
    Fail("frames or pages that do not stack up to the image");
  }
  if (image.width <= 0 || image.width > wbhost::kMaxSide || pages.pageHeight > wbhost::kMaxSide ||
      std::int64_t{image.width} * image.height > wbhost::kMaxPixels) {
    Fail("accepted an image outside the limits");
  }
  if (image.bgra.size() != std::size_t{4} * std::size_t(image.width) * std::size_t(image.height)) {
    Fail("pixel buffer of the wrong size");
  }
  if (image.file->grey) {
    for (std::size_t i = 0; i < image.bgra.size(); i += 4) {
      if (image.bgra[i] != image.bgra[i + 1] || image.bgra[i] != image.bgra[i + 2]) {
        Fail("a grey image with unequal channels");
      }
    }
  }
  if (std::int64_t{image.width} * image.height <= kMaxWrittenPixels) CheckWritten(image);
  return 0;
}
