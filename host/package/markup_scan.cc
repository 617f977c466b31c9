/*
 * Reads markup as a stream and gathers facts about the root element and, when asked, the URIs of
 * resources. Feed settles the encoding from the first four bytes and passes the content on to Put
 * as UTF-8, turning UTF-16 units into code points on the way. Put is a state machine over single
 * characters: it calls EndAttribute at a closing quote and EndStartTag at the '>' of a start tag.
 * Until the root's start tag has ended, the values kept are namespaces and sizes; after that they
 * are those that may name resources. Finish has to come last, since content shorter than four
 * bytes is still waiting for its encoding.
 */
#include "host/package/markup_scan.h"

#include <charconv>
#include <cstring>

#include "host/package/xps_vocabulary.h"

namespace xpshost {
namespace {

// Kept values longer than this are no part name (a zip item name has at most
// 65535 bytes, three times that when every byte is escaped): dropped.
constexpr size_t kMaxValue = 256 * 1024;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Compares the whole name, prefix included, so "x:Width" is not taken for the page's width.
bool IsRootSize(const std::string& attribute) { return attribute == "Width" || attribute == "Height"; }

// A page size as XPS writes it ("816", "1056.5", "8.16e2", surrounding
// white space allowed); 0 for anything else, and for sizes of no area.
double SizeOf(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  // from_chars ignores the locale and skips no white space, hence the trimming above.
  double value = 0;
  const auto [rest, error] = std::from_chars(text.data() + begin, text.data() + end, value);
  // The number has to fill the text, so "816px" gives 0. The test is written as !(value > 0)
  // because "nan" parses as a number and would pass value <= 0 unnoticed; the upper bound also
  // turns away infinity.
  if (error != std::errc() || rest != text.data() + end || !(value > 0) || value > 1e9) return 0;
  return value;
}

// The lead byte tells the length and holds the top bits, and each byte after it carries six more.
// U+00E4 becomes C3 A4: 0xE4 >> 6 is 3, and its low six bits are 0x24.
void AppendUtf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Replaces the predefined and numeric character references; others stay.
std::string Decode(const std::string& raw) {
  if (raw.find('&') == std::string::npos) return raw;
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    size_t semi = raw[i] == '&' ? raw.find(';', i) : std::string::npos;
    // A reference has at most 11 characters between '&' and ';', which leaves room for "#x10FFFF"
    // and some leading zeros. An '&' with no semicolon that near is copied as an ordinary
    // character.
    if (semi == std::string::npos || semi - i > 12) {
      out.push_back(raw[i]);
      continue;
    }
    std::string name = raw.substr(i + 1, semi - i - 1);
    static const struct {
      const char* name;
      char c;
    } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    bool done = false;
    for (const auto& n : kNamed)
      if (name == n.name) {
        out.push_back(n.c);
        done = true;
      }
    if (!done && name.size() > 1 && name[0] == '#') {
      bool hex = name[1] == 'x';
      char32_t v = 0;
      // Asks for at least one digit, so "&#;" and "&#x;" stay as they are.
      bool ok = name.size() > (hex ? 2u : 1u);
      for (size_t k = hex ? 2 : 1; ok && k < name.size(); ++k) {
        char c = name[k];
        int d = c >= '0' && c <= '9' ? c - '0'
                : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : -1;
        if (d < 0) ok = false;
        // "&#x2F;" gives 2 * 16 + 15 = 47, a slash.
        v = v * (hex ? 16 : 10) + static_cast<char32_t>(d < 0 ? 0 : d);
        // Checked after each digit, and `ok` ends the loop, so the value is at most 0x10FFFF
        // before the next multiplication and cannot overflow 32 bits.
        if (v > 0x10FFFF) ok = false;
      }
      if (ok) {
        AppendUtf8(&out, v);
        done = true;
      }
    }
    // Goes on behind the semicolon, so decoded text is not decoded again: "&amp;lt;" becomes
    // "&lt;". When nothing matched, only the '&' is copied here and the characters after it follow
    // in later rounds.
    if (done)
      i = semi;
    else
      out.push_back(raw[i]);
  }
  return out;
}

std::string LocalPart(const std::string& qname) {
  size_t colon = qname.find(':');
  return colon == std::string::npos ? qname : qname.substr(colon + 1);
}

}  // namespace

