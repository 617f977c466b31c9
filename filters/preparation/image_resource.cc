/*
 * Turns the picture path in a job's settings into an image part and the markup that draws it.
 * CBitmapWatermarkOverlay::AddResources loads the picture through its CImageResource and registers
 * it; Prepare then builds a Path filled with an ImageBrush that names the registered part.
 * EnsurePng opens, decodes and re-encodes the file, with OpenPictureFile deciding whether it may
 * be opened; PixelSize and WritePart go through EnsurePng and share its in-memory stream.
 * AddResources has to come first, since Prepare returns E_PENDING while the resource URI is empty.
 */
#include "filters/preparation/image_resource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "filters/preparation/page_scaling.h"
#include "framework/filter_note.h"
#include "framework/wide_buffer.h"
#include "framework/xd_exception.h"
#include "platform/graphics/gdiplus_image.h"
#include "platform/system/tick_count.h"
#include "platform/text/utf_convert.h"

namespace {

constexpr size_t kCopyPiece = 65536;

// Owns one descriptor and closes it on every return path. A negative fd means nothing is held, so
// ownership is given up by setting fd to -1.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// ENOTDIR counts as a missing file here. OpenBeneath turns its own ENOTDIR into EACCES first,
// because there it can mean a symbolic link.
HRESULT ErrnoResult(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case ELOOP:  // a symbolic link where none may be
    case EACCES:
    case EPERM: return E_ACCESSDENIED;
    default: return E_FAIL;
  }
}

// Whether the filter may read what the owner could not: it runs as another
// user than the job's owner, or the owner is not known.
bool ActsForAnotherUser(IPrintPipelinePropertyBag* bag) {
  // The user id may be stored signed or unsigned; the cast lets both compare with geteuid(). A
  // missing bag, a failed lookup or another variant type falls through to true, the stricter
  // answer.
  CComVariant token;
  if (bag && SUCCEEDED(bag->GetProperty(u"UserSecurityToken", &token))) {
    if (token.vt == VT_UI4) return token.ulVal != geteuid();
    if (token.vt == VT_I4) return static_cast<uint32_t>(token.lVal) != geteuid();
  }
  return true;
}

bool BagText(IPrintPipelinePropertyBag* bag, const WCHAR* name, std::u16string* text) {
  CComVariant value;
  if (!bag || FAILED(bag->GetProperty(name, &value)) || value.vt != VT_BSTR || !value.bstrVal) return false;
  *text = std::u16string(value.bstrVal, SysStringLen(value.bstrVal));
  return true;
}

// Opens `relative` below the folder `root`, one component at a time,
// following no symbolic link and refusing "..".
int OpenBeneath(int root, const std::string& relative, int* error) {
  // The path is split before anything is opened, so a ".." anywhere refuses it at once. Empty
  // parts and "." drop out: "sub//./deep.png" gives "sub" and "deep.png".
  std::vector<std::string> parts;
  for (size_t at = 0; at <= relative.size();) {
    size_t slash = relative.find('/', at);
    if (slash == std::string::npos) slash = relative.size();
    std::string part = relative.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      *error = EACCES;
      return -1;
    }
    parts.push_back(part);
  }
  if (parts.empty()) {
    *error = ENOENT;
    return -1;
  }
  int dir = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // Steps on the way must be real folders. The last one gets O_NONBLOCK instead, since opening a
    // pipe for reading would otherwise wait for a writer.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (last ? O_NONBLOCK : O_DIRECTORY);
    const int next = openat(dir, parts[i].c_str(), flags);
    // errno is saved because close() may overwrite it. Only descriptors opened in this loop are
    // closed; root stays the caller's.
    const int saved = errno;
    if (dir != root) close(dir);
    if (next < 0) {
      // A symbolic link where a folder or the file should be.
      *error = saved == ENOTDIR || saved == ELOOP ? EACCES : saved;
      return -1;
    }
    dir = next;
  }
  return dir;
}

}  // namespace

