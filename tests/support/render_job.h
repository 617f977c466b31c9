// Real XPS jobs for integration tests: Ghostscript turns a PDF into XPS, and
// MuPDF renders an XPS package's pages at 96 dpi, where one XPS unit is one
// pixel.
#pragma once

#include <string>
#include <vector>

#include "tests/support/png_image.h"

// A PDF that Debian ships (package libtasn1-doc): US Letter pages of text,
// tables and a small picture.
extern const char kDebianSamplePdf[];

// Writes pages `firstPage` to `lastPage` of `pdf` as the XPS package `xps`.
// Returns false, with the tool's output in `error`, on failure.
bool MakeXpsJob(const std::string& pdf, int firstPage, int lastPage, const std::string& xps,
                std::string* error);

// Renders every page of `xps` at `dpi` (96: one pixel per XPS unit) into `dir` (files prefix-N.png) and
// reads them in page order. Returns false, with `error` set, when MuPDF fails
// or produces no page.
bool RenderXpsPages(const std::string& xps, const std::string& dir, const std::string& prefix,
                    std::vector<RgbImage>* pages, std::string* error, int dpi = 96);

// The same with libgxps (xpstopng), the other independent XPS renderer.
bool RenderXpsPagesWithGxps(const std::string& xps, const std::string& dir, const std::string& prefix,
                            std::vector<RgbImage>* pages, std::string* error, int dpi = 96);
