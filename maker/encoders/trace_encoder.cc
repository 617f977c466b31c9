// The trace encoder: writes every call and element it receives as one line
// of text, in a stable form, for tests and for driver developers who want to
// see what the converter was fed. Texts are quoted with '"' and '\' escaped
// and bytes outside printable ASCII written as \xNN; the glyph text
// (UnicodeString) is written as its UTF-16 code units in hexadecimal. A
// resource the converter fetched is written with its size and CRC-32.
#include <emmintrin.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "maker/encoders/encoder_guard.h"

namespace {

// Lines are handed to the sink in pieces of about this size.
constexpr size_t kFlushBytes = 1 << 18;

// The text not yet handed to the sink. Lines are written in place: room is
// made for the longest the line can be, then the pointer moves past what was
// written.
class PendingText {
 public:
  PendingText() : data_(new char[kFlushBytes * 2]), capacity_(kFlushBytes * 2) {}
  // Where `n` more bytes go.
  char* Room(size_t n) {
    if (capacity_ - size_ < n) Grow(n);
    return data_.get() + size_;
  }
  // The bytes written up to `end` (a pointer from Room) are kept.
  void Keep(const char* end) { size_ = static_cast<size_t>(end - data_.get()); }
  void Append(const std::string& text) {
    std::memcpy(Room(text.size()), text.data(), text.size());
    size_ += text.size();
  }
  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  void clear() { size_ = 0; }

 private:
  [[gnu::noinline]] void Grow(size_t n) {
    size_t capacity = std::max(capacity_ * 2, size_ + n);
    std::unique_ptr<char[]> data(new char[capacity]);
    std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
  }
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_;
};

struct TraceEncoder {
  EncoderSink sink;
  std::string line;
  PendingText pending;  // lines not yet handed to the sink
  int depth = 0;
};

int32_t Flush(TraceEncoder* e) {
  if (e->pending.size() == 0) return 0;
  int32_t r = e->sink.write(e->sink.context, e->pending.data(), e->pending.size());
  e->pending.clear();
  return r;
}

// The bytes of a 16-byte block that are not written as they stand (all but
// printable ASCII other than '"' and '\\'), one bit each. One added to
// each byte, those below 0x20 and those from 0x7F are the ones less than
// 0x21 as signed bytes (0x7F becomes -128, 0xFF becomes 0).
inline unsigned ToEscape16(__m128i v) {
  const __m128i outside = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(1)), _mm_set1_epi8(0x21));
  const __m128i bad = _mm_or_si128(
      outside, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  return static_cast<unsigned>(_mm_movemask_epi8(bad));
}

// Writes the escape of one byte that is not plain at `out`; returns the end.
inline char* Escape(char* out, unsigned char c) {
  if (c == '"' || c == '\\') {
    *out++ = '\\';
    *out++ = static_cast<char>(c);
    return out;
  }
  static const char kHex[] = "0123456789ABCDEF";
  out[0] = '\\';
  out[1] = 'x';
  out[2] = kHex[c >> 4];
  out[3] = kHex[c & 15];
  return out + 4;
}

// The most bytes Quote writes for a text of `length` bytes, and room for a
// 16-byte store beyond them.
constexpr size_t QuotedRoom(size_t length) { return 4 * length + 2 + 16; }

// Bytes written as they stand: printable ASCII but '"' and '\\'.
struct PlainBytes {
  bool at[256] = {};
  constexpr PlainBytes() {
    for (int c = 0x20; c < 0x7F; ++c) at[c] = c != '"' && c != '\\';
  }
};
constexpr PlainBytes kPlain;

inline uint64_t Load8(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint32_t Load4(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Writes `length` bytes of text quoted at `out`; returns the end. The text
// is looked at 32 or 16 bytes at a time: each block is stored whole, and
// where it holds a byte to escape, the output goes on from that byte (the
// plain bytes before it stay). A tail of 4 to 15 bytes is looked at as two
// loads of 8 (or 4) bytes that overlap, both inside the text, and stored
// the same way when it is all plain; what is left (up to three bytes, or a
// tail with a byte to escape) goes a byte at a time. Nothing beyond the
// text is read, and nothing is stored beyond QuotedRoom.
[[gnu::always_inline]] inline char* Quote(char* out, const char* text, size_t length) {
  *out++ = '"';
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = p + length;
  // Two blocks at a time while they last, then one.
  while (end - p >= 32) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const unsigned mask = ToEscape16(first) | ToEscape16(second) << 16;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), second);
    if (mask == 0) {
      p += 32;
      out += 32;
      continue;
    }
    const unsigned plain = static_cast<unsigned>(__builtin_ctz(mask));
    out = Escape(out + plain, p[plain]);
    p += plain + 1;
  }
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned mask = ToEscape16(block);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
    if (mask == 0) {
      p += 16;
      out += 16;
      continue;
    }
    const unsigned plain = static_cast<unsigned>(__builtin_ctz(mask));
    out = Escape(out + plain, p[plain]);
    p += plain + 1;
  }
  const size_t left = static_cast<size_t>(end - p);
  if (left >= 8) {
    const uint64_t first = Load8(p), last = Load8(end - 8);
    if (ToEscape16(_mm_set_epi64x(static_cast<long long>(last), static_cast<long long>(first))) == 0) {
      std::memcpy(out, &first, 8);
      std::memcpy(out + left - 8, &last, 8);
      out += left;
      p = end;
    }
  } else if (left >= 4) {
    const uint32_t first = Load4(p), last = Load4(end - 4);
    // The upper eight lanes are zero, which is not plain: only the lower count.
    if ((ToEscape16(_mm_set_epi32(0, 0, static_cast<int>(last), static_cast<int>(first))) & 0xFF) == 0) {
      std::memcpy(out, &first, 4);
      std::memcpy(out + left - 4, &last, 4);
      out += left;
      p = end;
    }
  }
  for (; p < end; ++p) {
    if (kPlain.at[*p]) {
      *out++ = static_cast<char>(*p);
    } else {
      out = Escape(out, *p);
    }
  }
  *out++ = '"';
  return out;
}

