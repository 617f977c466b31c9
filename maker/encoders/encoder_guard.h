// Nothing thrown inside an encoder module leaves it through its C entry
// points: a C++ exception (out of memory, a library's own) becomes the
// failure result of the call.
#pragma once

#include "maker/encoder.h"

namespace encoder_guard {

template <auto F, class... A>
int32_t Guarded(A... args) noexcept {
  try {
    return F(args...);
  } catch (...) {
    return -1;
  }
}

template <auto F>
void* GuardedOpen(const EncoderSink* sink, const EncoderJob* job) noexcept {
  try {
    return F(sink, job);
  } catch (...) {
    return nullptr;
  }
}

// An encoder's calls that only page encoders use: the trace of the markup
// is not theirs to record (the converter draws the page).
inline int32_t Accept() { return 0; }
inline int32_t IgnoreDevMode(void*, const DEVMODEW*, uint32_t) { return Accept(); }
inline int32_t IgnoreResourceApi(void*, IFixedPage*, int32_t, int32_t, int32_t) { return Accept(); }
inline int32_t IgnoreStart(void*, const char*) { return Accept(); }
inline int32_t IgnoreAttribute(void*, const char*, const char*, const WCHAR*) { return Accept(); }
inline int32_t IgnoreEnd(void*, const char*) { return Accept(); }

// The call table of an encoder that draws whole pages: its own Open,
// BeginPage, EndPage and Close (guarded), Destroy and the page's drawing
// device (none by default); the markup calls are ignored and no resource
// is recorded.
template <auto Open, auto BeginPage, auto EndPage, auto Close, auto Destroy, auto PageDevice = nullptr>
constexpr EncoderOps PageEncoderOps() {
  return {1,
          GuardedOpen<Open>,
          IgnoreDevMode,
          IgnoreResourceApi,
          Guarded<BeginPage, void*, const EncoderPage*>,
          IgnoreStart,
          IgnoreAttribute,
          IgnoreEnd,
          Guarded<EndPage, void*>,
          Guarded<Close, void*>,
          Destroy,
          nullptr,
          PageDevice};
}

}  // namespace encoder_guard
