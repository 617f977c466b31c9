/*
 * Prepares the font of a text overlay and writes it out as a font part. The CFontResource
 * constructor does the GDI work in a fixed order: it measures the text in the styled font,
 * switches to the regular face, copies that font's bytes into fontData_ and reads the line metrics
 * from them. WritePart and GlyphIndexFor later work from those bytes without the device context.
 * The helpers read big-endian font tables, and ExtractCollectionMember rebuilds one member of a
 * collection as a font of its own.
 */
#include "filters/preparation/font_resource.h"

#include <cstring>

#include "framework/wide_buffer.h"
#include "framework/xd_exception.h"
#include "platform/system/last_error.h"

namespace {

constexpr size_t kWritePiece = 65536;

// HRESULT_FROM_WIN32 of ERROR_SUCCESS would be S_OK, a success code for a call that failed; E_FAIL
// takes its place.
HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// Be16, Be32 and PutBe32 check no bounds: callers first make sure that the bytes exist.
uint16_t Be16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>((b[at] << 8) | b[at + 1]); }
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}
void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 24);
  b[at + 1] = uint8_t(v >> 16);
  b[at + 2] = uint8_t(v >> 8);
  b[at + 3] = uint8_t(v);
}
// Subtracts instead of adding at and length, so large values cannot wrap around. With 100 bytes,
// at 90 and length 20, it compares 20 with the 10 left and returns false.
bool Fits(const std::vector<uint8_t>& b, uint64_t at, uint64_t length) { return at <= b.size() && length <= b.size() - at; }

// The table `tag` of the font whose offset table starts at `directory`:
// offset and length, checked against the data.
bool FindTable(const std::vector<uint8_t>& font, size_t directory, const char* tag, size_t* offset, size_t* length) {
  if (!Fits(font, directory, 12)) return false;
  const uint16_t count = Be16(font, directory + 4);
  if (!Fits(font, directory + 12, 16ull * count)) return false;
  for (uint16_t i = 0; i < count; ++i) {
    // Records of 16 bytes follow the 12-byte header, so record 2 of a font at 0 starts at 44. The
    // table offset read from it counts from the start of the data, not from the directory, which
    // lets the same search work inside a collection.
    const size_t record = directory + 12 + 16 * i;
    if (std::memcmp(&font[record], tag, 4) != 0) continue;
    const uint32_t at = Be32(font, record + 8), n = Be32(font, record + 12);
    if (!Fits(font, at, n)) return false;
    *offset = at;
    *length = n;
    return true;
  }
  return false;
}

// Whether the member at `directory` has a Windows Unicode full name `name`.
bool HasFullName(const std::vector<uint8_t>& font, size_t directory, const std::u16string& name) {
  size_t at = 0, length = 0;
  if (!FindTable(font, directory, "name", &at, &length) || length < 6) return false;
  const uint16_t count = Be16(font, at + 2), strings = Be16(font, at + 4);
  if (6 + 12ull * count > length) return false;
  for (uint16_t i = 0; i < count; ++i) {
    const size_t r = at + 6 + 12 * i;
    // Platform 3 with encoding 1 is Windows Unicode, and name ID 4 is the full name; other records
    // are passed over.
    if (Be16(font, r) != 3 || Be16(font, r + 2) != 1 || Be16(font, r + 6) != 4) continue;
    const uint16_t n = Be16(font, r + 8), offset = Be16(font, r + 10);
    const uint64_t start = uint64_t(at) + strings + offset;
    // The string has to end inside the name table and consist of whole 16-bit units. A record that
    // breaks this is skipped, and a later one can still match. The comparison below is exact,
    // including case.
    if (uint64_t(strings) + offset + n > length || n % 2 != 0) continue;
    if (n / 2 != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; ++k) same = Be16(font, start + 2 * k) == name[k];
    if (same) return true;
  }
  return false;
}

}  // namespace

