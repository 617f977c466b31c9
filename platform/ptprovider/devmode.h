// The DEVMODE record a PrintTicket converts to: the public DEVMODEW layout
// (220 bytes, dmSize), followed by a private tail of dmDriverExtra bytes that
// carries what the public part cannot hold. Included by the Rip filter and the
// printer-control stand-in, which read the record the provider hands out.
#pragma once

#include <cstddef>

#include "platform/com/com.h"

constexpr size_t CCHDEVICENAME = 32;
constexpr size_t CCHFORMNAME = 32;
constexpr WORD DM_SPECVERSION = 0x0401;

struct POINTL {
  LONG x;
  LONG y;
};

// Public part. Lengths are in tenths of a millimetre; resolutions in dots per
// inch. Fields are valid only when their DM_* bit is set in dmFields.
struct DEVMODEW {
  WCHAR dmDeviceName[CCHDEVICENAME];  // printer name, zero-terminated, truncated
  WORD dmSpecVersion;                 // DM_SPECVERSION
  WORD dmDriverVersion;
  WORD dmSize;         // bytes of the public part: sizeof(DEVMODEW)
  WORD dmDriverExtra;  // bytes of the private tail that follows the public part
  DWORD dmFields;      // DM_* bits of the fields that are set
  union {
    struct {
      SHORT dmOrientation;    // DMORIENT_*
      SHORT dmPaperSize;      // DMPAPER_*; DMPAPER_USER for sizes without a code
      SHORT dmPaperLength;    // 0.1 mm, portrait sense
      SHORT dmPaperWidth;     // 0.1 mm, portrait sense
      SHORT dmScale;          // percent
      SHORT dmCopies;
      SHORT dmDefaultSource;  // DMBIN_*
      SHORT dmPrintQuality;   // positive: X resolution in dpi
    };
    struct {
      POINTL dmPosition;
      DWORD dmDisplayOrientation;
      DWORD dmDisplayFixedOutput;
    };
  };
  SHORT dmColor;        // DMCOLOR_*
  SHORT dmDuplex;       // DMDUP_*
  SHORT dmYResolution;  // dpi
  SHORT dmTTOption;
  SHORT dmCollate;                 // DMCOLLATE_*
  WCHAR dmFormName[CCHFORMNAME];  // media name as the printer calls it
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  union {
    DWORD dmDisplayFlags;
    DWORD dmNup;
  };
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
};
typedef DEVMODEW DEVMODE;
typedef DEVMODEW* PDEVMODEW;
typedef DEVMODEW* PDEVMODE;
static_assert(sizeof(DEVMODEW) == 220, "public DEVMODEW layout");

// dmFields bits.
constexpr DWORD DM_ORIENTATION = 0x00000001;
constexpr DWORD DM_PAPERSIZE = 0x00000002;
constexpr DWORD DM_PAPERLENGTH = 0x00000004;
constexpr DWORD DM_PAPERWIDTH = 0x00000008;
constexpr DWORD DM_SCALE = 0x00000010;
constexpr DWORD DM_POSITION = 0x00000020;
constexpr DWORD DM_NUP = 0x00000040;
constexpr DWORD DM_DISPLAYORIENTATION = 0x00000080;
constexpr DWORD DM_COPIES = 0x00000100;
constexpr DWORD DM_DEFAULTSOURCE = 0x00000200;
constexpr DWORD DM_PRINTQUALITY = 0x00000400;
constexpr DWORD DM_COLOR = 0x00000800;
constexpr DWORD DM_DUPLEX = 0x00001000;
constexpr DWORD DM_YRESOLUTION = 0x00002000;
constexpr DWORD DM_TTOPTION = 0x00004000;
constexpr DWORD DM_COLLATE = 0x00008000;
constexpr DWORD DM_FORMNAME = 0x00010000;
constexpr DWORD DM_LOGPIXELS = 0x00020000;
constexpr DWORD DM_BITSPERPEL = 0x00040000;
constexpr DWORD DM_PELSWIDTH = 0x00080000;
constexpr DWORD DM_PELSHEIGHT = 0x00100000;
constexpr DWORD DM_DISPLAYFLAGS = 0x00200000;
constexpr DWORD DM_DISPLAYFREQUENCY = 0x00400000;
constexpr DWORD DM_ICMMETHOD = 0x00800000;
constexpr DWORD DM_ICMINTENT = 0x01000000;
constexpr DWORD DM_MEDIATYPE = 0x02000000;
constexpr DWORD DM_DITHERTYPE = 0x04000000;
constexpr DWORD DM_PANNINGWIDTH = 0x08000000;
constexpr DWORD DM_PANNINGHEIGHT = 0x10000000;

constexpr SHORT DMORIENT_PORTRAIT = 1;
constexpr SHORT DMORIENT_LANDSCAPE = 2;

