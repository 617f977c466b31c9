// The raster device: draws pages with cairo at a device resolution, for the
// raster encoders (PWG Raster) and the PNG previews.
//
// A page is recorded (a cairo recording surface) while the builder draws it
// and rasterised afterwards in bands of rows onto one image surface that the
// device reuses from page to page, so that a sheet at 600 or 1200 dpi never
// needs a whole-page pixel buffer: the output takes band after band.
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

// `count` rendered rows starting at row `y` of the output, cairo RGB24
// pixels (native-endian 32-bit words 0x00RRGGBB) `stride` bytes apart.
// Returns false to stop the rendering (an output failure).
using RowSink = std::function<bool(int y, int count, const uint32_t* rows, size_t stride)>;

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
  int OutputWidth(int quarterTurns, double scale) const;
  int OutputHeight(int quarterTurns, double scale) const;
  // Drops the sheet's recording and the page's image surfaces.
  void EndSheet();

  // Device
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
  size_t FontFaceCount() const { return faces_.size(); }

 private:
  // One Save or group level: whether what is drawn there is invisible (a
  // singular transform), and for a group its opacity and mask.
  struct Level {
    bool hidden = false;
    bool isGroup = false;  // made by BeginGroup (else by Save)
    bool pushed = false;   // a cairo group was pushed (else a cairo save)
    bool barrier = false;  // a visual brush's content starts above it
    double opacity = 1;
    bool hasMask = false;
    Brush mask;  // a copy: the builder's may be gone by EndGroup
    Rect bounds;
  };

  bool Drawing() const;
  void Problem(std::string what);
  void SetPath(const Path& path);
  // Paints `brush` over the current clip with `alpha` more opacity.
  void PaintBrush(const Brush& brush, double alpha);
  // A gradient pattern for `brush` (its opacity times `alpha` in the stops);
  // null when it has no stops.
  cairo_pattern_t* GradientPattern(const Brush& brush, double alpha);
  void PaintImage(const Brush& brush, double alpha);
  void PaintVisual(const Brush& brush, double alpha);
  // The tile surface of a tile brush (flips laid out 2 x 1, 1 x 2 or 2 x 2),
  // drawn by `draw` into a cell of `cellW` x `cellH` pixels.
  cairo_surface_t* MakeTile(int cellW, int cellH, TileMode mode, const std::function<void(cairo_t*)>& draw);
  cairo_surface_t* ImageSurface(const Image* image);
  cairo_font_face_t* FontFace(const Font* font);
  void DrawCaps(const Path& path, const Stroke& stroke);

  int width_ = 0, height_ = 0;
  double dpiX_ = 0, dpiY_ = 0;
  bool sheet_ = false;
  cairo_surface_t* recording_ = nullptr;
  cairo_t* cr_ = nullptr;        // where drawing goes now (the page or a tile)
  cairo_t* pageCr_ = nullptr;    // the page's context
  std::vector<Level> levels_;
  int visualDepth_ = 0;
  std::vector<DrawProblem> problems_;
  // The band surface, reused from sheet to sheet.
  cairo_surface_t* band_ = nullptr;
  // One font face per Font (id), kept for the device's life; null: the font
  // cannot be read.
  std::map<uint64_t, cairo_font_face_t*> faces_;
  // Image surfaces of the current page, by Image id.
  std::map<uint64_t, cairo_surface_t*> images_;
};

}  // namespace xpsdraw
