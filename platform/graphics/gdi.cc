/*
 * Implements fonts and text measurement for a 96 DPI device context on top of fontconfig and
 * FreeType. A LOGFONTW is resolved to a file path and face index when the font is created; the
 * file is read and the face opened when a measuring or data call first needs them. Those calls go
 * through OpenSelected, which turns the context's selected object into an open face or sets the
 * last error. Matches and file contents sit in two process-wide caches behind one mutex, while
 * contexts and fonts have no lock of their own.
 */
#include "platform/graphics/gdi.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/system/last_error.h"
#include "platform/text/utf_convert.h"

namespace {

// Font files larger than this are refused (the largest collections are some
// tens of megabytes).
constexpr long kMaxFontFileBytes = 256L << 20;

// Shared and const: the file cache and every open font of the same path refer to one buffer.
typedef std::shared_ptr<const std::vector<uint8_t>> FontBytes;

// An empty file means "not matched yet"; OpenSelected relies on this for the stock font.
struct FaceLocation {
  std::string file;
  int index = 0;
};

// Matches and file contents are shared by every font of the process.
std::mutex& CacheLock() {
  // Not recursive: MatchFace and ReadFontFile each take it for their whole run, so neither may
  // call the other.
  static std::mutex lock;
  return lock;
}

// Fills out and returns true when fontconfig offers a file; otherwise out is left as it was.
// Failures are not cached, so a later call searches again.
bool MatchFace(const std::string& family, LONG weight, bool italic, FaceLocation* out) {
  static std::map<std::tuple<std::string, LONG, bool>, FaceLocation> matches;
  std::lock_guard<std::mutex> guard(CacheLock());
  if (!FcInit()) return false;
  // Matches are kept for the system's configuration (held, so that its
  // address is never reused); one a program sets up matches afresh.
  static FcConfig* const systemConfig = FcConfigReference(nullptr);
  const bool cached = FcConfigGetCurrent() == systemConfig;
  auto key = std::make_tuple(family, weight, italic);
  auto found = matches.find(key);
  if (cached && found != matches.end()) {
    *out = found->second;
    return true;
  }
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // Fontconfig has its own weight scale, so the OpenType weight is converted (400 becomes 80, 700
  // becomes 200). A weight of 0 or less counts as normal.
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight <= 0 ? FW_NORMAL : weight));
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
  // FcFontMatch expects a pattern that has been through both substitutions, the configuration's
  // rules first and then the defaults. The rules are what map an absent family to its configured
  // replacement.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  bool ok = false;
  if (match) {
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      // The string belongs to the match pattern, so it must be copied before FcPatternDestroy
      // below.
      out->file = reinterpret_cast<const char*>(file);
      out->index = index;
      ok = true;
    }
    FcPatternDestroy(match);
  }
  if (ok && cached) matches.emplace(key, *out);
  return ok;
}

// Returns the whole file, or null when it can't be read, is empty or exceeds the limit. A
// successful read is kept for the life of the process, so a file later changed under the same path
// is not read again. The lock is held while reading, so two threads never load the same file
// twice.
FontBytes ReadFontFile(const std::string& path) {
  static std::map<std::string, FontBytes> files;
  std::lock_guard<std::mutex> guard(CacheLock());
  auto found = files.find(path);
  if (found != files.end()) return found->second;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return nullptr;
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  bool ok = std::fseek(file, 0, SEEK_END) == 0;
  // A failed seek or ftell gives -1, which the size > 0 test below rejects.
  long size = ok ? std::ftell(file) : -1;
  ok = ok && size > 0 && size <= kMaxFontFileBytes && std::fseek(file, 0, SEEK_SET) == 0;
  if (ok) {
    bytes->resize(static_cast<size_t>(size));
    ok = std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
  }
  std::fclose(file);
  if (!ok) return nullptr;
  files.emplace(path, bytes);
  return bytes;
}

LONG Round(double value) { return static_cast<LONG>(std::lround(value)); }

}  // namespace

