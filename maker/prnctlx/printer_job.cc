#include "maker/prnctlx/printer_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "platform/system/module_address.h"
#include "platform/system/modules.h"
#include "platform/system/path_text.h"

namespace prnctlx {
namespace {

// Printer data goes to the filter in calls of this size, whatever the record
// boundaries: the filter must put records together across calls.
constexpr size_t kCallBytes = 4096;
// An encoder write longer than this becomes several print data records.
constexpr size_t kMaxRecordPayload = 65536;
// A record the filter skips: the page just finished (its job page number).
constexpr uint8_t kOutputRecordPageDone = 2;

std::u16string CopyText(const WCHAR* text, size_t max) {
  std::u16string out;
  for (size_t i = 0; text && i < max && text[i]; ++i) out.push_back(text[i]);
  return out;
}

int32_t RotationDegrees(int32_t code) {
  switch (code) {
    case 3: return 90;
    case 4: return 180;
    case 5: return 270;
    default: return 0;
  }
}

extern "C" {
void CtxSetResources(void* job, IFixedPage* page, void* font, void* icc, void* image) {
  try {
    static_cast<PrinterJob*>(job)->SetResources(page, font, icc, image);
  } catch (...) {
  }
}
void CtxSetPageDevice(void* job, BYTE flag, const int32_t* values) {
  try {
    static_cast<PrinterJob*>(job)->SetPageDevice(flag, values);
  } catch (...) {
  }
}
int32_t CtxStartElement(void* job, const char* name) {
  try {
    return static_cast<PrinterJob*>(job)->StartElement(name);
  } catch (...) {
    return 0;
  }
}
int32_t CtxAttribute(void* job, const char* name, const char* value, const WCHAR* wide) {
  try {
    return static_cast<PrinterJob*>(job)->Attribute(name, value, wide);
  } catch (...) {
    return 0;
  }
}
int32_t CtxEndElement(void* job, const char* name) {
  try {
    return static_cast<PrinterJob*>(job)->EndElement(name);
  } catch (...) {
    return 0;
  }
}
void CtxEncoderFailed(void* job) { static_cast<PrinterJob*>(job)->EncoderFailed(); }
void* CtxPageDevice(void* job) { return static_cast<PrinterJob*>(job)->PageDevice(); }
void* CtxDrawingState(void* job) { return static_cast<PrinterJob*>(job)->DrawingState(); }
void CtxSetDrawingState(void* job, void* state, void (*release)(void*)) {
  static_cast<PrinterJob*>(job)->SetDrawingState(state, release);
}
void CtxNote(void* job, const char* text, int32_t failure) {
  try {
    static_cast<PrinterJob*>(job)->Note(text, failure != 0);
  } catch (...) {
  }
}
int32_t CtxResource(void* job, const char* kind, const char* name, int32_t ok, uint32_t size, uint32_t checksum) {
  try {
    return static_cast<PrinterJob*>(job)->ReportResource(kind, name, ok, size, checksum);
  } catch (...) {
    return 0;
  }
}
}

// The allocator the converter hands the filter's resource callbacks.
void* ResourceAlloc(uint32_t size) { return std::malloc(size ? size : 1); }
void ResourceRelease(void* buffer) { std::free(buffer); }

const MakerConverterOps kContextOps = {CtxSetResources, CtxSetPageDevice, CtxStartElement,    CtxAttribute,
                                       CtxEndElement,   CtxPageDevice,    CtxDrawingState,    CtxSetDrawingState,
                                       CtxResource,     CtxNote,          CtxEncoderFailed};

}  // namespace

// The spool folder: made once, mode 0700, and used only when it is a real
// folder of this user that nobody else may enter.
std::string SpoolFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/" + kSpoolFolderPrefix +
                       std::to_string(getuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0)
    return std::string();
  return folder;
}

