// The job's resources as the page builder uses them: font, colour profile
// and image parts fetched through a ResourceSource (the filter's callbacks)
// and kept for the job, so that a font or image used on every page is
// fetched and prepared once. Owned by the converter's job-long drawing
// state. Fonts live as long as it does; an image stays valid at least until
// the end of the page that last used it (images from earlier pages are let
// go when the cache grows past its budget).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "maker/draw/color.h"
#include "maker/draw/device.h"
#include "maker/draw/glyphs.h"

namespace xpsdraw {

enum class ResourceKind { kFont, kProfile, kImage };

// Where resource parts come from. Fetch gives the part's bytes (for an
// image, the converter image block), or false with `why` set.
class ResourceSource {
 public:
  virtual ~ResourceSource() = default;
  virtual bool Fetch(ResourceKind kind, const std::string& part, std::vector<uint8_t>* bytes, std::string* why) = 0;
};

// The part name a URI of the page refers to: relative names resolved
// against `pageUri`, "." and ".." segments and a "#fragment" removed.
std::string ResolvePartName(const std::string& pageUri, const std::string& uri, std::string* fragment = nullptr);

// Restores the first 32 bytes of a font obfuscated with the GUID of its
// part name ("/Resources/{GUID}.odttf"); false when the name holds no GUID.
bool DeobfuscateFont(const std::string& partName, std::vector<uint8_t>* bytes);

class JobResources {
 public:
  explicit JobResources(size_t imageBudgetBytes = size_t(48) << 20);
  ~JobResources();
  JobResources(const JobResources&) = delete;
  JobResources& operator=(const JobResources&) = delete;

  // The page being drawn: its source (borrowed; null: none) and part name.
  // Forgets the previous page's failures and lets go of images beyond the
  // budget that the page did not use.
  void BeginPage(ResourceSource* source, const std::string& pageUri);

  // The font a FontUri names ("part" or "part#faceIndex"); null with `why`.
  const Font* GetFont(const std::string& uri, std::string* why);
  // Metrics of a font from GetFont (FreeType), for LayOutGlyphs.
  GlyphMetrics* Metrics(const Font* font);
  // The image an ImageSource names, converted with `profileUri`'s profile
  // when not empty (a ColorConvertedBitmap); null with `why`.
  const Image* GetImage(const std::string& uri, const std::string& profileUri, std::string* why);
  // A ContextColor in sRGB through its profile; false with `why`.
  bool ContextColor(const ContextColorValue& value, Color* out, std::string* why);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace xpsdraw
