#include "platform/graphics/wic_jxr.h"

#include <cstring>
#include <new>

extern "C" {
#include <JXRGlue.h>
}

namespace wic {
namespace {

// jxrlib's names that differ from the imaging layer's: the same layouts.
struct Name {
  const PKPixelFormatGUID* guid;
  const char* name;
};
#define JXR(n) {&GUID_PKPixelFormat##n, #n}
const Name kNames[] = {
    JXR(BlackWhite), JXR(8bppGray), JXR(16bppGray), {&GUID_PKPixelFormat16bppRGB555, "16bppBGR555"},
    {&GUID_PKPixelFormat16bppRGB565, "16bppBGR565"}, JXR(24bppBGR), JXR(24bppRGB), JXR(32bppBGR), JXR(32bppBGRA),
    JXR(32bppPBGRA), JXR(32bppRGBA), {&GUID_PKPixelFormat32bppRGB101010, "32bppBGR101010"}, JXR(32bppCMYK),
    JXR(48bppRGB), JXR(64bppRGBA), JXR(64bppPRGBA), JXR(64bppCMYK), JXR(40bppCMYKAlpha), JXR(80bppCMYKAlpha),
    JXR(24bpp3Channels), JXR(32bpp4Channels), JXR(40bpp5Channels), JXR(48bpp6Channels), JXR(56bpp7Channels),
    JXR(64bpp8Channels), JXR(32bpp3ChannelsAlpha), JXR(40bpp4ChannelsAlpha), JXR(48bpp5ChannelsAlpha),
    JXR(56bpp6ChannelsAlpha), JXR(64bpp7ChannelsAlpha), JXR(72bpp8ChannelsAlpha), JXR(48bpp3Channels),
    JXR(64bpp4Channels), JXR(80bpp5Channels), JXR(96bpp6Channels), JXR(112bpp7Channels), JXR(128bpp8Channels),
    JXR(64bpp3ChannelsAlpha), JXR(80bpp4ChannelsAlpha), JXR(96bpp5ChannelsAlpha), JXR(112bpp6ChannelsAlpha),
    JXR(128bpp7ChannelsAlpha), JXR(144bpp8ChannelsAlpha), JXR(32bppGrayFloat), JXR(96bppRGBFloat),
    JXR(128bppRGBFloat), JXR(128bppRGBAFloat), JXR(128bppPRGBAFloat), JXR(16bppGrayFixedPoint),
    JXR(48bppRGBFixedPoint), JXR(64bppRGBAFixedPoint), JXR(64bppRGBFixedPoint), JXR(32bppGrayFixedPoint),
    JXR(96bppRGBFixedPoint), JXR(128bppRGBAFixedPoint), JXR(128bppRGBFixedPoint), JXR(16bppGrayHalf),
    JXR(48bppRGBHalf), JXR(64bppRGBAHalf), JXR(64bppRGBHalf), JXR(32bppRGBE),
};
#undef JXR

const char* NameOf(const PKPixelFormatGUID& guid) {
  for (const Name& n : kNames)
    if (std::memcmp(n.guid, &guid, sizeof guid) == 0) return n.name;
  return nullptr;
}

struct DecoderGuard {
  PKImageDecode* decoder = nullptr;
  WMPStream* stream = nullptr;  // owned until the decoder takes it
  ~DecoderGuard() {
    if (decoder) decoder->Release(&decoder);
    if (stream) stream->Close(&stream);
  }
};

}  // namespace

bool IsJxr(const uint8_t* data, size_t size) {
  return size >= 4 && data[0] == 'I' && data[1] == 'I' && data[2] == 0xBC && data[3] <= 1;
}

JxrResult DecodeJxr(const uint8_t* data, size_t size, uint64_t maxBytes, JxrFrame* frame) {
  DecoderGuard g;
  if (Failed(CreateWS_Memory(&g.stream, const_cast<uint8_t*>(data), size))) return JxrResult::kOutOfMemory;
  if (Failed(PKImageDecode_Create_WMP(&g.decoder))) return JxrResult::kOutOfMemory;
  if (Failed(g.decoder->Initialize(g.decoder, g.stream))) return JxrResult::kBadHeader;
  g.decoder->fStreamOwner = 1;
  g.stream = nullptr;
  // The alpha plane is decoded with the image (jxrlib skips it unless asked).
  if (g.decoder->WMP.bHasAlpha) g.decoder->WMP.wmiSCP.uAlphaMode = 2;
  PKPixelFormatGUID guid;
  I32 width = 0, height = 0;
  if (Failed(g.decoder->GetPixelFormat(g.decoder, &guid)) || Failed(g.decoder->GetSize(g.decoder, &width, &height)) ||
      width <= 0 || height <= 0)
    return JxrResult::kBadHeader;
  const char* name = NameOf(guid);
  PKPixelInfo info{};
  info.pGUIDPixFmt = &guid;
  if (!name || Failed(PixelFormatLookup(&info, LOOKUP_FORWARD)) || info.cbitUnit == 0) return JxrResult::kUnsupported;
  const uint64_t stride = (uint64_t(width) * info.cbitUnit + 7) / 8;
  // The decoder writes whole macroblock rows of 16 lines, in rows of a
  // 128-byte aligned stride: the work buffer has that room.
  const uint64_t workStride = (stride + 127) / 128 * 128;
  const uint64_t workRows = (uint64_t(height) + 15) / 16 * 16;
  if (stride > maxBytes / uint64_t(height) || workStride > maxBytes / workRows || workStride > 0xFFFFFFFFu)
    return JxrResult::kTooLarge;
  std::vector<uint8_t> work;
  try {
    work.assign(static_cast<size_t>(workStride * workRows), 0);
    frame->pixels.assign(static_cast<size_t>(stride * height), 0);
  } catch (const std::bad_alloc&) {
    return JxrResult::kOutOfMemory;
  }
  Float resX = 0, resY = 0;
  if (!Failed(g.decoder->GetResolution(g.decoder, &resX, &resY))) {
    frame->dpiX = resX;
    frame->dpiY = resY;
  }
  U32 profileLength = 0;
  if (!Failed(g.decoder->GetColorContext(g.decoder, nullptr, &profileLength)) && profileLength > 0 &&
      profileLength < size) {
    frame->profile.resize(profileLength);
    if (Failed(g.decoder->GetColorContext(g.decoder, frame->profile.data(), &profileLength))) frame->profile.clear();
  }
  PKRect rect = {0, 0, width, height};
  if (Failed(g.decoder->Copy(g.decoder, &rect, work.data(), static_cast<U32>(workStride)))) return JxrResult::kBadImage;
  for (I32 y = 0; y < height; ++y)
    std::memcpy(frame->pixels.data() + size_t(y) * stride, work.data() + size_t(y) * workStride, static_cast<size_t>(stride));
  frame->format = name;
  frame->width = static_cast<uint32_t>(width);
  frame->height = static_cast<uint32_t>(height);
  frame->bitsPerPixel = info.cbitUnit;
  frame->stride = static_cast<size_t>(stride);
  return JxrResult::kOk;
}

}  // namespace wic
