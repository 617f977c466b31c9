// The GDI font services of the filter code: a device context of 96 DPI,
// fonts made from a LOGFONTW, text measurement, text metrics and the bytes of
// the font file. Faces are found with fontconfig (a face name that is not
// installed resolves to its metric-compatible or default face, as the system
// configures it) and measured with FreeType in unhinted outlines, each
// glyph's advance rounded to whole pixels.
//
// Failures set the thread's last error (GetLastError): ERROR_INVALID_PARAMETER
// for null or unusable arguments, ERROR_NOT_ENOUGH_MEMORY, ERROR_FILE_NOT_FOUND
// when no face can be found or opened.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

struct GdiDeviceContext;
struct GdiObject;
typedef GdiDeviceContext* HDC;
typedef GdiObject* HGDIOBJ;
typedef GdiObject* HFONT;

constexpr int LF_FACESIZE = 32;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;
constexpr BYTE OUT_TT_ONLY_PRECIS = 7;
constexpr BYTE CLIP_DEFAULT_PRECIS = 0;
constexpr BYTE CLEARTYPE_QUALITY = 5;
constexpr BYTE DEFAULT_PITCH = 0;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr DWORD GDI_ERROR = 0xFFFFFFFF;

struct LOGFONTW {
  LONG lfHeight;  // < 0: em height in pixels; > 0: cell height; 0: 12 points
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];  // null-terminated
};

struct TEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};

struct SIZE {
  LONG cx;
  LONG cy;
};

// a * b / c rounded to the nearest integer (halves away from zero); -1 when
// c is 0 or the result does not fit.
int MulDiv(int a, int b, int c);

// A memory device context with a logical resolution of 96 DPI, whatever
// the driver name ("DISPLAY"). Free with DeleteDC.
HDC CreateDCW(const WCHAR* driver, const WCHAR* device, const WCHAR* output, const void* devmode);
BOOL DeleteDC(HDC dc);
// LOGPIXELSX and LOGPIXELSY: 96; other indices 0.
int GetDeviceCaps(HDC dc, int index);

// A font for the description: the face is matched now (an at sign before the
// name, the mark of a vertical face, is ignored for the match). Null with the
// last error set when the description is unusable or nothing matches. Free
// with DeleteObject (after it is deselected).
HFONT CreateFontIndirectW(const LOGFONTW* description);
// Selects a font into the context; returns the object it replaced (the
// context's stock font at first), or null on failure.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// A stock object (the initial font of a context) is never deleted: TRUE.
BOOL DeleteObject(HGDIOBJ object);

// Width (sum of the glyphs' rounded advances, no kerning) and height (the
// font's ascent + descent) of count UTF-16 code units of the selected font;
// a surrogate pair is one character, an unpaired surrogate and a character
// the face lacks measure as the face's missing glyph.
BOOL GetTextExtentPoint32W(HDC dc, const WCHAR* text, int count, SIZE* size);
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);
// Bytes of the selected font's file: table 0 the whole file (of a collection:
// the whole collection), a table tag (its four characters in file order as a
// little-endian DWORD, "ttcf" included for a collection) that table alone,
// from `offset`. With a null buffer (or size 0) the size that is left from
// offset. GDI_ERROR when the table is absent or the offset lies beyond it.
DWORD GetFontData(HDC dc, DWORD table, DWORD offset, void* buffer, DWORD size);

// The tag DWORD of four characters ("OS/2", "ttcf").
constexpr DWORD GdiTableTag(const char (&tag)[5]) {
  return DWORD(uint8_t(tag[0])) | (DWORD(uint8_t(tag[1])) << 8) | (DWORD(uint8_t(tag[2])) << 16) |
         (DWORD(uint8_t(tag[3])) << 24);
}
