// An animation's frames and a document's pages in the libvips back end:
// read as one stack of pages, checked against the size limits, and handed to
// the writers with their timing. codec::PagesProblem (image_codec.h) says
// which formats hold them.
#pragma once

#include <vips/vips.h>

#include <string>

#include "host/lib/image.h"

namespace wbhost::codec {

// Why an image of this many pages is refused, or "": each page within the
// size limits, and all of them together within the limit in all.
std::string PagesSizeProblem(int width, int pageHeight, int pages);

// How the frames or pages of a loaded file are stacked, and an animation's
// timing.
Pages PagesOf(VipsImage* image, const std::string& format);

// Tells the writers how `out` is split into frames or pages, and an
// animation's timing; nothing for a single picture.
void AttachPages(VipsImage* out, const Pages& pages);

}  // namespace wbhost::codec
