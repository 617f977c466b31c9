// The contracts other tests rely on: stream positions and commits, page
// content replaced only on Close, the parts GetNewEmptyPart makes, refusals.
#include <gtest/gtest.h>

#include "framework/testing/filter_rig.h"

namespace {

using namespace pipeline_doubles;

// One stream runs through all the steps, so each starts where the previous one stopped. After four
// bytes from 0, a move of 2 from the current position lands on 6, and asking for 8 there returns
// the 4 that remain.
TEST(MemoryReadStream, SeekAndReadToTheEnd) {
  auto stream = MakeObject<CMemoryReadStream>(std::make_shared<const std::string>("0123456789"));
  char buffer[8];
  ULONG read = 0;
  ULONGLONG position = 0;
  struct Step {
    LONGLONG offset;
    DWORD origin;
    HRESULT seek;
    ULONGLONG position;
    ULONG asked;
    std::string got;
  };
  // The last three rows read nothing: the seek to 15, five past the ten bytes, succeeds, and the
  // two refused seeks leave the stream there.
  const Step steps[] = {
      {0, STREAM_SEEK_SET, S_OK, 0, 4, "0123"},
      {2, STREAM_SEEK_CUR, S_OK, 6, 8, "6789"},
      {-3, STREAM_SEEK_END, S_OK, 7, 2, "78"},
      {5, STREAM_SEEK_END, S_OK, 15, 4, ""},
      {-1, STREAM_SEEK_SET, STG_E_SEEKERROR, 15, 4, ""},
      {0, 7, STG_E_INVALIDFUNCTION, 15, 4, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.offset);
    EXPECT_EQ(stream->Seek(s.offset, s.origin, &position), s.seek);
    // A refused Seek does not write its output, so position would still hold the value of an
    // earlier step.
    if (SUCCEEDED(s.seek)) {
      EXPECT_EQ(position, s.position);
    }
    ASSERT_EQ(stream->ReadBytes(buffer, s.asked, &read), S_OK);
    EXPECT_EQ(std::string(buffer, read), s.got);
  }
}

TEST(MemoryWriteStream, CommitsOnCloseOnly) {
  std::vector<std::string> commits;
  auto writer = MakeObject<CMemoryWriteStream>([&](std::string bytes) { commits.push_back(bytes); });
  ULONG written = 0;
  EXPECT_EQ(writer->WriteBytes("ab", 2, &written), S_OK);
  // The injected failure hits one call only. The refused "x" is neither kept nor counted, so the
  // commit is "abcd" and the recorded sizes are 2 and 2.
  writer->FailNextWrite(STG_E_MEDIUMFULL);
  EXPECT_EQ(writer->WriteBytes("x", 1, &written), STG_E_MEDIUMFULL);
  EXPECT_EQ(writer->WriteBytes("cd", 2, &written), S_OK);
  EXPECT_TRUE(commits.empty());
  EXPECT_EQ(writer->Close(), S_OK);
  EXPECT_EQ(commits, std::vector<std::string>{"abcd"});
  EXPECT_EQ(writer->WriteSizes(), (std::vector<ULONG>{2, 2}));
  // A closed writer refuses both calls, and the commit count of 1 shows that the second Close did
  // not hand the bytes over again.
  EXPECT_EQ(writer->WriteBytes("e", 1, &written), E_UNEXPECTED);
  EXPECT_EQ(writer->Close(), E_UNEXPECTED);
  EXPECT_EQ(commits.size(), 1u);
}

TEST(MemoryFixedPage, NewMarkupReplacesTheOldOnCloseAndResourcesByName) {
  auto page = MakeObject<CMemoryFixedPage>(u"/Documents/1/Pages/1.fpage", "<old/>");
  CComPtr<IPrintWriteStream> writer;
  ASSERT_EQ(page->GetWriteStream(&writer), S_OK);
  ULONG written = 0;
  ASSERT_EQ(writer->WriteBytes("<new/>", 6, &written), S_OK);
  // The writer keeps the new bytes to itself until Close, so a reader opened now still gets the
  // old markup.
  EXPECT_EQ(ContentOf(static_cast<IFixedPage*>(page)), "<old/>");
  ASSERT_EQ(writer->Close(), S_OK);
  EXPECT_EQ(ContentOf(static_cast<IFixedPage*>(page)), "<new/>");

  CComPtr<IPartPrintTicket> ticket;
  EXPECT_EQ(page->GetPrintTicket(&ticket), E_NOTFOUND);
  auto font = MakeObject<CMemoryFont>(u"/Resources/a.odttf", "1");
  // Has the same part name as font but other content, so adding it replaces the first entry in
  // place. The iterator below therefore lists two names, with the font still first.
  auto replacement = MakeObject<CMemoryFont>(u"/Resources/a.odttf", "2");
  auto image = MakeObject<CMemoryImage>(u"/Resources/b.png", "png");
  EXPECT_EQ(page->SetPagePart(static_cast<IPartFont*>(font)), S_OK);
  EXPECT_EQ(page->SetPagePart(static_cast<IPartImage*>(image)), S_OK);
  EXPECT_EQ(page->SetPagePart(static_cast<IPartFont*>(replacement)), S_OK);
  CComPtr<IUnknown> found;
  ASSERT_EQ(page->GetPagePart(u"/Resources/a.odttf", &found), S_OK);
  EXPECT_EQ(ContentOf(found), "2");
  CComPtr<IXpsPartIterator> iterator;
  ASSERT_EQ(page->GetXpsPartIterator(&iterator), S_OK);
  std::vector<std::u16string> names;
  for (; !iterator->IsDone(); iterator->Next()) {
    CComBSTR uri;
    CComPtr<IUnknown> part;
    ASSERT_EQ(iterator->Current(&uri, &part), S_OK);
    names.emplace_back(uri.Get());
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"/Resources/a.odttf", u"/Resources/b.png"}));
  EXPECT_EQ(page->DeleteResource(u"/Resources/a.odttf"), S_OK);
  EXPECT_EQ(page->DeleteResource(u"/Resources/a.odttf"), E_NOTFOUND);
  // Drops the font kept from the earlier lookup, so that found is empty before it serves as an
  // output again.
  found.Release();
  EXPECT_EQ(page->GetPagePart(u"/Resources/a.odttf", &found), E_NOTFOUND);
}

