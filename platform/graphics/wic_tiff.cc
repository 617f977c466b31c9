// TIFF frames through libtiff (the first image of the file, in strips or
// tiles, with interleaved samples), in the image's own format: bilevel and grey of 1 to
// 16 bits (min-is-white turned to min-is-black), palettes, RGB and RGBA of 8
// and 16 bits (BGR order at 8 bits with alpha), CMYK and CMYK + alpha of 8
// and 16 bits, other inks as n-channel formats of 3 to 8 channels with or
// without alpha, and grey, RGB and RGBA in 32-bit float or 16-bit half
// (RGB float padded to four floats). Samples are kept little-endian.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/graphics/wic_image.h"

// libtiff swaps the samples of a file in the other byte order while reading, so the row code below
// copies bytes as they come. The frame is little-endian only because the host is.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "libtiff hands samples in host order");

namespace wic {
namespace {

// A read position over the caller's bytes, which are borrowed and must outlive the TIFF handle.
// `at` may lie past `size` after a seek; ReadProc deals with that.
struct Source {
  const BYTE* data;
  size_t size;
  toff_t at;
};

tmsize_t ReadProc(thandle_t h, void* out, tmsize_t n) {
  auto* s = static_cast<Source*>(h);
  // Testing the position first keeps `size - at` below from wrapping. With 100 bytes and `at` 90,
  // a request for 20 returns 10, and the next one returns 0.
  if (n < 0 || s->at >= s->size) return 0;
  const size_t k = std::min<size_t>(static_cast<size_t>(n), s->size - static_cast<size_t>(s->at));
  std::memcpy(out, s->data + s->at, k);
  s->at += k;
  return static_cast<tmsize_t>(k);
}
tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return 0; }
// `toff_t` is unsigned, so a backward seek arrives as a huge offset and the addition wraps to the
// right place: from 100, an offset of -4 gives 96. Positions past the end are accepted here, and
// reads there return nothing.
toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
  auto* s = static_cast<Source*>(h);
  toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->at : s->size;
  s->at = base + offset;
  return s->at;
}
// Nothing to release, as the bytes belong to the caller.
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<Source*>(h)->size; }
// Returning 1 tells libtiff that the message has been handled, so its global handlers stay silent
// too. Failures still reach DecodeTiff through the return values of the calls.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// How the rows of the file become rows of the frame.
enum class RowKind { kCopy, kInvert, kSwapRB, kPadRGBFloat };

struct Layout {
  WICPixelFormatGUID format;
  RowKind kind = RowKind::kCopy;
};

// Looks up the n-channel format for a count of colour channels, not counting alpha; null when
// there is none. The tables start at two channels, so 5 channels of 16 bits without alpha take
// `k16[3]`, the 80bpp format.
const WICPixelFormatGUID* ChannelFormat(int channels, bool alpha, bool wide) {
  static const WICPixelFormatGUID* const k8[] = {
      &GUID_WICPixelFormat24bppBGR /*unused*/, &GUID_WICPixelFormat24bpp3Channels, &GUID_WICPixelFormat32bpp4Channels,
      &GUID_WICPixelFormat40bpp5Channels, &GUID_WICPixelFormat48bpp6Channels, &GUID_WICPixelFormat56bpp7Channels,
      &GUID_WICPixelFormat64bpp8Channels};
  static const WICPixelFormatGUID* const k8a[] = {
      nullptr, &GUID_WICPixelFormat32bpp3ChannelsAlpha, &GUID_WICPixelFormat40bpp4ChannelsAlpha,
      &GUID_WICPixelFormat48bpp5ChannelsAlpha, &GUID_WICPixelFormat56bpp6ChannelsAlpha,
      &GUID_WICPixelFormat64bpp7ChannelsAlpha, &GUID_WICPixelFormat72bpp8ChannelsAlpha};
  static const WICPixelFormatGUID* const k16[] = {
      nullptr, &GUID_WICPixelFormat48bpp3Channels, &GUID_WICPixelFormat64bpp4Channels,
      &GUID_WICPixelFormat80bpp5Channels, &GUID_WICPixelFormat96bpp6Channels, &GUID_WICPixelFormat112bpp7Channels,
      &GUID_WICPixelFormat128bpp8Channels};
  static const WICPixelFormatGUID* const k16a[] = {
      nullptr, &GUID_WICPixelFormat64bpp3ChannelsAlpha, &GUID_WICPixelFormat80bpp4ChannelsAlpha,
      &GUID_WICPixelFormat96bpp5ChannelsAlpha, &GUID_WICPixelFormat112bpp6ChannelsAlpha,
      &GUID_WICPixelFormat128bpp7ChannelsAlpha, &GUID_WICPixelFormat144bpp8ChannelsAlpha};
  // Must come before the table lookup: it bounds the index to 1..6, so the placeholder in slot 0
  // of the tables is never returned.
  if (channels < 3 || channels > 8) return nullptr;
  const int i = channels - 2;
  return wide ? (alpha ? k16a[i] : k16[i]) : (alpha ? k8a[i] : k8[i]);
}

