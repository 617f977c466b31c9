// The PDF device: draws pages as PDF content streams written directly as
// operators, and the document around them with libqpdf. Fonts are embedded
// as HarfBuzz subsets (CIDFontType2 / Identity-H, glyph ids kept) with
// ToUnicode maps from the glyph runs' text, so the text can be selected and
// searched; images become XObjects (alpha as an SMask), opacity and opacity
// masks transparency groups and soft masks, gradients shadings, tile brushes
// tiling patterns.
//
// Memory stays flat over long documents: every content stream, image and
// form is compressed when it is complete and kept in an unlinked spool file
// until the document is written; only the small object dictionaries stay in
// memory.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "maker/draw/device.h"

namespace pdfdev {

class PdfDevice : public xpsdraw::Device {
 public:
  // Where the finished document's bytes go; false stops the writing.
  using Writer = std::function<bool(const void* data, size_t size)>;
  explicit PdfDevice(Writer writer);
  ~PdfDevice() override;
  PdfDevice(const PdfDevice&) = delete;
  PdfDevice& operator=(const PdfDevice&) = delete;

  // The printed sheet, in points: a page of the document. What is drawn
  // between Device::BeginPage and EndPage inside the bracket lands on it; a
  // sheet nobody draws on stays blank. Device::BeginPage outside a sheet
  // opens one of the size it is given (1/96 inch) and EndPage closes it.
  bool BeginSheet(double widthPoints, double heightPoints);
  bool EndSheet();

  // Viewer preferences of the document: copies (1: none) and the duplex
  // name ("/Simplex", "/DuplexFlipLongEdge", "/DuplexFlipShortEdge").
  void SetPrintPreferences(int copies, const std::string& duplexName);

  // Writes the document through the writer. False on failure (no sheet,
  // a sheet still open, a write refused); the message says why.
  bool Finish(std::string* message = nullptr);

  // xpsdraw::Device
  bool BeginPage(double width, double height) override;
  bool EndPage() override;
  void Save() override;
  void Restore() override;
  void Transform(const xpsdraw::Matrix& m) override;
  void Clip(const xpsdraw::Path& path) override;
  void BeginGroup(double opacity, const xpsdraw::Brush* mask, const xpsdraw::Rect& bounds) override;
  void EndGroup() override;
  void Fill(const xpsdraw::Path& path, const xpsdraw::Brush& brush) override;
  void StrokePath(const xpsdraw::Path& path, const xpsdraw::Stroke& stroke, const xpsdraw::Brush& brush) override;
  void FillGlyphs(const xpsdraw::GlyphRun& run, const xpsdraw::Brush& brush) override;
  std::vector<xpsdraw::DrawProblem> TakeProblems() override;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Compact decimal text of `v` with at most `digits` decimals: no trailing
// zeros, no leading "0" before the point, "0" for values that round to 0.
void AppendNumber(std::string* out, double v, int digits);

}  // namespace pdfdev
