// The picture watermark: pictures of every format a user prints, with and
// without a resolution, sized from it and written once per job as a PNG
// part; its markup; and the inputs a job must not turn against the filter
// (paths, names, broken and oversized pictures).
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "filters/preparation/image_resource.h"
#include "framework/filter_note.h"
#include "framework/testing/memory_parts.h"
#include "framework/testing/memory_property_bag.h"
#include "framework/testing/recording_consumer.h"
#include "platform/graphics/wic_testing.h"
#include "platform/text/utf_convert.h"

namespace {

using pipeline_doubles::ConsumerCall;
using pipeline_doubles::MakeObject;

// Filled by KeepNote, one line per note, while it is installed as the note sink. A test clears it
// before each case so that earlier notes cannot satisfy a later check.
std::string gNotes;
void KeepNote(const std::u16string& text) { gNotes += xps_utf::Utf16ToUtf8(text) + "\n"; }

// A temporary folder of its own for each test, deleted with everything in it when the object goes
// out of scope. mkdtemp writes the final name into the array, which is why it is a local array and
// not a literal.
struct Folder {
  Folder() {
    char name[] = "/tmp/prep_image_XXXXXX";
    path = mkdtemp(name);
  }
  ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
  // Returns the full path. A name with a subfolder, such as "sub/deep.png", needs that folder made
  // first. The stream is a temporary, so the bytes are flushed and the file closed before the path
  // is handed out.
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string file = path + "/" + name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  std::string path;
};

// VT_UI4 is one of the two variant types the filter accepts as a user id.
CComVariant Uid(uint32_t uid) {
  CComVariant v;
  v.vt = VT_UI4;
  v.ulVal = uid;
  return v;
}

// Three bytes for each pixel, all 0x40: a plain grey whose content does not matter, since the
// tests look at sizes only.
std::string Rgb(uint32_t w, uint32_t h) { return std::string(size_t(w) * h * 3, '\x40'); }

std::string PngPicture(uint32_t w, uint32_t h, double dpi) {
  wic_testing::PngFixture f = wic_testing::Png(PNG_COLOR_TYPE_RGB, 8, w, Rgb(w, h));
  f.height = h;
  // PNG states its resolution in whole pixels per metre: 300 / 0.0254 + 0.5 is cut to 11811.
  // Converted back that is not quite 300, so sizes are compared with a tolerance. Without a dpi
  // the fixture's own values stay.
  if (dpi > 0) f.ppmX = f.ppmY = static_cast<uint32_t>(dpi / 0.0254 + 0.5);
  return wic_testing::WritePng(f);
}
std::string JpegPicture(uint32_t w, uint32_t h, int dpi) {
  wic_testing::JpegFixture f;
  f.width = w;
  f.height = h;
  f.samples = Rgb(w, h);
  // In a JFIF header unit 1 means dots per inch. Unit 0 states no resolution, and the densities
  // then give only the pixel's aspect ratio, here 1 to 1.
  f.densityUnit = dpi > 0 ? 1 : 0;
  f.densityX = f.densityY = dpi > 0 ? dpi : 1;
  return wic_testing::WriteJpeg(f);
}
std::string TiffPicture(uint32_t w, uint32_t h, float dpi) {
  wic_testing::TiffFixture f;
  f.width = w;
  f.height = h;
  f.photometric = PHOTOMETRIC_RGB;
  f.samples = 3;
  f.rows = Rgb(w, h);
  f.resX = f.resY = dpi;
  return wic_testing::WriteTiff(f);
}
// Appends the low n bytes of v, lowest byte first, as BMP and GIF store numbers: 0x1234 with n = 2
// gives 34 12.
void Le(std::string* b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// A 24-bit Windows bitmap; `ppm` pixels per metre (0: none stated).
std::string BmpPicture(uint32_t w, int32_t h, uint32_t ppm) {
  // BMP rows are padded to a multiple of four bytes: a width of 10 gives 30 bytes of pixels and a
  // row of 32.
  const uint32_t row = (w * 3 + 3) / 4 * 4;
  // A negative height marks rows stored from the top down. The header keeps the sign, while the
  // data size needs the plain count.
  const uint32_t rows = static_cast<uint32_t>(h < 0 ? -h : h);
  std::string b = "BM";
  // 54 is the 14-byte file header plus the 40-byte information header, and so also the offset of
  // the pixel data written below.
  Le(&b, 54 + row * rows, 4);
  Le(&b, 0, 4);
  Le(&b, 54, 4);
  Le(&b, 40, 4);
  Le(&b, w, 4);
  Le(&b, static_cast<uint32_t>(h), 4);
  Le(&b, 1, 2);
  Le(&b, 24, 2);
  Le(&b, 0, 4);
  Le(&b, row * rows, 4);
  Le(&b, ppm, 4);
  Le(&b, ppm, 4);
  Le(&b, 0, 4);
  Le(&b, 0, 4);
  // From 10000 rows on only the headers are written. The 60000 x 60000 case would otherwise need
  // 180000 * 60000 bytes, over 10 GB, just to build the test file.
  if (rows < 10000) b += std::string(size_t(row) * rows, '\x40');
  return b;
}
// A GIF (no resolution in the format) of at most 200 pixels: each pixel one
// 9-bit code after a clear code, so that the code table never widens.
std::string GifPicture(uint16_t w, uint16_t h) {
  std::string b = "GIF89a";
  Le(&b, w, 2);
  Le(&b, h, 2);
  // The length is given because the text holds null bytes. 0xF7 announces a global table of 256
  // colours, which the loop below fills with greys.
  b += std::string("\xF7\x00\x00", 3);
  for (int i = 0; i < 256; ++i) b += std::string(3, static_cast<char>(i));
  b += ',';
  Le(&b, 0, 4);
  Le(&b, w, 2);
  Le(&b, h, 2);
  b += '\0';
  b += '\x08';
  std::string data;
  uint32_t bits = 0, count = 0;
  // Codes are packed from the lowest bit up. The clear code 256 as the first one puts out a byte
  // 00 and leaves a single 1 bit waiting for the next code.
  auto put = [&](uint32_t code) {
    bits |= code << count;
    count += 9;
    while (count >= 8) {
      data.push_back(static_cast<char>(bits & 0xFF));
      bits >>= 8;
      count -= 8;
    }
  };
  // With 8-bit pixels, 256 is the clear code and 257 the end code; values below 256 stand for the
  // pixel itself.
  put(256);
  for (int i = 0; i < w * h; ++i) put(0x40);
  put(257);
  if (count) data.push_back(static_cast<char>(bits & 0xFF));
  // GIF data goes out in blocks of at most 255 bytes, each led by its length; a block of length
  // zero ends the picture. A 12 x 10 picture has 122 codes, 1098 bits, and fits in one block of
  // 138 bytes.
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t n = std::min<size_t>(255, data.size() - at);
    b += static_cast<char>(n);
    b += data.substr(at, n);
  }
  b += '\0';
  b += ';';
  return b;
}

// The settings of a job whose owner is the user the test runs as.
OverlaySettings PictureSettings(const std::string& file, int scaling) {
  // Made once and shared by all settings, so it outlives each of them. With the token equal to
  // geteuid() the filter counts as the owner, and pictures under /tmp open without a configured
  // folder.
  static CComPtr<pipeline_doubles::CMemoryPropertyBag> bag = [] {
    auto b = MakeObject<pipeline_doubles::CMemoryPropertyBag>();
    b->Set(u"UserSecurityToken", Uid(geteuid()));
    return b;
  }();
  WatermarkSettings w;
  w.enabled = 1;
  w.allPages.type = kWatermarkBitmap;
  w.allPages.filename = xps_utf::Utf8ToUtf16(file);
  w.allPages.scaling = static_cast<int16_t>(scaling);
  return OverlaySettings::ForWatermark(1, w, bag.Get());
}

// One overlay together with the consumer, page and cache it registers with. Add() has to succeed
// before Markup(), because Prepare fails without a resource URI. The default page of 816 x 1056 is
// US Letter at 96 units per inch.
struct Picture {
  explicit Picture(const OverlaySettings& s) : overlay(s) {}
  HRESULT Add() { return overlay.AddResources(consumer.Get(), page.Get(), &cache); }
  std::string Markup(float width = 816, float height = 1056) {
    const float area[4] = {0, 0, 0, 0};
    EXPECT_EQ(overlay.Prepare(width, height, area), S_OK);
    CComBSTR xml;
    EXPECT_EQ(overlay.GetMarkup(&xml, false), S_OK);
    return xps_utf::Utf16ToUtf8(std::u16string(xml.Get() ? xml.Get() : u""));
  }
  CBitmapWatermarkOverlay overlay;
  CComPtr<pipeline_doubles::CRecordingConsumer> consumer = MakeObject<pipeline_doubles::CRecordingConsumer>();
  CComPtr<pipeline_doubles::CMemoryFixedPage> page =
      MakeObject<pipeline_doubles::CMemoryFixedPage>(u"/Documents/1/Pages/1.fpage", "");
  ResourceCache cache;
};

// Reads four bytes, highest first, as PNG stores numbers. The casts to uint8_t keep bytes of 0x80
// and above from being sign-extended.
uint32_t Be32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint8_t(b[at + 3]);
}

