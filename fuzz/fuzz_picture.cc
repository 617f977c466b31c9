// The picture loader on any bytes, as the picture watermark uses it: the
// picture decoded from a stream, its size and resolution read, and the
// image saved as PNG; the PNG made is loaded again and must give the same
// size. The decoder's limits hold the memory taken: a picture beyond them is
// refused from its header.
#include <cstdint>
#include <cstdlib>

#include "platform/com/com.h"
#include "platform/graphics/gdiplus_image.h"

using namespace Gdiplus;

namespace {

Status Load(IStream* stream, GpImage** image, UINT* width, UINT* height) {
  *image = nullptr;
  const Status status = GdipLoadImageFromStream(stream, image);
  if (status != Ok) {
    if (*image) std::abort();
    return status;
  }
  if (!*image || GdipGetImageWidth(*image, width) != Ok || GdipGetImageHeight(*image, height) != Ok) std::abort();
  if (*width == 0 || *height == 0 || uint64_t(*width) * *height > kImageMaxPixels) std::abort();
  return Ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CComPtr<IStream> stream;
  if (FAILED(CreateStreamOnBytes(data, size, &stream))) std::abort();
  GpImage* image = nullptr;
  UINT width = 0, height = 0;
  if (Load(stream, &image, &width, &height) != Ok) return 0;
  REAL dpiX = -1, dpiY = -1;
  if (GdipGetImageHorizontalResolution(image, &dpiX) != Ok || GdipGetImageVerticalResolution(image, &dpiY) != Ok)
    std::abort();
  if (!(dpiX >= 0) || !(dpiY >= 0)) std::abort();
  CComPtr<IStream> png;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &png))) std::abort();
  const Status saved = GdipSaveImageToStream(image, png, &ImageEncoderPNG, nullptr);
  GdipDisposeImage(image);
  if (saved != Ok) return 0;
  png->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  UINT againWidth = 0, againHeight = 0;
  if (Load(png, &image, &againWidth, &againHeight) != Ok) std::abort();  // our own PNG
  if (againWidth != width || againHeight != height) std::abort();
  GdipDisposeImage(image);
  return 0;
}
