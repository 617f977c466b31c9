#include "platform/graphics/gdiplus_image.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/graphics/wic_testing.h"

namespace {

using namespace Gdiplus;

std::string Picture(uint32_t w, uint32_t h, uint32_t ppm) {
  wic_testing::PngFixture f = wic_testing::Png(PNG_COLOR_TYPE_RGB_ALPHA, 8, w, std::string(size_t(w) * h * 4, '\x7F'));
  f.height = h;
  f.ppmX = f.ppmY = ppm;
  return wic_testing::WritePng(f);
}

Status Load(const std::string& bytes, GpImage** image) {
  CComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnBytes(bytes.data(), bytes.size(), &stream), S_OK);
  return GdipLoadImageFromStream(stream, image);
}

std::string Saved(GpImage* image) {
  CComPtr<IStream> out;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &out), S_OK);
  EXPECT_EQ(GdipSaveImageToStream(image, out, &ImageEncoderPNG, nullptr), Ok);
  out->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  std::string bytes;
  char buffer[4096];
  ULONG got = 0;
  while (SUCCEEDED(out->Read(buffer, sizeof buffer, &got)) && got) bytes.append(buffer, got);
  return bytes;
}

// A picture keeps its size, transparency and resolution through PNG.
TEST(GdiplusImage, LoadAndSaveAsPng) {
  GpImage* image = nullptr;
  ASSERT_EQ(Load(Picture(30, 20, 11811), &image), Ok);
  UINT w = 0, h = 0;
  REAL dx = 0, dy = 0;
  EXPECT_EQ(GdipGetImageWidth(image, &w), Ok);
  EXPECT_EQ(GdipGetImageHeight(image, &h), Ok);
  EXPECT_EQ(GdipGetImageHorizontalResolution(image, &dx), Ok);
  EXPECT_EQ(GdipGetImageVerticalResolution(image, &dy), Ok);
  EXPECT_EQ(w, 30u);
  EXPECT_EQ(h, 20u);
  EXPECT_NEAR(dx, 300, 0.01);
  EXPECT_NEAR(dy, 300, 0.01);
  const std::string png = Saved(image);
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png[25], 6);  // RGBA
  GpImage* again = nullptr;
  ASSERT_EQ(Load(png, &again), Ok);
  EXPECT_EQ(GdipGetImageHorizontalResolution(again, &dx), Ok);
  EXPECT_NEAR(dx, 300, 0.01);
  EXPECT_EQ(GdipSaveImageToStream(image, nullptr, &ImageEncoderPNG, nullptr), InvalidParameter);
  CComPtr<IStream> out;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &out), S_OK);
  EXPECT_EQ(GdipSaveImageToStream(image, out, &IID_IUnknown, nullptr), FileNotFound);
  GdipDisposeImage(again);
  GdipDisposeImage(image);
  // Without a resolution: 0.
  ASSERT_EQ(Load(Picture(3, 2, 0), &image), Ok);
  EXPECT_EQ(GdipGetImageHorizontalResolution(image, &dx), Ok);
  EXPECT_EQ(dx, 0);
  GdipDisposeImage(image);
}

