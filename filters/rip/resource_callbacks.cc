/*
 * Delivers fonts, colour profiles and decoded images from a page's parts to the converter, in
 * memory from the converter's own allocator. Each exported function passes through Run, which sets
 * up a CCallback, checks the arguments and then calls ReadWhole or ReadImage. Both open the part
 * as a stream, wait while it is still arriving, allocate one block and fill it. CCallback owns
 * that block until Succeed hands it over, so any other way out releases it. The reason for a
 * failure is kept per thread for LastResourceFailure.
 */
#include "filters/rip/resource_callbacks.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "filters/rip/converter_image.h"
#include "platform/graphics/wic.h"
#include "platform/text/code_page.h"
#include "printticket/print_read_stream_adapter.h"

namespace {

// Kept per thread so that callbacks running at the same time do not overwrite each other's reason.
thread_local ResourceFailure lastFailure;

// One callback call: the outputs and what has to be given back on failure.
class CCallback {
 public:
  // Clears the outputs and the last failure before anything can go wrong, so the failing paths
  // need not touch the outputs. `size` may be null, as it is for images.
  CCallback(XpsConvAllocProc allocate, XpsConvReleaseProc release, void** buffer, uint32_t* size)
      : allocate_(allocate), release_(release), buffer_(buffer), size_(size) {
    if (buffer_) *buffer_ = nullptr;
    if (size_) *size_ = 0;
    lastFailure = ResourceFailure();
  }
  // Releases a block that Succeed has not handed over, which covers both the Fail returns and an
  // exception passing through.
  ~CCallback() {
    if (block_ && release_) release_(block_);
  }

  // Records the failure (part name from `name` once known) and returns 0.
  int32_t Fail(HRESULT hr, std::string fault) {
    // Keeps a failure from being recorded under a success code, which would look like a success to
    // LastResourceFailure's caller.
    lastFailure.hr = FAILED(hr) ? hr : E_FAIL;
    lastFailure.part = name_;
    lastFailure.fault = std::move(fault);
    return 0;
  }

  // The part name in UTF-16 (the thread's ANSI code page is UTF-8 here).
  bool SetName(const char* name) {
    // With a length of -1 the count includes the closing NUL: a name of 8 ASCII characters gives
    // 9. The assign below stops at that NUL, so it does not become part of name_.
    const int n = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    if (n <= 0) return false;
    try {
      std::vector<WCHAR> wide(static_cast<size_t>(n));
      if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), n) != n) return false;
      name_.assign(wide.data());
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  const WCHAR* Name() const { return name_.c_str(); }

  // A buffer of `size` bytes from the converter (kept until Succeed).
  BYTE* Allocate(uint32_t size) {
    block_ = allocate_ ? allocate_(size) : nullptr;
    blockSize_ = size;
    return static_cast<BYTE*>(block_);
  }

  // Clearing block_ passes ownership to the converter and keeps the destructor from releasing the
  // block. The buffer pointer needs no check, because Run turns away a null one.
  int32_t Succeed() {
    *buffer_ = block_;
    if (size_) *size_ = blockSize_;
    block_ = nullptr;
    return 1;
  }

 private:
  XpsConvAllocProc allocate_;
  XpsConvReleaseProc release_;
  void** buffer_;
  uint32_t* size_;
  std::u16string name_;
  void* block_ = nullptr;
  uint32_t blockSize_ = 0;
};

void Pause(const ResourceWait& wait) {
  if (wait.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait.pauseMs));
}

