// The pages of a PWG Raster file, read with libcups's raster reader: each
// page's header and its pixels as an RGB image (grey pages made RGB).
#pragma once

#include <cups/raster.h>

#include <string>
#include <vector>

#include "tests/support/png_image.h"

struct PwgPage {
  cups_page_header2_t header;
  RgbImage image;
};

// The pages of `path`; none when it cannot be read or is not PWG Raster.
// Only 8-bit grey and RGB pages are read (what the encoder writes).
std::vector<PwgPage> ReadPwgPages(const std::string& path);