// A Windows bitmap, `width` x 2 pixels of `bits` (1: a two-colour table
// of `colours` entries stated, 24: none), bottom-up.
std::string Bitmap(int width, int bits, uint32_t infoSize = 40, uint32_t colours = 0, uint32_t dataOffset = 0) {
  const int tableEntries = bits == 1 ? 2 : 0;
  const int stride = ((width * bits + 31) / 32) * 4;
  const uint32_t offset = 14 + 40 + 4 * tableEntries, size = offset + 2 * stride;
  std::string b(size, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  b[0] = 'B', b[1] = 'M';
  put32(2, size);
  put32(10, dataOffset ? dataOffset : offset);
  put32(14, infoSize);
  put32(18, static_cast<uint32_t>(width));
  put32(22, 2);
  b[26] = 1, b[28] = static_cast<char>(bits);
  put32(46, colours);
  if (tableEntries) put32(54 + 4, 0x00FFFFFF);  // entry 1 white
  for (size_t i = offset; i < size; ++i) b[i] = '\x55';
  return b;
}

// A 2 x 2 bitmap of 8-bit run-length data (a two-colour table), ended by
// its end-of-bitmap mark unless `cut`.
std::string RunLengthBitmap(bool cut) {
  std::string b = Bitmap(2, 1);  // the headers and table of a two-colour bitmap
  b.resize(62);
  b[28] = 8, b[30] = 1;  // 8 bits, RLE8
  b += std::string("\x02\x01\x00\x00\x02\x00", 6);  // two of colour 1, end of row, two of colour 0
  if (!cut) b += std::string("\x00\x01", 2);
  for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<char>(b.size() >> (8 * i));
  return b;
}

TEST(GdiplusImage, DataThatIsNoPictureToDraw) {
  const std::string good = Picture(40, 20, 0);
  struct Case {
    const char* what;
    std::string bytes;
    Status status;
  };
  const Case cases[] = {
      {"empty", "", UnknownImageFormat},
      {"text", "just some text, no picture", UnknownImageFormat},
      {"cut off", good.substr(0, good.size() - 20), UnknownImageFormat},
      {"header only", good.substr(0, 33), UnknownImageFormat},
      {"100000 x 100000", wic_testing::PngWithHeaderSize(good, 100000, 100000), ValueOverflow},
      {"8193 x 8192", wic_testing::PngWithHeaderSize(good, 8193, 8192), ValueOverflow},
      // The decoder draws a cut-off bitmap with its missing rows blank (a
      // 56-byte file gave a blank picture of 58 million pixels).
      {"cut-off bitmap", Bitmap(3, 24).substr(0, Bitmap(3, 24).size() - 1), UnknownImageFormat},
      {"bitmap header only", Bitmap(5, 1).substr(0, 62), UnknownImageFormat},
      {"run-length bitmap without its end", RunLengthBitmap(true), UnknownImageFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GpImage* image = reinterpret_cast<GpImage*>(1);
    EXPECT_EQ(Load(c.bytes, &image), c.status);
    EXPECT_EQ(image, nullptr);
  }
  EXPECT_EQ(GdipLoadImageFromStream(nullptr, nullptr), InvalidParameter);
}

// The process's peak virtual size so far, in kB.
long PeakKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmPeak:", 0) == 0) return std::stol(line.substr(7));
  return -1;
}

// The decoder takes the lengths a bitmap's header states (the info header's,
// the colour table's and the data offset) as they are, before any size check: a header
// stating gigabytes must be refused before the decoder sees it, not take
// gigabytes of address space. Each picture is loaded in a child process of
// its own, whose peak virtual size tells what the load took.
TEST(GdiplusImage, BitmapHeaderStatingGigabytes) {
  struct Case {
    const char* what;
    std::string bytes;
    Status status;
  };
  const Case cases[] = {
      {"24-bit", Bitmap(3, 24), Ok},
      {"two colours", Bitmap(5, 1), Ok},
      {"two colours stated", Bitmap(5, 1, 40, 2), Ok},
      {"run-length", RunLengthBitmap(false), Ok},
      {"info header of 4 GB", Bitmap(3, 24, 0xFFFF0000u), UnknownImageFormat},
      {"info header of 2 GB", Bitmap(3, 24, 0x80000028u), UnknownImageFormat},
      {"2^32 - 2^24 colours", Bitmap(5, 1, 40, 0xFF000000u), UnknownImageFormat},
      {"2^32 - 1 colours", Bitmap(5, 1, 40, 0xFFFFFFFFu), UnknownImageFormat},
      {"data 3 GB in", Bitmap(3, 24, 40, 0, 0xC8FFFFFEu), UnknownImageFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const long before = PeakKb();
      GpImage* image = nullptr;
      CComPtr<IStream> stream;
      if (FAILED(CreateStreamOnBytes(c.bytes.data(), c.bytes.size(), &stream))) _exit(127);
      const Status status = GdipLoadImageFromStream(stream, &image);
      const bool grew = PeakKb() - before > 256 * 1024;  // kB
      _exit((static_cast<int>(status) & 63) | (grew ? 64 : 0));
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus)) << wstatus;
    EXPECT_EQ(WEXITSTATUS(wstatus) & 63, static_cast<int>(c.status));
    EXPECT_EQ(WEXITSTATUS(wstatus) & 64, 0) << "the load took more than 256 MB of address space";
  }
}

}  // namespace
