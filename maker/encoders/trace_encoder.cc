// The trace encoder: writes every call and element it receives as one line
// of text, in a stable form, for tests and for driver developers who want to
// see what the converter was fed. Texts are quoted with '"' and '\' escaped
// and bytes outside printable ASCII written as \xNN; the glyph text
// (UnicodeString) is written as its UTF-16 code units in hexadecimal.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "maker/encoders/encoder_guard.h"

namespace {

// Lines are handed to the sink in pieces of about this size.
constexpr size_t kFlushBytes = 1 << 18;

struct TraceEncoder {
  EncoderSink sink;
  std::string line;
  std::string pending;  // lines not yet handed to the sink
  int depth = 0;
};

int32_t Flush(TraceEncoder* e) {
  if (e->pending.empty()) return 0;
  int32_t r = e->sink.write(e->sink.context, e->pending.data(), e->pending.size());
  e->pending.clear();
  return r;
}

// Whether a byte is written as it stands (printable ASCII but '"' and '\\').
inline bool Plain(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

// Whether any of the eight bytes of `w` needs escaping (or ends the text):
// below 0x20, from 0x7F, '"' or '\\'.
inline bool AnyToEscape(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  auto zeroByte = [&](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  // Exact for "any byte" (a borrow or carry only adds bytes after a true one).
  const uint64_t below = (w - kOnes * 0x20) & ~w & kHigh;  // a byte below 0x20
  const uint64_t above = ((w + kOnes) | w) & kHigh;         // a byte from 0x7F
  return below | above | zeroByte(w ^ (kOnes * '"')) | zeroByte(w ^ (kOnes * '\\'));
}

// Appends text quoted: runs of plain characters in one piece, eight bytes
// looked at a time.
void Quoted(std::string* out, const char* text) {
  out->push_back('"');
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = p + std::strlen(text);
  for (;;) {
    const unsigned char* run = p;
    for (uint64_t w; end - p >= 8; p += 8) {
      std::memcpy(&w, p, sizeof w);
      if (AnyToEscape(w)) break;
    }
    while (Plain(*p)) ++p;
    out->append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    if (!*p) break;
    if (*p == '"' || *p == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(*p));
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      const char escape[4] = {'\\', 'x', kHex[*p >> 4], kHex[*p & 15]};
      out->append(escape, 4);
    }
    ++p;
  }
  out->push_back('"');
}

std::string Narrow(const WCHAR* text, size_t max) {
  std::string out;
  for (size_t i = 0; text && i < max && text[i]; ++i) out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
  return out;
}

void Add(std::string* out, const char* name, long long value) {
  out->append(" ").append(name).append("=").append(std::to_string(value));
}

int32_t Emit(TraceEncoder* e) {
  e->pending.append(e->line).push_back('\n');
  e->line.clear();
  return e->pending.size() >= kFlushBytes ? Flush(e) : 0;
}

void* Open(const EncoderSink* sink, const EncoderJob* job) {
  auto* e = new TraceEncoder();
  e->sink = *sink;
  e->line = "job printer=";
  Quoted(&e->line, Narrow(job->printerName, 256).c_str());
  e->line += " document=";
  Quoted(&e->line, Narrow(job->documentName, 256).c_str());
  Add(&e->line, "id", job->jobId);
  if (Emit(e) != 0 || Flush(e) != 0) {
    delete e;
    return nullptr;
  }
  return e;
}

int32_t DevMode(void* encoder, const DEVMODEW* dm, uint32_t size) {
  auto* e = static_cast<TraceEncoder*>(encoder);
  e->line = "devmode";
  Add(&e->line, "size", size);
  Add(&e->line, "fields", dm->dmFields);
  Add(&e->line, "orientation", dm->dmOrientation);
  Add(&e->line, "paper", dm->dmPaperSize);
  Add(&e->line, "width", dm->dmPaperWidth);
  Add(&e->line, "length", dm->dmPaperLength);
  Add(&e->line, "copies", dm->dmCopies);
  Add(&e->line, "source", dm->dmDefaultSource);
  Add(&e->line, "resolution", dm->dmPrintQuality);
  Add(&e->line, "yresolution", dm->dmYResolution);
  Add(&e->line, "color", dm->dmColor);
  Add(&e->line, "duplex", dm->dmDuplex);
  Add(&e->line, "collate", dm->dmCollate);
  e->line += " form=";
  Quoted(&e->line, Narrow(dm->dmFormName, CCHFORMNAME).c_str());
  if (const DevModeTail* t = GetDevModeTail(dm, size)) {
    e->line += " media=";
    Quoted(&e->line, Narrow(t->mediaName, kDevModeNameChars).c_str());
    Add(&e->line, "mediawidth", t->mediaWidth);
    Add(&e->line, "mediaheight", t->mediaHeight);
    Add(&e->line, "pageorientation", t->orientation);
    Add(&e->line, "duplexmode", t->duplexMode);
  }
  return Emit(e);
}

int32_t ResourceApi(void* encoder, IFixedPage* page, int32_t font, int32_t icc, int32_t image) {
  auto* e = static_cast<TraceEncoder*>(encoder);
  e->line = "resources";
  Add(&e->line, "page", page ? 1 : 0);
  Add(&e->line, "font", font);
  Add(&e->line, "icc", icc);
  Add(&e->line, "image", image);
  return Emit(e);
}

int32_t BeginPage(void* encoder, const EncoderPage* p) {
  auto* e = static_cast<TraceEncoder*>(encoder);
  e->depth = 0;
  e->line = "page";
  Add(&e->line, "number", p->number);
  Add(&e->line, "jobpage", p->jobPage);
  if (p->deviceKnown) {
    e->line += " device=" + std::to_string(p->deviceFlag);
    for (int32_t v : p->device) e->line += "," + std::to_string(v);
  }
  Add(&e->line, "width", p->widthMicrons);
  Add(&e->line, "height", p->heightMicrons);
  Add(&e->line, "landscape", p->landscape);
  Add(&e->line, "rotation", p->rotationDegrees);
  Add(&e->line, "dpi", p->resolutionX);
  Add(&e->line, "ydpi", p->resolutionY);
  Add(&e->line, "copies", p->copies);
  Add(&e->line, "duplex", p->duplex);
  Add(&e->line, "color", p->color);
  Add(&e->line, "bits", p->bitsPerPixel);
  Add(&e->line, "planes", p->planes);
  if (p->blank) Add(&e->line, "blank", 1);
  return Emit(e);
}

// Element lines are written straight into the pending text.
void Indent(TraceEncoder* e) { e->pending.append(static_cast<size_t>(2 * e->depth), ' '); }

int32_t EndLine(TraceEncoder* e) {
  e->pending.push_back('\n');
  return e->pending.size() >= kFlushBytes ? Flush(e) : 0;
}

int32_t StartElement(void* encoder, const char* name) {
  auto* e = static_cast<TraceEncoder*>(encoder);
  Indent(e);
  e->pending += "start ";
  Quoted(&e->pending, name);
  ++e->depth;
  return EndLine(e);
}

int32_t Attribute(void* encoder, const char* name, const char* value, const WCHAR* wide) {
  auto* e = static_cast<TraceEncoder*>(encoder);
  Indent(e);
  e->pending += "att ";
  Quoted(&e->pending, name);
  if (wide) {
    e->pending += " utf16";
    static const char kHex[] = "0123456789ABCDEF";
    for (const WCHAR* p = wide; *p; ++p) {
      const unsigned c = *p;
      const char unit[5] = {' ', kHex[c >> 12 & 15], kHex[c >> 8 & 15], kHex[c >> 4 & 15], kHex[c & 15]};
      e->pending.append(unit, 5);
    }
  } else {
    e->pending.push_back(' ');
    Quoted(&e->pending, value);
  }
  return EndLine(e);
}

int32_t EndElement(void* encoder, const char* name) {
  auto* e = static_cast<TraceEncoder*>(encoder);
  if (e->depth > 0) --e->depth;
  Indent(e);
  if (name) {
    e->pending += "end ";
    Quoted(&e->pending, name);
  } else {
    e->pending += "end-current";
  }
  return EndLine(e);
}

int32_t EndPage(void* encoder) {
  auto* e = static_cast<TraceEncoder*>(encoder);
  e->line = "endpage";
  int32_t r = Emit(e);
  return r != 0 ? r : Flush(e);
}

int32_t Close(void* encoder) {
  auto* e = static_cast<TraceEncoder*>(encoder);
  e->line = "endjob";
  int32_t r = Emit(e);
  return r != 0 ? r : Flush(e);
}

void Destroy(void* encoder) { delete static_cast<TraceEncoder*>(encoder); }

using namespace encoder_guard;
const EncoderOps kOps = {1,
                         GuardedOpen<Open>,
                         Guarded<DevMode, void*, const DEVMODEW*, uint32_t>,
                         Guarded<ResourceApi, void*, IFixedPage*, int32_t, int32_t, int32_t>,
                         Guarded<BeginPage, void*, const EncoderPage*>,
                         Guarded<StartElement, void*, const char*>,
                         Guarded<Attribute, void*, const char*, const char*, const WCHAR*>,
                         Guarded<EndElement, void*, const char*>,
                         Guarded<EndPage, void*>,
                         Guarded<Close, void*>,
                         Destroy};

}  // namespace

extern "C" __attribute__((visibility("default"))) const EncoderOps* GetEncoderOps() { return &kOps; }
