// The frames and pages of codec_pages.h, and which output formats hold them.
#include "host/codecs/codec_pages.h"

#include "host/codecs/image_codec.h"

namespace wbhost::codec {

// Why an image of this many pages is refused, or "": each page within the
// size limits, and all of them together within the limit in all.
std::string PagesSizeProblem(int width, int pageHeight, int pages) {
  if (const std::string problem = SizeProblem(width, pageHeight); !problem.empty()) {
    return problem;
  }
  const std::int64_t all = std::int64_t{width} * pageHeight * pages;
  if (all > kMaxPixels) {
    // Whole pixels: a total just past the limit shown in Mi would equal it.
    return "image too large (" + std::to_string(pages) + " frames or pages of " +
           std::to_string(width) + "x" + std::to_string(pageHeight) + ", " +
           std::to_string(all) + " pixels; the limit is " + std::to_string(kMaxPixels) +
           " pixels (" + std::to_string(kMaxPixels / (1024 * 1024)) + " Mi) in all)";
  }
  return "";
}

// How the frames or pages are stacked, and an animation's timing.
Pages PagesOf(VipsImage* image, const std::string& format) {
  Pages pages;
  const int height = vips_image_get_height(image);
  pages.pageHeight = vips_image_get_page_height(image);
  pages.count = pages.pageHeight > 0 ? height / pages.pageHeight : 1;
  if (pages.count <= 1) {
    pages = Pages{};
    pages.pageHeight = height;
    return pages;
  }
  pages.animation = format == "GIF" || format == "WebP";
  int* delays = nullptr;
  int n = 0;
  if (vips_image_get_typeof(image, "delay") != 0 &&
      vips_image_get_array_int(image, "delay", &delays, &n) == 0) {
    pages.delays.assign(delays, delays + n);
  }
  if (vips_image_get_typeof(image, "loop") != 0) vips_image_get_int(image, "loop", &pages.loop);
  return pages;
}


std::string PagesProblem(const Pages& pages, FileFormat format) {
  if (pages.count <= 1) return "";
  const std::string count = std::to_string(pages.count);
  if (pages.animation) {
    if (format == FileFormat::kWebp) return "";
    return "an animation of " + count + " frames, and " +
           (format == FileFormat::kTiff ? std::string("TIFF keeps no frame timing")
                                        : std::string(format == FileFormat::kPng ? "PNG" : "JPEG") +
                                              " holds one picture") +
           ": write it as WebP (.webp) to keep every frame";
  }
  if (format == FileFormat::kTiff) return "";
  return count + " pages, and " +
         (format == FileFormat::kWebp ? std::string("WebP would make an animation of them")
                                      : std::string(format == FileFormat::kPng ? "PNG" : "JPEG") +
                                            " holds one picture") +
         ": write it as TIFF (.tif) to keep every page";
}


void AttachPages(VipsImage* o, const Pages& pages) {
  // Frames and pages, stacked: the writers split them by the page height.
  if (pages.count <= 1) return;
  vips_image_set_int(o, VIPS_META_PAGE_HEIGHT, pages.pageHeight);
  if (pages.animation) {
    if (!pages.delays.empty()) {
      vips_image_set_array_int(o, "delay", pages.delays.data(),
                               static_cast<int>(pages.delays.size()));
    }
    vips_image_set_int(o, "loop", pages.loop);
  }
}

}  // namespace wbhost::codec
