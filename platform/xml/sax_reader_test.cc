/*
 * Feeds short XML documents to a SAX reader and compares what its handlers receive with events
 * written out as lines of text. Recorder turns callbacks into strings through Text and Log, and
 * Utf8Recorder adds the UTF-8 element calls on top, so both kinds of event land in one ordered
 * list. Input reaches the reader either as text, through ParseText, or as a stream that limits how
 * much a read returns, makes up its content or fails. Handlers and streams live on the test's
 * stack, so a reader that outlives a handler has to be given another one, or null, first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/xml/msxml.h"
#include "platform/xml/sax_utf8.h"
#include "platform/xml/xml_test_doubles.h"
#include "platform/xml/xml_test_support.h"

namespace {

using xmltest::Narrow;
using xmltest::NewReader;
using xmltest::U16;

// The length is in UTF-16 units and must not be negative: the cast would turn -1 into a huge size.
std::string Str(const WCHAR* s, int n) { return Narrow(std::u16string(s, static_cast<size_t>(n))); }

// Records every event as a line of text; fails the event named in failOn.
class Recorder : public xmltest::Unowned<ISAXContentHandler> {
 public:
  std::vector<std::string> events;
  // Either a kind alone ("characters") or a kind and a qualified name; only the element events
  // pass a name to Log. Empty means that no event fails.
  std::string failOn;  // e.g. "startElement:Glyphs"
  HRESULT failWith = E_ABORT;
  // Set by Text and never cleared, so one check after the parse covers every string received.
  bool unterminated = false;


  HRESULT putDocumentLocator(ISAXLocator* locator) override { return Log("locator", locator ? "set" : "null"); }
  // The empty detail still leaves the separating space, so the recorded line is "startDocument "
  // and expected lists must spell it that way.
  HRESULT startDocument() override { return Log("startDocument", ""); }
  HRESULT endDocument() override { return Log("endDocument", ""); }
  HRESULT startPrefixMapping(const WCHAR* prefix, int pn, const WCHAR* uri, int un) override {
    return Log("startPrefixMapping", Text(prefix, pn) + "=" + Text(uri, un));
  }
  HRESULT endPrefixMapping(const WCHAR* prefix, int pn) override { return Log("endPrefixMapping", Text(prefix, pn)); }
  // One line holds the whole tag: the qualified name, the namespace in braces and the local name,
  // then the same for each attribute with "=value". The bare qualified name goes to Log separately
  // so that failOn can pick out one element.
  HRESULT startElement(const WCHAR* ns, int nn, const WCHAR* local, int ln, const WCHAR* qname, int qn,
                       ISAXAttributes* attributes) override {
    std::string line = Text(qname, qn) + " {" + Text(ns, nn) + "}" + Text(local, ln);
    // Starts at zero so that a getLength that sets nothing leaves the loop with no attributes to
    // read.
    int count = 0;
    attributes->getLength(&count);
    for (int i = 0; i < count; ++i) {
      const WCHAR *u, *l, *q, *v;
      int un, lnn, qnn, vn;
      attributes->getName(i, &u, &un, &l, &lnn, &q, &qnn);
      attributes->getValue(i, &v, &vn);
      line += " " + Text(q, qnn) + "{" + Text(u, un) + "}" + Text(l, lnn) + "=" + Text(v, vn);
    }
    return Log("startElement", line, Text(qname, qn));
  }
  HRESULT endElement(const WCHAR* ns, int nn, const WCHAR* local, int ln, const WCHAR* qname, int qn) override {
    return Log("endElement", Text(qname, qn) + " {" + Text(ns, nn) + "}" + Text(local, ln), Text(qname, qn));
  }
  HRESULT characters(const WCHAR* chars, int n) override {
    // Text may arrive in pieces: join adjacent pieces.
    std::string text = Text(chars, n);
    // Joined pieces skip Log and so could not fail; with failOn set each piece therefore stays an
    // event of its own. Otherwise "characters text " followed by "more" becomes "characters text
    // more".
    if (!events.empty() && events.back().rfind("characters ", 0) == 0 && failOn.empty()) {
      events.back() += text;
      return S_OK;
    }
    return Log("characters", text);
  }
  HRESULT ignorableWhitespace(const WCHAR* chars, int n) override { return Log("ignorableWhitespace", Text(chars, n)); }
  HRESULT processingInstruction(const WCHAR* t, int tn, const WCHAR* d, int dn) override {
    return Log("processingInstruction", Text(t, tn) + " " + Text(d, dn));
  }
  HRESULT skippedEntity(const WCHAR* name, int n) override { return Log("skippedEntity", Text(name, n)); }

 protected:
  std::string Text(const WCHAR* s, int n) {
    // Reads the unit just past the given length, which handlers may count on being zero. A null
    // pointer also counts as unterminated and is recorded as "(null)".
    if (!s || s[n] != 0) unterminated = true;
    return s ? Str(s, n) : "(null)";
  }
  // The event is stored before the failure is decided, so the failing event is the last one in the
  // list. For kind "startElement" and name "Glyphs", both "startElement" and "startElement:Glyphs"
  // match.
  HRESULT Log(const std::string& kind, const std::string& detail, const std::string& name = "") {
    events.push_back(kind + " " + detail);
    if (!failOn.empty() && (failOn == kind || failOn == kind + ":" + name)) return failWith;
    return S_OK;
  }
};

// Keeps error handler calls as text. For fatal errors it stores the line number and whether the
// code was XML_E_MALFORMED, not the message, so tests do not depend on its wording.
class ErrorRecorder final : public xmltest::Unowned<ISAXErrorHandler> {
 public:
  std::vector<std::string> calls;
  HRESULT error(ISAXLocator*, const WCHAR* m, HRESULT) override { return Log("error", m); }
  HRESULT fatalError(ISAXLocator* locator, const WCHAR* m, HRESULT code) override {
    int line = 0;
    locator->getLineNumber(&line);
    calls.push_back("fatalError line " + std::to_string(line) + " " + (code == XML_E_MALFORMED ? "malformed" : "other"));
    // The message itself is only required to be present: null or empty gives E_FAIL.
    return m && *m ? S_OK : E_FAIL;
  }
  HRESULT ignorableWarning(ISAXLocator*, const WCHAR* m, HRESULT) override { return Log("warning", m); }

 private:
  HRESULT Log(const char* kind, const WCHAR* m) {
    calls.push_back(std::string(kind) + " " + Narrow(m));
    return S_OK;
  }
};

// Uses a fresh reader for each call, so nothing carries over between parses. The text is passed as
// a zero-terminated string and would end at an embedded zero. The result is that of parse,
// unchanged.
HRESULT ParseText(const std::u16string& xml, Recorder* recorder, ISAXErrorHandler* errors = nullptr) {
  CComPtr<ISAXXMLReader> reader = NewReader();
  reader->putContentHandler(recorder);
  if (errors) reader->putErrorHandler(errors);
  return reader->parse(CComVariant(xml.c_str()));
}

using xmltest::PieceStream;

// Declarations stand between ordinary attributes, one prefix is declared on the root and another
// further down, and there are references, CDATA, a processing instruction and a comment. Several
// tests share this page, so a change here must be carried into kPageEvents and the UTF-8 lists.
const char kPage[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<FixedPage Width=\"816\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Height=\"1056\" "
    "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\" xml:lang=\"en-US\">"
    "<?marker a b?><!-- dropped -->"
    "<Glyphs x:Key=\"g1\" UnicodeString=\"A&amp;B &#x20AC; &lt;\"><![CDATA[<raw>]]></Glyphs>"
    "<Canvas xmlns:p=\"urn:p\"><p:Path p:Data=\"M 0,0\" Data=\"L 1,1\"/></Canvas>"
    "</FixedPage>";

// Mappings start in the order declared, before their element's start, and end in reverse after its
// end: x closes before the default prefix, whose name is empty. Declarations also appear as
// attributes. An attribute without a prefix has no namespace, even where a default one is in
// force. The XML declaration and the comment give no event.
const std::vector<std::string> kPageEvents = {
    "locator set",
    "startDocument ",
    "startPrefixMapping =http://schemas.microsoft.com/xps/2005/06",
    "startPrefixMapping x=http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key",
    "startElement FixedPage {http://schemas.microsoft.com/xps/2005/06}FixedPage Width{}Width=816 "
    "xmlns{}xmlns=http://schemas.microsoft.com/xps/2005/06 Height{}Height=1056 "
    "xmlns:x{}x=http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key "
    "xml:lang{http://www.w3.org/XML/1998/namespace}lang=en-US",
    "processingInstruction marker a b",
    "startElement Glyphs {http://schemas.microsoft.com/xps/2005/06}Glyphs "
    "x:Key{http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key}Key=g1 "
    "UnicodeString{}UnicodeString=A&B \xE2\x82\xAC <",
    "characters <raw>",
    "endElement Glyphs {http://schemas.microsoft.com/xps/2005/06}Glyphs",
    "startPrefixMapping p=urn:p",
    "startElement Canvas {http://schemas.microsoft.com/xps/2005/06}Canvas xmlns:p{}p=urn:p",
    "startElement p:Path {urn:p}Path p:Data{urn:p}Data=M 0,0 Data{}Data=L 1,1",
    "endElement p:Path {urn:p}Path",
    "endElement Canvas {http://schemas.microsoft.com/xps/2005/06}Canvas",
    "endPrefixMapping p",
    "endElement FixedPage {http://schemas.microsoft.com/xps/2005/06}FixedPage",
    "endPrefixMapping x",
    "endPrefixMapping ",
    "endDocument ",
};

TEST(SaxReader, ReportsEventsAndAttributesInDocumentOrder) {
  // The same page from text, from a stream in one piece and from a stream in
  // pieces small enough to split every tag.
  struct Case {
    const char* name;
    // Zero selects parsing from text; any other number is the piece size handed to PieceStream. 1
    // << 20 is larger than the page, so it comes whole.
    size_t piece;
  } cases[] = {{"text", 0}, {"stream", 1 << 20}, {"pieces", 3}};
  for (const Case& c : cases) {
    Recorder recorder;
    HRESULT hr;
    if (c.piece == 0) {
      hr = ParseText(U16(kPage), &recorder);
    } else {
      // Declared before the reader, so the reader is destroyed first and cannot outlive its
      // stream.
      PieceStream stream(kPage, c.piece);
      CComPtr<ISAXXMLReader> reader = NewReader();
      reader->putContentHandler(&recorder);
      hr = reader->parse(CComVariant(static_cast<IUnknown*>(&stream)));
    }
    EXPECT_EQ(hr, S_OK) << c.name;
    EXPECT_EQ(recorder.events, kPageEvents) << c.name;
    EXPECT_FALSE(recorder.unterminated) << c.name;
  }
}

// A recorder that takes elements in UTF-8, except those named in utf16.
class Utf8Recorder final : public Recorder, public ISAXUtf8ContentHandler {
 public:
  // For these names both element calls answer S_FALSE, and the tests then expect the ordinary
  // startElement and endElement instead.
  std::vector<std::string> utf16;  // qualified names asked for as UTF-16 events
  // When set: the bytes of every tag the locator gives, as "<...>" taken
  // from `source`; and attributes are no more wanted after the root's start.
  const char* source = nullptr;
  bool dropAttributes = false;
  std::vector<std::string> tags;

  HRESULT putDocumentLocator(ISAXLocator* locator) override {
    // Drops the interface of an earlier locator first. With a null locator the pointer stays
    // empty, and RecordTag then records nothing.
    tagBytes_.Release();
    if (locator) tagBytes_.QueryFrom(locator);
    return Recorder::putDocumentLocator(locator);
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // Hands out the second base without counting a reference, which fits the constant counts
    // below.
    if (iid == IID_ISAXUtf8ContentHandler) {
      *out = static_cast<ISAXUtf8ContentHandler*>(this);
      return S_OK;
    }
    return Recorder::QueryInterface(iid, out);
  }
  // The counts are constant and Release never reports zero: the recorder belongs to the test's
  // stack frame, and no reference keeps it alive or ends it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT StartElementUtf8(const SaxUtf8Name& name, const SaxUtf8Attribute* attributes, size_t count) override {
    std::string qname = Name(name);
    // Returns before anything is logged or any tag is recorded, so an element sent back leaves no
    // trace in UTF-8 form.
    if (std::find(utf16.begin(), utf16.end(), qname) != utf16.end()) return S_FALSE;
    std::string line = qname;
    for (size_t i = 0; i < count; ++i) {
      // Declarations and attributes alike.
      line += " " + Name(attributes[i].name) + "=" + std::string(attributes[i].value, attributes[i].valueLength);
    }
    RecordTag();
    // The current element's attributes are already in the line, so this shows only from the next
    // element on. Elements taken as UTF-16 keep theirs: Glyphs still arrives with x:Key and
    // UnicodeString.
    if (dropAttributes && tagBytes_) tagBytes_->SetUtf8AttributesWanted(false);
    return Log("startElementUtf8", line, qname);
  }
  HRESULT EndElementUtf8(const SaxUtf8Name& name) override {
    std::string qname = Name(name);
    // Consults the same list as the start, so that both ends of an element arrive in the same
    // form.
    if (std::find(utf16.begin(), utf16.end(), qname) != utf16.end()) return S_FALSE;
    RecordTag();
    return Log("endElementUtf8", qname, qname);
  }

 private:
  // Cuts the current tag out of source by the byte offsets the locator gives, begin included and
  // end excluded. source must therefore hold exactly the bytes being parsed.
  void RecordTag() {
    uint64_t begin = 0, end = 0;
    if (!source || !tagBytes_) return;
    // The range is checked before it is used: an end before begin would wrap around as a length,
    // and one past the text would read outside it. Either way "(unknown)" is stored, which then
    // fails the comparison.
    if (tagBytes_->GetTagBytes(&begin, &end) != S_OK || end < begin || end > std::strlen(source)) {
      tags.push_back("(unknown)");
      return;
    }
    tags.push_back(std::string(source + begin, end - begin));
  }
  CComPtr<ISAXTagBytes> tagBytes_;

  // Names come zero-terminated (their users may take them as they stand).
  std::string Name(const SaxUtf8Name& name) {
    // The prefix pointer is null for a name without one, so it is tested before its terminator is
    // read.
    if (name.local[name.localLength] != 0 || (name.prefix && name.prefix[name.prefixLength] != 0))
      unterminated = true;
    std::string local(name.local, name.localLength);
    return name.prefix ? std::string(name.prefix, name.prefixLength) + ":" + local : local;
  }
};

// The locator gives the bytes of each tag the UTF-8 handler gets, whatever
// the pieces the input comes in (an empty element's end: its one tag); once
// the handler asks for no attributes they are left out.
TEST(SaxReader, Utf8HandlerLearnsWhereEachTagStandsAndMayDoWithoutAttributes) {
  // p:Path stands twice because its start and its end share the one empty-element tag. Glyphs is
  // missing since its calls return S_FALSE before RecordTag.
  const std::vector<std::string> expectedTags = {
      "<FixedPage Width=\"816\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Height=\"1056\" "
      "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\" xml:lang=\"en-US\">",
      "<Canvas xmlns:p=\"urn:p\">", "<p:Path p:Data=\"M 0,0\" Data=\"L 1,1\"/>", "<p:Path p:Data=\"M 0,0\" Data=\"L 1,1\"/>",
      "</Canvas>", "</FixedPage>"};
  for (size_t piece : {size_t{3}, size_t{1} << 20}) {
    Utf8Recorder recorder;
    recorder.utf16 = {"Glyphs"};
    recorder.source = kPage;
    recorder.dropAttributes = true;
    PieceStream stream(kPage, piece);
    CComPtr<ISAXXMLReader> reader = NewReader();
    reader->putContentHandler(&recorder);
    EXPECT_EQ(reader->parse(CComVariant(static_cast<IUnknown*>(&stream))), S_OK) << piece;
    EXPECT_EQ(recorder.tags, expectedTags) << piece;
    // Positions 0 and 1 are the locator and startDocument, and 4 is the end of Glyphs; the four
    // starts are at 2, 3, 5 and 6.
    const std::vector<std::string> starts = {recorder.events[2], recorder.events[3], recorder.events[5], recorder.events[6]};
    EXPECT_EQ(starts, (std::vector<std::string>{
                          "startElementUtf8 FixedPage Width=816 xmlns=http://schemas.microsoft.com/xps/2005/06 "
                          "Height=1056 xmlns:x=http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key "
                          "xml:lang=en-US",
                          "startElement Glyphs {http://schemas.microsoft.com/xps/2005/06}Glyphs "
                          "x:Key{http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key}Key=g1 "
                          "UnicodeString{}UnicodeString=A&B \xE2\x82\xAC <",
                          "startElementUtf8 Canvas", "startElementUtf8 p:Path"}))
        << piece;
  }
}

// A handler taking UTF-8 gets the elements it does not send back in UTF-8,
// attributes in the order written, and nothing of the text, processing
// instructions or prefix mappings; whatever the pieces the input comes in.
TEST(SaxReader, Utf8HandlerGetsElementsAsTheParserHasThem) {
  // Compared with kPageEvents, the mappings, the processing instruction and the CDATA text are
  // gone. The text is left out even though Glyphs, the element around it, was taken as UTF-16.
  const std::vector<std::string> expected = {
      "locator set",
      "startDocument ",
      "startElementUtf8 FixedPage Width=816 xmlns=http://schemas.microsoft.com/xps/2005/06 Height=1056 "
      "xmlns:x=http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key xml:lang=en-US",
      "startElement Glyphs {http://schemas.microsoft.com/xps/2005/06}Glyphs "
      "x:Key{http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key}Key=g1 "
      "UnicodeString{}UnicodeString=A&B \xE2\x82\xAC <",
      "endElement Glyphs {http://schemas.microsoft.com/xps/2005/06}Glyphs",
      "startElementUtf8 Canvas xmlns:p=urn:p",
      "startElementUtf8 p:Path p:Data=M 0,0 Data=L 1,1",
      "endElementUtf8 p:Path",
      "endElementUtf8 Canvas",
      "endElementUtf8 FixedPage",
      "endDocument ",
  };
  for (size_t piece : {size_t{3}, size_t{1} << 20}) {
    Utf8Recorder recorder;
    recorder.utf16 = {"Glyphs"};
    PieceStream stream(kPage, piece);
    CComPtr<ISAXXMLReader> reader = NewReader();
    reader->putContentHandler(&recorder);
    EXPECT_EQ(reader->parse(CComVariant(static_cast<IUnknown*>(&stream))), S_OK) << piece;
    EXPECT_EQ(recorder.events, expected) << piece;
    EXPECT_FALSE(recorder.unterminated);
  }
}

TEST(SaxReader, Utf8HandlerFailuresAndLimitsStopTheParse) {
  // The qualified name may hold a colon itself: Log builds "startElementUtf8" + ":" + "p:Path",
  // which equals the first entry.
  for (const char* failOn : {"startElementUtf8:p:Path", "endElementUtf8:Canvas"}) {
    Utf8Recorder recorder;
    recorder.failOn = failOn;
    EXPECT_EQ(ParseText(U16(kPage), &recorder), E_ABORT) << failOn;
    // Cuts failOn at its first colon, giving "startElementUtf8" or "endElementUtf8", and checks
    // that the last event begins with it.
    EXPECT_EQ(recorder.events.back().rfind(std::string(failOn).substr(0, std::string(failOn).find(':')), 0), 0u)
        << "nothing is delivered after the failure";
  }
  std::u16string nested;
  for (int i = 0; i < 100000; ++i) nested += u"<a>";
  for (int i = 0; i < 100000; ++i) nested += u"</a>";
  Utf8Recorder deep;
  EXPECT_EQ(ParseText(nested, &deep), XML_E_LIMIT);
  // Each open tag adds one event after the locator and startDocument, so the limit must strike
  // before a thousand levels, long before the 100000 in the text.
  EXPECT_LT(deep.events.size(), 1000u);
}

// Names are converted once per parse and kept by their place in the parser's
// dictionary: more distinct names than places to keep them, each prefixed,
// met again in another order, and further documents through the same reader
// all arrive as written.
TEST(SaxReader, ManyNamesAcrossParsesArriveAsWritten) {
  // Shared by all three documents, so that names kept from one parse could show up wrongly in the
  // next.
  CComPtr<ISAXXMLReader> reader = NewReader();
  // The last stem is one character of two UTF-8 bytes, so the byte length and the UTF-16 length of
  // its names differ.
  for (const char* stem : {"e", "f", "\xC3\xA9"}) {
    std::string xml = "<r xmlns:p=\"urn:p\">", expected;
    std::vector<std::string> starts;
    for (int pass = 0; pass < 2; ++pass) {
      for (int k = 0; k < 300; ++k) {
        // The second pass runs backwards, 299 down to 0, so names return in a different order from
        // the one they were first met in.
        int i = pass == 0 ? k : 299 - k;
        std::string n = stem + std::to_string(i);
        // Each number gives three distinct local names, such as e7, ae7 and be7, so a document has
        // 900 of them besides the root's. One attribute is left without a prefix to check that it
        // gets no namespace.
        xml += "<p:" + n + " a" + n + "=\"v\" p:b" + n + "=\"w\"/>";
        starts.push_back("startElement p:" + n + " {urn:p}" + n + " a" + n + "{}a" + n + "=v p:b" + n + "{urn:p}b" +
                         n + "=w");
      }
    }
    xml += "</r>";
    Recorder recorder;
    reader->putContentHandler(&recorder);
    PieceStream stream(xml, 1 << 20);
    HRESULT hr = reader->parse(CComVariant(static_cast<IUnknown*>(&stream)));
    // The recorder ends with this round while the reader lives on, so it is detached first. This
    // comes before the ASSERT, which may leave the test.
    reader->putContentHandler(nullptr);
    ASSERT_EQ(hr, S_OK) << stem;
    std::vector<std::string> got;
    for (const std::string& e : recorder.events)
      if (e.rfind("startElement p:", 0) == 0) got.push_back(e);
    EXPECT_EQ(got, starts) << stem;
  }
}

// Looks attributes up by qualified name, by namespace and local name, and by index. The
// declaration counts as an attribute, so xmlns:x is 0, x:Key is 1 and Fill is 2.
TEST(SaxReader, AttributeLookups) {
  class Lookup final : public xmltest::QuietContentHandler {
   public:
    HRESULT startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int, ISAXAttributes* a) override {
      const WCHAR* v;
      int n, index;
      EXPECT_EQ(a->getValueFromQName(u"x:Key", 5, &v, &n), S_OK);
      EXPECT_EQ(Str(v, n), "k");
      EXPECT_EQ(a->getValueFromName(u"urn:x", 5, u"Key", 3, &v, &n), S_OK);
      EXPECT_EQ(Str(v, n), "k");
      EXPECT_EQ(a->getIndexFromQName(u"Fill", 4, &index), S_OK);
      EXPECT_EQ(index, 2);
      EXPECT_EQ(a->getType(index, &v, &n), S_OK);
      EXPECT_EQ(Str(v, n), "CDATA");
      EXPECT_EQ(a->getIndexFromQName(u"Missing", 7, &index), E_INVALIDARG);
      // With three attributes, 3 is the first index past the end.
      EXPECT_EQ(a->getValue(3, &v, &n), E_INVALIDARG);
      EXPECT_EQ(a->getValue(-1, &v, &n), E_INVALIDARG);
      // Counted so that the test can tell the checks above did run; without a startElement call
      // they would all pass unnoticed.
      ++seen;
      return S_OK;
    }
    int seen = 0;
  } lookup;
  CComPtr<ISAXXMLReader> reader = NewReader();
  reader->putContentHandler(&lookup);
  EXPECT_EQ(reader->parse(CComVariant(u"<Path xmlns:x='urn:x' x:Key='k' Fill='#FF000000'/>")), S_OK);
  EXPECT_EQ(lookup.seen, 1);
}

TEST(SaxReader, AHandlerFailureStopsTheParseWithItsResult) {
  const char* events[] = {"locator", "startDocument", "startPrefixMapping", "startElement:Glyphs",
                          "characters", "processingInstruction", "endElement:Glyphs", "endPrefixMapping",
                          "endDocument"};
  for (const char* failOn : events) {
    Recorder recorder;
    recorder.failOn = failOn;
    // An unusual failure code, so that a match can only be the handler's own result passed through
    // and not one the parser chose.
    recorder.failWith = MakeHresult(0x80071234);
    EXPECT_EQ(ParseText(U16(kPage), &recorder), MakeHresult(0x80071234)) << failOn;
    // Everything up to the failing event was delivered, nothing after it.
    std::string rule = failOn;
    // Turns failOn into the start of a recorded line: "startElement:Glyphs" gives "startElement "
    // and "Glyphs ", while "locator" gives "locator " and an empty name. The trailing spaces keep
    // a longer word from matching.
    size_t colon = rule.find(':');
    std::string kind = rule.substr(0, colon) + " ";
    std::string name = colon == std::string::npos ? "" : rule.substr(colon + 1) + " ";
    auto first = std::find_if(kPageEvents.begin(), kPageEvents.end(),
                              [&](const std::string& e) { return e.rfind(kind + name, 0) == 0; });
    ASSERT_NE(first, kPageEvents.end()) << failOn;
    // The range ends one past the match, so the failing event is included. For
    // "startPrefixMapping" the first match has index 2, which leaves three events and not the
    // second mapping.
    EXPECT_EQ(recorder.events, std::vector<std::string>(kPageEvents.begin(), first + 1)) << failOn;
  }
}

TEST(SaxReader, MalformedInputFailsWithoutFurtherEvents) {
  // lastEvent is the last event allowed before the error; null means the events are not checked.
  // For the unbound prefix it is the start of a, so b must be refused before its own start is
  // reported.
  struct Case {
    const char* xml;
    HRESULT code;
    const char* lastEvent;
  } cases[] = {
      {"<a><b></a>", XML_E_MALFORMED, "startElement b {}b"},
      {"<a>text &nosuch; more</a>", XML_E_MALFORMED, "characters text "},
      {"<a><p:b/></a>", XML_E_UNBOUND_PREFIX, "startElement a {}a"},
      {"<a/><a/>", XML_E_MALFORMED, "endElement a {}a"},
      {"", XML_E_MALFORMED, nullptr},
      {"<!DOCTYPE a><a/>", XML_E_DTD_PROHIBITED, "startDocument "},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    ErrorRecorder errors;
    EXPECT_EQ(ParseText(U16(c.xml), &recorder, &errors), c.code) << c.xml;
    if (c.lastEvent) {
      ASSERT_FALSE(recorder.events.empty()) << c.xml;
      EXPECT_EQ(recorder.events.back(), c.lastEvent) << c.xml;
    }
    ASSERT_EQ(errors.calls.size(), 1u) << c.xml;
    EXPECT_EQ(errors.calls[0].rfind("fatalError line 1 ", 0), 0u) << errors.calls[0];
  }
}

TEST(SaxReader, NestingIsBoundedLikeABuiltTree) {
  // Builds properly closed elements, for depth 2 "<a><a></a></a>", so that depth is the only thing
  // that can make the parse fail.
  auto nested = [](int depth) {
    std::u16string s;
    for (int i = 0; i < depth; ++i) s += u"<a>";
    for (int i = 0; i < depth; ++i) s += u"</a>";
    return s;
  };
  Recorder shallow;
  EXPECT_EQ(ParseText(nested(200), &shallow), S_OK);
  Recorder deep;
  EXPECT_EQ(ParseText(nested(100000), &deep), XML_E_LIMIT);
  EXPECT_LT(deep.events.size(), 1000u);
}

TEST(SaxReader, EntityBombIsRefusedBeforeAnyExpansion) {
  std::string bomb = "<!DOCTYPE z [<!ENTITY a \"aaaaaaaaaa\">";
  std::string prev = "a";
  // Each entity refers ten times to the one before. From the 10 characters of a, e0 would expand
  // to 100 and e11 to 10^13, so a parser that expanded them could not finish.
  for (int i = 0; i < 12; ++i) {
    std::string name = "e" + std::to_string(i);
    bomb += "<!ENTITY " + name + " \"";
    for (int j = 0; j < 10; ++j) bomb += "&" + prev + ";";
    bomb += "\">";
    prev = name;
  }
  bomb += "]><z>&" + prev + ";</z>";
  Recorder recorder;
  EXPECT_EQ(ParseText(U16(bomb), &recorder), XML_E_DTD_PROHIBITED);
  // Even a partial expansion would show up as a characters event.
  for (const std::string& e : recorder.events) EXPECT_EQ(e.find("characters"), std::string::npos);
}

// Makes a large page on the fly; it is never held whole.
class GeneratedPage final : public xmltest::ReadStream {
 public:
  explicit GeneratedPage(int elements) : left_(elements) {}
  size_t largestRequest = 0;
  size_t produced = 0;
  HRESULT Read(void* buffer, ULONG cb, ULONG* read) override {
    largestRequest = std::max<size_t>(largestRequest, cb);
    // Produces text only until the request can be met, so at most the request and part of one more
    // piece is held. The root's start comes first, then the elements, then its end tag, after
    // which closed_ stops the loop.
    while (pending_.size() < cb && (left_ > 0 || !closed_)) {
      if (!opened_) {
        pending_ += "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";
        opened_ = true;
      } else if (left_ > 0) {
        pending_ += "<Path Data=\"M 0,0 L 10,10\" Fill=\"#FF000000\"/>";
        --left_;
      } else {
        pending_ += "</FixedPage>";
        closed_ = true;
      }
    }
    // Once the page is used up this is zero, and a successful read of zero bytes tells the reader
    // that the stream has ended.
    size_t n = std::min<size_t>(cb, pending_.size());
    std::memcpy(buffer, pending_.data(), n);
    pending_.erase(0, n);
    produced += n;
    *read = static_cast<ULONG>(n);
    return S_OK;
  }

 private:
  int left_;
  bool opened_ = false, closed_ = false;
  std::string pending_;
};

class CountingHandler final : public xmltest::QuietContentHandler {
 public:
  long starts = 0;
  HRESULT startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int, ISAXAttributes*) override {
    ++starts;
    return S_OK;
  }
};

TEST(SaxReader, StreamsALargePageInBoundedReads) {
  GeneratedPage page(200000);
  CountingHandler handler;
  CComPtr<ISAXXMLReader> reader = NewReader();
  reader->putContentHandler(&handler);
  ASSERT_EQ(reader->parse(CComVariant(static_cast<IUnknown*>(&page))), S_OK);
  // The 200000 Path elements and the root.
  EXPECT_EQ(handler.starts, 200001);
  // Each Path is 45 bytes, so the page comes to about 9,000,000 bytes, above the 8,388,608
  // compared with. This makes sure the input really was large when the request size is judged.
  EXPECT_GT(page.produced, 8u << 20);
  EXPECT_LE(page.largestRequest, 64u * 1024);
}

// A stream whose Read throws fails the parse with a code, and the reader
// stays usable for the next document.
TEST(SaxReader, ThrowingStreamFailsTheParseAndLeavesTheReaderUsable) {
  class Throwing final : public xmltest::ReadStream {
   public:
    bool outOfMemory = true;
    // The two kinds of exception must come back as different codes: bad_alloc as E_OUTOFMEMORY,
    // the runtime_error as E_UNEXPECTED.
    HRESULT Read(void*, ULONG, ULONG*) override {
      if (outOfMemory) throw std::bad_alloc();
      throw std::runtime_error("broken stream");
    }
  };
  const struct {
    bool outOfMemory;
    HRESULT expected;
  } cases[] = {{true, E_OUTOFMEMORY}, {false, E_UNEXPECTED}};
  for (const auto& c : cases) {
    Throwing stream;
    stream.outOfMemory = c.outOfMemory;
    Recorder recorder;
    CComPtr<ISAXXMLReader> reader = NewReader();
    reader->putContentHandler(&recorder);
    EXPECT_EQ(reader->parse(CComVariant(static_cast<IUnknown*>(&stream))), c.expected);
    EXPECT_EQ(reader->parse(CComVariant(u"<a/>")), S_OK);
  }
}

TEST(SaxReader, StreamReadFailureIsReturned) {
  class Broken final : public xmltest::ReadStream {
   public:
    HRESULT Read(void* buffer, ULONG, ULONG* read) override {
      // The count is tested before it is raised, so the first read succeeds and every later one
      // fails. By then a and b are open, yet the stream's own code must come back and not a
      // complaint about the unfinished document.
      if (calls++) return STG_E_READFAULT;
      std::memcpy(buffer, "<a><b>", 6);
      *read = 6;
      return S_OK;
    }
    int calls = 0;
  } broken;
  Recorder recorder;
  CComPtr<ISAXXMLReader> reader = NewReader();
  reader->putContentHandler(&recorder);
  EXPECT_EQ(reader->parse(CComVariant(static_cast<IUnknown*>(&broken))), STG_E_READFAULT);
  // Input that is not usable is refused by kind: a null stream and a number are invalid arguments,
  // while a URL is not implemented.
  EXPECT_EQ(reader->parse(CComVariant(static_cast<IUnknown*>(nullptr))), E_INVALIDARG);
  EXPECT_EQ(reader->parse(CComVariant(LONG(1))), E_INVALIDARG);
  EXPECT_EQ(reader->parseURL(u"http://example.com/page.xml"), E_NOTIMPL);
}

TEST(SaxReader, TextInAnyEncodingArrivesAsUtf16) {
  // UTF-16LE bytes with a byte order mark, characters outside the BMP included.
  std::u16string text = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a v=\"\U0001F600\">\u00e9\U00010348</a>";
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    // The low byte goes first: U+00E9 becomes E9 00, and U+1F600, stored as the pair D83D DE00,
    // becomes 3D D8 00 DE.
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  // An odd piece size splits two-byte units, and surrogate pairs as well, between reads.
  PieceStream stream(bytes, 5);
  Recorder fromStream;
  CComPtr<ISAXXMLReader> reader = NewReader();
  reader->putContentHandler(&fromStream);
  ASSERT_EQ(reader->parse(CComVariant(static_cast<IUnknown*>(&stream))), S_OK);
  // The same text as a BSTR: its declaration does not change how it is read.
  Recorder fromText;
  ASSERT_EQ(ParseText(text, &fromText), S_OK);
  for (Recorder* r : {&fromStream, &fromText}) {
    EXPECT_NE(std::find(r->events.begin(), r->events.end(), "startElement a {}a v{}v=\xF0\x9F\x98\x80"),
              r->events.end());
    // Relies on the recorder joining adjacent text, since the two characters may arrive in
    // separate calls.
    EXPECT_NE(std::find(r->events.begin(), r->events.end(), "characters \xC3\xA9\xF0\x90\x8D\x88"), r->events.end());
  }
}

// Bytes that stop converting part-way (an unpaired surrogate in UTF-16, a
// byte that starts no UTF-8 sequence) fail the parse: the document is not
// taken for the part before them, in one piece or in small reads.
TEST(SaxReader, InputThatStopsConvertingFailsTheParse) {
  auto utf16le = [](const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
      bytes += static_cast<char>(c & 0xFF);
      bytes += static_cast<char>(c >> 8);
    }
    return bytes;
  };
  // Well formed up to its end with page still open, so in each UTF-16 case what is appended
  // decides the outcome.
  const std::u16string head = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><page><a/>";
  // A high surrogate followed by a space has no partner, and 0x97 has the bit pattern of a
  // continuation byte with no lead byte before it. In the last case the bad unit comes after the
  // root has closed, where the document already looks complete.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-16, unpaired high surrogate", utf16le(head + u"x\xD9FF\x0020y<b/></page>")},
      {"UTF-16, lone low surrogate", utf16le(head + u"\xDC00<b/></page>")},
      {"UTF-8, stray continuation byte", "<page><a/>x\x97y<b/></page>"},
      {"UTF-16, unpaired surrogate after the page", utf16le(head + u"</page>\xD9FF ")},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t(5), size_t(1) << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(piece));
      PieceStream stream(c.bytes, piece);
      Recorder recorder;
      CComPtr<ISAXXMLReader> reader = NewReader();
      reader->putContentHandler(&recorder);
      EXPECT_EQ(reader->parse(CComVariant(static_cast<IUnknown*>(&stream))), XML_E_MALFORMED);
      // endDocument would tell a handler that the document was complete, so it must not appear
      // even when the root element was closed correctly.
      EXPECT_EQ(std::find(recorder.events.begin(), recorder.events.end(), "endDocument "), recorder.events.end());
    }
  }
}

TEST(SaxReader, HandlersAndFeaturesAreKept) {
  Recorder recorder;
  CComPtr<ISAXXMLReader> reader = NewReader();
  reader->putContentHandler(&recorder);
  CComPtr<ISAXContentHandler> back;
  ASSERT_EQ(reader->getContentHandler(&back), S_OK);
  EXPECT_EQ(back.Get(), static_cast<ISAXContentHandler*>(&recorder));
  EXPECT_EQ(reader->putFeature(u"http://xml.org/sax/features/namespace-prefixes", VARIANT_TRUE), S_OK);
  VARIANT_BOOL value = VARIANT_FALSE;
  EXPECT_EQ(reader->getFeature(u"http://xml.org/sax/features/namespace-prefixes", &value), S_OK);
  EXPECT_EQ(value, VARIANT_TRUE);
  // The reader can be used again after a failed parse.
  EXPECT_EQ(reader->parse(CComVariant(u"<a>")), XML_E_MALFORMED);
  // Drops what the failed parse left behind, so the last event checked below comes from the second
  // document.
  recorder.events.clear();
  EXPECT_EQ(reader->parse(CComVariant(u"<a/>")), S_OK);
  EXPECT_EQ(recorder.events.back(), "endDocument ");
}

}  // namespace
