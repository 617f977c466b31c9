/*
 * Turns decoded pixel rows of many WIC formats into 8-bit samples and writes the header that goes
 * before them. A lookup by format GUID yields a table row; its rule selects the branch in Convert,
 * and its channel count sets both the output step and a header field. Float, fixed-point, half and
 * RGBE sources pass through a transfer curve, while integer samples are copied, cut to their high
 * bits or scaled. Rows of an indexed image must go through one converter in order, because the
 * last colour carries over. The profile fields must be filled after the header, which clears them.
 */
#include "filters/rip/converter_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Stored as a plain int in ImagePixelFormat::rule. The indexed, black-and-white and 2- and 4-bit
// grey rules find their bits from the start of the row; the others read whole bytes at the pixel's
// own offset.
enum Rule {
  kIndexed1, kIndexed2, kIndexed4, kIndexed8,
  kBlackWhite, kGrey2, kGrey4,
  kCopy,         // the first C bytes
  kHigh,         // the high bytes of the first C 16-bit samples
  kBgr555, kBgr565,
  kBgr,          // bytes 2, 1, 0
  kBgra,         // bytes 2, 1, 0, 3
  kPbgra,        // bytes 2, 1, 0 un-premultiplied with byte 3
  kPrgbaHigh,    // high bytes of samples 0, 1, 2 un-premultiplied with sample 3's
  kBgr101010,
  kFloat,        // T of the first C floats
  kPrgbaFloat,
  kFixed16,      // the first C signed 16-bit samples / 8191
  kFixed32,      // the first C signed 32-bit samples / 16777215
  kHalf,         // the first C halves
  kRgbe,
};

