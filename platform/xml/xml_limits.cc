#include "platform/xml/xml_limits.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace xmlimpl {
namespace {

// Fewer code points than a start tag with too many attributes needs (each
// takes at least five: a space, a name, '=' and two quotes). The XML
// declaration is looked for within this many bytes before the mode is chosen
// (passing them on unscanned is harmless), and a start tag followed by a '<'
// within this many is passed over uncounted.
constexpr size_t kShortTag = 1024;
static_assert(kShortTag < 5 * (kMaxAttributesPerElement + 1), "a short tag must not hold too many attributes");
constexpr size_t kMaxDeclaration = kShortTag;

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// Encodings in which '<', '>', '!', '?', '-', '/' and the quotes are always the
// ASCII bytes themselves (no multi-byte sequence holds those bytes).
bool KeepsAsciiDelimiters(const std::string& name) {
  static const char* const kExact[] = {"UTF-8", "UTF8", "ASCII", "US-ASCII", "GBK", "GB2312", "GB18030", "CP936",
                                       "BIG5", "BIG5-HKSCS", "CP949", "UHC", "SHIFT_JIS", "SHIFT-JIS", "SJIS",
                                       "CP932", "WINDOWS-31J", "MS_KANJI"};
  static const char* const kPrefix[] = {"ISO-8859-", "ISO8859-", "ISO_8859-", "ISO-LATIN-", "LATIN",
                                        "WINDOWS-125", "CP125", "EUC-", "EUC_", "KOI8-"};
  for (const char* e : kExact)
    if (name == e) return true;
  for (const char* p : kPrefix)
    if (StartsWith(name, p)) return true;
  return false;
}

bool IsUtf16Name(const std::string& n) {
  return n == "UTF-16" || n == "UTF16" || n == "UTF-16LE" || n == "UTF-16BE" || n == "UCS-2" || n == "UCS2" ||
         n == "ISO-10646-UCS-2" || n == "UNICODE";
}

bool IsUcs4Name(const std::string& n) {
  return n == "UCS-4" || n == "UCS4" || n == "UCS-4LE" || n == "UCS-4BE" || n == "UTF-32" || n == "UTF-32LE" ||
         n == "UTF-32BE" || n == "ISO-10646-UCS-4";
}

// The value of encoding="..." in an XML declaration written in ASCII, or "".
std::string DeclaredEncoding(const std::string& declaration) {
  size_t at = declaration.find("encoding");
  if (at == std::string::npos) return std::string();
  size_t i = at + 8;
  auto space = [&] {
    while (i < declaration.size() && std::strchr(" \t\r\n", declaration[i]) && declaration[i]) ++i;
  };
  space();
  if (i >= declaration.size() || declaration[i] != '=') return std::string();
  ++i;
  space();
  if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) return std::string();
  size_t end = declaration.find(declaration[i], i + 1);
  if (end == std::string::npos) return std::string();
  return Upper(declaration.substr(i + 1, end - i - 1));
}

// The XML declaration at the start of `text` (code points as bytes, ASCII
// only): its text up to "?>", "" when the document has none. False while
// `text` may not yet hold its end.
bool FindDeclaration(const std::string& text, bool complete, std::string* declaration) {
  declaration->clear();
  static const char kOpen[] = "<?xml";
  if (text.compare(0, std::min<size_t>(5, text.size()), kOpen, std::min<size_t>(5, text.size())) != 0) return true;
  size_t end = text.find("?>");
  if (end == std::string::npos) return complete;
  *declaration = text.substr(0, end);
  return true;
}

}  // namespace

AttributeCounter::AttributeCounter(bool ignoreDeclaredEncoding) : ignoreDeclaredEncoding_(ignoreDeclaredEncoding) {}

AttributeCounter::~AttributeCounter() {
  if (converter_ != kNoConverter) iconv_close(converter_);
}

void AttributeCounter::Fail(const std::string& why) {
  if (fault_.empty()) fault_ = why;
}

bool AttributeCounter::OpenConverter(const std::string& encoding) {
  converter_ = iconv_open("UTF-8", encoding.c_str());
  if (converter_ == kNoConverter) {
    Fail("the document's encoding \"" + encoding + "\" is not supported");
    return false;
  }
  mode_ = Mode::kConverted;
  return true;
}