bool ExtractCollectionMember(const std::vector<uint8_t>& collection, const std::u16string& faceName,
                             std::vector<uint8_t>* font) {
  if (!Fits(collection, 0, 12) || std::memcmp(collection.data(), "ttcf", 4) != 0) return false;
  // GDI puts an at sign before the names of faces for vertical writing; it is dropped before the
  // search.
  const std::u16string name = !faceName.empty() && faceName[0] == u'@' ? faceName.substr(1) : faceName;
  const uint16_t members = Be16(collection, 10);
  if (!Fits(collection, 12, 4ull * members)) return false;
  for (uint16_t i = 0; i < members; ++i) {
    const size_t directory = Be32(collection, 12 + 4 * i);
    // The first member with the name decides: if its tables turn out to be damaged, the result is
    // false and no later member is tried.
    if (!HasFullName(collection, directory, name)) continue;
    if (!Fits(collection, directory, 12)) return false;
    const uint16_t count = Be16(collection, directory + 4);
    if (!Fits(collection, directory, 12 + 16ull * count)) return false;
    std::vector<uint8_t> out(collection.begin() + directory, collection.begin() + directory + 12 + 16 * count);
    for (uint16_t t = 0; t < count; ++t) {
      const size_t record = directory + 12 + 16 * t;
      const uint32_t at = Be32(collection, record + 8), n = Be32(collection, record + 12);
      if (!Fits(collection, at, n)) return false;
      while (out.size() % 4) out.push_back(0);
      // The size of out, just padded to a multiple of four, is where the next table will start, so
      // it is stored before the bytes are added. With two tables the header takes 44 bytes: the
      // first starts at 44, and if it is 10 bytes long, the second starts at 56.
      PutBe32(out, 12 + 16 * t + 8, static_cast<uint32_t>(out.size()));
      out.insert(out.end(), collection.begin() + at, collection.begin() + at + n);
    }
    while (out.size() % 4) out.push_back(0);
    *font = std::move(out);
    return true;
  }
  return false;
}

CFontResource::CFontResource(const OverlaySettings& settings) : settings_(settings) {
  hdc_ = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  if (!hdc_) Raise(LastErrorResult());
  try {
    RaiseIfFailed(CoCreateGuid(&partGuid_));
    if (OverlayKind(settings_) != kOverlayText) Raise(E_INVALIDARG);
    faceName_ = OverlayFontName(settings_);
    RaiseIfFailed(ComposeText(settings_, &text_));
    // LF_FACESIZE counts the terminating zero. A shorter name leaves room for it, and the zeroed
    // description supplies it.
    if (faceName_.size() >= LF_FACESIZE) Raise(E_INVALIDARG);

    LOGFONTW description{};
    // The em size in pixels of the 96 DPI context (0, a size of no points,
    // takes the context's default size for measuring; nothing is drawn).
    description.lfHeight = -EmSize(settings_);
    description.lfWeight = OverlayBold(settings_) ? FW_BOLD : FW_NORMAL;
    description.lfItalic = OverlayItalic(settings_) ? 1 : 0;
    description.lfCharSet = OverlayCharSet(settings_);
    description.lfOutPrecision = OUT_TT_ONLY_PRECIS;
    description.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    description.lfQuality = CLEARTYPE_QUALITY;
    description.lfPitchAndFamily = DEFAULT_PITCH;
    std::memcpy(description.lfFaceName, faceName_.data(), faceName_.size() * sizeof(WCHAR));
    SelectFont(description);
    // Has to run while the styled font is selected; the widths would otherwise be those of the
    // regular face.
    Measure();

    // The embedded face is the regular one: bold and italic are simulated.
    description.lfWeight = FW_NORMAL;
    description.lfItalic = 0;
    SelectFont(description);
    TakeFontData();
    ReadLineMetrics();
  } catch (...) {
    // A constructor that throws gets no destructor call, so the cleanup is repeated here. The font
    // is first swapped out of the context, since GDI does not delete a font that is still
    // selected.
    if (font_) {
      SelectObject(hdc_, previousFont_);
      DeleteObject(font_);
    }
    DeleteDC(hdc_);
    throw;
  }
}

