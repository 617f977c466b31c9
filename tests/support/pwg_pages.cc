/*
 * Reads a raster stream page by page, header first and then its lines, widening each pixel to
 * three bytes. Reading ends at the first header or page that cannot be used, and the pages
 * completed before it are still returned.
 */
#include "tests/support/pwg_pages.h"

#include <fcntl.h>
#include <unistd.h>

std::vector<PwgPage> ReadPwgPages(const std::string& path) {
  std::vector<PwgPage> pages;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return pages;
  cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
  PwgPage page;
  while (raster && cupsRasterReadHeader2(raster, &page.header)) {
    const cups_page_header2_t& h = page.header;
    const unsigned channels = h.cupsBitsPerPixel / 8;
    if (h.cupsBitsPerColor != 8 || (channels != 1 && channels != 3)) break;
    page.image.width = static_cast<int>(h.cupsWidth);
    page.image.height = static_cast<int>(h.cupsHeight);
    page.image.pixels.assign(static_cast<size_t>(h.cupsWidth) * h.cupsHeight * 3, 0xFF);
    // Sized by the header's line length, so the whole line is consumed even if it is longer than
    // the pixels need.
    std::vector<unsigned char> line(h.cupsBytesPerLine);
    bool complete = true;
    for (unsigned y = 0; y < h.cupsHeight && complete; ++y) {
      complete = cupsRasterReadPixels(raster, line.data(), h.cupsBytesPerLine) == h.cupsBytesPerLine;
      for (unsigned x = 0; complete && x < h.cupsWidth; ++x) {
        uint8_t* p = page.image.At(static_cast<int>(x), static_cast<int>(y));
        // A grey pixel's single byte goes into all three channels.
        for (int c = 0; c < 3; ++c) p[c] = line[x * channels + (channels == 3 ? c : 0)];
      }
    }
    // A page cut short is dropped whole.
    if (!complete) break;
    pages.push_back(page);
  }
  if (raster) cupsRasterClose(raster);
  close(fd);
  return pages;
}