// A font: the requested description, the matched file and, after Open, the FreeType face with its
// scale. Contexts refer to it by plain pointer, so it must outlive its selection.
struct GdiObject {
  // True for the font embedded in a device context, which DeleteObject must not free.
  bool stock = false;
  LOGFONTW description{};
  FaceLocation location;
  // FT_New_Memory_Face does not copy its input, so this reference must be held as long as face
  // exists.
  FontBytes bytes;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // Pixels per em, set by Open from lfHeight; Scale divides it by the face's units per em.
  double emPixels = 16;
  // Set when bold was asked for but the face isn't bold; each advance then grows by one pixel.
  bool simulatedBold = false;

  // The face goes before the library that owns it. The bytes member is released after this body,
  // when FreeType no longer reads it.
  ~GdiObject() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }

  // Opens the face on first use.
  bool Open() {
    if (face) return true;
    bytes = ReadFontFile(location.file);
    if (!bytes) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    // The face must be SFNT because metrics and GetFontData read its tables, and units_per_EM must
    // not be zero because Scale divides by it.
    if (FT_Init_FreeType(&library) != 0 ||
        FT_New_Memory_Face(library, bytes->data(), static_cast<FT_Long>(bytes->size()), location.index,
                           &face) != 0 ||
        !FT_IS_SFNT(face) || face->units_per_EM == 0) {
      if (face) FT_Done_Face(face);
      // A non-null face marks the font as open, so it has to be cleared for the next call not to
      // take this one for a success.
      face = nullptr;
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    // Advance passes Unicode code points to FT_Get_Char_Index, which looks them up in the active
    // charmap.
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    const double upem = face->units_per_EM;
    LONG ascent = 0, descent = 0;
    WinAscentDescent(&ascent, &descent);
    if (description.lfHeight < 0) {
      emPixels = -static_cast<double>(description.lfHeight);
    } else if (description.lfHeight > 0 && ascent + descent > 0) {
      // A positive height covers ascent plus descent, so the em is smaller. With 1854 + 434 = 2288
      // units in a 2048-unit em, a height of 96 gives 96 * 2048 / 2288 = 85.9 pixels.
      emPixels = description.lfHeight * upem / (ascent + descent);
    } else {
      emPixels = 16;
    }
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // FreeType sets version to 0xFFFF when the font has no OS/2 table. Either the style flag or a
    // weight class of 600 and up makes the face count as bold.
    const bool faceBold = (face->style_flags & FT_STYLE_FLAG_BOLD) || (os2 && os2->version != 0xFFFF && os2->usWeightClass >= 600);
    simulatedBold = description.lfWeight >= 600 && !faceBold;
    return true;
  }

  // Ascent and descent in font units, as GDI takes them: the OS/2 table's
  // Windows metrics, else the horizontal header's.
  void WinAscentDescent(LONG* ascent, LONG* descent) const {
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF && (os2->usWinAscent || os2->usWinDescent)) {
      *ascent = os2->usWinAscent;
      *descent = os2->usWinDescent;
      return;
    }
    *ascent = face->ascender;
    *descent = -face->descender;
  }

  double Scale() const { return emPixels / face->units_per_EM; }

  // Rounds each glyph on its own, so a text's width is a sum of whole pixels: 1479 units at an em
  // of 96 in 2048 give 69.3, hence 69. An unmapped code point yields glyph 0, the missing glyph.
  // Needs an open face.
  LONG Advance(uint32_t codePoint) const {
    FT_UInt glyph = FT_Get_Char_Index(face, codePoint);
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) != 0) return 0;
    return Round(advance * Scale()) + (simulatedBold ? 1 : 0);
  }
};

// HDC points to this. It owns its stock font but merely borrows whatever else is selected. Since
// selected may point into the object itself, it must not be copied.
struct GdiDeviceContext {
  GdiObject stockFont;
  HGDIOBJ selected = nullptr;
};

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  // The product of two ints always fits in 64 bits, so overflow can arise in the final result
  // alone.
  const long long product = static_cast<long long>(a) * b;
  long long q = product / c, r = product % c;
  // Round half away from zero.
  if (2 * (r < 0 ? -r : r) >= (c < 0 ? -static_cast<long long>(c) : c)) q += ((product < 0) != (c < 0)) ? -1 : 1;
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return static_cast<int>(q);
}

