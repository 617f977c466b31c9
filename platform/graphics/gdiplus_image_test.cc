#include "platform/graphics/gdiplus_image.h"

#include <gtest/gtest.h>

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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GpImage* image = reinterpret_cast<GpImage*>(1);
    EXPECT_EQ(Load(c.bytes, &image), c.status);
    EXPECT_EQ(image, nullptr);
  }
  EXPECT_EQ(GdipLoadImageFromStream(nullptr, nullptr), InvalidParameter);
}

}  // namespace
