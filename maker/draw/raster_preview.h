// PNG previews of the printed sheets: a raster device beside the encoder's
// own, fed the same drawing calls through a tee, rendered at a screen
// resolution and written as one PNG file per sheet.
#pragma once

#include <cstdint>
#include <string>

#include "maker/draw/raster_device.h"
#include "maker/draw/tee_device.h"

namespace xpsdraw {

class SheetPreview {
 public:
  // Previews at `dpi` into `folder` (which exists).
  SheetPreview(std::string folder, double dpi) : folder_(std::move(folder)), dpi_(dpi) {}

  // The next sheet: the paper as the page lies on it, in micrometres.
  bool StartSheet(int32_t widthMicrons, int32_t heightMicrons);
  RasterDevice* device() { return &device_; }
  // Writes FOLDER/sheet-NNNN.png (`number` from 1, four digits or more).
  // False, with *fault, when it cannot be written.
  bool WriteSheet(uint32_t number, std::string* fault);

  static std::string FileName(uint32_t number);

 private:
  std::string folder_;
  double dpi_;
  RasterDevice device_;
};

}  // namespace xpsdraw