// The centre is 408,528 and the picture 200 x 100 at half scale, so x runs from 308 to 508 and y
// from 478 to 578. The whole text is compared, so the order of the attributes counts as well.
TEST(CBitmapWatermarkOverlay, TheExampleCentredAtHalfScale) {
  Folder folder;
  Picture p(PictureSettings(folder.Write("logo.png", PngPicture(400, 200, 96)), 50));
  ASSERT_EQ(p.Add(), S_OK);
  EXPECT_EQ(p.Markup(),
            "<Path Data=\"M 308.00,478.00 L 308.00,578.00 508.00,578.00 508.00,478.00 z\"><Path.Fill><ImageBrush "
            "ImageSource=\"" + xps_utf::Utf16ToUtf8(p.overlay.ResourceUri()) +
                "\" Opacity=\"0.50\" ViewboxUnits=\"Absolute\" Viewbox=\"0,0,400.00,200.00\" "
                "ViewportUnits=\"Absolute\" Viewport=\"308.00,478.00,200.00,100.00\"/></Path.Fill></Path>");
  EXPECT_FALSE(p.overlay.DrawBehind());
}

// Every format, with and without a resolution: the size in XPS units, and
// the part is a PNG of the picture's pixels.
TEST(CImageResource, EveryFormatSizedFromItsResolution) {
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t pixelsX, pixelsY;
    float width, height;
  };
  const Case cases[] = {
      {"a.png", PngPicture(40, 20, 0), 40, 20, 40, 20},
      {"b.png", PngPicture(300, 30, 300), 300, 30, 96, 9.6f},
      {"c.jpg", JpegPicture(40, 20, 0), 40, 20, 40, 20},
      {"d.jpg", JpegPicture(144, 72, 144), 144, 72, 96, 48},
      {"e.bmp", BmpPicture(40, 20, 0), 40, 20, 40, 20},
      {"f.bmp", BmpPicture(60, -30, 7874), 60, 30, 28.8f, 14.4f},  // 200 dpi, rows top-down
      {"g.gif", GifPicture(12, 10), 12, 10, 12, 10},
      {"h.tif", TiffPicture(40, 20, 0), 40, 20, 40, 20},
      {"i.tif", TiffPicture(300, 150, 300), 300, 150, 96, 48},
  };
  Folder folder;
  // Each case has its own consumer and cache, so exactly one new part is expected per picture.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture p(PictureSettings(folder.Write(c.name, c.bytes), 100));
    ASSERT_EQ(p.Add(), S_OK);
    float w = 0, h = 0;
    ASSERT_EQ(p.overlay.Image().PixelSize(&w, &h), S_OK);
    EXPECT_NEAR(w, c.width, 0.01);
    EXPECT_NEAR(h, c.height, 0.01);
    const auto made = p.consumer->RecordsOf(ConsumerCall::GetNewEmptyPart);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(made[0]->iid, IID_IPartImage));
    const std::string png = made[0]->writer->Written();
    // A PNG starts with an 8-byte signature, then the length and type of the header chunk, 4 bytes
    // each. The width therefore stands at byte 16 and the height at 20.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
    EXPECT_EQ(Be32(png, 16), c.pixelsX);
    EXPECT_EQ(Be32(png, 20), c.pixelsY);
  }
}

