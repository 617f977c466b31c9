/*
 * Checks part name resolution, image block conversion and the JobResources caches, using real
 * FreeType and Little CMS. Parts come from a FakeSource, an in-memory map with a fetch counter,
 * and many expectations compare that counter to tell a cached answer from a new fetch. Those
 * counts build up through a test, so the order of the calls matters. The font test also reads a
 * font installed on the system.
 */
#include "maker/draw/resources.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "maker/draw/image.h"
#include "maker/draw/testing/fake_source.h"

namespace xpsdraw {
namespace {

// A file that cannot be opened gives an empty vector, which the caller has to check.
std::vector<uint8_t> FileBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Without this file the font test fails at its size check; it is not skipped.
const char kFontPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The first save, with a null buffer, only reports the size needed; the second fills the buffer.
std::vector<uint8_t> SrgbProfile() {
  cmsHPROFILE p = cmsCreate_sRGBProfile();
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(p, nullptr, &n);
  std::vector<uint8_t> bytes(n);
  cmsSaveProfileToMem(p, bytes.data(), &n);
  cmsCloseProfile(p);
  return bytes;
}

std::string Rgba(const Color& c) {
  return std::to_string(std::lround(c.r * 255)) + "," + std::to_string(std::lround(c.g * 255)) + "," +
         std::to_string(std::lround(c.b * 255)) + "," + std::to_string(std::lround(c.a * 255));
}

// The page lies three folders deep. The last case climbs five, and the two steps too many are
// ignored at the root.
TEST(ResourceNamesTest, RelativeNamesResolveAgainstThePage) {
  const struct {
    const char* uri;
    const char* part;
    const char* fragment;
  } cases[] = {{"../../../Resources/f.ttf", "/Resources/f.ttf", ""},
               {"/Resources/./a/../f.odttf#2", "/Resources/f.odttf", "2"},
               {"img.png", "/Documents/1/Pages/img.png", ""},
               {"../../../../../x", "/x", ""}};
  for (const auto& c : cases) {
    std::string fragment;
    EXPECT_EQ(ResolvePartName("/Documents/1/Pages/1.fpage", c.uri, &fragment), c.part) << c.uri;
    EXPECT_EQ(fragment, c.fragment) << c.uri;
  }
}

TEST(JobFontsTest, FontsAreFetchedOnceRestoredAndMeasured) {
  const std::vector<uint8_t> font = FileBytes(kFontPath);
  ASSERT_GT(font.size(), 1000u) << kFontPath;
  FakeSource source;
  source.parts["/Resources/f.ttf"] = font;
  // Obfuscated with the GUID of its name: the first 32 bytes XOR the key.
  const std::string odttf = "/Resources/{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}.odttf";
  const uint8_t key[16] = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78,
                           0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};
  std::vector<uint8_t> obfuscated = font;
  for (int i = 0; i < 32; ++i) obfuscated[i] ^= key[15 - i % 16];
  source.parts[odttf] = obfuscated;
  source.parts["/Resources/notafont.ttf"] = {'h', 'e', 'l', 'l', 'o'};

  JobResources resources;
  resources.BeginPage(&source, "/Documents/1/Pages/1.fpage");
  std::string why;
  const Font* f = resources.GetFont("/Resources/f.ttf", &why);
  ASSERT_NE(f, nullptr) << why;
  EXPECT_EQ(f->partName, "/Resources/f.ttf");
  EXPECT_NE(f->ftFace, nullptr);
  GlyphMetrics* metrics = resources.Metrics(f);
  ASSERT_NE(metrics, nullptr);
  const uint32_t a = metrics->GlyphIndex('A');
  EXPECT_NE(a, 0u);
  EXPECT_GT(metrics->Advance(a, false), 0.5);
  EXPECT_LT(metrics->Advance(a, false), 1.0);
  EXPECT_GT(metrics->Ascent(), 0.5);
  // The same font again, even by another name for the same part: no fetch.
  EXPECT_EQ(resources.GetFont("../../../Resources/f.ttf", &why), f);
  // Still one fetch after two GetFont calls, as both URIs resolve to the same part and face 0.
  EXPECT_EQ(source.fetches, 1);

  const Font* restored = resources.GetFont(odttf, &why);
  ASSERT_NE(restored, nullptr) << why;
  EXPECT_EQ(restored->bytes, font);
  EXPECT_NE(restored->id, f->id);

