// A tolerant, streaming look at the markup of a page or a remote resource
// dictionary, for checking a package before any filter runs: the root
// element's local name and namespace, and (when asked) the resources the
// markup refers to. It is no XML parser: it reads start tags and skips
// everything else, in one pass without recursion, in UTF-8 or UTF-16 (either
// byte order, with or without a byte-order mark). Well-formedness is not its
// business.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace xpshost {

struct MarkupFacts {
  bool rootSeen = false;      // the root element's start tag was read
  std::string rootName;       // its local name
  std::string rootNamespace;  // its namespace URI ("" when none)
  bool doctype = false;       // a DOCTYPE came before the root
  // The root's Width and Height attributes (XPS units), 0 when absent or not
  // a plain positive number.
  double rootWidth = 0, rootHeight = 0;
  // URIs as written (UTF-8, entity references replaced) in the attributes
  // that name resources (ForEachResourceUri): Glyphs FontUri, ImageSource
  // (both URIs of a "{ColorConvertedBitmap image profile}"),
  // ResourceDictionary Source, and the profile of a "ContextColor profile
  // values" colour (Fill, Stroke, Color).
  std::vector<std::string> references;
};

class MarkupScanner {
 public:
  // `references`: read to the end collecting references; otherwise stop
  // once the root element's start tag has been read.
  explicit MarkupScanner(bool references) : references_(references) {}

  // Feeds the next bytes. Returns false once the scanner needs no more.
  bool Feed(const char* data, size_t size);
  // Call at the end of the content.
  void Finish();

  const MarkupFacts& facts() const { return facts_; }

 private:
  enum class Encoding { Unknown, Utf8, Utf16Le, Utf16Be };
  enum class State {
    Text,        // between tags
    Open,        // after '<'
    Bang,        // after "<!"
    Skip,        // inside a comment, CDATA, PI, end tag or DOCTYPE: until terminator_
    TagName,     // reading a start tag's name
    InTag,       // between attributes
    AttrName,
    AfterName,   // after an attribute's name, before '='
    BeforeValue, // after '=', before the quote
    Value,       // inside a quoted value
    Done,
  };
  // Handles one character (UTF-8 byte); non-ASCII characters arrive as their
  // UTF-8 bytes.
  void Put(char c);
  void PutCodePoint(char32_t c);
  void EndStartTag();
  void EndAttribute();

  bool references_;
  MarkupFacts facts_;
  Encoding encoding_ = Encoding::Unknown;
  std::string head_;       // first bytes, until the encoding is known
  int pendingByte_ = -1;   // UTF-16: the first byte of a unit
  char32_t highSurrogate_ = 0;
  State state_ = State::Text;
  std::string bang_;       // what follows "<!" so far
  const char* terminator_ = "";
  size_t matched_ = 0;     // characters of terminator_ matched
  std::string tagName_;
  std::string attrName_;
  std::string value_;
  char quote_ = 0;
  bool keepValue_ = false;
  // Namespace declarations of the root start tag: (prefix, URI).
  std::vector<std::pair<std::string, std::string>> rootNamespaces_;
};

}  // namespace xpshost