TEST(CImageResource, ThreeHundredDpiAtFullScale) {
  Folder folder;
  // The picture is wider than the page, so the left edge is 408 - 480 = -72: the rectangle is not
  // cut to the page. The 2 rows give 2 * 96 / 300 = 0.64 units, which start at 528 - 0.32 =
  // 527.68.
  Picture p(PictureSettings(folder.Write("wide.png", PngPicture(3000, 2, 300)), 100));
  ASSERT_EQ(p.Add(), S_OK);
  const std::string xml = p.Markup();
  // 3000 pixels at 300 dpi are 960 units wide, centred on 408.
  EXPECT_NE(xml.find("Viewport=\"-72.00,527.68,960.00,0.64\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("Viewbox=\"0,0,960.00,0.64\""), std::string::npos) << xml;
}

// One part per picture file for the job, attached to every page.
TEST(CImageResource, OnePartPerPictureForTheJob) {
  Folder folder;
  const std::string file = folder.Write("logo.png", PngPicture(10, 10, 0));
  Picture first(PictureSettings(file, 100));
  ASSERT_EQ(first.Add(), S_OK);
  for (int i = 0; i < 3; ++i) {
    // A new overlay for each page has loaded nothing itself; only the shared cache, keyed by the
    // picture's path, can lead it to the first part.
    CBitmapWatermarkOverlay again(PictureSettings(file, 100));
    auto page = MakeObject<pipeline_doubles::CMemoryFixedPage>(u"/Documents/1/Pages/2.fpage", "");
    ASSERT_EQ(again.AddResources(first.consumer.Get(), page.Get(), &first.cache), S_OK);
    EXPECT_EQ(again.ResourceUri(), first.overlay.ResourceUri());
  }
  EXPECT_EQ(first.consumer->RecordsOf(ConsumerCall::GetNewEmptyPart).size(), 1u);
}

