// JPEG frames through libjpeg-turbo: grey as 8bppGray, colour as 24bppBGR,
// four-component images as 32bppCMYK (Adobe CMYK files, which store the
// inks inverted, are turned back to ink amounts). The JFIF density gives the
// resolution; the ICC profile is put together from its APP2 markers.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/graphics/wic_image.h"

namespace wic {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
  bool started;    // the header was read
  bool truncated;  // the data ended before the last scan did
};

void OnError(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
  longjmp(e->jump, 1);
}
void OnMessage(j_common_ptr) {}
void OnEmit(j_common_ptr cinfo, int level) {
  auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level < 0 && e->base.msg_code == JWRN_JPEG_EOF) e->truncated = true;
}

struct Guard {
  jpeg_decompress_struct cinfo{};
  bool created = false;
  JOCTET* profile = nullptr;
  ~Guard() {
    if (created) jpeg_destroy_decompress(&cinfo);
    std::free(profile);
  }
};

// Everything that may long-jump lives here, with no object to destroy.
HRESULT Decode(Guard* g, ErrorManager* err, const BYTE* data, size_t size, DecodedImage* image) {
  g->cinfo.err = jpeg_std_error(&err->base);
  err->base.error_exit = OnError;
  err->base.output_message = OnMessage;
  err->base.emit_message = OnEmit;
  err->started = false;
  err->truncated = false;
  if (setjmp(err->jump)) return err->started ? WINCODEC_ERR_BADIMAGE : WINCODEC_ERR_BADHEADER;
  jpeg_create_decompress(&g->cinfo);
  g->created = true;
  jpeg_mem_src(&g->cinfo, data, static_cast<unsigned long>(size));
  jpeg_save_markers(&g->cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&g->cinfo, TRUE);
  WICPixelFormatGUID format;
  switch (g->cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      g->cinfo.out_color_space = JCS_GRAYSCALE;
      format = GUID_WICPixelFormat8bppGray;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      g->cinfo.out_color_space = JCS_CMYK;
      format = GUID_WICPixelFormat32bppCMYK;
      break;
    default:
      g->cinfo.out_color_space = JCS_EXT_BGR;
      format = GUID_WICPixelFormat24bppBGR;
      break;
  }
  jpeg_calc_output_dimensions(&g->cinfo);
  HRESULT hr = AllocatePixels(image, g->cinfo.output_width, g->cinfo.output_height, format);
  if (FAILED(hr)) return hr;
  if (size_t(g->cinfo.output_width) * g->cinfo.output_components != image->stride)
    return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  if (g->cinfo.saw_JFIF_marker && g->cinfo.X_density && g->cinfo.Y_density) {
    const double perInch = g->cinfo.density_unit == 1 ? 1.0 : g->cinfo.density_unit == 2 ? 2.54 : 0.0;
    image->dpiX = g->cinfo.X_density * perInch;
    image->dpiY = g->cinfo.Y_density * perInch;
  }
  unsigned int profileLength = 0;
  if (jpeg_read_icc_profile(&g->cinfo, &g->profile, &profileLength) && g->profile && profileLength)
    image->profile.assign(g->profile, g->profile + profileLength);
  err->started = true;
  jpeg_start_decompress(&g->cinfo);
  while (g->cinfo.output_scanline < g->cinfo.output_height) {
    JSAMPROW row = image->pixels.data() + size_t(g->cinfo.output_scanline) * image->stride;
    // Data that ends early gives a warning and grey rows: refused.
    if (jpeg_read_scanlines(&g->cinfo, &row, 1) != 1 || err->truncated) return WINCODEC_ERR_BADIMAGE;
  }
  if (format == GUID_WICPixelFormat32bppCMYK && g->cinfo.saw_Adobe_marker)
    for (BYTE& b : image->pixels) b = static_cast<BYTE>(255 - b);
  jpeg_finish_decompress(&g->cinfo);
  return err->truncated ? WINCODEC_ERR_BADIMAGE : S_OK;
}

}  // namespace

bool IsJpeg(const BYTE* data, size_t size) { return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF; }

HRESULT DecodeJpeg(const BYTE* data, size_t size, DecodedImage* image) {
  Guard g;
  ErrorManager err;
  return Decode(&g, &err, data, size, image);
}

}  // namespace wic
