#include "platform/xml/xml_limits.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <libxml/parser.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/xml/msxml.h"
#include "platform/xml/xml_parser.h"
#include "platform/xml/xml_test_doubles.h"
#include "platform/xml/xml_test_support.h"

namespace {

using xmltest::NewDocument;
using xmltest::NewReader;
using xmltest::Take;

using xmltest::PieceStream;

// UTF-8 text in another encoding, as iconv writes it.
std::string Encode(const std::string& utf8, const char* to) {
  iconv_t cd = iconv_open(to, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << to;
  std::string in = utf8;
  std::string out(in.size() * 8 + 16, '\0');
  char* ip = in.data();
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1)) << to;
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

// A start tag with `count` attributes.
std::string Element(size_t count, const char* name = "e") {
  std::string tag = std::string("<") + name;
  for (size_t i = 0; i < count; ++i) tag += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  return tag + "/>";
}

struct Loaded {
  HRESULT hr;
  LONG code = 0;
  LONG line = 0;
  std::string reason;
};

Loaded LoadFromStream(const std::string& bytes, size_t piece) {
  PieceStream stream(bytes, piece);
  CComPtr<IXMLDOMDocument2> doc = NewDocument();
  VARIANT_BOOL ok = VARIANT_FALSE;
  Loaded out;
  out.hr = doc->load(CComVariant(static_cast<IUnknown*>(&stream)), &ok);
  CComPtr<IXMLDOMParseError> error;
  doc->get_parseError(&error);
  error->get_errorCode(&out.code);
  error->get_line(&out.line);
  BSTR reason = nullptr;
  error->get_reason(&reason);
  out.reason = Take(reason);
  return out;
}

TEST(XmlLimits, AttributesBeyondTheLimitAreRefusedInEveryEncoding) {
  // How each encoding is written: iconv's name, the declaration's, and the
  // bytes put before the text.
  const struct {
    const char* iconvName;
    const char* declared;
    std::string bom;
    const char* sample;  // text the encoding can write
  } encodings[] = {
      {"UTF-8", nullptr, "", "\xC3\xA9\xE6\x97\xA5"},
      {"UTF-8", "UTF-8", "\xEF\xBB\xBF", "\xC3\xA9"},
      {"UTF-16LE", "UTF-16", "\xFF\xFE", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"UTF-16BE", "UTF-16", "\xFE\xFF", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"UTF-16LE", "UTF-16", "", "\xC3\xA9"},
      // A byte order mark wins over a declaration of UTF-8.
      {"UTF-16LE", "UTF-8", "\xFF\xFE", "\xC3\xA9"},
      {"ISO-8859-1", "ISO-8859-1", "", "\xC3\xA9"},
      // Japanese text whose second bytes are ASCII ("\\" and "]").
      {"SHIFT_JIS", "Shift_JIS", "", "\xE6\x97\xA5\xE3\x82\xBD\xE3\x83\x9D"},
      // After a declaration in ASCII, quotes and '<' are written in base64:
      // read as bytes they hide.
      {"UTF-7", "UTF-7", "", "\xC3\xA9"},
      {"IBM037", "IBM037", "", "\xC3\xA9"},
  };
  const size_t limit = xmlimpl::kMaxAttributesPerElement;
  for (const auto& e : encodings) {
    for (size_t count : {limit, limit + 1}) {
      std::string declaration =
          e.declared ? std::string("<?xml version=\"1.0\" encoding=\"") + e.declared + "\"?>\n" : "";
      std::string text = std::string("<r>\n<!-- ") + e.sample + " -->\n" + Element(count) + "\n</r>";
      bool utf7 = std::strcmp(e.iconvName, "UTF-7") == 0;
      std::string bytes = e.bom + (utf7 ? declaration + Encode(text, e.iconvName)
                                        : Encode(declaration + text, e.iconvName));
      for (size_t piece : {size_t{1} << 20, size_t{5}}) {
        SCOPED_TRACE(std::string(e.iconvName) + (e.bom.empty() ? "" : " with BOM") + ", " + std::to_string(count) +
                     " attributes, pieces of " + std::to_string(piece));
        Loaded l = LoadFromStream(bytes, piece);
        if (count <= limit) {
          // (libxml2 2.9 loses its place in UTF-7 given in one piece.)
          if (!utf7) {
            EXPECT_EQ(l.hr, S_OK) << l.reason;
          }
        } else {
          EXPECT_EQ(l.hr, S_FALSE);
          EXPECT_EQ(l.code, XML_E_LIMIT);
          EXPECT_NE(l.reason.find("more than 256 attributes"), std::string::npos) << l.reason;
        }
      }
    }
  }
}

// A ticket the DOM fuzz target made: a crowded tag that the counter finds
// while libxml2 grows (and moves) its buffer of converted text. The refusal
// looked at the parser's buffer there, after it had been freed (caught by the
// address sanitizer); the load fails with a fault.
TEST(XmlLimits, ACrowdedTagFoundWhileTheParserGrowsItsBufferIsRefused) {
  std::string here = __FILE__;
  here.resize(here.rfind('/') + 1);
  std::FILE* f = std::fopen((here + "testdata/crowded-tag-in-converted-ticket.xml").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string bytes;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
  std::fclose(f);
  for (size_t piece : {size_t{1} << 20, size_t{5}}) {
    SCOPED_TRACE(piece);
    Loaded l = LoadFromStream(bytes, piece);
    EXPECT_EQ(l.hr, S_FALSE);
    EXPECT_FALSE(l.reason.empty());
  }
}

// Tags passed over quickly (a '<' follows close after them) cannot hide a
// crowded one: a '>' in a value, a comment or a short tag just before it.
TEST(XmlLimits, ACrowdedTagIsFoundWhateverComesBeforeIt) {
  std::string attributes = Element(xmlimpl::kMaxAttributesPerElement + 1).substr(2);  // " a0=\"0\" .../>"
  const std::string shapes[] = {
      "<r><e b=\">\"" + attributes + "</r>",
      "<r><e b='>'" + attributes + "</r>",
      "<r><!-- < --><e" + attributes + "</r>",
      "<r><?pi <?><e" + attributes + "</r>",
      "<r><a></a><e" + attributes + "</r>",
      "<r><![CDATA[<]]><e" + attributes + "</r>",
  };
  for (const std::string& shape : shapes) {
    for (const char* encoding : {"UTF-8", "UTF-16LE"}) {
      std::string bytes = std::strcmp(encoding, "UTF-8") == 0 ? shape : "\xFF\xFE" + Encode(shape, encoding);
      for (size_t piece : {size_t{1} << 20, size_t{7}}) {
        Loaded l = LoadFromStream(bytes, piece);
        EXPECT_EQ(l.code, XML_E_LIMIT) << shape.substr(0, 30) << " " << encoding << " " << piece << ": " << l.reason;
      }
    }
  }
}

TEST(XmlLimits, OnlyAttributeValuesOfStartTagsAreCounted) {
  // Quotes in text, comments, instructions, CDATA and inside values of the
  // other quote, and a start tag written in a CDATA section.
  std::string many(1000, '"');
  std::string tag = "<e";
  for (size_t i = 0; i < xmlimpl::kMaxAttributesPerElement; ++i)
    tag += " a" + std::to_string(i) + (i % 2 ? "='\"x\" >'" : "=\"'--' ?> ]]>\"");
  tag += "/>";
  std::string xml = "<?xml version=\"1.0\"?><?pi " + many + "?><r>" + many + "<!-- " + many + " -->" +
                    "<![CDATA[" + Element(1000) + "]]>" + tag + "<e a='1'>''\"\"</e></r>";
  for (size_t piece : {size_t{1} << 20, size_t{1}, size_t{7}}) {
    Loaded l = LoadFromStream(xml, piece);
    EXPECT_EQ(l.hr, S_OK) << piece << ": " << l.reason;
  }
}

// Records the fatal error a parse reports.
class ErrorRecorder final : public xmltest::Unowned<ISAXErrorHandler> {
 public:
  HRESULT error(ISAXLocator*, const WCHAR*, HRESULT) override { return S_OK; }
  HRESULT fatalError(ISAXLocator* locator, const WCHAR* message, HRESULT code) override {
    locator->getLineNumber(&line);
    this->code = code;
    this->message = xmltest::Narrow(message);
    return S_OK;
  }
  HRESULT ignorableWarning(ISAXLocator*, const WCHAR*, HRESULT) override { return S_OK; }
  int line = 0;
  HRESULT code = S_OK;
  std::string message;
};

// Counts the elements it is given.
class ElementCounter final : public xmltest::QuietContentHandler {
 public:
  HRESULT startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int, ISAXAttributes*) override {
    ++elements;
    return S_OK;
  }
  int elements = 0;
};

TEST(XmlLimits, NamespaceDeclarationsInScopeAreLimited) {
  // Declarations of `count` prefixes, each bound to "urn:<tag><n>".
  auto declarations = [](int count, const std::string& tag) {
    std::string text;
    for (int i = 0; i < count; ++i) text += " xmlns:" + tag + std::to_string(i) + "=\"urn:" + tag + std::to_string(i) + "\"";
    return text;
  };
  const std::string inner = "<e p0:a=\"1\" q0:a=\"2\"/>";
  const struct {
    std::string xml;
    bool fits;
  } cases[] = {
      {"<r" + declarations(200, "p") + "><s" + declarations(56, "q") + ">" + inner + "</s></r>", true},
      {"<r" + declarations(200, "p") + "><s" + declarations(57, "q") + ">" + inner + "</s></r>", false},
      // A binding made again counts again (the parser keeps each).
      {"<r" + declarations(200, "p") + "><s" + declarations(100, "p") + ">" + inner + "</s></r>", false},
      // Those of closed elements are out of scope again.
      {"<r" + declarations(200, "p") + "><s" + declarations(56, "q") + "/><s" + declarations(56, "q") + ">" + inner +
           "</s></r>",
       true},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1} << 20, size_t{64}}) {
      Loaded l = LoadFromStream(c.xml, piece);
      if (c.fits) {
        EXPECT_EQ(l.hr, S_OK) << piece << ": " << l.reason;
      } else {
        EXPECT_EQ(l.code, XML_E_LIMIT) << piece;
        EXPECT_EQ(l.reason, "more than 256 namespace declarations are in scope");
      }
    }
  }
  // The SAX reader holds the same limit.
  PieceStream stream(cases[1].xml, 100);
  ElementCounter counter;
  CComPtr<ISAXXMLReader> reader = NewReader();
  reader->putContentHandler(&counter);
  EXPECT_EQ(reader->parse(CComVariant(static_cast<IUnknown*>(&stream))), XML_E_LIMIT);
  EXPECT_EQ(counter.elements, 1);
}

