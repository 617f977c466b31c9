/*
 * Passes a filter's notes straight to one replaceable sink, in the caller's thread.
 */
#include "framework/filter_note.h"

namespace {
FilterNoteSink gSink = nullptr;
}  // namespace

void SetFilterNoteSink(FilterNoteSink sink) { gSink = sink; }

void FilterNote(const std::u16string& text) {
  if (gSink) gSink(text);
}