bool MarkupScanner::Feed(const char* data, size_t size) {
  if (state_ == State::Done) return false;
  if (encoding_ == Encoding::Unknown) {
    head_.append(data, size);
    // The first bytes may arrive one by one, so they are collected until there are enough to tell
    // the encodings apart.
    if (head_.size() < 4) return true;
    std::string head = std::move(head_);
    head_.clear();
    const unsigned char* b = reinterpret_cast<const unsigned char*>(head.data());
    size_t skip = 0;
    if (b[0] == 0xFF && b[1] == 0xFE) {
      encoding_ = Encoding::Utf16Le;
      skip = 2;
    } else if (b[0] == 0xFE && b[1] == 0xFF) {
      encoding_ = Encoding::Utf16Be;
      skip = 2;
    } else if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
      encoding_ = Encoding::Utf8;
      skip = 3;
    } else if (b[0] != 0 && b[1] == 0) {
      // Without a mark the zero byte decides: markup that starts with an ASCII character such as
      // '<' begins 3C 00 in little-endian and 00 3C in big-endian UTF-16.
      encoding_ = Encoding::Utf16Le;
    } else if (b[0] == 0 && b[1] != 0) {
      encoding_ = Encoding::Utf16Be;
    } else {
      encoding_ = Encoding::Utf8;
    }
    // encoding_ is set by now, so this inner call goes past the detection and the recursion is one
    // level deep.
    return Feed(head.data() + skip, head.size() - skip);
  }
  if (encoding_ == Encoding::Utf8) {
    const char* p = data;
    const char* end = data + size;
    while (p < end && state_ != State::Done) {
      // Long stretches of text and of values nobody keeps are skipped whole.
      if (state_ == State::Text) {
        // Jumps to the next '<' and leaves that character to Put. The same is done below for the
        // closing quote, which Put must see to leave the value.
        const void* lt = std::memchr(p, '<', static_cast<size_t>(end - p));
        if (!lt) return true;
        p = static_cast<const char*>(lt);
      } else if (state_ == State::Value && !keepValue_) {
        const void* q = std::memchr(p, quote_, static_cast<size_t>(end - p));
        if (!q) return true;
        p = static_cast<const char*>(q);
      }
      Put(*p++);
    }
    return state_ != State::Done;
  }
  for (size_t i = 0; i < size && state_ != State::Done; ++i) {
    unsigned char byte = static_cast<unsigned char>(data[i]);
    // A unit can be split between two calls, so its first byte is held in a member. -1 means none
    // is held, as 0 is a valid byte.
    if (pendingByte_ < 0) {
      pendingByte_ = byte;
      continue;
    }
    char32_t unit = encoding_ == Encoding::Utf16Le ? (static_cast<char32_t>(byte) << 8) | static_cast<char32_t>(pendingByte_)
                                                   : (static_cast<char32_t>(pendingByte_) << 8) | byte;
    pendingByte_ = -1;
    if (unit >= 0xD800 && unit < 0xDC00) {
      highSurrogate_ = unit;
      continue;
    }
    if (unit >= 0xDC00 && unit < 0xE000) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A low
      // half without a high half before it is dropped, and so is a high half followed by an
      // ordinary unit.
      if (highSurrogate_) PutCodePoint(0x10000 + ((highSurrogate_ - 0xD800) << 10) + (unit - 0xDC00));
      highSurrogate_ = 0;
      continue;
    }
    highSurrogate_ = 0;
    PutCodePoint(unit);
  }
  return state_ != State::Done;
}

