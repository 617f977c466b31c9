// Picture loading and PNG encoding for the filter code, in the shape of the
// graphics library's flat image calls: a picture file of any format a
// desktop user prints (PNG, JPEG, BMP, GIF, TIFF and the others gdk-pixbuf
// reads) becomes an image with its pixel size and resolution, and is saved as
// PNG into a stream with libpng. Decoding rests on gdk-pixbuf; nothing here
// decodes pixels itself.
//
// Limits: a stream is read up to kImageMaxEncodedBytes, and a picture is
// decoded only when it has at most kImageMaxPixels pixels; the size is known
// from the picture's header and checked before any pixel memory is taken.
#pragma once

#include <cstdint>

#include "platform/com/com.h"
#include "platform/graphics/gdiplus.h"

namespace Gdiplus {

constexpr uint64_t kImageMaxEncodedBytes = uint64_t(256) << 20;
constexpr uint64_t kImageMaxPixels = uint64_t(1) << 26;  // 8192 x 8192

struct GpImage;

// The one encoder: PNG ("image/png").
extern const CLSID ImageEncoderPNG;

// Decodes the picture in `stream` (read from its current position to its
// end). UnknownImageFormat for data no decoder knows, or that is damaged or
// truncated; ValueOverflow for a picture beyond the limits; OutOfMemory.
Status GdipLoadImageFromStream(IStream* stream, GpImage** image);
Status GdipDisposeImage(GpImage* image);
Status GdipGetImageWidth(GpImage* image, UINT* width);
Status GdipGetImageHeight(GpImage* image, UINT* height);
// Dots per inch as the file states them; 0 when it states none.
Status GdipGetImageHorizontalResolution(GpImage* image, REAL* dpi);
Status GdipGetImageVerticalResolution(GpImage* image, REAL* dpi);
// Appends the image, PNG-encoded (8-bit RGB, or RGBA when it has
// transparency; its resolution in a pHYs chunk), to `stream`. `encoder` must
// be ImageEncoderPNG (else FileNotFound); `parameters` must be null.
Status GdipSaveImageToStream(GpImage* image, IStream* stream, const CLSID* encoder, const void* parameters);

}  // namespace Gdiplus
