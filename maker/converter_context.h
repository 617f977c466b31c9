// The converter context: the job-long state of the printer-control library
// that the converter library works on. The converter is loaded for a page
// and unloaded after it, so whatever must outlive a page (the encoder, the
// page being built, and later decoded fonts and images) lives behind this
// record, which the printer-control library owns for the whole job. Plain C
// data: the two libraries are built apart. While a page is being drawn the
// converter sends the element calls on (for encoders that record them) and
// draws through the page device; then the printer-control library does not
// fetch resources itself.
#pragma once

#include <cstdint>

#include "platform/com/com.h"
#include "platform/pipeline/pipeline.h"

constexpr uint32_t kConverterContextSignature = 0x43545843;  // "CXTC"

extern "C" {
struct MakerConverterOps {
  // Page start: the page and the resource callbacks of the filter (null when
  // it offers none).
  void (*SetResources)(void* job, IFixedPage* page, void* fontData, void* iccData, void* imageData);
  // Page start: the device flag and the eighteen device integers.
  void (*SetPageDevice)(void* job, BYTE flag, const int32_t* values);
  // Element calls; 0 refuses (the page fails), non-zero accepts. `wide` is
  // the UTF-16 value of "UnicodeString" (then `value` is null).
  int32_t (*StartElement)(void* job, const char* name);
  int32_t (*Attribute)(void* job, const char* name, const char* value, const WCHAR* wide);
  // `name` null: the element started last ends without children.
  int32_t (*EndElement)(void* job, const char* name);
  // The drawing device of the open page (an xpsdraw::Device of the page's
  // encoder, maker/draw/device.h); null when the encoder draws nothing.
  void* (*PageDevice)(void* job);
  // The converter's job-long drawing state (font faces, decoded images,
  // colour transforms): the value last set, null at first. SetDrawingState
  // stores a new one with the function that frees it, which the
  // printer-control library calls once at the end of the job (the converter
  // library is never unmapped, so the function stays valid).
  void* (*DrawingState)(void* job);
  void (*SetDrawingState)(void* job, void* state, void (*release)(void* state));
  // A resource the converter fetched through the filter's callbacks (for
  // the encoder's Resource op): kind "font", "profile" or "image", part
  // name, success, byte count and CRC-32. 0 accepted.
  int32_t (*Resource)(void* job, const char* kind, const char* name, int32_t ok, uint32_t size, uint32_t checksum);
  // A note about the page being converted, for the filter (UTF-8): what was
  // left out of it, or (`failure` 1) why it cannot be converted.
  void (*Note)(void* job, const char* text, int32_t failure);
  // The encoder refused a call the converter made directly
  // (MakerConverterContext::encoderAttribute and the element calls): the
  // job fails.
  void (*EncoderFailed)(void* job);
};

// Whether an attribute may name a resource the printer-control library
// fetches for an encoder that does not draw: the first bytes tell them
// apart (FontUri, ImageSource, a ContextColor value; not Fill or
// Internal...). `value` null: the UTF-16 glyph text, which names none.
inline bool MayNameResource(const char* name, const char* value) {
  return value && ((name[0] == 'F' && name[1] == 'o') || (name[0] == 'I' && name[1] == 'm') || value[0] == 'C');
}

struct MakerConverterContext {
  uint32_t signature;  // kConverterContextSignature
  void* job;           // the printer-control library's job
  const MakerConverterOps* ops;
  // The drawing state as DrawingState answers it, kept here by the
  // printer-control library so that the converter can look at it on every
  // element call without a call.
  void* drawingState;
  // Inside an open page's root element: the encoder's element calls and
  // the encoder, which the converter calls itself for an attribute that
  // names no resource (!MayNameResource) and for the elements inside the
  // root, sparing the library's call in between; on a failure it calls
  // ops->EncoderFailed. Null otherwise (the calls go through ops).
  int32_t (*encoderAttribute)(void* encoder, const char* name, const char* value, const WCHAR* wide);
  int32_t (*encoderStartElement)(void* encoder, const char* name);
  int32_t (*encoderEndElement)(void* encoder, const char* name);
  void* encoder;
  // The elements the converter started through encoderStartElement and has
  // not ended: their ends go the same way, the root's through ops (which
  // ends the page). Set to 0 by the library when it offers the calls.
  uint32_t nested;
};
}