bool AttributeCounter::Decide(const std::string& probe, bool force) {
  if (probe.size() < 4 && !force) return false;
  // Once this many bytes came, whatever they hold is all there is to go by.
  const bool complete = force || probe.size() >= kMaxDeclaration;
  auto byte = [&](size_t i) { return i < probe.size() ? static_cast<unsigned char>(probe[i]) : 0x100u; };
  const unsigned b0 = byte(0), b1 = byte(1), b2 = byte(2), b3 = byte(3);
  // The families libxml2 tells from the first four bytes.
  Mode mode = Mode::kBytes;
  if ((b0 == 0 && b1 == 0 && b2 == 0 && b3 == 0x3C) || (b0 == 0 && b1 == 0 && b2 == 0xFE && b3 == 0xFF)) {
    mode = Mode::kUcs4Be;
  } else if ((b0 == 0x3C && b1 == 0 && b2 == 0 && b3 == 0) || (b0 == 0xFF && b1 == 0xFE && b2 == 0 && b3 == 0)) {
    mode = Mode::kUcs4Le;
  } else if ((b0 == 0 && b1 == 0x3C && b2 == 0 && b3 == 0x3F) || (b0 == 0xFE && b1 == 0xFF)) {
    mode = Mode::kUtf16Be;
  } else if ((b0 == 0x3C && b1 == 0 && b2 == 0x3F && b3 == 0) || (b0 == 0xFF && b1 == 0xFE)) {
    mode = Mode::kUtf16Le;
  } else if (b0 == 0x4C && b1 == 0x6F && b2 == 0xA7 && b3 == 0x94) {
    // EBCDIC: the declaration names the code page; "?>" is the same in all.
    size_t end = probe.find("\x6F\x6E");
    if (end == std::string::npos && !complete) return false;
    std::string declaration;
    iconv_t cd = iconv_open("UTF-8", "IBM037");
    if (cd != kNoConverter && end != std::string::npos) {
      std::string in = probe.substr(0, end);
      std::vector<char> out(in.size() * 4 + 4);
      char* ip = in.data();
      char* op = out.data();
      size_t il = in.size(), ol = out.size();
      iconv(cd, &ip, &il, &op, &ol);
      declaration.assign(out.data(), op);
    }
    if (cd != kNoConverter) iconv_close(cd);
    std::string name = DeclaredEncoding(declaration);
    OpenConverter(name.empty() ? "IBM037" : name);
    return true;
  }

  // The declaration, read as ASCII in the family's code units.
  const bool wide = mode == Mode::kUcs4Be || mode == Mode::kUcs4Le;
  const size_t width = wide ? 4 : mode == Mode::kBytes ? 1 : 2;
  const bool big = mode == Mode::kUcs4Be || mode == Mode::kUtf16Be;
  std::string text;
  size_t i = 0;
  if (mode == Mode::kBytes && b0 == 0xEF && b1 == 0xBB && b2 == 0xBF) i = 3;
  if (mode != Mode::kBytes && (b0 == 0xFF || b0 == 0xFE || (b0 == 0 && b2 == 0xFE))) i = width;  // byte order mark
  for (; i + width <= probe.size() && text.size() < kMaxDeclaration; i += width) {
    size_t low = big ? i + width - 1 : i;
    unsigned c = static_cast<unsigned char>(probe[low]);
    for (size_t k = i; k < i + width; ++k)
      if (k != low && probe[k] != 0) c = 0x80;
    if (c >= 0x80) break;
    text.push_back(static_cast<char>(c));
  }
  std::string declaration;
  if (!FindDeclaration(text, complete, &declaration)) return false;
  mode_ = mode;
  std::string name = ignoreDeclaredEncoding_ ? std::string() : DeclaredEncoding(declaration);
  if (name.empty()) return true;
  if (mode == Mode::kBytes) {
    if (!KeepsAsciiDelimiters(name)) OpenConverter(name);
  } else if (name != "UTF-8" && name != "UTF8" && !(wide ? IsUcs4Name(name) : IsUtf16Name(name))) {
    // libxml2 would read on in the declared encoding after the first line
    // (it keeps reading UTF-16 or UCS-4 when the declaration says UTF-8);
    // nothing real is written so.
    Fail("the document is written in " + std::string(wide ? "UCS-4" : "UTF-16") + " but declares the encoding \"" +
         name + "\"");
  }
  return true;
}