HRESULT OpenPictureFile(const std::u16string& path, IPrintPipelinePropertyBag* bag, int* fd) {
  if (!fd) return E_POINTER;
  *fd = -1;
  // An embedded null would end the name early at c_str(), and another file than the one named
  // would be opened.
  if (path.empty() || path.find(u'\0') != std::u16string::npos) return E_INVALIDARG;
  const std::string narrow = xps_utf::Utf16ToUtf8(path);
  std::u16string folderText;
  const bool hasFolder = BagText(bag, u"WatermarkPictureFolder", &folderText) && !folderText.empty();
  Descriptor file;
  if (hasFolder || ActsForAnotherUser(bag)) {
    if (!hasFolder) {
      FilterNote(u"picture watermark left out: the filter runs for another user and no WatermarkPictureFolder "
                 u"is configured");
      return E_ACCESSDENIED;
    }
    std::string folder = xps_utf::Utf16ToUtf8(folderText);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string relative = narrow;
    if (!relative.empty() && relative[0] == '/') {
      // The "/" belongs to the comparison: with the folder "/srv/pics", "/srv/picsx/a.png" is
      // refused and "/srv/pics/a.png" becomes "a.png". A path without a leading "/" is taken as
      // relative to the folder.
      if (relative.compare(0, folder.size() + 1, folder + "/") != 0) {
        FilterNote(u"picture watermark left out: " + path + u" is not inside the picture folder");
        return E_ACCESSDENIED;
      }
      relative = relative.substr(folder.size() + 1);
    }
    Descriptor root;
    root.fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root.fd < 0) return ErrnoResult(errno);
    int error = 0;
    file.fd = OpenBeneath(root.fd, relative, &error);
    if (file.fd < 0) {
      FilterNote(u"picture watermark left out: " + path + u" cannot be opened inside the picture folder");
      return ErrnoResult(error);
    }
  } else {
    // Here the filter has the owner's own rights, so the system's permission checks decide and
    // symbolic links are followed.
    file.fd = open(narrow.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0) return ErrnoResult(errno);
  }
  struct stat st;
  // Asking the open descriptor, not the path, tests the very file that will be read. Folders and
  // pipes can be opened but are turned away here.
  if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return E_INVALIDARG;
  *fd = file.fd;
  // The caller now owns the descriptor and must close it.
  file.fd = -1;
  return S_OK;
}

std::u16string PicturePartName(const std::u16string& path) {
  const std::u16string limited = path.substr(0, 260);
  const size_t cut = limited.find_last_of(u"/:\\");
  const std::u16string name = cut == std::u16string::npos ? limited : limited.substr(cut + 1);
  // Unreserved and sub-delimiter characters stand as they are; everything
  // else, "%" among them, is escaped.
  static const char kPlain[] = "-._~!$&'()*+,;=@";
  std::u16string escaped;
  // Escaping works on UTF-8 bytes, not characters: a space (0x20) becomes "%20", and a letter of
  // two bytes, C3 A4, becomes "%C3%A4".
  for (unsigned char c : xps_utf::Utf16ToUtf8(name)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        (c && std::find(kPlain, kPlain + sizeof kPlain - 1, static_cast<char>(c)) != kPlain + sizeof kPlain - 1)) {
      escaped.push_back(c);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      escaped.push_back(u'%');
      escaped.push_back(static_cast<char16_t>(kHex[c >> 4]));
      escaped.push_back(static_cast<char16_t>(kHex[c & 15]));
    }
  }
  // The tick count, made distinct from every number used before.
  static std::atomic<DWORD> last{0};
  DWORD number = GetTickCount();
  DWORD previous = last.load();
  // With 500 used last, a tick count of 480 or 500 gives 501. When another thread gets in between,
  // the failed exchange reloads previous and the test runs again.
  do {
    if (number <= previous) number = previous + 1;
  } while (!last.compare_exchange_weak(previous, number));
  CWideBuffer text;
  text.Format(u"/WM_%ws_%u.png", escaped.c_str(), number);
  return std::u16string(text.Get(), text.Length());
}

CImageResource::CImageResource(const OverlaySettings& settings)
    : settings_(settings), filePath_(settings.entry.filename) {}

