// Image decoding for the filter code: an imaging factory that opens PNG,
// JPEG, TIFF and JPEG XR (HD Photo) images from a stream, frames in the image's own pixel format (no
// conversion: a 16-bit grey PNG stays 16bppGray, a CMYK TIFF stays
// 32bppCMYK), palettes, embedded colour profiles, resolutions and CopyPixels.
// Created with CoCreateInstance(CLSID_WICImagingFactory). Pixel formats are
// GUIDs of this layer; multi-byte samples in pixel data are little-endian.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

typedef GUID WICPixelFormatGUID;
typedef uint32_t WICColor;  // 0xAARRGGBB

struct WICRect {
  INT X;
  INT Y;
  INT Width;
  INT Height;
};

enum WICDecodeOptions : DWORD { WICDecodeMetadataCacheOnDemand = 0, WICDecodeMetadataCacheOnLoad = 1 };
enum WICBitmapCreateCacheOption : DWORD { WICBitmapNoCache = 0, WICBitmapCacheOnDemand = 1, WICBitmapCacheOnLoad = 2 };

// Results of the imaging calls besides the common ones.
constexpr HRESULT WINCODEC_ERR_PALETTEUNAVAILABLE = MakeHresult(0x88982F45);
constexpr HRESULT WINCODEC_ERR_COMPONENTNOTFOUND = MakeHresult(0x88982F50);  // no decoder knows the data
constexpr HRESULT WINCODEC_ERR_BADIMAGE = MakeHresult(0x88982F60);           // damaged or truncated data
constexpr HRESULT WINCODEC_ERR_BADHEADER = MakeHresult(0x88982F61);
constexpr HRESULT WINCODEC_ERR_FRAMEMISSING = MakeHresult(0x88982F62);
constexpr HRESULT WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT = MakeHresult(0x88982F80);
constexpr HRESULT WINCODEC_ERR_IMAGESIZEOUTOFRANGE = MakeHresult(0x88982F81);  // beyond the decoding limits

// Decoding limits: an encoded image is read up to kWicMaxEncodedBytes, and a
// frame is decoded only when its pixel data takes at most kWicMaxFrameBytes
// (both refused with WINCODEC_ERR_IMAGESIZEOUTOFRANGE before anything of
// that size is allocated).
constexpr uint64_t kWicMaxEncodedBytes = uint64_t(1) << 30;
constexpr uint64_t kWicMaxFrameBytes = uint64_t(1) << 30;

struct IWICPalette : IUnknown {
  // Replaces the colours with a copy of `colors`.
  virtual HRESULT InitializeCustom(const WICColor* colors, UINT count) = 0;
  virtual HRESULT GetColorCount(UINT* count) = 0;
  // Copies up to `count` colours; *actual receives the number copied.
  virtual HRESULT GetColors(UINT count, WICColor* colors, UINT* actual) = 0;
};

struct IWICColorContext : IUnknown {
  // The ICC profile bytes. With cb 0 (buffer may be null) only *actual is
  // set: the profile length. A buffer smaller than the profile gives
  // E_INVALIDARG. A context without a profile has length 0.
  virtual HRESULT GetProfileBytes(UINT cb, BYTE* buffer, UINT* actual) = 0;
};

struct IWICBitmapSource : IUnknown {
  virtual HRESULT GetSize(UINT* width, UINT* height) = 0;
  virtual HRESULT GetPixelFormat(WICPixelFormatGUID* format) = 0;
  // Dots per inch; 0 when the image states none.
  virtual HRESULT GetResolution(double* dpiX, double* dpiY) = 0;
  // Fills `palette` with the image's colours; WINCODEC_ERR_PALETTEUNAVAILABLE
  // for an image without one.
  virtual HRESULT CopyPalette(IWICPalette* palette) = 0;
  // Copies the pixels of `rect` (null: the whole image), rows `stride` bytes
  // apart, into `buffer` of `bufferSize` bytes. A rectangle outside the image
  // or a buffer too small gives E_INVALIDARG.
  virtual HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) = 0;
};

struct IWICBitmap : IWICBitmapSource {};

struct IWICBitmapFrameDecode : IWICBitmapSource {
  // Up to `count` contexts (created by the caller) receive the frame's
  // profiles; *actual receives the number of profiles the frame has (0 or 1
  // here). With count 0 only the number is returned.
  virtual HRESULT GetColorContexts(UINT count, IWICColorContext** contexts, UINT* actual) = 0;
};

struct IWICBitmapDecoder : IUnknown {
  virtual HRESULT GetFrameCount(UINT* count) = 0;
  // WINCODEC_ERR_FRAMEMISSING for an index past the last frame.
  virtual HRESULT GetFrame(UINT index, IWICBitmapFrameDecode** frame) = 0;
};

