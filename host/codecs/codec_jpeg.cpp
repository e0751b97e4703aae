// The JPEG decoding and coding of codec_jpeg.h. libjpeg reports errors
// through a callback that must not return; the one here jumps back to the
// function that called the library, whose frame holds nothing with a
// destructor past that point.
#include "host/codecs/codec_jpeg.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <limits>
#include <memory>
#include <new>

#include <jpeglib.h>
#include <jerror.h>  // after jpeglib.h, which it needs

#include "host/lib/parallel.h"

namespace wbhost::codec {
namespace {

struct ErrorJump {
  jpeg_error_mgr manager;  // first: libjpeg's callbacks get a pointer to it
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void Fail(j_common_ptr info) {
  auto* error = reinterpret_cast<ErrorJump*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

// A warning (level -1) fails the stream, as the strict loader does; trace
// messages (levels above 0) are the library's own.
void Message(j_common_ptr info, int level) {
  if (level < 0) Fail(info);
}

// The library's error manager for a call: an error jumps back to the caller
// with its message in `error`, and so does a warning.
jpeg_error_mgr* Strict(ErrorJump* error) {
  error->message[0] = '\0';
  jpeg_std_error(&error->manager);
  error->manager.error_exit = Fail;
  error->manager.emit_message = Message;
  return &error->manager;
}

// Where the coded bytes go: appended to a vector, a block at a time, leaving
// out the start-of-image marker (the first two bytes the library writes).
struct AppendTo {
  jpeg_destination_mgr manager;  // first: the library's callbacks get a pointer to it
  std::vector<std::uint8_t>* out;
  std::size_t skip;  // bytes of the start still to leave out
  std::uint8_t block[1 << 16];
};

// Appends `length` bytes of the block; on failure (no memory) the library
// is told so, outside the handler.
void Append(j_compress_ptr info, std::size_t length) {
  auto* to = reinterpret_cast<AppendTo*>(info->dest);
  const std::size_t skipped = std::min(to->skip, length);
  to->skip -= skipped;
  bool full = false;
  try {
    to->out->insert(to->out->end(), to->block + skipped, to->block + length);
  } catch (const std::bad_alloc&) {
    full = true;
  }
  if (full) {
    info->err->msg_code = JERR_OUT_OF_MEMORY;
    info->err->msg_parm.i[0] = 0;
    (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
  }
}

void StartBlock(j_compress_ptr info) {
  auto* to = reinterpret_cast<AppendTo*>(info->dest);
  to->manager.next_output_byte = to->block;
  to->manager.free_in_buffer = sizeof to->block;
}

boolean BlockFull(j_compress_ptr info) {
  Append(info, sizeof reinterpret_cast<AppendTo*>(info->dest)->block);
  StartBlock(info);
  return TRUE;
}

void LastBlock(j_compress_ptr info) {
  Append(info, sizeof reinterpret_cast<AppendTo*>(info->dest)->block - info->dest->free_in_buffer);
}

}  // namespace

bool DecodesJpegBgra(int bands, int bitsPerSample) {
  return bitsPerSample == 8 && (bands == 1 || bands == 3);
}

namespace {

// The rows [first, last) of the JPEG `bytes`, decoded in Bgra32: straight to
// `into` (the whole picture's buffer) where it is given, else a strip at a
// time into a small buffer that stays in the cache and then appended to
// *appended (whose room is taken first, so that it never moves). Rows
// before `first` are skipped: their coded data is read (the DC predictions
// run through it, and a fault there is found) but not transformed.
bool DecodeRows(const std::uint8_t* bytes, std::size_t size, int width, int height, int first,
                int last, std::uint8_t* into, std::vector<std::uint8_t>* appended,
                std::string* why) {
  const std::size_t stride = std::size_t{4} * std::size_t(width);
  constexpr int kStripRows = 16;  // the tallest row of blocks (4:2:0, 4:4:0)
  std::unique_ptr<std::uint8_t[]> strip;
  JSAMPROW rows[kStripRows];
  if (into == nullptr) {
    appended->clear();
    appended->reserve(stride * std::size_t(last - first));
    strip.reset(new std::uint8_t[stride * kStripRows]);
    for (int r = 0; r < kStripRows; ++r) rows[r] = strip.get() + stride * std::size_t(r);
  }

  jpeg_decompress_struct info;
  ErrorJump error;
  info.err = Strict(&error);
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    *why = error.message;
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  const bool layout = info.num_components == 1 || info.num_components == 3;
  if (!layout || info.image_width != JDIMENSION(width) || info.image_height != JDIMENSION(height)) {
    jpeg_destroy_decompress(&info);
    *why = "its frame is not the " + std::to_string(width) + "x" + std::to_string(height) +
           " grey or colour picture its header said";
    return false;
  }
  info.out_color_space = JCS_EXT_BGRA;  // alpha 255
  jpeg_start_decompress(&info);
  if (first > 0) jpeg_skip_scanlines(&info, JDIMENSION(first));
  while (info.output_scanline < JDIMENSION(last)) {
    if (into != nullptr) {
      for (int r = 0; r < kStripRows; ++r) {
        const std::size_t row = std::min<std::size_t>(info.output_scanline + r, last - 1);
        rows[r] = into + stride * row;
      }
    }
    const JDIMENSION wanted = std::min<JDIMENSION>(kStripRows, JDIMENSION(last) - info.output_scanline);
    const JDIMENSION got = jpeg_read_scanlines(&info, rows, wanted);
    if (into == nullptr) appended->insert(appended->end(), strip.get(), strip.get() + stride * got);
  }
  // The last part reads on to the end of the stream (and any fault there);
  // an earlier one stops at its last row.
  if (last == height) {
    jpeg_finish_decompress(&info);
  } else {
    jpeg_abort_decompress(&info);
  }
  jpeg_destroy_decompress(&info);
  return true;
}

// The height of a row of coding units of a baseline JPEG's frame, or 0 for
// one decoded whole (progressive, arithmetic-coded, or not read).
int BaselineUnitHeight(const std::uint8_t* bytes, std::size_t size) {
  jpeg_decompress_struct info;
  ErrorJump error;
  info.err = Strict(&error);
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return 0;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  int height = 0;
  if (!jpeg_has_multiple_scans(&info) && !info.arith_code) {
    for (int c = 0; c < info.num_components; ++c) {
      height = std::max(height, 8 * info.comp_info[c].v_samp_factor);
    }
  }
  jpeg_destroy_decompress(&info);
  return height;
}

}  // namespace

bool DecodeJpegBgra(const std::uint8_t* bytes, std::size_t size, int width, int height,
                    unsigned threads, std::vector<std::uint8_t>* bgra, std::string* why) {
  if (size > std::numeric_limits<unsigned long>::max()) {
    *why = "the file is larger than the JPEG library reads";
    return false;
  }
  const int unit = threads > 1 && std::size_t(width) * std::size_t(height) >= kBandedPixels
                       ? BaselineUnitHeight(bytes, size)
                       : 0;
  if (unit == 0) return DecodeRows(bytes, size, width, height, 0, height, nullptr, bgra, why);
  // Parts of rows side by side, each skipping the rows above it. Skipping
  // costs about half of decoding (the coded data is still read), so part k
  // of n starts at (1 - 2^-k) / (1 - 2^-n) of the height, at a row of
  // coding units: that evens out their time.
  const unsigned parts = std::min(threads, 8u);
  std::vector<int> starts = {0};
  for (unsigned k = 1; k < parts; ++k) {
    const double at = (1 - std::ldexp(1.0, -int(k))) / (1 - std::ldexp(1.0, -int(parts)));
    const int row = int(at * height) / unit * unit;
    if (row > starts.back() && row < height) starts.push_back(row);
  }
  starts.push_back(height);
  const std::size_t stride = std::size_t{4} * std::size_t(width);
  bgra->clear();
  bgra->resize(stride * std::size_t(height));
  std::vector<std::string> failed(starts.size() - 1);
  std::vector<char> done(starts.size() - 1, 0);
  ParallelFor(failed.size(), threads, [&](std::size_t p) {
    done[p] = DecodeRows(bytes, size, width, height, starts[p], starts[p + 1], bgra->data(),
                         nullptr, &failed[p]);
  });
  for (std::size_t p = 0; p < failed.size(); ++p) {
    if (!done[p]) {
      *why = failed[p];
      return false;
    }
  }
  return true;
}

namespace {

// Codes the picture in one piece, as libvips's writer does.
bool CodeWhole(const std::uint8_t* bgra, int width, int height, const JpegCoding& form,
               std::vector<std::uint8_t>* out, std::string* why) {
  jpeg_compress_struct info;
  ErrorJump error;
  info.err = Strict(&error);
  // A grey row is packed into one channel first; the block is large, so
  // both live on the heap, made before the library is.
  const std::unique_ptr<AppendTo> to = std::make_unique<AppendTo>();
  std::unique_ptr<std::uint8_t[]> greyRow(form.grey ? new std::uint8_t[std::size_t(width)]
                                                    : nullptr);
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&info);
    *why = error.message;
    return false;
  }
  jpeg_create_compress(&info);
  to->out = out;
  to->skip = 2;
  to->manager.init_destination = StartBlock;
  to->manager.empty_output_buffer = BlockFull;
  to->manager.term_destination = LastBlock;
  info.dest = &to->manager;
  info.image_width = JDIMENSION(width);
  info.image_height = JDIMENSION(height);
  info.input_components = form.grey ? 1 : 4;
  info.in_color_space = form.grey ? JCS_GRAYSCALE : JCS_EXT_BGRX;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, form.quality, TRUE);
  if (!form.grey) {
    info.comp_info[0].h_samp_factor = form.lumaH;
    info.comp_info[0].v_samp_factor = form.lumaV;
    for (int c = 1; c < info.num_components; ++c) {
      info.comp_info[c].h_samp_factor = 1;
      info.comp_info[c].v_samp_factor = 1;
    }
  }
  if (form.progressive) jpeg_simple_progression(&info);
  info.write_JFIF_header = FALSE;  // the head before it holds the metadata
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = std::size_t{4} * std::size_t(width);
  while (info.next_scanline < info.image_height) {
    const std::uint8_t* from = bgra + stride * info.next_scanline;
    JSAMPROW row = const_cast<std::uint8_t*>(from);
    if (form.grey) {
      for (int x = 0; x < width; ++x) greyRow[std::size_t(x)] = from[std::size_t{4} * std::size_t(x)];
      row = greyRow.get();
    }
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// The offset just past a JPEG's start-of-scan segment (the first byte of
// the coded data), and of its frame header (SOF), or 0 when they are not
// there as the library writes them.
struct ScanStart {
  std::size_t frame = 0;
  std::size_t scan = 0;  // where the SOS segment starts
  std::size_t data = 0;
};

ScanStart FindScan(const std::vector<std::uint8_t>& coded) {
  ScanStart at;
  for (std::size_t p = 0; p + 4 <= coded.size() && coded[p] == 0xFF;) {
    const std::size_t whole = 2 + (std::size_t(coded[p + 2]) << 8 | coded[p + 3]);
    if (coded[p + 1] == 0xC0 || coded[p + 1] == 0xC1) at.frame = p;
    if (coded[p + 1] == 0xDA) {
      at.scan = p;
      at.data = p + whole <= coded.size() ? p + whole : 0;
      return at;
    }
    p += whole;
  }
  return ScanStart{};
}

// Codes the picture in bands of whole rows of blocks, side by side on
// `threads` threads, and joins them into one scan with a restart marker
// between bands: each band is coded as the whole picture would be, its DC
// predictions starting from zero as a restart starts them, so that the
// decoded picture is the same to the last sample. The restart interval is
// the blocks of one band; the frame header states the whole height.
bool CodeInBands(const std::uint8_t* bgra, int width, int height, const JpegCoding& form,
                 unsigned threads, std::vector<std::uint8_t>* out, std::string* why) {
  // A coding unit (MCU): 8 x 8 pixels of each component, luma's blocks as
  // many as its sampling factors.
  const int unitWidth = form.grey ? 8 : 8 * form.lumaH;
  const int unitHeight = form.grey ? 8 : 8 * form.lumaV;
  const std::size_t unitsAcross = (std::size_t(width) + unitWidth - 1) / unitWidth;
  const std::size_t unitRows = (std::size_t(height) + unitHeight - 1) / unitHeight;
  // Four bands a thread, for an even share; no more units in a band than a
  // restart interval counts (65535).
  std::size_t rowsPerBand = std::max<std::size_t>(1, (unitRows + 4 * threads - 1) / (4 * threads));
  rowsPerBand = std::min(rowsPerBand, std::max<std::size_t>(1, 65535 / unitsAcross));
  const std::size_t bands = (unitRows + rowsPerBand - 1) / rowsPerBand;
  const std::size_t bandHeight = rowsPerBand * std::size_t(unitHeight);
  const std::size_t stride = std::size_t{4} * std::size_t(width);
  std::vector<std::vector<std::uint8_t>> coded(bands);
  std::vector<std::string> failed(bands);
  std::vector<char> done(bands, 0);
  ParallelFor(bands, threads, [&](std::size_t b) {
    const std::size_t top = b * bandHeight;
    const std::size_t rows = std::min(bandHeight, std::size_t(height) - top);
    done[b] = CodeWhole(bgra + stride * top, width, int(rows), form, &coded[b], &failed[b]);
  });
  for (std::size_t b = 0; b < bands; ++b) {
    if (!done[b]) {
      *why = failed[b];
      return false;
    }
  }
  // The first band's tables and frame (its height made the whole), the
  // restart interval, its scan header; then every band's coded data, a
  // restart marker (RST0 to RST7 in turn) between each two.
  const ScanStart first = FindScan(coded[0]);
  if (first.data == 0 || first.frame == 0) {
    *why = "the coded bands are not laid out as expected";
    return false;
  }
  std::vector<std::uint8_t>& head = coded[0];
  head[first.frame + 5] = std::uint8_t(height >> 8);
  head[first.frame + 6] = std::uint8_t(height);
  const std::size_t interval = rowsPerBand * unitsAcross;
  const std::uint8_t restart[] = {0xFF, 0xDD, 0, 4, std::uint8_t(interval >> 8),
                                  std::uint8_t(interval)};
  out->insert(out->end(), head.begin(), head.begin() + std::ptrdiff_t(first.scan));
  out->insert(out->end(), restart, restart + sizeof restart);
  out->insert(out->end(), head.begin() + std::ptrdiff_t(first.scan),
              head.begin() + std::ptrdiff_t(first.data));
  for (std::size_t b = 0; b < bands; ++b) {
    const std::size_t data = b == 0 ? first.data : FindScan(coded[b]).data;
    if (data == 0 || coded[b].size() < data + 2) {
      *why = "the coded bands are not laid out as expected";
      return false;
    }
    out->insert(out->end(), coded[b].begin() + std::ptrdiff_t(data), coded[b].end() - 2);
    if (b + 1 < bands) {
      out->push_back(0xFF);
      out->push_back(std::uint8_t(0xD0 + b % 8));
    }
    std::vector<std::uint8_t>().swap(coded[b]);
  }
  out->push_back(0xFF);
  out->push_back(0xD9);  // end of image
  return true;
}

}  // namespace

bool EncodeJpegBgra(const std::uint8_t* bgra, int width, int height, const JpegCoding& form,
                    unsigned threads, std::vector<std::uint8_t>* out, std::string* why) {
  // Bands pay off on a picture of a megapixel or more; a progressive
  // picture's scans are each over the whole.
  const bool banded = threads > 1 && !form.progressive &&
                      std::size_t(width) * std::size_t(height) >= kBandedPixels;
  if (!banded) return CodeWhole(bgra, width, height, form, out, why);
  return CodeInBands(bgra, width, height, form, threads, out, why);
}

}  // namespace wbhost::codec