// A failure leaves pngStream_ empty, so the next call starts again from the file; after a success
// the file is not read again.
HRESULT CImageResource::EnsurePng() {
  if (pngStream_) return pngStream_->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  int opened = -1;
  HRESULT hr = OpenPictureFile(filePath_, settings_.propertyBag, &opened);
  if (FAILED(hr)) {
    if (hr != E_ACCESSDENIED) FilterNote(u"picture watermark left out: " + filePath_ + u" cannot be opened");
    return hr;
  }
  Descriptor file;
  file.fd = opened;
  CComPtr<IStream> encoded;
  hr = CreateStreamOnHGlobal(nullptr, TRUE, &encoded);
  if (FAILED(hr)) return hr;
  std::vector<unsigned char> buffer(kCopyPiece);
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = read(file.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return E_FAIL;
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // Counted while reading and tested before the piece is stored, so the stream never grows past
    // the limit.
    if (total > Gdiplus::kImageMaxEncodedBytes) {
      FilterNote(u"picture watermark left out: " + filePath_ + u" is larger than the picture limit");
      return E_OUTOFMEMORY;
    }
    hr = encoded->Write(buffer.data(), static_cast<ULONG>(n), nullptr);
    if (FAILED(hr)) return hr;
  }
  hr = encoded->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;

  Gdiplus::GpImage* image = nullptr;
  Gdiplus::Status status = Gdiplus::GdipLoadImageFromStream(encoded, &image);
  encoded.Release();
  if (status != Gdiplus::Ok) {
    FilterNote(u"picture watermark left out: " + filePath_ +
               (status == Gdiplus::ValueOverflow ? u" is larger than the picture limit"
                                                 : u" is no picture that can be read (unknown, damaged or truncated)"));
    return GdiplusStatusToHResult(status);
  }
  UINT pixelsX = 0, pixelsY = 0;
  Gdiplus::REAL dpiX = 0, dpiY = 0;
  Gdiplus::GdipGetImageWidth(image, &pixelsX);
  Gdiplus::GdipGetImageHeight(image, &pixelsY);
  Gdiplus::GdipGetImageHorizontalResolution(image, &dpiX);
  Gdiplus::GdipGetImageVerticalResolution(image, &dpiY);
  CComPtr<IStream> png;
  hr = CreateStreamOnHGlobal(nullptr, TRUE, &png);
  // From here errors are kept in hr instead of returned, so that the image is disposed of on both
  // paths.
  if (SUCCEEDED(hr)) {
    status = Gdiplus::GdipSaveImageToStream(image, png, &Gdiplus::ImageEncoderPNG, nullptr);
    if (status != Gdiplus::Ok) hr = GdiplusStatusToHResult(status);
  }
  Gdiplus::GdipDisposeImage(image);
  if (FAILED(hr)) return hr;
  width_ = static_cast<float>(pixelsX);
  height_ = static_cast<float>(pixelsY);
  // 300 pixels at 300 DPI give 96 / 300 * 300 = 96 units. If either resolution is missing, both
  // sides keep their pixel counts.
  if (dpiX > 0 && dpiY > 0) {
    width_ = 96.0f / dpiX * pixelsX;
    height_ = 96.0f / dpiY * pixelsY;
  }
  // Set last: a stream held here means that width_ and height_ are valid too.
  pngStream_ = png;
  return pngStream_->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
}

HRESULT CImageResource::PixelSize(float* width, float* height) {
  if (!width || !height) return E_POINTER;
  HRESULT hr = EnsurePng();
  if (FAILED(hr)) return hr;
  *width = width_;
  *height = height_;
  return S_OK;
}

// Copies from the shared stream, which EnsurePng has just rewound, so the same picture can be
// written more than once.
HRESULT CImageResource::WritePart(IPartBase* part, IPrintWriteStream* stream) {
  if (!part || !stream) return E_POINTER;
  HRESULT hr = EnsurePng();
  if (FAILED(hr)) return hr;
  std::vector<unsigned char> buffer(kCopyPiece);
  for (;;) {
    ULONG got = 0;
    hr = pngStream_->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got);
    if (FAILED(hr)) return hr;
    if (got == 0) break;
    // WriteBytes may take less than it was offered, so the rest is offered again. Zero bytes
    // without an error would loop forever and counts as a write fault.
    for (ULONG at = 0; at < got;) {
      ULONG written = 0;
      hr = stream->WriteBytes(buffer.data() + at, got - at, &written);
      if (FAILED(hr)) return hr;
      if (written == 0) return STG_E_WRITEFAULT;
      at += written;
    }
  }
  CComPtr<IPartImage> image;
  hr = part->QueryInterface(IID_IPartImage, reinterpret_cast<void**>(&image));
  if (FAILED(hr) || !image) return E_NOINTERFACE;
  return image->SetImageContent(CComBSTR(u"image/png"));
}

CBitmapWatermarkOverlay::CBitmapWatermarkOverlay(const OverlaySettings& settings) : CPageOverlay(settings) {
  // Checked before image_ is made, so an overlay that exists has an image resource and the other
  // methods use it without a null test.
  if (OverlayKind(settings_) != kOverlayBitmap) Raise(E_INVALIDARG);
  image_.reset(new CImageResource(settings_));
}