void MarkupScanner::Finish() {
  if (encoding_ == Encoding::Unknown && !head_.empty()) {
    std::string head = std::move(head_);
    head_.clear();
    // Has to be set before the call to Feed, which would otherwise put these few bytes back into
    // head_.
    encoding_ = Encoding::Utf8;
    Feed(head.data(), head.size());
  }
  state_ = State::Done;
}

void MarkupScanner::PutCodePoint(char32_t c) {
  if (c < 0x80) {
    Put(static_cast<char>(c));
    return;
  }
  // These bytes are all 0x80 or above, so Put cannot mistake one for a quote, a bracket or white
  // space.
  std::string bytes;
  AppendUtf8(&bytes, c);
  for (char b : bytes) Put(b);
}

void MarkupScanner::Put(char c) {
  switch (state_) {
    case State::Text:
      if (c == '<') state_ = State::Open;
      break;
    case State::Open:
      if (c == '!') {
        state_ = State::Bang;
        bang_.clear();
      } else if (c == '?') {
        state_ = State::Skip;
        terminator_ = "?>";
        matched_ = 0;
      } else if (c == '/') {
        // End tags are skipped like comments, since no nesting is tracked.
        state_ = State::Skip;
        terminator_ = ">";
        matched_ = 0;
      } else if (IsSpace(c) || c == '>' || c == '<') {
        // A '<' followed by white space or '>' opens no tag and counts as text; after "<<" the
        // second one may still open a tag.
        state_ = c == '<' ? State::Open : State::Text;
      } else {
        state_ = State::TagName;
        tagName_.assign(1, c);
      }
      break;
    case State::Bang: {
      bang_.push_back(c);
      // The upper-case copy serves the DOCTYPE comparison, which accepts any case; the comment and
      // CDATA openings are compared as written.
      std::string upper = bang_;
      for (char& u : upper)
        if (u >= 'a' && u <= 'z') u = static_cast<char>(u - 'a' + 'A');
      if (bang_ == "--") {
        state_ = State::Skip;
        terminator_ = "-->";
        matched_ = 0;
      } else if (bang_ == "[CDATA[") {
        state_ = State::Skip;
        terminator_ = "]]>";
        matched_ = 0;
      } else if (upper == "DOCTYPE") {
        // A document type declaration is refused by whoever asked; what
        // follows it is not looked at.
        if (!facts_.rootSeen) facts_.doctype = true;
        state_ = State::Done;
      } else if (std::strncmp("--", bang_.c_str(), bang_.size()) != 0 &&
                 std::strncmp("[CDATA[", bang_.c_str(), bang_.size()) != 0 &&
                 std::strncmp("DOCTYPE", upper.c_str(), upper.size()) != 0) {
        // Reached once the characters so far begin none of the three openings, as 'E' does in
        // "<!ELEMENT". If the character that settles it is '>' itself, the declaration is already
        // over and text follows.
        state_ = State::Skip;
        terminator_ = ">";
        matched_ = c == '>' ? 1 : 0;
        if (c == '>') state_ = State::Text;
      }
      break;
    }
    case State::Skip:
      if (c == terminator_[matched_]) {
        if (terminator_[++matched_] == '\0') state_ = State::Text;
      } else if (matched_ >= 2 && terminator_[0] == terminator_[1] && c == terminator_[0]) {
        // "--->" and "]]]>": the run of the repeated character goes on.
      } else {
        matched_ = c == terminator_[0] ? 1 : 0;
      }
      break;
    case State::TagName:
      if (c == '>') {
        EndStartTag();
      } else if (IsSpace(c) || c == '/') {
        // The '/' of an empty element is passed over, so "<a/>" and "<a>" are treated alike.
        state_ = State::InTag;
      } else {
        tagName_.push_back(c);
      }
      break;
    case State::InTag:
      if (c == '>') {
        EndStartTag();
      } else if (!IsSpace(c) && c != '/') {
        state_ = State::AttrName;
        attrName_.assign(1, c);
      }
      break;
    case State::AttrName:
      if (c == '=') {
        state_ = State::BeforeValue;
      } else if (c == '>') {
        EndStartTag();
      } else if (IsSpace(c)) {
        state_ = State::AfterName;
      } else {
        attrName_.push_back(c);
      }
      break;
    case State::AfterName:
      if (c == '=') {
        state_ = State::BeforeValue;
      } else if (c == '>') {
        EndStartTag();
      } else if (!IsSpace(c)) {
        state_ = State::AttrName;
        // The name before had no value; it is forgotten and this character starts the next name.
        attrName_.assign(1, c);
      }
      break;
    case State::BeforeValue:
      if (c == '"' || c == '\'') {
        quote_ = c;
        state_ = State::Value;
        value_.clear();
        bool ns = attrName_ == "xmlns" || attrName_.compare(0, 6, "xmlns:") == 0;
        // Decided when the value opens, so that unwanted values are never stored. Their quotes are
        // still followed, which keeps the '>' in Name="a>b" from ending the tag.
        keepValue_ = !facts_.rootSeen ? ns || IsRootSize(attrName_) : references_ && MayHoldResourceUri(attrName_);
      } else if (c == '>') {
        EndStartTag();
      } else if (!IsSpace(c)) {
        // A value without quotes is not read; what follows is taken as further attributes.
        state_ = State::InTag;
      }
      break;
    case State::Value:
      if (c == quote_) {
        EndAttribute();
        state_ = State::InTag;
        break;
      }
      if (!keepValue_) break;
      // White space in front of the value is not stored, so value_ starts with its first real
      // character.
      if (value_.empty() && IsSpace(c)) break;
      value_.push_back(c);
      if (value_.size() > kMaxValue) {
        // With the flag off, EndAttribute ignores this attribute and the rest of the value is
        // skipped up to its quote.
        keepValue_ = false;
        value_.clear();
      } else if (facts_.rootSeen && !MayHoldResourceUri(attrName_, value_)) {
        // Only colours that name a profile are kept.
        keepValue_ = false;
        value_.clear();
      }
      break;
    case State::Done:
      break;
  }
}