CFontResource::~CFontResource() {
  if (font_) {
    SelectObject(hdc_, previousFont_);
    DeleteObject(font_);
  }
  DeleteDC(hdc_);
}

void CFontResource::SelectFont(const LOGFONTW& description) {
  // Cleared so that LastErrorResult cannot report an error left over from an earlier call.
  SetLastError(ERROR_SUCCESS);
  HFONT font = CreateFontIndirectW(&description);
  if (!font) Raise(LastErrorResult());
  HGDIOBJ replaced = SelectObject(hdc_, font);
  if (!replaced) {
    DeleteObject(font);
    Raise(LastErrorResult());
  }
  // The first call keeps the context's original font for the cleanup. A later call gets back the
  // font made before it, which is no longer selected and can be deleted.
  if (font_) {
    DeleteObject(font_);  // replaced is font_ itself
  } else {
    previousFont_ = replaced;
  }
  font_ = font;
}

void CFontResource::Measure() {
  advances_.clear();
  advances_.reserve(text_.size());
  for (size_t i = 0; i < text_.size();) {
    // A high surrogate and the unit after it are measured together, so advances_ has one entry per
    // character, not per UTF-16 unit: a letter followed by an emoji is three units but two
    // entries. A high surrogate at the very end counts alone.
    const size_t units = text_[i] >= 0xD800 && text_[i] <= 0xDBFF && i + 1 < text_.size() ? 2 : 1;
    SIZE size{};
    if (!GetTextExtentPoint32W(hdc_, text_.data() + i, static_cast<int>(units), &size)) Raise(LastErrorResult());
    advances_.push_back(size.cx);
    i += units;
  }
  SIZE whole{};
  // The full width is measured on the whole string, not added up from the single advances.
  if (!GetTextExtentPoint32W(hdc_, text_.data(), static_cast<int>(text_.size()), &whole)) Raise(LastErrorResult());
  textWidth_ = whole.cx;
  textHeight_ = whole.cy;
  if (!GetTextMetricsW(hdc_, &textMetric_)) Raise(LastErrorResult());
}

void CFontResource::TakeFontData() {
  // Asking for the "ttcf" table yields the whole collection file when the face comes from one, and
  // GDI_ERROR otherwise. A null buffer asks for the size; the second call must then deliver
  // exactly that many bytes.
  const DWORD collectionSize = GetFontData(hdc_, GdiTableTag("ttcf"), 0, nullptr, 0);
  if (collectionSize != GDI_ERROR && collectionSize != 0) {
    std::vector<uint8_t> collection(collectionSize);
    if (GetFontData(hdc_, GdiTableTag("ttcf"), 0, collection.data(), collectionSize) != collectionSize) {
      Raise(LastErrorResult());
    }
    if (!ExtractCollectionMember(collection, faceName_, &fontData_)) Raise(E_FAIL);
    return;
  }
  const DWORD size = GetFontData(hdc_, 0, 0, nullptr, 0);
  if (size == GDI_ERROR || size == 0) Raise(LastErrorResult());
  fontData_.resize(size);
  if (GetFontData(hdc_, 0, 0, fontData_.data(), size) != size) Raise(LastErrorResult());
}

void CFontResource::ReadLineMetrics() {
  size_t os2 = 0, os2Length = 0, head = 0, headLength = 0, post = 0, postLength = 0;
  // The minimum lengths cover the last field read from each table, for example 28 + 2 = 30 bytes
  // of OS/2.
  if (!FindTable(fontData_, 0, "OS/2", &os2, &os2Length) || os2Length < 30 ||
      !FindTable(fontData_, 0, "head", &head, &headLength) || headLength < 20 ||
      !FindTable(fontData_, 0, "post", &post, &postLength) || postLength < 12) {
    return;  // the defaults stay
  }
  const int16_t unitsPerEm = static_cast<int16_t>(Be16(fontData_, head + 18));
  if (unitsPerEm == 0) return;
  const float em = unitsPerEm;
  // The fields are signed: FF38 is read as -200, which at 2048 units per em gives about -0.098. A
  // zero unitsPerEm has already returned above, before it could be a divisor.
  strikeoutSize_ = static_cast<int16_t>(Be16(fontData_, os2 + 26)) / em;
  strikeoutPosition_ = static_cast<int16_t>(Be16(fontData_, os2 + 28)) / em;
  underlinePosition_ = static_cast<int16_t>(Be16(fontData_, post + 8)) / em;
  underlineThickness_ = static_cast<int16_t>(Be16(fontData_, post + 10)) / em;
}