TEST(XmlLimits, TheSaxReaderStopsBeforeTheElementAndTellsItsLine) {
  std::string page = "<FixedPage>\n<Path/>\n\n" + Element(xmlimpl::kMaxAttributesPerElement + 1, "Glyphs") +
                     "\n<Path/></FixedPage>";
  for (size_t piece : {size_t{1} << 20, size_t{3}}) {
    PieceStream stream(page, piece);
    ElementCounter counter;
    ErrorRecorder errors;
    CComPtr<ISAXXMLReader> reader = NewReader();
    reader->putContentHandler(&counter);
    reader->putErrorHandler(&errors);
    EXPECT_EQ(reader->parse(CComVariant(static_cast<IUnknown*>(&stream))), XML_E_LIMIT) << piece;
    EXPECT_EQ(counter.elements, 2) << piece;  // FixedPage and the first Path
    EXPECT_EQ(errors.code, XML_E_LIMIT);
    EXPECT_EQ(errors.line, 4) << piece;
    EXPECT_NE(errors.message.find("more than 256 attributes"), std::string::npos) << errors.message;
  }
}

// ---------------------------------------------------------------------------
// Cancellation
// ---------------------------------------------------------------------------

class CancelledParses : public ::testing::Test {
 protected:
  void TearDown() override { xmlimpl::SetParsesCancelled(false); }
};

