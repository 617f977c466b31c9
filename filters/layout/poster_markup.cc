/*
 * Converts a page to canvas markup once, in memory, then replays that markup into as many sheets
 * as asked. Convert runs the ordinary page conversion against an in-memory stream and records
 * where the canvas's Clip value ends. WriteTile writes a new canvas opening with the tile's
 * transform and clip, then copies the held text from that point on, so it needs a Convert that
 * returned S_OK first.
 */
#include "filters/layout/poster_markup.h"

#include <algorithm>

#include "framework/wide_buffer.h"
#include "framework/xd_exception.h"
#include "platform/text/utf_convert.h"

namespace {

// A write stream that keeps what it is given, up to a limit.
class CHeldStream final : public CSingleInterfaceObject<IPrintWriteStream> {
 public:
  CHeldStream(std::string* out, size_t limit) : out_(out), limit_(limit) {}
  HRESULT WriteBytes(const void* buffer, ULONG cb, ULONG* written) override {
    if (written) *written = 0;
    if (!buffer && cb) return E_POINTER;
    // A write that would pass the limit is refused whole, and the flag lets Convert tell an
    // oversized page from other failures.
    if (out_->size() + cb > limit_) {
      overflow_ = true;
      return E_OUTOFMEMORY;
    }
    out_->append(static_cast<const char*>(buffer), cb);
    if (written) *written = cb;
    return S_OK;
  }
  HRESULT Close() override { return S_OK; }
  bool Overflowed() const { return overflow_; }

 private:
  std::string* out_;
  size_t limit_;
  bool overflow_ = false;
};

HRESULT WriteAll(IPrintWriteStream* stream, const char* bytes, size_t count) {
  while (count > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(count, 1u << 20));
    ULONG written = 0;
    HRESULT hr = stream->WriteBytes(bytes, chunk, &written);
    if (FAILED(hr)) return hr;
    // The loop resumes after a partial write, but success with zero bytes would make it spin
    // forever.
    if (written == 0) return E_FAIL;
    bytes += written;
    count -= written;
  }
  return S_OK;
}

}  // namespace

HRESULT CPosterPageMarkup::Convert(IFixedPage* page) {
  Clear();
  if (!page) return E_POINTER;
  CComPtr<CHeldStream> sink;
  sink.Attach(new CHeldStream(&markup_, kHeldLimit));
  OutputSheet capture;
  capture.stream = sink.Get();
  HRESULT hr = ConvertPageIntoSheet(page, &capture, Affine(), ClipRect());
  // Tested before hr, so that an oversized page gives S_FALSE and not the stream's E_OUTOFMEMORY.
  if (sink->Overflowed()) {
    Clear();
    return S_FALSE;
  }
  if (FAILED(hr)) {
    Clear();
    return hr;
  }
  // The page canvas starts <Canvas RenderTransform="..." Clip="...": the
  // tiles write their own two values, then the rest as it stands.
  static const char kStart[] = "<Canvas RenderTransform=\"";
  static const char kClip[] = "\" Clip=\"";
  const size_t clip = markup_.compare(0, sizeof kStart - 1, kStart) == 0 ? markup_.find(kClip) : std::string::npos;
  // The search starts at the first character of the Clip value: the pattern has 8 characters, so a
  // match at 40 looks for the closing quote from 48.
  const size_t end = clip == std::string::npos ? clip : markup_.find('"', clip + sizeof kClip - 1);
  if (end == std::string::npos) {
    Clear();
    return S_FALSE;
  }
  rest_ = end;
  held_ = true;
  return S_OK;
}

HRESULT CPosterPageMarkup::WriteTile(OutputSheet* sheet, const Affine& transform, const ClipRect& clip) const {
  if (!held_) return E_UNEXPECTED;
  if (!sheet || !sheet->stream) return E_POINTER;
  return CatchHresult([&]() -> HRESULT {
    CWideBuffer open;
    open.Append(u"<Canvas RenderTransform=\"");
    AppendTransformText(open, transform);
    // The text stops short of the quote that closes Clip, because the held text resumes with that
    // quote.
    open.AppendFormat(u"\" Clip=\"M %.2f,%.2f L %.2f,%.2f L %.2f,%.2f L %.2f,%.2f Z", clip.x0, clip.y0, clip.x1,
                      clip.y0, clip.x1, clip.y1, clip.x0, clip.y1);
    const std::string start = xps_utf::Utf16ToUtf8(std::u16string(open.Get(), open.Length()));
    HRESULT hr = WriteAll(sheet->stream, start.data(), start.size());
    if (SUCCEEDED(hr)) hr = WriteAll(sheet->stream, markup_.data() + rest_, markup_.size() - rest_);
    return hr;
  });
}
