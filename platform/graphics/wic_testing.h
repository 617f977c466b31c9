// Test images written in memory with the codec libraries themselves, so that
// decoding tests need no files: PNG, JPEG and TIFF in the layouts the tests
// name. Header-only, for the platform and filter tests.
#pragma once

#include <png.h>
#include <zlib.h>
#include <tiffio.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace wic_testing {

struct PngFixture {
  uint32_t width = 1, height = 1;
  int colorType = PNG_COLOR_TYPE_GRAY;
  int bitDepth = 8;
  std::string rows;                       // raw PNG rows (big-endian 16-bit samples), height x rowbytes
  std::vector<png_color> palette;         // PLTE
  std::vector<png_byte> paletteAlpha;     // tRNS of a palette image
  std::string profile;                    // iCCP
  uint32_t ppmX = 0, ppmY = 0;            // pHYs, pixels per metre
};

inline void PngWrite(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
inline void PngFlush(png_structp) {}

inline std::string WritePng(const PngFixture& s) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::string();
  }
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  png_set_check_for_invalid_index(png, 0);  // indices past the palette are test cases
  png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  if (!s.paletteAlpha.empty())
    png_set_tRNS(png, info, s.paletteAlpha.data(), static_cast<int>(s.paletteAlpha.size()), nullptr);
  if (!s.profile.empty())
    png_set_iCCP(png, info, "test", PNG_COMPRESSION_TYPE_BASE, reinterpret_cast<png_const_bytep>(s.profile.data()),
                 static_cast<png_uint_32>(s.profile.size()));
  if (s.ppmX) png_set_pHYs(png, info, s.ppmX, s.ppmY, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  const size_t rowBytes = s.rows.size() / s.height;
  for (uint32_t y = 0; y < s.height; ++y)
    png_write_row(png, reinterpret_cast<png_const_bytep>(s.rows.data() + y * rowBytes));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct JpegFixture {
  uint32_t width = 1, height = 1;
  int components = 3;             // 1 grey, 3 RGB, 4 CMYK
  std::string samples;            // interleaved, height x width x components
  int densityUnit = 1;            // 0 none, 1 per inch, 2 per cm
  int densityX = 72, densityY = 72;
  std::string profile;            // APP2 ICC
};

inline std::string WriteJpeg(const JpegFixture& s) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  jpeg_mem_dest(&c, &mem, &memSize);
  c.image_width = s.width;
  c.image_height = s.height;
  c.input_components = s.components;
  c.in_color_space = s.components == 1 ? JCS_GRAYSCALE : s.components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  c.write_JFIF_header = TRUE;
  c.density_unit = static_cast<UINT8>(s.densityUnit);
  c.X_density = static_cast<UINT16>(s.densityX);
  c.Y_density = static_cast<UINT16>(s.densityY);
  jpeg_start_compress(&c, TRUE);
  if (!s.profile.empty())
    jpeg_write_icc_profile(&c, reinterpret_cast<const JOCTET*>(s.profile.data()), static_cast<unsigned>(s.profile.size()));
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<char*>(s.samples.data())) +
                   size_t(c.next_scanline) * s.width * s.components;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<const char*>(mem), memSize);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

struct TiffFixture {
  uint32_t width = 1, height = 1;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t bits = 8;
  uint16_t samples = 1;
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  int extra = -1;                  // EXTRASAMPLE_* of one extra sample, -1 none
  int inkSet = -1;                 // INKSET_*, -1 not written
  std::string rows;                // raw scanlines in host order
  std::vector<uint16_t> colormap;  // red, green, blue (3 x 2^bits)
  std::string profile;
  float resX = 0, resY = 0;
  uint16_t resUnit = RESUNIT_INCH;
  uint32_t tileSide = 0;           // tiles of tileSide x tileSide (a multiple of 16); 0: strips
};

struct TiffSink {
  std::string bytes;
  toff_t at = 0;
};
inline tmsize_t TiffRead(thandle_t h, void* out, tmsize_t n) {
  auto* s = static_cast<TiffSink*>(h);
  const size_t k = s->at < s->bytes.size() ? std::min<size_t>(n, s->bytes.size() - s->at) : 0;
  std::memcpy(out, s->bytes.data() + s->at, k);
  s->at += k;
  return static_cast<tmsize_t>(k);
}
inline tmsize_t TiffWriteProc(thandle_t h, void* data, tmsize_t n) {
  auto* s = static_cast<TiffSink*>(h);
  if (s->bytes.size() < s->at + n) s->bytes.resize(s->at + n);
  std::memcpy(&s->bytes[s->at], data, n);
  s->at += n;
  return n;
}
inline toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<TiffSink*>(h);
  s->at = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->at : s->bytes.size()) + off;
  return s->at;
}
inline int TiffClose(thandle_t) { return 0; }
inline toff_t TiffSize(thandle_t h) { return static_cast<TiffSink*>(h)->bytes.size(); }

