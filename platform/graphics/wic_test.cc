/*
 * Tests the imaging layer through its COM interfaces, from encoded bytes to pixels. Fixtures are
 * written as PNG, TIFF, JPEG or JPEG XR, and Decode takes them through stream, decoder, frame and
 * bitmap into a Decoded that the tests compare with expected values. Lossless images are compared
 * byte for byte, JPEG samples within a small tolerance. An image that is refused stops at the
 * creation of the decoder, and its HRESULT is then the only result. The last test calls the frame
 * directly, because it checks how CopyPixels handles its arguments.
 */
#include "platform/graphics/wic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/graphics/wic_jxr_testing.h"
#include "platform/graphics/wic_testing.h"

namespace {

using namespace wic_testing;

// What Decode found out about one image. When `hr` is a failure the other fields keep their
// defaults. An empty `palette` or `profile` otherwise means that the image came without one.
struct Decoded {
  HRESULT hr = E_FAIL;
  std::string format;
  UINT width = 0, height = 0;
  double dpiX = 0, dpiY = 0;
  std::string pixels;  // CopyPixels of the whole image, rows packed
  std::vector<WICColor> palette;
  std::string profile;
};

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns one. The caller receives its own reference.
CComPtr<IWICImagingFactory> Factory() {
  CComPtr<IWICImagingFactory> f;
  EXPECT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                             reinterpret_cast<void**>(&f)),
            S_OK);
  return f;
}

Decoded Decode(const std::string& bytes) {
  Decoded d;
  CComPtr<IWICImagingFactory> factory = Factory();
  CComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnBytes(bytes.data(), bytes.size(), &stream), S_OK);
  CComPtr<IWICBitmapDecoder> decoder;
  // The one failure that is handed back instead of reported here, since the tests of bad images
  // compare this code. Later calls are expected to succeed once a decoder exists.
  d.hr = factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder);
  if (FAILED(d.hr)) return d;
  CComPtr<IWICBitmapFrameDecode> frame;
  EXPECT_EQ(decoder->GetFrame(0, &frame), S_OK);
  CComPtr<IWICBitmap> bitmap;
  // Format, size, pixels and palette are read from this bitmap, resolution and colour profile from
  // the frame. The pixel checks thus cover the copy into a bitmap as well as the decoder.
  EXPECT_EQ(factory->CreateBitmapFromSource(frame, WICBitmapCacheOnLoad, &bitmap), S_OK);
  WICPixelFormatGUID format;
  EXPECT_EQ(bitmap->GetPixelFormat(&format), S_OK);
  d.format = WicPixelFormatName(format);
  EXPECT_EQ(bitmap->GetSize(&d.width, &d.height), S_OK);
  EXPECT_EQ(frame->GetResolution(&d.dpiX, &d.dpiY), S_OK);
  // Rounds a row up to whole bytes: 9 pixels of 1 bit take (9 + 7) / 8 = 2 bytes, 3 pixels of 4
  // bits also take 2.
  const UINT stride = (d.width * WicBitsPerPixel(format) + 7) / 8;
  d.pixels.assign(size_t(stride) * d.height, '\0');
  EXPECT_EQ(bitmap->CopyPixels(nullptr, stride, static_cast<UINT>(d.pixels.size()), reinterpret_cast<BYTE*>(&d.pixels[0])),
            S_OK);
  CComPtr<IWICPalette> palette;
  EXPECT_EQ(factory->CreatePalette(&palette), S_OK);
  // Failure is normal for formats that are not indexed, so it is not reported and the palette
  // stays empty.
  if (SUCCEEDED(bitmap->CopyPalette(palette))) {
    UINT count = 0, got = 0;
    palette->GetColorCount(&count);
    d.palette.resize(count);
    palette->GetColors(count, d.palette.data(), &got);
  }
  CComPtr<IWICColorContext> context;
  EXPECT_EQ(factory->CreateColorContext(&context), S_OK);
  // The array borrows the pointer, and `context` keeps the reference. The profile is read back
  // through `context` after the frame has filled it.
  IWICColorContext* contexts[1] = {context};
  UINT actual = 0;
  EXPECT_EQ(frame->GetColorContexts(1, contexts, &actual), S_OK);
  // A count of 0 means that the frame has no profile.
  if (actual == 1) {
    UINT length = 0;
    // Asked first without a buffer to learn the length, then again to fetch the bytes.
    EXPECT_EQ(context->GetProfileBytes(0, nullptr, &length), S_OK);
    d.profile.assign(length, '\0');
    EXPECT_EQ(context->GetProfileBytes(length, reinterpret_cast<BYTE*>(&d.profile[0]), &length), S_OK);
  }
  return d;
}

