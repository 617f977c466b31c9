/*
 * Exercises page and resource parts through their COM interfaces: when written content becomes
 * visible, how a page finds, replaces, deletes and lists its resources, and how new empty parts
 * get their kind and content. The tests share a fixture that gtest builds afresh for each one, so
 * parts set on the page in one test cannot reach another. No package is opened; parts are made
 * directly from short literals.
 */
#include "host/package/xps_parts.h"

#include <gtest/gtest.h>

#include "host/testing/test_filter.h"
#include "host/pipeline/utf.h"

namespace xpshost {
namespace {

using testing::MarkupOf;
using testing::NameOf;

// Reads from the stream's current position, so a Seek beforehand decides where the text starts. A
// failing read ends the loop just as the end of the stream does, and shows up only as shorter
// text.
std::string ReadAll(IPrintReadStream* s) {
  std::string out;
  char buf[7];  // small reads cross chunk ends
  ULONG n = 0;
  while (SUCCEEDED(s->ReadBytes(buf, sizeof buf, &n)) && n) out.append(buf, n);
  return out;
}

struct Parts : ::testing::Test {
  std::shared_ptr<ContentStore> store = std::make_shared<ContentStore>(1 << 20);
  CComPtr<IFixedPage> page;
  void SetUp() override {
    ContentPtr markup;
    // The length leaves out the terminating null: the markup is exactly 12 bytes.
    ASSERT_EQ(MakeContent(store, "<FixedPage/>", 12, &markup), S_OK);
    ASSERT_EQ(CreateFixedPagePart(store, "/Documents/1/Pages/1.fpage", markup, &page), S_OK);
  }
  CComPtr<IUnknown> Resource(PartKind kind, const char* name) {
    CComPtr<IUnknown> part;
    // EXPECT, because gtest's ASSERT macros return without a value and so do not compile in a
    // function that returns one.
    EXPECT_EQ(CreateResourcePart(store, kind, name, "", nullptr, &part), S_OK);
    return part;
  }
};

TEST_F(Parts, NewMarkupReplacesTheOldOnlyAtClose) {
  CComPtr<IPrintReadStream> before;
  // Opened ahead of the write so that the old content can still be read through it after Close.
  ASSERT_EQ(page->GetStream(&before), S_OK);
  CComPtr<IPrintWriteStream> w;
  ASSERT_EQ(page->GetWriteStream(&w), S_OK);
  ASSERT_EQ(w->WriteBytes("<FixedPage Width=\"1\"/>", 22, nullptr), S_OK);
  EXPECT_EQ(MarkupOf(page), "<FixedPage/>");  // still the old content
  ASSERT_EQ(w->Close(), S_OK);
  EXPECT_EQ(MarkupOf(page), "<FixedPage Width=\"1\"/>");
  EXPECT_EQ(ReadAll(before), "<FixedPage/>");  // a stream opened before keeps what it had
  // Close ends the writer's life: a later write and a second Close are both refused.
  EXPECT_EQ(w->WriteBytes("x", 1, nullptr), E_UNEXPECTED);
  EXPECT_EQ(w->Close(), E_UNEXPECTED);
  {
    CComPtr<IPrintWriteStream> dropped;
    ASSERT_EQ(page->GetWriteStream(&dropped), S_OK);
    dropped->WriteBytes("lost", 4, nullptr);
  }  // released unclosed: nothing changes
  EXPECT_EQ(MarkupOf(page), "<FixedPage Width=\"1\"/>");
  CComPtr<IPrintReadStream> s;
  ASSERT_EQ(page->GetStream(&s), S_OK);
  ULONGLONG at = 0;
  // The markup is now 22 bytes, so 4 back from the end is offset 18, which leaves the four
  // characters checked below.
  ASSERT_EQ(s->Seek(-4, STREAM_SEEK_END, &at), S_OK);
  EXPECT_EQ(at, 18u);
  EXPECT_EQ(ReadAll(s), "1\"/>");
  EXPECT_EQ(s->Seek(-1, STREAM_SEEK_SET, nullptr), STG_E_SEEKERROR);
}

TEST_F(Parts, ResourcesAreFoundByAnyReferenceToTheirName) {
  EXPECT_EQ(page->SetPagePart(Resource(PartKind::Font, "/Resources/Fonts/A.ttf")), S_OK);
  EXPECT_EQ(page->SetPagePart(Resource(PartKind::Image, "/Resources/b.png")), S_OK);
  // References resolve against the page's own name, /Documents/1/Pages/1.fpage. Three "../" reach
  // the root, while a fourth would climb above it and finds nothing instead of stopping there.
  // Letter case is ignored and %62 is read as "b"; the name reported is the spelling the part was
  // created with.
  const struct {
    const char16_t* reference;
    const char* found;  // null: E_NOTFOUND
  } cases[] = {
      {u"/Resources/Fonts/A.ttf", "/Resources/Fonts/A.ttf"},
      {u"../../../Resources/Fonts/A.ttf", "/Resources/Fonts/A.ttf"},
      {u"/resources/fonts/a.TTF", "/Resources/Fonts/A.ttf"},
      {u"/Resources/%62.png", "/Resources/b.png"},
      {u"/Resources/c.png", nullptr},
      {u"http://example.com/b.png", nullptr},
      {u"../../../../b.png", nullptr},
  };
  for (const auto& c : cases) {
    CComPtr<IUnknown> part;
    HRESULT hr = page->GetPagePart(c.reference, &part);
    if (c.found) {
      EXPECT_EQ(hr, S_OK) << Utf16ToUtf8(c.reference);
      EXPECT_EQ(NameOf(part), c.found);
    } else {
      EXPECT_EQ(hr, E_NOTFOUND) << Utf16ToUtf8(c.reference);
      EXPECT_EQ(part, nullptr);
    }
  }
  // Setting a part of the same name replaces it; deleting removes it.
  CComPtr<IUnknown> newer = Resource(PartKind::Font, "/RESOURCES/Fonts/A.ttf");
  // Differs from the stored font's name only in case, so it takes that font's place.
  EXPECT_EQ(page->SetPagePart(newer), S_OK);
  CComPtr<IUnknown> found;
  ASSERT_EQ(page->GetPagePart(u"/Resources/Fonts/A.ttf", &found), S_OK);
  EXPECT_EQ(found.Get(), newer.Get());
  EXPECT_EQ(page->DeleteResource(u"/Resources/b.png"), S_OK);
  EXPECT_EQ(page->DeleteResource(u"/Resources/b.png"), E_NOTFOUND);
  CComPtr<IXpsPartIterator> it;
  ASSERT_EQ(page->GetXpsPartIterator(&it), S_OK);
  std::vector<std::string> names;
  for (it->Reset(); !it->IsDone(); it->Next()) {
    CComBSTR uri;
    CComPtr<IUnknown> part;
    ASSERT_EQ(it->Current(&uri, &part), S_OK);
    names.push_back(Utf16ToUtf8(uri.Get()));
  }
  // One name is left: the image was deleted, and the replaced font is listed once, in the newer
  // spelling.
  EXPECT_EQ(names, std::vector<std::string>{"/RESOURCES/Fonts/A.ttf"});
  CComPtr<IPartPrintTicket> ticket;
  EXPECT_EQ(page->GetPrintTicket(&ticket), E_NOTFOUND);
}

TEST_F(Parts, NewEmptyPartsOfEveryKind) {
  const struct {
    const IID* iid;
    PartKind kind;
  } kinds[] = {
      {&IID_IFixedPage, PartKind::FixedPage},       {&IID_IPartPrintTicket, PartKind::PrintTicket},
      {&IID_IPartFont, PartKind::Font},             {&IID_IPartImage, PartKind::Image},
      {&IID_IPartColorProfile, PartKind::ColorProfile},
      {&IID_IPartResourceDictionary, PartKind::ResourceDictionary},
      {&IID_IPartThumbnail, PartKind::Thumbnail},
  };
  for (const auto& k : kinds) {
    CComPtr<IUnknown> part;
    CComPtr<IPrintWriteStream> w;
    // Each kind gets the same name, so only the interface id can decide what is made.
    ASSERT_EQ(CreateEmptyPart(store, u"/New/part.bin", *k.iid, reinterpret_cast<void**>(&part), &w), S_OK);
    CComPtr<IHostPart> host;
    ASSERT_EQ(host.QueryFrom(part), S_OK);
    EXPECT_EQ(host->Kind(), k.kind);
    EXPECT_EQ(host->Content(), nullptr);  // nothing until Close
    w->WriteBytes("abc", 3, nullptr);
    ASSERT_EQ(w->Close(), S_OK);
    CComPtr<IPartBase> base;
    ASSERT_EQ(base.QueryFrom(part), S_OK);
    CComPtr<IPrintReadStream> s;
    ASSERT_EQ(base->GetStream(&s), S_OK);
    EXPECT_EQ(ReadAll(s), "abc");
  }
  void* part = nullptr;
  CComPtr<IPrintWriteStream> w;
  // A FixedDocument is not made this way, a name must start at the root, and it may not climb
  // above it. Both out pointers stay null after each refusal.
  EXPECT_EQ(CreateEmptyPart(store, u"/x.bin", IID_IFixedDocument, &part, &w), E_NOINTERFACE);
  EXPECT_EQ(CreateEmptyPart(store, u"relative.bin", IID_IFixedPage, &part, &w), E_INVALIDARG);
  EXPECT_EQ(CreateEmptyPart(store, u"/../up.bin", IID_IFixedPage, &part, &w), E_INVALIDARG);
  EXPECT_EQ(part, nullptr);
  EXPECT_EQ(w, nullptr);
  CComPtr<IPartFont> font;
  ASSERT_EQ(CreateEmptyPart(store, u"/fonts/plain.ttf", IID_IPartFont, reinterpret_cast<void**>(&font), &w), S_OK);
  EXPECT_EQ(font->SetFontOptions(Font_Obfusticate), E_INVALIDARG);  // no GUID in the name to key it
}

}  // namespace
}  // namespace xpshost
