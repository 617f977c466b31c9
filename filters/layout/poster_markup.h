// The markup of a poster page, converted once and written into each of its
// tiles with the tile's own transform and clip on the page canvas (the same
// markup a conversion of the page into that tile writes), so a page of
// n x n tiles is parsed once instead of n x n times.
#pragma once

#include <string>

#include "filters/layout/sheet_markup.h"

class CPosterPageMarkup {
 public:
  // Pages whose converted markup is larger than this are converted into
  // each tile instead of being held.
  static constexpr size_t kHeldLimit = 64u << 20;

  // Converts `page` (borrowed) into a canvas of the page's own size. S_OK;
  // S_FALSE when the page is too large to hold (nothing is kept); the
  // conversion's failure (E_INVALIDARG for a page without a size).
  HRESULT Convert(IFixedPage* page);
  bool Held() const { return held_; }
  // Writes the held page into the open sheet, its canvas carrying the
  // tile's transform and clip (page coordinates). E_UNEXPECTED when nothing
  // is held; failures of the sheet's stream.
  HRESULT WriteTile(OutputSheet* sheet, const Affine& transform, const ClipRect& clip) const;
  void Clear() {
    markup_.clear();
    markup_.shrink_to_fit();
    rest_ = 0;
    held_ = false;
  }

 private:
  std::string markup_;  // UTF-8
  size_t rest_ = 0;     // where the markup goes on after the canvas's Clip value
  bool held_ = false;
};
