// The bitmap watermark: a picture file drawn scaled and centred on a point
// of the page, in front of the content. The picture (any format the
// platform's image loader reads) is converted to PNG in memory and added to
// the job as one image part per picture file, attached to every page that
// shows it.
//
// Pictures come from the ticket's Filename. When the filter runs with other
// rights than the job's owner (a print service running as another user, or
// an owner the pipeline names no account of: no "UserSecurityToken"), a
// picture is taken only from inside the folder the pipeline property
// "WatermarkPictureFolder" names, reached without symbolic links or "..";
// without that property no picture is read then. A picture must be a
// regular file; an undecodable, truncated or oversized one (the platform's
// limits) gives no watermark and a note.
#pragma once

#include <memory>
#include <string>

#include "filters/preparation/font_resource.h"
#include "filters/preparation/overlay_settings.h"
#include "filters/preparation/page_overlay.h"
#include "platform/com/com.h"

// Opens the picture `path` for reading as the rules above say, the owner
// given by the bag's "UserSecurityToken" (a user id) and the folder by its
// "WatermarkPictureFolder". A descriptor in *fd, or E_ACCESSDENIED
// (refused by the rules), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
// E_INVALIDARG (not a regular file, empty path).
HRESULT OpenPictureFile(const std::u16string& path, IPrintPipelinePropertyBag* bag, int* fd);

// The part name for a picture path: "/WM_<file name>_<n>.png", the file name
// the text after the last "/", ":" or "\" with the characters a part name
// cannot hold percent-escaped (UTF-8), n the tick count, raised so that no
// two names this process made are the same.
std::u16string PicturePartName(const std::u16string& path);

class CImageResource final : public CPageResource {
 public:
  explicit CImageResource(const OverlaySettings& settings);

  // Loads the picture and encodes it as PNG into memory, once; rewinds it.
  HRESULT EnsurePng();
  // The picture's size in XPS units: pixels at 96 DPI, or its pixels scaled
  // by 96 / DPI when the file states both resolutions.
  HRESULT PixelSize(float* width, float* height);

  // Content type "image/png"; E_NOINTERFACE for a part that is no image part.
  HRESULT WritePart(IPartBase* part, IPrintWriteStream* stream) override;
  std::u16string ResourceKey() const override { return filePath_; }
  std::u16string PartName() const override { return PicturePartName(filePath_); }

 private:
  OverlaySettings settings_;
  std::u16string filePath_;
  CComPtr<IStream> pngStream_;
  float width_ = 0, height_ = 0;
};

class CBitmapWatermarkOverlay final : public CPageOverlay {
 public:
  // E_INVALIDARG unless the settings are of a picture watermark.
  explicit CBitmapWatermarkOverlay(const OverlaySettings& settings);

  HRESULT Prepare(float width, float height, const float area[4]) override;
  HRESULT AddResources(IXpsDocumentConsumer* consumer, IFixedPage* page, ResourceCache* cache) override;

  CImageResource& Image() { return *image_; }

 private:
  std::unique_ptr<CImageResource> image_;
};