  // The five bytes match no font signature and the name holds no GUID, so they reach FreeType
  // unchanged and are refused there.
  EXPECT_EQ(resources.GetFont("/Resources/notafont.ttf", &why), nullptr);
  EXPECT_NE(why.find("/Resources/notafont.ttf"), std::string::npos) << why;
  EXPECT_NE(why.find("not a font"), std::string::npos) << why;
  EXPECT_EQ(resources.GetFont("/Resources/missing.ttf", &why), nullptr);
  EXPECT_NE(why.find("/Resources/missing.ttf: the page has no such part"), std::string::npos) << why;
  // A failure is not fetched again on the page, but on the next one.
  const int fetches = source.fetches;
  EXPECT_EQ(resources.GetFont("/Resources/missing.ttf", &why), nullptr);
  EXPECT_EQ(source.fetches, fetches);
  // Starting a page clears the remembered failures, so the missing part is asked for once more.
  resources.BeginPage(&source, "/Documents/1/Pages/2.fpage");
  EXPECT_EQ(resources.GetFont("/Resources/missing.ttf", &why), nullptr);
  EXPECT_EQ(source.fetches, fetches + 1);
}

// Each block is two pixels wide and the second pixel is checked, so reading the wrong offset would
// show. The transparent RGBA case expects 0,0,0,0 although its samples were 200,100,50:
// premultiplied storage keeps no colour at alpha 0. Of the two grey cases, only the one without
// alpha is expected to stay grey.
TEST(ImageBlockTest, EveryColourTypeBecomesSrgb) {
  const std::vector<uint8_t> srgb = SrgbProfile();
  const struct {
    const char* name;
    std::vector<uint8_t> block;
    bool grey;
    bool opaque;
    const char* pixel;  // of (1, 0), non-premultiplied
  } cases[] = {
      {"grey", ImageBlock(2, 1, 1, 0, {10, 200}), true, true, "200,200,200,255"},
      {"grey and alpha", ImageBlock(2, 1, 2, 8, {0, 0, 100, 128}), false, false, "100,100,100,128"},
      {"RGB", ImageBlock(2, 1, 3, 1, {0, 0, 0, 10, 20, 30}), false, true, "10,20,30,255"},
      {"RGBA", ImageBlock(2, 1, 4, 9, {0, 0, 0, 255, 200, 100, 50, 255}), false, true, "200,100,50,255"},
      {"RGBA transparent", ImageBlock(2, 1, 4, 9, {0, 0, 0, 255, 200, 100, 50, 0}), false, false, "0,0,0,0"},
      {"CMYK without a profile: ink amounts", ImageBlock(2, 1, 4, 2, {0, 0, 0, 0, 255, 0, 0, 0}), false, true,
       "0,255,255,255"},
      {"CMYK black", ImageBlock(2, 1, 4, 2, {0, 0, 0, 0, 0, 0, 0, 255}), false, true, "0,0,0,255"},
      {"CMYK and alpha", ImageBlock(2, 1, 5, 10, {0, 0, 0, 0, 255, 0, 255, 0, 0, 255}), false, true, "255,0,255,255"},
      {"RGB through its sRGB profile", ImageBlock(2, 1, 3, 1, {0, 0, 0, 10, 20, 30}, srgb), false, true, "10,20,30,255"},
  };
  for (const auto& c : cases) {
    Image image;
    std::string why;
    ASSERT_TRUE(ImageFromBlock(c.block.data(), c.block.size(), {}, &image, &why)) << c.name << ": " << why;
    EXPECT_EQ(image.width, 2u) << c.name;
    EXPECT_EQ(image.grey, c.grey) << c.name;
    EXPECT_EQ(image.opaque, c.opaque) << c.name;
    EXPECT_EQ(Rgba(ImagePixel(image, 1, 0)), c.pixel) << c.name;
  }
}

// Each channel is stored as value * alpha / 255: 200 * 128 / 255 is 100.4, kept as 100 or 0x64.
// Reading the word through memcpy avoids an unaligned access.
TEST(ImageBlockTest, DpiAndPremultipliedStorage) {
  const std::vector<uint8_t> b = ImageBlock(1, 1, 4, 9, {200, 100, 50, 128}, {}, 72.5);
  Image image;
  std::string why;
  ASSERT_TRUE(ImageFromBlock(b.data(), b.size(), {}, &image, &why));
  EXPECT_DOUBLE_EQ(image.dpiX, 72.5);
  uint32_t word;
  std::memcpy(&word, image.pixels.data(), 4);
  EXPECT_EQ(word, 0x80643219u);  // A 128, R 100, G 50, B 25
}

// One block for each kind of fault: too few samples, two channels under a type used elsewhere with
// three, an unknown type, and a header of zeros. Each must also give a reason.
TEST(ImageBlockTest, BadBlocksAreRefused) {
  std::vector<uint8_t> shortBlock = ImageBlock(4, 4, 3, 1, std::vector<uint8_t>(40, 0));  // needs 48 sample bytes
  std::vector<uint8_t> wrongChannels = ImageBlock(1, 1, 2, 1, {0, 0});
  std::vector<uint8_t> badType = ImageBlock(1, 1, 1, 77, {0});
  std::vector<uint8_t> noHeader(100, 0);
  for (const std::vector<uint8_t>* b : {&shortBlock, &wrongChannels, &badType, &noHeader}) {
    Image image;
    std::string why;
    EXPECT_FALSE(ImageFromBlock(b->data(), b->size(), {}, &image, &why));
    EXPECT_FALSE(why.empty());
  }
}

// The 300 sample bytes become 400 once stored at four bytes a pixel, and that stored size is what
// counts against the budget. Page 2 begins with 400 bytes and drops nothing; page 3 begins with
// 800, so one image goes and 400 remain.
TEST(JobImagesTest, ImagesAreKeptWhileTheyFitTheBudget) {
  FakeSource source;
  source.parts["/a.png"] = ImageBlock(10, 10, 3, 1, std::vector<uint8_t>(300, 7));
  source.parts["/b.png"] = ImageBlock(10, 10, 3, 1, std::vector<uint8_t>(300, 9));
  JobResources resources(500);  // room for one image of 400 bytes
  std::string why;
  resources.BeginPage(&source, "/1.fpage");
  const Image* a = resources.GetImage("/a.png", "", &why);
  ASSERT_NE(a, nullptr) << why;
  EXPECT_EQ(resources.GetImage("a.png", "", &why), a);
  EXPECT_EQ(source.fetches, 1);
  resources.BeginPage(&source, "/2.fpage");
  EXPECT_EQ(resources.GetImage("/a.png", "", &why), a);  // within the budget: kept
  ASSERT_NE(resources.GetImage("/b.png", "", &why), nullptr);
  EXPECT_EQ(source.fetches, 2);
  resources.BeginPage(&source, "/3.fpage");  // 800 bytes: both were used on page 2, the older goes
  // Both images were last used on page 2, so either may have been dropped. The count of 3 holds in
  // both cases, since exactly one has to be fetched again.
  EXPECT_NE(resources.GetImage("/b.png", "", &why), nullptr);
  EXPECT_NE(resources.GetImage("/a.png", "", &why), nullptr);
  EXPECT_EQ(source.fetches, 3);
  EXPECT_EQ(resources.GetImage("/none.png", "", &why), nullptr);
  EXPECT_NE(why.find("/none.png"), std::string::npos) << why;
}

TEST(ContextColorTest, ThroughTheProfilePart) {
  FakeSource source;
  source.parts["/p.icc"] = SrgbProfile();
  source.parts["/broken.icc"] = {'j', 'u', 'n', 'k'};
  JobResources resources;
  resources.BeginPage(&source, "/1.fpage");
  std::string why;
  Color c;
  ContextColorValue v{"/p.icc", 0.5f, {1.0f, 0.5f, 0.0f}};
  ASSERT_TRUE(resources.ContextColor(v, &c, &why)) << why;
  EXPECT_EQ(Rgba(c), "255,128,0,128");
  // The profile has three channels, so a fourth value is an error and is not silently dropped.
  ContextColorValue four{"/p.icc", 1, {1, 0, 0, 0}};
  EXPECT_FALSE(resources.ContextColor(four, &c, &why));
  EXPECT_NE(why.find("4 channels"), std::string::npos) << why;
  // The fetch succeeds here; it is opening the four bytes as a profile that fails, and the message
  // must still name the part.
  ContextColorValue broken{"/broken.icc", 1, {1, 0, 0}};
  EXPECT_FALSE(resources.ContextColor(broken, &c, &why));
  EXPECT_NE(why.find("/broken.icc"), std::string::npos) << why;
}

}  // namespace
}  // namespace xpsdraw
