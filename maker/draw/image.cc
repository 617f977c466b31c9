/*
 * Checks an image block's header against its size, then converts the samples row by row into the
 * pixels of an Image. Plain grey is copied as it is. Other types first become a row of RGB,
 * through lcms2 when a fitting profile exists and by simple arithmetic otherwise, and are then
 * packed with their alpha. All checks come before the first write to `out`, so a rejected block
 * leaves it untouched.
 */
#include "maker/draw/image.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>

namespace xpsdraw {
namespace {

constexpr size_t kHeader = 512;

// The header mixes byte orders: the profile's offset and length are big-endian, the size and
// resolution fields little-endian.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint32_t Le16(const uint8_t* p) { return p[0] | p[1] << 8; }

// Adding 127 rounds to the nearest value, and alpha 255 gives `c` back unchanged.
inline uint8_t Premultiply(uint8_t c, uint8_t a) { return static_cast<uint8_t>((c * a + 127) / 255); }

inline uint32_t Pack(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return uint32_t(a) << 24 | uint32_t(Premultiply(r, a)) << 16 | uint32_t(Premultiply(g, a)) << 8 | Premultiply(b, a);
}

// Ink amounts to sRGB without a profile.
inline void InkToRgb(const uint8_t* cmyk, uint8_t* rgb) {
  // Black scales what the other inks leave: cyan 55 with black 55 gives red 200 * 200 / 255 = 156.
  const int k = 255 - cmyk[3];
  for (int i = 0; i < 3; ++i) rgb[i] = static_cast<uint8_t>((255 - cmyk[i]) * k / 255);
}

// An lcms2 transform from a profile's colour space (8 bits, `channels`
// samples) to sRGB; empty when the profile cannot serve.
class ProfileTransform {
 public:
  // A failure at any step leaves `transform_` null; the caller tests ok() and converts without the
  // profile.
  ProfileTransform(const std::vector<uint8_t>& profile, int channels) {
    if (profile.empty()) return;
    cmsHPROFILE in = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    if (!in) return;
    const cmsUInt32Number format = cmsFormatterForColorspaceOfProfile(in, 1, FALSE);
    // The transform reads as many samples a pixel as the profile's colour space has, so a
    // different count would misread the row buffer.
    if (format && static_cast<int>(T_CHANNELS(format)) == channels) {
      cmsHPROFILE srgb = cmsCreate_sRGBProfile();
      transform_ = cmsCreateTransform(in, format, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
      cmsCloseProfile(srgb);
    }
    cmsCloseProfile(in);
  }
  ~ProfileTransform() {
    if (transform_) cmsDeleteTransform(transform_);
  }
  bool ok() const { return transform_ != nullptr; }
  void Row(const uint8_t* in, uint8_t* rgb, uint32_t pixels) { cmsDoTransform(transform_, in, rgb, pixels); }

 private:
  cmsHTRANSFORM transform_ = nullptr;
};

}  // namespace

bool ImageFromBlock(const uint8_t* block, size_t size, const std::vector<uint8_t>& profileOverride, Image* out,
                    std::string* why) {
  // The length test comes first because every header read below relies on these 512 bytes.
  if (size < kHeader || std::memcmp(block, "TITN", 4) != 0) {
    *why = "the image block has no valid header";
    return false;
  }
  const uint32_t width = Le16(block + 8), height = Le16(block + 10);
  const int channels = block[16], type = block[17];
  // 64 bits are needed: 65535 * 65535 * 8 does not fit in 32.
  const uint64_t samples = uint64_t(width) * height * channels;
  if (width == 0 || height == 0 || channels < 1 || channels > 8 || kHeader + samples > size) {
    *why = "the image block's size disagrees with its header";
    return false;
  }
  std::vector<uint8_t> ownProfile;
  if (block[23] == 2) {
    const uint64_t offset = Be32(block + 24), length = Be32(block + 28);
    // A profile that overlaps the samples or runs past the block is ignored, and the image is
    // still drawn.
    if (offset >= kHeader + samples && offset + length <= size) ownProfile.assign(block + offset, block + offset + length);
  }
  const std::vector<uint8_t>& profile = profileOverride.empty() ? ownProfile : profileOverride;

  // Colour and alpha channels of each type.
  bool alpha = false;
  // `colour` counts the samples without alpha; alpha, where present, is the last sample of a
  // pixel.
  int colour = channels;
  switch (type) {
    case 0: break;                              // grey
    case 8: alpha = true; colour = 1; break;    // grey + alpha
    case 1: break;                              // RGB
    case 9: alpha = true; colour = 3; break;    // RGBA
    case 2: break;                              // CMYK
    case 10: alpha = true; colour = 4; break;   // CMYK + alpha
    case 5: break;                              // n channels
    case 13: alpha = true; colour = channels - 1; break;
    default:
      *why = "the image block has an unknown colour type " + std::to_string(type);
      return false;
  }
  if (colour < 1 || (type == 0 && channels != 1) || (type == 8 && channels != 2) || (type == 1 && channels != 3) ||
      (type == 9 && channels != 4) || (type == 2 && channels != 4) || (type == 10 && channels != 5)) {
    *why = "the image block's channels disagree with its colour type";
    return false;
  }

  out->width = width;
  out->height = height;
  // Whole dots per inch plus a fraction in 65536ths: 96 and 32768 make 96.5.
  out->dpiX = Le16(block + 12) + Le16(block + 32) / 65536.0;
  out->dpiY = Le16(block + 14) + Le16(block + 34) / 65536.0;
  if (!(out->dpiX > 0)) out->dpiX = 96;
  if (!(out->dpiY > 0)) out->dpiY = 96;
  const uint8_t* src = block + kHeader;

  // Grey without alpha stays grey (8 bits a pixel, rows of 4-byte multiples).
  if (type == 0) {
    out->grey = true;
    out->opaque = true;
    // Rounds up to a multiple of four, so width 5 gives 8. Source rows have no padding and must be
    // copied one by one.
    out->stride = (width + 3) & ~3u;
    out->pixels.assign(size_t(out->stride) * height, 0);
    for (uint32_t y = 0; y < height; ++y) std::memcpy(&out->pixels[size_t(y) * out->stride], src + size_t(y) * width, width);
    return true;
  }

  out->grey = false;
  out->stride = width * 4;
  out->pixels.resize(size_t(out->stride) * height);
  // Grey with alpha is given no profile, so its grey value is copied straight to R, G and B.
  ProfileTransform transform(type == 8 ? std::vector<uint8_t>() : profile, colour);
  std::vector<uint8_t> colourRow(transform.ok() ? size_t(width) * colour : 0), rgbRow(size_t(width) * 3);
  bool opaque = true;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = src + size_t(y) * width * channels;
    uint8_t* rgb = rgbRow.data();
    if (transform.ok()) {
      // Squeezes out the alpha samples, since the transform expects colour samples packed
      // together.
      for (uint32_t x = 0; x < width; ++x) std::memcpy(&colourRow[size_t(x) * colour], row + size_t(x) * channels, colour);
      transform.Row(colourRow.data(), rgb, width);
    } else {
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* p = row + size_t(x) * channels;
        uint8_t* q = rgb + size_t(x) * 3;
        if (colour == 1 || colour == 2) {
          q[0] = q[1] = q[2] = p[0];
        } else if (type == 1 || type == 9 || colour == 3) {
          q[0] = p[0], q[1] = p[1], q[2] = p[2];
        } else {
          InkToRgb(p, q);  // CMYK, or the first four of n channels
        }
      }
    }
    uint32_t* dst = reinterpret_cast<uint32_t*>(&out->pixels[size_t(y) * out->stride]);
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t a = alpha ? row[size_t(x) * channels + channels - 1] : 255;
      // One pixel that is not fully opaque clears the flag for the whole image.
      if (a != 255) opaque = false;
      dst[x] = Pack(rgb[x * 3], rgb[x * 3 + 1], rgb[x * 3 + 2], a);
    }
  }
  out->opaque = opaque;
  return true;
}

Color ImagePixel(const Image& image, uint32_t x, uint32_t y) {
  if (image.grey) {
    const float v = image.pixels[size_t(y) * image.stride + x] / 255.0f;
    return {v, v, v, 1};
  }
  uint32_t p;
  std::memcpy(&p, &image.pixels[size_t(y) * image.stride + size_t(x) * 4], 4);
  const float a = (p >> 24) / 255.0f;
  // Avoids dividing by zero. Elsewhere the division undoes the premultiplication only roughly, as
  // the stored values were rounded: 200 at alpha 128 is stored as 100 and reads back as about 199.
  if (a == 0) return {0, 0, 0, 0};
  return {((p >> 16) & 255) / 255.0f / a, ((p >> 8) & 255) / 255.0f / a, (p & 255) / 255.0f / a, a};
}

}  // namespace xpsdraw
