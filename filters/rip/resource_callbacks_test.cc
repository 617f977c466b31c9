/*
 * Checks the callbacks through which a converter fetches the images, fonts and colour profiles of
 * an XPS page by part name. The tests put in-memory parts on a fake page, call a callback with a
 * counting allocator, and compare the returned bytes or the recorded LastResourceFailure with what
 * is expected. An image comes back as one block of a 512-byte header, one-byte samples and an
 * optional profile; fonts and profiles come back unchanged. The counters are globals, so the
 * fixture resets them before a test and compares them after it. Streams that hide their content at
 * first check the waiting for late parts.
 */
#include "filters/rip/resource_callbacks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/testing/memory_parts.h"
#include "platform/graphics/wic.h"
#include "platform/graphics/wic_testing.h"

namespace {

using namespace pipeline_doubles;
using namespace wic_testing;

// The converter's allocator: counts what it hands out and gets back.
int allocations = 0, releases = 0;
bool refuseAllocation = false;
void* Allocate(uint32_t size) {
  if (refuseAllocation) return nullptr;
  ++allocations;
  // malloc(0) may return null, which the caller would read as a refusal, so an empty request still
  // asks for one byte.
  return std::malloc(size ? size : 1);
}
void Release(void* p) {
  if (p) ++releases;
  std::free(p);
}

// Holds the page the parts are put on and checks the allocator's balance at the end, so a buffer
// lost on a failing path shows up even in a test that does not look for it.
class ResourceCallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override { allocations = releases = 0, refuseAllocation = false; }
  void TearDown() override { EXPECT_EQ(allocations, releases) << "every buffer goes back"; }

  template <class Part>
  void Add(const char16_t* name, std::string bytes) {
    page_->SetPagePart(MakeObject<Part>(name, std::move(bytes)));
  }

  // GetXPSImageData on the part `name`; the block (empty on failure).
  std::string Image(const char* name) {
    // Starts as a non-null dummy, so the null check below proves that a failed call cleared it.
    void* buffer = reinterpret_cast<void*>(1);
    const int32_t ok = GetXPSImageData(Allocate, Release, page_, name, nullptr, nullptr, &buffer);
    if (!ok) {
      EXPECT_EQ(buffer, nullptr);
      return std::string();
    }
    const BYTE* b = static_cast<const BYTE*>(buffer);
    // The call returns no length, so it is worked out from the header: 512, plus width (bytes 8-9,
    // low byte first) times height (10-11) times channels (16), plus the profile length (28-31,
    // high byte first). A 3 x 2 image of 4 channels with a 432-byte profile gives 512 + 24 + 432 =
    // 968.
    const size_t length = 512 + size_t(b[8] | b[9] << 8) * (b[10] | b[11] << 8) * b[16] +
                          (uint32_t(b[28]) << 24 | b[29] << 16 | b[30] << 8 | b[31]);
    std::string block(static_cast<const char*>(buffer), length);
    Release(buffer);
    return block;
  }

  CComPtr<CMemoryFixedPage> page_ = MakeObject<CMemoryFixedPage>(u"/p.fpage", "<FixedPage/>");
};

int U16(const std::string& b, size_t at) { return static_cast<BYTE>(b[at]) | static_cast<BYTE>(b[at + 1]) << 8; }
uint32_t Big32(const std::string& b, size_t at) {
  // The casts to BYTE stop a signed char from spreading its sign bit; the top byte is also widened
  // first, since 128 or more shifted by 24 does not fit an int.
  return uint32_t(static_cast<BYTE>(b[at])) << 24 | static_cast<BYTE>(b[at + 1]) << 16 |
         static_cast<BYTE>(b[at + 2]) << 8 | static_cast<BYTE>(b[at + 3]);
}