TEST_F(CancelledParses, EndAParseAtItsNextChunkAndRefuseNewOnes) {
  // Ten chunks of page; the cancel comes while the second is being read.
  std::string page = "<FixedPage>";
  while (page.size() < 10 * 64 * 1024) page += "<Path Data=\"M 0,0 L 10,10\"/>\n";
  page += "</FixedPage>";
  PieceStream stream(page, page.size());
  stream.onRead = [](int read) {
    if (read == 1) xmlimpl::SetParsesCancelled(true);
  };
  ElementCounter counter;
  CComPtr<ISAXXMLReader> reader = NewReader();
  reader->putContentHandler(&counter);
  EXPECT_EQ(reader->parse(CComVariant(static_cast<IUnknown*>(&stream))), xmlimpl::kParseCancelled);
  EXPECT_EQ(stream.reads, 2);
  EXPECT_GT(counter.elements, 0);
  EXPECT_LT(counter.elements, 64 * 1024 / 28 + 2);  // no more than the first chunk held

  // While cancelled, nothing is parsed: a DOM load, a SAX parse, a tree.
  CComPtr<IXMLDOMDocument2> doc = NewDocument();
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(doc->loadXML(CComBSTR(u"<r/>"), &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
  PieceStream again("<r/>", 100);
  EXPECT_EQ(doc->load(CComVariant(static_cast<IUnknown*>(&again)), &ok), xmlimpl::kParseCancelled);
  EXPECT_EQ(again.reads, 0);
  xmlDocPtr tree = nullptr;
  xmlimpl::ParseFault fault;
  EXPECT_EQ(xmlimpl::ParseXmlTree("<r/>", 4, 0, &tree, &fault), xmlimpl::kParseCancelled);
  EXPECT_EQ(tree, nullptr);

  xmlimpl::SetParsesCancelled(false);
  EXPECT_EQ(doc->loadXML(CComBSTR(u"<r/>"), &ok), S_OK);
}

}  // namespace

// ---------------------------------------------------------------------------
// Nothing printed
// ---------------------------------------------------------------------------

namespace {

// libxml2's allocations fail once `budget` of them were made (-1: never).
std::atomic<long> budget{-1};
bool Spend() {
  long b = budget.load();
  while (b > 0 && !budget.compare_exchange_weak(b, b - 1)) {
  }
  return b != 0;
}
void* TightMalloc(size_t n) { return Spend() ? std::malloc(n) : nullptr; }
void* TightRealloc(void* p, size_t n) { return Spend() ? std::realloc(p, n) : nullptr; }
char* TightStrdup(const char* s) { return Spend() ? strdup(s) : nullptr; }

// Everything written to standard error while `run` runs.
std::string StderrOf(const std::function<void()>& run) {
  std::fflush(stderr);
  char path[] = "/tmp/xml_stderr_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  int saved = dup(2);
  dup2(fd, 2);
  run();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  char buf[512];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fd);
  unlink(path);
  return text;
}

}  // namespace