// The part's content as an IStream, at its start.
HRESULT OpenPart(IFixedPage* page, const WCHAR* name, REFIID iid, IStream** out, const char** fault) {
  CComPtr<IUnknown> part;
  HRESULT hr = page->GetPagePart(name, &part);
  if (FAILED(hr) || !part) {
    *fault = "the page has no such part";
    // A success code without an object becomes an error, so callers need to test only the result.
    return FAILED(hr) ? hr : E_NOTFOUND;
  }
  CComPtr<IPartBase> typed;
  // The pointer obtained for `iid` is used as IPartBase, so `iid` must belong to an interface
  // derived from it.
  hr = part->QueryInterface(iid, reinterpret_cast<void**>(&typed));
  if (FAILED(hr) || !typed) {
    *fault = iid == IID_IPartImage ? "the part is not an image" : iid == IID_IPartFont ? "the part is not a font"
                                                                                      : "the part is not a colour profile";
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  CComPtr<IPrintReadStream> stream;
  hr = typed->GetStream(&stream);
  if (SUCCEEDED(hr) && !stream) hr = E_POINTER;
  if (SUCCEEDED(hr)) hr = CreatePrintReadStreamAdapter(stream, out);
  if (FAILED(hr)) *fault = "the part's content cannot be read";
  return hr;
}

HRESULT StreamSize(IStream* stream, ULONGLONG* size) {
  // STATFLAG_NONAME leaves out the name string, which would otherwise have to be freed here.
  STATSTG stat{};
  HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
  *size = SUCCEEDED(hr) ? stat.cbSize.QuadPart : 0;
  return hr;
}

HRESULT Rewind(IStream* stream) {
  LARGE_INTEGER zero{0};
  return stream->Seek(zero, STREAM_SEEK_SET, nullptr);
}

std::string Dimensions(UINT width, UINT height) { return std::to_string(width) + " x " + std::to_string(height); }

// Builds the image block as header, samples, then the optional colour profile. Format, palette and
// sizes are settled before the block is allocated, because its length depends on them and an image
// that cannot be printed then costs the converter no memory.
int32_t ReadImage(CCallback& call, IFixedPage* page, const ResourceWait& wait) {
  const char* fault = "";
  CComPtr<IStream> stream;
  HRESULT hr = OpenPart(page, call.Name(), IID_IPartImage, &stream, &fault);
  if (FAILED(hr)) return call.Fail(hr, fault);
  CComPtr<IWICImagingFactory> factory;
  hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                        reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return call.Fail(hr, "no image decoder is available");

  // A part that is still arriving reads as empty: the decoder is tried again
  // while the content is empty or has grown since the last try. A decoder
  // that fails twice on the same content has its answer.
  CComPtr<IWICBitmapDecoder> decoder;
  ULONGLONG failedSize = 0;
  for (int attempt = 0; attempt < wait.attempts; ++attempt) {
    // A failed try may have left the position anywhere in the stream.
    hr = Rewind(stream);
    if (SUCCEEDED(hr)) hr = factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder);
    if (SUCCEEDED(hr) && decoder) break;
    decoder.Release();
    ULONGLONG size = 0;
    // The test for 0 keeps an empty part from matching the starting value of failedSize and ending
    // the wait. If four tries fail at sizes 0, 4000, 9000 and 9000, the loop stops at the fourth.
    if (SUCCEEDED(StreamSize(stream, &size)) && size != 0 && size == failedSize) break;
    failedSize = size;
    Pause(wait);
  }
  if (!decoder) {
    if (hr == WINCODEC_ERR_IMAGESIZEOUTOFRANGE) return call.Fail(hr, "the image is too large to decode");
    if (hr == WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT) return call.Fail(hr, "the image's pixel layout is not supported");
    if (hr == WINCODEC_ERR_COMPONENTNOTFOUND) return call.Fail(hr, "the part holds no image of a known format");
    return call.Fail(FAILED(hr) ? hr : E_FAIL, "the image is damaged or cut short");
  }

  CComPtr<IWICBitmapFrameDecode> frame;
  hr = decoder->GetFrame(0, &frame);
  if (FAILED(hr)) return call.Fail(hr, "the image has no frame");
  CComPtr<IWICBitmap> bitmap;
  // WICBitmapCacheOnLoad takes a copy of the pixels now, so the rows below are read from memory
  // and not decoded again.
  hr = factory->CreateBitmapFromSource(frame, WICBitmapCacheOnLoad, &bitmap);
  if (FAILED(hr)) return call.Fail(hr, "the image frame cannot be read");
  double dpiX = 0, dpiY = 0;
  UINT width = 0, height = 0;
  hr = frame->GetResolution(&dpiX, &dpiY);
  if (SUCCEEDED(hr)) hr = bitmap->GetSize(&width, &height);
  if (FAILED(hr)) return call.Fail(hr, "the image frame cannot be read");
  if (width == 0 || height == 0 || width > kImageBlockMaxSide || height > kImageBlockMaxSide)
    return call.Fail(WINCODEC_ERR_IMAGESIZEOUTOFRANGE,
                     "the image has " + Dimensions(width, height) + " pixels; at most 65535 x 65535 can be printed");

  CComPtr<IWICColorContext> context;
  hr = factory->CreateColorContext(&context);
  if (FAILED(hr)) return call.Fail(hr, "out of memory");
  UINT profileLength = 0;
  IWICColorContext* contexts[1] = {context};
  UINT contextCount = 0;
  // The null buffer asks for the length alone. A profile that is missing or cannot be measured is
  // not a failure: the length stays 0 and the image is delivered without one.
  if (SUCCEEDED(frame->GetColorContexts(1, contexts, &contextCount)) && contextCount == 1 &&
      FAILED(context->GetProfileBytes(0, nullptr, &profileLength)))
    profileLength = 0;

  WICPixelFormatGUID formatId{};
  hr = bitmap->GetPixelFormat(&formatId);
  if (FAILED(hr)) return call.Fail(hr, "the image frame cannot be read");
  const ImagePixelFormat* format = FindImagePixelFormat(formatId);
  if (!format)
    return call.Fail(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT,
                     std::string("the pixel format ") + (*WicPixelFormatName(formatId) ? WicPixelFormatName(formatId) : "(unknown)") +
                         " cannot be printed");

  std::vector<WICColor> palette;
  if (format->colorType == kColorRgba && format->sourceBytes == 1) {  // the indexed rows
    CComPtr<IWICPalette> colors;
    UINT count = 0, got = 0;
    hr = factory->CreatePalette(&colors);
    if (SUCCEEDED(hr)) hr = bitmap->CopyPalette(colors);
    if (SUCCEEDED(hr)) hr = colors->GetColorCount(&count);
    if (SUCCEEDED(hr) && count == 0) hr = WINCODEC_ERR_PALETTEUNAVAILABLE;
    if (SUCCEEDED(hr)) {
      try {
        palette.resize(count);
      } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
      }
    }
    if (SUCCEEDED(hr)) hr = colors->GetColors(count, palette.data(), &got);
    if (FAILED(hr)) return call.Fail(hr, "the image's palette cannot be read");
    // Drops entries that GetColors did not fill, so the converter is given the count of real
    // colours.
    palette.resize(got);
  }

  // Every size below is checked against the 32-bit block length.
  const uint64_t sampleBytes = uint64_t(width) * height * format->channels;
  const uint64_t length = kImageBlockHeaderBytes + sampleBytes + profileLength;
  const uint64_t rowBytes = uint64_t(width) * format->sourceBytes;
  if (length > 0xFFFFFFFFu || rowBytes > 0xFFFFFFFFu)
    return call.Fail(WINCODEC_ERR_IMAGESIZEOUTOFRANGE,
                     "the image of " + Dimensions(width, height) + " pixels is too large for the converter");
  std::vector<BYTE> row;
  try {
    row.resize(static_cast<size_t>(rowBytes));
  } catch (const std::bad_alloc&) {
    return call.Fail(E_OUTOFMEMORY, "out of memory for a row of the image");
  }
  BYTE* block = call.Allocate(static_cast<uint32_t>(length));
  if (!block) return call.Fail(E_OUTOFMEMORY, "the converter has no memory for the image");
  WriteImageBlockHeader(block, width, height, dpiX, dpiY, *format);
  // Fits in 32 bits because the whole block length was checked above.
  const uint32_t profileOffset = static_cast<uint32_t>(kImageBlockHeaderBytes + sampleBytes);
  if (profileLength != 0) {
    UINT copied = 0;
    // The space is already counted in the block's length, so it is zeroed in case the profile
    // cannot be read; the block is then delivered without a profile being set.
    std::memset(block + profileOffset, 0, profileLength);
    if (SUCCEEDED(context->GetProfileBytes(profileLength, block + profileOffset, &copied)))
      SetImageBlockProfile(block, profileOffset, profileLength);
  }

  CImageRowConverter converter(*format, palette.data(), static_cast<UINT>(palette.size()));
  BYTE* out = block + kImageBlockHeaderBytes;
  // Output rows follow each other without padding: at 100 pixels and 3 channels, row y starts 300
  // * y bytes after the header.
  const size_t outRow = size_t(width) * format->channels;
  for (UINT y = 0; y < height; ++y, out += outRow) {
    // One row is copied at a time, so the stride and the buffer size are both rowBytes and `row`
    // can be used again for each.
    const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(width), 1};
    hr = bitmap->CopyPixels(&rect, static_cast<UINT>(rowBytes), static_cast<UINT>(rowBytes), row.data());
    if (FAILED(hr)) return call.Fail(hr, "row " + std::to_string(y) + " of the image cannot be read");
    converter.Convert(row.data(), width, out);
  }
  return call.Succeed();
}