void MarkupScanner::EndAttribute() {
  if (!keepValue_) return;
  keepValue_ = false;
  if (!facts_.rootSeen) {
    if (IsRootSize(attrName_)) {
      (attrName_ == "Width" ? facts_.rootWidth : facts_.rootHeight) = SizeOf(Decode(value_));
      return;
    }
    // Values kept at this point belong to Width, Height, "xmlns" or a name starting with "xmlns:",
    // so six characters can be cut off: "xmlns:p" gives "p".
    std::string prefix = attrName_ == "xmlns" ? std::string() : attrName_.substr(6);
    rootNamespaces_.emplace_back(prefix, Decode(value_));
    return;
  }
  // Decoded before it is searched for URIs, so a reference such as "&amp;" inside a part name
  // reaches the list as '&'.
  const std::string value = Decode(value_);
  value_.clear();
  ForEachResourceUri(LocalPart(tagName_), attrName_, value, [this](std::string_view uri) {
    // Stored as a string of its own, because the view may point into `value`, which ends with this
    // method.
    facts_.references.emplace_back(uri);
    return true;
  });
}

void MarkupScanner::EndStartTag() {
  state_ = State::Text;
  if (facts_.rootSeen) return;
  facts_.rootSeen = true;
  size_t colon = tagName_.find(':');
  std::string prefix = colon == std::string::npos ? std::string() : tagName_.substr(0, colon);
  facts_.rootName = LocalPart(tagName_);
  // The prefix is looked up here and not when the name is read, since declarations follow the name
  // in any order. An undeclared prefix leaves the namespace empty.
  for (const auto& ns : rootNamespaces_)
    if (ns.first == prefix) facts_.rootNamespace = ns.second;
  rootNamespaces_.clear();
  // When references are not wanted, this makes Feed return false and the caller can stop reading.
  if (!references_) state_ = State::Done;
}

}  // namespace xpshost
