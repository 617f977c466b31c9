// The sheets' PNG previews come from a module of their own (prnpreview.so,
// beside the printer-control library), loaded only for a job that asks for
// them: it brings the raster device and its libraries (cairo and the X
// libraries under it), which no other job needs to map and relocate.
#pragma once

#include <cstdint>
#include <string>

#include "maker/draw/device.h"

namespace prnctlx {

class SheetPreviewer {
 public:
  virtual ~SheetPreviewer() = default;
  // The next sheet: the paper as the page lies on it, in micrometres.
  virtual bool StartSheet(int32_t widthMicrons, int32_t heightMicrons) = 0;
  // The device the sheet is drawn on.
  virtual xpsdraw::Device* device() = 0;
  // Writes FOLDER/sheet-NNNN.png; false, with *fault, when it cannot.
  virtual bool WriteSheet(uint32_t number, std::string* fault) = 0;
};

inline constexpr const char* kPreviewModuleName = "prnpreview.so";
// The module's export: previews at `dpi` into `folder` (which exists); null
// when out of memory.
inline constexpr const char* kCreatePreviewerExport = "CreateSheetPreviewer";
using PFN_CreateSheetPreviewer = SheetPreviewer* (*)(const char* folder, double dpi);

}  // namespace prnctlx