TEST(PicturePartName, EscapedAndDistinct) {
  struct Case {
    const char* path;
    const char* start;
  };
  const Case cases[] = {
      {"C:\\Pics\\logo.bmp", "/WM_logo.bmp_"},
      {"/srv/pictures/logo.png", "/WM_logo.png_"},
      {"logo.png", "/WM_logo.png_"},
      {"/p/my logo#1%.png", "/WM_my%20logo%231%25.png_"},
      {"/p/\xC3\xA4rger<>?.png", "/WM_%C3%A4rger%3C%3E%3F.png_"},
  };
  std::u16string last;
  for (const Case& c : cases) {
    const std::string name = xps_utf::Utf16ToUtf8(PicturePartName(xps_utf::Utf8ToUtf16(c.path)));
    // The number after the name changes from run to run, so only the start and the ending are
    // compared. rfind from position 0 matches at the very beginning or not at all.
    EXPECT_EQ(name.rfind(c.start, 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".png") << name;
  }
  // Two pictures of the same file name in different folders get two parts,
  // however fast they are registered.
  Folder a, b;
  Picture p(PictureSettings(a.Write("logo.png", PngPicture(4, 4, 0)), 100));
  ASSERT_EQ(p.Add(), S_OK);
  CBitmapWatermarkOverlay other(PictureSettings(b.Write("logo.png", PngPicture(4, 4, 0)), 100));
  ASSERT_EQ(other.AddResources(p.consumer.Get(), p.page.Get(), &p.cache), S_OK);
  // The cache tells the two apart by full path, while the part names share "logo.png" and differ
  // only in their number.
  EXPECT_NE(other.ResourceUri(), p.overlay.ResourceUri());
  EXPECT_EQ(p.consumer->RecordsOf(ConsumerCall::GetNewEmptyPart).size(), 2u);
}

// Pictures that cannot be drawn: no part, no watermark, a note saying why,
// and no allocation the size of the picture's claim.
TEST(CImageResource, UnusablePicturesAddNothing) {
  Folder folder;
  const std::string png = PngPicture(40, 20, 0);
  struct Case {
    const char* what;
    std::string path;
    const char* note;
  };
  mkdir((folder.path + "/dir.png").c_str(), 0700);
  // Nobody writes to this pipe, so a blocking open would hang the test here.
  mkfifo((folder.path + "/fifo.png").c_str(), 0600);
  // A folder and a pipe do open, but are turned away as not being regular files. The last case
  // leaves its note text open: an empty string is found in anything, so the separate check for a
  // non-empty gNotes does the work there.
  const Case cases[] = {
      {"missing", folder.path + "/none.png", "cannot be opened"},
      {"empty path", "", "cannot be opened"},
      {"a folder", folder.path + "/dir.png", "cannot be opened"},
      {"a pipe (would block)", folder.path + "/fifo.png", "cannot be opened"},
      {"empty file", folder.Write("empty.png", ""), "no picture"},
      {"not a picture", folder.Write("text.png", "hello, this is text"), "no picture"},
      {"truncated", folder.Write("cut.png", png.substr(0, png.size() / 2)), "no picture"},
      {"100000 x 100000 claimed", folder.Write("huge.png", wic_testing::PngWithHeaderSize(png, 100000, 100000)),
       "larger than the picture limit"},
      {"60000 x 60000 bitmap", folder.Write("huge.bmp", BmpPicture(60000, 60000, 0)), ""},
  };
  SetFilterNoteSink(KeepNote);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gNotes.clear();
    Picture p(PictureSettings(c.path, 100));
    // Loading fails before the resource is registered, which is why both the cache and the
    // consumer must stay untouched.
    EXPECT_TRUE(FAILED(p.Add()));
    EXPECT_TRUE(p.cache.empty());
    EXPECT_TRUE(p.consumer->RecordsOf(ConsumerCall::GetNewEmptyPart).empty());
    EXPECT_NE(gNotes.find(c.note), std::string::npos) << gNotes;
    EXPECT_NE(gNotes, "");
  }
  // The sink outlives the test, so it is taken out again to keep later notes from landing in
  // gNotes.
  SetFilterNoteSink(nullptr);
}