inline std::string WriteTiff(const TiffFixture& s) {
  TiffSink sink;
  TIFF* t = TIFFClientOpen("test", "w", &sink, TiffRead, TiffWriteProc, TiffSeek, TiffClose, TiffSize, nullptr, nullptr);
  if (!t) return std::string();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.samples);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, s.sampleFormat);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2u);
  if (s.extra >= 0) {
    const uint16_t type = static_cast<uint16_t>(s.extra);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &type);
  }
  if (s.inkSet >= 0) TIFFSetField(t, TIFFTAG_INKSET, static_cast<uint16_t>(s.inkSet));
  if (s.inkSet == INKSET_MULTIINK && s.extra < 0) TIFFSetField(t, TIFFTAG_NUMBEROFINKS, s.samples);
  if (!s.colormap.empty()) {
    const size_t n = s.colormap.size() / 3;
    TIFFSetField(t, TIFFTAG_COLORMAP, s.colormap.data(), s.colormap.data() + n, s.colormap.data() + 2 * n);
  }
  if (!s.profile.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(s.profile.size()), s.profile.data());
  if (s.resX > 0) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, s.resX);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, s.resY);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, s.resUnit);
  }
  const size_t rowBytes = s.rows.size() / s.height;
  if (s.tileSide) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tileSide);
    TIFFSetField(t, TIFFTAG_TILELENGTH, s.tileSide);
    const size_t bitsPerPixel = size_t(s.bits) * s.samples;
    const size_t tileRow = s.tileSide * bitsPerPixel / 8;
    std::vector<char> tile(tileRow * s.tileSide);
    for (uint32_t y0 = 0; y0 < s.height; y0 += s.tileSide)
      for (uint32_t x0 = 0; x0 < s.width; x0 += s.tileSide) {
        std::fill(tile.begin(), tile.end(), 0);
        const size_t at = x0 * bitsPerPixel / 8;
        for (uint32_t r = 0; r < s.tileSide && y0 + r < s.height; ++r)
          std::memcpy(&tile[r * tileRow], s.rows.data() + (y0 + r) * rowBytes + at, std::min(tileRow, rowBytes - at));
        TIFFWriteTile(t, tile.data(), x0, y0, 0, 0);
      }
  } else {
    for (uint32_t y = 0; y < s.height; ++y)
      TIFFWriteScanline(t, const_cast<char*>(s.rows.data() + y * rowBytes), y, 0);
  }
  TIFFClose(t);
  return sink.bytes;
}

// An ICC profile header without tags (not a usable profile: the size, the
// version, "acsp", the D50 illuminant and `colorSpace`, e.g. "CMYK"),
// enough to follow through a decoder.
inline std::string FakeProfile(const char* colorSpace, size_t size = 200) {
  std::string p(size, '\0');
  p[0] = static_cast<char>(size >> 24);
  p[1] = static_cast<char>(size >> 16);
  p[2] = static_cast<char>(size >> 8);
  p[3] = static_cast<char>(size);
  p[8] = 2;  // version 2.1
  p[9] = 0x10;
  std::memcpy(&p[12], "mntr", 4);
  std::memcpy(&p[16], colorSpace, 4);
  std::memcpy(&p[20], "XYZ ", 4);
  std::memcpy(&p[36], "acsp", 4);
  const unsigned char d50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};  // PCS illuminant
  std::memcpy(&p[68], d50, 12);
  for (size_t i = 132; i < size; ++i) p[i] = static_cast<char>(i * 7);  // no tags
  return p;
}

// Bytes from their values (0..255).
inline std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// A PNG `w` pixels wide of the colour type and bit depth, with the raw rows
// `rows` (one row high unless height is set after).
inline PngFixture Png(int type, int depth, uint32_t w, std::string rows) {
  PngFixture s;
  s.width = w;
  s.colorType = type;
  s.bitDepth = depth;
  s.rows = std::move(rows);
  return s;
}

// A TIFF two pixels wide in strips, with the raw rows `rows` (one row high
// unless height is set after) and one extra sample of kind `extra`
// (EXTRASAMPLE_*, -1 none).
inline TiffFixture Tiff(uint16_t photometric, uint16_t bits, uint16_t samples, std::string rows, int extra = -1) {
  TiffFixture s;
  s.width = 2;
  s.photometric = photometric;
  s.bits = bits;
  s.samples = samples;
  s.rows = std::move(rows);
  s.extra = extra;
  return s;
}

// `png` with its header made to state another size (the header's CRC made
// to match), for the decoders' size checks.
inline std::string PngWithHeaderSize(std::string png, uint32_t width, uint32_t height) {
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
  }
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  return png;
}

}  // namespace wic_testing
