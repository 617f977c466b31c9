// One device that passes every drawing call to two others (an encoder's
// device and a preview's).
#pragma once

#include <vector>

#include "maker/draw/device.h"

namespace xpsdraw {

// Every call to both devices; the first one's answers count (the second's
// problems are the same ones, said again, and dropped).
class TeeDevice final : public Device {
 public:
  void Set(Device* first, Device* second) {
    a_ = first;
    b_ = second;
  }
  bool BeginPage(double w, double h) override {
    const bool ok = a_->BeginPage(w, h);
    b_->BeginPage(w, h);
    return ok;
  }
  bool EndPage() override {
    const bool ok = a_->EndPage();
    b_->EndPage();
    return ok;
  }
  void Save() override { a_->Save(), b_->Save(); }
  void Restore() override { a_->Restore(), b_->Restore(); }
  void Transform(const Matrix& m) override { a_->Transform(m), b_->Transform(m); }
  void Clip(const Path& p) override { a_->Clip(p), b_->Clip(p); }
  void BeginGroup(double opacity, const Brush* mask, const Rect& bounds) override {
    a_->BeginGroup(opacity, mask, bounds);
    b_->BeginGroup(opacity, mask, bounds);
  }
  void EndGroup() override { a_->EndGroup(), b_->EndGroup(); }
  void Fill(const Path& p, const Brush& brush) override { a_->Fill(p, brush), b_->Fill(p, brush); }
  void StrokePath(const Path& p, const Stroke& s, const Brush& brush) override {
    a_->StrokePath(p, s, brush);
    b_->StrokePath(p, s, brush);
  }
  void FillGlyphs(const GlyphRun& run, const Brush& brush) override {
    a_->FillGlyphs(run, brush);
    b_->FillGlyphs(run, brush);
  }
  std::vector<DrawProblem> TakeProblems() override {
    b_->TakeProblems();
    return a_->TakeProblems();
  }

 private:
  Device* a_ = nullptr;
  Device* b_ = nullptr;
};

}  // namespace xpsdraw