// The frame layout of the file's samples; false when not handled.
bool ChooseLayout(TIFF* tif, Layout* out) {
  uint16_t photometric = 0, bits = 1, spp = 1, sampleFormat = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  uint16_t inkSet = INKSET_CMYK, extraCount = 0;
  uint16_t* extraTypes = nullptr;
  // Photometric has no default in libtiff, so a file without it is refused. The tags below fall
  // back to their TIFF defaults when absent.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
  // With separate planes a scanline would hold one channel instead of whole pixels, which the row
  // conversion can't use. The last test leaves at least one colour sample.
  if (planar != PLANARCONFIG_CONTIG || extraCount > 1 || spp <= extraCount) return false;
  // libtiff counts four inks for any separated image and calls further
  // samples unspecified extras: with other inks than CMYK they are inks.
  if (photometric == PHOTOMETRIC_SEPARATED && inkSet != INKSET_CMYK && extraCount == 1 && extraTypes &&
      extraTypes[0] == EXTRASAMPLE_UNSPECIFIED)
    extraCount = 0;
  // Computed after the ink correction above, so that a fifth ink counts as a colour. An RGB file
  // with 4 samples and one extra gives 3 colours plus alpha.
  const int colours = spp - extraCount;
  const bool alpha = extraCount == 1;
  // Only associated alpha selects the premultiplied formats.
  const bool premultiplied = alpha && extraTypes && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
  const bool isFloat = sampleFormat == SAMPLEFORMAT_IEEEFP;
  if (isFloat ? (bits != 16 && bits != 32) : (sampleFormat != SAMPLEFORMAT_UINT)) return false;
  if (!isFloat && bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return false;
  const bool wide = bits == 16;
  // Fills in the layout and returns true, so that a case can choose a format and report success in
  // one expression.
  auto set = [&](const WICPixelFormatGUID& f, RowKind k = RowKind::kCopy) {
    out->format = f;
    out->kind = k;
    return true;
  };
  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE: {
      if (colours != 1 || alpha) return false;
      const RowKind k = photometric == PHOTOMETRIC_MINISWHITE && !isFloat ? RowKind::kInvert : RowKind::kCopy;
      if (isFloat) return bits == 32 ? set(GUID_WICPixelFormat32bppGrayFloat) : set(GUID_WICPixelFormat16bppGrayHalf);
      switch (bits) {
        case 1: return set(GUID_WICPixelFormatBlackWhite, k);
        case 2: return set(GUID_WICPixelFormat2bppGray, k);
        case 4: return set(GUID_WICPixelFormat4bppGray, k);
        case 8: return set(GUID_WICPixelFormat8bppGray, k);
        default: return set(GUID_WICPixelFormat16bppGray, k);
      }
    }
    // Palette indices stop at 8 bits. DecodeTiff recognises these four formats and then loads the
    // colour table.
    case PHOTOMETRIC_PALETTE:
      if (colours != 1 || alpha || isFloat) return false;
      switch (bits) {
        case 1: return set(GUID_WICPixelFormat1bppIndexed);
        case 2: return set(GUID_WICPixelFormat2bppIndexed);
        case 4: return set(GUID_WICPixelFormat4bppIndexed);
        case 8: return set(GUID_WICPixelFormat8bppIndexed);
        default: return false;
      }
    case PHOTOMETRIC_RGB:
      if (colours != 3) return false;
      // Three floats take 12 bytes in the file, but the frame's pixel takes 16, so opaque pixels
      // need padding. With alpha the file already has four floats and is copied.
      if (isFloat && bits == 32)
        return alpha ? set(premultiplied ? GUID_WICPixelFormat128bppPRGBAFloat : GUID_WICPixelFormat128bppRGBAFloat)
                     : set(GUID_WICPixelFormat128bppRGBFloat, RowKind::kPadRGBFloat);
      if (isFloat) return alpha ? set(GUID_WICPixelFormat64bppRGBAHalf) : set(GUID_WICPixelFormat48bppRGBHalf);
      // With alpha the frame formats are in BGR order, hence the swap; without alpha there is an
      // RGB format that matches the file.
      if (bits == 8)
        return alpha ? set(premultiplied ? GUID_WICPixelFormat32bppPBGRA : GUID_WICPixelFormat32bppBGRA, RowKind::kSwapRB)
                     : set(GUID_WICPixelFormat24bppRGB);
      if (bits == 16)
        return alpha ? set(premultiplied ? GUID_WICPixelFormat64bppPRGBA : GUID_WICPixelFormat64bppRGBA)
                     : set(GUID_WICPixelFormat48bppRGB);
      return false;
    case PHOTOMETRIC_SEPARATED: {
      if (isFloat || (bits != 8 && bits != 16)) return false;
      // Plain CMYK has formats of its own and is tried first. Other separated images go by channel
      // count: five 8-bit inks without alpha become 40bpp5Channels, and two inks are refused.
      if (inkSet == INKSET_CMYK && colours == 4)
        return alpha ? set(wide ? GUID_WICPixelFormat80bppCMYKAlpha : GUID_WICPixelFormat40bppCMYKAlpha)
                     : set(wide ? GUID_WICPixelFormat64bppCMYK : GUID_WICPixelFormat32bppCMYK);
      const WICPixelFormatGUID* f = ChannelFormat(colours, alpha, wide);
      return f ? set(*f) : false;
    }
    default:
      return false;
  }
}