// A job names its picture; when the filter acts for another user, only the
// configured folder is open to it.
TEST(OpenPictureFile, AFolderBoundsWhatAJobMayRead) {
  Folder root, outside;
  const std::string inside = root.Write("logo.png", PngPicture(4, 4, 0));
  mkdir((root.path + "/sub").c_str(), 0700);
  root.Write("sub/deep.png", PngPicture(4, 4, 0));
  const std::string secret = outside.Write("secret.png", PngPicture(4, 4, 0));
  // One link stands for the file and one for a folder on the way, because OpenBeneath opens the
  // two with different flags. Both have to end as E_ACCESSDENIED.
  symlink(secret.c_str(), (root.path + "/link.png").c_str());
  symlink(outside.path.c_str(), (root.path + "/linkdir").c_str());
  auto bag = MakeObject<pipeline_doubles::CMemoryPropertyBag>();
  // The owner is another user than the one the filter runs as.
  bag->Set(u"UserSecurityToken", Uid(geteuid() + 1));
  struct Case {
    std::string path;
    bool withFolder;
    HRESULT expected;
  };
  // Cutting 5 characters takes "/tmp/" off the other folder's path, so the ".." case names a file
  // that does exist next to the root. It is refused for its form, not for being missing.
  const Case cases[] = {
      {inside, true, S_OK},
      {"logo.png", true, S_OK},
      {"sub/deep.png", true, S_OK},
      {root.path + "/sub/../logo.png", true, E_ACCESSDENIED},
      {"../" + outside.path.substr(5) + "/secret.png", true, E_ACCESSDENIED},
      {secret, true, E_ACCESSDENIED},
      {root.path + "/link.png", true, E_ACCESSDENIED},
      {root.path + "/linkdir/secret.png", true, E_ACCESSDENIED},
      {root.path + "x/logo.png", true, E_ACCESSDENIED},  // a folder that only starts alike
      {inside, false, E_ACCESSDENIED},                    // no folder configured: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.withFolder ? " (folder)" : " (no folder)"));
    // The bag is shared by all cases, so the folder is set or removed each time and no case
    // depends on the one before.
    if (c.withFolder) {
      bag->Set(u"WatermarkPictureFolder", CComVariant(xps_utf::Utf8ToUtf16(root.path).c_str()));
    } else {
      bag->DeleteProperty(u"WatermarkPictureFolder");
    }
    int fd = -1;
    EXPECT_EQ(OpenPictureFile(xps_utf::Utf8ToUtf16(c.path), bag.Get(), &fd), c.expected);
    // A refusal must leave the descriptor at -1, and a success must hand one out, which the test
    // then closes.
    EXPECT_EQ(fd >= 0, c.expected == S_OK);
    if (fd >= 0) close(fd);
  }
  // A job whose owner has no account here is another user's.
  bag->DeleteProperty(u"UserSecurityToken");
  bag->DeleteProperty(u"WatermarkPictureFolder");
  int none = -1;
  // Without a token the owner counts as another user, and without a folder nothing may be read
  // then.
  EXPECT_EQ(OpenPictureFile(xps_utf::Utf8ToUtf16(secret), bag.Get(), &none), E_ACCESSDENIED);
  EXPECT_EQ(none, -1);
  // The filter running as the owner reads what the owner names.
  bag->DeleteProperty(u"WatermarkPictureFolder");
  bag->Set(u"UserSecurityToken", Uid(geteuid()));
  int fd = -1;
  // The same file that was refused above opens now, with no folder set: only the token has
  // changed.
  EXPECT_EQ(OpenPictureFile(xps_utf::Utf8ToUtf16(secret), bag.Get(), &fd), S_OK);
  if (fd >= 0) close(fd);
}

}  // namespace

namespace {

// The markup is kept for pages of the same size and made anew for another.
TEST(CBitmapWatermarkOverlay, PagesOfAnotherSizeGetTheirOwnPlace) {
  Folder folder;
  Picture p(PictureSettings(folder.Write("logo.png", PngPicture(100, 50, 0)), 100));
  ASSERT_EQ(p.Add(), S_OK);
  const std::string letter = p.Markup(816, 1056);
  EXPECT_EQ(p.Markup(816, 1056), letter);
  // At 400 x 400 the centre is 200,200, and the 100 x 50 picture spans 150 to 250 and 175 to 225.
  const std::string square = p.Markup(400, 400);
  EXPECT_NE(square.find("M 150.00,175.00 L 150.00,225.00 250.00,225.00 250.00,175.00 z"), std::string::npos) << square;
  // Going back to the first size after another one must give the first text again, not the square
  // page's markup.
  EXPECT_EQ(p.Markup(816, 1056), letter);
}

}  // namespace