size_t AttributeCounter::Scan(const char* data, size_t size) {
  if (failed()) return 0;
  if (mode_ == Mode::kDetect) {
    std::string probe = head_;
    probe.append(data, std::min(size, kMaxDeclaration));
    if (!Decide(probe, size == 0)) {
      head_.append(data, size);
      return size;
    }
    if (failed()) return 0;
    std::string earlier;
    earlier.swap(head_);
    ScanPiece(earlier.data(), earlier.size(), true);
    if (failed()) return 0;
  }
  return ScanPiece(data, size, false);
}

size_t AttributeCounter::ScanPiece(const char* data, size_t size, bool earlier) {
  earlier_ = earlier;
  tagInPiece_ = false;
  switch (mode_) {
    case Mode::kBytes: return ScanBytes(data, size);
    case Mode::kUtf16Le: return ScanUnits(data, size, 2, false);
    case Mode::kUtf16Be: return ScanUnits(data, size, 2, true);
    case Mode::kUcs4Le: return ScanUnits(data, size, 4, false);
    case Mode::kUcs4Be: return ScanUnits(data, size, 4, true);
    case Mode::kConverted: return ScanConverted(data, size);
    case Mode::kDetect:
    case Mode::kDone: break;
  }
  return size;
}

size_t AttributeCounter::ScanBytes(const char* data, size_t size) {
  // Between its name and its end a start tag is looked at only where a value
  // opens or the tag ends; text, values and end tags are skipped whole.
  static const struct TagStops {
    bool at[256] = {};
    TagStops() { at[static_cast<unsigned char>('"')] = at[static_cast<unsigned char>('\'')] = at[static_cast<unsigned char>('>')] = true; }
  } kStops;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  size_t i = 0;
  while (i < size && mode_ != Mode::kDone) {
    int wanted = -1;
    if (state_ == State::kText) {
      const void* hit = std::memchr(p + i, '<', size - i);
      if (!hit) return size;
      i = static_cast<size_t>(static_cast<const unsigned char*>(hit) - p);
      // A start or end tag with another '<' close after it (no value holds
      // one) is too short to hold too many attributes: on to that '<', and
      // from there the same way.
      while (i + 1 < size && p[i + 1] != '!' && p[i + 1] != '?') {
        const void* next = std::memchr(p + i + 1, '<', std::min(size - i - 1, kShortTag));
        if (!next) break;
        i = static_cast<size_t>(static_cast<const unsigned char*>(next) - p);
      }
    } else if (state_ == State::kValue) {
      wanted = static_cast<int>(quote_);
    } else if (state_ == State::kEndTag) {
      wanted = '>';
    } else if (state_ == State::kStartTag) {
      while (i < size && !kStops.at[p[i]]) ++i;
      if (i == size) return size;
    }
    if (wanted >= 0) {
      const void* hit = std::memchr(p + i, wanted, size - i);
      if (!hit) return size;
      i = static_cast<size_t>(static_cast<const unsigned char*>(hit) - p);
    }
    if (!Step(p[i] < 0x80 ? p[i] : 0x80, i)) return tagInPiece_ ? tagStart_ : 0;
    ++i;
  }
  return size;
}

size_t AttributeCounter::ScanUnits(const char* data, size_t size, size_t width, bool bigEndian) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  const size_t low = bigEndian ? width - 1 : 0;  // where an ASCII unit has its byte
  auto unit = [&](const unsigned char* u) -> uint32_t {
    for (size_t k = 0; k < width; ++k)
      if (k != low && u[k] != 0) return 0x80;
    return u[low] < 0x80 ? u[low] : 0x80;
  };
  size_t i = 0;
  if (!partial_.empty()) {
    while (partial_.size() < width && i < size) partial_.push_back(data[i++]);
    if (partial_.size() < width) return size;
    uint32_t c = unit(reinterpret_cast<const unsigned char*>(partial_.data()));
    partial_.clear();
    if (!Step(c, 0)) return 0;
  }
  const size_t whole = i + (size - i) / width * width;  // the end of the last whole unit
  // The next unit from `from` that is the ASCII character c, or whole.
  auto find = [&](size_t from, unsigned char c) {
    while (from < whole) {
      const void* hit = std::memchr(bytes + from + low, c, whole - from - low);
      if (!hit) return whole;
      size_t at = static_cast<size_t>(static_cast<const unsigned char*>(hit) - bytes) - low;
      if ((at - i) % width == 0 && unit(bytes + at) == c) return at;
      from = at + width - (at - i) % width;
    }
    return whole;
  };
  while (i < whole && mode_ != Mode::kDone) {
    if (state_ == State::kText) {
      i = find(i, '<');
      if (i + width < whole) {
        uint32_t c = unit(bytes + i + width);
        if (c != '!' && c != '?') {
          size_t next = find(i + width, '<');
          if (next < whole && next - i < kShortTag * width) {
            i = next;
            continue;
          }
        }
      }
    } else if (state_ == State::kValue) {
      i = find(i, static_cast<unsigned char>(quote_));
    } else if (state_ == State::kEndTag) {
      i = find(i, '>');
    } else if (state_ == State::kStartTag) {
      for (uint32_t c; i < whole && (c = unit(bytes + i)) != '"' && c != '\'' && c != '>';) i += width;
    }
    if (i >= whole) break;
    if (!Step(unit(bytes + i), i)) return tagInPiece_ ? tagStart_ : 0;
    i += width;
  }
  if (whole < size && mode_ != Mode::kDone) partial_.assign(data + whole, size - whole);
  return size;
}