HFONT CreateFontIndirectW(const LOGFONTW* description) {
  if (!description) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  size_t length = 0;
  while (length < LF_FACESIZE && description->lfFaceName[length]) ++length;
  // No terminator within the array: the name is refused rather than cut.
  if (length == LF_FACESIZE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const WCHAR* name = description->lfFaceName;
  if (length > 0 && name[0] == u'@') {
    ++name;
    --length;
  }
  std::string family = xps_utf::Utf16ToUtf8(std::u16string(name, length));
  if (family.empty()) family = "sans-serif";
  // Held by unique_ptr so that a failed match below frees it; release hands ownership to the
  // caller.
  auto font = std::unique_ptr<GdiObject>(new (std::nothrow) GdiObject());
  if (!font) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  font->description = *description;
  if (!MatchFace(family, description->lfWeight, description->lfItalic != 0, &font->location)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return font.release();
}

HDC CreateDCW(const WCHAR*, const WCHAR*, const WCHAR*, const void*) {
  auto dc = new (std::nothrow) GdiDeviceContext();
  if (!dc) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  dc->stockFont.stock = true;
  dc->stockFont.description.lfHeight = -16;
  dc->stockFont.description.lfWeight = FW_NORMAL;
  // The size includes the terminating null.
  std::memcpy(dc->stockFont.description.lfFaceName, u"Arial", sizeof(u"Arial"));
  dc->selected = &dc->stockFont;
  return dc;
}

BOOL DeleteDC(HDC dc) {
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Ends the embedded stock font too. Another font still selected is not freed and remains the
  // caller's.
  delete dc;
  return TRUE;
}

int GetDeviceCaps(HDC dc, int index) {
  if (!dc) return 0;
  return index == LOGPIXELSX || index == LOGPIXELSY ? 96 : 0;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  if (!dc || !object) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The caller needs this pointer to put the old object back before deleting its own.
  HGDIOBJ previous = dc->selected;
  dc->selected = object;
  return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A stock font is part of its context's memory and goes with DeleteDC.
  if (!object->stock) delete object;
  return TRUE;
}

namespace {

// Returns a font whose face is open, or null with the last error set.
GdiObject* OpenSelected(HDC dc) {
  if (!dc || !dc->selected) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  GdiObject* font = dc->selected;
  // The stock font is matched here on first use, so creating a context costs no font search. Once
  // file is filled, the search is skipped.
  if (font->stock && font->location.file.empty() &&
      !MatchFace("Arial", FW_NORMAL, false, &font->location)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return font->Open() ? font : nullptr;
}

}  // namespace

BOOL GetTextExtentPoint32W(HDC dc, const WCHAR* text, int count, SIZE* size) {
  if (!size || count < 0 || (count > 0 && !text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  GdiObject* font = OpenSelected(dc);
  if (!font) return FALSE;
  long long width = 0;
  for (int i = 0; i < count; ++i) {
    uint32_t cp = text[i];
    // The i + 1 < count test comes before text[i + 1] is read, so a high surrogate at the end
    // counts as unpaired.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 becomes (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
      cp = ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00) + 0x10000;
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFF;  // no character: the missing glyph
    }
    width += font->Advance(cp);
  }
  // Summed in 64 bits and capped, so that a very long text can't wrap to a negative width.
  if (width > INT32_MAX) width = INT32_MAX;
  LONG ascent = 0, descent = 0;
  font->WinAscentDescent(&ascent, &descent);
  size->cx = static_cast<LONG>(width);
  // Ascent and descent are rounded separately, as in GetTextMetricsW, so cy equals tmHeight. It is
  // set for an empty text as well.
  size->cy = Round(ascent * font->Scale()) + Round(descent * font->Scale());
  return TRUE;
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) {
  if (!metrics) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  GdiObject* font = OpenSelected(dc);
  if (!font) return FALSE;
  const double scale = font->Scale();
  LONG ascent = 0, descent = 0;
  font->WinAscentDescent(&ascent, &descent);
  TEXTMETRICW m{};
  m.tmAscent = Round(ascent * scale);
  m.tmDescent = Round(descent * scale);
  m.tmHeight = m.tmAscent + m.tmDescent;
  // The part of the cell beyond the em: 2288 - 2048 = 240 for an em of 2048 pixels in the example
  // font above.
  m.tmInternalLeading = m.tmHeight - Round(font->emPixels);
  if (m.tmInternalLeading < 0) m.tmInternalLeading = 0;
  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(font->face, FT_SFNT_OS2));
  const TT_HoriHeader* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(font->face, FT_SFNT_HHEA));
  if (hhea) {
    // The header's total line spacing less the cell height; it adds space only where the header
    // asks for more than the cell already covers.
    LONG gap = hhea->Line_Gap + (hhea->Ascender - hhea->Descender) - (ascent + descent);
    m.tmExternalLeading = gap > 0 ? Round(gap * scale) : 0;
  }
  const LONG bold = font->simulatedBold ? 1 : 0;
  m.tmAveCharWidth = (os2 && os2->version != 0xFFFF ? Round(os2->xAvgCharWidth * scale) : font->Advance('x')) + bold;
  m.tmMaxCharWidth = Round((font->face->bbox.xMax - font->face->bbox.xMin) * scale) + bold;
  m.tmWeight = font->description.lfWeight <= 0 ? FW_NORMAL : font->description.lfWeight;
  m.tmOverhang = bold;
  m.tmDigitizedAspectX = 96;
  m.tmDigitizedAspectY = 96;
  m.tmFirstChar = 0x20;
  m.tmLastChar = 0xFFFC;
  m.tmDefaultChar = 0x1F;
  m.tmBreakChar = 0x20;
  m.tmItalic = font->description.lfItalic ? 1 : 0;
  m.tmUnderlined = font->description.lfUnderline ? 1 : 0;
  m.tmStruckOut = font->description.lfStrikeOut ? 1 : 0;
  m.tmPitchAndFamily = 0x06;  // variable pitch, TrueType
  m.tmCharSet = font->description.lfCharSet;
  *metrics = m;
  return TRUE;
}

DWORD GetFontData(HDC dc, DWORD table, DWORD offset, void* buffer, DWORD size) {
  GdiObject* font = OpenSelected(dc);
  if (!font) return GDI_ERROR;
  const std::vector<uint8_t>& file = *font->bytes;
  const uint8_t* start = nullptr;
  size_t length = 0;
  if (table == 0 || table == GdiTableTag("ttcf")) {
    // The collection tag is valid only if the file itself starts with it.
    if (table != 0 && (file.size() < 4 || std::memcmp(file.data(), "ttcf", 4) != 0)) return GDI_ERROR;
    start = file.data();
    length = file.size();
    if (offset > length) return GDI_ERROR;
    const size_t left = length - offset;
    if (!buffer || size == 0) return static_cast<DWORD>(left);
    const size_t n = size < left ? size : left;
    std::memcpy(buffer, start + offset, n);
    return static_cast<DWORD>(n);
  }
  // The DWORD holds the first character in its low byte, while FreeType wants it in the high byte:
  // "head" arrives as 0x64616568 and becomes 0x68656164.
  const FT_ULong tag = FT_MAKE_TAG(table & 0xFF, (table >> 8) & 0xFF, (table >> 16) & 0xFF, (table >> 24) & 0xFF);
  FT_ULong tableLength = 0;
  // With a null buffer and a length of 0, FreeType just reports the table's size. An offset equal
  // to that size is valid and leaves 0 bytes.
  if (FT_Load_Sfnt_Table(font->face, tag, 0, nullptr, &tableLength) != 0 || offset > tableLength) return GDI_ERROR;
  const FT_ULong left = tableLength - offset;
  if (!buffer || size == 0) return static_cast<DWORD>(left);
  FT_ULong n = size < left ? size : left;
  // FreeType would take a length of 0 as a size query and put the full table size in n, so the end
  // of the table is answered here.
  if (n == 0) return 0;
  if (FT_Load_Sfnt_Table(font->face, tag, static_cast<FT_Long>(offset), static_cast<FT_Byte*>(buffer), &n) != 0) {
    return GDI_ERROR;
  }
  return static_cast<DWORD>(n);
}
