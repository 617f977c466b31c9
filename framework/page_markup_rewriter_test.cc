/*
 * Checks the page rewriter from both ends: tests feed SAX events by hand, or real markup through
 * ParseMarkupStream, and compare the bytes that reach a recording sink. The stream doubles live on
 * the test's stack and only count references, so a count back at 1 shows that the rewriter or
 * adapter let go. Rewriters are made with new and end with Release, whose destructor writes what
 * is still pending, so many tests read the sink after that call. Small derived rewriters open up
 * the protected helpers: one copies elements, one nests events, one records depths. The later
 * tests use the UTF-16 copy as the yardstick for the UTF-8 copy.
 */
#include "framework/page_markup_rewriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "framework/testing/memory_parts.h"
#include "platform/text/code_page.h"

namespace {

// Records every WriteBytes call. Can refuse writes with a failure code, or
// accept at most `acceptLimit` bytes per call.
class CRecordingWriteStream final : public IPrintWriteStream {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The out pointer is already null here, so a refused query leaves the caller with null and no
    // reference taken.
    if (iid != IID_IUnknown && iid != IID_IPrintWriteStream) return E_NOINTERFACE;
    *out = static_cast<IPrintWriteStream*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  // Never deletes: the object belongs to the test's stack. With the starting count of 1, a
  // rewriter holding the sink shows as 2, and its release as 1 again.
  ULONG Release() override { return --refs; }
  HRESULT WriteBytes(const void* buffer, ULONG cb, ULONG* written) override {
    // The count is cleared before the failure check, so a refused write reports 0 bytes as well as
    // its error.
    if (written) *written = 0;
    if (FAILED(failWith)) return failWith;
    // A limit of 0 means no limit. With a limit of 4093, a call with 10000 bytes takes 4093 and
    // still returns S_OK, so the caller has to send the other 5907 again, starting at the right
    // byte.
    ULONG n = acceptLimit && cb > acceptLimit ? acceptLimit : cb;
    // One entry per successful call, holding just the bytes accepted, so tests can count writes as
    // well as join them.
    writes.emplace_back(static_cast<const char*>(buffer), n);
    if (written) *written = n;
    return S_OK;
  }
  HRESULT Close() override {
    closed = true;
    return S_OK;
  }

  std::string All() const {
    std::string all;
    for (const auto& w : writes) all += w;
    return all;
  }

  ULONG refs = 1;
  // Tested with FAILED, so only a failure code blocks writes. Tests change it midway to make a
  // sink start failing or recover.
  HRESULT failWith = S_OK;
  ULONG acceptLimit = 0;
  bool closed = false;
  std::vector<std::string> writes;
};

// Attributes of one start tag. The value of index `unreadable` cannot be read.
class CTestAttributes final : public ISAXAttributes {
 public:
  // The strings are copied into items. The name and value pointers handed out point into them, so
  // they stay valid while the object lives and items is not changed.
  CTestAttributes(std::initializer_list<std::pair<std::u16string, std::u16string>> list) : items(list) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // A fixed count will do because the object lives on the test's stack and nothing is freed
  // through Release.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT getLength(int* length) override {
    *length = static_cast<int>(items.size());
    return S_OK;
  }
  HRESULT getQName(int i, const WCHAR** name, int* length) override {
    if (i < 0 || i >= static_cast<int>(items.size())) return E_INVALIDARG;
    *name = items[i].first.c_str();
    *length = static_cast<int>(items[i].first.size());
    return S_OK;
  }
  HRESULT getValue(int i, const WCHAR** value, int* length) override {
    // Negative indexes are refused before the comparison, so the default unreadable of -1 matches
    // no attribute. With unreadable 0, getQName(0) still succeeds and just the value fails.
    if (i < 0 || i >= static_cast<int>(items.size()) || i == unreadable) return E_INVALIDARG;
    *value = items[i].second.c_str();
    *length = static_cast<int>(items[i].second.size());
    return S_OK;
  }
  // The lookups from here on refuse, so a rewriter can work with this double only by walking it
  // with getLength, getQName and getValue.
  HRESULT getURI(int, const WCHAR**, int*) override { return E_NOTIMPL; }
  HRESULT getLocalName(int, const WCHAR**, int*) override { return E_NOTIMPL; }
  HRESULT getName(int, const WCHAR**, int*, const WCHAR**, int*, const WCHAR**, int*) override {
    return E_NOTIMPL;
  }
  HRESULT getIndexFromName(const WCHAR*, int, const WCHAR*, int, int*) override { return E_NOTIMPL; }
  HRESULT getIndexFromQName(const WCHAR*, int, int*) override { return E_NOTIMPL; }
  HRESULT getType(int, const WCHAR**, int*) override { return E_NOTIMPL; }
  HRESULT getTypeFromName(const WCHAR*, int, const WCHAR*, int, const WCHAR**, int*) override {
    return E_NOTIMPL;
  }
  HRESULT getTypeFromQName(const WCHAR*, int, const WCHAR**, int*) override { return E_NOTIMPL; }
  HRESULT getValueFromName(const WCHAR*, int, const WCHAR*, int, const WCHAR**, int*) override {
    return E_NOTIMPL;
  }
  HRESULT getValueFromQName(const WCHAR*, int, const WCHAR**, int*) override { return E_NOTIMPL; }

  std::vector<std::pair<std::u16string, std::u16string>> items;
  int unreadable = -1;
};