PrinterJob::PrinterJob(const WCHAR* encoderPath, PrnCtrlWriteProc write, void* context,
                       const PrnCtrlJobInfo* job)
    : write_(write), writeContext_(context) {
  context_ = {kConverterContextSignature, this, &kContextOps, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
  if (job) {
    printerName_ = CopyText(job->printerName, 255);
    documentName_ = CopyText(job->documentName, 255);
    jobId_ = job->jobId;
  }
  jobInfo_ = {printerName_.c_str(), documentName_.c_str(), jobId_};
  if (!write_ || !encoderPath || !*encoderPath) return;
  encoderModule_ = LoadLibraryW(encoderPath);
  if (!encoderModule_) return;
  auto get = reinterpret_cast<PFN_GetEncoderOps>(GetProcAddress(encoderModule_, "GetEncoderOps"));
  ops_ = get ? get() : nullptr;
  if (!ops_ || ops_->version != 1) {
    ops_ = nullptr;
    return;
  }
  OpenOutput(&front_, -1);
  // PNG previews of the sheets, when the host asks for them (xpsprint
  // --preview): into a folder it made, at its resolution.
  const char* folder = std::getenv(kPreviewFolderVariable);
  if (folder && *folder) {
    const char* dpi = std::getenv(kPreviewResolutionVariable);
    const double resolution = dpi ? std::atof(dpi) : 0;
    if (!OpenPreview(folder, resolution >= 24 && resolution <= 300 ? resolution : 96)) {
      std::fprintf(stderr, "prnctlx: the previews cannot be made: %s cannot be loaded\n", kPreviewModuleName);
      Fail();
    }
  }
}

bool PrinterJob::OpenPreview(const char* folder, double dpi) {
  std::string path = ModulePathOfAddress(reinterpret_cast<const void*>(&CtxAttribute));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  path.resize(slash + 1);
  previewModule_ = LoadLibraryW(WidePath(path + kPreviewModuleName).c_str());
  if (!previewModule_) return false;
  auto create = reinterpret_cast<PFN_CreateSheetPreviewer>(GetProcAddress(previewModule_, kCreatePreviewerExport));
  preview_.reset(create ? create(folder, dpi) : nullptr);
  return preview_ != nullptr;
}

PrinterJob::~PrinterJob() {
  Abandon();
  CloseOutput(&front_, false);
  // After the encoders: their devices may hold the state's fonts and images.
  SetDrawingState(nullptr, nullptr);
  if (encoderModule_) FreeLibrary(encoderModule_);
  preview_.reset();
  if (previewModule_) FreeLibrary(previewModule_);
}

void* PrinterJob::PageDevice() { return pageOpen_ && !failed_ ? pageDevice_ : nullptr; }

void* PrinterJob::OpenPageDevice() {
  xpsdraw::Device* device =
      pageOpen_ && !failed_ && ops_->PageDevice ? ops_->PageDevice(Target()->encoder) : nullptr;
  if (preview_ && pageOpen_ && !failed_) {
    // The sheet's preview gets every call the encoder's device does (all of
    // them when the encoder draws nothing itself).
    if (!device) return static_cast<xpsdraw::Device*>(preview_->device());
    tee_.Set(device, preview_->device());
    device = &tee_;
  }
  return device;
}

void PrinterJob::SetDrawingState(void* state, void (*release)(void*)) {
  if (drawingState_ && releaseDrawingState_ && drawingState_ != state) releaseDrawingState_(drawingState_);
  drawingState_ = state;
  releaseDrawingState_ = release;
  context_.drawingState = state;
}

void PrinterJob::Note(const char* text, bool failure) {
  if (!text) return;
  Record(failure ? kOutputRecordPageFailure : kOutputRecordPageNote, text, std::strlen(text));
  // The filter reads the note while the converter call that made it runs.
  Flush(true);
}

int32_t PrinterJob::ReportResource(const char* kind, const char* name, int32_t ok, uint32_t size,
                                   uint32_t checksum) {
  if (failed_ || !pageOpen_ || !kind || !name) return Fail();
  if (ops_->Resource && ops_->Resource(Target()->encoder, kind, name, ok, ok ? size : 0, checksum) != 0) return Fail();
  return 1;
}

bool PrinterJob::OpenOutput(Output* out, int fd) {
  EncoderSink sink;
  if (fd < 0)
    sink = {this, &PrinterJob::WriteToJob};
  else
    sink = {reinterpret_cast<void*>(static_cast<intptr_t>(fd)), &PrinterJob::WriteToFile};
  out->encoder = ops_->Open(&sink, &jobInfo_);
  out->fd = fd;
  out->pages = 0;
  return out->encoder != nullptr;
}

bool PrinterJob::OpenSpoolOutput(Output* out) {
  std::string folder = SpoolFolder();
  if (folder.empty()) return false;
  std::string name = folder + "/job" + std::to_string(jobId_) + "-side2-XXXXXX";
  std::vector<char> path(name.begin(), name.end());
  path.push_back('\0');
  int fd = mkstemp(path.data());
  if (fd < 0) return false;
  out->path = path.data();
  if (!OpenOutput(out, fd)) {
    close(fd);
    unlink(out->path.c_str());
    out->path.clear();
    out->fd = -1;
    return false;
  }
  return true;
}

// Closes an output: with `complete` its document is finished (trailer),
// otherwise dropped (and a spool file deleted).
void PrinterJob::CloseOutput(Output* out, bool complete) {
  if (out->encoder) {
    if (complete && ops_->Close(out->encoder) != 0) Fail();
    ops_->Destroy(out->encoder);
    out->encoder = nullptr;
  }
  if (out->fd >= 0) {
    if (close(out->fd) != 0) Fail();
    out->fd = -1;
    if (!complete) unlink(out->path.c_str());
  }
}

int32_t PrinterJob::Fail() {
  failed_ = true;
  CloseAttributeCall();
  return 0;
}

void PrinterJob::CloseAttributeCall() {
  context_.encoderAttribute = nullptr;
  context_.encoderStartElement = nullptr;
  context_.encoderEndElement = nullptr;
  context_.encoder = nullptr;
}

bool PrinterJob::ManualDuplex() const {
  if (devmode_.size() < sizeof(DEVMODEW)) return false;
  auto* dm = reinterpret_cast<const DEVMODEW*>(devmode_.data());
  if (!(dm->dmFields & DM_DUPLEX) || dm->dmDuplex == DMDUP_SIMPLEX) return false;
  const DevModeTail* tail = GetDevModeTail(dm, devmode_.size());
  return tail && tail->duplexMode == kDevModeDuplexManual;
}

void PrinterJob::SetDevMode(const DEVMODEW* devmode, uint32_t size) {
  if (!devmode || size < sizeof(DEVMODEW) || size < static_cast<uint32_t>(devmode->dmSize) + devmode->dmDriverExtra)
    return;
  if (pageOpen_) EndPage();  // a page whose markup ended early
  devmode_.assign(reinterpret_cast<const BYTE*>(devmode), reinterpret_cast<const BYTE*>(devmode) + size);
  // The page that follows is the job's next: in a manual duplex job every
  // second page is a second side and goes to a spool file of its own.
  if (ManualDuplex() && (jobPages_ + 1) % 2 == 0 && !back_.encoder && !OpenSpoolOutput(&back_)) {
    Fail();
    return;
  }
  if (Target()->encoder && ops_->DevMode(Target()->encoder, devmode, size) != 0) Fail();
}

MakerConverterContext* PrinterJob::OpenConversion() {
  if (!ok()) return nullptr;
  conversionOpen_ = true;
  return &context_;
}

void PrinterJob::SetResources(IFixedPage* page, void* font, void* icc, void* image) {
  resourcePage_ = page;
  fontData_ = font;
  iccData_ = icc;
  imageData_ = image;
  if (failed_ || !Target()->encoder) return;
  if (ops_->ResourceApi(Target()->encoder, page, font != nullptr, icc != nullptr, image != nullptr) != 0)
    Fail();
}

EncoderPage PrinterJob::PageSetup(Output* out) {
  EncoderPage p{};
  p.number = out->pages + 1;
  p.jobPage = jobPages_ + 1;
  p.devmode = devmode_.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(devmode_.data());
  p.devmodeSize = static_cast<uint32_t>(devmode_.size());
  // Defaults: Letter portrait at 600 dpi, one grey plane of 8 bits.
  int32_t width = 215900, height = 279400;
  p.resolutionX = p.resolutionY = 600;
  p.copies = 1;
  p.duplex = DMDUP_SIMPLEX;
  p.bitsPerPixel = 8;
  p.planes = 1;
  if (const DEVMODEW* dm = p.devmode) {
    const DevModeTail* tail = GetDevModeTail(dm, devmode_.size());
    if (tail && tail->mediaWidth > 0 && tail->mediaHeight > 0) {
      width = tail->mediaWidth;
      height = tail->mediaHeight;
    } else if ((dm->dmFields & DM_PAPERWIDTH) && (dm->dmFields & DM_PAPERLENGTH) && dm->dmPaperWidth > 0 &&
               dm->dmPaperLength > 0) {
      width = dm->dmPaperWidth * 100;
      height = dm->dmPaperLength * 100;
    }
    if (dm->dmFields & DM_ORIENTATION) p.landscape = dm->dmOrientation == DMORIENT_LANDSCAPE;
    if ((dm->dmFields & DM_PRINTQUALITY) && dm->dmPrintQuality > 0) p.resolutionX = p.resolutionY = dm->dmPrintQuality;
    if ((dm->dmFields & DM_YRESOLUTION) && dm->dmYResolution > 0) p.resolutionY = dm->dmYResolution;
    if ((dm->dmFields & DM_COPIES) && dm->dmCopies > 0) p.copies = dm->dmCopies;
    if (dm->dmFields & DM_DUPLEX) p.duplex = dm->dmDuplex;
    if (dm->dmFields & DM_COLOR) p.color = dm->dmColor == DMCOLOR_COLOR;
  }
  p.widthMicrons = width;
  p.heightMicrons = height;
  return p;
}

void PrinterJob::SetPageDevice(BYTE flag, const int32_t* values) {
  if (failed_) return;
  Output* out = Target();
  if (!out->encoder) {
    Fail();
    return;
  }
  if (pageOpen_) EndPage();
  EncoderPage p = PageSetup(out);
  p.deviceFlag = flag;
  p.deviceKnown = 1;
  std::copy(values, values + 18, p.device);
  // The device values the converter was given win over the DEVMODE: the
  // paper in micrometres, the resolution, the rotation and the planes.
  int32_t width = values[1] > 0 ? values[1] : 0, height = values[2] > 0 ? values[2] : 0;
  if (width && height) {
    p.widthMicrons = width;
    p.heightMicrons = height;
  }
  if (values[7] > 0 && values[8] > 0) {
    p.resolutionX = values[7];
    p.resolutionY = values[8];
  }
  p.rotationDegrees = RotationDegrees(values[9]);
  const int32_t planeKind = values[15];
  p.planes = values[16] > 0 ? values[16] : 1;
  p.bitsPerPixel = values[17] > 0 ? values[17] : 8;
  // Grey unless the DEVMODE asks colour and the device has colour planes.
  p.color = p.color && planeKind != 1;
  if (!p.color) p.planes = 1;
  if (p.landscape) std::swap(p.widthMicrons, p.heightMicrons);
  lastSetup_ = p;
  if (ops_->BeginPage(out->encoder, &p) != 0) {
    Fail();
    return;
  }
  if (preview_ && !preview_->StartSheet(p.widthMicrons, p.heightMicrons)) {
    Fail();
    return;
  }
  pageOpen_ = true;
  depth_ = 0;
  // Asked once a page: every attribute asks whether the page is drawn.
  pageDevice_ = OpenPageDevice();
}

int32_t PrinterJob::StartElement(const char* name) {
  if (failed_ || !pageOpen_ || !name) return Fail();
  void* encoder = Target()->encoder;
  if (ops_->StartElement(encoder, name) != 0) return Fail();
  // Inside the page's root the converter hands the encoder the attributes
  // that name no resource, and the elements, itself: there is nothing to do
  // for them here (the root's end, which ends the page, comes here).
  if (++depth_ == 1) {
    context_.encoderAttribute = ops_->Attribute;
    context_.encoderStartElement = ops_->StartElement;
    context_.encoderEndElement = ops_->EndElement;
    context_.encoder = encoder;
    context_.nested = 0;
  }
  return 1;
}

int32_t PrinterJob::Attribute(const char* name, const char* value, const WCHAR* wide) {
  if (failed_ || !pageOpen_ || depth_ == 0 || !name || (!value && !wide)) return Fail();
  if (ops_->Attribute(Target()->encoder, name, value, wide) != 0) return Fail();
  // A converter that draws the page fetches what it needs itself.
  if (MayNameResource(name, value) && !PageDevice())
    FetchResource(name, value);
  return failed_ ? 0 : 1;
}

void PrinterJob::FetchResource(const char* name, const char* value) {
  if (!ops_->Resource || !resourcePage_) return;
  std::string part;
  const char* kind = nullptr;
  void* callback = nullptr;
  const bool font = name[0] == 'F' && std::strcmp(name, "FontUri") == 0;
  const bool image = !font && name[0] == 'I' && std::strcmp(name, "ImageSource") == 0;
  if (!font && !image && value[0] != 'C') return;
  if (font) {
    kind = "font";
    callback = fontData_;
    part = value;
  } else if (image && value[0] != '{') {
    kind = "image";
    callback = imageData_;
    part = value;
  } else if (std::strncmp(value, "ContextColor ", 13) == 0) {
    kind = "profile";
    callback = iccData_;
    part = value + 13;
    part = part.substr(0, part.find(' '));
  }
  if (!kind || !callback || part.empty()) return;
  void* buffer = nullptr;
  uint32_t size = 0;
  int32_t ok = 0;
  if (callback == imageData_) {
    ok = reinterpret_cast<PFN_GetXPSImageData>(callback)(ResourceAlloc, ResourceRelease, resourcePage_, part.c_str(),
                                                        nullptr, nullptr, &buffer);
    // The block's length: header, samples (width x height x channels), profile.
    if (ok && buffer) {
      const BYTE* b = static_cast<const BYTE*>(buffer);
      const uint32_t width = b[8] | b[9] << 8, height = b[10] | b[11] << 8;
      const uint32_t profile = uint32_t(b[28]) << 24 | b[29] << 16 | b[30] << 8 | b[31];
      size = 512 + width * height * b[16] + profile;
    }
  } else {
    ok = reinterpret_cast<PFN_GetXPSResourceData>(callback)(ResourceAlloc, ResourceRelease, resourcePage_,
                                                           part.c_str(), nullptr, nullptr, &buffer, &size);
  }
  const uint32_t checksum =
      ok && buffer ? static_cast<uint32_t>(crc32(0, static_cast<const Bytef*>(buffer), size)) : 0;
  ResourceRelease(buffer);
  if (ops_->Resource(Target()->encoder, kind, part.c_str(), ok, ok ? size : 0, checksum) != 0) Fail();
}

void PrinterJob::EncoderFailed() { Fail(); }

int32_t PrinterJob::EndElement(const char* name) {
  if (failed_ || !pageOpen_ || depth_ == 0) return Fail();
  if (ops_->EndElement(Target()->encoder, name) != 0) return Fail();
  // The page's root element ended: the page is complete. Remote resource
  // dictionaries are fed inside it, so their elements never bring the depth
  // back to zero.
  if (--depth_ == 0 && EndPage() != 0) return 0;
  return 1;
}

int32_t PrinterJob::EndPage() {
  pageOpen_ = false;
  CloseAttributeCall();
  Output* out = Target();
  if (ops_->EndPage(out->encoder) != 0) return Fail();
  ++out->pages;
  ++jobPages_;
  const uint32_t page = jobPages_;
  std::string fault;
  if (preview_ && !preview_->WriteSheet(page, &fault)) {
    std::fprintf(stderr, "prnctlx: the preview cannot be written: %s\n", fault.c_str());
    return Fail();
  }
  Record(kOutputRecordPageDone, &page, sizeof page);
  if (out == &back_) {
    CloseOutput(&back_, true);
    backFiles_.push_back(back_.path);
  }
  return failed_ ? -1 : 0;
}

// A blank second side for the last sheet of a job with an odd page count, so
// that the stack turned over gets a side for every sheet.
bool PrinterJob::AddBlankBack() {
  if (!OpenSpoolOutput(&back_)) return false;
  EncoderPage p = lastSetup_;
  p.number = 1;
  p.jobPage = jobPages_ + 1;
  p.blank = 1;
  if (ops_->BeginPage(back_.encoder, &p) != 0 || ops_->EndPage(back_.encoder) != 0) {
    CloseOutput(&back_, false);
    return false;
  }
  CloseOutput(&back_, true);
  backFiles_.push_back(back_.path);
  return true;
}

void PrinterJob::CloseConversion() {
  if (!conversionOpen_) return;
  conversionOpen_ = false;
  if (pageOpen_ || failed_) {
    // Markup that never ended its page: the job is not complete.
    Fail();
    Abandon();
    return;
  }
  if (!backFiles_.empty() && jobPages_ % 2 == 1 && !AddBlankBack()) Fail();
  CloseOutput(&front_, true);
  // The second sides in the order the turned stack takes them: the last
  // sheet lies on top.
  for (auto it = backFiles_.rbegin(); it != backFiles_.rend(); ++it) {
    std::u16string name = WidePath(*it);
    Record(kOutputRecordFileName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  }
  backFiles_.clear();
  Flush(true);
}

void PrinterJob::Abandon() {
  CloseOutput(&back_, false);
  for (const std::string& f : backFiles_) unlink(f.c_str());
  backFiles_.clear();
}

void PrinterJob::Record(uint8_t type, const void* payload, size_t size) {
  const uint32_t length = static_cast<uint32_t>(size);
  char header[kOutputRecordHeaderBytes] = {static_cast<char>(type), 0, 0, 0,
                                           static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
                                           static_cast<char>((length >> 16) & 0xFF),
                                           static_cast<char>((length >> 24) & 0xFF)};
  pending_.append(header, sizeof header);
  // The calls are the same whatever the record boundaries; whole calls of
  // the payload go from where it lies, and only the bytes around them are
  // kept (the encoders hand over 256 KiB at a time).
  const char* p = static_cast<const char*>(payload);
  for (;;) {
    Flush(false);
    if (size == 0) return;
    if (!pending_.empty()) {
      const size_t n = std::min(size, kCallBytes - pending_.size());
      pending_.append(p, n);
      p += n;
      size -= n;
      continue;
    }
    for (; size >= kCallBytes; p += kCallBytes, size -= kCallBytes)
      if (FAILED(write_(reinterpret_cast<const BYTE*>(p), static_cast<uint32_t>(kCallBytes), writeContext_)))
        Fail();
    pending_.append(p, size);
    size = 0;
  }
}

void PrinterJob::Flush(bool all) {
  size_t sent = 0;
  while (pending_.size() - sent >= kCallBytes || (all && sent < pending_.size())) {
    size_t n = std::min(kCallBytes, pending_.size() - sent);
    HRESULT hr = write_(reinterpret_cast<const BYTE*>(pending_.data() + sent), static_cast<uint32_t>(n), writeContext_);
    if (FAILED(hr)) Fail();
    sent += n;
  }
  pending_.erase(0, sent);
}

int32_t PrinterJob::WriteToJob(void* self, const void* data, size_t size) {
  auto* job = static_cast<PrinterJob*>(self);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    size_t n = std::min(size, kMaxRecordPayload);
    job->Record(kOutputRecordPrintData, p, n);
    p += n;
    size -= n;
  }
  return job->failed_ ? -1 : 0;
}

int32_t PrinterJob::WriteToFile(void* fd, const void* data, size_t size) {
  const int f = static_cast<int>(reinterpret_cast<intptr_t>(fd));
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(f, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace prnctlx
