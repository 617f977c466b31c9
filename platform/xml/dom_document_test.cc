/*
 * Drives a COM-style XML DOM through its interfaces: markup goes in as text, stream or file, and
 * what comes back is compared as markup, node values, result codes and parse errors. Many tests
 * share one print ticket, which is parsed and then given query prefixes that differ from those in
 * its markup, so a match has to go by namespace URI. Results fall into three kinds: S_OK, S_FALSE
 * for refused content or a lookup that finds nothing, and failing codes for bad arguments, queries
 * or sources. The document object is also a stream, so some tests read its serialisation or write
 * bytes that become its content. Expected counts and strings follow the exact text of the shared
 * ticket, so a change there must be carried through the tests that use it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/xml/msxml.h"
#include "platform/xml/xml_test_doubles.h"
#include "platform/xml/xml_test_support.h"

namespace {

using xmltest::NewDocument;
using xmltest::Parse;
using xmltest::Select;
using xmltest::Take;
using xmltest::U16;
using xmltest::Xml;

// The tests bind these URIs to several prefixes: kXsi, for example, is i in the ticket, xsi on a
// created attribute and s in a query. A lookup that compared prefixes instead of URIs would fail.
const char kPsf[] = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
const char kPsk[] = "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";
const char kXsi[] = "http://www.w3.org/2001/XMLSchema-instance";

// A ticket whose prefixes differ from the ones queries use.
std::string Ticket() {
  // The version attribute stands between two declarations on purpose: the attribute map test
  // expects declarations first and version last, whatever the source order. Other tests count on
  // two Option elements, one ParameterInit as the last child of the root, and five declarations,
  // so additions here change their numbers.
  return std::string("<f:PrintTicket xmlns:f=\"") + kPsf + "\" version=\"1\" xmlns:k=\"" + kPsk +
         "\" xmlns:ns0000=\"http://example.com/private\" xmlns:i=\"" + kXsi +
         "\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
         "<f:Feature name=\"k:PageMediaSize\"><f:Option name=\"ns0000:Custom\">"
         "<f:ScoredProperty name=\"k:MediaSizeWidth\"><f:Value i:type=\"xsd:integer\">215900</f:Value>"
         "</f:ScoredProperty></f:Option></f:Feature>"
         "<f:Feature name=\"k:PageOrientation\"><f:Option name=\"k:Landscape\"/></f:Feature>"
         "<f:ParameterInit name=\"k:JobCopies\"><f:Value i:type=\"xsd:integer\">2</f:Value></f:ParameterInit>"
         "</f:PrintTicket>";
}

// ASSERT_EQ needs a function that returns void, and on failure it leaves this helper alone: the
// calling test records the failure but runs on.
void SetNamespaces(IXMLDOMDocument2* doc, const std::string& text) {
  CComBSTR name(u"SelectionNamespaces");
  CComVariant value(U16(text).c_str());
  ASSERT_EQ(doc->setProperty(name, value), S_OK);
}

// The two declarations use different quote characters, so both forms of quoting get parsed. The
// prefixes bound here serve names in a query; in [@name='k:PageMediaSize'] the value is compared
// as plain text, so queries must spell the ticket's own k there.
CComPtr<IXMLDOMDocument2> TicketWithPsf() {
  CComPtr<IXMLDOMDocument2> doc = Parse(Ticket());
  SetNamespaces(doc, std::string("xmlns:psf='") + kPsf + "' xmlns:psk=\"" + kPsk + "\"");
  return doc;
}

// EXPECT_EQ is used because ASSERT_EQ cannot stand in a function that returns a value. Callers use
// the result without a check, so call it only on a document that has a root element.
CComPtr<IXMLDOMElement> Root(IXMLDOMDocument* doc) {
  CComPtr<IXMLDOMElement> root;
  EXPECT_EQ(doc->get_documentElement(&root), S_OK);
  return root;
}

// ---------------------------------------------------------------------------
// Loading and saving
// ---------------------------------------------------------------------------

TEST(DomLoad, MarkupRoundTripsThroughTextStreamAndFile) {
  // The source is already in the form the writer produces, such as &#9; and &#10; for a tab and a
  // line feed in an attribute, so a plain string comparison works. A CDATA section cannot contain
  // ]]>, so that sequence is split over two: the first holds "<raw> ]]" and the second "> ", which
  // together read "<raw> ]]> ".
  const std::string source =
      "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" a=\"x &amp; &lt;y&gt; &quot;q&quot;\" t=\"tab&#9;nl&#10;\">"
      "<!--note--><?pi data?><p:c p:k=\"1\">a&amp;b<![CDATA[<raw> ]]]]><![CDATA[> ]]></p:c><e/></r>";
  CComPtr<IXMLDOMDocument2> doc = Parse(source);
  std::string xml = Xml(doc);
  EXPECT_EQ(xml, source);

  // Save into a stream: declaration first, then the same markup.
  CComPtr<IStream> stream;
  // TRUE hands the memory to the stream, which frees it on its last release.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ASSERT_EQ(doc->save(CComVariant(static_cast<IUnknown*>(stream.Get()))), S_OK);
  LARGE_INTEGER zero{0};
  // Writing leaves the position behind the last byte, so the stream is rewound before it is read
  // here, and again before the load that follows the read.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::string bytes = xmltest::ReadAll(stream);
  EXPECT_EQ(bytes, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + source);

  // Load from the stream and from a file path.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  CComPtr<IXMLDOMDocument2> fromStream = NewDocument();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(fromStream->load(CComVariant(static_cast<IUnknown*>(stream.Get())), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Xml(fromStream), source);

  // mkstemp writes the chosen name over the XXXXXX, so the path has to be a writable array and not
  // a pointer to a literal. The file then exists and is empty; the descriptor is closed because
  // save and load open it by name.
  char path[] = "/tmp/xmlXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  CComVariant file(U16(path).c_str());
  ASSERT_EQ(doc->save(file), S_OK);
  CComPtr<IXMLDOMDocument2> fromFile = NewDocument();
  ASSERT_EQ(fromFile->load(file, &ok), S_OK);
  EXPECT_EQ(Xml(fromFile), source);
  std::remove(path);
}

// XML turns a literal tab or line feed in an attribute value into a space, but leaves characters
// given by reference alone. The references here must therefore arrive as the characters
// themselves.
TEST(DomLoad, AttributeValuesAndTextKeepTheirCharacters) {
  CComPtr<IXMLDOMDocument2> doc = Parse("<r a=\"tab&#9;nl&#10;cr&#13;\">line\r\nnext&#13;end</r>");
  CComVariant a;
  ASSERT_EQ(Root(doc)->getAttribute(CComBSTR(u"a"), &a), S_OK);
  EXPECT_EQ(std::u16string(a.bstrVal), u"tab\tnl\ncr\r");
  // A raw CR LF reads as LF; a referenced CR stays and is written back as a reference.
  EXPECT_EQ(xmltest::Text(doc), "line\nnext\rend");
  // The second parse shows why the CR has to be written as a reference: written raw, it would be
  // read as a line end, and the text would come back as "line\nnext\nend".
  CComPtr<IXMLDOMDocument2> again = Parse(Xml(doc));
  EXPECT_EQ(xmltest::Text(again), "line\nnext\rend");
}

// References in a namespace declaration stand for their characters, in the
// URI the DOM reports and in the markup it writes, which loads again.
TEST(DomLoad, NamespaceUrisKeepTheCharactersTheirReferencesStandFor) {
  CComPtr<IXMLDOMDocument2> doc = Parse("<p:r xmlns:p=\"urn:a&amp;b&#47;c\" p:k=\"1\"/>");
  BSTR uri = nullptr;
  ASSERT_EQ(Root(doc)->get_namespaceURI(&uri), S_OK);
  EXPECT_EQ(Take(uri), "urn:a&b/c");
  // &#47; comes back as a plain slash, since a slash needs no escape, while the ampersand must be
  // escaped again or the markup would not parse. The comparison is with the normalised form, not
  // with the input.
  EXPECT_EQ(Xml(doc), "<p:r xmlns:p=\"urn:a&amp;b/c\" p:k=\"1\"/>");
  CComPtr<IXMLDOMDocument2> again = Parse(Xml(doc));
  uri = nullptr;
  ASSERT_EQ(Root(again)->get_namespaceURI(&uri), S_OK);
  EXPECT_EQ(Take(uri), "urn:a&b/c");
}

TEST(DomLoad, NonAsciiTextWithSurrogatePairsRoundTrips) {
  const std::u16string text = u"Grüße \U0001F600 €";
  CComPtr<IXMLDOMDocument2> doc = NewDocument();
  std::u16string markup = u"<r v=\"" + text + u"\">" + text + u"</r>";
  VARIANT_BOOL ok;
  ASSERT_EQ(doc->loadXML(CComBSTR(markup.c_str()), &ok), S_OK);
  BSTR b = nullptr;
  ASSERT_EQ(doc->get_text(&b), S_OK);
  // The length comes from the BSTR itself and not from a search for a terminator. The string
  // belongs to the caller, hence the SysFreeString below.
  EXPECT_EQ(std::u16string(b, SysStringLen(b)), text);
  SysFreeString(b);
  CComVariant v;
  ASSERT_EQ(Root(doc)->getAttribute(CComBSTR(u"v"), &v), S_OK);
  EXPECT_EQ(std::u16string(v.bstrVal), text);

  // Saved as UTF-8: the emoji is one four-byte sequence, not two surrogates.
  CComPtr<IStream> stream;
  // The document is asked for its own IStream, so the bytes read are its UTF-8 serialisation and
  // no separate save is needed.
  ASSERT_EQ(doc.QueryInterface(&stream), S_OK);
  std::string bytes = xmltest::ReadAll(stream);
  EXPECT_NE(bytes.find("\xF0\x9F\x98\x80"), std::string::npos);
  // U+1F600 is the pair D83D DE00 in UTF-16. Encoded one by one, each half would become three
  // bytes starting with ED. The other characters in the text use lead bytes C3 and E2, so a single
  // ED anywhere would mean a split pair.
  EXPECT_EQ(bytes.find("\xED"), std::string::npos);
}

TEST(DomLoad, EncodingsAreDetectedFromStreamsAndIgnoredInText) {
  // UTF-16LE bytes with a byte order mark, from a stream.
  std::u16string text = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>\u00e9\U0001F600</r>";
  std::string bytes = "\xFF\xFE";
  // Low byte first, to match the FF FE mark: U+00E9 becomes E9 00, and U+1F600, which is two units
  // in the string, becomes 3D D8 00 DE.
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  CComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnBytes(bytes.data(), bytes.size(), &stream), S_OK);
  CComPtr<IXMLDOMDocument2> doc = NewDocument();
  VARIANT_BOOL ok;
  ASSERT_EQ(doc->load(CComVariant(static_cast<IUnknown*>(stream.Get())), &ok), S_OK);
  EXPECT_EQ(xmltest::Text(doc), "\xC3\xA9\xF0\x9F\x98\x80");
  // The same declaration inside loadXML text does not change how it is read.
  ASSERT_EQ(doc->loadXML(CComBSTR(text.c_str()), &ok), S_OK);
  EXPECT_EQ(xmltest::Text(doc), "\xC3\xA9\xF0\x9F\x98\x80");

  // An unpaired surrogate stops the conversion: the load fails rather than
  // keeping the document up to it.
  bytes.resize(bytes.size() - 8);  // "</r>"
  // The length is passed because the literal contains zero bytes, at which the plain constructor
  // would stop. FF D9 is the unit D9FF, a high surrogate, and the unit after it is a space and not
  // a low surrogate. The closing tag follows intact, so the broken pair is the one thing wrong
  // with the input.
  bytes += std::string("\xFF\xD9 \0<\0/\0r\0>\0", 12);
  // The pointer is emptied before it serves as an out parameter again; a new pointer written over
  // a held reference would lose that reference.
  stream.Release();
  ASSERT_EQ(CreateStreamOnBytes(bytes.data(), bytes.size(), &stream), S_OK);
  EXPECT_EQ(doc->load(CComVariant(static_cast<IUnknown*>(stream.Get())), &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
}

// Content that cannot be parsed gives S_FALSE, not a failing HRESULT, and the details are in the
// parse error object. A caller that tests with SUCCEEDED alone would take such a load for a good
// one.
TEST(DomLoad, MalformedInputEmptiesTheDocumentAndTellsWhere) {
  struct Case {
    const char* xml;
    HRESULT code;
  } cases[] = {
      {"<a><b></a>", XML_E_MALFORMED},
      {"", XML_E_MALFORMED},
      {"<a>&undefined;</a>", XML_E_MALFORMED},
      {"<a/><b/>", XML_E_MALFORMED},
      {"<p:a/>", XML_E_UNBOUND_PREFIX},
      {"<a x='1' x='2'/>", XML_E_MALFORMED},
  };
  for (const Case& c : cases) {
    // Starting from a loaded document makes the check below mean something: get_documentElement
    // gives S_FALSE only if the failed load also removed <old/>. In the same way ok starts as
    // VARIANT_TRUE, so the call has to write VARIANT_FALSE.
    CComPtr<IXMLDOMDocument2> doc = Parse("<old/>");
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(doc->loadXML(CComBSTR(U16(c.xml).c_str()), &ok), S_FALSE) << c.xml;
    EXPECT_EQ(ok, VARIANT_FALSE);
    CComPtr<IXMLDOMElement> root;
    EXPECT_EQ(doc->get_documentElement(&root), S_FALSE) << c.xml;
    CComPtr<IXMLDOMParseError> error;
    ASSERT_EQ(doc->get_parseError(&error), S_OK);
    LONG code = 0;
    EXPECT_EQ(error->get_errorCode(&code), S_OK);
    EXPECT_EQ(code, c.code) << c.xml;
    BSTR reason = nullptr;
    error->get_reason(&reason);
    EXPECT_FALSE(Take(reason).empty()) << c.xml;
  }
  CComPtr<IXMLDOMDocument2> doc = NewDocument();
  VARIANT_BOOL ok;
  ASSERT_EQ(doc->loadXML(CComBSTR(u"<a>\n  <b>\n</a>"), &ok), S_FALSE);
  CComPtr<IXMLDOMParseError> error;
  doc->get_parseError(&error);
  LONG line = 0;
  error->get_line(&line);
  EXPECT_EQ(line, 3);
  // A later good load clears the error.
  ASSERT_EQ(doc->loadXML(CComBSTR(u"<a/>"), &ok), S_OK);
  // The error object is fetched again after the good load, so the test does not depend on whether
  // the one held before would follow the document's later loads.
  error.Release();
  doc->get_parseError(&error);
  LONG code = -1;
  // Without an error get_errorCode returns S_FALSE and still writes 0, whereas after a failed load
  // it returns S_OK with the code. The -1 set beforehand shows that the 0 was really written.
  EXPECT_EQ(error->get_errorCode(&code), S_FALSE);
  EXPECT_EQ(code, 0);
}

// A source that cannot be opened or is of the wrong kind fails the call itself, unlike malformed
// content, which gives S_FALSE. The file case also shows that a missing directory is reported as a
// missing file.
TEST(DomLoad, BadSourcesFailTheCall) {
  CComPtr<IXMLDOMDocument2> doc = NewDocument();
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(doc->load(CComVariant(u"/nonexistent/dir/ticket.xml"), &ok), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(doc->load(CComVariant(static_cast<IUnknown*>(nullptr)), &ok), E_INVALIDARG);
  EXPECT_EQ(doc->load(CComVariant(LONG(5)), &ok), E_INVALIDARG);
  // The loads above failed, so the document is still empty. The target is a directory and could
  // not be written either, yet the result names the empty document.
  EXPECT_EQ(doc->save(CComVariant(u"/tmp")), XML_E_EMPTY);
}

// A stream whose reads fail after the first bytes.
class FailingStream final : public xmltest::ReadStream {
 public:
  HRESULT Read(void* buffer, ULONG cb, ULONG* read) override {
    // The first call succeeds so that parsing has something to begin with; from the second call on
    // the error is returned and neither the buffer nor the count is touched.
    if (calls_++ > 0) return STG_E_READFAULT;
    static const char head[] = "<root><child>";
    // One is subtracted to leave out the terminating zero, so at most 13 bytes are given, and
    // fewer if the caller's buffer is smaller.
    ULONG n = std::min<ULONG>(cb, sizeof head - 1);
    std::memcpy(buffer, head, n);
    *read = n;
    return S_OK;
  }

 private:
  int calls_ = 0;
};

TEST(DomLoad, AFailingStreamFailsTheLoadWithItsError) {
  // The stream lives on the stack. Declared before doc, it is destroyed after it.
  FailingStream stream;
  CComPtr<IXMLDOMDocument2> doc = NewDocument();
  VARIANT_BOOL ok = VARIANT_TRUE;
  // The bytes that did arrive leave two elements open, which taken alone would be malformed input
  // and S_FALSE. The stream's own error has to win, so that a caller can tell a read fault from
  // bad markup.
  EXPECT_EQ(doc->load(CComVariant(static_cast<IUnknown*>(&stream)), &ok), STG_E_READFAULT);
  EXPECT_EQ(ok, VARIANT_FALSE);
}

// Three kinds of white space are covered: blank text between elements or alone inside <b> is
// dropped, blank text under xml:space="preserve" stays, and " x " stays whole in the markup
// because it is not blank. Reading the text of <a> still trims it to "x" unless preserveWhiteSpace
// is on.
TEST(DomLoad, WhiteSpaceTextIsDroppedUnlessPreserved) {
  const char* xml = "<r>\n  <a> x </a>\n  <b>  </b><c xml:space=\"preserve\"> </c>\n</r>";
  CComPtr<IXMLDOMDocument2> doc = Parse(xml);
  EXPECT_EQ(Xml(doc), "<r><a> x </a><b/><c xml:space=\"preserve\"> </c></r>");
  EXPECT_EQ(xmltest::Text(Select(doc, "//a")), "x");
  CComPtr<IXMLDOMDocument2> kept = NewDocument();
  // The property is set before loadXML so that it governs that parse.
  kept->put_preserveWhiteSpace(VARIANT_TRUE);
  VARIANT_BOOL ok;
  ASSERT_EQ(kept->loadXML(CComBSTR(U16(xml).c_str()), &ok), S_OK);
  EXPECT_EQ(Xml(kept), xml);
  EXPECT_EQ(xmltest::Text(Select(kept, "//a")), " x ");
}

// ---------------------------------------------------------------------------
// Safety
// ---------------------------------------------------------------------------

TEST(DomSafety, DocumentTypeDeclarationsAndEntityBombsAreRefused) {
  std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  // Builds nine entities on top of lol, where each one refers ten times to the one before: lol1
  // holds ten &lol; and lol2 holds ten &lol1;. A full expansion of &lol9; would be 10^9 copies of
  // "lol", about 3 GB, from a document of under a kilobyte.
  for (int i = 1; i < 10; ++i) {
    bomb += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) bomb += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    bomb += "\">";
  }
  bomb += "]><lolz>&lol9;</lolz>";
  // The last case declares no entity and names no outside file, and is refused like the others:
  // the DOCTYPE alone is enough. The code checked below is the one for a prohibited DTD, so a
  // failure for some other reason does not pass.
  const std::string cases[] = {
      bomb,
      "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>",
      "<!DOCTYPE r PUBLIC \"-//x//y\" \"http://127.0.0.1:9/dtd\"><r/>",
      "<!DOCTYPE r><r/>",
  };
  for (const std::string& xml : cases) {
    CComPtr<IXMLDOMDocument2> doc = NewDocument();
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(doc->loadXML(CComBSTR(U16(xml).c_str()), &ok), S_FALSE) << xml;
    EXPECT_EQ(ok, VARIANT_FALSE);
    CComPtr<IXMLDOMParseError> error;
    doc->get_parseError(&error);
    LONG code = 0;
    error->get_errorCode(&code);
    EXPECT_EQ(code, XML_E_DTD_PROHIBITED) << xml;
  }
}

// Gives a document of `size` bytes (a multiple of 4) in pieces of 4 kB and
// counts the reads.
class LongStream final : public xmltest::ReadStream {
 public:
  // The size has to be a multiple of 4 because the closing tag is given out when exactly four
  // bytes remain; with another size that moment never comes and the document would stay unclosed.
  explicit LongStream(size_t size) : size_(size) {}
  int reads = 0;
  HRESULT Read(void* buffer, ULONG cb, ULONG* read) override {
    ++reads;
    // Four bytes at a time: "<r> ", "<a/>" ..., "</r>" (size is a multiple of 4).
    std::string piece;
    for (size_t at = offset_; piece.size() < std::min<size_t>(cb, 4096) && at < size_; at += 4)
      piece += at == 0 ? "<r> " : at + 4 == size_ ? "</r>" : "<a/>";
    std::memcpy(buffer, piece.data(), piece.size());
    // Once the offset has reached the size, the loop adds nothing, so the call returns S_OK with
    // zero bytes read, which marks the end of the data.
    offset_ += piece.size();
    *read = static_cast<ULONG>(piece.size());
    return S_OK;
  }

 private:
  size_t size_;
  size_t offset_ = 0;
};

TEST(DomSafety, MaxXMLSizeRefusesALargerDocumentOnceThatMuchWasRead) {
  CComPtr<IXMLDOMDocument2> doc = NewDocument();
  CComBSTR name(u"MaxXMLSize");
  CComVariant value;
  ASSERT_EQ(doc->getProperty(name, &value), S_OK);
  EXPECT_EQ(value.lVal, 0);  // no limit
  VARIANT_BOOL ok = VARIANT_FALSE;
  LongStream fits(20000);
  // Loading 20000 bytes while the property is 0 shows that zero means no limit, not that nothing
  // may be loaded.
  ASSERT_EQ(doc->load(CComVariant(static_cast<IUnknown*>(&fits)), &ok), S_OK);

  ASSERT_EQ(doc->setProperty(name, CComVariant(LONG{64})), S_OK);
  // The property counts in units of 1024 bytes, so 64 allows 65536. A document of exactly that
  // size still loads: the limit is inclusive.
  LongStream exact(64 * 1024);
  EXPECT_EQ(doc->load(CComVariant(static_cast<IUnknown*>(&exact)), &ok), S_OK);
  // A gigabyte stream: the load stops once it has read 64 kB and a piece.
  LongStream huge(size_t{1} << 30);
  EXPECT_EQ(doc->load(CComVariant(static_cast<IUnknown*>(&huge)), &ok), S_FALSE);
  // The stream gives 4 kB per read, so 16 reads bring exactly 64 kB, which is still allowed, and
  // the 17th goes over. Reading the stream to its end would take 262144 reads, so this count shows
  // that the size is checked during the reading and not after it.
  EXPECT_EQ(huge.reads, 64 / 4 + 1);
  CComPtr<IXMLDOMParseError> error;
  doc->get_parseError(&error);
  LONG code = 0;
  error->get_errorCode(&code);
  EXPECT_EQ(code, XML_E_LIMIT);
  BSTR reason = nullptr;
  error->get_reason(&reason);
  EXPECT_EQ(Take(reason), "the document is larger than 64 kB");
  // Text loads keep the limit too.
  std::string text = "<r>" + std::string(70 * 1024, ' ') + "</r>";
  // 3 + 71680 + 4 characters, well over 65536. The padding is white space, which is normally
  // dropped from the tree, but it counts towards the size all the same.
  EXPECT_EQ(doc->loadXML(CComBSTR(U16(text).c_str()), &ok), S_FALSE);

  // The refused loads have not changed the property. The calls after this show that a negative
  // number is rejected, and so is a string, even one that spells a valid number.
  ASSERT_EQ(doc->getProperty(name, &value), S_OK);
  EXPECT_EQ(value.lVal, 64);
  EXPECT_EQ(doc->setProperty(name, CComVariant(LONG{-1})), E_INVALIDARG);
  EXPECT_EQ(doc->setProperty(name, CComVariant(u"64")), E_INVALIDARG);
}

// Both inputs are well formed and MaxXMLSize is left unset, so XML_E_LIMIT has to come from limits
// that hold by default: one input nests 5000 elements, the other has 11 million characters in one
// text.
TEST(DomSafety, DepthAndTextSizeStayWithinTheParserLimits) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<a>";
  for (int i = 0; i < 5000; ++i) deep += "</a>";
  const std::string cases[] = {deep, "<a>" + std::string(11000000, 'x') + "</a>"};
  for (const std::string& xml : cases) {
    CComPtr<IXMLDOMDocument2> doc = NewDocument();
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(doc->loadXML(CComBSTR(U16(xml).c_str()), &ok), S_FALSE);
    CComPtr<IXMLDOMParseError> error;
    doc->get_parseError(&error);
    LONG code = 0;
    error->get_errorCode(&code);
    // The message is cut to 20 characters because one of the inputs is millions of characters
    // long.
    EXPECT_EQ(code, XML_E_LIMIT) << xml.substr(0, 20);
  }
}

// ---------------------------------------------------------------------------
// XPath
// ---------------------------------------------------------------------------

TEST(DomXPath, SelectionNamespacesResolveWhateverPrefixesTheDocumentUses) {
  CComPtr<IXMLDOMDocument2> doc = TicketWithPsf();
  CComPtr<IXMLDOMNode> width = Select(doc, "//psf:Feature[@name='k:PageMediaSize']/psf:Option/"
                                           "psf:ScoredProperty[@name='k:MediaSizeWidth']/psf:Value");
  ASSERT_TRUE(width);
  EXPECT_EQ(xmltest::Text(width), "215900");
  // The query said psf:Value, but the node keeps the name it has in the markup.
  EXPECT_EQ(xmltest::Name(width), "f:Value");

  // Relative to a node, and the union in document order.
  CComPtr<IXMLDOMNode> feature = Select(doc, "//psf:Feature[@name = \"k:PageOrientation\"]");
  ASSERT_TRUE(feature);
  // The markup of an inner node declares the prefixes it uses.
  EXPECT_EQ(Xml(Select(feature, "psf:Option")),
            std::string("<f:Option xmlns:f=\"") + kPsf + "\" name=\"k:Landscape\"/>");
  CComPtr<IXMLDOMNodeList> list;
  // ParameterInit comes first in the expression but last in the ticket. The names collected below
  // therefore tell document order from the order of the union's parts.
  ASSERT_EQ(doc->selectNodes(CComBSTR(u"//psf:ParameterInit | //psf:Option"), &list), S_OK);
  LONG n = 0;
  list->get_length(&n);
  ASSERT_EQ(n, 3);
  std::vector<std::string> names;
  CComPtr<IXMLDOMNode> item;
  while (list->nextNode(&item) == S_OK) {
    names.push_back(xmltest::Name(item));
    // The item is released on each round before the next call writes to it. It also leaves item
    // null after the loop, which the check after the extra nextNode call relies on.
    item.Release();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"f:Option", "f:Option", "f:ParameterInit"}));
  EXPECT_EQ(list->nextNode(&item), S_FALSE);
  EXPECT_EQ(item, nullptr);
  list->reset();
  ASSERT_EQ(list->nextNode(&item), S_OK);
}

TEST(DomXPath, ASecondSelectionNamespacesReplacesTheFirstBindings) {
  CComPtr<IXMLDOMDocument2> doc = TicketWithPsf();  // psf and psk
  SetNamespaces(doc, std::string("xmlns:p='") + kPsf + "'");
  EXPECT_TRUE(Select(doc, "/p:PrintTicket/p:Feature"));
  // The earlier prefixes are gone, not kept beside the new one.
  CComPtr<IXMLDOMNode> node;
  // An unbound prefix is an error in the query, not an empty result, so the code differs from the
  // S_FALSE of a query that finds nothing.
  EXPECT_EQ(doc->selectSingleNode(CComBSTR(u"/psf:PrintTicket"), &node), XML_E_XPATH);
  EXPECT_EQ(node, nullptr);
  // A prefix bound again names the namespace of the last setting.
  SetNamespaces(doc, std::string("xmlns:p='") + kPsk + "'");
  // The prefix p is valid here but now names kPsk, while the root element is in kPsf. The query is
  // therefore sound and simply finds nothing.
  EXPECT_EQ(doc->selectSingleNode(CComBSTR(u"/p:PrintTicket"), &node), S_FALSE);
  CComVariant value;
  ASSERT_EQ(doc->getProperty(CComBSTR(u"SelectionNamespaces"), &value), S_OK);
  EXPECT_EQ(Take(value.bstrVal), std::string("xmlns:p='") + kPsk + "'");
  // The string was passed to Take, which the tests use for strings they own, so the variant is
  // emptied by hand. Otherwise its destructor would free the same string a second time.
  value.bstrVal = nullptr;
  value.vt = VT_EMPTY;
}

TEST(DomXPath, NoMatchGivesSFalseAndBadQueriesFail) {
  CComPtr<IXMLDOMDocument2> doc = TicketWithPsf();
  CComPtr<IXMLDOMNode> node;
  EXPECT_EQ(doc->selectSingleNode(CComBSTR(u"//psf:Feature[@name='k:Nothing']"), &node), S_FALSE);
  EXPECT_EQ(node, nullptr);
  CComPtr<IXMLDOMNodeList> list;
  // With no match selectNodes still returns S_OK and gives an empty list, where selectSingleNode
  // gives S_FALSE and a null node. Callers of selectNodes have to look at the length.
  ASSERT_EQ(doc->selectNodes(CComBSTR(u"//psf:Nothing"), &list), S_OK);
  LONG n = -1;
  list->get_length(&n);
  EXPECT_EQ(n, 0);

  // The document's own prefix f is not a selection prefix; the rest are not XPath or not node-sets.
  const char16_t* bad[] = {u"//f:Feature", u"//psf:Feature[", u"count(//psf:Feature)", u"", u"///", u"//psf:*[@"};
  for (const char16_t* q : bad) {
    node.Release();
    EXPECT_EQ(doc->selectSingleNode(CComBSTR(q), &node), XML_E_XPATH) << xmltest::Narrow(q);
    EXPECT_EQ(node, nullptr);
    list.Release();
    EXPECT_EQ(doc->selectNodes(CComBSTR(q), &list), XML_E_XPATH);
  }
  // A malformed namespace list is refused and leaves the old one in force.
  CComBSTR name(u"SelectionNamespaces");
  // The first value has a prefix but no URI, the second a pair without xmlns. After both refusals
  // the query below still resolves psf, and the property reads back exactly as it was set, with
  // its mixed quotes.
  EXPECT_EQ(doc->setProperty(name, CComVariant(u"xmlns:psf")), E_INVALIDARG);
  EXPECT_EQ(doc->setProperty(name, CComVariant(u"psf='x'")), E_INVALIDARG);
  node.Release();
  EXPECT_EQ(doc->selectSingleNode(CComBSTR(u"//psf:Feature"), &node), S_OK);
  CComVariant value;
  ASSERT_EQ(doc->getProperty(name, &value), S_OK);
  EXPECT_EQ(xmltest::Narrow(value.bstrVal), std::string("xmlns:psf='") + kPsf + "' xmlns:psk=\"" + kPsk + "\"");
  EXPECT_EQ(doc->setProperty(CComBSTR(u"SelectionLanguage"), CComVariant(u"XPath")), S_OK);
  EXPECT_EQ(doc->setProperty(CComBSTR(u"SelectionLanguage"), CComVariant(u"XSLPattern")), E_INVALIDARG);
  // What is checked is that the call succeeds; no document with a DTD is loaded after it in this
  // test.
  EXPECT_EQ(doc->setProperty(CComBSTR(u"ProhibitDTD"), CComVariant(false)), S_OK);
  EXPECT_EQ(doc->setProperty(CComBSTR(u"NoSuchProperty"), CComVariant(true)), E_INVALIDARG);
}

TEST(DomXPath, SameNodeGivesTheSameObject) {
  CComPtr<IXMLDOMDocument2> doc = TicketWithPsf();
  CComPtr<IXMLDOMNode> a = Select(doc, "//psf:ParameterInit");
  CComPtr<IXMLDOMNode> b;
  CComPtr<IXMLDOMElement> root = Root(doc);
  ASSERT_EQ(root->get_lastChild(&b), S_OK);
  // One pointer comes from a query and the other from walking the tree. Code that compares nodes
  // by pointer depends on both ways giving the same object.
  EXPECT_EQ(a.Get(), b.Get());
  CComPtr<IXMLDOMNode> parent;
  ASSERT_EQ(root->get_parentNode(&parent), S_OK);
  CComPtr<IXMLDOMNode> docNode;
  // The document is asked for IXMLDOMNode before the comparison because a COM object may have a
  // different address for each interface; a plain comparison with the IXMLDOMDocument2 pointer
  // could fail for the same object.
  doc.QueryInterface(&docNode);
  EXPECT_EQ(parent.Get(), docNode.Get());
}

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

TEST(DomAttributes, MapListsDeclarationsInOrderThenAttributes) {
  CComPtr<IXMLDOMDocument2> doc = TicketWithPsf();
  CComPtr<IXMLDOMNamedNodeMap> map;
  ASSERT_EQ(Root(doc)->get_attributes(&map), S_OK);
  LONG n = 0;
  map->get_length(&n);
  // Namespace declarations count as attributes here: five of them and version make six.
  EXPECT_EQ(n, 6);
  std::vector<std::string> seen;
  map->reset();
  CComPtr<IXMLDOMNode> a;
  while (map->nextNode(&a) == S_OK) {
    CComVariant value;
    a->get_nodeValue(&value);
    seen.push_back(xmltest::Name(a) + "=" + xmltest::Narrow(value.bstrVal));
    a.Release();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      std::string("xmlns:f=") + kPsf, std::string("xmlns:k=") + kPsk,
                      "xmlns:ns0000=http://example.com/private", std::string("xmlns:i=") + kXsi,
                      "xmlns:xsd=http://www.w3.org/2001/XMLSchema", "version=1"}));

  CComPtr<IXMLDOMNode> decl;
  ASSERT_EQ(map->getNamedItem(CComBSTR(u"xmlns:k"), &decl), S_OK);
  DOMNodeType type;
  decl->get_nodeType(&type);
  EXPECT_EQ(type, NODE_ATTRIBUTE);
  EXPECT_EQ(xmltest::Text(decl), kPsk);
  CComPtr<IXMLDOMNode> none;
  EXPECT_EQ(map->getNamedItem(CComBSTR(u"xmlns:zz"), &none), S_FALSE);
  EXPECT_EQ(none, nullptr);
  CComVariant value;
  EXPECT_EQ(Root(doc)->getAttribute(CComBSTR(u"missing"), &value), S_FALSE);
  // A missing attribute gives S_FALSE and a VT_NULL variant, not an empty string, so the type or
  // the result must be checked before bstrVal is read.
  EXPECT_EQ(value.vt, VT_NULL);
}

TEST(DomAttributes, SetRemoveAndReplaceAttributes) {
  CComPtr<IXMLDOMDocument2> doc = Parse("<r xmlns:p=\"urn:p\" a=\"1\"><c/></r>");
  CComPtr<IXMLDOMElement> root = Root(doc);
  // The number is stored as the text "7", and the attribute keeps its place: in the markup below a
  // still comes before the newly added p:b.
  ASSERT_EQ(root->setAttribute(CComBSTR(u"a"), CComVariant(LONG(7))), S_OK);
  ASSERT_EQ(root->setAttribute(CComBSTR(u"p:b"), CComVariant(u"x<y")), S_OK);
  EXPECT_EQ(root->setAttribute(CComBSTR(u"bad name"), CComVariant(u"1")), E_INVALIDARG);
  // A prefix used in setAttribute has to be in scope at the element. The refused calls leave
  // nothing behind, as the markup below shows.
  EXPECT_EQ(root->setAttribute(CComBSTR(u"unbound:b"), CComVariant(u"1")), XML_E_UNBOUND_PREFIX);
  EXPECT_EQ(Xml(doc), "<r xmlns:p=\"urn:p\" a=\"7\" p:b=\"x&lt;y\"><c/></r>");
  CComPtr<IXMLDOMAttribute> b;
  ASSERT_EQ(root->getAttributeNode(CComBSTR(u"p:b"), &b), S_OK);
  BSTR uri = nullptr;
  b->get_namespaceURI(&uri);
  EXPECT_EQ(Take(uri), "urn:p");

  EXPECT_EQ(root->removeAttribute(CComBSTR(u"a")), S_OK);
  EXPECT_EQ(root->removeAttribute(CComBSTR(u"a")), S_FALSE);
  // Removing the declaration keeps p:b in its namespace: it is declared again where written.
  EXPECT_EQ(root->removeAttribute(CComBSTR(u"xmlns:p")), S_OK);
  EXPECT_EQ(Xml(doc), "<r xmlns:p=\"urn:p\" p:b=\"x&lt;y\"><c/></r>");

  // setAttributeNode moves a created attribute in and hands back the one it replaces.
  CComPtr<IXMLDOMNode> created;
  // The new attribute matches the existing p:b in name and namespace, so setting it replaces that
  // one and does not add a second.
  ASSERT_EQ(doc->createNode(CComVariant(LONG(NODE_ATTRIBUTE)), CComBSTR(u"p:b"), CComBSTR(u"urn:p"), &created),
            S_OK);
  CComPtr<IXMLDOMAttribute> attr;
  created.QueryInterface(&attr);
  attr->put_value(CComVariant(u"new"));
  CComPtr<IXMLDOMAttribute> old;
  ASSERT_EQ(root->setAttributeNode(attr, &old), S_OK);
  ASSERT_TRUE(old);
  // The replaced attribute is the very object held in b since before the change. It is off the
  // element but keeps its value and can still be written out.
  EXPECT_EQ(old.Get(), b.Get());
  EXPECT_EQ(Xml(old), "p:b=\"x&lt;y\"");
  EXPECT_EQ(Xml(doc), "<r xmlns:p=\"urn:p\" p:b=\"new\"><c/></r>");
  // An attribute already on another element cannot be added.
  CComPtr<IXMLDOMElement> c;
  Select(doc, "//c").QueryInterface(&c);
  // Still on the root, the attribute would have two owners. It has to be taken off there before
  // another element can accept it.
  EXPECT_EQ(c->setAttributeNode(attr, nullptr), E_INVALIDARG);
}

// ---------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------

TEST(DomBuild, CreatedNamespacedNodesAreDeclaredWhereNeeded) {
  CComPtr<IXMLDOMDocument2> doc = TicketWithPsf();
  CComPtr<IXMLDOMNode> node;
  ASSERT_EQ(doc->createNode(CComVariant(LONG(NODE_ELEMENT)), CComBSTR(u"f:Feature"), CComBSTR(U16(kPsf).c_str()),
                            &node),
            S_OK);
  CComPtr<IXMLDOMElement> feature;
  ASSERT_EQ(node.QueryInterface(&feature), S_OK);
  feature->setAttribute(CComBSTR(u"name"), CComVariant(u"k:JobCopiesAllDocuments"));
  // Alone, the element declares its prefix.
  EXPECT_EQ(Xml(feature), std::string("<f:Feature xmlns:f=\"") + kPsf + "\" name=\"k:JobCopiesAllDocuments\"/>");

  // A Value typed with an attribute whose namespace the root does not declare under that prefix.
  CComPtr<IXMLDOMNode> value, type;
  ASSERT_EQ(doc->createNode(CComVariant(LONG(NODE_ELEMENT)), CComBSTR(u"f:Value"), CComBSTR(U16(kPsf).c_str()),
                            &value),
            S_OK);
  ASSERT_EQ(doc->createNode(CComVariant(LONG(NODE_ATTRIBUTE)), CComBSTR(u"xsi:type"),
                            CComBSTR(U16(kXsi).c_str()), &type),
            S_OK);
  CComPtr<IXMLDOMAttribute> typeAttr;
  type.QueryInterface(&typeAttr);
  typeAttr->put_value(CComVariant(u"xsd:integer"));
  CComPtr<IXMLDOMElement> valueElement;
  value.QueryInterface(&valueElement);
  ASSERT_EQ(valueElement->setAttributeNode(typeAttr, nullptr), S_OK);
  valueElement->put_text(CComBSTR(u"3"));
  ASSERT_EQ(feature->appendChild(value, nullptr), S_OK);
  ASSERT_EQ(Root(doc)->appendChild(feature, nullptr), S_OK);

  // Inside the ticket the f prefix is in scope; xsi is not (the ticket calls it i).
  std::string xml = Xml(Root(doc));
  // The expected text has no xmlns:f on the new nodes, because the root above them now declares
  // it. It does have xmlns:xsi on the Value although the root binds the same URI to i: the
  // attribute keeps the prefix it was created with. Ending in </f:PrintTicket> also checks that
  // the Feature was added as the last child.
  EXPECT_NE(xml.find(std::string("<f:Feature name=\"k:JobCopiesAllDocuments\"><f:Value xmlns:xsi=\"") + kXsi +
                     "\" xsi:type=\"xsd:integer\">3</f:Value></f:Feature></f:PrintTicket>"),
            std::string::npos)
      << xml;
  // What is written reads back with the same names in the same namespaces.
  CComPtr<IXMLDOMDocument2> again = Parse(Xml(doc));
  SetNamespaces(again, std::string("xmlns:psf='") + kPsf + "' xmlns:s='" + kXsi + "'");
  CComPtr<IXMLDOMNode> typed = Select(again, "//psf:Feature[@name='k:JobCopiesAllDocuments']/psf:Value/@s:type");
  ASSERT_TRUE(typed);
  EXPECT_EQ(xmltest::Text(typed), "xsd:integer");

  // A default-namespace element without a declaration in scope gets xmlns=.
  CComPtr<IXMLDOMNode> page;
  // The node type is given as the string "1", the value of NODE_ELEMENT, so a type in text form
  // must be converted. The name has no prefix, and its namespace is therefore written as a default
  // declaration.
  ASSERT_EQ(doc->createNode(CComVariant(u"1"), CComBSTR(u"Canvas"), CComBSTR(u"urn:xps"), &page), S_OK);
  EXPECT_EQ(Xml(page), "<Canvas xmlns=\"urn:xps\"/>");
  CComPtr<IXMLDOMNode> bad;
  // Two refusals: a document is not a kind of node that createNode makes, and an XML name cannot
  // start with a digit.
  EXPECT_EQ(doc->createNode(CComVariant(LONG(NODE_DOCUMENT)), CComBSTR(u"x"), nullptr, &bad), E_INVALIDARG);
  EXPECT_EQ(doc->createNode(CComVariant(LONG(NODE_ELEMENT)), CComBSTR(u"1x"), nullptr, &bad), E_INVALIDARG);
}

TEST(DomBuild, BuildADocumentFromNothing) {
  CComPtr<IXMLDOMDocument2> doc = NewDocument();
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(doc->createElement(CComBSTR(u"root"), &root), S_OK);
  ASSERT_EQ(doc->putref_documentElement(root), S_OK);
  CComPtr<IXMLDOMText> text;
  ASSERT_EQ(doc->createTextNode(CComBSTR(u"a<b & c"), &text), S_OK);
  ASSERT_EQ(root->appendChild(text, nullptr), S_OK);
  CComPtr<IXMLDOMElement> first;
  doc->createElement(CComBSTR(u"first"), &first);
  // The reference node is passed as an interface inside a variant. The new element goes in front
  // of it, so <first/> precedes the text although it was made later.
  CComVariant before(static_cast<IUnknown*>(text.Get()));
  CComPtr<IXMLDOMNode> inserted;
  ASSERT_EQ(root->insertBefore(first, before, &inserted), S_OK);
  CComPtr<IXMLDOMNode> firstNode;
  first.QueryInterface(&firstNode);
  EXPECT_EQ(inserted.Get(), firstNode.Get());
  EXPECT_EQ(Xml(doc), "<root><first/>a&lt;b &amp; c</root>");
  // A second element at the top and a node inside itself are refused.
  CComPtr<IXMLDOMElement> other;
  doc->createElement(CComBSTR(u"other"), &other);
  EXPECT_EQ(doc->appendChild(other, nullptr), XML_E_WRONG_NODE);
  // The root is the parent of first, so this would close a loop in the tree; the next call tries
  // the shortest loop, a node inside itself. Both must be refused, since a walk over such a tree
  // would never end.
  EXPECT_EQ(first->appendChild(root, nullptr), E_INVALIDARG);
  EXPECT_EQ(first->appendChild(first, nullptr), E_INVALIDARG);
  // putref_documentElement replaces the root.
  ASSERT_EQ(doc->putref_documentElement(other), S_OK);
  EXPECT_EQ(Xml(doc), "<other/>");
  // The replaced root is still held here and keeps its whole subtree.
  EXPECT_EQ(Xml(root), "<root><first/>a&lt;b &amp; c</root>");
}

TEST(DomBuild, RemovedNodesStayUsableAndMovable) {
  CComPtr<IXMLDOMDocument2> doc = TicketWithPsf();
  CComPtr<IXMLDOMNode> feature = Select(doc, "//psf:Feature[@name='k:PageMediaSize']");
  CComPtr<IXMLDOMElement> root = Root(doc);
  CComPtr<IXMLDOMNode> removed;
  ASSERT_EQ(root->removeChild(feature, &removed), S_OK);
  EXPECT_EQ(removed.Get(), feature.Get());
  CComPtr<IXMLDOMNode> none;
  EXPECT_EQ(doc->selectSingleNode(CComBSTR(u"//psf:Feature[@name='k:PageMediaSize']"), &none), S_FALSE);
  CComPtr<IXMLDOMNode> parent;
  EXPECT_EQ(feature->get_parentNode(&parent), S_FALSE);
  // Not a child (any more): refused.
  EXPECT_EQ(root->removeChild(feature, nullptr), E_INVALIDARG);

  // Its subtree still knows its namespaces although it left the declaring root.
  CComPtr<IXMLDOMNode> value = Select(feature, ".//psf:Value");
  std::string alone = Xml(feature);
  // Searching backwards from position 0 with rfind can match only at the start, so a result of 0
  // means "begins with".
  EXPECT_EQ(alone.rfind(std::string("<f:Feature xmlns:f=\"") + kPsf + "\"", 0), 0u) << alone;
  // Each declaration is written at the first element that needs it: f on the Feature, then i on
  // the Value, where i:type is the first name to use it. The Value does not repeat f.
  EXPECT_NE(alone.find(std::string("<f:Value xmlns:i=\"") + kXsi + "\" i:type=\"xsd:integer\">"), std::string::npos)
      << alone;

  // Reload the document (its old content goes), then move the node into another document.
  VARIANT_BOOL ok;
  // At this point feature and value point into content the reload throws away; they must stay
  // valid because the test still holds them.
  ASSERT_EQ(doc->loadXML(CComBSTR(u"<x/>"), &ok), S_OK);
  root.Release();
  CComPtr<IXMLDOMDocument2> target = Parse(std::string("<psf:PrintTicket xmlns:psf=\"") + kPsf + "\"/>");
  // A node from another document is accepted directly, without a clone. The source document is
  // then released, so the moved nodes must not depend on it.
  ASSERT_EQ(Root(target)->appendChild(feature, nullptr), S_OK);
  doc.Release();
  CComPtr<IXMLDOMDocument> owner;
  // value is a descendant of the node that was moved and was fetched before the move. The owner
  // has to change for the whole subtree, not just for the node passed to appendChild.
  ASSERT_EQ(value->get_ownerDocument(&owner), S_OK);
  CComPtr<IXMLDOMDocument> targetDoc;
  target.QueryInterface(&targetDoc);
  EXPECT_EQ(owner.Get(), targetDoc.Get());
  std::string moved = Xml(target);
  // The target binds the same URI to psf, yet the moved element keeps its own prefix f and
  // declares it again. The query by URI on the reparsed text shows that nothing was lost by that.
  EXPECT_EQ(moved.rfind(std::string("<psf:PrintTicket xmlns:psf=\"") + kPsf + "\"><f:Feature xmlns:f=", 0), 0u)
      << moved;
  CComPtr<IXMLDOMDocument2> reread = Parse(moved);
  SetNamespaces(reread, std::string("xmlns:q='") + kPsf + "'");
  EXPECT_EQ(xmltest::Text(Select(reread, "//q:Value")), "215900");
}

TEST(DomBuild, RemovedNodeOutlivesEveryOtherReference) {
  CComPtr<IXMLDOMNode> kept;
  {
    CComPtr<IXMLDOMDocument2> doc = Parse("<r xmlns:p=\"urn:p\"><p:a><p:b>t</p:b></p:a></r>");
    CComPtr<IXMLDOMElement> root = Root(doc);
    CComPtr<IXMLDOMNode> a;
    root->get_firstChild(&a);
    root->removeChild(a, nullptr);
    kept = Select(a, "*");
    // The root, the detached a and the document all go; b keeps what it needs.
  }
  EXPECT_EQ(Xml(kept), "<p:b xmlns:p=\"urn:p\">t</p:b>");
  CComPtr<IXMLDOMNode> parent;
  // No pointer to the parent survived the block, yet it can still be reached. Holding one node of
  // a detached tree keeps its ancestors alive as well, not just the node and its children.
  ASSERT_EQ(kept->get_parentNode(&parent), S_OK);
  EXPECT_EQ(xmltest::Name(parent), "p:a");
}

TEST(DomBuild, ReplaceAndCloneAndChildList) {
  CComPtr<IXMLDOMDocument2> doc = Parse("<r><a/><b>text</b><c/></r>");
  CComPtr<IXMLDOMElement> root = Root(doc);
  CComPtr<IXMLDOMNodeList> children;
  ASSERT_EQ(root->get_childNodes(&children), S_OK);
  LONG n = 0;
  children->get_length(&n);
  EXPECT_EQ(n, 3);
  CComPtr<IXMLDOMNode> b;
  // Items count from 0, so index 1 is <b>.
  ASSERT_EQ(children->get_item(1, &b), S_OK);
  CComPtr<IXMLDOMNode> deep, shallow;
  ASSERT_EQ(b->cloneNode(VARIANT_TRUE, &deep), S_OK);
  ASSERT_EQ(b->cloneNode(VARIANT_FALSE, &shallow), S_OK);
  EXPECT_EQ(Xml(deep), "<b>text</b>");
  EXPECT_EQ(Xml(shallow), "<b/>");
  CComPtr<IXMLDOMNode> a;
  children->get_item(0, &a);
  CComPtr<IXMLDOMNode> old;
  // The deep clone of <b> takes the place of <a/>, so the document now has two equal <b> elements,
  // which are separate nodes.
  ASSERT_EQ(root->replaceChild(deep, a, &old), S_OK);
  EXPECT_EQ(old.Get(), a.Get());
  EXPECT_EQ(Xml(doc), "<r><b>text</b><b>text</b><c/></r>");
  // The list is live.
  root->removeChild(b, nullptr);
  // The list was fetched before the changes. Replacing a node left the count at 3, and removing
  // the original <b> brings it to 2, so index 2 is now past the end and gives S_FALSE.
  children->get_length(&n);
  EXPECT_EQ(n, 2);
  CComPtr<IXMLDOMNode> beyond;
  EXPECT_EQ(children->get_item(2, &beyond), S_FALSE);
  VARIANT_BOOL has;
  EXPECT_EQ(root->hasChildNodes(&has), S_OK);
  EXPECT_EQ(has, VARIANT_TRUE);

  // A cloned document is independent.
  CComPtr<IXMLDOMNode> copy;
  ASSERT_EQ(doc->cloneNode(VARIANT_TRUE, &copy), S_OK);
  // put_text replaces all children of the root with one text. The copy made just before still
  // shows the old children.
  root->put_text(CComBSTR(u"gone"));
  EXPECT_EQ(Xml(doc), "<r>gone</r>");
  EXPECT_EQ(Xml(copy), "<r><b>text</b><c/></r>");
}

TEST(DomValues, TypedValuesAndNodeValues) {
  CComPtr<IXMLDOMDocument2> doc = TicketWithPsf();
  CComPtr<IXMLDOMNode> value = Select(doc, "//psf:ParameterInit[@name='k:JobCopies']/psf:Value");
  CComVariant typed;
  ASSERT_EQ(value->get_nodeTypedValue(&typed), S_OK);
  // The Value is marked xsd:integer, but the typed value still comes as a string, so a caller who
  // needs a number has to convert it.
  ASSERT_EQ(typed.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(typed.bstrVal), u"2");
  ASSERT_EQ(value->put_nodeTypedValue(CComVariant(LONG(-15))), S_OK);
  EXPECT_EQ(xmltest::Text(value), "-15");
  // An object has no text form, so the call fails with a type mismatch.
  EXPECT_EQ(value->put_nodeTypedValue(CComVariant(static_cast<IUnknown*>(value.Get()))), DISP_E_TYPEMISMATCH);

  CComVariant nodeValue;
  // An element has no node value of its own: reading gives S_FALSE with VT_NULL, and writing is
  // refused. Its content is reached through its text child, as below, or through the typed value.
  EXPECT_EQ(value->get_nodeValue(&nodeValue), S_FALSE);
  EXPECT_EQ(nodeValue.vt, VT_NULL);
  EXPECT_EQ(value->put_nodeValue(CComVariant(u"x")), XML_E_WRONG_NODE);
  CComPtr<IXMLDOMNode> text;
  value->get_firstChild(&text);
  DOMNodeType type;
  text->get_nodeType(&type);
  EXPECT_EQ(type, NODE_TEXT);
  ASSERT_EQ(text->put_nodeValue(CComVariant(u"9")), S_OK);
  // Changing the text child leaves the type attribute on the element as it was.
  EXPECT_NE(Xml(value).find("i:type=\"xsd:integer\">9</f:Value>"), std::string::npos);

  BSTR s = nullptr;
  value->get_prefix(&s);
  EXPECT_EQ(Take(s), "f");
  value->get_baseName(&s);
  EXPECT_EQ(Take(s), "Value");
  value->get_namespaceURI(&s);
  EXPECT_EQ(Take(s), kPsf);
}

// ---------------------------------------------------------------------------
// The document as a stream
// ---------------------------------------------------------------------------

TEST(DomStream, ReadingGivesTheSerialisationEachTimeFromTheStart) {
  CComPtr<IXMLDOMDocument2> doc = Parse("<r><a/></r>");
  CComPtr<IStream> stream;
  ASSERT_EQ(doc.QueryInterface(&stream), S_OK);
  const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r><a/></r>";
  EXPECT_EQ(xmltest::ReadAll(stream), expected);
  // After the end was reported, reading starts over; a change shows.
  EXPECT_EQ(xmltest::ReadAll(stream), expected);
  Root(doc)->setAttribute(CComBSTR(u"k"), CComVariant(u"v"));
  EXPECT_EQ(xmltest::ReadAll(stream), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r k=\"v\"><a/></r>");
  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  // The attribute adds a space and k="v", six bytes in all, so the reported size follows the
  // changed document and not the one first read.
  EXPECT_EQ(stat.cbSize.QuadPart, expected.size() + 6);
  // A partial read continues where it stopped; Seek to 0 restarts.
  char head[5] = {};
  ULONG n = 0;
  LARGE_INTEGER zero{0};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(stream->Read(head, 5, &n), S_OK);
  EXPECT_EQ(std::string(head, n), "<?xml");
  ULARGE_INTEGER pos;
  // Moving by zero from the current position changes nothing and reports where the stream stands.
  stream->Seek(zero, STREAM_SEEK_CUR, &pos);
  EXPECT_EQ(pos.QuadPart, 5u);
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(xmltest::ReadAll(stream).size(), expected.size() + 6);

  // Another document loads from the stream (the private copy of a ticket).
  CComPtr<IXMLDOMDocument2> copy = NewDocument();
  VARIANT_BOOL ok;
  // No Seek is needed before this load: the read just above ran to the end, after which reading
  // starts over from the first byte.
  ASSERT_EQ(copy->load(CComVariant(static_cast<IUnknown*>(stream.Get())), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Xml(copy), "<r k=\"v\"><a/></r>");
}

TEST(DomStream, WrittenBytesBecomeTheDocument) {
  const std::string caps = "<?xml version=\"1.0\"?><caps><item n=\"1\"/></caps>";
  struct Case {
    const char* name;
    bool viaSeek;
  } cases[] = {{"DOM use", false}, {"Seek to 0", true}};
  // The two rounds differ in what makes the document take in the written bytes: a plain use of the
  // DOM, or a Seek back to the start. Both have to replace <before/>.
  for (const Case& c : cases) {
    CComPtr<IXMLDOMDocument2> doc = Parse("<before/>");
    CComPtr<IStream> stream;
    ASSERT_EQ(doc.QueryInterface(&stream), S_OK);
    // Written in pieces, as a writer does.
    ULONG written = 0;
    // The first ten bytes end inside the XML declaration, at "<?xml vers". The bytes must
    // therefore be collected and parsed together, since this piece alone is not a document.
    ASSERT_EQ(stream->Write(caps.data(), 10, &written), S_OK);
    ASSERT_EQ(stream->Write(caps.data() + 10, static_cast<ULONG>(caps.size() - 10), &written), S_OK);
    if (c.viaSeek) {
      LARGE_INTEGER zero{0};
      EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK) << c.name;
    }
    EXPECT_EQ(Xml(doc), "<caps><item n=\"1\"/></caps>") << c.name;
  }
  // Bytes that do not parse: Seek reports it and the document is empty.
  CComPtr<IXMLDOMDocument2> doc = Parse("<before/>");
  CComPtr<IStream> stream;
  doc.QueryInterface(&stream);
  // The count of bytes written is optional, so a null pointer is passed for it.
  stream->Write("<broken>", 8, nullptr);
  LARGE_INTEGER zero{0};
  EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), XML_E_MALFORMED);
  CComPtr<IXMLDOMElement> root;
  EXPECT_EQ(doc->get_documentElement(&root), S_FALSE);
  // DTDs are refused on this path too.
  stream->Write("<!DOCTYPE x><x/>", 16, nullptr);
  // Commit also makes the document take in the written bytes and returns the parse result. The
  // code names the DTD, so the earlier <broken> bytes are no longer in front of the new ones.
  EXPECT_EQ(stream->Commit(0), XML_E_DTD_PROHIBITED);
}

}  // namespace
