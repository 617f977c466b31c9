// The job's resources as the page builder uses them: font, colour profile
// and image parts fetched through a ResourceSource (the filter's callbacks)
// and kept for the whole job, so that a font or image used on every page is
// fetched and prepared once. Owned by the converter's job-long drawing
// state; the Font and Image objects it hands out live as long as it does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xpsdraw {

enum class ResourceKind { kFont, kProfile, kImage };

// Where resource parts come from. Fetch gives the part's bytes (for an
// image, the converter image block), or false with `why` set.
class ResourceSource {
 public:
  virtual ~ResourceSource() = default;
  virtual bool Fetch(ResourceKind kind, const std::string& part, std::vector<uint8_t>* bytes, std::string* why) = 0;
};

class JobResources {
 public:
  // The source of the page being drawn (borrowed; null: none).
  void SetSource(ResourceSource* source) { source_ = source; }
  ResourceSource* source() const { return source_; }

 private:
  ResourceSource* source_ = nullptr;
};

}  // namespace xpsdraw
