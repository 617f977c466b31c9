// The preview module: the raster device's sheet previews behind the
// printer-control library's SheetPreviewer.
#include <new>

#include "maker/draw/raster_preview.h"
#include "maker/prnctlx/sheet_previewer.h"

namespace {

// Passes each SheetPreviewer call on to the one xpsdraw::SheetPreview it owns, so that a host
// loading this module needs only the interface and the exported CreateSheetPreviewer.
class Previewer final : public prnctlx::SheetPreviewer {
 public:
  Previewer(const char* folder, double dpi) : preview_(folder, dpi) {}
  bool StartSheet(int32_t widthMicrons, int32_t heightMicrons) override {
    return preview_.StartSheet(widthMicrons, heightMicrons);
  }
  xpsdraw::Device* device() override { return preview_.device(); }
  bool WriteSheet(uint32_t number, std::string* fault) override { return preview_.WriteSheet(number, fault); }

 private:
  xpsdraw::SheetPreview preview_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) prnctlx::SheetPreviewer* CreateSheetPreviewer(const char* folder,
                                                                                                double dpi) {
  // No exception may leave this C entry point: a failed allocation or a throwing constructor gives
  // null. Otherwise the caller owns the new object.
  try {
    return new Previewer(folder, dpi);
  } catch (...) {
    return nullptr;
  }
}