std::u16string CFontResource::PartName() const {
  CWideBuffer name;
  const GUID& g = partGuid_;
  name.Format(u"/%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X.odttf", static_cast<unsigned>(g.Data1),
              static_cast<unsigned>(g.Data2), static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2],
              g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return std::u16string(name.Get(), name.Length());
}

HRESULT CFontResource::WritePart(IPartBase* part, IPrintWriteStream* stream) {
  if (!part || !stream) return E_POINTER;
  CComPtr<IPartFont> font;
  HRESULT hr = part->QueryInterface(IID_IPartFont, reinterpret_cast<void**>(&font));
  if (FAILED(hr) || !font) return E_NOINTERFACE;
  CComBSTR type(u"application/vnd.ms-package.obfuscated-opentype");
  hr = font->SetFontContent(type);
  if (FAILED(hr)) return hr;
  hr = font->SetFontOptions(Font_Obfusticate);
  if (FAILED(hr)) return hr;
  for (size_t at = 0; at < fontData_.size();) {
    const size_t n = std::min(kWritePiece, fontData_.size() - at);
    ULONG written = 0;
    hr = stream->WriteBytes(fontData_.data() + at, static_cast<ULONG>(n), &written);
    if (FAILED(hr)) return hr;
    // A write that succeeds without taking a byte would keep the loop going forever. A short write
    // is fine, because at moves on by what was written: 150000 bytes go out as 65536, 65536 and
    // 18928 if none is short.
    if (written == 0) return STG_E_WRITEFAULT;
    at += written;
  }
  return S_OK;
}

bool CFontResource::GlyphIndexFor(uint32_t codePoint, uint32_t* glyph) const {
  if (!glyph) return false;
  size_t cmap = 0, length = 0;
  if (!FindTable(fontData_, 0, "cmap", &cmap, &length) || length < 4) return false;
  const uint16_t records = Be16(fontData_, cmap + 2);
  if (4 + 8ull * records > length || records == 0) return false;
  // The subtables are walked one after another from the first record's.
  uint64_t at = Be32(fontData_, cmap + 4 + 4);
  for (uint16_t i = 0; i < records; ++i) {
    if (at + 8 > length) return false;
    const size_t table = cmap + at;
    const uint16_t format = Be16(fontData_, table);
    uint64_t tableLength = Be16(fontData_, table + 2);
    // Formats from 8 on keep a 32-bit length at offset 4. If the length is still 0 the search ends
    // below, as at would not move on.
    if (tableLength == 0 || format >= 8) tableLength = Be32(fontData_, table + 4);
    if (format == 12) {
      if (at + 16 > length) return false;
      const uint32_t groups = Be32(fontData_, table + 12);
      if (at + 16 + 12ull * groups > length) return false;
      for (uint32_t g = 0; g < groups; ++g) {
        const size_t group = table + 16 + 12 * g;
        const uint32_t start = Be32(fontData_, group), end = Be32(fontData_, group + 4);
        // A group maps a run of code points to consecutive glyphs: if it starts at 0x41 with glyph
        // 36, code point 0x43 gets glyph 38.
        if (codePoint >= start && codePoint <= end) {
          *glyph = Be32(fontData_, group + 8) + (codePoint - start);
          return true;
        }
      }
      // The first format 12 subtable settles the answer; those after it are not searched.
      return false;
    }
    if (tableLength == 0) return false;
    at += tableLength;
  }
  return false;
}