// A rewriter that copies every element by the shared conventions.
class CCopyRewriter final : public CPageMarkupRewriter {
 public:
  CCopyRewriter(IPrintWriteStream* sink, bool renameResources) : CPageMarkupRewriter(sink) {
    RenameResources(renameResources);
  }
  // Goes through RunEvent like the element copies, so the declaration lands in pendingText ahead
  // of the root's start tag and an allocation failure becomes the event's result.
  HRESULT startDocument() override {
    return RunEvent([](CWideBuffer& out) { out.Append(u"<?xml version=\"1.0\" encoding=\"utf-8\"?>"); });
  }
  // Reached from the base's final startElement once the element is counted, so the depth that
  // decides on renaming is already right here.
  HRESULT OnStartElement(const WCHAR* qName, size_t qNameLength, ISAXAttributes* attributes) override {
    return CopyStartElement(qName, qNameLength, attributes);
  }
  HRESULT OnEndElement(const WCHAR* qName, size_t qNameLength) override { return CopyEndElement(qName, qNameLength); }
  // Appends text as one event, for the buffering tests.
  HRESULT Emit(const std::u16string& text) { return AppendMarkup(text.c_str(), text.size()); }
  // An initializer_list cannot be built from a vector, so each size is spelled out. The last case
  // reads exactly two names: a list of three would need a case of its own, or its third name would
  // be ignored.
  void CopyInUtf8Except(const std::vector<const char*>& names) {
    switch (names.size()) {
      case 0: CopyElementsInUtf8Except({}); break;
      case 1: CopyElementsInUtf8Except({names[0]}); break;
      default: CopyElementsInUtf8Except({names[0], names[1]}); break;
    }
  }
};

// Passes one string as both local and qualified name with an empty namespace; the rewriter's
// element hooks receive the qualified name. Null attributes stand for a tag without attributes.
HRESULT Start(ISAXContentHandler* h, const std::u16string& name, ISAXAttributes* attributes = nullptr) {
  return h->startElement(u"", 0, name.c_str(), static_cast<int>(name.size()), name.c_str(),
                         static_cast<int>(name.size()), attributes);
}
HRESULT End(ISAXContentHandler* h, const std::u16string& name) {
  return h->endElement(u"", 0, name.c_str(), static_cast<int>(name.size()), name.c_str(),
                       static_cast<int>(name.size()));
}

