/*
 * Checks the sample conversions and the block header against values worked out by hand. The curve
 * functions are tested directly, then whole pixels go through the format table and a converter, as
 * an image row would. Small helpers build the source bytes and run one conversion with a new
 * converter each time. The palette carry-over test keeps a single converter across two rows
 * instead, since that state is what it examines. The header test works on raw bytes and needs no
 * pixels.
 */
#include "filters/rip/converter_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Takes ints so that cases can be written with plain literals; each is narrowed to a byte.
std::vector<BYTE> B(std::initializer_list<int> v) { return std::vector<BYTE>(v.begin(), v.end()); }

// Lays floats out in the host's byte order, which is how the converter reads them back.
std::vector<BYTE> F(std::initializer_list<float> v) {
  std::vector<BYTE> out(v.size() * 4);
  std::memcpy(out.data(), v.begin(), out.size());
  return out;
}

std::vector<BYTE> Join(std::vector<BYTE> a, const std::vector<BYTE>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Converts one row with a new converter, so no colour is left over from an earlier case. An
// unknown format gives an empty vector, which cannot match a case's samples. The source must hold
// width pixels, as its size is not checked.
std::vector<BYTE> Convert(REFGUID format, const std::vector<BYTE>& source, UINT width,
                          const std::vector<WICColor>& palette = {}) {
  const ImagePixelFormat* f = FindImagePixelFormat(format);
  if (!f) return {};
  CImageRowConverter converter(*f, palette.data(), static_cast<UINT>(palette.size()));
  std::vector<BYTE> out(size_t(width) * f->channels);
  converter.Convert(source.data(), width, out.data());
  return out;
}

TEST(ConverterImage, TheTransferCurveAndTheHalfFloatRule) {
  // Values are placed around the joins of the curve: 0.0179 on the straight part and 0.018 on the
  // power part both give 20, so there is no step between them. 0.999 gives 254 because results are
  // truncated, not rounded.
  const struct {
    float x;
    int sample;
  } curve[] = {{-1.0f, 0}, {0.0f, 0}, {0.01f, 11}, {0.0179f, 20}, {0.018f, 20}, {0.5f, 179}, {0.999f, 254},
               {1.0f, 255}, {7.0f, 255}};
  for (const auto& c : curve) EXPECT_EQ(TransferSample(c.x), c.sample) << c.x;
  // The columns are low byte, high byte and expected sample, so 1.0, which is 0x3C00, is written
  // as 0x00, 0x3C.
  const struct {
    int lo, hi, sample;
  } halves[] = {
      {0x00, 0x3C, 255},  // 1.0
      {0x00, 0x38, 179},  // 0.5
      {0xFF, 0x3B, 255},  // (1023 / 1023 + 1) / 2 = 1.0: the mantissa is divided by 1023
      {0x00, 0xBC, 0},    // -1.0
      {0x00, 0x7C, 255},  // infinity
      {0x01, 0x7E, 255},  // NaN
      {0x00, 0x00, 0},    // 0
      {0xFF, 0x03, 0},    // the largest subnormal: 2^-15 x 1 = 3e-5 -> 0.035
  };
  for (const auto& h : halves) EXPECT_EQ(HalfSample(h.lo, h.hi), h.sample) << h.lo << " " << h.hi;
  // Covers each way out of the function: exponent 0, value 0, the straight part (1 x 4.5 = 4.5,
  // cut to 4), saturation (128 x 2 = 256) and the power part (100 gives 158).
  const struct {
    int value, exponent, sample;
  } rgbe[] = {{200, 0, 0}, {0, 140, 0}, {1, 128, 4}, {1, 129, 9}, {128, 129, 255}, {100, 128, 158}};
  for (const auto& r : rgbe) EXPECT_EQ(RgbeSample(r.value, r.exponent), r.sample) << r.value << " " << r.exponent;
}

// Each case converts two pixels, so a wrong step between source pixels or output samples shows up
// in the second one.
TEST(ConverterImage, EveryRowOfThePixelFormatTable) {
  // Sources are chosen to expose mixed-up channels and bit order. In 1bppIndexed, 0x40 is binary
  // 01000000, so the indices are 0, then 1; in 2bppIndexed the same byte gives 1, then 0. In the
  // premultiplied cases the second pixel has an alpha that is or becomes 0 and must come out as
  // transparent white.
  const struct {
    const char* name;
    const WICPixelFormatGUID& format;
    std::vector<BYTE> source;  // two pixels
    int channels, type;
    std::vector<BYTE> samples;
  } cases[] = {
      {"1bppIndexed", GUID_WICPixelFormat1bppIndexed, B({0x40}), 4, 9, B({1, 2, 3, 4, 5, 6, 7, 8})},
      {"2bppIndexed", GUID_WICPixelFormat2bppIndexed, B({0x40}), 4, 9, B({5, 6, 7, 8, 1, 2, 3, 4})},
      {"4bppIndexed", GUID_WICPixelFormat4bppIndexed, B({0x10}), 4, 9, B({5, 6, 7, 8, 1, 2, 3, 4})},
      {"8bppIndexed", GUID_WICPixelFormat8bppIndexed, B({1, 0}), 4, 9, B({5, 6, 7, 8, 1, 2, 3, 4})},
      {"BlackWhite", GUID_WICPixelFormatBlackWhite, B({0x80}), 1, 0, B({255, 0})},
      {"2bppGray", GUID_WICPixelFormat2bppGray, B({0x6C}), 1, 0, B({85, 170})},
      {"4bppGray", GUID_WICPixelFormat4bppGray, B({0xF1}), 1, 0, B({255, 17})},
      {"8bppGray", GUID_WICPixelFormat8bppGray, B({9, 250}), 1, 0, B({9, 250})},
      {"16bppGray", GUID_WICPixelFormat16bppGray, B({0x34, 0x12, 0xFF, 0x80}), 1, 0, B({0x12, 0x80})},
      {"16bppBGR555", GUID_WICPixelFormat16bppBGR555, B({0x1F, 0x7C, 0x20, 0x00}), 3, 1, B({255, 0, 255, 0, 8, 0})},
      {"16bppBGR565", GUID_WICPixelFormat16bppBGR565, B({0x1F, 0xF8, 0x20, 0x00}), 3, 1, B({255, 0, 255, 0, 4, 0})},
      {"24bppBGR", GUID_WICPixelFormat24bppBGR, B({1, 2, 3, 4, 5, 6}), 3, 1, B({3, 2, 1, 6, 5, 4})},
      {"32bppBGR", GUID_WICPixelFormat32bppBGR, B({1, 2, 3, 99, 4, 5, 6, 99}), 3, 1, B({3, 2, 1, 6, 5, 4})},
      {"24bppRGB", GUID_WICPixelFormat24bppRGB, B({1, 2, 3, 4, 5, 6}), 3, 1, B({1, 2, 3, 4, 5, 6})},
      {"32bppBGRA", GUID_WICPixelFormat32bppBGRA, B({1, 2, 3, 4, 5, 6, 7, 8}), 4, 9, B({3, 2, 1, 4, 7, 6, 5, 8})},
      {"32bppPBGRA", GUID_WICPixelFormat32bppPBGRA, B({64, 64, 64, 128, 9, 9, 9, 0}), 4, 9,
       B({127, 127, 127, 128, 255, 255, 255, 0})},
      {"32bppBGR101010", GUID_WICPixelFormat32bppBGR101010, B({0xFF, 0x03, 0x00, 0x3F, 0x00, 0xFC, 0x0F, 0x00}), 3, 1,
       B({252, 0, 255, 0, 255, 0})},
      {"32bppCMYK", GUID_WICPixelFormat32bppCMYK, B({1, 2, 3, 4, 5, 6, 7, 8}), 4, 2, B({1, 2, 3, 4, 5, 6, 7, 8})},
      {"48bppRGB", GUID_WICPixelFormat48bppRGB, B({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}), 3, 1, B({1, 2, 3, 4, 5, 6})},
      {"64bppRGBA", GUID_WICPixelFormat64bppRGBA, B({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}), 4, 9,
       B({1, 2, 3, 4, 5, 6, 7, 8})},
      {"64bppPRGBA", GUID_WICPixelFormat64bppPRGBA, B({0, 64, 0, 32, 0, 128, 0, 128, 0, 1, 0, 1, 0, 1, 0, 0}), 4, 9,
       B({127, 63, 255, 128, 255, 255, 255, 0})},
      {"64bppCMYK", GUID_WICPixelFormat64bppCMYK, B({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}), 4, 2,
       B({1, 2, 3, 4, 5, 6, 7, 8})},
      {"40bppCMYKAlpha", GUID_WICPixelFormat40bppCMYKAlpha, B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 5, 10,
       B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
      {"80bppCMYKAlpha", GUID_WICPixelFormat80bppCMYKAlpha,
       B({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10}), 5, 10, B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
      {"24bpp3Channels", GUID_WICPixelFormat24bpp3Channels, B({1, 2, 3, 4, 5, 6}), 3, 5, B({1, 2, 3, 4, 5, 6})},
      {"64bpp8Channels", GUID_WICPixelFormat64bpp8Channels, B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
       8, 5, B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
      {"32bpp3ChannelsAlpha", GUID_WICPixelFormat32bpp3ChannelsAlpha, B({1, 2, 3, 4, 5, 6, 7, 8}), 4, 13,
       B({1, 2, 3, 4, 5, 6, 7, 8})},
      {"48bpp3Channels", GUID_WICPixelFormat48bpp3Channels, B({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}), 3, 5,
       B({1, 2, 3, 4, 5, 6})},
      {"80bpp4ChannelsAlpha", GUID_WICPixelFormat80bpp4ChannelsAlpha,
       B({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10}), 5, 13, B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
      {"32bppGrayFloat", GUID_WICPixelFormat32bppGrayFloat, F({0.5f, -2.0f}), 1, 0, B({179, 0})},
      {"128bppRGBAFloat", GUID_WICPixelFormat128bppRGBAFloat, F({0.5f, 1.0f, 0.0f, 0.5f, 0.01f, 2.0f, 0.0f, 1.0f}), 4, 9,
       B({179, 255, 0, 179, 11, 255, 0, 255})},
      {"128bppRGBFloat", GUID_WICPixelFormat128bppRGBFloat, F({0.5f, 1.0f, 0.0f, 9.0f, 0.01f, 2.0f, 0.0f, 9.0f}), 3, 1,
       B({179, 255, 0, 11, 255, 0})},
      // Alpha 0.5 (179); an alpha so small that it maps to 0 is transparent.
      {"128bppPRGBAFloat", GUID_WICPixelFormat128bppPRGBAFloat,
       F({0.25f, 0.5f, 1.0f, 0.5f, 0.00001f, 0.00001f, 0.00001f, 0.00001f}), 4, 9,
       B({176, 255, 255, 179, 255, 255, 255, 0})},
      {"16bppGrayFixedPoint", GUID_WICPixelFormat16bppGrayFixedPoint, B({0xFF, 0x1F, 0x00, 0x80}), 1, 0, B({255, 0})},
      {"48bppRGBFixedPoint", GUID_WICPixelFormat48bppRGBFixedPoint,
       B({0xFF, 0x1F, 0xFF, 0x0F, 0x52, 0x00, 0, 0, 0, 0, 0, 0}), 3, 1, B({255, 179, 11, 0, 0, 0})},
      {"64bppRGBAFixedPoint", GUID_WICPixelFormat64bppRGBAFixedPoint,
       B({0xFF, 0x1F, 0, 0, 0, 0, 0xFF, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0}), 4, 9, B({255, 0, 0, 179, 0, 0, 0, 0})},
      {"64bppRGBFixedPoint", GUID_WICPixelFormat64bppRGBFixedPoint,
       B({0xFF, 0x1F, 0, 0, 0, 0, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0}), 3, 1, B({255, 0, 0, 0, 0, 0})},
      {"32bppGrayFixedPoint", GUID_WICPixelFormat32bppGrayFixedPoint, B({0xFF, 0xFF, 0xFF, 0x00, 0, 0, 0, 0x80}), 1, 0,
       B({255, 0})},
      {"96bppRGBFixedPoint", GUID_WICPixelFormat96bppRGBFixedPoint,
       B({0xFF, 0xFF, 0x7F, 0x00, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 3, 1,
       B({179, 0, 0, 0, 0, 0})},
      {"128bppRGBAFixedPoint", GUID_WICPixelFormat128bppRGBAFixedPoint,
       Join(B({0xFF, 0xFF, 0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x7F, 0x00}), std::vector<BYTE>(16, 0)), 4,
       9, B({255, 0, 0, 179, 0, 0, 0, 0})},
      {"128bppRGBFixedPoint", GUID_WICPixelFormat128bppRGBFixedPoint,
       Join(B({0xFF, 0xFF, 0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x00}), std::vector<BYTE>(16, 0)), 3,
       1, B({255, 0, 0, 0, 0, 0})},
      {"16bppGrayHalf", GUID_WICPixelFormat16bppGrayHalf, B({0x00, 0x38, 0x00, 0xBC}), 1, 0, B({179, 0})},
      {"48bppRGBHalf", GUID_WICPixelFormat48bppRGBHalf, B({0, 0x3C, 0, 0x38, 0, 0, 0, 0, 0, 0, 0, 0x7C}), 3, 1,
       B({255, 179, 0, 0, 0, 255})},
      {"64bppRGBAHalf", GUID_WICPixelFormat64bppRGBAHalf, B({0, 0x3C, 0, 0, 0, 0, 0, 0x38, 0, 0, 0, 0, 0, 0, 0, 0}), 4,
       9, B({255, 0, 0, 179, 0, 0, 0, 0})},
      {"64bppRGBHalf", GUID_WICPixelFormat64bppRGBHalf, B({0, 0x3C, 0, 0, 0, 0, 0, 0x3C, 0, 0, 0, 0, 0, 0, 0, 0}), 3, 1,
       B({255, 0, 0, 0, 0, 0})},
      {"32bppRGBE", GUID_WICPixelFormat32bppRGBE, B({1, 128, 100, 128, 9, 9, 9, 0}), 3, 1, B({4, 180, 158, 0, 0, 0})},
  };
  // Entry 0 unpacks to 1, 2, 3, 4 and entry 1 to 5, 6, 7, 8, so the expected samples show which
  // entry was used and in what byte order. Formats that are not indexed ignore the palette.
  const std::vector<WICColor> palette = {0x04010203u, 0x08050607u};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ImagePixelFormat* f = FindImagePixelFormat(c.format);
    // Ends the test at once, because the next lines read through the pointer.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->channels, c.channels);
    EXPECT_EQ(f->colorType, c.type);
    // Ties the table to the format's bit depth: 24 bits must be 3 bytes, while 1, 2 and 4 bits
    // count as one whole byte per pixel.
    EXPECT_EQ(f->sourceBytes * 8, WicBitsPerPixel(c.format) < 8 ? 8 : WicBitsPerPixel(c.format));
    EXPECT_EQ(Convert(c.format, c.source, 2, palette), c.samples);
  }
  // These have close relatives in the table, such as 32bppBGRA and 128bppRGBFloat, but a lookup
  // needs the exact GUID and must not settle for a similar one. DontCare names no layout at all.
  for (const WICPixelFormatGUID* other :
       {&GUID_WICPixelFormatDontCare, &GUID_WICPixelFormat32bppRGBA, &GUID_WICPixelFormat96bppRGBFloat})
    EXPECT_EQ(FindImagePixelFormat(*other), nullptr) << WicPixelFormatName(*other);
}

TEST(ConverterImage, AnIndexPastThePaletteRepeatsTheColourBefore) {
  // Indices 3, 0, 7, 7, 1 on a palette of two: the first has nothing before
  // it (0), later ones repeat, across rows too.
  const std::vector<WICColor> palette = {0xFF102030u, 0x80405060u};
  const ImagePixelFormat* f = FindImagePixelFormat(GUID_WICPixelFormat8bppIndexed);
  ASSERT_NE(f, nullptr);
  // One converter serves both rows; a new one for the second row would start again from colour 0
  // and lose the repeat.
  CImageRowConverter converter(*f, palette.data(), 2);
  std::vector<BYTE> first(12), second(8);
  // The second row opens with index 7, past the palette, so its first pixel can only be right if
  // the colour of entry 0 survived from the row before. Index 1 then shows that a valid index
  // takes over again.
  const BYTE row1[] = {3, 0, 7}, row2[] = {7, 1};
  converter.Convert(row1, 3, first.data());
  converter.Convert(row2, 2, second.data());
  // 0xFF102030 has its alpha on top, so it is written as 10 20 30 FF in hex. The four leading
  // zeros are the pixel that had no colour before it.
  EXPECT_EQ(first, B({0, 0, 0, 0, 0x10, 0x20, 0x30, 0xFF, 0x10, 0x20, 0x30, 0xFF}));
  EXPECT_EQ(second, B({0x10, 0x20, 0x30, 0xFF, 0x40, 0x50, 0x60, 0x80}));
}

TEST(ConverterImage, TheHeaderCarriesSizeResolutionTypeAndProfile) {
  const ImagePixelFormat* cmyk = FindImagePixelFormat(GUID_WICPixelFormat32bppCMYK);
  ASSERT_NE(cmyk, nullptr);
  // Fractions are expected in units of 1/65536: 0.5 is 32768 and 0.25 is 16384. The two zero cases
  // show that only a horizontal 0 brings in the default of 96.
  const struct {
    double dpiX, dpiY;
    int wholeX, fracX, wholeY, fracY;
  } cases[] = {
      {72.5, 300.25, 72, 32768, 300, 16384},
      {0.0, 150.0, 96, 0, 96, 0},  // no horizontal resolution: 96 x 96
      {600.0, 0.0, 600, 0, 0, 0},
      {-3.0, 1e9, 0, 0, 65535, 0},  // clamped, not cast out of range
  };
  for (const auto& c : cases) {
    BYTE block[kImageBlockHeaderBytes];
    // Filled with a nonzero pattern so that a byte the header writer fails to clear is noticed by
    // the comparisons below.
    std::memset(block, 0xAA, sizeof block);
    // 0x1234 has two different bytes and so proves the byte order; 65535 is the largest side the
    // block can store.
    WriteImageBlockHeader(block, 0x1234, 65535, c.dpiX, c.dpiY, *cmyk);
    const BYTE fixed[] = {'T', 'I', 'T', 'N', 6, 0, 28, 0, 0x34, 0x12, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(block, fixed, sizeof fixed), 0);
    EXPECT_EQ(block[12] | block[13] << 8, c.wholeX) << c.dpiX;
    EXPECT_EQ(block[14] | block[15] << 8, c.wholeY) << c.dpiY;
    EXPECT_EQ(block[32] | block[33] << 8, c.fracX) << c.dpiX;
    EXPECT_EQ(block[34] | block[35] << 8, c.fracY) << c.dpiY;
    // Four channels and colour type 2, kColorCmyk, both copied from the table row.
    EXPECT_EQ(block[16], 4);
    EXPECT_EQ(block[17], 2);
    // Covers bytes 18 to 31. The last nine, the profile marker, offset and length, must be zero as
    // long as no profile has been set.
    const BYTE middle[] = {0, 0, 1, 0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(block + 18, middle, sizeof middle), 0);
    // The remaining 476 bytes, from 36 to the end of the 512-byte header, must all be zero.
    EXPECT_EQ(std::vector<BYTE>(block + 36, block + 512), std::vector<BYTE>(476, 0));
  }
  BYTE block[kImageBlockHeaderBytes] = {};
  // Offset and length have distinct bytes, so the check on bytes 23 to 31 proves both the
  // high-byte-first order and the place of each field: 0x0A0B is stored as 0, 0, 0x0A, 0x0B.
  SetImageBlockProfile(block, 0x01020304, 0x00000A0B);
  EXPECT_EQ(std::vector<BYTE>(block + 23, block + 32), B({2, 1, 2, 3, 4, 0, 0, 0x0A, 0x0B}));
}

}  // namespace