// Turns one full file row into one frame row. `in` must hold `outBytes` bytes for copying and
// inverting, 4 per pixel for the swap and 12 per pixel for the padding; DecodeTiff checks the
// scanline size before it gets here.
void ConvertRow(RowKind kind, const BYTE* in, BYTE* out, size_t outBytes, UINT width) {
  switch (kind) {
    case RowKind::kCopy:
      std::memcpy(out, in, outBytes);
      return;
    case RowKind::kInvert:  // bytewise: 16-bit samples become 65535 - v as well
      // Flipping the bits gives maximum minus value at the integer depths handled here: a 2-bit 0
      // becomes 3, an 8-bit 10 becomes 245. Unused bits at the end of a sub-byte row flip too.
      for (size_t i = 0; i < outBytes; ++i) out[i] = static_cast<BYTE>(~in[i]);
      return;
    case RowKind::kSwapRB:
      for (UINT x = 0; x < width; ++x) {
        const BYTE* p = in + size_t(x) * 4;
        BYTE* q = out + size_t(x) * 4;
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
        q[3] = p[3];
      }
      return;
    case RowKind::kPadRGBFloat:
      for (UINT x = 0; x < width; ++x) {
        // Pixel 1 is read from bytes 12 to 23 and written to 16 to 27; the 1.0 then fills bytes 28
        // to 31.
        std::memcpy(out + size_t(x) * 16, in + size_t(x) * 12, 12);
        const float one = 1.0f;
        std::memcpy(out + size_t(x) * 16 + 12, &one, 4);
      }
      return;
  }
}

}  // namespace

// Checks the signature alone: the byte order mark, then 42 for classic TIFF or 43 for BigTIFF,
// stored in that byte order. The size test comes first so that short input is not read past its
// end.
bool IsTiff(const BYTE* data, size_t size) {
  return size >= 4 && ((data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0) ||
                       (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43)));
}

