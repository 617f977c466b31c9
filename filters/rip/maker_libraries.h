// The printer maker's two libraries as the Rip filter calls them: the
// printer-control library PRNCTLX.DLL (once per job) and the converter library
// XPSCONVX.DLL (once per page and per remote resource dictionary), both found
// in the driver folder's "3" subfolder, and the output record stream the
// printer-control library sends back through the write callback. Everything
// here is plain C data: the libraries are built apart from the filter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/com.h"
#include "platform/pipeline/pipeline.h"
#include "platform/ptprovider/devmode.h"

// The module names and their subfolder of the driver folder.
inline constexpr const WCHAR* kPrinterControlModuleName = u"PRNCTLX.DLL";
inline constexpr const WCHAR* kConverterModuleName = u"XPSCONVX.DLL";
inline constexpr const WCHAR* kMakerSubfolder = u"/3";

// The job record handed to PrnCtrlOpen: 1548 bytes, little-endian, texts
// UTF-16 zero-terminated.
struct PrnCtrlJobInfo {
  uint32_t size;           // always sizeof(PrnCtrlJobInfo)
  WCHAR printerName[256];  // at most 255 characters
  WCHAR documentName[256];
  uint32_t jobId;
  uint32_t one;       // always 1
  WCHAR reserved[256];  // always empty
};
static_assert(sizeof(PrnCtrlJobInfo) == 1548, "job record layout");
static_assert(offsetof(PrnCtrlJobInfo, documentName) == 516 && offsetof(PrnCtrlJobInfo, jobId) == 1028 &&
                  offsetof(PrnCtrlJobInfo, reserved) == 1036,
              "job record offsets");

// Output records: an 8-byte header (type in byte 0, bytes 1-3 not read,
// payload length as 32-bit little-endian at offset 4) and the payload. A
// record may be cut anywhere, its header included, between callback calls.
constexpr size_t kOutputRecordHeaderBytes = 8;
constexpr uint8_t kOutputRecordPrintData = 0;  // bytes for the printer
constexpr uint8_t kOutputRecordFileName = 1;   // a zero-terminated UTF-16 path
// What the converter left out of the page being converted, and why the page
// could not be converted: UTF-8 text, one note a record.
constexpr uint8_t kOutputRecordPageNote = 3;
constexpr uint8_t kOutputRecordPageFailure = 4;
// Other types carry nothing the filter uses and are skipped.

// The folder under which the printer-control library keeps its spool files
// (second sides of a manual duplex job): "$TMPDIR/prnctlx-UID" (TMPDIR unset
// or empty: /tmp), made by the library with mode 0700. File names of
// file-name records are taken only inside it.
inline constexpr const char* kSpoolFolderPrefix = "prnctlx-";

extern "C" {
// Write callback: `size` bytes at `data` for the filter `context`. Returns the
// last write's HRESULT.
typedef HRESULT (*PrnCtrlWriteProc)(const BYTE* data, uint32_t size, void* context);
// Status callback: stores 0 in *status and returns 1.
typedef int32_t (*PrnCtrlStatusProc)(BYTE* status);

// PrnCtrlOpen(port "driverout", 0, encoder module path, write callback, its
// context, job record, status callback): the printer-control handle, null
// when the job cannot be printed.
typedef void* (*PFN_PrnCtrlOpen)(const WCHAR* port, int32_t flags, const WCHAR* encoderPath,
                                 PrnCtrlWriteProc write, void* context, const PrnCtrlJobInfo* job,
                                 PrnCtrlStatusProc status);
// The DEVMODE of the page that follows (borrowed for the call).
typedef void (*PFN_DevModeSet)(const DEVMODEW* devmode, uint32_t size, void* printerControl);
// Ends the job; the handle is gone afterwards. A job whose conversion handle
// was not closed first is abandoned: what it spooled is deleted.
typedef void (*PFN_PrnCtrlClose)(void* printerControl);
// The conversion handle of the job; null on failure.
typedef void* (*PFN_PrnCtrlXPS2SPDLOpen)(PrnCtrlStatusProc status, void* printerControl);
// Completes the job's conversion (the last printer data comes back here).
typedef void (*PFN_PrnCtrlXPS2SPDLClose)(void* conversion);
// The converter context of the conversion (owned by the printer-control
// library, valid until PrnCtrlXPS2SPDLClose or PrnCtrlClose); null on failure.
typedef void* (*PFN_GetConvCntFromSPDLCnt)(void* conversion);

// Converter entry points. Results of the element calls: non-zero accepted,
// 0 refused (the page fails).
// The page and its resource callbacks (null when the module offers none).
typedef void (*PFN_XpsSetConvResAPI)(void* context, IFixedPage* page, void* fontData, void* iccData,
                                     void* imageData, void* reserved1, void* reserved2);
// The page device: a flag and eighteen integers (in order: 1, width, height,
// 0, 0, width, height, resolutionX, resolutionY, rotationCode, 0, 4, 100,
// height, height, planeKind, planes, bitsPerPixel; lengths in micrometres).
typedef void (*PFN_XpsSetPageDevice)(void* context, BYTE flag, int32_t v1, int32_t width, int32_t height,
                                     int32_t v4, int32_t v5, int32_t width2, int32_t height2,
                                     int32_t resolutionX, int32_t resolutionY, int32_t rotationCode,
                                     int32_t v11, int32_t v12, int32_t v13, int32_t height3, int32_t height4,
                                     int32_t planeKind, int32_t planes, int32_t bitsPerPixel);
// The resource callbacks of the filter module (GetXPSFontData, GetXPSICCData,
// GetXPSImageData): the converter's allocator and release function, the
// page given to XpsSetConvResAPI, the part name (8-bit), two unused
// pointers, and the outputs (buffer; byte count for fonts and profiles).
// 1 on success, 0 on failure (outputs null and 0).
typedef void* (*XpsConvAllocProc)(uint32_t size);
typedef void (*XpsConvReleaseProc)(void* buffer);
typedef int32_t (*PFN_GetXPSResourceData)(XpsConvAllocProc allocate, XpsConvReleaseProc release, IFixedPage* page,
                                          const char* name, void* reserved1, void* reserved2, void** buffer,
                                          uint32_t* size);
typedef int32_t (*PFN_GetXPSImageData)(XpsConvAllocProc allocate, XpsConvReleaseProc release, IFixedPage* page,
                                       const char* name, void* reserved1, void* reserved2, void** buffer);
typedef int32_t (*PFN_XPSStartElem)(const char* name, void* context);
// `value` is an 8-bit text, or for the attribute "UnicodeString" a
// zero-terminated UTF-16 text.
typedef int32_t (*PFN_XPSReadAtt)(const char* name, const void* value, void* context);
typedef int32_t (*PFN_XPSEndElem)(const char* name, void* context);
// Ends the element started last, which had no children.
typedef int32_t (*PFN_XPSEndCurElem)(void* context);
}