// Paper codes of the sizes the provider knows.
constexpr SHORT DMPAPER_LETTER = 1;
constexpr SHORT DMPAPER_TABLOID = 3;
constexpr SHORT DMPAPER_LEDGER = 4;
constexpr SHORT DMPAPER_LEGAL = 5;
constexpr SHORT DMPAPER_STATEMENT = 6;
constexpr SHORT DMPAPER_EXECUTIVE = 7;
constexpr SHORT DMPAPER_A3 = 8;
constexpr SHORT DMPAPER_A4 = 9;
constexpr SHORT DMPAPER_A5 = 11;
constexpr SHORT DMPAPER_B4 = 12;  // JIS B4
constexpr SHORT DMPAPER_B5 = 13;  // JIS B5
constexpr SHORT DMPAPER_FOLIO = 14;
constexpr SHORT DMPAPER_QUARTO = 15;
constexpr SHORT DMPAPER_10X14 = 16;
constexpr SHORT DMPAPER_NOTE = 18;
constexpr SHORT DMPAPER_ENV_9 = 19;
constexpr SHORT DMPAPER_ENV_10 = 20;
constexpr SHORT DMPAPER_ENV_11 = 21;
constexpr SHORT DMPAPER_ENV_12 = 22;
constexpr SHORT DMPAPER_ENV_14 = 23;
constexpr SHORT DMPAPER_CSHEET = 24;
constexpr SHORT DMPAPER_DSHEET = 25;
constexpr SHORT DMPAPER_ESHEET = 26;
constexpr SHORT DMPAPER_ENV_DL = 27;
constexpr SHORT DMPAPER_ENV_C5 = 28;
constexpr SHORT DMPAPER_ENV_C3 = 29;
constexpr SHORT DMPAPER_ENV_C4 = 30;
constexpr SHORT DMPAPER_ENV_C6 = 31;
constexpr SHORT DMPAPER_ENV_C65 = 32;
constexpr SHORT DMPAPER_ENV_B4 = 33;
constexpr SHORT DMPAPER_ENV_B5 = 34;
constexpr SHORT DMPAPER_ENV_B6 = 35;
constexpr SHORT DMPAPER_ENV_MONARCH = 37;
constexpr SHORT DMPAPER_ENV_PERSONAL = 38;
constexpr SHORT DMPAPER_ISO_B4 = 42;
constexpr SHORT DMPAPER_JAPANESE_POSTCARD = 43;
constexpr SHORT DMPAPER_A6 = 70;
constexpr SHORT DMPAPER_USER = 256;

constexpr SHORT DMBIN_UPPER = 1;
constexpr SHORT DMBIN_ONLYONE = 1;
constexpr SHORT DMBIN_LOWER = 2;
constexpr SHORT DMBIN_MIDDLE = 3;
constexpr SHORT DMBIN_MANUAL = 4;
constexpr SHORT DMBIN_ENVELOPE = 5;
constexpr SHORT DMBIN_ENVMANUAL = 6;
constexpr SHORT DMBIN_AUTO = 7;
constexpr SHORT DMBIN_TRACTOR = 8;
constexpr SHORT DMBIN_LARGECAPACITY = 11;
constexpr SHORT DMBIN_CASSETTE = 14;
constexpr SHORT DMBIN_FORMSOURCE = 15;
constexpr SHORT DMBIN_USER = 256;  // printer-specific trays count up from here

constexpr SHORT DMCOLOR_MONOCHROME = 1;
constexpr SHORT DMCOLOR_COLOR = 2;

constexpr SHORT DMDUP_SIMPLEX = 1;
constexpr SHORT DMDUP_VERTICAL = 2;    // two-sided, long edge
constexpr SHORT DMDUP_HORIZONTAL = 3;  // two-sided, short edge

constexpr SHORT DMCOLLATE_FALSE = 0;
constexpr SHORT DMCOLLATE_TRUE = 1;

// The private tail, stored right after the public part (at dmSize bytes from
// the start of the record) and dmDriverExtra bytes long. Lengths in microns.
// Texts are zero-terminated UTF-16, truncated to their arrays.
constexpr DWORD kDevModeTailSignature = 0x50445458;  // "XTDP"
constexpr WORD kDevModeTailVersion = 1;
constexpr size_t kDevModeNameChars = 64;

struct DevModeTail {
  DWORD signature;  // kDevModeTailSignature
  WORD version;     // kDevModeTailVersion
  WORD mediaNameIsPrivate;  // 1 when mediaName is of the private keywords namespace
  WCHAR mediaName[kDevModeNameChars];  // PageMediaSize option, local name (ISOA4)
  WCHAR inputBin[kDevModeNameChars];   // PageInputBin option, local name
  WCHAR ppdPageSize[kDevModeNameChars];  // the printer description's own size name
  LONG mediaWidth;   // MediaSizeWidth
  LONG mediaHeight;  // MediaSizeHeight
  LONG orientation;  // PageOrientation: 0 Landscape, 1 Portrait, 2 ReverseLandscape, 3 ReversePortrait
  // Printable area of the page as it lies in the ticket's orientation.
  LONG imageableOriginWidth;
  LONG imageableOriginHeight;
  LONG imageableExtentWidth;
  LONG imageableExtentHeight;
  LONG resolutionX;  // dpi
  LONG resolutionY;  // dpi
  // How two-sided printing is done: kDevModeDuplexAutomatic by the printer's
  // duplex unit, kDevModeDuplexManual by the user turning the stack (the
  // DuplexMode of the ticket's duplex option); 0 when one-sided.
  LONG duplexMode;
};
constexpr LONG kDevModeDuplexAutomatic = 1;
constexpr LONG kDevModeDuplexManual = 2;

// The tail of a record, or null when dmDriverExtra is too small or the
// signature differs. `size` is the total size of the record in bytes.
const DevModeTail* GetDevModeTail(const DEVMODEW* devmode, size_t size);