TEST(RecordingConsumer, MakesPartsOfTheKindAskedAndRefusesAfterClose) {
  auto consumer = MakeObject<CRecordingConsumer>();
  const IID* kinds[] = {&IID_IFixedPage, &IID_IPartPrintTicket, &IID_IPartFont, &IID_IPartImage,
                        &IID_IPartColorProfile, &IID_IPartResourceDictionary, &IID_IPartThumbnail};
  for (const IID* kind : kinds) {
    void* part = nullptr;
    CComPtr<IPrintWriteStream> writer;
    ASSERT_EQ(consumer->GetNewEmptyPart(u"/new.part", *kind, &part, &writer), S_OK);
    ULONG written = 0;
    writer->WriteBytes("abc", 3, &written);
    writer->Close();
    CComPtr<IUnknown> object;
    // The reference arrives through a void pointer. Attach takes it over without adding another,
    // so object releases it at the end of each round.
    object.Attach(static_cast<IUnknown*>(part));
    void* again = nullptr;
    EXPECT_EQ(object->QueryInterface(*kind, &again), S_OK);
    static_cast<IUnknown*>(again)->Release();
    EXPECT_EQ(ContentOf(object), "abc");
    EXPECT_TRUE(consumer->Records().back().writer->Closed());
  }
  // A non-null start value lets the check below prove that a refusal clears the output.
  void* part = reinterpret_cast<void*>(0x1);
  CComPtr<IPrintWriteStream> writer;
  EXPECT_EQ(consumer->GetNewEmptyPart(u"/x", IID_IXpsDocument, &part, &writer), E_NOINTERFACE);
  EXPECT_EQ(part, nullptr);

  ScriptedJob job = MakeJob({1});
  EXPECT_EQ(consumer->SendFixedPage(job.pages[0]), S_OK);
  EXPECT_EQ(consumer->SendFixedPage(nullptr), E_POINTER);
  EXPECT_EQ(consumer->CloseSender(), S_OK);
  EXPECT_EQ(consumer->SendFixedPage(job.pages[0]), E_UNEXPECTED);
  // Neither the null page nor the one sent after CloseSender left an entry.
  EXPECT_EQ(consumer->SentUris(), std::vector<std::u16string>{u"/Documents/1/Pages/1.fpage"});
}

}  // namespace