// Appends text quoted.
void Quoted(std::string* out, const char* text) {
  const size_t length = std::strlen(text), at = out->size();
  out->resize(at + QuotedRoom(length));
  out->resize(static_cast<size_t>(Quote(&(*out)[at], text, length) - out->data()));
}

template <size_t N>
char* Put(char* out, const char (&literal)[N]) {
  std::memcpy(out, literal, N - 1);
  return out + N - 1;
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
  e->line.push_back('\n');
  e->pending.Append(e->line);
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
    e->line += " inputbin=";
    Quoted(&e->line, Narrow(t->inputBin, kDevModeNameChars).c_str());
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

// Element lines are written straight into the pending text: the indent
// (two spaces a level), then the line; `room` is the most the line takes.
// The indent goes out sixteen spaces at a time (the line is written over
// what goes beyond it).
[[gnu::always_inline]] inline char* BeginLine(TraceEncoder* e, size_t room) {
  const size_t indent = static_cast<size_t>(2 * e->depth);
  char* out = e->pending.Room(indent + 16 + room + 1);
  const __m128i spaces = _mm_set1_epi8(' ');
  for (size_t i = 0; i < indent; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), spaces);
  return out + indent;
}

int32_t EndLine(TraceEncoder* e, char* out) {
  *out++ = '\n';
  e->pending.Keep(out);
  return e->pending.size() >= kFlushBytes ? Flush(e) : 0;
}

int32_t StartElement(void* encoder, const char* name) {
  auto* e = static_cast<TraceEncoder*>(encoder);
  const size_t length = std::strlen(name);
  char* out = BeginLine(e, 6 + QuotedRoom(length));
  out = Quote(Put(out, "start "), name, length);
  ++e->depth;
  return EndLine(e, out);
}

int32_t Attribute(void* encoder, const char* name, const char* value, const WCHAR* wide) {
  auto* e = static_cast<TraceEncoder*>(encoder);
  const size_t nameLength = std::strlen(name);
  if (wide) {
    size_t units = 0;
    while (wide[units]) ++units;
    char* out = BeginLine(e, 4 + QuotedRoom(nameLength) + 6 + 5 * units);
    out = Put(Quote(Put(out, "att "), name, nameLength), " utf16");
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < units; ++i, out += 5) {
      const unsigned c = wide[i];
      out[0] = ' ';
      out[1] = kHex[c >> 12 & 15];
      out[2] = kHex[c >> 8 & 15];
      out[3] = kHex[c >> 4 & 15];
      out[4] = kHex[c & 15];
    }
    return EndLine(e, out);
  }
  const size_t valueLength = std::strlen(value);
  char* out = BeginLine(e, 4 + QuotedRoom(nameLength) + 1 + QuotedRoom(valueLength));
  out = Quote(Put(Quote(Put(out, "att "), name, nameLength), " "), value, valueLength);
  return EndLine(e, out);
}

int32_t EndElement(void* encoder, const char* name) {
  auto* e = static_cast<TraceEncoder*>(encoder);
  if (e->depth > 0) --e->depth;
  if (!name) return EndLine(e, Put(BeginLine(e, 11), "end-current"));
  const size_t length = std::strlen(name);
  char* out = BeginLine(e, 4 + QuotedRoom(length));
  return EndLine(e, Quote(Put(out, "end "), name, length));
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

int32_t Resource(void* encoder, const char* kind, const char* name, int32_t ok, uint32_t size, uint32_t checksum) {
  auto* e = static_cast<TraceEncoder*>(encoder);
  // The line sits at the depth of the attribute that named the resource.
  std::string line = std::string("resource ") + kind + " ";
  Quoted(&line, name);
  if (ok) {
    char text[48];
    std::snprintf(text, sizeof text, " size=%u crc=%08X", size, checksum);
    line += text;
  } else {
    line += " failed";
  }
  char* out = BeginLine(e, line.size());
  std::memcpy(out, line.data(), line.size());
  return EndLine(e, out + line.size());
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
                         Destroy,
                         Guarded<Resource, void*, const char*, const char*, int32_t, uint32_t, uint32_t>,
                         nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) const EncoderOps* GetEncoderOps() { return &kOps; }
