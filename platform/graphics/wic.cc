/*
 * Implements the imaging factory with the objects it hands out, and the lookup from pixel format
 * GUIDs to names and bit counts. An encoded stream is read into memory, matched against the four
 * decoders by its content and decoded in full before a decoder object exists, so later calls only
 * copy from a finished DecodedImage. Decoder, frames and bitmaps hold that image through a shared
 * pointer to const, so a frame stays usable after its decoder is released. Bitmap sources of other
 * classes are copied through their interface into a new image. A static object registers the
 * function that creates the factory.
 */
#include "platform/graphics/wic.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/graphics/wic_image.h"
#include "platform/graphics/wic_jxr.h"

// Interface and class identifiers of the imaging layer.
const IID IID_IWICPalette = {0x6A3C7E01, 0x58B2, 0x4C1E, {0x9D, 0x30, 0x41, 0x57, 0x49, 0x43, 0x00, 0x01}};
const IID IID_IWICColorContext = {0x6A3C7E01, 0x58B2, 0x4C1E, {0x9D, 0x30, 0x41, 0x57, 0x49, 0x43, 0x00, 0x02}};
const IID IID_IWICBitmapSource = {0x6A3C7E01, 0x58B2, 0x4C1E, {0x9D, 0x30, 0x41, 0x57, 0x49, 0x43, 0x00, 0x03}};
const IID IID_IWICBitmap = {0x6A3C7E01, 0x58B2, 0x4C1E, {0x9D, 0x30, 0x41, 0x57, 0x49, 0x43, 0x00, 0x04}};
const IID IID_IWICBitmapFrameDecode = {0x6A3C7E01, 0x58B2, 0x4C1E, {0x9D, 0x30, 0x41, 0x57, 0x49, 0x43, 0x00, 0x05}};
const IID IID_IWICBitmapDecoder = {0x6A3C7E01, 0x58B2, 0x4C1E, {0x9D, 0x30, 0x41, 0x57, 0x49, 0x43, 0x00, 0x06}};
const IID IID_IWICImagingFactory = {0x6A3C7E01, 0x58B2, 0x4C1E, {0x9D, 0x30, 0x41, 0x57, 0x49, 0x43, 0x00, 0x07}};
const CLSID CLSID_WICImagingFactory = {0x6A3C7E02, 0x58B2, 0x4C1E, {0x9D, 0x30, 0x41, 0x57, 0x49, 0x43, 0x00, 0x01}};

namespace {

// Expanded from the same list as kFormats, so an enumerator is at once the index into that table
// and the last byte of the format's GUID. Inserting a format in the middle of the list renumbers
// the GUIDs after it.
enum FormatIndex : uint8_t {
#define WIC_FORMAT_INDEX(name, bits) kFormat##name,
  WIC_PIXEL_FORMATS(WIC_FORMAT_INDEX)
#undef WIC_FORMAT_INDEX
      kFormatCount
};

struct FormatInfo {
  const char* name;
  UINT bits;
};
const FormatInfo kFormats[] = {
#define WIC_FORMAT_INFO(name, bits) {#name, bits},
    WIC_PIXEL_FORMATS(WIC_FORMAT_INFO)
#undef WIC_FORMAT_INFO
};

// Pixel format GUIDs share one base and differ in the last byte.
constexpr GUID FormatGuid(uint8_t index) {
  return {0x6A3C7E03, 0x58B2, 0x4C1E, {0x9D, 0x30, 0x41, 0x57, 0x49, 0x43, 0x01, index}};
}

// Compares the first 15 bytes with the common base and uses the last byte as table index: a last
// byte of 4 gives 8bppIndexed with 8 bits. A foreign GUID or an index past the table gives null.
const FormatInfo* InfoOf(REFGUID format) {
  const GUID base = FormatGuid(0);
  if (std::memcmp(&format, &base, sizeof(GUID) - 1) != 0) return nullptr;
  const uint8_t index = format.Data4[7];
  return index < kFormatCount ? &kFormats[index] : nullptr;
}

}  // namespace

// A const at namespace scope has internal linkage by default; the extern declarations in wic.h are
// what make these definitions visible to other sources.
#define WIC_DEFINE_FORMAT(name, bits) const WICPixelFormatGUID GUID_WICPixelFormat##name = FormatGuid(kFormat##name);
WIC_PIXEL_FORMATS(WIC_DEFINE_FORMAT)
#undef WIC_DEFINE_FORMAT