HRESULT CBitmapWatermarkOverlay::AddResources(IXpsDocumentConsumer* consumer, IFixedPage* page, ResourceCache* cache) {
  // A picture that cannot be drawn asks for no part.
  if (!cache || cache->find(image_->ResourceKey()) == cache->end()) {
    HRESULT hr = image_->EnsurePng();
    if (FAILED(hr)) return hr;
  }
  return RegisterResource(cache, consumer, page, image_.get(), IID_IPartImage, &resourceUri_);
}

namespace {

HRESULT SetAttribute(IXMLDOMElement* element, const WCHAR* name, const std::u16string& value) {
  return element->setAttribute(CComBSTR(name), CComVariant(value.c_str()));
}

template <class... A>
std::u16string Formatted(const WCHAR* format, const A&... args) {
  CWideBuffer text;
  text.Format(format, args...);
  return std::u16string(text.Get(), text.Length());
}

float ClampPosition(int32_t position) {
  return static_cast<float>(position < -100 ? -100 : position > 100 ? 100 : position);
}

}  // namespace

// The content area has no influence on a picture, so the parameter stays unnamed and zeros stand
// in for it in the placement comparison.
HRESULT CBitmapWatermarkOverlay::Prepare(float width, float height, const float[4]) {
  if (!dom_ || resourceUri_.empty()) return E_PENDING;
  return CatchHresult([&]() -> HRESULT {
    float iw = 0, ih = 0;
    HRESULT hr = image_->PixelSize(&iw, &ih);
    if (FAILED(hr)) return hr;
    // Pages of one size get the same picture.
    const float noArea[4] = {0, 0, 0, 0};
    if (SamePlacement(width, height, noArea, resourceUri_)) return S_OK;
    ForgetMarkup();
    frontNode_.Release();
    const std::u16string opacity = OpacityText(settings_);
    // Positions run from -100 to 100 with 0 in the middle: on a page 816 wide, 0 gives 100 * 816 /
    // 200 = 408. Y is turned round, so 100 is the top edge.
    const float cx = (ClampPosition(settings_.entry.positionX) + 100) * width / 200;
    const float cy = (100 - ClampPosition(settings_.entry.positionY)) * height / 200;
    // Read as unsigned 16 bits, so a stored -25536 means 40000 percent.
    const float scaling = static_cast<uint16_t>(settings_.entry.scaling);
    // Half sizes around the centre: 400 units at 50 percent give hw = 100, so a centre of 408
    // spans 308 to 508.
    const float hw = scaling * iw / 100 * 0.5f, hh = scaling * ih / 100 * 0.5f;
    const float x0 = cx - hw, x1 = cx + hw, y0 = cy - hh, y1 = cy + hh;

    CComPtr<IXMLDOMElement> path, fill, brush;
    hr = dom_->createElement(CComBSTR(u"Path"), &path);
    if (FAILED(hr)) return hr;
    frontNode_ = path;
    hr = SetAttribute(path, u"Data",
                      Formatted(u"M %.2f,%.2f L %.2f,%.2f %.2f,%.2f %.2f,%.2f z", x0, y0, x0, y1, x1, y1, x1, y0));
    if (FAILED(hr)) return hr;
    hr = dom_->createElement(CComBSTR(u"Path.Fill"), &fill);
    if (FAILED(hr)) return hr;
    hr = dom_->createElement(CComBSTR(u"ImageBrush"), &brush);
    if (FAILED(hr)) return hr;
    // The Viewbox covers the whole picture in its own units and the Viewport equals the path's
    // rectangle, so one copy fills the shape exactly.
    const std::pair<const WCHAR*, std::u16string> attributes[] = {
        {u"ImageSource", resourceUri_},
        {u"Opacity", opacity},
        {u"ViewboxUnits", u"Absolute"},
        {u"Viewbox", Formatted(u"0,0,%.2f,%.2f", iw, ih)},
        {u"ViewportUnits", u"Absolute"},
        {u"Viewport", Formatted(u"%.2f,%.2f,%.2f,%.2f", x0, y0, x1 - x0, y1 - y0)},
    };
    for (const auto& a : attributes) {
      hr = SetAttribute(brush, a.first, a.second);
      if (FAILED(hr)) return hr;
    }
    hr = fill->appendChild(brush, nullptr);
    if (FAILED(hr)) return hr;
    hr = path->appendChild(fill, nullptr);
    // Remembered only after the last append. A build that failed halfway is therefore not taken
    // for finished markup on the next page.
    if (SUCCEEDED(hr)) RememberPlacement(width, height, noArea, resourceUri_);
    return hr;
  });
}