TEST(XmlErrors, NothingIsPrintedWhenMemoryRunsOut) {
  const std::string xml =
      "<?xml version=\"1.0\"?><f:PrintTicket xmlns:f=\"urn:f\" xmlns:k=\"urn:k\" version=\"1\">"
      "<f:Feature name=\"k:PageMediaSize\"><f:Option name=\"k:ISOA4\">text &amp; more</f:Option></f:Feature>"
      "<!-- c --><?pi x?><k:Other a=\"1\" b=\"2\"/></f:PrintTicket>";
  auto parseAll = [&] {
    for (long k = 0; k < 400; k += 3) {
      CComPtr<IXMLDOMDocument2> dom = NewDocument();
      CComPtr<ISAXXMLReader> reader = NewReader();
      ElementCounter counter;
      reader->putContentHandler(&counter);
      CComBSTR text(xmltest::U16(xml).c_str());
      PieceStream stream(xml, 16);
      budget = k;
      xmlDocPtr doc = nullptr;
      xmlimpl::ParseFault fault;
      xmlimpl::ParseXmlTree(xml.data(), xml.size(), 0, &doc, &fault);
      if (doc) xmlFreeDoc(doc);
      budget = k;
      VARIANT_BOOL ok;
      dom->loadXML(text, &ok);
      budget = k;
      reader->parse(CComVariant(static_cast<IUnknown*>(&stream)));
      budget = -1;
    }
  };
  xmlMemSetup(std::free, TightMalloc, TightRealloc, TightStrdup);
  // On this thread and on one started after the layer was loaded.
  std::string printed = StderrOf([&] {
    parseAll();
    std::thread(parseAll).join();
  });
  xmlMemSetup(std::free, std::malloc, std::realloc, strdup);
  EXPECT_EQ(printed, "");
}