UINT WicBitsPerPixel(REFGUID format) {
  const FormatInfo* info = InfoOf(format);
  return info ? info->bits : 0;
}

const char* WicPixelFormatName(REFGUID format) {
  const FormatInfo* info = InfoOf(format);
  return info ? info->name : "";
}

namespace wic {

HRESULT AllocatePixels(DecodedImage* image, UINT width, UINT height, REFGUID format) {
  const UINT bits = WicBitsPerPixel(format);
  // DontCare and unknown formats have 0 bits and are refused here together with empty images,
  // which also keeps the division by height below from dividing by zero.
  if (width == 0 || height == 0 || bits == 0) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
  // Rounded up to whole bytes: 10 pixels of 1 bit need (10 + 7) / 8 = 2 bytes. The 64-bit
  // arithmetic keeps a large width from wrapping.
  const uint64_t stride = (uint64_t(width) * bits + 7) / 8;
  // Dividing the limit instead of multiplying the stride avoids overflow, and passing the test
  // means stride * height is at most kWicMaxFrameBytes.
  if (stride > kWicMaxFrameBytes / height) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
  try {
    image->pixels.assign(static_cast<size_t>(stride * height), 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // The geometry is set only once the pixels are allocated, so these fields never describe a
  // buffer that could not be had.
  image->width = width;
  image->height = height;
  image->format = format;
  image->stride = static_cast<size_t>(stride);
  return S_OK;
}

}  // namespace wic

namespace {

using wic::DecodedImage;
using ImagePtr = std::shared_ptr<const DecodedImage>;

class CPalette final : public CSingleInterfaceObject<IWICPalette> {
 public:
  HRESULT InitializeCustom(const WICColor* colors, UINT count) override {
    // Null colours are accepted with count 0, which empties the palette.
    if (count && !colors) return E_INVALIDARG;
    try {
      colors_.assign(colors, colors + count);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT GetColorCount(UINT* count) override {
    if (!count) return E_INVALIDARG;
    *count = static_cast<UINT>(colors_.size());
    return S_OK;
  }
  HRESULT GetColors(UINT count, WICColor* colors, UINT* actual) override {
    if (!actual || (count && !colors)) return E_INVALIDARG;
    // Clamped to the stored number, so a larger request copies what there is and reports it in
    // *actual.
    const UINT n = std::min<UINT>(count, static_cast<UINT>(colors_.size()));
    std::copy(colors_.begin(), colors_.begin() + n, colors);
    *actual = n;
    return S_OK;
  }

 private:
  std::vector<WICColor> colors_;
};

class CColorContext final : public CSingleInterfaceObject<IWICColorContext> {
 public:
  HRESULT GetProfileBytes(UINT cb, BYTE* buffer, UINT* actual) override {
    if (!actual) return E_INVALIDARG;
    *actual = static_cast<UINT>(profile_.size());
    if (cb == 0) return S_OK;
    if (!buffer || cb < profile_.size()) return E_INVALIDARG;
    std::copy(profile_.begin(), profile_.end(), buffer);
    return S_OK;
  }
  // Not part of IWICColorContext: CFrame::GetColorContexts reaches it by casting to this class.
  HRESULT SetProfile(const std::vector<BYTE>& profile) {
    try {
      profile_ = profile;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 private:
  std::vector<BYTE> profile_;
};

// What frames and bitmaps of this layer have in common: their decoded image.
class CImageSourceBase {
 public:
  explicit CImageSourceBase(ImagePtr image) : image_(std::move(image)) {}
  virtual ~CImageSourceBase() = default;
  // Lets CreateBitmapFromSource take over the image of a frame or a bitmap alike, as this base
  // does not depend on the interface parameter.
  const ImagePtr& Shared() const { return image_; }

 protected:
  ImagePtr image_;
};

// The bitmap-source methods over a decoded image, for frames and bitmaps.
template <class Interface>
class CImageSource : public Interface, public CImageSourceBase {
 public:
  explicit CImageSource(ImagePtr image) : CImageSourceBase(std::move(image)) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // The interfaces derive from one another in a single line, so one pointer serves all three
    // identifiers. The caller owns the reference added here.
    if (iid == IID_IUnknown || iid == IID_IWICBitmapSource || iid == __uuidof(Interface)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return refs_.AddRefImpl(); }
  ULONG Release() override { return refs_.ReleaseImpl(this); }

  HRESULT GetSize(UINT* width, UINT* height) override {
    if (!width || !height) return E_INVALIDARG;
    *width = image_->width;
    *height = image_->height;
    return S_OK;
  }
  HRESULT GetPixelFormat(WICPixelFormatGUID* format) override {
    if (!format) return E_INVALIDARG;
    *format = image_->format;
    return S_OK;
  }
  HRESULT GetResolution(double* dpiX, double* dpiY) override {
    if (!dpiX || !dpiY) return E_INVALIDARG;
    *dpiX = image_->dpiX;
    *dpiY = image_->dpiY;
    return S_OK;
  }
  HRESULT CopyPalette(IWICPalette* palette) override {
    if (!palette) return E_INVALIDARG;
    if (image_->palette.empty()) return WINCODEC_ERR_PALETTEUNAVAILABLE;
    return palette->InitializeCustom(image_->palette.data(), static_cast<UINT>(image_->palette.size()));
  }
  HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override {
    const DecodedImage& im = *image_;
    WICRect r = rect ? *rect : WICRect{0, 0, static_cast<INT>(im.width), static_cast<INT>(im.height)};
    // The signs are tested first, so the casts to unsigned see no negative values, and the sums
    // are formed in 64 bits, where X + Width cannot wrap past the image's edge.
    if (!buffer || r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 ||
        uint64_t(r.X) + uint64_t(r.Width) > im.width || uint64_t(r.Y) + uint64_t(r.Height) > im.height)
      return E_INVALIDARG;
    const uint64_t bits = WicBitsPerPixel(im.format);
    const uint64_t rowBytes = (uint64_t(r.Width) * bits + 7) / 8;
    // The last row needs only its own bytes, not a full stride: 3 rows of 10 bytes at stride 16
    // need 16 * 2 + 10 = 42 bytes.
    if (stride < rowBytes || uint64_t(stride) * (uint64_t(r.Height) - 1) + rowBytes > bufferSize)
      return E_INVALIDARG;
    const uint64_t firstBit = uint64_t(r.X) * bits;
    for (INT y = 0; y < r.Height; ++y) {
      const BYTE* src = im.pixels.data() + size_t(r.Y + y) * im.stride;
      BYTE* dst = buffer + size_t(y) * stride;
      // Formats of 8 bits and more take this path for every X, smaller ones when X falls on a byte
      // boundary: at 4 bits, X = 2 is bit 8, so copying starts at byte 1. Whole bytes are copied,
      // so if the row ends inside a byte, its unused low bits hold the pixels that follow in the
      // source.
      if (firstBit % 8 == 0) {
        std::memcpy(dst, src + firstBit / 8, static_cast<size_t>(rowBytes));
        continue;
      }
      // Sub-byte pixels from a position inside a byte: shift bit by bit.
      std::memset(dst, 0, static_cast<size_t>(rowBytes));
      // Only set bits are written, which is why the row was zeroed first. With 4 bits per pixel
      // and X = 3, firstBit is 12: the first step tests mask 0x08 of source byte 1 and sets 0x80
      // in target byte 0.
      for (uint64_t i = 0; i < uint64_t(r.Width) * bits; ++i) {
        const uint64_t s = firstBit + i;
        if (src[s / 8] & (0x80 >> (s % 8))) dst[i / 8] |= static_cast<BYTE>(0x80 >> (i % 8));
      }
    }
    return S_OK;
  }

 protected:
  const ImagePtr& image() const { return image_; }

 private:
  CRefCounted refs_;
};

// Adds no methods; it exists so that the shared code answers to IID_IWICBitmap.
class CBitmap final : public CImageSource<IWICBitmap> {
 public:
  using CImageSource::CImageSource;
};

class CFrame final : public CImageSource<IWICBitmapFrameDecode> {
 public:
  using CImageSource::CImageSource;
  HRESULT GetColorContexts(UINT count, IWICColorContext** contexts, UINT* actual) override {
    if (!actual || (count && !contexts)) return E_INVALIDARG;
    const UINT have = image()->profile.empty() ? 0 : 1;
    *actual = have;
    // Count 0 asks only for the number. A frame without a profile succeeds too and leaves the
    // contexts untouched.
    if (count == 0 || have == 0) return S_OK;
    // Only the first context is filled, as a frame has at most one profile. A null entry also
    // casts to null and is refused below.
    auto* context = dynamic_cast<CColorContext*>(contexts[0]);
    if (!context) return E_INVALIDARG;  // a context of this layer's factory
    return context->SetProfile(image()->profile);
  }
};

// Wraps an image that is already decoded. Each GetFrame call makes a new frame object over the
// same pixels, so it costs no decoding.
class CDecoder final : public CSingleInterfaceObject<IWICBitmapDecoder> {
 public:
  explicit CDecoder(ImagePtr image) : image_(std::move(image)) {}
  HRESULT GetFrameCount(UINT* count) override {
    if (!count) return E_INVALIDARG;
    *count = 1;
    return S_OK;
  }
  HRESULT GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
    if (!frame) return E_INVALIDARG;
    *frame = nullptr;
    if (index != 0) return WINCODEC_ERR_FRAMEMISSING;
    *frame = new (std::nothrow) CFrame(image_);
    return *frame ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ImagePtr image_;
};

// Reads what is left of `stream`, up to kWicMaxEncodedBytes.
HRESULT ReadAll(IStream* stream, std::vector<BYTE>* out) {
  constexpr ULONG kChunk = 1 << 16;
  try {
    for (;;) {
      const size_t at = out->size();
      // Tested before the buffer grows, so it never exceeds the limit by more than one chunk.
      if (at >= kWicMaxEncodedBytes) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
      out->resize(at + kChunk);
      ULONG got = 0;
      HRESULT hr = stream->Read(out->data() + at, kChunk, &got);
      // Cuts the buffer back to what arrived; the minimum keeps a stream that reports more than
      // was asked from enlarging it with bytes it did not write.
      out->resize(at + std::min(got, kChunk));
      if (FAILED(hr)) return hr;
      // A short read is not the end of the stream: reading goes on until a call delivers nothing.
      if (got == 0) return S_OK;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// A JPEG XR frame in the layer's own format GUIDs.
HRESULT DecodeJxr(const BYTE* data, size_t size, DecodedImage* image) {
  wic::JxrFrame frame;
  switch (wic::DecodeJxr(data, size, kWicMaxFrameBytes, &frame)) {
    case wic::JxrResult::kOk: break;
    case wic::JxrResult::kBadHeader: return WINCODEC_ERR_BADHEADER;
    case wic::JxrResult::kBadImage: return WINCODEC_ERR_BADIMAGE;
    case wic::JxrResult::kTooLarge: return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    case wic::JxrResult::kUnsupported: return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    case wic::JxrResult::kOutOfMemory: return E_OUTOFMEMORY;
  }
  // The decoder reports its format by name, so the list is expanded into one comparison per
  // format. The bit count has to agree as well, or the pixels would be read with the wrong layout.
  const GUID* format = nullptr;
#define WIC_MATCH_FORMAT(name, bits) \
  if (!format && frame.format == #name) format = &GUID_WICPixelFormat##name;
  WIC_PIXEL_FORMATS(WIC_MATCH_FORMAT)
#undef WIC_MATCH_FORMAT
  if (!format || WicBitsPerPixel(*format) != frame.bitsPerPixel) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  image->width = frame.width;
  image->height = frame.height;
  image->format = *format;
  image->stride = frame.stride;
  image->pixels = std::move(frame.pixels);
  image->dpiX = frame.dpiX;
  image->dpiY = frame.dpiY;
  image->profile = std::move(frame.profile);
  return S_OK;
}

class CFactory final : public CSingleInterfaceObject<IWICImagingFactory> {
 public:
  // The vendor and the options are ignored. Since decoding happens here, damaged data makes this
  // call fail and not a later GetFrame or CopyPixels.
  HRESULT CreateDecoderFromStream(IStream* stream, const GUID*, WICDecodeOptions,
                                  IWICBitmapDecoder** decoder) override {
    if (!decoder) return E_INVALIDARG;
    *decoder = nullptr;
    if (!stream) return E_INVALIDARG;
    std::vector<BYTE> data;
    HRESULT hr = ReadAll(stream, &data);
    if (FAILED(hr)) return hr;
    std::shared_ptr<DecodedImage> image;
    // Also turns a bad_alloc thrown inside a decoder into a result, so it does not leave through
    // the COM interface.
    try {
      image = std::make_shared<DecodedImage>();
      const BYTE* p = data.data();
      const size_t n = data.size();
      if (wic::IsPng(p, n)) {
        hr = wic::DecodePng(p, n, image.get());
      } else if (wic::IsJpeg(p, n)) {
        hr = wic::DecodeJpeg(p, n, image.get());
      } else if (wic::IsTiff(p, n)) {
        hr = wic::DecodeTiff(p, n, image.get());
      } else if (wic::IsJxr(p, n)) {
        hr = DecodeJxr(p, n, image.get());
      } else {
        hr = WINCODEC_ERR_COMPONENTNOTFOUND;
      }
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) return hr;
    *decoder = new (std::nothrow) CDecoder(std::move(image));
    return *decoder ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT CreateBitmapFromSource(IWICBitmapSource* source, WICBitmapCreateCacheOption,
                                 IWICBitmap** bitmap) override {
    if (!bitmap) return E_INVALIDARG;
    *bitmap = nullptr;
    if (!source) return E_INVALIDARG;
    // A frame or bitmap of this layer holds decoded pixels that never
    // change: the bitmap shares them instead of holding a second copy.
    if (auto* own = dynamic_cast<CImageSourceBase*>(source)) {
      *bitmap = new (std::nothrow) CBitmap(own->Shared());
      return *bitmap ? S_OK : E_OUTOFMEMORY;
    }
    // Another class's source is read through its interface. Size and format come first because
    // AllocatePixels needs them, and each step runs only if the one before succeeded.
    auto image = std::make_shared<DecodedImage>();
    UINT width = 0, height = 0;
    WICPixelFormatGUID format{};
    HRESULT hr = source->GetSize(&width, &height);
    if (SUCCEEDED(hr)) hr = source->GetPixelFormat(&format);
    if (SUCCEEDED(hr)) hr = source->GetResolution(&image->dpiX, &image->dpiY);
    if (SUCCEEDED(hr)) hr = wic::AllocatePixels(image.get(), width, height, format);
    if (FAILED(hr)) return hr;
    // CopyPixels takes 32-bit sizes. The frame limit already keeps both values below that; the
    // test guards the casts below should the limit be raised.
    if (image->stride > 0xFFFFFFFFu || image->pixels.size() > 0xFFFFFFFFu) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    hr = source->CopyPixels(nullptr, static_cast<UINT>(image->stride), static_cast<UINT>(image->pixels.size()),
                            image->pixels.data());
    if (FAILED(hr)) return hr;
    CComPtr<IWICPalette> palette;
    palette.Attach(new (std::nothrow) CPalette());
    if (!palette) return E_OUTOFMEMORY;
    // A failure here is not an error: the bitmap simply keeps an empty palette, and its own
    // CopyPalette then answers WINCODEC_ERR_PALETTEUNAVAILABLE.
    if (SUCCEEDED(source->CopyPalette(palette))) {
      UINT count = 0;
      palette->GetColorCount(&count);
      try {
        image->palette.resize(count);
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
      UINT got = 0;
      palette->GetColors(count, image->palette.data(), &got);
      // Drops entries that were sized for but not delivered.
      image->palette.resize(got);
    }
    *bitmap = new (std::nothrow) CBitmap(std::move(image));
    return *bitmap ? S_OK : E_OUTOFMEMORY;
  }

  // The new context is empty and reports length 0 until a frame's GetColorContexts fills it;
  // frames accept only contexts of this class.
  HRESULT CreateColorContext(IWICColorContext** context) override {
    if (!context) return E_INVALIDARG;
    *context = new (std::nothrow) CColorContext();
    return *context ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT CreatePalette(IWICPalette** palette) override {
    if (!palette) return E_INVALIDARG;
    *palette = new (std::nothrow) CPalette();
    return *palette ? S_OK : E_OUTOFMEMORY;
  }
};

HRESULT CreateFactory(REFIID iid, void** out) {
  CComPtr<IWICImagingFactory> factory;
  factory.Attach(new (std::nothrow) CFactory());
  if (!factory) return E_OUTOFMEMORY;
  // The local pointer gives up its reference on return, so the factory lives on only if
  // QueryInterface succeeded and gave the caller one.
  return factory->QueryInterface(iid, out);
}

// Its constructor runs during static initialisation, so no set-up call is needed before
// CoCreateInstance; CoRegisterCreator therefore has to work before other sources' static objects
// are constructed.
struct RegisterImaging {
  RegisterImaging() { CoRegisterCreator(CLSID_WICImagingFactory, &CreateFactory); }
} registerImaging;

}  // namespace