// Fixes the layout and allocates the frame first, then reads palette, resolution and profile, and
// the pixels last. A failure late on leaves `image` partly filled, so its contents count only on
// success.
HRESULT DecodeTiff(const BYTE* data, size_t size, DecodedImage* image) {
  Source source{data, size, 0};
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return E_OUTOFMEMORY;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), Quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), Quiet, nullptr);
  // Keeps a file that claims huge sizes from making libtiff allocate more than the frame limit in
  // one piece.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kWicMaxFrameBytes));
  // The "m" turns off memory mapping, for which no procedures are given. `tif` is declared after
  // `source`, so it closes while `source` still exists.
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("image", "rm", &source, ReadProc, WriteProc, SeekProc,
                                                          CloseProc, SizeProc, nullptr, nullptr, options.get()));
  if (!tif) return WINCODEC_ERR_BADHEADER;
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
    return WINCODEC_ERR_BADHEADER;
  Layout layout;
  if (!ChooseLayout(tif.get(), &layout)) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  HRESULT hr = AllocatePixels(image, width, height, layout.format);
  if (FAILED(hr)) return hr;
  const tmsize_t scanline = TIFFScanlineSize(tif.get());
  // The file row must be exactly as long as the conversion expects; the copies below rely on this
  // for their bounds. Padded float rows are the exception to matching the stride: 10 pixels are
  // 120 bytes in the file.
  const size_t expected = layout.kind == RowKind::kPadRGBFloat ? size_t(width) * 12 : image->stride;
  if (scanline <= 0 || static_cast<size_t>(scanline) != expected) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;

  if (layout.format == GUID_WICPixelFormat1bppIndexed || layout.format == GUID_WICPixelFormat2bppIndexed ||
      layout.format == GUID_WICPixelFormat4bppIndexed || layout.format == GUID_WICPixelFormat8bppIndexed) {
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr, bits = 1;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    if (!TIFFGetField(tif.get(), TIFFTAG_COLORMAP, &red, &green, &blue)) return WINCODEC_ERR_BADHEADER;
    // One entry for each possible index, 16 at 4 bits, which is also the length of libtiff's three
    // colour arrays.
    image->palette.resize(size_t(1) << bits);
    // The file's colours are 16-bit, and the high byte is kept: red 0x8000, green 0x4000 and blue
    // 0 give the opaque colour 0xFF804000.
    for (size_t i = 0; i < image->palette.size(); ++i)
      image->palette[i] = 0xFF000000u | WICColor(red[i] >> 8) << 16 | WICColor(green[i] >> 8) << 8 | (blue[i] >> 8);
  }
  float resX = 0, resY = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
  if (unit != RESUNIT_NONE && TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &resX) &&
      TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &resY) && resX > 0 && resY > 0) {
    // Converts dots per centimetre to dots per inch: 100 becomes 254. Without a usable resolution
    // the image's dpi values are left as they were.
    const double perInch = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    image->dpiX = resX * perInch;
    image->dpiY = resY * perInch;
  }
  uint32_t profileLength = 0;
  void* profile = nullptr;
  // The profile memory belongs to libtiff and goes away with the handle, so the bytes are copied.
  if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &profileLength, &profile) && profile && profileLength)
    image->profile.assign(static_cast<const BYTE*>(profile), static_cast<const BYTE*>(profile) + profileLength);

  // Scanline reads work on strips only. Rows are read from the top down because compressed strips
  // decode in sequence, and one unreadable row fails the whole image.
  if (!TIFFIsTiled(tif.get())) {
    std::vector<BYTE> row(static_cast<size_t>(scanline));
    for (uint32_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(tif.get(), row.data(), y, 0) < 0) return WINCODEC_ERR_BADIMAGE;
      ConvertRow(layout.kind, row.data(), image->pixels.data() + size_t(y) * image->stride, image->stride, width);
    }
    return S_OK;
  }
  // Tiles: a band of full rows, one tile row high, is put together from
  // the tiles across and converted row by row.
  uint32_t tileWidth = 0, tileLength = 0;
  // A zero length would divide by zero below and stall the band loop. Widths in multiples of 16
  // are what make the byte offsets of the tiles exact.
  if (!TIFFGetField(tif.get(), TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &tileLength) ||
      tileWidth == 0 || tileLength == 0 || tileWidth % 16 != 0)
    return WINCODEC_ERR_BADHEADER;
  const tmsize_t tileBytes = TIFFTileSize(tif.get());
  const tmsize_t tileRowBytes = TIFFTileRowSize(tif.get());
  const size_t lineBytes = static_cast<size_t>(scanline);
  // Every tile row copied below must lie inside the tile buffer, and the band must stay within the
  // frame limit. Dividing the limit avoids overflow in `lineBytes * tileLength`.
  if (tileBytes <= 0 || tileRowBytes <= 0 || uint64_t(tileRowBytes) * tileLength > uint64_t(tileBytes) ||
      lineBytes > kWicMaxFrameBytes / tileLength)
    return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
  uint16_t sampleBits = 1, samples = 1;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &sampleBits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  const uint64_t fileBits = uint64_t(sampleBits) * samples;
  std::vector<BYTE> tile(static_cast<size_t>(tileBytes)), band(lineBytes * tileLength);
  for (uint32_t y0 = 0; y0 < height; y0 += tileLength) {
    // The last band may be shorter than a tile: with a height of 20 and tiles of 16, the second
    // band has 4 rows.
    const uint32_t rows = std::min(tileLength, height - y0);
    for (uint32_t x0 = 0; x0 < width; x0 += tileWidth) {
      if (TIFFReadTile(tif.get(), tile.data(), x0, y0, 0, 0) < 0) return WINCODEC_ERR_BADIMAGE;
      // Tile columns start at multiples of 16 pixels: on a byte even for
      // sub-byte pixels.
      const size_t at = static_cast<size_t>(uint64_t(x0) * fileBits / 8);
      // Cuts off the padding of the rightmost tile. An 8-bit grey image 20 wide with 16-wide tiles
      // has its second tile at byte 16 and copies 4 bytes. The inner minimum keeps the subtraction
      // from wrapping.
      const size_t copy = std::min(static_cast<size_t>(tileRowBytes), lineBytes - std::min(at, lineBytes));
      for (uint32_t r = 0; r < rows; ++r) std::memcpy(&band[r * lineBytes + at], &tile[r * size_t(tileRowBytes)], copy);
    }
    // Conversion waits until the tiles across are all in place, since ConvertRow works on complete
    // rows.
    for (uint32_t r = 0; r < rows; ++r)
      ConvertRow(layout.kind, &band[r * lineBytes], image->pixels.data() + size_t(y0 + r) * image->stride,
                 image->stride, width);
  }
  return S_OK;
}

}  // namespace wic
