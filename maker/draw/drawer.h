// Draws kept markup (Path, Glyphs, Canvas trees, brushes, geometries) on a
// Device, resolving "{StaticResource key}" through a stack of resource
// scopes. The page builder streams Canvas elements through Enter/Leave and
// hands it every other content element when it ends.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "maker/draw/color.h"
#include "maker/draw/device.h"
#include "maker/draw/markup.h"

namespace xpsdraw {

class JobResources;

// The device state an element put on: saves and a group to take off.
struct Entered {
  int saves = 0;
  bool group = false;
  std::unique_ptr<Brush> mask;  // the OpacityMask the group holds (until EndGroup)
};

class Drawer {
 public:
  explicit Drawer(Problems* problems) : problems_(problems) {}

  void Begin(Device* device, JobResources* resources);
  void Reset();
  Device* device() const { return device_; }
  // The page's area in its own units (the visible area of a group without
  // bounds of its own).
  void SetPage(const Rect& page) { page_ = page; }

  // Inside a Canvas of Opacity 0 nothing is drawn.
  bool Hidden() const { return hidden_ > 0; }
  void Hide(bool on) { hidden_ += on ? 1 : -1; }
  bool ReadOpacity(const std::string& text, double* out);

  // Puts an element's RenderTransform and Clip on the device and, when
  // `opacity` is below 1 or the element has an OpacityMask, opens a group
  // (over `bounds` in user space, or the visible area when null).
  void Enter(const Node* element, Entered* entered, double opacity, const Rect* bounds);
  void Leave(Entered& entered);

  // Resource scopes: PushScope returns the new innermost scope, PopScope
  // drops it and any inside it. AddResources makes the keyed children of a
  // ResourceDictionary (kept alive by the caller) resolvable in `scope`.
  size_t PushScope();
  void PopScope(size_t scope);
  void AddResources(size_t scope, const Node* dictionary);

  // Draws a Path, Glyphs or Canvas element.
  void DrawElement(const Node* element);

 private:
  enum class Got { kAbsent, kOk, kFailed };

  void Problem(std::string what) { problems_->Add(std::move(what)); }
  void Save();
  void Restore();
  void Transform(const Matrix& m);
  // The visible area in user space.
  Rect Visible() const;

  const Node* Lookup(std::string_view key);
  // A property given as an attribute or as a property element: the
  // attribute's text (`text`), or the node it is, or that a StaticResource
  // names (`node`). kFailed (with a problem) for a key not found or a cycle.
  Got Property(const Node* owner, Name name, const std::string** text, const Node** node);

  bool ReadTransform(const Node* owner, Name name, Matrix* out);
  Got Geometry(const Node* owner, Name name, Path* out, bool forStroke);
  void AddPathGeometry(const Node* geometry, Path* out, bool forStroke);
  Got MakeBrush(const Node* owner, Name name, Brush* out);
  bool BrushFromNode(const Node* node, Brush* out);
  bool GradientFromNode(const Node* node, Brush* out);
  bool ReadColor(const std::string& text, Color* out);
  void ReadStroke(const Node* path, Stroke* out);

  bool TileFromNode(const Node* node, Brush* out);
  bool ImageFromNode(const Node* node, Brush* out);
  bool VisualFromNode(const Node* node, Brush* out);
  // Draws a visual brush's content on `device` (a tile the device made),
  // of which `viewbox` shows.
  void DrawVisual(Device& device, const Node* brush, const Node* visual, const Rect& viewbox);

  void DrawPath(const Node* path);
  void DrawGlyphs(const Node* glyphs);
  void DrawCanvas(const Node* canvas);
  void DrawAlternateContent(const Node* alternate);

  Problems* problems_;
  Device* device_ = nullptr;
  JobResources* resources_ = nullptr;
  Rect page_;
  Matrix ctm_;
  std::vector<Matrix> ctmStack_;
  int hidden_ = 0;
  bool unfilled_ = false;  // the last geometry had a figure with IsFilled false
  int depth_ = 0;  // nesting of visuals
  size_t visualWork_ = 0;  // elements drawn inside visuals on this page
  std::vector<std::unordered_map<std::string_view, const Node*>> scopes_;
  size_t scopeCount_ = 0;
  // Buffers reused from element to element, one set per visual depth (a
  // visual brush draws while the device fills with it).
  struct Buffers {
    Path geometry, strokeGeometry, clip;
    Brush fill, stroke;
    GlyphRun run;
  };
  Buffers& Scratch();
  void LetGoOfLargeBuffers(Buffers* b);
  std::vector<std::unique_ptr<Buffers>> scratch_;
  // The last sRGB or scRGB colours read, and what they gave.
  struct RecentColor {
    std::string text;
    Color color;
  };
  RecentColor recentColors_[4];
  unsigned nextRecentColor_ = 0;
  ContextColorValue context_;
};

}  // namespace xpsdraw
