// JPEG XR frames: images written here with jxrlib's own encoder, decoded in
// their stored formats (the source of the float, half, fixed-point and
// n-channel formats).
#include "platform/graphics/wic_jxr.h"
#include "platform/graphics/wic_jxr_testing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <JXRGlue.h>
}

namespace {

// One image for WriteJxr to encode. The tests fill it by position, so the order of the fields is
// part of its use. The row length is not stored but derived from `pixels` and `height`, which must
// therefore agree: a 2 x 2 24bppBGR image holds 12 bytes, 6 to a row.
struct JxrFixture {
  const PKPixelFormatGUID* format;
  COLORFORMAT colorFormat;
  size_t channels;  // including alpha
  bool alpha;
  uint32_t width = 2, height = 2;
  std::vector<uint8_t> pixels;  // height rows, packed
  float dpiX = 96, dpiY = 96;
  std::string profile;
};

// Writes the image losslessly into a temporary file and returns its bytes.
std::string WriteJxr(const JxrFixture& s) {
  // mkstemp writes the chosen name over the X's, so the path has to be a writable array.
  char path[] = "/tmp/jxrtestXXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  // Only the unique name is wanted here: the jxrlib stream opens the file again by its path.
  close(fd);
  WMPStream* stream = nullptr;
  PKImageEncode* encoder = nullptr;
  std::string out;
  if (!Failed(CreateWS_File(&stream, path, "wb")) && !Failed(PKImageEncode_Create_WMP(&encoder))) {
    CWMIStrCodecParam p;
    std::memset(&p, 0, sizeof p);
    p.cfColorFormat = s.colorFormat;
    p.bdBitDepth = BD_LONG;
    p.bfBitstreamFormat = FREQUENCY;
    p.olOverlap = OL_NONE;
    p.sbSubband = SB_ALL;
    // Mode 2 codes an alpha plane beside the colour, 0 codes none.
    p.uAlphaMode = s.alpha ? 2 : 0;
    p.cChannel = s.channels;
    p.uiDefaultQPIndex = 1;  // lossless
    p.uiDefaultQPIndexAlpha = 1;
    // 20 bytes in 2 rows of 40bpp5Channels give a stride of 10. A height of zero would divide by
    // zero.
    const uint32_t stride = static_cast<uint32_t>(s.pixels.size() / s.height);
    // WritePixels takes a pointer to mutable bytes, while the fixture is const, hence the copy.
    std::vector<uint8_t> pixels = s.pixels;
    // The encoder closes the stream when it is released.
    const bool started = !Failed(encoder->Initialize(encoder, stream, &p, sizeof p));
    // From here the encoder owns the stream. Clearing the pointer keeps the cleanup below from
    // closing it a second time.
    if (started) stream = nullptr;
    // The steps run in this order and stop at the first failure. `out` then stays empty, which is
    // how callers learn that no image was written.
    if (started && !Failed(encoder->SetPixelFormat(encoder, *s.format)) && !Failed(encoder->SetSize(encoder, s.width, s.height)) &&
        !Failed(encoder->SetResolution(encoder, s.dpiX, s.dpiY)) &&
        (s.profile.empty() || !Failed(encoder->SetColorContext(encoder, reinterpret_cast<const U8*>(s.profile.data()),
                                                               static_cast<U32>(s.profile.size())))) &&
        !Failed(encoder->WritePixels(encoder, s.height, pixels.data(), stride))) {
      // Released before the file is read, since closing the stream is what completes it. The
      // release also nulls `encoder`, so the cleanup below passes over it.
      encoder->Release(&encoder);
      std::ifstream in(path, std::ios::binary);
      out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  if (encoder) encoder->Release(&encoder);
  if (stream) stream->Close(&stream);
  unlink(path);
  return out;
}

}  // namespace

namespace wic_testing {

// `values` must hold width x height floats in row order: four values at 2 x 2 become 16 bytes with
// a stride of 8. `dpi` applies to both axes, and an empty string means that encoding failed.
std::string WriteGreyFloatJxr(const std::vector<float>& values, uint32_t width, uint32_t height, float dpi) {
  JxrFixture fixture{&GUID_PKPixelFormat32bppGrayFloat, Y_ONLY, 1, false, width, height,
               std::vector<uint8_t>(values.size() * 4)};
  std::memcpy(fixture.pixels.data(), values.data(), fixture.pixels.size());
  fixture.dpiX = fixture.dpiY = dpi;
  return WriteJxr(fixture);
}

}  // namespace wic_testing

namespace {

// Lays the values out in the machine's byte order. The type is named at each call because it sets
// the sample size: four values take 8 bytes as int16_t but 4 as uint8_t.
template <class T>
std::vector<uint8_t> Raw(std::initializer_list<T> values) {
  std::vector<uint8_t> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.begin(), out.size());
  return out;
}

// The encoding is lossless, so the decoded pixels must equal the fixture's byte for byte. Each
// `name` serves both as the trace label and as the format name expected from the decoder.
TEST(JxrDecoding, FramesKeepTheirStoredFormat) {
  const struct {
    const char* name;
    JxrFixture fixture;
  } cases[] = {
      {"24bppBGR", {&GUID_PKPixelFormat24bppBGR, YUV_444, 3, false, 2, 2, Raw<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})}},
      {"8bppGray", {&GUID_PKPixelFormat8bppGray, Y_ONLY, 1, false, 2, 2, Raw<uint8_t>({0, 90, 180, 255})}},
      {"16bppGrayFixedPoint",
       {&GUID_PKPixelFormat16bppGrayFixedPoint, Y_ONLY, 1, false, 2, 2, Raw<int16_t>({0, 8191, 4096, -100})}},
      {"48bppRGBHalf",
       {&GUID_PKPixelFormat48bppRGBHalf, YUV_444, 3, false, 2, 2,
        Raw<uint16_t>({0x3C00, 0x3800, 0, 0x3400, 0x3C00, 0x3C00, 0, 0, 0, 0x3800, 0x3800, 0x3800})}},
      {"128bppRGBAFloat",
       {&GUID_PKPixelFormat128bppRGBAFloat, YUV_444, 4, true, 2, 2,
        Raw<float>({1, 0.5f, 0, 1, 0.25f, 0.25f, 0.25f, 0.5f, 0, 0, 0, 0, 1, 1, 1, 1})}},
      {"32bppBGRA", {&GUID_PKPixelFormat32bppBGRA, YUV_444, 4, true, 2, 2, Raw<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})}},
      {"32bppCMYK", {&GUID_PKPixelFormat32bppCMYK, CMYK, 4, false, 2, 2, Raw<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})}},
      {"40bpp5Channels",
       {&GUID_PKPixelFormat40bpp5Channels, NCOMPONENT, 5, false, 2, 2,
        Raw<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = WriteJxr(c.fixture);
    ASSERT_FALSE(bytes.empty());
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    ASSERT_TRUE(wic::IsJxr(data, bytes.size()));
    wic::JxrFrame frame;
    // The limit of 1 MiB is far above the largest case, 64 bytes of 128bppRGBAFloat, so it plays
    // no part here.
    ASSERT_EQ(wic::DecodeJxr(data, bytes.size(), 1 << 20, &frame), wic::JxrResult::kOk);
    EXPECT_EQ(frame.format, c.name);
    EXPECT_EQ(frame.width, 2u);
    EXPECT_EQ(frame.height, 2u);
    EXPECT_EQ(frame.pixels, c.fixture.pixels);
  }
}

