/*
 * Renders each printed sheet at preview resolution and saves it as a PNG. StartSheet turns the
 * paper size into pixels and opens a sheet on device_, the caller then draws through device(), and
 * WriteSheet renders what was drawn into a cairo image and streams that to a file. WriteSheet also
 * ends the sheet on device_, so each StartSheet is paired with one WriteSheet.
 */
#include "maker/draw/raster_preview.h"

#include <cairo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace xpsdraw {
namespace {

// write may take fewer bytes than asked, so the loop goes on from where it stopped and retries
// after a signal. A result of 0 counts as an error, since retrying it could loop without end.
cairo_status_t WriteToFd(void* closure, const unsigned char* data, unsigned int length) {
  const int fd = *static_cast<int*>(closure);
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return CAIRO_STATUS_WRITE_ERROR;
    data += n;
    length -= static_cast<unsigned int>(n);
  }
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string SheetPreview::FileName(uint32_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "sheet-%04u.png", number);
  return name;
}

// Micrometres become inches, then whole pixels: 210000 at 96 dpi is 793.7, rounded to 794.
bool SheetPreview::StartSheet(int32_t widthMicrons, int32_t heightMicrons) {
  const int w = int(std::lround(widthMicrons / 25400.0 * dpi_)), h = int(std::lround(heightMicrons / 25400.0 * dpi_));
  return device_.StartSheet(w, h, dpi_, dpi_);
}

bool SheetPreview::WriteSheet(uint32_t number, std::string* fault) {
  const std::string path = folder_ + "/" + FileName(number);
  const int w = device_.OutputWidth(0, 1), h = device_.OutputHeight(0, 1);
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  bool ok = cairo_surface_status(image) == CAIRO_STATUS_SUCCESS;
  if (ok) {
    unsigned char* data = cairo_image_surface_get_data(image);
    const size_t stride = size_t(cairo_image_surface_get_stride(image));
    // The sheet arrives in bands of `count` rows from row y. Rows are copied singly because the
    // two strides can differ; RGB24 still takes four bytes a pixel.
    ok = device_.RenderSheet(0, 1, [&](int y, int count, const uint32_t* rows, size_t rowStride) {
      for (int i = 0; i < count; ++i)
        std::memcpy(data + size_t(y + i) * stride, reinterpret_cast<const unsigned char*>(rows) + i * rowStride,
                    size_t(w) * 4);
      return true;
    });
    cairo_surface_mark_dirty(image);
  }
  // Runs before the failure check, so the device's sheet is ended on both outcomes.
  device_.EndSheet();
  if (!ok) {
    cairo_surface_destroy(image);
    *fault = path + ": the sheet could not be rendered";
    return false;
  }
  // Not through a link someone left in the folder.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *fault = path + ": " + std::strerror(errno);
    cairo_surface_destroy(image);
    return false;
  }
  const cairo_status_t status = cairo_surface_write_to_png_stream(image, WriteToFd, &fd);
  cairo_surface_destroy(image);
  const int error = errno;
  if (close(fd) != 0 || status != CAIRO_STATUS_SUCCESS) {
    *fault = path + ": " + (status != CAIRO_STATUS_SUCCESS ? std::strerror(error) : std::strerror(errno));
    // A partly written PNG must not stay behind and pass for a finished preview.
    unlink(path.c_str());
    return false;
  }
  return true;
}

}  // namespace xpsdraw
