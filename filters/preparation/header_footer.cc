/*
 * Turns the header/footer choices of a print ticket into a one-line stamp and its XPS markup.
 * ReadPageHeaderFooter fills the settings from the ticket, HeaderFooterOverlaySettings joins them
 * with the job's handles and time, and ComposeStampText makes the line of date, time and name from
 * the result. The overlay builds its font resource on construction. AddResources has to run before
 * Prepare, because it supplies the font URI that the glyphs refer to. A date or time that can't be
 * made fails the stamp, in several cases with a note that says why.
 */
#include "filters/preparation/header_footer.h"

#include <cstring>
#include <vector>

#include "framework/filter_note.h"
#include "framework/wide_buffer.h"
#include "framework/xd_exception.h"
#include "platform/system/last_error.h"
#include "platform/system/modules.h"
#include "platform/system/spooler.h"
#include "platform/system/user_account.h"
#include "platform/text/wide_format.h"
#include "platform/text/wide_number.h"
#include "printticket/print_ticket_doc.h"
#include "printticket/xpath_builder.h"

namespace {

// Compares by the rules of the user's locale. The flags are 0, so case counts: "on" is not "On".
bool Same(BSTR text, const WCHAR* expected) {
  return VarBstrCmp(text, CComBSTR(expected), LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}
std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

// The selected option of the private sub-feature `name` of PageHeaderFooter;
// false unless it is found and carries the private prefix.
bool PrivateOption(CPrintTicketDoc* ticket, const WCHAR* name, BSTR* option) {
  INT isPrivate = 0;
  if (FAILED(ticket->GetSubFeatureOption(ticket->PrivatePrefix(), u"PageHeaderFooter", ticket->PrivatePrefix(), name,
                                         option, &isPrivate))) {
    return false;
  }
  return isPrivate == 1;
}

// Stores the position of the selected option in `names`, so the order of the lists in Read defines
// the stored numbers: for PositionX, "Right" gives 2. An absent or unknown option leaves the field
// at its default.
void ReadChoice(CPrintTicketDoc* ticket, const WCHAR* name, std::initializer_list<const WCHAR*> names,
                int32_t* field) {
  CComBSTR option;
  if (!PrivateOption(ticket, name, &option)) return;
  int32_t i = 0;
  for (const WCHAR* n : names) {
    if (Same(option, n)) *field = i;
    ++i;
  }
}

// DateFormat or TimeFormat: the option's type and its two patterns.
void ReadPattern(CPrintTicketDoc* ticket, const WCHAR* feature, int32_t* type, std::u16string* stringFormat,
                 std::u16string* dataFormat) {
  CComBSTR option;
  // An absent feature leaves the three fields alone, unlike an option without its patterns, which
  // resets them below.
  if (!PrivateOption(ticket, feature, &option)) return;
  // Reads a scored property of this feature, nested under PageHeaderFooter. Just S_OK counts as
  // found; a query that can't be built raises.
  auto value = [&](const WCHAR* property, BSTR* text) {
    CXPathBuilder query(ticket->PsfPrefix());
    RaiseIfFailed(query.AddFeature(ticket->PrivatePrefix(), u"PageHeaderFooter"));
    RaiseIfFailed(query.AddFeature(ticket->PrivatePrefix(), feature));
    RaiseIfFailed(query.AddScoredProperty(ticket->PrivatePrefix(), property));
    return ticket->GetNodeValueText(query.Query(), text) == S_OK;
  };
  CComBSTR format, data;
  const bool both = value(u"StringFormat", &format) && value(u"DataFormat", &data);
  if (!both) {
    *type = 8;
    stringFormat->clear();
    dataFormat->clear();
    return;
  }
  // The index becomes the type: Type3 gives 2 and None gives 8, the value ComposeStampText takes
  // as "leave this part out".
  static const WCHAR* const kTypes[] = {u"Type1", u"Type2", u"Type3", u"Type4", u"Type5",
                                        u"Type6", u"Type7", u"Type8", u"None"};
  for (int32_t i = 0; i < 9; ++i) {
    // A name outside the list matches nothing, and type and patterns then keep their earlier
    // values.
    if (!Same(option, kTypes[i])) continue;
    *type = i;
    *stringFormat = Text(format);
    *dataFormat = Text(data);
  }
}

// The query for a private property, looked up below `inside` when that is given. The text is
// copied out because the builder ends with the function.
CComBSTR PrivatePropertyQuery(CPrintTicketDoc* ticket, const WCHAR* name, BSTR inside = nullptr) {
  CXPathBuilder query(ticket->PsfPrefix());
  if (inside) RaiseIfFailed(query.Append(inside));
  RaiseIfFailed(query.AddProperty(ticket->PrivatePrefix(), name));
  return CComBSTR(query.Query());
}

// Fills what the ticket states and leaves the rest at the defaults. The features are stored first,
// so a failure at PageHeaderFooterData returns with those fields already changed.
HRESULT Read(CPrintTicketDoc* ticket, HeaderFooterSettings* s) {
  CComBSTR option;
  INT isPrivate = 0;
  if (SUCCEEDED(ticket->GetFeatureOption(ticket->PrivatePrefix(), u"PageHeaderFooter", &option, &isPrivate)) &&
      isPrivate == 1) {
    if (Same(option, u"Off")) s->enabled = 0;
    if (Same(option, u"On")) s->enabled = 1;
  }
  ReadPattern(ticket, u"DateFormat", &s->dateType, &s->dateStringFormat, &s->dateDataFormat);
  ReadPattern(ticket, u"TimeFormat", &s->timeType, &s->timeStringFormat, &s->timeDataFormat);
  ReadChoice(ticket, u"IDPrint", {u"UserName", u"Custom", u"None"}, &s->idPrint);
  ReadChoice(ticket, u"PositionX", {u"Left", u"Center", u"Right"}, &s->positionX);
  ReadChoice(ticket, u"PositionY", {u"Top", u"Bottom"}, &s->positionY);
  ReadChoice(ticket, u"Background", {u"Transparent", u"Opaque"}, &s->background);

  HRESULT hr = ticket->HasNode(PrivatePropertyQuery(ticket, u"PageHeaderFooterData"));
  // A ticket without the data property is valid: the font, custom name and background colour keep
  // their defaults.
  if (hr == E_NOTFOUND) return S_OK;
  if (FAILED(hr)) return hr;
  CComBSTR fontQuery = PrivatePropertyQuery(ticket, u"FontSettings");
  // Each value into a string of its own (a BSTR read into is not freed first).
  auto read = [&](const WCHAR* name, BSTR inside, std::u16string* out) {
    CComBSTR value;
    if (ticket->GetNodeValueText(PrivatePropertyQuery(ticket, name, inside), &value) != S_OK) return false;
    *out = Text(value);
    return true;
  };
  std::u16string value;
  // The font values are read in a fixed order, and the first one missing ends the reading. Those
  // before it stay set.
  if (SUCCEEDED(ticket->HasNode(fontQuery))) {
    struct Field {
      const WCHAR* name;
      int32_t* number;
    };
    do {
      if (!read(u"FontName", fontQuery, &value)) break;
      s->fontName = value;
      if (!read(u"FontCharSet", fontQuery, &value)) break;
      // The value is cut to one byte and then read as signed: "238" is 0xEE and is stored as -18.
      s->fontCharSet = static_cast<int8_t>(static_cast<uint8_t>(_wtoi(value.c_str())));
      const Field numbers[] = {{u"FontItalicStyle", &s->fontItalic}, {u"FontBoldStyle", &s->fontBold},
                               {u"FontUnderLine", &s->fontUnderline}, {u"FontStruckOut", &s->fontStrikeout},
                               {u"FontSize", &s->fontSize},           {u"FontColor", &s->fontColor}};
      for (const Field& f : numbers) {
        // Leaves the number loop. Without FontUnderLine, for example, italic and bold are set,
        // while strike-out, size and colour keep their defaults.
        if (!read(f.name, fontQuery.Get(), &value)) break;
        *f.number = _wtoi(value.c_str());
      }
    } while (false);
  }
  if (read(u"IDPrintCustomName", nullptr, &value)) s->customName = value;
  // The property name has to match the ticket's letter for letter. Text that isn't a number gives
  // 0, which is black.
  if (read(u"BackgroudColor", nullptr, &value)) s->backgroundColor = _wtoi(value.c_str());
  return S_OK;
}

// Must be called right after the failing call, before another one replaces the last error. A last
// error of 0 becomes E_FAIL, since HRESULT_FROM_WIN32(0) would be S_OK and report success.
HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// `found` tells a missing value from an empty one: ComposeStampText refuses an empty module name
// but accepts a missing one. A value that isn't a string counts as missing.
std::u16string BagString(IPrintPipelinePropertyBag* bag, const WCHAR* name, bool* found) {
  *found = false;
  if (!bag) return std::u16string();
  CComVariant value;
  if (FAILED(bag->GetProperty(name, &value)) || value.vt != VT_BSTR || !value.bstrVal) return std::u16string();
  *found = true;
  return Text(value.bstrVal);
}

// The configuration module's path of the printer's driver.
HRESULT DriverConfigFile(HANDLE printer, std::u16string* path) {
  DWORD needed = 0;
  // The first call asks for the size and is expected to fail, so its result is not looked at. A
  // size of 0 marks the real failure.
  GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
  if (needed == 0) return LastErrorResult();
  // Holds the structure and also the strings its pointers lead to, so the path has to be copied
  // out before the buffer goes.
  std::vector<BYTE> buffer(needed, 0);
  if (!GetPrinterDriverW(printer, nullptr, 2, buffer.data(), needed, &needed)) return LastErrorResult();
  const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(buffer.data());
  if (!info->pConfigFile) return E_FAIL;
  *path = info->pConfigFile;
  return S_OK;
}

// The module's string `id` (at most 199 characters).
bool LoadName(HMODULE module, UINT id, WCHAR (&buffer)[200]) {
  // A result of 0 means there is no such string, or an empty one; both count as missing.
  return LoadStringW(module, id, buffer, 200) > 0;
}

// The arguments for one pattern. A string argument points into `names` of the same object, so a
// copied Collected would still point into the one it came from.
struct Collected {
  xps_format::Arg args[4];
  size_t count = 0;
  WCHAR names[4][200];
};

// Formats one pattern with the arguments; the failure when the pattern does
// not fit them or says too much.
HRESULT FormatPart(const std::u16string& pattern, const Collected& collected, const WCHAR* what,
                   std::u16string* out) {
  out->clear();
  // Measuring comes first and writes nothing, so a pattern such as %1000000000d is refused before
  // a buffer is allocated for it.
  const int length = xps_format::MeasureArgs(pattern.c_str(), collected.args, collected.count);
  // Negative means that the pattern and the arguments don't match. A length of exactly 256 still
  // passes.
  if (length < 0 || length > kStampPartMaxLength) {
    // Quotes at most 64 characters of the pattern, which comes from the ticket and can be long.
    FilterNote(u"stamp left out: the " + std::u16string(what) + u" pattern \"" + pattern.substr(0, 64) + u"\" " +
               (length < 0 ? u"asks for arguments its DataFormat does not give"
                           : u"makes more than 256 characters"));
    return E_INVALIDARG;
  }
  std::vector<WCHAR> buffer(static_cast<size_t>(length) + 1);
  const int written = xps_format::FormatArgs(buffer.data(), buffer.size(), pattern.c_str(), collected.args,
                                             collected.count);
  if (written < 0) return E_INVALIDARG;
  out->assign(buffer.data(), static_cast<size_t>(written));
  return S_OK;
}

void AddNumber(Collected* c, int64_t value) {
  // A fifth argument is dropped without an error here. A pattern that asks for it then fails in
  // FormatPart.
  if (c->count < 4) c->args[c->count++] = xps_format::MakeArg(static_cast<int>(value));
}
// Copies the text, because the callers load the next name into the same buffer. At most 199
// characters are taken, which leaves room for the terminator.
void AddName(Collected* c, const WCHAR* text) {
  if (c->count >= 4) return;
  size_t n = 0;
  for (; n < 199 && text[n]; ++n) c->names[c->count][n] = text[n];
  c->names[c->count][n] = 0;
  c->args[c->count] = xps_format::MakeArg(static_cast<const WCHAR*>(c->names[c->count]));
  ++c->count;
}

}  // namespace

HRESULT ReadPageHeaderFooter(CPrintTicketDoc* ticket, HeaderFooterSettings* settings) {
  if (!ticket || !settings) return E_POINTER;
  return CatchHresult([&] { return Read(ticket, settings); });
}

OverlaySettings HeaderFooterOverlaySettings(HANDLE printerHandle, HANDLE userToken, const SYSTEMTIME& jobTime,
                                            const HeaderFooterSettings& headerFooter,
                                            const PageScalingSettings& scaling, const JobInfoSettings& jobInfo,
                                            IPrintPipelinePropertyBag* propertyBag) {
  OverlaySettings s;
  // The CHeaderFooterOverlay constructor refuses settings that have this set.
  s.isWatermark = 0;
  s.printerHandle = printerHandle;
  s.userToken = userToken;
  s.watermark.layoutOrder = 1;
  s.watermark.overlayMethod = 1;
  s.headerFooter = headerFooter;
  s.scaling = scaling;
  s.jobInfo = jobInfo;
  s.jobTime = jobTime;
  s.propertyBag = propertyBag;
  return s;
}

// Builds date, time and name separately and joins those that aren't empty. When a pattern or a
// month name fails, the name is still appended, so a caller must go by the result and not by
// whether `text` is empty.
HRESULT ComposeStampText(const OverlaySettings& settings, std::u16string* text) {
  if (!text) return E_POINTER;
  text->clear();
  const HeaderFooterSettings& h = settings.headerFooter;
  const SYSTEMTIME& t = settings.jobTime;
  std::u16string date, time, name;
  HRESULT result = S_OK;
  // Type 8 is None. Without a printer handle the driver's folder can't be found, so date and time
  // are left out and this is not a failure.
  const bool wantDate = h.dateType != 8 && settings.printerHandle;
  const bool wantTime = h.timeType != 8 && settings.printerHandle;

  if (wantDate || wantTime) {
    // The language module beside the driver's configuration module.
    std::u16string config;
    HRESULT hr = DriverConfigFile(settings.printerHandle, &config);
    if (FAILED(hr)) return hr;
    // Without LangDllName64 the names come from the configuration module itself.
    std::u16string modulePath = config;
    bool found = false;
    const std::u16string langName = BagString(settings.propertyBag, u"LangDllName64", &found);
    if (found) {
      // Only a file name: a value with a folder could reach out of the
      // driver folder.
      if (langName.empty() || langName.find_first_of(u"/\\:") != std::u16string::npos || langName == u"." ||
          langName == u"..") {
        FilterNote(u"stamp left out: LangDllName64 \"" + langName.substr(0, 64) + u"\" is not a file name");
        return E_INVALIDARG;
      }
      // Keeps the separator: ".../lib/piperip.so" with "langres.so" gives ".../lib/langres.so". A
      // path without a separator leaves just the file name.
      const size_t cut = config.find_last_of(u"\\/:");
      modulePath = (cut == std::u16string::npos ? std::u16string() : config.substr(0, cut + 1)) + langName;
    }
    HMODULE module = LoadLibraryW(modulePath.c_str());
    if (!module) module = LoadLibraryW(config.c_str());
    if (!module) {
      // Taken before the note is written, since writing it could change the last error.
      const HRESULT failed = LastErrorResult();
      FilterNote(u"stamp left out: the language module " + modulePath + u" cannot be loaded");
      return failed;
    }

    // The first string numbers of the name lists, in the order short weekday (w), long weekday
    // (W), month (M), lower-case am/pm (a) and upper-case AM/PM (A).
    UINT base[5] = {0, 0, 0, 0, 0};
    const std::u16string ids = BagString(settings.propertyBag, u"DataTimeID", &found);
    std::vector<std::u16string> tokens;
    // Splits at the commas and stops after five numbers, ignoring what follows. A missing
    // DataTimeID gives one empty token.
    for (size_t at = 0; tokens.size() < 5;) {
      const size_t comma = ids.find(u',', at);
      tokens.push_back(ids.substr(at, comma == std::u16string::npos ? std::u16string::npos : comma - at));
      if (comma == std::u16string::npos) break;
      at = comma + 1;
    }
    // With fewer than five numbers none is used, and the bases all stay 0.
    if (tokens.size() == 5) {
      for (int i = 0; i < 5; ++i) base[i] = static_cast<UINT>(_wtoi(tokens[i].c_str()));
    }

    if (wantDate) {
      Collected c;
      const std::u16string& data = h.dateDataFormat;
      WCHAR buffer[200];
      // Each known letter of the DataFormat adds one argument, in order. The loop ends at the
      // fourth argument or the first missing name.
      for (size_t i = 0; i < data.size() && c.count < 4 && SUCCEEDED(result); ++i) {
        switch (data[i]) {
          case u'M':
          case u'W':
          case u'w': {
            // Months count from 1 and weekdays from 0 for Sunday. With the bases 1010 and 1020,
            // March is string 1020 + 3 - 1 = 1022 and Thursday is 1010 + 4 = 1014.
            const UINT id = data[i] == u'M' ? base[2] + t.wMonth - 1 : (data[i] == u'W' ? base[1] : base[0]) + t.wDayOfWeek;
            if (LoadName(module, id, buffer)) {
              AddName(&c, buffer);
            } else {
              result = LastErrorResult();
              CWideBuffer note;
              note.Format(u"stamp left out: the language module has no string %u", id);
              FilterNote(std::u16string(note.Get(), note.Length()));
            }
            break;
          }
          case u'd': AddNumber(&c, t.wDay); break;
          case u'm': AddNumber(&c, t.wMonth); break;
          case u'y': {
            int64_t year = t.wYear;
            // A signed number after y shifts the year, as for counting by eras: "y-1988" turns
            // 2020 into 32. A sign without digits changes nothing and is skipped as an unknown
            // letter.
            if (i + 1 < data.size() && (data[i + 1] == u'-' || data[i + 1] == u'+')) {
              const bool minus = data[i + 1] == u'-';
              size_t k = i + 2;
              // The loop takes no further digit once n has reached 100000000, so n stays at or
              // below 999999999 and the year fits the int that AddNumber makes of it.
              int64_t n = 0;
              while (k < data.size() && data[k] >= u'0' && data[k] <= u'9' && n < 100000000) n = n * 10 + (data[k++] - u'0');
              if (k > i + 2) {
                year += minus ? -n : n;
                // Leaves i on the last digit, because the loop's own step moves on: in "y-1988d"
                // the next letter read is d.
                i = k - 1;
              }
            }
            AddNumber(&c, year);
            break;
          }
          default: break;
        }
      }
      if (SUCCEEDED(result)) result = FormatPart(h.dateStringFormat, c, u"date", &date);
    }
    if (wantTime && SUCCEEDED(result)) {
      Collected c;
      const std::u16string& data = h.timeDataFormat;
      WCHAR buffer[200];
      for (size_t i = 0; i < data.size() && c.count < 4; ++i) {
        switch (data[i]) {
          case u'A':
          case u'a': {
            // wHour / 12 is 0 before noon and 1 from noon on, so the afternoon name has to follow
            // the morning name directly: 14 o'clock with base 1042 gives 1043.
            const UINT id = (data[i] == u'A' ? base[4] : base[3]) + t.wHour / 12;
            if (LoadName(module, id, buffer)) {
              AddName(&c, buffer);
            } else {
              // Unlike a missing month, a missing AM/PM name doesn't fail the stamp. The fallback
              // is upper case for the letter a too.
              AddName(&c, t.wHour < 12 ? u"AM" : u"PM");
            }
            break;
          }
          // The 12-hour clock has no 0: hours 0 and 12 both give 12, and 14 gives 2.
          case u'H': AddNumber(&c, t.wHour % 12 == 0 ? 12 : t.wHour % 12); break;
          case u'h': AddNumber(&c, t.wHour); break;
          case u'm': AddNumber(&c, t.wMinute); break;
          case u's': AddNumber(&c, t.wSecond); break;
          default: break;
        }
      }
      result = FormatPart(h.timeStringFormat, c, u"time", &time);
    }
    // The names were copied out of the module, so it can go now. There is no return between
    // loading it and here; one added there would have to free it too.
    FreeLibrary(module);
  }

  if (h.idPrint == 0) {
    // A name stated by the job information wins, and the account is not asked for.
    if (!settings.jobInfo.defaultUserName.empty()) {
      name = settings.jobInfo.defaultUserName;
    } else if (settings.userToken && ImpersonateLoggedOnUser(settings.userToken)) {
      // 256 characters is the longest Windows user name, plus the terminator.
      WCHAR buffer[257];
      DWORD size = 257;
      if (GetUserNameW(buffer, &size)) name = buffer;
      // Runs whether or not the name was read, so that the thread doesn't go on under the user's
      // identity.
      RevertToSelf();
    }
  } else if (h.idPrint == 1) {
    name = h.customName;
  }
  for (const std::u16string* part : {&date, &time, &name}) {
    // Skipping empty parts avoids a leading or doubled space.
    if (part->empty()) continue;
    if (!text->empty()) text->push_back(u' ');
    text->append(*part);
  }
  return result;
}

std::u16string BackgroundColorText(const OverlaySettings& settings) {
  CWideBuffer text;
  // The mask drops the top byte, so a negative or oversized value still gives six digits: 65280
  // becomes #00FF00.
  text.Format(u"#%06X", static_cast<unsigned>(settings.headerFooter.backgroundColor) & 0xFFFFFFu);
  return std::u16string(text.Get(), text.Length());
}

namespace {

HRESULT SetAttribute(IXMLDOMElement* element, const WCHAR* name, const std::u16string& value) {
  return element->setAttribute(CComBSTR(name), CComVariant(value.c_str()));
}

std::u16string Number(float value) {
  CWideBuffer text;
  text.Format(u"%.2f", value);
  return std::u16string(text.Get(), text.Length());
}

// A closed rectangle with (x0, y0) and (x1, y1) as opposite corners. They may come in either
// vertical order.
std::u16string Box(float x0, float y0, float x1, float y1) {
  CWideBuffer text;
  text.Format(u"M %.2f,%.2f L %.2f,%.2f %.2f,%.2f %.2f,%.2f z", x0, y0, x0, y1, x1, y1, x1, y0);
  return std::u16string(text.Get(), text.Length());
}

}  // namespace

CHeaderFooterOverlay::CHeaderFooterOverlay(const OverlaySettings& settings) : CPageOverlay(settings) {
  if (settings_.isWatermark || OverlayKind(settings_) != kOverlayText) Raise(E_INVALIDARG);
  font_.reset(new CFontResource(settings_));
}

// Sets resourceUri_, without which Prepare answers E_PENDING.
HRESULT CHeaderFooterOverlay::AddResources(IXpsDocumentConsumer* consumer, IFixedPage* page, ResourceCache* cache) {
  return RegisterResource(cache, consumer, page, font_.get(), IID_IPartFont, &resourceUri_);
}

// Builds the canvas for one page size. `area` holds left, top, width and height; the page height
// is not used, since the vertical position depends on the area alone.
HRESULT CHeaderFooterOverlay::Prepare(float width, float, const float area[4]) {
  if (!dom_ || resourceUri_.empty()) return E_PENDING;
  return CatchHresult([&]() -> HRESULT {
    std::u16string composed;
    HRESULT hr = ComposeText(settings_, &composed);
    if (FAILED(hr)) return hr;
    // Pages of one size and area get the same stamp.
    if (SamePlacement(width, 0, area, composed + u'\n' + resourceUri_)) return S_OK;
    ForgetMarkup();
    frontNode_.Release();
    // The glyphs are those measured with the font: the text of the font
    // resource (the same inputs give the same text).
    const std::u16string& text = font_->Text();
    const HeaderFooterSettings& h = settings_.headerFooter;
    const TEXTMETRICW& tm = font_->TextMetric();
    const std::u16string fill = ColorText(settings_), bg = BackgroundColorText(settings_),
                         style = StyleSimulationsText(settings_), emText = EmSizeText(settings_);
    const int em = EmSize(settings_);
    // A slanted last letter leans past its advance, so italic text is taken as half an em wider:
    // an em of 15 adds 7.
    const float tw = static_cast<float>(font_->TextWidth() + (h.fontItalic ? em / 2 : 0));
    // The middle position is centred on the page and the other two keep to the area. With a width
    // of 816 and a text width of 100, the middle starts at 358.
    float x = h.positionX == 0 ? area[0] : h.positionX == 1 ? (width - tw) * 0.5f : area[0] + area[2] - tw;
    // This is the baseline, so the text hangs from the top edge by its ascent or stands above the
    // bottom edge by its descent.
    const float y = h.positionY == 0 ? area[1] + tm.tmAscent : area[1] + area[3] - tm.tmDescent;

    CComPtr<IXMLDOMElement> canvas;
    hr = dom_->createElement(CComBSTR(u"Canvas"), &canvas);
    if (FAILED(hr)) return hr;
    frontNode_ = canvas;
    auto addPath = [&](const std::u16string& data, const std::u16string& color) -> HRESULT {
      CComPtr<IXMLDOMElement> path;
      HRESULT r = dom_->createElement(CComBSTR(u"Path"), &path);
      if (FAILED(r)) return r;
      r = canvas->appendChild(path, nullptr);
      if (FAILED(r)) return r;
      r = SetAttribute(path, u"Data", data);
      if (FAILED(r)) return r;
      return SetAttribute(path, u"Fill", color);
    };
    // XPS paints later elements over earlier ones, so the background has to be added before the
    // lines and the glyphs.
    if (h.background == 1) {
      hr = addPath(Box(x, y + tm.tmDescent, x + tw, y - tm.tmAscent), bg);
      if (FAILED(hr)) return hr;
    }
    if (h.fontUnderline) {
      // Font positions count upwards in fractions of an em and page coordinates count downwards,
      // hence the minus. A position of -0.28125 with an em of 15 puts the top of the line about
      // 4.22 below the baseline.
      const float top = y - font_->UnderlinePosition() * em;
      hr = addPath(Box(x, top, x + tw, top + font_->UnderlineThickness() * em), fill);
      if (FAILED(hr)) return hr;
    }
    if (h.fontStrikeout) {
      const float top = y - font_->StrikeoutPosition() * em;
      hr = addPath(Box(x, top, x + tw, top + font_->StrikeoutSize() * em), fill);
      if (FAILED(hr)) return hr;
    }
    size_t index = 0;
    // `i` counts UTF-16 units and `index` counts characters, which is what Advance takes. The two
    // part ways after a surrogate pair.
    for (size_t i = 0; i < text.size(); ++index) {
      // A surrogate without its partner is handled as a character of one unit, so the loop still
      // moves on.
      const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                        text[i + 1] <= 0xDFFF;
      const std::u16string character = text.substr(i, pair ? 2 : 1);
      CComPtr<IXMLDOMElement> glyphs;
      hr = dom_->createElement(CComBSTR(u"Glyphs"), &glyphs);
      if (FAILED(hr)) return hr;
      hr = canvas->appendChild(glyphs, nullptr);
      if (FAILED(hr)) return hr;
      // A leading { would start a markup extension in XPS, so a brace is written with the escape
      // {} before it.
      const std::pair<const WCHAR*, std::u16string> attributes[] = {
          {u"Fill", fill},
          {u"FontUri", resourceUri_},
          {u"FontRenderingEmSize", emText},
          {u"StyleSimulations", style},
          {u"OriginX", Number(x)},
          {u"OriginY", Number(y)},
          {u"UnicodeString", character == u"{" ? std::u16string(u"{}{") : character},
      };
      for (const auto& a : attributes) {
        hr = SetAttribute(glyphs, a.first, a.second);
        if (FAILED(hr)) return hr;
      }
      if (pair) {
        // D835 DC34 gives 0x10000 + (0x35 << 10) + 0x34 = 0x1D434.
        const uint32_t codePoint = 0x10000 + ((uint32_t(text[i]) - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
        uint32_t glyph = 0;
        if (font_->GlyphIndexFor(codePoint, &glyph)) {
          CWideBuffer indices;
          // (2:1) states that two UTF-16 units make one glyph, followed by its number. When the
          // font has no glyph for the character, Indices is left out.
          indices.Format(u"(2:1)%u", glyph);
          hr = SetAttribute(glyphs, u"Indices", std::u16string(indices.Get(), indices.Length()));
          if (FAILED(hr)) return hr;
        }
      }
      // Moves on by the measured whole-pixel advance. With a Glyphs element per character, the
      // text ends up as wide as the boxes drawn for it.
      x += static_cast<float>(font_->Advance(index));
      i += pair ? 2 : 1;
    }
    // Comes last, so that a Prepare that failed partway is not recorded as done.
    RememberPlacement(width, 0, area, composed + u'\n' + resourceUri_);
    return S_OK;
  });
}
