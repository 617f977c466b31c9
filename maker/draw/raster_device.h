// The raster device: draws pages with cairo at a device resolution, for the
// raster encoders (PWG Raster) and the PNG previews.
//
// A page is recorded (a display list of the calls, each drawing call with the
// device box it can reach) while the builder draws it, and painted
// afterwards in bands of rows, each band by cairo on an image surface the
// device keeps from page to page (several bands at once on threads of their
// own when asked), handed to the output in order. A page drawn in black
// alone is painted as ink, one byte a pixel, for an output that takes grey. A sheet at 600 or 1200 dpi never needs
// a whole-page pixel buffer, and a band paints only what reaches it.
//
// Per sheet: StartSheet (the paper in pixels), the Device calls of the page
// (BeginPage ... EndPage), RenderSheet once or more (turned, scaled), then
// EndSheet. A page with no drawing renders white.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "maker/draw/device.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_pattern cairo_pattern_t;
typedef struct _cairo_font_face cairo_font_face_t;

namespace xpsdraw {

struct DisplayList;
class RasterResources;

// `count` rendered rows starting at row `y` of the output, cairo RGB24
// pixels (native-endian 32-bit words 0x00RRGGBB) `stride` bytes apart.
// Returns false to stop the rendering (an output failure). Called for one
// band after the other, in order.
using RowSink = std::function<bool(int y, int count, const uint32_t* rows, size_t stride)>;
// A band's pixels: cairo RGB24 words, or (for an output that takes grey,
// on a page drawn in opaque or translucent black alone) one byte of ink per
// pixel, 0 white to 255 black.
enum class BandPixels : uint8_t { kRgb24, kInk8 };
// What the output makes of a band before it takes it: called on the thread
// that painted the band, several bands at once, into that thread's `out`.
// Only columns [x0, x1) of `rows` hold the page; the rest of the band is
// white (and not painted: x0 == x1 for a band nothing reaches).
using BandConvert = std::function<void(int y, int count, BandPixels format, const uint8_t* rows, size_t stride,
                                       int x0, int x1, std::vector<uint8_t>* out)>;

class RasterDevice : public Device {
 public:
  // Widths and heights of a sheet, in pixels: what the image surfaces hold.
  static constexpr int kMaxSheetPixels = 32767;

  RasterDevice();
  ~RasterDevice() override;
  RasterDevice(const RasterDevice&) = delete;
  RasterDevice& operator=(const RasterDevice&) = delete;

  // The sheet the next page is drawn on: the paper as the page lies on it,
  // `width` x `height` pixels at `dpiX` x `dpiY`. The page's 1/96 inch map
  // onto it 1:1 from its top-left corner. False (nothing will be drawn) for
  // a size or resolution the device cannot hold.
  bool StartSheet(int width, int height, double dpiX, double dpiY);
  // Renders the sheet on white, turned `quarterTurns` counter-clockwise
  // (0-3) and scaled by `scale`, band after band into `sink`. The output is
  // OutputWidth x OutputHeight pixels. False when the sink stopped or the
  // bands could not be made.
  bool RenderSheet(int quarterTurns, double scale, const RowSink& sink);
  // The same, each band converted by `convert` (on the painting threads,
  // into one of a few buffers the device keeps for the sheet) and then given
  // to `sink` in order, on a thread of its own while the next bands are
  // painted: a slow sink (compression) does not hold the painting up.
  using ConvertedSink = std::function<bool(int y, int count, const std::vector<uint8_t>& band)>;
  // `grey`: the output takes grey, so a page in black alone may be painted
  // as ink (BandPixels::kInk8), a quarter of the bytes.
  bool RenderSheet(int quarterTurns, double scale, const BandConvert& convert, const ConvertedSink& sink,
                   bool grey = false);
  int OutputWidth(int quarterTurns, double scale) const;
  int OutputHeight(int quarterTurns, double scale) const;
  // Drops the sheet's recording and the page's image surfaces.
  void EndSheet();

  // Device: the calls are recorded; RenderSheet paints them.
  bool BeginPage(double width, double height) override;
  bool EndPage() override;
  void Save() override;
  void Restore() override;
  void Transform(const Matrix& m) override;
  void Clip(const Path& path) override;
  void BeginGroup(double opacity, const Brush* mask, const Rect& bounds) override;
  void EndGroup() override;
  void Fill(const Path& path, const Brush& brush) override;
  void StrokePath(const Path& path, const Stroke& stroke, const Brush& brush) override;
  void FillGlyphs(const GlyphRun& run, const Brush& brush) override;
  std::vector<DrawProblem> TakeProblems() override;

  // The number of cairo font faces the device made (one per Font).
  size_t FontFaceCount() const;

  struct Recording;

 private:
  bool Recordable() const;
  uint32_t AddCmd(int kind, uint32_t arg, const struct Box& box);
  void CloseLevel(int kind);
  bool KeepBrush(const Brush& b, Brush* kept);
  uint32_t AddDraw(const Brush& brush, bool* ok);
  // Records a fill of `path`, or its stroke when `stroke` is given, whose
  // ink reaches `reach` beyond the path's points.
  void RecordPath(const Path& path, const Stroke* stroke, const Brush& brush, double reach);
  void Problem(std::string what);
  cairo_surface_t* ImageSurface(const Image* image);
  cairo_font_face_t* FontFace(const Font* font);

  int width_ = 0, height_ = 0;
  double dpiX_ = 0, dpiY_ = 0;
  bool sheet_ = false;
  std::unique_ptr<RasterResources> res_;
  std::unique_ptr<DisplayList> page_;   // the sheet's page
  std::unique_ptr<Recording> rec_;      // while a page (or a visual's content) is recorded
  int visualDepth_ = 0;
  // The band surfaces, one per painting thread, reused from sheet to sheet.
  std::vector<cairo_surface_t*> bands_;
  std::vector<cairo_surface_t*> inkBands_;  // the same, A8, for pages in black
  bool Render(int quarterTurns, double scale, const RowSink* rows, const BandConvert* convert,
              const ConvertedSink* converted, bool grey);
};

}  // namespace xpsdraw