struct IWICImagingFactory : IUnknown {
  // Reads the stream from its current position and decodes it (vendor:
  // null). WINCODEC_ERR_COMPONENTNOTFOUND for data of no known format,
  // WINCODEC_ERR_BADHEADER / _BADIMAGE for damaged images.
  virtual HRESULT CreateDecoderFromStream(IStream* stream, const GUID* vendor, WICDecodeOptions options,
                                          IWICBitmapDecoder** decoder) = 0;
  // A bitmap holding the source's pixels, format, resolution and palette.
  virtual HRESULT CreateBitmapFromSource(IWICBitmapSource* source, WICBitmapCreateCacheOption option,
                                         IWICBitmap** bitmap) = 0;
  virtual HRESULT CreateColorContext(IWICColorContext** context) = 0;
  virtual HRESULT CreatePalette(IWICPalette** palette) = 0;
};

COM_INTERFACE_ID(IWICPalette, IID_IWICPalette);
COM_INTERFACE_ID(IWICColorContext, IID_IWICColorContext);
COM_INTERFACE_ID(IWICBitmapSource, IID_IWICBitmapSource);
COM_INTERFACE_ID(IWICBitmap, IID_IWICBitmap);
COM_INTERFACE_ID(IWICBitmapFrameDecode, IID_IWICBitmapFrameDecode);
COM_INTERFACE_ID(IWICBitmapDecoder, IID_IWICBitmapDecoder);
COM_INTERFACE_ID(IWICImagingFactory, IID_IWICImagingFactory);
extern const CLSID CLSID_WICImagingFactory;

// Pixel formats. The data layout is the name's: channels in the order
// named, samples of 8, 16 or 32 bits (little-endian), indexed and sub-byte
// grey formats packed most significant bits first, rows byte-aligned.
#define WIC_PIXEL_FORMATS(X)                                                                               \
  X(DontCare, 0) X(1bppIndexed, 1) X(2bppIndexed, 2) X(4bppIndexed, 4) X(8bppIndexed, 8)                    \
  X(BlackWhite, 1) X(2bppGray, 2) X(4bppGray, 4) X(8bppGray, 8) X(16bppGray, 16)                             \
  X(16bppBGR555, 16) X(16bppBGR565, 16) X(24bppBGR, 24) X(32bppBGR, 32) X(24bppRGB, 24)                      \
  X(32bppBGRA, 32) X(32bppPBGRA, 32) X(32bppRGBA, 32) X(32bppBGR101010, 32) X(32bppCMYK, 32)                 \
  X(48bppRGB, 48) X(64bppRGBA, 64) X(64bppPRGBA, 64) X(64bppCMYK, 64) X(40bppCMYKAlpha, 40)                  \
  X(80bppCMYKAlpha, 80) X(24bpp3Channels, 24) X(32bpp4Channels, 32) X(40bpp5Channels, 40)                    \
  X(48bpp6Channels, 48) X(56bpp7Channels, 56) X(64bpp8Channels, 64) X(32bpp3ChannelsAlpha, 32)               \
  X(40bpp4ChannelsAlpha, 40) X(48bpp5ChannelsAlpha, 48) X(56bpp6ChannelsAlpha, 56)                           \
  X(64bpp7ChannelsAlpha, 64) X(72bpp8ChannelsAlpha, 72) X(48bpp3Channels, 48) X(64bpp4Channels, 64)          \
  X(80bpp5Channels, 80) X(96bpp6Channels, 96) X(112bpp7Channels, 112) X(128bpp8Channels, 128)                \
  X(64bpp3ChannelsAlpha, 64) X(80bpp4ChannelsAlpha, 80) X(96bpp5ChannelsAlpha, 96)                           \
  X(112bpp6ChannelsAlpha, 112) X(128bpp7ChannelsAlpha, 128) X(144bpp8ChannelsAlpha, 144)                     \
  X(32bppGrayFloat, 32) X(96bppRGBFloat, 96) X(128bppRGBFloat, 128) X(128bppRGBAFloat, 128)                  \
  X(128bppPRGBAFloat, 128) X(16bppGrayFixedPoint, 16) X(48bppRGBFixedPoint, 48)                              \
  X(64bppRGBAFixedPoint, 64) X(64bppRGBFixedPoint, 64) X(32bppGrayFixedPoint, 32)                            \
  X(96bppRGBFixedPoint, 96) X(128bppRGBAFixedPoint, 128) X(128bppRGBFixedPoint, 128) X(16bppGrayHalf, 16)    \
  X(48bppRGBHalf, 48) X(64bppRGBAHalf, 64) X(64bppRGBHalf, 64) X(32bppRGBE, 32)

#define WIC_DECLARE_FORMAT(name, bits) extern const WICPixelFormatGUID GUID_WICPixelFormat##name;
WIC_PIXEL_FORMATS(WIC_DECLARE_FORMAT)
#undef WIC_DECLARE_FORMAT

// Bits per pixel of a format of the list above; 0 for DontCare and for
// formats this layer does not know.
UINT WicBitsPerPixel(REFGUID format);
// The format's name without the prefix ("8bppIndexed"); "" when unknown.
const char* WicPixelFormatName(REFGUID format);