// One image per pixel format a decoder produces, through the whole callback.
TEST_F(ResourceCallbacksTest, ImagesOfEveryDecodedFormatBecomeBlocks) {
  PngFixture indexed = Png(PNG_COLOR_TYPE_PALETTE, 8, 3, Bytes({2, 20, 15}));
  for (int i = 0; i < 16; ++i)
    indexed.palette.push_back({static_cast<png_byte>(i), static_cast<png_byte>(i * 2), static_cast<png_byte>(i * 3)});
  TiffFixture inks = Tiff(PHOTOMETRIC_SEPARATED, 8, 5, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  inks.inkSet = INKSET_MULTIINK;
  // Three inks and alpha at 16 bits. Samples in these rows have their low byte first, so bytes 1,
  // 2 make 0x0201 and the upper byte, 2, is what remains.
  TiffFixture inksAlpha = Tiff(PHOTOMETRIC_SEPARATED, 16, 4, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
                            EXTRASAMPLE_UNASSALPHA);
  inksAlpha.inkSet = INKSET_MULTIINK;
  TiffFixture floats = Tiff(PHOTOMETRIC_MINISBLACK, 32, 1, std::string(8, '\0'));
  // Float gray is not scaled in a straight line: 0.5 is expected as 179, not 127, and 0.01 as 11,
  // not 2. Both fit 1.099 * v^0.45 - 0.099, or 4.5 * v below 0.018, times 255 and cut.
  const float fv[2] = {0.5f, 0.01f};
  std::memcpy(&floats.rows[0], fv, 8);
  floats.sampleFormat = SAMPLEFORMAT_IEEEFP;
  // Half floats, low byte first: 0x3C00 is 1.0, 0x3800 is 0.5 and 0xBC00 is -1.0. They are
  // expected as 255, 179 and 0, so a negative sample is clamped.
  TiffFixture half = Tiff(PHOTOMETRIC_RGB, 16, 3, Bytes({0, 0x3C, 0, 0x38, 0, 0, 0, 0, 0, 0, 0, 0xBC}));
  half.sampleFormat = SAMPLEFORMAT_IEEEFP;
  // One byte holds two pixels, upper four bits first: indices 1 and 15. The colormap lists the
  // reds, then the greens, then the blues in 16 bits; entry 1 is 0x1000, 0x1100, 0x1200, whose
  // upper bytes are the expected colour.
  TiffFixture palette4 = Tiff(PHOTOMETRIC_PALETTE, 4, 1, Bytes({0x1F}));
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 16; ++i) palette4.colormap.push_back(static_cast<uint16_t>(i * 0x1000 + c * 0x100));

  // The samples are expected without row padding, one byte each. Gray below 8 bits is stretched to
  // the full range: 0x70 at 2 bits holds 1 and 3, which become 85 and 255. A 16-bit sample keeps
  // its upper byte, which is the first of the two in a PNG and the second in these TIFF rows.
  // Indexed pictures become four channels with alpha 255.
  const struct {
    const char* name;
    std::string image;
    int width, channels, type;
    std::string samples;
  } cases[] = {
      // Index 20 is past the 16 colours: it repeats the pixel before it.
      {"png 8bppIndexed", WritePng(indexed), 3, 4, 9, Bytes({2, 4, 6, 255, 2, 4, 6, 255, 15, 30, 45, 255})},
      {"png BlackWhite", WritePng(Png(PNG_COLOR_TYPE_GRAY, 1, 3, Bytes({0xA0}))), 3, 1, 0, Bytes({255, 0, 255})},
      {"png 2bppGray", WritePng(Png(PNG_COLOR_TYPE_GRAY, 2, 2, Bytes({0x70}))), 2, 1, 0, Bytes({85, 255})},
      {"png 4bppGray", WritePng(Png(PNG_COLOR_TYPE_GRAY, 4, 2, Bytes({0xF1}))), 2, 1, 0, Bytes({255, 17})},
      {"png 8bppGray", WritePng(Png(PNG_COLOR_TYPE_GRAY, 8, 2, Bytes({7, 200}))), 2, 1, 0, Bytes({7, 200})},
      {"png 16bppGray", WritePng(Png(PNG_COLOR_TYPE_GRAY, 16, 1, Bytes({0xAB, 0xCD}))), 1, 1, 0, Bytes({0xAB})},
      {"png 24bppBGR", WritePng(Png(PNG_COLOR_TYPE_RGB, 8, 1, Bytes({10, 20, 30}))), 1, 3, 1, Bytes({10, 20, 30})},
      {"png 32bppBGRA", WritePng(Png(PNG_COLOR_TYPE_RGBA, 8, 1, Bytes({10, 20, 30, 40}))), 1, 4, 9,
       Bytes({10, 20, 30, 40})},
      {"png 48bppRGB", WritePng(Png(PNG_COLOR_TYPE_RGB, 16, 1, Bytes({1, 2, 3, 4, 5, 6}))), 1, 3, 1, Bytes({1, 3, 5})},
      {"png 64bppRGBA", WritePng(Png(PNG_COLOR_TYPE_RGBA, 16, 1, Bytes({1, 2, 3, 4, 5, 6, 7, 8}))), 1, 4, 9,
       Bytes({1, 3, 5, 7})},
      {"tiff 4bppIndexed", WriteTiff(palette4), 2, 4, 9, Bytes({0x10, 0x11, 0x12, 255, 0xF0, 0xF1, 0xF2, 255})},
      {"tiff 24bppRGB", WriteTiff(Tiff(PHOTOMETRIC_RGB, 8, 3, Bytes({1, 2, 3, 4, 5, 6}))), 2, 3, 1,
       Bytes({1, 2, 3, 4, 5, 6})},
      // Premultiplied: (64, 64, 64, 128) becomes 127s; alpha 0 becomes white.
      {"tiff 32bppPBGRA", WriteTiff(Tiff(PHOTOMETRIC_RGB, 8, 4, Bytes({64, 64, 64, 128, 5, 6, 7, 0}), EXTRASAMPLE_ASSOCALPHA)),
       2, 4, 9, Bytes({127, 127, 127, 128, 255, 255, 255, 0})},
      {"tiff 64bppPRGBA", WriteTiff(Tiff(PHOTOMETRIC_RGB, 16, 4, Bytes({0, 64, 0, 64, 0, 64, 0, 128, 0, 0, 0, 0, 0, 0, 0, 0}),
                                         EXTRASAMPLE_ASSOCALPHA)),
       2, 4, 9, Bytes({127, 127, 127, 128, 255, 255, 255, 0})},
      {"tiff 32bppCMYK", WriteTiff(Tiff(PHOTOMETRIC_SEPARATED, 8, 4, Bytes({1, 2, 3, 4, 5, 6, 7, 8}))), 2, 4, 2,
       Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
      {"tiff 64bppCMYK", WriteTiff(Tiff(PHOTOMETRIC_SEPARATED, 16, 4, Bytes({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}))),
       2, 4, 2, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
      {"tiff 40bppCMYKAlpha",
       WriteTiff(Tiff(PHOTOMETRIC_SEPARATED, 8, 5, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), EXTRASAMPLE_UNASSALPHA)), 2, 5,
       10, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
      {"tiff 80bppCMYKAlpha", WriteTiff(Tiff(PHOTOMETRIC_SEPARATED, 16, 5, std::string(20, '\x11'), EXTRASAMPLE_UNASSALPHA)),
       2, 5, 10, std::string(10, '\x11')},
      {"tiff 40bpp5Channels", WriteTiff(inks), 2, 5, 5, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
      {"tiff 64bpp3ChannelsAlpha", WriteTiff(inksAlpha), 2, 4, 13, Bytes({2, 4, 6, 8, 10, 12, 14, 16})},
      {"tiff 32bppGrayFloat", WriteTiff(floats), 2, 1, 0, Bytes({179, 11})},
      {"tiff 48bppRGBHalf", WriteTiff(half), 2, 3, 1, Bytes({255, 179, 0, 0, 0, 0})},
  };
  // The cases share one part name, so the test counts on the part added last answering to it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.image.empty());
    Add<CMemoryImage>(u"/img", c.image);
    const std::string block = Image("/img");
    ASSERT_EQ(block.size(), 512 + c.samples.size());
    EXPECT_EQ(block.substr(0, 8), Bytes({'T', 'I', 'T', 'N', 6, 0, 28, 0}));
    EXPECT_EQ(U16(block, 8), c.width);
    EXPECT_EQ(U16(block, 10), 1);
    EXPECT_EQ(block[16], c.channels);
    EXPECT_EQ(block[17], c.type);
    EXPECT_EQ(block[23], 0);
    EXPECT_EQ(block.substr(512), c.samples);
  }
}

TEST_F(ResourceCallbacksTest, ResolutionAndProfileReachTheHeader) {
  JpegFixture jpeg;
  jpeg.width = jpeg.height = 8;
  jpeg.samples.assign(64 * 3, '\x40');
  jpeg.densityUnit = 1;
  jpeg.densityX = jpeg.densityY = 0;  // no resolution in the header
  Add<CMemoryImage>(u"/a.jpg", WriteJpeg(jpeg));
  std::string block = Image("/a.jpg");
  ASSERT_FALSE(block.empty());
  // A density of zero gives no resolution, and 96 dpi is expected in its place.
  EXPECT_EQ(U16(block, 12), 96);
  EXPECT_EQ(U16(block, 14), 96);
  EXPECT_EQ(U16(block, 32), 0);
  EXPECT_EQ(block[17], 1);

  // A CMYK TIFF at 72.5 x 144 dpi with its profile: type 2, the profile
  // after the samples.
  TiffFixture tiff = Tiff(PHOTOMETRIC_SEPARATED, 8, 4, std::string(24, '\x22'));
  tiff.width = 3;
  tiff.height = 2;
  tiff.profile = FakeProfile("CMYK", 432);
  tiff.resX = 72.5f;
  tiff.resY = 144.0f;
  Add<CMemoryImage>(u"/c.tif", WriteTiff(tiff));
  block = Image("/c.tif");
  ASSERT_EQ(block.size(), 512 + 24 + 432u);
  EXPECT_EQ(block[17], 2);
  EXPECT_EQ(U16(block, 12), 72);
  // The fraction of the horizontal resolution, in units of 1/65536: the 0.5 of 72.5 gives 32768,
  // while the whole 72 is at offset 12.
  EXPECT_EQ(U16(block, 32), 32768);
  EXPECT_EQ(U16(block, 14), 144);
  EXPECT_EQ(block[23], 2);
  // The profile starts right behind the samples, at 512 + 24 = 536. Unlike width and resolution,
  // its offset and length are stored high byte first.
  EXPECT_EQ(Big32(block, 24), 512 + 3 * 2 * 4u);
  EXPECT_EQ(Big32(block, 28), 432u);
  EXPECT_EQ(block.substr(512 + 24), tiff.profile);
}

TEST_F(ResourceCallbacksTest, BadImagesFailQuicklyNamingThePart) {
  std::string noise(64 * 64, '\0');
  // Varied pixels keep the compressed data long, so that half of the file ends inside the picture
  // data and not in the PNG header.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919) >> 3);
  PngFixture big = Png(PNG_COLOR_TYPE_GRAY, 8, 64, noise);
  big.height = 64;
  const std::string png = WritePng(big);
  // This picture is intact, but 70000 does not fit the block's 16-bit width field, which ends at
  // 65535.
  PngFixture wide = Png(PNG_COLOR_TYPE_GRAY, 8, 70000, std::string(70000, '\x10'));
  Add<CMemoryImage>(u"/cut.png", png.substr(0, png.size() / 2));
  // A one-pixel file whose header claims 100000 x 100000 pixels: the claim alone must lead to the
  // refusal, before a buffer is asked for.
  Add<CMemoryImage>(u"/huge.png",
                    PngWithHeaderSize(WritePng(Png(PNG_COLOR_TYPE_GRAY, 8, 1, Bytes({1}))), 100000, 100000));
  Add<CMemoryImage>(u"/wide.png", WritePng(wide));
  Add<CMemoryImage>(u"/text.png", "not an image at all");
  Add<CMemoryFont>(u"/font.ttf", "font bytes");
  const struct {
    const char* name;
    HRESULT hr;
    const char* fault;
  } cases[] = {
      {"/cut.png", WINCODEC_ERR_BADIMAGE, "damaged or cut short"},
      {"/huge.png", WINCODEC_ERR_IMAGESIZEOUTOFRANGE, "too large to decode"},
      {"/wide.png", WINCODEC_ERR_IMAGESIZEOUTOFRANGE, "70000 x 1 pixels"},
      {"/text.png", WINCODEC_ERR_COMPONENTNOTFOUND, "no image of a known format"},
      {"/font.ttf", E_NOINTERFACE, "not an image"},
      {"/missing.png", E_NOTFOUND, "no such part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Image(c.name), "");
    // Damaged content must not be mistaken for content still on its way, which is tried again with
    // pauses.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "no 10 s of retries";
    const ResourceFailure f = LastResourceFailure();
    EXPECT_EQ(f.hr, c.hr);
    EXPECT_EQ(std::string(f.part.begin(), f.part.end()), c.name);
    EXPECT_NE(f.fault.find(c.fault), std::string::npos) << f.fault;
  }
  EXPECT_EQ(allocations, 0) << "nothing is allocated for a refused image";

  // The converter out of memory.
  refuseAllocation = true;
  Add<CMemoryImage>(u"/ok.png", WritePng(Png(PNG_COLOR_TYPE_GRAY, 8, 1, Bytes({1}))));
  EXPECT_EQ(Image("/ok.png"), "");
  EXPECT_EQ(LastResourceFailure().hr, E_OUTOFMEMORY);
}

TEST_F(ResourceCallbacksTest, FontsAndProfilesComeBackAsStored) {
  std::string font(5000, '\0');
  for (size_t i = 0; i < font.size(); ++i) font[i] = static_cast<char>(i * 31);
  // The part is named in UTF-16, while the callback gets the name in UTF-8, where U+00FC is the
  // two bytes C3 BC; the lookup has to convert.
  Add<CMemoryFont>(u"/Resources/f\u00FC.odttf", font);
  Add<CMemoryColorProfile>(u"/p.icc", FakeProfile("RGB "));
  Add<CMemoryImage>(u"/i.png", "x");
  const struct {
    ResourceKind kind;
    const char* name;  // UTF-8
    std::string bytes;  // empty: fails
    HRESULT hr;
  } cases[] = {
      {ResourceKind::kFont, "/Resources/f\xC3\xBC.odttf", font, S_OK},
      {ResourceKind::kColorProfile, "/p.icc", FakeProfile("RGB "), S_OK},
      {ResourceKind::kFont, "/p.icc", "", E_NOINTERFACE},
      {ResourceKind::kColorProfile, "/i.png", "", E_NOINTERFACE},
      {ResourceKind::kFont, "/none.ttf", "", E_NOTFOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both outputs start as dummies, because a failed call must set the pointer to null and the
    // size to 0.
    void* buffer = reinterpret_cast<void*>(1);
    uint32_t size = 7;
    const int32_t ok = c.kind == ResourceKind::kFont
                           ? GetXPSFontData(Allocate, Release, page_, c.name, nullptr, nullptr, &buffer, &size)
                           : GetXPSICCData(Allocate, Release, page_, c.name, nullptr, nullptr, &buffer, &size);
    EXPECT_EQ(ok, c.bytes.empty() ? 0 : 1);
    // Success is expected to leave S_OK here, so the failure of an earlier call does not linger.
    EXPECT_EQ(LastResourceFailure().hr, c.hr);
    ASSERT_EQ(size, c.bytes.size());
    if (ok) EXPECT_EQ(std::string(static_cast<const char*>(buffer), size), c.bytes);
    else EXPECT_EQ(buffer, nullptr);
    Release(ok ? buffer : nullptr);
  }
}

// A part that arrives late: its content reads as empty until its size has
// been asked for `hiddenFor` times.
class CArrivingStream final : public CTestObject<IPrintReadStream> {
 public:
  CArrivingStream(std::string bytes, int hiddenFor) : bytes_(std::move(bytes)), hiddenFor_(hiddenFor) {}
  HRESULT Seek(LONGLONG offset, DWORD origin, ULONGLONG* position) override {
    // Only seeking from the end counts down. With hiddenFor 4 the first three such calls find size
    // 0 and the fourth finds the whole content.
    if (origin == STREAM_SEEK_END && hiddenFor_ > 0) --hiddenFor_;
    const size_t size = hiddenFor_ > 0 ? 0 : bytes_.size();
    const LONGLONG base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? LONGLONG(at_) : LONGLONG(size);
    at_ = static_cast<ULONGLONG>(base + offset);
    if (position) *position = at_;
    return S_OK;
  }
  HRESULT ReadBytes(void* buffer, ULONG cb, ULONG* read) override {
    const size_t size = hiddenFor_ > 0 ? 0 : bytes_.size();
    // While hidden, or at the end, a read succeeds with zero bytes, so the result code alone does
    // not tell late content from an empty part.
    const size_t n = at_ < size ? std::min<size_t>(cb, size - at_) : 0;
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    if (read) *read = static_cast<ULONG>(n);
    return S_OK;
  }
  int hiddenFor() const { return hiddenFor_; }

 private:
  std::string bytes_;
  int hiddenFor_;
  ULONGLONG at_ = 0;
};

template <class Interface>
class CArrivingPart final : public CTestObject<Interface, IPartBase> {
 public:
  CArrivingPart(std::u16string uri, CArrivingStream* stream) : uri_(std::move(uri)), stream_(stream) {}
  HRESULT GetUri(BSTR* uri) override {
    *uri = SysAllocString(uri_.c_str());
    return S_OK;
  }
  // Hands out the same stream on each call, with a reference for the caller, so the countdown
  // carries on when the part is opened again.
  HRESULT GetStream(IPrintReadStream** stream) override {
    *stream = stream_.Get();
    (*stream)->AddRef();
    return S_OK;
  }
  HRESULT GetPartCompression(EXpsCompressionOptions* c) override { return E_NOTIMPL; }
  HRESULT SetPartCompression(EXpsCompressionOptions) override { return E_NOTIMPL; }
  // These members each belong to only one of the two interfaces used, so marking them override
  // would stop the other instantiation from compiling.
  HRESULT GetFontProperties(BSTR*, EXpsFontRestriction*) { return E_NOTIMPL; }
  HRESULT SetFontContent(BSTR) { return E_NOTIMPL; }
  HRESULT SetFontOptions(EXpsFontOptions) { return E_NOTIMPL; }
  HRESULT GetImageProperties(BSTR*) { return E_NOTIMPL; }
  HRESULT SetImageContent(BSTR) { return E_NOTIMPL; }

 private:
  std::u16string uri_;
  CComPtr<CArrivingStream> stream_;
};

TEST_F(ResourceCallbacksTest, APartStillArrivingIsWaitedFor) {
  const std::string png = WritePng(Png(PNG_COLOR_TYPE_GRAY, 8, 2, Bytes({3, 4})));
  CComPtr<CArrivingStream> imageStream = MakeObject<CArrivingStream>(png, 4);
  CComPtr<CArrivingStream> fontStream = MakeObject<CArrivingStream>("late font", 5);
  CComPtr<CArrivingStream> neverStream = MakeObject<CArrivingStream>("never", 1 << 30);
  page_->SetPagePart(MakeObject<CArrivingPart<IPartImage>>(u"/late.png", imageStream.Get()));
  page_->SetPagePart(MakeObject<CArrivingPart<IPartFont>>(u"/late.ttf", fontStream.Get()));
  page_->SetPagePart(MakeObject<CArrivingPart<IPartFont>>(u"/never.ttf", neverStream.Get()));

  const std::string block = Image("/late.png");
  ASSERT_EQ(block.size(), 514u);
  EXPECT_EQ(block.substr(512), Bytes({3, 4}));
  EXPECT_EQ(imageStream->hiddenFor(), 0);

  void* buffer = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(GetXPSFontData(Allocate, Release, page_, "/late.ttf", nullptr, nullptr, &buffer, &size), 1);
  EXPECT_EQ(std::string(static_cast<const char*>(buffer), size), "late font");
  Release(buffer);

  // A part that never arrives gives up after the attempts, allocating nothing.
  ResourceWait shortWait;
  shortWait.attempts = 20;
  shortWait.pauseMs = 1;
  EXPECT_EQ(ReadResourcePart(ResourceKind::kFont, Allocate, Release, page_, "/never.ttf", &buffer, &size, shortWait), 0);
  // buffer still held the released font and size its 9 bytes, so these checks show that both are
  // reset.
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(LastResourceFailure().hr, E_PENDING);
  // One for the image and one for the font.
  EXPECT_EQ(allocations, 2);
}

}  // namespace
