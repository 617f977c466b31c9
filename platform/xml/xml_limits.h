// Limits every parse of this layer holds, whatever the parser would allow, so
// that no small document holds a job for long: attributes per element, checked
// on the bytes before the parser sees them.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace xmlimpl {

// At most this many attributes (namespace declarations included) on one
// element. Real markup has a few dozen at most; libxml2 compares every
// attribute of an element with every other, so an element of 100 000 takes
// it tens of seconds.
constexpr size_t kMaxAttributesPerElement = 256;

// At most this many namespace declarations in scope at once (those of an
// element and of all its ancestors, a binding made again counting again).
// libxml2 looks a prefix up through all of them, for each
// prefixed attribute: 200 nested elements of 250 declarations each made a
// 2 MB document take 40 s. Real markup has a dozen or two.
constexpr size_t kMaxNamespacesInScope = 256;

// Counts the attributes of each start tag in a document's bytes as they come,
// in the encoding the parser reads them in: UTF-8 and the encodings that keep
// ASCII's delimiters directly, UTF-16 and UCS-4 by code unit, any other one
// (EBCDIC, UTF-7, ISO-2022, ...) through iconv. libxml2 checks a start tag's
// attributes for duplicates once the whole tag is read, before any handler
// sees it, so counting on its side would come too late.
class AttributeCounter {
 public:
  // ignoreDeclaredEncoding: the parser reads UTF-8 whatever the declaration
  // says (XML_PARSE_IGNORE_ENC).
  explicit AttributeCounter(bool ignoreDeclaredEncoding);
  ~AttributeCounter();
  AttributeCounter(const AttributeCounter&) = delete;
  AttributeCounter& operator=(const AttributeCounter&) = delete;

  // Looks at the next `size` bytes of the document. Returns how many of them
  // may go to the parser: `size`, or, once a start tag has too many attributes
  // or the encoding cannot be read, the bytes before that tag (0 when it began
  // in an earlier piece); failed() is true from then on.
  size_t Scan(const char* data, size_t size);

  bool failed() const { return !fault_.empty(); }
  // The fault is the attribute limit (else an encoding that cannot be read).
  bool limitExceeded() const { return limitExceeded_; }
  // One line in words, e.g. "an element has more than 256 attributes".
  const std::string& fault() const { return fault_; }

 private:
  enum class Mode { kDetect, kBytes, kUtf16Le, kUtf16Be, kUcs4Le, kUcs4Be, kConverted, kDone };
  enum class State { kText, kLt, kBang, kBangDash, kCdataOpen, kComment, kCdata, kPi, kEndTag, kStartTag, kValue };

  // Chooses the mode from the first bytes; false while more are needed.
  bool Decide(const std::string& probe, bool force);
  bool OpenConverter(const std::string& encoding);
  size_t ScanPiece(const char* data, size_t size, bool earlier);
  size_t ScanBytes(const char* data, size_t size);
  size_t ScanUnits(const char* data, size_t size, size_t width, bool bigEndian);
  size_t ScanConverted(const char* data, size_t size);
  // One code point (anything beyond ASCII is given as 0x80); false when the
  // count is exceeded.
  bool Step(uint32_t c, size_t offset);
  void Fail(const std::string& why);

  bool ignoreDeclaredEncoding_;
  Mode mode_ = Mode::kDetect;
  State state_ = State::kText;
  std::string head_;     // bytes passed on before the mode was known (< 1 KB)
  std::string partial_;  // bytes of a code unit or sequence split between pieces
  std::string converted_;
  iconv_t converter_ = reinterpret_cast<iconv_t>(-1);
  size_t attributes_ = 0;  // quoted values in the current start tag
  size_t tagStart_ = 0;    // offset of its '<' in the current piece
  bool tagInPiece_ = false;
  bool earlier_ = false;   // scanning bytes of earlier pieces
  uint32_t quote_ = 0;
  int matched_ = 0;        // progress through "--", "[CDATA[", "-->", "]]>", "?>"
  std::string fault_;
  bool limitExceeded_ = false;
};

}  // namespace xmlimpl