// Copies the part's bytes unchanged. The size seen when the wait ends fixes the length of the
// buffer, and the copy must then deliver exactly that many bytes.
int32_t ReadWhole(CCallback& call, ResourceKind kind, IFixedPage* page, const ResourceWait& wait) {
  const char* fault = "";
  CComPtr<IStream> stream;
  HRESULT hr = OpenPart(page, call.Name(), kind == ResourceKind::kFont ? IID_IPartFont : IID_IPartColorProfile,
                        &stream, &fault);
  if (FAILED(hr)) return call.Fail(hr, fault);
  // A part still arriving has no content yet: wait for its size.
  ULONGLONG size = 0;
  for (int attempt = 0; attempt < wait.attempts; ++attempt) {
    hr = StreamSize(stream, &size);
    if (SUCCEEDED(hr) && size != 0) break;
    Pause(wait);
  }
  if (FAILED(hr)) return call.Fail(hr, "the part's size cannot be read");
  // The size could be read but the tries ran out, hence a pending code and not a read error.
  if (size == 0) return call.Fail(E_PENDING, "the part stayed empty");
  // The size goes back to the converter as 32 bits.
  if (size > 0xFFFFFFFFu) return call.Fail(E_OUTOFMEMORY, "the part is larger than 4 GiB");
  BYTE* buffer = call.Allocate(static_cast<uint32_t>(size));
  if (!buffer) return call.Fail(E_OUTOFMEMORY, "the converter has no memory for the part");
  hr = Rewind(stream);
  if (FAILED(hr)) return call.Fail(hr, "the part's content cannot be read");
  ULONGLONG done = 0;
  // One Read may return less than was asked: 10000 bytes may come as 4096, 4096 and 1808. A read
  // of 0 bytes ends the loop, which would otherwise spin, and the shortfall is reported below.
  while (done < size) {
    ULONG got = 0;
    hr = stream->Read(buffer + done, static_cast<ULONG>(size - done), &got);
    if (FAILED(hr)) return call.Fail(hr, "the part's content cannot be read");
    if (got == 0) break;
    done += got;
  }
  if (done != size)
    return call.Fail(STG_E_READFAULT, "the part ends after " + std::to_string(done) + " of its " +
                                          std::to_string(size) + " bytes");
  return call.Succeed();
}