// Pastes the name onto the GUID prefix and stores the GUID's address, so a lookup must compare the
// values pointed to.
#define ROW(name, bytes, c, type, rule) {&GUID_WICPixelFormat##name, bytes, c, type, rule}
// The channel count can be smaller than what the source pixel holds: 32bppBGR steps 4 bytes but
// yields 3 samples, dropping the fourth byte. Indexed formats yield 4 because palette colours
// carry alpha. Formats below 8 bits count as 1 byte per pixel.
const ImagePixelFormat kTable[] = {
    ROW(1bppIndexed, 1, 4, kColorRgba, kIndexed1),
    ROW(2bppIndexed, 1, 4, kColorRgba, kIndexed2),
    ROW(4bppIndexed, 1, 4, kColorRgba, kIndexed4),
    ROW(8bppIndexed, 1, 4, kColorRgba, kIndexed8),
    ROW(BlackWhite, 1, 1, kColorGrey, kBlackWhite),
    ROW(2bppGray, 1, 1, kColorGrey, kGrey2),
    ROW(4bppGray, 1, 1, kColorGrey, kGrey4),
    ROW(8bppGray, 1, 1, kColorGrey, kCopy),
    ROW(16bppGray, 2, 1, kColorGrey, kHigh),
    ROW(16bppBGR555, 2, 3, kColorRgb, kBgr555),
    ROW(16bppBGR565, 2, 3, kColorRgb, kBgr565),
    ROW(24bppBGR, 3, 3, kColorRgb, kBgr),
    ROW(32bppBGR, 4, 3, kColorRgb, kBgr),
    ROW(24bppRGB, 3, 3, kColorRgb, kCopy),
    ROW(32bppBGRA, 4, 4, kColorRgba, kBgra),
    ROW(32bppPBGRA, 4, 4, kColorRgba, kPbgra),
    ROW(32bppBGR101010, 4, 3, kColorRgb, kBgr101010),
    ROW(32bppCMYK, 4, 4, kColorCmyk, kCopy),
    ROW(48bppRGB, 6, 3, kColorRgb, kHigh),
    ROW(64bppRGBA, 8, 4, kColorRgba, kHigh),
    ROW(64bppPRGBA, 8, 4, kColorRgba, kPrgbaHigh),
    ROW(64bppCMYK, 8, 4, kColorCmyk, kHigh),
    ROW(40bppCMYKAlpha, 5, 5, kColorCmykAlpha, kCopy),
    ROW(80bppCMYKAlpha, 10, 5, kColorCmykAlpha, kHigh),
    ROW(24bpp3Channels, 3, 3, kColorChannels, kCopy),
    ROW(32bpp4Channels, 4, 4, kColorChannels, kCopy),
    ROW(40bpp5Channels, 5, 5, kColorChannels, kCopy),
    ROW(48bpp6Channels, 6, 6, kColorChannels, kCopy),
    ROW(56bpp7Channels, 7, 7, kColorChannels, kCopy),
    ROW(64bpp8Channels, 8, 8, kColorChannels, kCopy),
    ROW(32bpp3ChannelsAlpha, 4, 4, kColorChannelsAlpha, kCopy),
    ROW(40bpp4ChannelsAlpha, 5, 5, kColorChannelsAlpha, kCopy),
    ROW(48bpp5ChannelsAlpha, 6, 6, kColorChannelsAlpha, kCopy),
    ROW(56bpp6ChannelsAlpha, 7, 7, kColorChannelsAlpha, kCopy),
    ROW(64bpp7ChannelsAlpha, 8, 8, kColorChannelsAlpha, kCopy),
    ROW(72bpp8ChannelsAlpha, 9, 9, kColorChannelsAlpha, kCopy),
    ROW(48bpp3Channels, 6, 3, kColorChannels, kHigh),
    ROW(64bpp4Channels, 8, 4, kColorChannels, kHigh),
    ROW(80bpp5Channels, 10, 5, kColorChannels, kHigh),
    ROW(96bpp6Channels, 12, 6, kColorChannels, kHigh),
    ROW(112bpp7Channels, 14, 7, kColorChannels, kHigh),
    ROW(128bpp8Channels, 16, 8, kColorChannels, kHigh),
    ROW(64bpp3ChannelsAlpha, 8, 4, kColorChannelsAlpha, kHigh),
    ROW(80bpp4ChannelsAlpha, 10, 5, kColorChannelsAlpha, kHigh),
    ROW(96bpp5ChannelsAlpha, 12, 6, kColorChannelsAlpha, kHigh),
    ROW(112bpp6ChannelsAlpha, 14, 7, kColorChannelsAlpha, kHigh),
    ROW(128bpp7ChannelsAlpha, 16, 8, kColorChannelsAlpha, kHigh),
    ROW(144bpp8ChannelsAlpha, 18, 9, kColorChannelsAlpha, kHigh),
    ROW(32bppGrayFloat, 4, 1, kColorGrey, kFloat),
    ROW(128bppRGBAFloat, 16, 4, kColorRgba, kFloat),
    ROW(128bppRGBFloat, 16, 3, kColorRgb, kFloat),
    ROW(128bppPRGBAFloat, 16, 4, kColorRgba, kPrgbaFloat),
    ROW(16bppGrayFixedPoint, 2, 1, kColorGrey, kFixed16),
    ROW(48bppRGBFixedPoint, 6, 3, kColorRgb, kFixed16),
    ROW(64bppRGBAFixedPoint, 8, 4, kColorRgba, kFixed16),
    ROW(64bppRGBFixedPoint, 8, 3, kColorRgb, kFixed16),
    ROW(32bppGrayFixedPoint, 4, 1, kColorGrey, kFixed32),
    ROW(96bppRGBFixedPoint, 12, 3, kColorRgb, kFixed32),
    ROW(128bppRGBAFixedPoint, 16, 4, kColorRgba, kFixed32),
    ROW(128bppRGBFixedPoint, 16, 3, kColorRgb, kFixed32),
    ROW(16bppGrayHalf, 2, 1, kColorGrey, kHalf),
    ROW(48bppRGBHalf, 6, 3, kColorRgb, kHalf),
    ROW(64bppRGBAHalf, 8, 4, kColorRgba, kHalf),
    ROW(64bppRGBHalf, 8, 3, kColorRgb, kHalf),
    ROW(32bppRGBE, 4, 3, kColorRgb, kRgbe),
};
#undef ROW