// Gives the floats' bytes in the machine's order, for use both as fixture samples and as expected
// pixels.
std::string Floats(std::initializer_list<float> f) {
  std::string s(f.size() * 4, '\0');
  std::memcpy(&s[0], f.begin(), s.size());
  return s;
}

struct FormatCase {
  const char* name;
  std::string image;
  const char* format;
  std::string pixels;  // expected CopyPixels bytes
};

TEST(WicDecoding, EveryImageKeepsItsOwnPixelFormat) {
  // Three 4-bit indices, 1, 15 and 2. The low half of the second byte is padding and is expected
  // back unchanged.
  PngFixture indexed = Png(PNG_COLOR_TYPE_PALETTE, 4, 3, Bytes({0x1F, 0x20}));
  for (int i = 0; i < 16; ++i) indexed.palette.push_back({static_cast<png_byte>(i * 16), 0, 0});
  // Little-endian halves: 0x3C00 is 1.0, 0x3800 is 0.5 and 0xBC00 is -1.0. The two pixels are (1,
  // 0.5, 0) and (0, 0, -1).
  TiffFixture half = Tiff(PHOTOMETRIC_RGB, 16, 3, Bytes({0, 0x3C, 0, 0x38, 0, 0, 0, 0, 0, 0, 0, 0xBC}));
  half.sampleFormat = SAMPLEFORMAT_IEEEFP;
  // 2.0 lies above the nominal white of 1.0 and shows that float samples are not clamped.
  TiffFixture floats = Tiff(PHOTOMETRIC_MINISBLACK, 32, 1, Floats({0.5f, 2.0f}));
  floats.sampleFormat = SAMPLEFORMAT_IEEEFP;
  // The expected pixels gain a fourth float of 1.0 each, which takes 96 bits to 128.
  TiffFixture rgbFloat = Tiff(PHOTOMETRIC_RGB, 32, 3, Floats({0.25f, 0.5f, 1.0f, 0, 0, 0}));
  rgbFloat.sampleFormat = SAMPLEFORMAT_IEEEFP;
  // The ink set keeps these samples from being read as CMYK: ten bytes make two pixels of five
  // channels.
  TiffFixture inks = Tiff(PHOTOMETRIC_SEPARATED, 8, 5, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  inks.inkSet = INKSET_MULTIINK;
  TiffFixture inksAlpha = Tiff(PHOTOMETRIC_SEPARATED, 16, 4, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
                            EXTRASAMPLE_UNASSALPHA);
  inksAlpha.inkSet = INKSET_MULTIINK;
  // 0x1B is 00 01 10 11 in binary, the indices 0 to 3 in order.
  TiffFixture palette = Tiff(PHOTOMETRIC_PALETTE, 2, 1, Bytes({0x1B}));
  // A TIFF colour map holds all reds, then all greens, then all blues, as 16-bit values. Here they
  // run from 0 to 11 x 0x1111 = 0xBBBB.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 4; ++i) palette.colormap.push_back(static_cast<uint16_t>((c * 4 + i) * 0x1111));

  // 40 x 20 pixels in tiles of 16: partial tiles at the right and bottom.
  std::string tiledRows, tiledBits;
  // Steps of 13 and 29 make neighbouring bytes differ, so a tile put in the wrong place or a row
  // shifted within it changes the result.
  for (int i = 0; i < 40 * 20 * 3; ++i) tiledRows.push_back(static_cast<char>(i * 13));
  for (int i = 0; i < 5 * 20; ++i) tiledBits.push_back(static_cast<char>(i * 29));
  TiffFixture tiled = Tiff(PHOTOMETRIC_RGB, 8, 3, tiledRows);
  TiffFixture tiledBilevel = Tiff(PHOTOMETRIC_MINISBLACK, 1, 1, tiledBits);
  // Three tiles across and two down. The right column has only 8 pixels of image and the bottom
  // row only 4 lines, and the rest of those tiles must not reach the output.
  for (TiffFixture* t : {&tiled, &tiledBilevel}) {
    t->width = 40;
    t->height = 20;
    t->tileSide = 16;
  }

  // The expected bytes follow from the format named beside them. PNG stores 16-bit samples
  // big-endian, so 12 34 comes out as 34 12. The BGR formats swap red and blue, grey with alpha
  // repeats the grey three times, and min-is-white samples are inverted: 0 and 200 become 255 and
  // 55.
  const FormatCase cases[] = {
      {"tiff in tiles", WriteTiff(tiled), "24bppRGB", tiledRows},
      {"tiff bilevel in tiles", WriteTiff(tiledBilevel), "BlackWhite", tiledBits},
      {"png palette 4 bits", WritePng(indexed), "4bppIndexed", Bytes({0x1F, 0x20})},
      {"png 1-bit grey", WritePng(Png(PNG_COLOR_TYPE_GRAY, 1, 9, Bytes({0xA5, 0x80}))), "BlackWhite", Bytes({0xA5, 0x80})},
      {"png 2-bit grey", WritePng(Png(PNG_COLOR_TYPE_GRAY, 2, 4, Bytes({0x1B}))), "2bppGray", Bytes({0x1B})},
      {"png 4-bit grey", WritePng(Png(PNG_COLOR_TYPE_GRAY, 4, 2, Bytes({0xF1}))), "4bppGray", Bytes({0xF1})},
      {"png 16-bit grey, little-endian", WritePng(Png(PNG_COLOR_TYPE_GRAY, 16, 1, Bytes({0x12, 0x34}))), "16bppGray",
       Bytes({0x34, 0x12})},
      {"png RGB as BGR", WritePng(Png(PNG_COLOR_TYPE_RGB, 8, 1, Bytes({10, 20, 30}))), "24bppBGR", Bytes({30, 20, 10})},
      {"png RGBA as BGRA", WritePng(Png(PNG_COLOR_TYPE_RGBA, 8, 1, Bytes({10, 20, 30, 40}))), "32bppBGRA",
       Bytes({30, 20, 10, 40})},
      {"png grey + alpha as BGRA", WritePng(Png(PNG_COLOR_TYPE_GRAY_ALPHA, 8, 1, Bytes({10, 40}))), "32bppBGRA",
       Bytes({10, 10, 10, 40})},
      {"png 16-bit RGB", WritePng(Png(PNG_COLOR_TYPE_RGB, 16, 1, Bytes({1, 2, 3, 4, 5, 6}))), "48bppRGB",
       Bytes({2, 1, 4, 3, 6, 5})},
      {"png 16-bit RGBA", WritePng(Png(PNG_COLOR_TYPE_RGBA, 16, 1, Bytes({1, 2, 3, 4, 5, 6, 7, 8}))), "64bppRGBA",
       Bytes({2, 1, 4, 3, 6, 5, 8, 7})},
      {"tiff min-is-white 8 bits", WriteTiff(Tiff(PHOTOMETRIC_MINISWHITE, 8, 1, Bytes({0, 200}))), "8bppGray",
       Bytes({255, 55})},
      {"tiff palette 2 bits", WriteTiff(palette), "2bppIndexed", Bytes({0x1B})},
      {"tiff RGB", WriteTiff(Tiff(PHOTOMETRIC_RGB, 8, 3, Bytes({1, 2, 3, 4, 5, 6}))), "24bppRGB", Bytes({1, 2, 3, 4, 5, 6})},
      {"tiff premultiplied RGBA", WriteTiff(Tiff(PHOTOMETRIC_RGB, 8, 4, Bytes({1, 2, 3, 4, 5, 6, 7, 8}), EXTRASAMPLE_ASSOCALPHA)),
       "32bppPBGRA", Bytes({3, 2, 1, 4, 7, 6, 5, 8})},
      {"tiff 16-bit RGBA", WriteTiff(Tiff(PHOTOMETRIC_RGB, 16, 4, std::string(16, 'x'), EXTRASAMPLE_UNASSALPHA)),
       "64bppRGBA", std::string(16, 'x')},
      {"tiff CMYK", WriteTiff(Tiff(PHOTOMETRIC_SEPARATED, 8, 4, Bytes({1, 2, 3, 4, 5, 6, 7, 8}))), "32bppCMYK",
       Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
      {"tiff 16-bit CMYK", WriteTiff(Tiff(PHOTOMETRIC_SEPARATED, 16, 4, std::string(16, 'c'))), "64bppCMYK",
       std::string(16, 'c')},
      {"tiff CMYK + alpha", WriteTiff(Tiff(PHOTOMETRIC_SEPARATED, 8, 5, std::string(10, 'a'), EXTRASAMPLE_UNASSALPHA)),
       "40bppCMYKAlpha", std::string(10, 'a')},
      {"tiff 16-bit CMYK + alpha", WriteTiff(Tiff(PHOTOMETRIC_SEPARATED, 16, 5, std::string(20, 'b'), EXTRASAMPLE_UNASSALPHA)),
       "80bppCMYKAlpha", std::string(20, 'b')},
      {"tiff five inks", WriteTiff(inks), "40bpp5Channels", Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
      {"tiff three 16-bit inks + alpha", WriteTiff(inksAlpha), "64bpp3ChannelsAlpha",
       Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
      {"tiff grey float", WriteTiff(floats), "32bppGrayFloat", Floats({0.5f, 2.0f})},
      {"tiff RGB float padded", WriteTiff(rgbFloat), "128bppRGBFloat", Floats({0.25f, 0.5f, 1.0f, 1.0f, 0, 0, 0, 1.0f})},
      {"tiff RGB half", WriteTiff(half), "48bppRGBHalf", Bytes({0, 0x3C, 0, 0x38, 0, 0, 0, 0, 0, 0, 0, 0xBC})},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Tells a fixture that could not be written from an image that could not be decoded.
    ASSERT_FALSE(c.image.empty());
    Decoded d = Decode(c.image);
    ASSERT_EQ(d.hr, S_OK);
    EXPECT_EQ(d.format, c.format);
    EXPECT_EQ(d.pixels, c.pixels);
  }
}

TEST(WicDecoding, JpegXrFramesComeThroughTheFactory) {
  const std::vector<float> values = {0.0f, 0.5f, 1.0f, 2.0f};
  const Decoded d = Decode(WriteGreyFloatJxr(values, 2, 2, 150.0f));
  ASSERT_EQ(d.hr, S_OK);
  EXPECT_EQ(d.format, "32bppGrayFloat");
  EXPECT_EQ(d.width, 2u);
  EXPECT_DOUBLE_EQ(d.dpiX, 150.0);
  // Must hold before the memcmp below, which reads 16 bytes.
  ASSERT_EQ(d.pixels.size(), 16u);
  EXPECT_EQ(std::memcmp(d.pixels.data(), values.data(), 16), 0);
}

TEST(WicDecoding, PalettesResolutionsAndProfilesComeWithTheFrame) {
  PngFixture png = Png(PNG_COLOR_TYPE_PALETTE, 8, 2, Bytes({0, 1}));
  png.palette = {{255, 0, 0}, {0, 128, 255}};
  // Covers only the first entry. The second has no alpha of its own and must come out opaque.
  png.paletteAlpha = {100};
  png.profile = FakeProfile("RGB ");
  // PNG counts whole pixels per metre, so dpi values are only approximated: 2854 x 0.0254 =
  // 72.4916. The checks below allow 0.01 for this.
  png.ppmX = 2854;  // 72.49 dpi
  png.ppmY = 3937;  // 100 dpi
  Decoded d = Decode(WritePng(png));
  ASSERT_EQ(d.hr, S_OK);
  // Colours are packed as alpha, red, green, blue: alpha 100 is 0x64, and {0, 128, 255} gives
  // 0080FF.
  EXPECT_EQ(d.palette, (std::vector<WICColor>{0x64FF0000u, 0xFF0080FFu}));
  EXPECT_EQ(d.profile, png.profile);
  EXPECT_NEAR(d.dpiX, 72.49, 0.01);
  EXPECT_NEAR(d.dpiY, 100.0, 0.01);

  TiffFixture tiff = Tiff(PHOTOMETRIC_SEPARATED, 8, 4, std::string(8, 'k'));
  tiff.profile = FakeProfile("CMYK", 300);
  tiff.resX = 72.5f;
  tiff.resY = 40.0f;
  // Per centimetre, so both values are multiplied by 2.54: 72.5 becomes 184.15 dpi and 40 becomes
  // 101.6.
  tiff.resUnit = RESUNIT_CENTIMETER;
  d = Decode(WriteTiff(tiff));
  ASSERT_EQ(d.hr, S_OK);
  EXPECT_EQ(d.profile, tiff.profile);
  EXPECT_DOUBLE_EQ(d.dpiX, 72.5 * 2.54);
  EXPECT_DOUBLE_EQ(d.dpiY, 40.0 * 2.54);

  JpegFixture jpeg;
  jpeg.width = 8;
  jpeg.height = 8;
  jpeg.components = 1;
  jpeg.samples.assign(64, static_cast<char>(200));
  // Unit 0 gives the densities as a mere aspect ratio. The frame is then expected to report 0 and
  // not an assumed dpi.
  jpeg.densityUnit = 0;
  jpeg.densityX = jpeg.densityY = 0;
  jpeg.profile = FakeProfile("GRAY", 70000);  // spans two APP2 markers
  d = Decode(WriteJpeg(jpeg));
  ASSERT_EQ(d.hr, S_OK);
  EXPECT_EQ(d.format, "8bppGray");
  EXPECT_EQ(d.dpiX, 0);
  EXPECT_EQ(d.profile, jpeg.profile);
  EXPECT_NEAR(static_cast<unsigned char>(d.pixels[0]), 200, 1);
}

TEST(WicDecoding, JpegColourAndCmyk) {
  JpegFixture rgb;
  rgb.width = rgb.height = 8;
  // One colour over the whole 8 x 8 block keeps the loss from compression small enough for a
  // tolerance of 3.
  for (int i = 0; i < 64; ++i) rgb.samples += Bytes({200, 100, 50});
  rgb.densityUnit = 2;
  rgb.densityX = rgb.densityY = 100;  // per cm
  Decoded d = Decode(WriteJpeg(rgb));
  ASSERT_EQ(d.hr, S_OK);
  EXPECT_EQ(d.format, "24bppBGR");
  EXPECT_DOUBLE_EQ(d.dpiX, 254.0);
  // Byte 0 is blue and byte 2 red, the reverse of the order in which the samples were given.
  EXPECT_NEAR(static_cast<unsigned char>(d.pixels[0]), 50, 3);
  EXPECT_NEAR(static_cast<unsigned char>(d.pixels[2]), 200, 3);

  // CMYK JPEGs with the Adobe marker store the inks inverted.
  JpegFixture cmyk = rgb;
  // The copy keeps the size and density of `rgb`; only the components and samples change.
  cmyk.components = 4;
  cmyk.samples.clear();
  // Stored as 245, 195, 135 and 5, and expected back as the ink amounts 10, 60, 120 and 250.
  for (int i = 0; i < 64; ++i) cmyk.samples += Bytes({255 - 10, 255 - 60, 255 - 120, 255 - 250});
  d = Decode(WriteJpeg(cmyk));
  ASSERT_EQ(d.hr, S_OK);
  EXPECT_EQ(d.format, "32bppCMYK");
  const int inks[] = {10, 60, 120, 250};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(static_cast<unsigned char>(d.pixels[i]), inks[i], 3) << i;
}

// A one-pixel RGBA PNG whose header states another size.
std::string PngWithHeaderSize(uint32_t width, uint32_t height) {
  // The qualification is needed: this function hides the one of the same name in wic_testing, so a
  // plain call would find only the version with two parameters.
  return wic_testing::PngWithHeaderSize(WritePng(Png(PNG_COLOR_TYPE_RGBA, 8, 1, Bytes({1, 2, 3, 4}))), width, height);
}

// The TIFF with its strips made to reach past the end of the file.
std::string TiffWithStripsCut(std::string tiff) {
  // The file is opened through libtiff only to learn where its first strip lies.
  TiffSink sink{tiff, 0};
  TIFF* t = TIFFClientOpen("t", "r", &sink, TiffRead, TiffWriteProc, TiffSeek, TiffClose, TiffSize, nullptr, nullptr);
  uint64_t* offsets = nullptr;
  TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets);
  // Copied out before TIFFClose, because libtiff owns the array of offsets and frees it with the
  // handle.
  const uint64_t first = offsets[0];
  TIFFClose(t);
  // Moves the first strip's data to the end, cut short, by overwriting the
  // start of the pixel data with garbage LZW codes.
  for (uint64_t i = first; i < first + 8 && i < tiff.size(); ++i) tiff[i] = static_cast<char>(0xFF);
  // The length is the same as before and the directory is not rewritten, so the file still opens
  // as a TIFF and the failure belongs to its pixel data.
  return tiff;
}

TEST(WicDecoding, BadImagesFailWithTheirReason) {
  std::string noise(64 * 64 * 3, '\0');
  // Varied bytes compress poorly, which keeps the files long enough for a cut at half their length
  // to fall in the pixel data and not in the header.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919) >> 3);
  PngFixture pngFixture = Png(PNG_COLOR_TYPE_RGB, 8, 64, noise);
  pngFixture.height = 64;
  std::string png = WritePng(pngFixture);
  JpegFixture jpegFixture;
  jpegFixture.width = jpegFixture.height = 64;
  jpegFixture.samples = noise;
  std::string jpeg = WriteJpeg(jpegFixture);
  TiffFixture tiffFixture = Tiff(PHOTOMETRIC_RGB, 8, 3, std::string(6 * 64, 't'));
  tiffFixture.height = 64;
  std::string tiff = WriteTiff(tiffFixture);
  // Damage before the pixels must give BADHEADER, damage within them BADIMAGE. The PNG cut at 20
  // bytes ends inside its first chunk. A side of 100000 is below the 1048576 that libpng is
  // allowed, so that image is refused for its 40,000,000,000 bytes, while a width of 0x7FFFFFFF
  // already fails in libpng as a bad header.
  const struct {
    const char* name;
    std::string data;
    HRESULT hr;
  } cases[] = {
      {"not an image", "GIF89a...", WINCODEC_ERR_COMPONENTNOTFOUND},
      {"empty", "", WINCODEC_ERR_COMPONENTNOTFOUND},
      {"png cut in its data", png.substr(0, png.size() / 2), WINCODEC_ERR_BADIMAGE},
      {"png cut in its header", png.substr(0, 20), WINCODEC_ERR_BADHEADER},
      {"png of 100000 x 100000 pixels", PngWithHeaderSize(100000, 100000), WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
      {"png of 2^31 pixels wide", PngWithHeaderSize(0x7FFFFFFF, 1), WINCODEC_ERR_BADHEADER},
      {"jpeg cut in its data", jpeg.substr(0, jpeg.size() / 2), WINCODEC_ERR_BADIMAGE},
      {"jpeg cut in its header", jpeg.substr(0, 30), WINCODEC_ERR_BADHEADER},
      // The directory of a written TIFF comes after the strips.
      {"tiff cut", tiff.substr(0, tiff.size() - 20), WINCODEC_ERR_BADHEADER},
      {"tiff strips cut", TiffWithStripsCut(tiff), WINCODEC_ERR_BADIMAGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.data).hr, c.hr);
  }
}

TEST(WicDecoding, CopyPixelsChecksItsRectangleAndBuffer) {
  Decoded unused;
  CComPtr<IWICImagingFactory> factory = Factory();
  // Twelve 1-bit pixels in two bytes, the last four bits being padding.
  std::string png = WritePng(Png(PNG_COLOR_TYPE_GRAY, 1, 12, Bytes({0xF0, 0xA0})));
  CComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnBytes(png.data(), png.size(), &stream), S_OK);
  CComPtr<IWICBitmapDecoder> decoder;
  ASSERT_EQ(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder), S_OK);
  CComPtr<IWICBitmapFrameDecode> frame;
  ASSERT_EQ(decoder->GetFrame(0, &frame), S_OK);
  CComPtr<IWICBitmapFrameDecode> second;
  // A PNG has a single frame, so index 1 is already past the end.
  EXPECT_EQ(decoder->GetFrame(1, &second), WINCODEC_ERR_FRAMEMISSING);
  BYTE out[4] = {};
  // The rectangle starts inside a byte, so the copy has to shift and join two source bytes: 110000
  // from the first and 10 from the second give 1100 0010, or 0xC2.
  const WICRect shifted{2, 0, 8, 1};  // bits 2 to 9 of 1111 0000 1010
  ASSERT_EQ(frame->CopyPixels(&shifted, 1, 1, out), S_OK);
  EXPECT_EQ(out[0], 0xC2);
  // Columns 8 to 15 pass the width of 12. The rectangle is refused, not clipped.
  const WICRect outside{8, 0, 8, 1};
  EXPECT_EQ(frame->CopyPixels(&outside, 1, 1, out), E_INVALIDARG);
  EXPECT_EQ(frame->CopyPixels(nullptr, 1, 1, out), E_INVALIDARG);  // a row takes 2 bytes
  // A null rectangle stands for the whole image, here one row of two bytes.
  EXPECT_EQ(frame->CopyPixels(nullptr, 2, 2, out), S_OK);
  EXPECT_EQ(out[0], 0xF0);
  EXPECT_EQ(out[1], 0xA0);
  CComPtr<IWICPalette> palette;
  ASSERT_EQ(factory->CreatePalette(&palette), S_OK);
  // Black and white pixels are not indices, so there is no palette to copy. Decode counts on this
  // failure to leave its palette empty.
  EXPECT_EQ(frame->CopyPalette(palette), WINCODEC_ERR_PALETTEUNAVAILABLE);
}

}  // namespace