size_t AttributeCounter::ScanConverted(const char* data, size_t size) {
  std::string in = partial_;
  in.append(data, size);
  partial_.clear();
  converted_.resize(in.size() * 4 + 64);
  char* ip = in.data();
  size_t il = in.size();
  bool stop = false;
  std::string out;
  while (il > 0 && !stop) {
    char* op = converted_.data();
    size_t ol = converted_.size();
    size_t r = iconv(converter_, &ip, &il, &op, &ol);
    out.append(converted_.data(), op);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == EINVAL) {
      partial_.assign(ip, il);  // a sequence continued in the next piece
      break;
    }
    // EILSEQ: libxml2 stops reading at the same byte.
    if (errno != E2BIG) stop = true;
  }
  bool early = earlier_;
  earlier_ = true;  // offsets in the converted text mean nothing in `data`
  ScanBytes(out.data(), out.size());
  earlier_ = early;
  if (stop) mode_ = Mode::kDone;
  return failed() ? 0 : size;
}

bool AttributeCounter::Step(uint32_t c, size_t offset) {
  switch (state_) {
    case State::kText:
      if (c == '<') {
        state_ = State::kLt;
        tagStart_ = offset;
        tagInPiece_ = !earlier_;
      }
      return true;
    case State::kLt:
      if (c == '!') {
        state_ = State::kBang;
      } else if (c == '?') {
        state_ = State::kPi;
        matched_ = 0;
      } else if (c == '/') {
        state_ = State::kEndTag;
      } else {
        state_ = State::kStartTag;
        attributes_ = 0;
        return Step(c, offset);
      }
      return true;
    case State::kBang:
      if (c == '-') {
        state_ = State::kBangDash;
      } else if (c == '[') {
        state_ = State::kCdataOpen;
        matched_ = 0;
      } else {
        // A document type declaration, or markup that is not well-formed:
        // the parser stops there, so nothing after it needs counting.
        mode_ = Mode::kDone;
      }
      return true;
    case State::kBangDash:
      if (c == '-') {
        state_ = State::kComment;
        matched_ = 0;
      } else {
        mode_ = Mode::kDone;
      }
      return true;
    case State::kCdataOpen: {
      static const char kCdata[] = "CDATA[";
      if (c != static_cast<unsigned char>(kCdata[matched_])) {
        mode_ = Mode::kDone;
      } else if (++matched_ == 6) {
        state_ = State::kCdata;
        matched_ = 0;
      }
      return true;
    }
    case State::kComment:
    case State::kCdata: {
      uint32_t mark = state_ == State::kComment ? '-' : ']';
      if (c == mark) {
        matched_ = matched_ < 2 ? matched_ + 1 : 2;
      } else if (c == '>' && matched_ == 2) {
        state_ = State::kText;
      } else {
        matched_ = 0;
      }
      return true;
    }
    case State::kPi:
      if (c == '>' && matched_) {
        state_ = State::kText;
      } else {
        matched_ = c == '?';
      }
      return true;
    case State::kEndTag:
      if (c == '>') state_ = State::kText;
      return true;
    case State::kStartTag:
      if (c == '"' || c == '\'') {
        quote_ = c;
        state_ = State::kValue;
        if (++attributes_ > kMaxAttributesPerElement) {
          Fail("an element has more than " + std::to_string(kMaxAttributesPerElement) + " attributes");
          limitExceeded_ = true;
          return false;
        }
      } else if (c == '>') {
        state_ = State::kText;
      }
      return true;
    case State::kValue:
      if (c == quote_) state_ = State::kStartTag;
      return true;
  }
  return true;
}

}  // namespace xmlimpl