inline uint16_t U16(const BYTE* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before shifting; shifting a byte of 128 or more left by 24 as an int would
// run into the sign bit.
inline uint32_t U32(const BYTE* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// Copies the bytes because a sample in a row need not be aligned for a float.
inline float F32(const BYTE* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

// Colour samples c[0..2] and alpha a, premultiplied, made straight.
void Unpremultiply(BYTE* out, unsigned r, unsigned g, unsigned b, unsigned a) {
  // Zero alpha leaves no colour to recover and would divide by zero, so the pixel becomes
  // transparent white.
  if (a == 0) {
    out[0] = out[1] = out[2] = 255;
    out[3] = 0;
    return;
  }
  // The division truncates: 64 at alpha 128 gives 127. A colour above its alpha, which valid
  // premultiplied data does not have, is capped: 200 at alpha 100 would give 510 and becomes 255.
  out[0] = static_cast<BYTE>(std::min(255u, r * 255 / a));
  out[1] = static_cast<BYTE>(std::min(255u, g * 255 / a));
  out[2] = static_cast<BYTE>(std::min(255u, b * 255 / a));
  out[3] = static_cast<BYTE>(a);
}

// WICColor holds alpha in its top byte, then red, green and blue; the output is R, G, B, A.
// 0x04010203 becomes 1, 2, 3, 4.
void PutHost(BYTE* out, WICColor c) {
  out[0] = static_cast<BYTE>(c >> 16);
  out[1] = static_cast<BYTE>(c >> 8);
  out[2] = static_cast<BYTE>(c);
  out[3] = static_cast<BYTE>(c >> 24);
}

// The bits-wide value of pixel x, most significant bits first.
inline unsigned Packed(const BYTE* row, UINT x, unsigned bits) {
  const unsigned bit = x * bits;
  // Needs bits to divide 8, so that no value spans two bytes. For 0x6C with 2 bits and x = 1, the
  // bit offset is 2 and the shift 4, giving 6, masked to 2.
  return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

}  // namespace

// The result points into the static table, so a converter may keep a reference to it for as long
// as it likes.
const ImagePixelFormat* FindImagePixelFormat(REFGUID format) {
  for (const ImagePixelFormat& f : kTable)
    if (*f.format == format) return &f;
  return nullptr;
}

BYTE TransferSample(float x) {
  if (!(x > 0.0f)) return 0;  // also NaN
  // The straight part of the curve: 1147.5 is 4.5 x 255, so 0.01 gives 11.475, cut to 11.
  if (x < 0.018f) return static_cast<BYTE>(x * 1147.5f);
  // Tested before the power so that large values and infinity never reach the cast to a byte.
  if (x >= 1.0f) return 255;
  return static_cast<BYTE>((1.099f * std::pow(x, 0.45f) - 0.099f) * 255.0f);
}

// Splits the half into its sign bit, 5 exponent bits and 10 mantissa bits. 0x3800 has exponent 14
// and mantissa 0, so it is 1 x 2^-1 = 0.5, which gives 179.
BYTE HalfSample(BYTE lo, BYTE hi) {
  if (hi & 0x80) return 0;
  const int e = (hi >> 2) & 31;
  // Exponent 31 marks infinity and NaN; with the sign bit clear, both become full intensity.
  if (e == 31) return 255;
  const float mantissa = static_cast<float>(lo + (hi & 3) * 256) / 1023.0f;
  return TransferSample((mantissa + (e != 0 ? 1.0f : 0.0f)) * std::ldexp(1.0f, e - 15));
}

// Works on a scale of 0 to 255 rather than 0 to 1, so the curve's limits are scaled too: 4.59 is
// 0.018 x 255. Value 1 with exponent 129 is 2.0 and gives 9.
BYTE RgbeSample(BYTE value, BYTE exponent) {
  if (exponent == 0) return 0;
  const float f = static_cast<float>(value) * std::ldexp(1.0f, exponent - 128);
  if (f <= 0.0f) return 0;
  if (f < 4.59f) return static_cast<BYTE>(f * 4.5f);
  if (f >= 255.0f) return 255;
  return static_cast<BYTE>((1.099f * std::pow(f / 255.0f, 0.45f) - 0.099f) * 255.0f);
}

// Does no bounds checks: out needs width x channels bytes, and source must hold the full row.
void CImageRowConverter::Convert(const BYTE* source, UINT width, BYTE* out) {
  const UINT c = format_.channels;
  const UINT sb = format_.sourceBytes;
  for (UINT x = 0; x < width; ++x, out += c) {
    const BYTE* p = source + size_t(x) * sb;
    switch (format_.rule) {
      case kIndexed1:
      case kIndexed2:
      case kIndexed4:
      case kIndexed8: {
        const unsigned bits = format_.rule == kIndexed1 ? 1 : format_.rule == kIndexed2 ? 2 : format_.rule == kIndexed4 ? 4 : 8;
        const unsigned index = Packed(source, x, bits);
        // The test guards the palette read, also for an empty palette. An index out of range
        // leaves lastColor_ as it was, which before the first valid index is 0, transparent black.
        if (index < paletteCount_) lastColor_ = palette_[index];
        PutHost(out, lastColor_);
        break;
      }
      case kBlackWhite: out[0] = Packed(source, x, 1) ? 255 : 0; break;
      case kGrey2: out[0] = static_cast<BYTE>(Packed(source, x, 2) * 255 / 3); break;
      case kGrey4: out[0] = static_cast<BYTE>(Packed(source, x, 4) * 255 / 15); break;
      case kCopy: std::memcpy(out, p, c); break;
      case kHigh:
        // Samples are little-endian, so the high byte is the second of each pair: 0x1234 is stored
        // as 34 12 and gives 0x12.
        for (UINT i = 0; i < c; ++i) out[i] = p[2 * i + 1];
        break;
      case kBgr555: {
        const unsigned v = U16(p);
        // Scales 31 to exactly 255; a field of 1 gives 8. Green in the 565 layout has 6 bits and
        // so divides by 63.
        out[0] = static_cast<BYTE>((v >> 10 & 31) * 255 / 31);
        out[1] = static_cast<BYTE>((v >> 5 & 31) * 255 / 31);
        out[2] = static_cast<BYTE>((v & 31) * 255 / 31);
        break;
      }
      case kBgr565: {
        const unsigned v = U16(p);
        out[0] = static_cast<BYTE>((v >> 11 & 31) * 255 / 31);
        out[1] = static_cast<BYTE>((v >> 5 & 63) * 255 / 63);
        out[2] = static_cast<BYTE>((v & 31) * 255 / 31);
        break;
      }
      case kBgr:
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        break;
      case kBgra:
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        out[3] = p[3];
        break;
      case kPbgra: Unpremultiply(out, p[2], p[1], p[0], p[3]); break;
      case kPrgbaHigh: Unpremultiply(out, p[1], p[3], p[5], p[7]); break;
      case kBgr101010: {
        const uint32_t v = U32(p);
        // Each field is 10 bits wide and loses its low two; the cast to a byte removes the
        // neighbouring bits above it.
        out[0] = static_cast<BYTE>(v >> 22);
        out[1] = static_cast<BYTE>(v >> 12);
        out[2] = static_cast<BYTE>(v >> 2);
        break;
      }
      case kFloat:
        for (UINT i = 0; i < c; ++i) out[i] = TransferSample(F32(p + 4 * i));
        break;
      case kPrgbaFloat: {
        const float a = F32(p + 12);
        const unsigned alpha = TransferSample(a);
        // An alpha that comes out as 0 is transparent too (no division by 0).
        if (!(a > 0.0f) || alpha == 0) {
          out[0] = out[1] = out[2] = 255;
          out[3] = 0;
          break;
        }
        // Un-premultiplies after the curve, on 8-bit values: colour 0.25 gives 124 and alpha 0.5
        // gives 179, so the sample is 124 x 255 / 179 = 176.
        for (UINT i = 0; i < 3; ++i)
          out[i] = static_cast<BYTE>(std::min(255u, TransferSample(F32(p + 4 * i)) * 255u / alpha));
        out[3] = static_cast<BYTE>(alpha);
        break;
      }
      case kFixed16:
        for (UINT i = 0; i < c; ++i) {
          const int16_t v = static_cast<int16_t>(U16(p + 2 * i));
          // 8191 stands for 1.0, and larger values saturate at 255 in TransferSample.
          out[i] = v < 0 ? 0 : TransferSample(static_cast<float>(v) / 8191.0f);
        }
        break;
      case kFixed32:
        for (UINT i = 0; i < c; ++i) {
          const int32_t v = static_cast<int32_t>(U32(p + 4 * i));
          out[i] = v < 0 ? 0 : TransferSample(static_cast<float>(v) / 16777215.0f);
        }
        break;
      case kHalf:
        for (UINT i = 0; i < c; ++i) out[i] = HalfSample(p[2 * i], p[2 * i + 1]);
        break;
      case kRgbe:
        // The three colours share the exponent in the fourth byte; an exponent of 0 makes the
        // pixel black.
        for (UINT i = 0; i < 3; ++i) out[i] = RgbeSample(p[i], p[3]);
        break;
    }
  }
}

namespace {

void Put16(BYTE* p, unsigned v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
void PutBig32(BYTE* p, uint32_t v) {
  p[0] = static_cast<BYTE>(v >> 24);
  p[1] = static_cast<BYTE>(v >> 16);
  p[2] = static_cast<BYTE>(v >> 8);
  p[3] = static_cast<BYTE>(v);
}

// Integer part and fraction x 65536 of a resolution, clamped to 0..65535.
void SplitDpi(double dpi, unsigned* whole, unsigned* fraction) {
  // Written as a negated comparison so that NaN becomes 0 along with negative values. The cap
  // below keeps the integer part within 16 bits; at the cap the fraction is 0. A resolution of
  // 72.5 splits into 72 and 32768.
  if (!(dpi > 0.0)) dpi = 0.0;
  if (dpi >= 65535.0) dpi = 65535.0;
  *whole = static_cast<unsigned>(dpi);
  *fraction = static_cast<unsigned>((dpi - *whole) * 65536.0);
}

}  // namespace

void WriteImageBlockHeader(BYTE* block, UINT width, UINT height, double dpiX, double dpiY,
                           const ImagePixelFormat& format) {
  // Clears first, so that bytes not written below are zero, including the second bytes of the 6
  // and 28 fields and all the profile fields.
  std::memset(block, 0, kImageBlockHeaderBytes);
  std::memcpy(block, "TITN", 4);
  block[4] = 6;
  block[6] = 28;
  // Only the low 16 bits are kept: a side of 65536 would be stored as 0, so callers must respect
  // kImageBlockMaxSide.
  Put16(block + 8, width & 0xFFFF);
  Put16(block + 10, height & 0xFFFF);
  // Only the horizontal value is tested: 0 x 150 becomes 96 x 96, but 600 x 0 stays as it is.
  if (dpiX == 0.0) dpiX = dpiY = 96.0;
  unsigned wholeX, fracX, wholeY, fracY;
  SplitDpi(dpiX, &wholeX, &fracX);
  SplitDpi(dpiY, &wholeY, &fracY);
  Put16(block + 12, wholeX);
  Put16(block + 14, wholeY);
  block[16] = format.channels;
  block[17] = format.colorType;
  block[20] = 1;
  block[21] = 0x31;
  Put16(block + 32, fracX);
  Put16(block + 34, fracY);
}

// Call it after WriteImageBlockHeader, whose clearing would wipe these fields. Unlike the 16-bit
// fields, offset and length are stored high byte first.
void SetImageBlockProfile(BYTE* block, uint32_t offset, uint32_t length) {
  block[23] = 2;
  PutBig32(block + 24, offset);
  PutBig32(block + 28, length);
}