// The first call measures and the second fills. Lengths are passed explicitly, so no terminating
// null is converted or counted: a lone euro sign gives n = 3 and a string of 3 bytes.
std::string Utf8(const std::u16string& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

TEST(CPageMarkupRewriter, BaseEventsWriteNothing) {
  CRecordingWriteStream sink;
  // Made with new because the destructor is protected: the object starts with a count of 1 and
  // goes away through Release.
  auto* rewriter = new CPageMarkupRewriter(static_cast<IPrintWriteStream*>(&sink));
  CTestAttributes attributes{{u"Width", u"816"}};
  EXPECT_EQ(rewriter->startDocument(), S_OK);
  EXPECT_EQ(Start(rewriter, u"FixedPage", &attributes), S_OK);
  EXPECT_EQ(rewriter->characters(u"text", 4), S_OK);
  EXPECT_EQ(rewriter->processingInstruction(u"pi", 2, u"x", 1), S_OK);
  EXPECT_EQ(End(rewriter, u"FixedPage"), S_OK);
  EXPECT_EQ(rewriter->endDocument(), S_OK);
  EXPECT_EQ(rewriter->PendingLength(), 0u);
  EXPECT_EQ(sink.refs, 2u) << "the rewriter holds the sink";
  rewriter->Release();
  // Looked at after the release, since the destructor would have written anything the events had
  // left pending.
  EXPECT_TRUE(sink.writes.empty());
  EXPECT_EQ(sink.refs, 1u);
}

TEST(CPageMarkupRewriter, NullSinkAndInterfaces) {
  // The casts choose between the two constructors; a bare nullptr would fit both. The constructor
  // raises, CatchHresult turns that into the code, and new frees the memory itself, so there is
  // nothing to release.
  EXPECT_EQ(CatchHresult([] { new CPageMarkupRewriter(static_cast<IPrintWriteStream*>(nullptr)); }), E_POINTER);
  EXPECT_EQ(CatchHresult([] { new CPageMarkupRewriter(static_cast<ISequentialStream*>(nullptr)); }), E_POINTER);
  CRecordingWriteStream sink;
  auto* rewriter = new CPageMarkupRewriter(static_cast<IPrintWriteStream*>(&sink));
  void* out = nullptr;
  EXPECT_EQ(rewriter->QueryInterface(IID_ISAXContentHandler, &out), S_OK);
  // The class has two handler bases at different addresses, so the pointer given back must be that
  // of the ISAXContentHandler base; any other would break a caller that casts the void pointer to
  // that interface.
  EXPECT_EQ(out, static_cast<ISAXContentHandler*>(rewriter));
  // Gives back the reference the successful query added; without it the final Release would not
  // destroy the rewriter.
  static_cast<IUnknown*>(out)->Release();
  EXPECT_EQ(rewriter->QueryInterface(IID_IStream, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(rewriter->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  rewriter->Release();
}

// The element conventions: escaped attributes in order, "/>" for elements
// without children, explicit end tags otherwise, character data dropped,
// unreadable attributes skipped.
TEST(CPageMarkupRewriter, CopiesElementsByTheConventions) {
  CRecordingWriteStream sink;
  auto* rewriter = new CCopyRewriter(&sink, false);
  CTestAttributes page{{u"Width", u"816"}, {u"Height", u"1056"}, {u"xmlns", u"http://x/"}};
  CTestAttributes path{{u"Data", u"M 0,0 L 10,10"}};
  CTestAttributes glyphs{{u"UnicodeString", u"a<b&c\"d"}, {u"NavigateUri", u"http://h/?a=1&b=2"}};
  CTestAttributes skipped{{u"Broken", u"x"}, {u"Fill", u"#FF000000"}};
  // Makes "Broken" fail on its value. The expected Canvas tag then holds just Fill, which shows
  // that one bad attribute neither ends the tag nor fails the event.
  skipped.unreadable = 0;
  ASSERT_EQ(rewriter->startDocument(), S_OK);
  ASSERT_EQ(Start(rewriter, u"FixedPage", &page), S_OK);
  // Sent while the FixedPage start tag is still open. The text must vanish without disturbing that
  // tag, which gets its ">" when Path starts.
  ASSERT_EQ(rewriter->characters(u"\n  ", 3), S_OK);
  ASSERT_EQ(Start(rewriter, u"Path", &path), S_OK);
  ASSERT_EQ(End(rewriter, u"Path"), S_OK);
  ASSERT_EQ(Start(rewriter, u"Canvas", &skipped), S_OK);
  ASSERT_EQ(Start(rewriter, u"Glyphs", &glyphs), S_OK);
  ASSERT_EQ(rewriter->characters(u"dropped", 7), S_OK);
  // Glyphs received only character data, which is dropped, so its tag is still open and ends as
  // "/>" just like Path.
  ASSERT_EQ(End(rewriter, u"Glyphs"), S_OK);
  ASSERT_EQ(End(rewriter, u"Canvas"), S_OK);
  ASSERT_EQ(End(rewriter, u"FixedPage"), S_OK);
  // A few hundred characters are pending against a threshold of 0x50000 (327680), so the output
  // appears only through the destructor.
  EXPECT_TRUE(sink.writes.empty()) << "nothing is written before the threshold";
  rewriter->Release();
  EXPECT_EQ(sink.All(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
            "<FixedPage Width=\"816\" Height=\"1056\" xmlns=\"http://x/\">"
            "<Path Data=\"M 0,0 L 10,10\"/>"
            "<Canvas Fill=\"#FF000000\">"
            "<Glyphs UnicodeString=\"a&lt;b&amp;c&quot;d\" NavigateUri=\"http://h/?a=1&amp;b=2\"/>"
            "</Canvas></FixedPage>");
}

TEST(CPageMarkupRewriter, RenamesPageResourcesWhenAsked) {
  for (bool rename : {false, true}) {
    CRecordingWriteStream sink;
    auto* rewriter = new CCopyRewriter(&sink, rename);
    ASSERT_EQ(Start(rewriter, u"FixedPage"), S_OK);
    // The resource block comes twice, first with a child and then empty, so the new name is
    // checked in a start tag, in an explicit end tag and in the "/>" form.
    ASSERT_EQ(Start(rewriter, u"FixedPage.Resources"), S_OK);
    ASSERT_EQ(Start(rewriter, u"ResourceDictionary"), S_OK);
    ASSERT_EQ(End(rewriter, u"ResourceDictionary"), S_OK);
    ASSERT_EQ(End(rewriter, u"FixedPage.Resources"), S_OK);
    ASSERT_EQ(Start(rewriter, u"FixedPage.Resources"), S_OK);
    ASSERT_EQ(End(rewriter, u"FixedPage.Resources"), S_OK);
    ASSERT_EQ(End(rewriter, u"FixedPage"), S_OK);
    rewriter->Release();
    std::string name = rename ? "Canvas.Resources" : "FixedPage.Resources";
    EXPECT_EQ(sink.All(), "<FixedPage><" + name + "><ResourceDictionary/></" + name + "><" + name +
                              "/></FixedPage>");
  }
}

// Output reaches the sink in pieces of at least the threshold while the
// events arrive, and the rest at the end; together they are the UTF-8 of the
// whole text, with no character split between pieces.
TEST(CPageMarkupRewriter, LargeOutputIsWrittenInPieces) {
  // With 0 the sink takes each write whole. With 4093 it takes part of each long write, and the
  // rewriter must carry on from the byte where the sink stopped, even inside a multi-byte
  // character.
  for (ULONG acceptLimit : {0u, 4093u}) {
    CRecordingWriteStream sink;
    sink.acceptLimit = acceptLimit;
    auto* rewriter = new CCopyRewriter(&sink, false);
    std::u16string whole;
    // Holds characters of 1, 2, 3 and 4 UTF-8 bytes, the last as a surrogate pair. One event is 35
    // UTF-16 units and 40 bytes.
    const std::u16string event = u"<Glyphs UnicodeString=\"caf\u00E9 \xD83D\xDE00 \u20AC\"/>";
    // The loop runs 28087 times. Pending text passes the threshold after 9363 events (327705
    // units) and is written by the next one, so flushes come at events 9364 and 18727. The last
    // 9361 events, 327635 units, stay just below the threshold.
    while (whole.size() < 3 * CPageMarkupRewriter::kFlushThreshold) {
      ASSERT_EQ(rewriter->Emit(event), S_OK);
      whole += event;
    }
    // An append flushes first once the threshold is reached, so what was pending before it is
    // below the threshold and the event adds at most its own length.
    EXPECT_LT(rewriter->PendingLength(), CPageMarkupRewriter::kFlushThreshold + event.size());
    size_t writtenDuringParse = sink.writes.size();
    rewriter->Release();
    EXPECT_GT(sink.writes.size(), writtenDuringParse) << "the destructor writes the rest";
    EXPECT_EQ(sink.All(), Utf8(whole));
    // Only an unlimited sink gives one write per flush; with the small limit a single flush turns
    // into many calls.
    if (acceptLimit == 0) {
      ASSERT_EQ(writtenDuringParse, 2u);
      // The cut at 327680 units falls 10 units into an event, within plain ASCII, so substr splits
      // no surrogate pair and the size compared is exact.
      for (size_t k = 0; k < writtenDuringParse; ++k)
        EXPECT_GE(sink.writes[k].size(), Utf8(whole.substr(0, CPageMarkupRewriter::kFlushThreshold)).size());
    }
  }
}

TEST(CPageMarkupRewriter, FailingWriteIsReturnedByTheEventAndThePendingTextDropped) {
  CRecordingWriteStream sink;
  auto* rewriter = new CCopyRewriter(&sink, false);
  std::u16string big(CPageMarkupRewriter::kFlushThreshold, u'x');
  // Exactly the threshold is now pending, yet nothing is written: the check comes before an
  // append, so it is the next event that flushes.
  ASSERT_EQ(rewriter->Emit(big), S_OK);
  sink.failWith = STG_E_MEDIUMFULL;
  // The flush of the large text fails and drops it, and then the new text is appended all the
  // same. The 7 characters counted next are "<Path/>".
  EXPECT_EQ(rewriter->Emit(u"<Path/>"), STG_E_MEDIUMFULL);
  EXPECT_EQ(rewriter->PendingLength(), 7u) << "the event's text is kept after the failed flush";
  // A failed flush empties the text too. The release at the end therefore has nothing to try
  // again, and no part of the markup turns up late once the sink has recovered.
  EXPECT_EQ(rewriter->Flush(), STG_E_MEDIUMFULL);
  EXPECT_EQ(rewriter->PendingLength(), 0u);
  sink.failWith = S_OK;
  EXPECT_EQ(rewriter->Flush(), S_OK) << "nothing pending";
  rewriter->Release();
  EXPECT_TRUE(sink.writes.empty());
}

// A sink that reports success without taking any byte would lose the markup.
class CStuckSequentialStream final : public ISequentialStream {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  // Returns success with a count of 0. A caller that looped on the result alone would never
  // finish, so the rewriter has to treat this pair as a failure.
  HRESULT Write(const void*, ULONG, ULONG* written) override {
    *written = 0;
    return S_OK;
  }
};

TEST(CPageMarkupRewriter, WritesToASequentialSink) {
  CComPtr<IStream> target;
  // TRUE makes the stream own its memory block, which goes with the stream's last release.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &target), S_OK);
  // Inherits the constructors to reach the one taking a sequential stream, and opens up the
  // protected AppendMarkup.
  class CStreamCopy final : public CPageMarkupRewriter {
   public:
    using CPageMarkupRewriter::CPageMarkupRewriter;
    HRESULT Emit(const std::u16string& text) { return AppendMarkup(text.c_str(), text.size()); }
  };
  auto* copy = new CStreamCopy(static_cast<ISequentialStream*>(target.Get()));
  ASSERT_EQ(copy->Emit(u"<a b=\"\u00E9\"/>"), S_OK);
  EXPECT_EQ(copy->Flush(), S_OK);
  copy->Release();
  // Writing left the position at the end of the stream, so a read without this seek would return
  // no bytes.
  LARGE_INTEGER zero{0};
  ASSERT_EQ(target->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  char bytes[32] = {};
  ULONG read = 0;
  ASSERT_EQ(target->Read(bytes, sizeof bytes, &read), S_OK);
  EXPECT_EQ(std::string(bytes, read), "<a b=\"\xC3\xA9\"/>");

  CStuckSequentialStream stuck;
  auto* blocked = new CStreamCopy(static_cast<ISequentialStream*>(&stuck));
  ASSERT_EQ(blocked->Emit(u"<a/>"), S_OK);
  EXPECT_EQ(blocked->Flush(), STG_E_WRITEFAULT);
  // The failed flush has already emptied the pending text, so the destructor does not meet the
  // stuck sink again.
  blocked->Release();
}

// Makes buffer growth fail for as long as the object lives. The destructor puts the previous
// function back, also when a fatal assertion leaves the test early, so later tests can allocate
// again.
class FailingAllocations {
 public:
  FailingAllocations() : previous_(SetBufferReallocForTesting([](void*, size_t) -> void* { return nullptr; })) {}
  ~FailingAllocations() { SetBufferReallocForTesting(previous_); }

 private:
  BufferReallocFunction previous_;
};

// Character data as "[outer" inner "]", the inner text run as an event of its
// own inside the outer event's build; outerResult is what the outer build returns.
class CNestingRewriter final : public CPageMarkupRewriter {
 public:
  using CPageMarkupRewriter::CPageMarkupRewriter;
  HRESULT characters(const WCHAR* chars, int length) override {
    return RunEvent([&](CWideBuffer& out) -> HRESULT {
      out.Append(u"[outer");
      // An event is already in use here, so this call builds in a buffer of its own and
      // AppendMarkup places the result before the outer text. With "<a>" pending and "in" as
      // input, "<a>[outer" becomes "<a>in[outer", and out goes on appending at the end.
      HRESULT inner = RunEvent([&](CWideBuffer& text) { text.Append(chars, static_cast<size_t>(length)); });
      out.Append(u']');
      // A failure of the inner event wins; otherwise the test chooses the outer result, and so
      // whether "[outer]" is kept.
      return FAILED(inner) ? inner : outerResult;
    });
  }
  HRESULT Emit(const std::u16string& text) { return AppendMarkup(text.c_str(), text.size()); }
  HRESULT outerResult = S_OK;
};

// An event run inside another's build lands before the outer event's text
// (it happened first); a failed outer event drops only its own text, also
// when the text before it is due for a flush.
TEST(CPageMarkupRewriter, NestedEventPrecedesTheOuterOne) {
  for (bool flushDue : {false, true}) {
    CRecordingWriteStream sink;
    auto* rewriter = new CNestingRewriter(static_cast<IPrintWriteStream*>(&sink));
    std::u16string before = flushDue ? std::u16string(CPageMarkupRewriter::kFlushThreshold, u'x') : u"<a>";
    ASSERT_EQ(rewriter->Emit(before), S_OK);
    ASSERT_EQ(rewriter->characters(u"in", 2), S_OK);
    // "in[outer]" is 9 characters. In the short case the 3 of "<a>" are still in front of it,
    // which makes 12; in the other case the large text was flushed once the event had succeeded.
    EXPECT_EQ(rewriter->PendingLength(), flushDue ? 9u : 12u);
    rewriter->outerResult = E_FAIL;
    // The outer failure removes its "[outer]", but the inner event had already succeeded on its
    // own, so "kept" stays in the output.
    EXPECT_EQ(rewriter->characters(u"kept", 4), E_FAIL);
    rewriter->Release();
    EXPECT_EQ(sink.All(), Utf8(before + u"in[outer]kept")) << flushDue;
  }
}

TEST(CPageMarkupRewriter, AllocationFailureInAnEventBecomesItsResult) {
  CRecordingWriteStream sink;
  auto* rewriter = new CCopyRewriter(&sink, false);
  // Longer than the storage the pending text keeps (room for a whole flush).
  CTestAttributes path{{u"Data", u"M 0,0" + std::u16string(2 * CPageMarkupRewriter::kFlushThreshold, u' ')}};
  // Runs before allocations are refused, so pendingText gets its first storage here. Path then
  // fails by having to grow beyond that storage.
  ASSERT_EQ(Start(rewriter, u"FixedPage"), S_OK);
  {
    // The inner scope limits the refusal to this one event, so the end event and the final write
    // can allocate again.
    FailingAllocations refuse;
    EXPECT_EQ(Start(rewriter, u"Path", &path), E_OUTOFMEMORY);
  }
  ASSERT_EQ(End(rewriter, u"FixedPage"), S_OK);
  rewriter->Release();
  EXPECT_EQ(sink.All().find("Path"), std::string::npos) << "the failed event's partial markup is dropped";
  // Compares just the first ten characters, so the test does not settle whether FixedPage ends as
  // "/>" or with an explicit end tag after the failed child.
  EXPECT_EQ(sink.All().substr(0, 10), "<FixedPage");
}

// A read stream over a fixed text, reading at most `chunk` bytes per call.
class CTextReadStream final : public IPrintReadStream {
 public:
  explicit CTextReadStream(std::string text) : text_(std::move(text)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IPrintReadStream) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT Seek(LONGLONG, DWORD, ULONGLONG*) override { return E_NOTIMPL; }
  // Gives the smallest of what was asked, chunk and what is left; at the end that is 0 bytes with
  // S_OK, which tells the reader to stop. The count is stored without a null check, so a caller
  // must always pass one.
  HRESULT ReadBytes(void* buffer, ULONG cb, ULONG* read) override {
    if (FAILED(failWith)) return failWith;
    size_t n = std::min<size_t>({cb, chunk, text_.size() - at_});
    std::memcpy(buffer, text_.data() + at_, n);
    at_ += n;
    *read = static_cast<ULONG>(n);
    return S_OK;
  }

  ULONG refs = 1;
  size_t chunk = 1 << 20;
  HRESULT failWith = S_OK;

 private:
  std::string text_;
  size_t at_ = 0;
};

TEST(CSequentialReadStream, ForwardsReadsAndRefusesWrites) {
  CTextReadStream source("<FixedPage/>");
  auto* adapter = new CSequentialReadStream(&source);
  EXPECT_EQ(source.refs, 2u);
  char bytes[8];
  ULONG read = 0;
  EXPECT_EQ(adapter->Read(bytes, 5, &read), S_OK);
  EXPECT_EQ(std::string(bytes, read), "<Fixe");
  // The source stores its count unconditionally, so the adapter has to supply a counter when its
  // own caller gives none. These 5 bytes are "dPage", which leaves 2 of the 12 for the next read.
  EXPECT_EQ(adapter->Read(bytes, 5, nullptr), S_OK) << "the count is optional";
  EXPECT_EQ(adapter->Read(bytes, 8, &read), S_OK);
  EXPECT_EQ(std::string(bytes, read), "/>") << "reads continue where the last one stopped";
  source.failWith = STG_E_READFAULT;
  EXPECT_EQ(adapter->Read(bytes, 8, &read), STG_E_READFAULT);
  EXPECT_EQ(adapter->Write("x", 1, nullptr), E_NOTIMPL);
  void* out = nullptr;
  EXPECT_EQ(adapter->QueryInterface(IID_ISequentialStream, &out), S_OK);
  static_cast<IUnknown*>(out)->Release();
  // The adapter does not pass the query on to the stream it wraps, although that stream would
  // answer this interface.
  EXPECT_EQ(adapter->QueryInterface(IID_IPrintReadStream, &out), E_NOINTERFACE);
  EXPECT_EQ(adapter->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  adapter->Release();
  EXPECT_EQ(source.refs, 1u) << "the last release lets the stream go";
}

// ---------------------------------------------------------------------------
// The parse driver with the SAX reader over real markup.
// ---------------------------------------------------------------------------
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// How the reader hands elements to the copy rewriter.
struct CopyMode {
  const char* name;
  bool utf8;                        // elements may come in UTF-8
  std::vector<const char*> except;  // those that come as UTF-16 events anyway
};
// The default mode: the rewriter never offers the UTF-8 interface, so each element comes through
// startElement and endElement.
const CopyMode kUtf16Only{"UTF-16 only", false, {}};

// Parses markup through a copy rewriter writing to sink.
HRESULT ParseThroughCopy(const std::string& markup, CRecordingWriteStream* sink, bool renameResources = false,
                         const CopyMode& mode = kUtf16Only) {
  CTextReadStream source(markup);
  // Pieces of 1000 bytes cut longer pages inside tags, values and multi-byte characters, so the
  // parse has to join them correctly.
  source.chunk = 1000;  // the reader pulls the content in pieces
  auto* rewriter = new CCopyRewriter(sink, renameResources);
  // Must come before the parse, since the reader can hand over elements in UTF-8 only if the
  // rewriter answers for that interface.
  if (mode.utf8) rewriter->CopyInUtf8Except(mode.except);
  // Also flushes, so a write failure at the very end shows up in hr; the destructor run by Release
  // could not report it.
  HRESULT hr = ParseMarkupStream(&source, rewriter);
  rewriter->Release();
  EXPECT_EQ(source.refs, 1u) << "the driver releases the adapter";
  return hr;
}

TEST(ParseMarkupStream, CopiesAPageByTheConventions) {
  CRecordingWriteStream sink;
  // Mixes what is dropped (comment, white space, loose text, CDATA) with what changes form: the
  // empty ResourceDictionary pair shrinks to "/>", the numeric reference comes out as the euro
  // sign's three bytes, and the escaped characters are read and then escaped again.
  std::string page =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<FixedPage Width=\"816\" Height=\"1056\" xmlns=\"http://schemas.example/page\" xml:lang=\"en-US\">\n"
      "  <!-- a comment -->\n"
      "  <FixedPage.Resources><ResourceDictionary></ResourceDictionary></FixedPage.Resources>\n"
      "  <Path Data=\"M 0,0 L 10,10\" />\n"
      "  <Canvas>\n"
      "    <Glyphs UnicodeString=\"a&lt;b&amp;c&quot;d &#x20AC;\" NavigateUri=\"http://h/?a=1&amp;b=2\"/>\n"
      "    loose text <![CDATA[ and a section ]]>\n"
      "  </Canvas>\n"
      "</FixedPage>\n";
  ASSERT_EQ(ParseThroughCopy(page, &sink, true), S_OK);
  EXPECT_EQ(sink.All(),
            std::string(kDeclaration) +
                "<FixedPage Width=\"816\" Height=\"1056\" xmlns=\"http://schemas.example/page\" xml:lang=\"en-US\">"
                "<Canvas.Resources><ResourceDictionary/></Canvas.Resources>"
                "<Path Data=\"M 0,0 L 10,10\"/>"
                "<Canvas><Glyphs UnicodeString=\"a&lt;b&amp;c&quot;d \xE2\x82\xAC\" NavigateUri=\"http://h/?a=1&amp;b=2\"/>"
                "</Canvas></FixedPage>");
}

TEST(ParseMarkupStream, LargePageArrivesInSeveralWrites) {
  std::string body = "<FixedPage Width=\"816\" Height=\"1056\">";
  // One element is 43 bytes but 39 UTF-16 units, and the threshold counts units. About 27900
  // elements make some 1088000 units, over three times 327680, hence at least three writes.
  const std::string path = "<Path Data=\"M 1,2 L 3,4\" Name=\"\xC3\xA9t\xC3\xA9\xF0\x9F\x98\x80\"/>";
  while (body.size() < 1200000) body += path;
  body += "</FixedPage>";
  CRecordingWriteStream sink;
  ASSERT_EQ(ParseThroughCopy(std::string(kDeclaration) + body, &sink), S_OK);
  EXPECT_GE(sink.writes.size(), 3u);
  EXPECT_EQ(sink.All(), std::string(kDeclaration) + body) << "the pieces join to the whole page";
}

TEST(ParseMarkupStream, WriteFailuresEndTheParseWithTheirResult) {
  std::string small = std::string(kDeclaration) + "<FixedPage><Path/></FixedPage>";
  std::string large = std::string(kDeclaration) + "<FixedPage>";
  while (large.size() < 800000) large += "<Path Data=\"M 0,0\"/>";
  large += "</FixedPage>";
  // The small page stays below the threshold, so its failure comes from the flush after the parse.
  // The large one passes it midway, so there an event fails and stops the reader. Both must return
  // the sink's own code.
  for (const std::string* page : {&small, &large}) {
    CRecordingWriteStream sink;
    sink.failWith = STG_E_MEDIUMFULL;
    EXPECT_EQ(ParseThroughCopy(*page, &sink), STG_E_MEDIUMFULL) << page->size();
  }
}

TEST(ParseMarkupStream, AllocationFailureInAnEventEndsTheParse) {
  CRecordingWriteStream sink;
  // Declared before the parse so that it covers the rewriter's first event: RunEvent reserves
  // storage for pendingText there, and the refusal must come back as the parse's result.
  FailingAllocations refuse;
  EXPECT_EQ(ParseThroughCopy(std::string(kDeclaration) + "<FixedPage/>", &sink), E_OUTOFMEMORY);
}

TEST(ParseMarkupStream, ReadAndMarkupFaults) {
  CRecordingWriteStream sink;
  CTextReadStream failing("<FixedPage/>");
  failing.failWith = STG_E_READFAULT;
  auto* rewriter = new CCopyRewriter(&sink, false);
  EXPECT_EQ(ParseMarkupStream(&failing, rewriter), STG_E_READFAULT);
  EXPECT_EQ(ParseMarkupStream(nullptr, rewriter), E_POINTER);
  EXPECT_EQ(ParseMarkupStream(&failing, nullptr), E_POINTER);
  rewriter->Release();
  CRecordingWriteStream broken;
  // The end tag does not match the open Path. Any failure code is accepted, because the exact
  // fault is the reader's to choose.
  EXPECT_TRUE(FAILED(ParseThroughCopy("<FixedPage><Path></FixedPage>", &broken)));
}

// Copies every element and notes, for those that reach OnStartElement and
// OnEndElement, their depth and whether they are the page.
class CDepthRecorder final : public CPageMarkupRewriter {
 public:
  CDepthRecorder(IPrintWriteStream* sink, bool utf8) : CPageMarkupRewriter(sink) {
    RenameResources(true);
    // The two excepted names still arrive as UTF-16 events and are recorded, while Canvas and the
    // resource blocks are copied without reaching the hooks. The names must match in full, so
    // "FixedPage" does not cover "FixedPage.Resources".
    if (utf8) CopyElementsInUtf8Except({"FixedPage", "Path"});
  }
  HRESULT OnStartElement(const WCHAR* qName, size_t qNameLength, ISAXAttributes* attributes) override {
    Note("<", qName, qNameLength);
    return CopyStartElement(qName, qNameLength, attributes);
  }
  HRESULT OnEndElement(const WCHAR* qName, size_t qNameLength) override {
    Note("/", qName, qNameLength);
    return CopyEndElement(qName, qNameLength);
  }
  std::string seen;

 private:
  // Has to run inside an element event, since the depth is 0 outside. The root's start is noted as
  // "<FixedPage1=page " and a Path four levels down as "<Path4 ".
  void Note(const char* what, const WCHAR* qName, size_t qNameLength) {
    seen += what + Utf8(std::u16string(qName, qNameLength)) + std::to_string(ElementDepth()) +
            (IsPageElement(qName, qNameLength) ? "=page " : " ");
  }
};

// The depth counts every element, those copied in UTF-8 too: only the root
// FixedPage is the page, and only its own resources are renamed.
TEST(ParseMarkupStream, OnlyTheRootFixedPageIsThePage) {
  const std::string page =
      "<FixedPage><FixedPage.Resources/><Canvas><FixedPage><FixedPage.Resources/><Path/></FixedPage></Canvas>"
      "<Path/></FixedPage>";
  // In the second case Canvas never reaches the hooks, yet the inner FixedPage is still at depth 3
  // and its Path at 4, which shows that UTF-8 copies are counted. In both cases the resource block
  // at depth 2 is renamed and the one at depth 4 is not.
  const struct {
    bool utf8;
    const char* seen;
  } cases[] = {
      {false,
       "<FixedPage1=page <FixedPage.Resources2 /FixedPage.Resources2 <Canvas2 <FixedPage3 <FixedPage.Resources4 "
       "/FixedPage.Resources4 <Path4 /Path4 /FixedPage3 /Canvas2 <Path2 /Path2 /FixedPage1=page "},
      {true, "<FixedPage1=page <FixedPage3 <Path4 /Path4 /FixedPage3 <Path2 /Path2 /FixedPage1=page "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8 ? "UTF-8 copies" : "UTF-16 events");
    CRecordingWriteStream sink;
    CTextReadStream source(page);
    auto* rewriter = new CDepthRecorder(&sink, c.utf8);
    ASSERT_EQ(ParseMarkupStream(&source, rewriter), S_OK);
    EXPECT_EQ(rewriter->seen, c.seen);
    rewriter->Release();
    EXPECT_EQ(sink.All(),
              "<FixedPage><Canvas.Resources/><Canvas><FixedPage><FixedPage.Resources/><Path/></FixedPage></Canvas>"
              "<Path/></FixedPage>");
  }
}

// Elements copied in UTF-8 come out byte for byte as the UTF-16 copies do,
// whichever elements still come as UTF-16 events among them, across flushes
// and for every place an escaped character can take in a value.
TEST(ParseMarkupStream, Utf8CopiesEqualTheUtf16Copies) {
  // Every place a character to escape can take in values of up to 40 bytes,
  // and the copy those values must give.
  std::string escapes = "<FixedPage>", escaped = "<FixedPage>";
  const char specials[] = "&<>\"'";
  // With all false it escapes just what a double-quoted value in the source must escape: the
  // ampersand, "<" and the double quote. With all true it also escapes ">" and the apostrophe, as
  // the rewriter does in its output.
  auto escape = [](const std::string& value, bool all) {
    std::string out;
    for (char c : value) {
      out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '"' ? "&quot;" : !all ? std::string(1, c)
             : c == '>' ? "&gt;" : c == '\'' ? "&apos;" : std::string(1, c);
    }
    return out;
  };
  // Makes 861 elements, one for each pair of length and position, including the empty value.
  for (size_t length = 0; length <= 40; ++length) {
    for (size_t at = 0; at <= length; ++at) {  // at == length: nothing to escape
      std::string value(length, 'v');
      // The character changes with the position: length 3 and at 1 give index 4, an apostrophe, so
      // the value is "v'v" and the copy must read "v&apos;v". The modulus 5 also keeps clear of
      // the array's terminating null.
      if (at < length) value[at] = specials[(length + at) % 5];
      const std::string name = "\xC3\xA9" + std::string(at, 'n');
      // Name stands in single quotes in the source but must come out in double quotes, so copying
      // the tag's bytes unchanged would not pass. Its leading two-byte character puts non-ASCII
      // text next to the values.
      escapes += "<Path Data=\"" + escape(value, false) + "\" Name='" + name + "'/>";
      escaped += "<Path Data=\"" + escape(value, true) + "\" Name=\"" + name + "\"/>";
    }
  }
  escapes += "</FixedPage>";
  escaped += "</FixedPage>";
  std::string large = "<FixedPage Width=\"816\">";
  while (large.size() < 1500000) {
    large += "<Canvas Opacity=\"0.5\"><Path Data=\"M 1,2 L 3,4\" Fill=\"#FF000000\"/><Glyphs UnicodeString=\"\xE2\x82\xAC&amp;\"/>"
             "</Canvas>";
  }
  large += "</FixedPage>";
  const std::string pages[] = {
      "<FixedPage Width=\"816\" Height=\"1056\" xmlns=\"http://schemas.example/page\" xml:lang=\"en-US\">"
      "<!-- c --><?pi data?><FixedPage.Resources><ResourceDictionary></ResourceDictionary></FixedPage.Resources>"
      "<Path Data=\"M 0,0 L 10,10\" />text<![CDATA[ cdata ]]><Canvas><Glyphs UnicodeString=\"a&lt;b&amp;c&quot;d &#x20AC;\"/>"
      "</Canvas><Canvas></Canvas></FixedPage>",
      "<x:Root xmlns:x=\"urn:x\" a=\"1\" xmlns=\"urn:d\" x:b=\"&apos;&gt;\"><x:Item xmlns:y=\"urn:y\" y:c=\"2\"/>"
      "<x:FixedPage.Resources/><FixedPage.Resources><Canvas.Resources/></FixedPage.Resources>"
      "<\xC3\x9Cn\xC3\xAF attr=\"\xE2\x82\xAC\xF0\x9F\x98\x80\"></\xC3\x9Cn\xC3\xAF></x:Root>",
      // Elements of one name within each other, empty or not, around and
      // within elements copied in UTF-16.
      "<FixedPage><Canvas><Canvas><Canvas></Canvas></Canvas><Path></Path></Canvas><Path><Path/><Path>"
      "<x:Item xmlns:x=\"urn:x\"/></Path></Path><Canvas><x:Item xmlns:x=\"urn:x\"><Path/></x:Item></Canvas></FixedPage>",
      escapes,
      large,
  };
  // The modes differ in how often the output switches between UTF-16 text and UTF-8 bytes; each
  // switch has to keep the order and close a start tag left open on the other side.
  const CopyMode modes[] = {
      {"all in UTF-8", true, {}},
      {"FixedPage as UTF-16", true, {"FixedPage"}},
      {"Path and x:Item as UTF-16", true, {"Path", "x:Item"}},
  };
  for (bool rename : {false, true}) {
    for (const std::string& body : pages) {
      const std::string page = std::string(kDeclaration) + body;
      CRecordingWriteStream expected;
      // The UTF-16 copy of the same page under the same renaming serves as the reference for the
      // three modes below.
      ASSERT_EQ(ParseThroughCopy(page, &expected, rename), S_OK);
      for (const CopyMode& mode : modes) {
        CRecordingWriteStream sink;
        ASSERT_EQ(ParseThroughCopy(page, &sink, rename, mode), S_OK) << mode.name;
        // Compared as a bool, so a mismatch prints the mode and size rather than two texts that
        // can exceed a megabyte.
        EXPECT_TRUE(sink.All() == expected.All()) << mode.name << ", " << body.size() << " bytes, rename " << rename;
        if (body.size() > 1000000) {
          EXPECT_GE(sink.writes.size(), 3u) << "written in pieces";
        }
      }
    }
  }
  CRecordingWriteStream sink;
  // The loop above only shows that the two ways of copying agree. This compares one of them with
  // text built independently, so an escaping error common to both would show here.
  ASSERT_EQ(ParseThroughCopy(std::string(kDeclaration) + escapes, &sink, false, modes[0]), S_OK);
  EXPECT_TRUE(sink.All() == std::string(kDeclaration) + escaped) << "each value escaped in full, once";
}

TEST(CPageMarkupRewriter, OffersUtf8ElementsOnlyWhenAsked) {
  CRecordingWriteStream sink;
  auto* rewriter = new CCopyRewriter(&sink, false);
  void* out = nullptr;
  EXPECT_EQ(rewriter->QueryInterface(IID_ISAXUtf8ContentHandler, &out), E_NOINTERFACE);
  rewriter->CopyInUtf8Except({"FixedPage"});
  ASSERT_EQ(rewriter->QueryInterface(IID_ISAXUtf8ContentHandler, &out), S_OK);
  // The void pointer must be cast to the very interface that was asked for, since the two handler
  // bases have different addresses.
  auto* utf8 = static_cast<ISAXUtf8ContentHandler*>(out);
  const SaxUtf8Name page{nullptr, 0, "FixedPage", 9}, path{nullptr, 0, "Path", 4};
  const SaxUtf8Attribute data{{nullptr, 0, "Data", 4}, "M 0,0", 5};
  // S_FALSE writes nothing, but the element is counted already. The matching startElement must
  // follow, as the reader would send it, and does not count it a second time.
  EXPECT_EQ(utf8->StartElementUtf8(page, nullptr, 0), S_FALSE) << "excepted: comes as a UTF-16 event";
  EXPECT_EQ(Start(rewriter, u"FixedPage"), S_OK);
  // The open "<FixedPage" is still UTF-16 text, while bytes are written before text. It has to be
  // closed and moved behind the pending bytes first, or Path would come out ahead of its parent.
  EXPECT_EQ(utf8->StartElementUtf8(path, &data, 1), S_OK);
  EXPECT_EQ(utf8->EndElementUtf8(path), S_OK);
  EXPECT_EQ(utf8->EndElementUtf8(page), S_FALSE);
  EXPECT_EQ(End(rewriter, u"FixedPage"), S_OK);
  // Drops the reference from the query through the second interface; the rewriter lives on for the
  // flush and ends with its own Release.
  utf8->Release();
  EXPECT_EQ(rewriter->Flush(), S_OK);
  EXPECT_EQ(sink.All(), "<FixedPage><Path Data=\"M 0,0\"/></FixedPage>") << "bytes and text in the order made";
  rewriter->Release();
}

TEST(ParsePageMarkup, RewritesAPagePartIntoItsWriteStream) {
  using pipeline_doubles::CMemoryFixedPage;
  auto page = pipeline_doubles::MakeObject<CMemoryFixedPage>(u"/Documents/1/Pages/1.fpage",
                                                             "<FixedPage Width=\"96\"><Path Data=\"M 0,0\"/></FixedPage>");
  CComPtr<IPrintWriteStream> writer;
  ASSERT_EQ(page->GetWriteStream(&writer), S_OK);
  auto* rewriter = new CCopyRewriter(writer, false);
  ASSERT_EQ(ParsePageMarkup(page, rewriter), S_OK);
  // A null page is refused without touching the rewriter, so the content checked below still holds
  // a single copy.
  EXPECT_EQ(ParsePageMarkup(nullptr, rewriter), E_POINTER);
  // Released before the writer closes, because the destructor may still write to the stream.
  rewriter->Release();
  ASSERT_EQ(writer->Close(), S_OK);
  // The source page has no XML declaration; the one expected here comes from the copy rewriter's
  // startDocument.
  EXPECT_EQ(page->Content(), std::string(kDeclaration) + "<FixedPage Width=\"96\"><Path Data=\"M 0,0\"/></FixedPage>");
}

}  // namespace
