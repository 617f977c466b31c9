// The interface of an encoder module (the printer language of the output),
// named by "EncDllName64" and loaded by the printer-control library. One
// encoder object writes one output document: the job's printer data, or one
// spool file of a manual duplex job. Every call but Destroy returns 0 on
// success and a non-zero value on failure (the job then fails). Exported
// with C linkage as GetEncoderOps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/com.h"
#include "platform/pipeline/pipeline.h"
#include "platform/ptprovider/devmode.h"

namespace xpsdraw {
class Device;
}

extern "C" {
// Where the encoder's bytes go; write returns 0 on success.
struct EncoderSink {
  void* context;
  int32_t (*write)(void* context, const void* data, size_t size);
};

struct EncoderJob {
  const WCHAR* printerName;   // zero-terminated
  const WCHAR* documentName;  // zero-terminated
  uint32_t jobId;
};

// How one page is printed: its DEVMODE as applied, the page device values
// the converter was given, and what the printer-control library made of them.
struct EncoderPage {
  uint32_t number;            // 1-based, within this output document
  uint32_t jobPage;           // 1-based, within the job
  const DEVMODEW* devmode;    // the page's DEVMODE (null: none was set)
  uint32_t devmodeSize;
  BYTE deviceFlag;
  int32_t device[18];         // XpsSetPageDevice values, in call order
  int32_t deviceKnown;        // 1 when the converter set the page device
  // The paper as the page lies on it, micrometres (landscape: width > height).
  int32_t widthMicrons;
  int32_t heightMicrons;
  int32_t landscape;          // 1 for a landscape page
  int32_t rotationDegrees;    // device rotation: 0, 90, 180, 270
  int32_t resolutionX;        // dpi
  int32_t resolutionY;
  int32_t copies;
  int32_t duplex;             // DMDUP_*
  int32_t color;              // 1 colour, 0 grey
  int32_t bitsPerPixel;       // of one colour plane
  int32_t planes;
  int32_t blank;              // 1 for a blank back side the library added
};

struct EncoderOps {
  uint32_t version;  // 1
  // A new encoder writing to `sink` (copied); null when out of memory.
  void* (*Open)(const EncoderSink* sink, const EncoderJob* job);
  // The calls as the printer-control library received them (the trace
  // encoder records them; the others may ignore them).
  int32_t (*DevMode)(void* encoder, const DEVMODEW* devmode, uint32_t size);
  int32_t (*ResourceApi)(void* encoder, IFixedPage* page, int32_t fontData, int32_t iccData, int32_t imageData);
  int32_t (*BeginPage)(void* encoder, const EncoderPage* page);
  int32_t (*StartElement)(void* encoder, const char* name);
  // `wide` is the UTF-16 value of "UnicodeString" (`value` null then).
  int32_t (*Attribute)(void* encoder, const char* name, const char* value, const WCHAR* wide);
  // `name` null: the element started last had no children.
  int32_t (*EndElement)(void* encoder, const char* name);
  int32_t (*EndPage)(void* encoder);
  // The document is complete: the trailer is written.
  int32_t (*Close)(void* encoder);
  void (*Destroy)(void* encoder);
  // A resource the converter fetched through the filter's callbacks: `kind`
  // "font", "profile" or "image", the part name, whether the callback
  // succeeded, the byte count it returned and their CRC-32. May be null.
  int32_t (*Resource)(void* encoder, const char* kind, const char* name, int32_t ok, uint32_t size,
                      uint32_t checksum);
  // The device the converter draws the open page on (maker/draw/device.h),
  // borrowed from the encoder, valid from BeginPage to EndPage. A null entry
  // or a null result: the encoder draws nothing (the trace encoder).
  xpsdraw::Device* (*PageDevice)(void* encoder);
};

typedef const EncoderOps* (*PFN_GetEncoderOps)();
}