// The frame shared by the callbacks. CCallback is built before the arguments are checked, so that
// even a call lacking one gets cleared outputs and a recorded reason. Exceptions stop here, since
// they must not pass through the C interface into the converter.
template <class Body>
int32_t Run(XpsConvAllocProc allocate, XpsConvReleaseProc release, IFixedPage* page, const char* name,
            void** buffer, uint32_t* size, Body body) {
  if (!buffer) return 0;
  try {
    CCallback call(allocate, release, buffer, size);
    if (!allocate || !release || !page || !name) return call.Fail(E_POINTER, "the converter's call lacks an argument");
    if (!call.SetName(name)) return call.Fail(E_OUTOFMEMORY, "the part name cannot be converted");
    return body(call);
  } catch (...) {
    // Unwinding has already destroyed the CCallback, so a block it still held has gone back to the
    // converter.
    lastFailure.hr = E_UNEXPECTED;
    lastFailure.fault = "unexpected failure";
    return 0;
  }
}

}  // namespace

int32_t ReadResourcePart(ResourceKind kind, XpsConvAllocProc allocate, XpsConvReleaseProc release, IFixedPage* page,
                         const char* name, void** buffer, uint32_t* size, const ResourceWait& wait) {
  // A raw part is of no use without its length, so a call with no place for it is turned away.
  if (!size) return 0;
  return Run(allocate, release, page, name, buffer, size,
             [&](CCallback& call) { return ReadWhole(call, kind, page, wait); });
}

int32_t ReadImagePart(XpsConvAllocProc allocate, XpsConvReleaseProc release, IFixedPage* page, const char* name,
                      void** buffer, const ResourceWait& wait) {
  // This callback reports no size, so null is passed and CCallback skips that output.
  return Run(allocate, release, page, name, buffer, nullptr, [&](CCallback& call) { return ReadImage(call, page, wait); });
}

ResourceFailure LastResourceFailure() { return lastFailure; }

// The two unnamed pointers are ignored, here and in the two exports below.
int32_t GetXPSFontData(XpsConvAllocProc allocate, XpsConvReleaseProc release, IFixedPage* page,
                                  const char* name, void*, void*, void** buffer, uint32_t* size) {
  return ReadResourcePart(ResourceKind::kFont, allocate, release, page, name, buffer, size, ResourceWait());
}

int32_t GetXPSICCData(XpsConvAllocProc allocate, XpsConvReleaseProc release, IFixedPage* page,
                                 const char* name, void*, void*, void** buffer, uint32_t* size) {
  return ReadResourcePart(ResourceKind::kColorProfile, allocate, release, page, name, buffer, size, ResourceWait());
}

int32_t GetXPSImageData(XpsConvAllocProc allocate, XpsConvReleaseProc release, IFixedPage* page,
                                   const char* name, void*, void*, void** buffer) {
  return ReadImagePart(allocate, release, page, name, buffer, ResourceWait());
}