TEST(JxrDecoding, ResolutionProfileAndBadData) {
  JxrFixture fixture{&GUID_PKPixelFormat8bppGray, Y_ONLY, 1, false, 16, 16, std::vector<uint8_t>(256, 77)};
  // 72.5 has an exact float value, so it can be compared as a double after the round trip.
  fixture.dpiX = 72.5f;
  fixture.dpiY = 300;
  fixture.profile = std::string(300, 'p');
  const std::string bytes = WriteJxr(fixture);
  ASSERT_FALSE(bytes.empty());
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  wic::JxrFrame frame;
  ASSERT_EQ(wic::DecodeJxr(data, bytes.size(), 1 << 20, &frame), wic::JxrResult::kOk);
  EXPECT_DOUBLE_EQ(frame.dpiX, 72.5);
  EXPECT_DOUBLE_EQ(frame.dpiY, 300);
  EXPECT_EQ(std::string(frame.profile.begin(), frame.profile.end()), fixture.profile);

  wic::JxrFrame small;
  // The frame takes 16 x 16 = 256 bytes, above the limit of 100, though the data itself is intact.
  EXPECT_EQ(wic::DecodeJxr(data, bytes.size(), 100, &small), wic::JxrResult::kTooLarge);
  wic::JxrFrame cut;
  // Forty bytes cannot hold the image. Only the refusal is checked, not which reason is given.
  EXPECT_NE(wic::DecodeJxr(data, 40, 1 << 20, &cut), wic::JxrResult::kOk);
}

TEST(JxrDecoding, DamagedImagesDoNotStopTheProcess) {
  // jxrlib fails assertions and faults on some of these: each is decoded
  // or refused, and this process lives on.
  JxrFixture fixture{&GUID_PKPixelFormat24bppBGR, YUV_444, 3, false, 16, 16, std::vector<uint8_t>(768, 99)};
  const std::string good = WriteJxr(fixture);
  // Guarantees that every index the loop overwrites lies inside the image.
  ASSERT_GT(good.size(), 64u);
  int refused = 0;
  // Overwrites one byte at a time, 56 variants in all. The first eight bytes stay intact, so the
  // file signature is still recognised and the damage reaches jxrlib.
  for (size_t at = 8; at < 64; ++at) {
    std::string bad = good;
    bad[at] = static_cast<char>(0xFF);
    wic::JxrFrame frame;
    const wic::JxrResult r = wic::DecodeJxr(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), 1 << 20, &frame);
    if (r != wic::JxrResult::kOk) {
      ++refused;
      // A refusal must not leave partly decoded pixels in the frame.
      EXPECT_TRUE(frame.pixels.empty());
    } else {
      // Damage may go unnoticed or change the stated size, so the contents are not compared. The
      // buffer must still match the stride and height reported with it.
      EXPECT_EQ(frame.pixels.size(), size_t(frame.stride) * frame.height);
    }
  }
  // If no variant were refused, the loop would not have exercised the failure path at all.
  EXPECT_GT(refused, 0);
}

}  // namespace
