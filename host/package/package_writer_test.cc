/*
 * Runs whole XPS jobs through the package writer and checks what lands on disk by opening the
 * result again with the package reader. Most tests build a zip in a scratch folder and call Copy,
 * which reads it, lets a callback alter each part, adds the part to a writer, then finishes and
 * commits. Refused jobs are judged by their fault text and by the folder, where no output may
 * remain. The tests for an empty job, for cancelling and for long jobs drive the writer directly,
 * because they need to act between Add, Finish and Commit or to decide how long a part's content
 * lives.
 */
#include "host/package/package_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <stdexcept>

#include "host/pipeline/job_source.h"
#include "host/package/package_reader.h"
#include "host/testing/zip_fixture.h"
#include "host/pipeline/utf.h"

namespace xpshost {
namespace {

using testing::PutItem;
using testing::ZipItem;

// Holds just the opening tag: each use appends its relationships and then the closing tag itself.
const char kRels[] = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
const char kTicket[] =
    "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" version=\"1\"/>";

// `type` is the last segment of a relationship type in the XPS 2005/06 namespace, so the OpenXPS
// test has to spell out its own relationships. `target` may be absolute or relative to the part
// that owns the relationships.
std::string Rel(const std::string& type, const std::string& target) {
  return "<Relationship Id=\"R" + std::to_string(target.size()) + "\" Type=\"http://schemas.microsoft.com/xps/2005/06/" +
         type + "\" Target=\"" + target + "\"/>";
}

// The job most tests start from: three pages that share one font, with an image and a page ticket
// on page 2 alone. The sharing is deliberate, as it makes the writer meet the same part again on
// later pages.
std::vector<ZipItem> Job() {
  std::vector<ZipItem> items = testing::MinimalXps(3);
  PutItem(&items, "Metadata/Job_PT.xml", kTicket);
  PutItem(&items, "Documents/1/Page_PT.xml", kTicket);
  PutItem(&items, "_rels/FixedDocumentSequence.fdseq.rels", std::string(kRels) + Rel("printticket", "/Metadata/Job_PT.xml") + "</Relationships>");
  // The target is relative to the FixedDocument, so Page_PT.xml means /Documents/1/Page_PT.xml.
  // Page 2 reaches the same part from its own folder as ../Page_PT.xml, which makes one ticket
  // serve both the document and a page.
  PutItem(&items, "Documents/1/_rels/FixedDocument.fdoc.rels", std::string(kRels) + Rel("printticket", "Page_PT.xml") + "</Relationships>");
  PutItem(&items, "Resources/F.ttf", std::string(3000, 'f'));
  PutItem(&items, "Resources/I.png", "png");
  for (int p = 1; p <= 3; ++p)
    PutItem(&items, "Documents/1/Pages/_rels/" + std::to_string(p) + ".fpage.rels",
            std::string(kRels) + Rel("required-resource", "/Resources/F.ttf") +
                (p == 2 ? Rel("required-resource", "/Resources/I.png") + Rel("printticket", "../Page_PT.xml") : "") +
                "</Relationships>");
  return items;
}

// A package that does not open ends the test (gtest reports the exception):
// every use of the reader would fail after it.
std::unique_ptr<XpsPackageReader> Open(const std::string& path) {
  std::unique_ptr<XpsPackageReader> reader;
  PackageFault fault;
  if (FAILED(XpsPackageReader::Open(path, &reader, &fault)))
    throw std::runtime_error(path + " does not open: " + fault.Describe());
  return reader;
}

// A failed read comes back as text in angle brackets instead of an error, so that a comparison
// with the expected content fails and shows the reason in the test's output.
std::string PartText(XpsPackageReader* reader, const std::string& name) {
  auto store = std::make_shared<ContentStore>(1 << 20);
  ContentPtr content;
  PackageFault fault;
  if (FAILED(reader->ReadPart(name, store, &content, &fault))) return "<" + fault.Describe() + ">";
  std::string text;
  return SUCCEEDED(ReadWholeContent(content, 1 << 24, &text)) ? text : "<damaged>";
}

// Copies the job at `in` to `out`, letting `change` see (and alter) each part.
HRESULT Copy(const std::string& in, const std::string& out,
             const std::function<HRESULT(IUnknown*, const std::shared_ptr<ContentStore>&)>& change,
             std::string* fault) {
  // One store serves the source, the writer and the callback, so parts a callback creates live in
  // the same place as those read from the job.
  auto store = std::make_shared<ContentStore>(1 << 20);
  std::unique_ptr<XpsPackageReader> reader = Open(in);
  std::unique_ptr<XpsPackageWriter> writer;
  // The flavour is taken from the input, so an OpenXPS job is written as OpenXPS without the
  // caller asking for it.
  HRESULT hr = XpsPackageWriter::Create(out, reader->structure().flavour, store, &writer, fault);
  if (FAILED(hr)) return hr;
  JobSource source(reader.get(), store);
  PackageFault readFault;
  hr = source.Run(
      [&](IUnknown* part) {
        // The change has to come before Add, which writes the part. When the change fails, Add is
        // not called and the failure is handed to the source in its place; an empty callback, as
        // from nullptr, leaves the part as it was read.
        HRESULT h = change ? change(part, store) : S_OK;
        return FAILED(h) ? h : writer->Add(part);
      },
      &readFault);
  // Finish is part of the outcome even when each Add succeeded, since the checks of the parts run
  // beside the writing and may report damage only here.
  if (SUCCEEDED(hr)) hr = writer->Finish();
  if (FAILED(hr)) {
    *fault = writer->fault();
    // Returning destroys the writer, which removes its unfinished file. The tests that look for
    // leftovers after a failed Copy depend on this.
    return hr;
  }
  // Commit gives a bool and a text, so its failure is turned into an HRESULT here; until it
  // succeeds nothing exists under the output name.
  return writer->Commit(fault) ? S_OK : STG_E_WRITEFAULT;
}

TEST(PackageWriter, RoundTripKeepsStructureTicketsResourcesAndBytes) {
  std::string dir = testing::ScratchDir();
  testing::WriteZip(dir + "/in.xps", Job());
  std::string fault;
  // With no callback each part goes through untouched, so any difference found below comes from
  // reading or writing.
  ASSERT_EQ(Copy(dir + "/in.xps", dir + "/out.xps", nullptr, &fault), S_OK) << fault;
  auto a = Open(dir + "/in.xps");
  auto b = Open(dir + "/out.xps");
  ASSERT_TRUE(a && b);
  const PackageStructure& sa = a->structure();
  const PackageStructure& sb = b->structure();
  EXPECT_EQ(sb.sequence, sa.sequence);
  EXPECT_EQ(sb.sequenceTicket, sa.sequenceTicket);
  // The sizes are asserted rather than expected, because the lines after them index into these
  // vectors and would read past the end of a shorter one.
  ASSERT_EQ(sb.documents.size(), 1u);
  EXPECT_EQ(sb.documents[0].ticket, sa.documents[0].ticket);
  ASSERT_EQ(sb.documents[0].pages.size(), 3u);
  for (size_t p = 0; p < 3; ++p) {
    const PageEntry& pa = sa.documents[0].pages[p];
    const PageEntry& pb = sb.documents[0].pages[p];
    EXPECT_EQ(pb.name, pa.name);
    EXPECT_EQ(pb.ticket, pa.ticket);
    EXPECT_EQ(PartText(b.get(), pb.name), PartText(a.get(), pa.name));
    // Stops the test on a mismatch, since the loop below uses the input's count to index the
    // output's resources.
    ASSERT_EQ(pb.resources.size(), pa.resources.size()) << pa.name;
    for (size_t r = 0; r < pa.resources.size(); ++r) {
      EXPECT_EQ(pb.resources[r].name, pa.resources[r].name);
      EXPECT_EQ(pb.resources[r].kind, pa.resources[r].kind);
      EXPECT_EQ(PartText(b.get(), pb.resources[r].name), PartText(a.get(), pa.resources[r].name));
    }
  }
  EXPECT_EQ(PartText(b.get(), "/Metadata/Job_PT.xml"), kTicket);
  // The font shared by three pages is written once.
  int error = 0;
  // The reader would show the font under each page however often it was stored, so the entries are
  // counted in the zip itself.
  zip_t* z = zip_open((dir + "/out.xps").c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(z, nullptr);
  int fonts = 0;
  // Zip item names have no leading slash, so the part /Resources/F.ttf is looked for as
  // Resources/F.ttf. Each comparison adds 0 or 1, and a second copy of the font would make the sum
  // 2.
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
    fonts += std::string(zip_get_name(z, static_cast<zip_uint64_t>(i), 0)) == "Resources/F.ttf";
  EXPECT_EQ(fonts, 1);
  // Closes the archive without writing anything back to it.
  zip_discard(z);
}

TEST(PackageWriter, KeepsTheFlavourAndThePackageThumbnail) {
  std::string dir = testing::ScratchDir();
  std::vector<ZipItem> items = testing::MinimalXps(1);
  // The OpenXPS namespace goes into the relationship type, the sequence and the document alike.
  // The relationships markup keeps its own namespace from kRels, which belongs to the package
  // format and is the same for both flavours.
  const char* ns = "http://schemas.openxps.org/oxps/v1.0";
  PutItem(&items, "_rels/.rels",
          std::string(kRels) + "<Relationship Id=\"A\" Type=\"" + ns + "/fixedrepresentation\" Target=\"/FixedDocumentSequence.fdseq\"/>"
          "<Relationship Id=\"B\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail\" Target=\"/Metadata/thumb.png\"/>"
          "</Relationships>");
  PutItem(&items, "FixedDocumentSequence.fdseq", std::string("<FixedDocumentSequence xmlns=\"") + ns +
          "\"><DocumentReference Source=\"Documents/1/FixedDocument.fdoc\"/></FixedDocumentSequence>");
  PutItem(&items, "Documents/1/FixedDocument.fdoc", std::string("<FixedDocument xmlns=\"") + ns +
          "\"><PageContent Source=\"Pages/1.fpage\"/></FixedDocument>");
  PutItem(&items, "Metadata/thumb.png", "thumbnail");
  testing::WriteZip(dir + "/in.xps", items);
  std::string fault;
  ASSERT_EQ(Copy(dir + "/in.xps", dir + "/out.xps", nullptr, &fault), S_OK) << fault;
  auto b = Open(dir + "/out.xps");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->structure().flavour, XpsFlavour::OpenXps);
  EXPECT_EQ(b->structure().thumbnail, "/Metadata/thumb.png");
  EXPECT_EQ(b->structure().thumbnailType, "image/png");
  EXPECT_EQ(PartText(b.get(), "/Metadata/thumb.png"), "thumbnail");
  // The writer builds the FixedDocument markup itself instead of copying it, so finding the
  // namespace there shows that the flavour reached the generated parts too.
  EXPECT_NE(PartText(b.get(), "/Documents/1/FixedDocument.fdoc").find(ns), std::string::npos);
}

TEST(PackageWriter, WritesWhatFiltersChanged) {
  std::string dir = testing::ScratchDir();
  testing::WriteZip(dir + "/in.xps", Job());
  const std::string newPage = testing::PageMarkup(42);
  const std::string font = std::string("\x00\x01\x00\x00", 4) + std::string(60, 'g');
  std::string fault;
  auto change = [&](IUnknown* part, const std::shared_ptr<ContentStore>& store) -> HRESULT {
    CComPtr<IFixedPage> page;
    // The callback sees the sequence, the document and other parts as well; whatever is not a page
    // passes unchanged.
    if (FAILED(page.QueryFrom(part))) return S_OK;
    CComBSTR uri;
    page->GetUri(&uri);
    if (Utf16ToUtf8(uri.Get()) != "/Documents/1/Pages/1.fpage") return S_OK;
    // New markup, a new obfuscated font, a new ticket; the image goes.
    CComPtr<IPrintWriteStream> w;
    // Writing to this stream replaces the markup of page 1; it must be closed before the page goes
    // on to the writer.
    EXPECT_EQ(page->GetWriteStream(&w), S_OK);
    w->WriteBytes(newPage.data(), static_cast<ULONG>(newPage.size()), nullptr);
    EXPECT_EQ(w->Close(), S_OK);
    CComPtr<IPartFont> f;
    CComPtr<IPrintWriteStream> fw;
    EXPECT_EQ(CreateEmptyPart(store, u"/6B29FC40-CA47-1067-B31D-00DD010662DA.odttf", IID_IPartFont,
                              reinterpret_cast<void**>(&f), &fw), S_OK);
    EXPECT_EQ(f->SetFontOptions(Font_Obfusticate), S_OK);
    fw->WriteBytes(font.data(), static_cast<ULONG>(font.size()), nullptr);
    EXPECT_EQ(fw->Close(), S_OK);
    EXPECT_EQ(page->SetPagePart(f), S_OK);
    // The URI is resolved from the page's folder: from /Documents/1/Pages/ three steps up lead to
    // the root, giving /Resources/F.ttf. That font is the one resource page 1 has in this job, so
    // only the new font is left on the page.
    EXPECT_EQ(page->DeleteResource(u"../../../Resources/F.ttf"), S_OK);
    CComPtr<IPartPrintTicket> t;
    CComPtr<IPrintWriteStream> tw;
    EXPECT_EQ(CreateEmptyPart(store, u"/PT_SC_1_2.xml", IID_IPartPrintTicket, reinterpret_cast<void**>(&t), &tw), S_OK);
    tw->WriteBytes("<t/>", 4, nullptr);
    tw->Close();
    // The result is the callback's own, so a refused ticket makes Copy fail instead of passing
    // unnoticed.
    return page->SetPrintTicket(t);
  };
  ASSERT_EQ(Copy(dir + "/in.xps", dir + "/out.xps", change, &fault), S_OK) << fault;
  auto b = Open(dir + "/out.xps");
  ASSERT_TRUE(b);
  const PageEntry& p1 = b->structure().documents[0].pages[0];
  EXPECT_EQ(PartText(b.get(), p1.name), newPage);
  EXPECT_EQ(p1.ticket, "/PT_SC_1_2.xml");
  EXPECT_EQ(PartText(b.get(), "/PT_SC_1_2.xml"), "<t/>");
  // Exactly one: the new font was added and the old one deleted. A count of 2 would mean that the
  // relationship to F.ttf was still written.
  ASSERT_EQ(p1.resources.size(), 1u);
  EXPECT_EQ(p1.resources[0].name, "/6B29FC40-CA47-1067-B31D-00DD010662DA.odttf");
  EXPECT_EQ(p1.resources[0].contentType, "application/vnd.ms-package.obfuscated-opentype");
  std::string stored = PartText(b.get(), p1.resources[0].name);
  ASSERT_EQ(stored.size(), font.size());
  EXPECT_NE(stored.substr(0, 32), font.substr(0, 32));  // obfuscated...
  EXPECT_EQ(stored.substr(32), font.substr(32));        // ...only in its first 32 bytes
  EXPECT_EQ(static_cast<unsigned char>(stored[0]), static_cast<unsigned char>(font[0] ^ 0xDA));
}

// One way to spoil a job: a label for messages, the callback that does it during Copy, and a piece
// of text the writer's fault must contain.
struct Misuse {
  const char* what;
  std::function<HRESULT(IUnknown*, const std::shared_ptr<ContentStore>&)> change;
  const char* fault;
};

TEST(PackageWriter, RefusesJobsThatCannotMakeAValidPackageAndLeavesNoFile) {
  std::string dir = testing::ScratchDir();
  testing::WriteZip(dir + "/in.xps", Job());
  // Gives the page when `part` is a page of exactly this name, and false for anything else. Detach
  // passes the reference on to the caller's smart pointer, which then releases it.
  auto pageNamed = [](IUnknown* part, const char* name, IFixedPage** out) {
    CComPtr<IFixedPage> page;
    CComBSTR uri;
    if (FAILED(page.QueryFrom(part)) || FAILED(page->GetUri(&uri)) || Utf16ToUtf8(uri.Get()) != name)
      return false;
    *out = page.Detach();
    return true;
  };
  const Misuse cases[] = {
      {"resource never closed",
       [&](IUnknown* part, const std::shared_ptr<ContentStore>& store) -> HRESULT {
         CComPtr<IFixedPage> page;
         if (!pageNamed(part, "/Documents/1/Pages/2.fpage", &page)) return S_OK;
         CComPtr<IPartImage> image;
         CComPtr<IPrintWriteStream> w;
         // The stream is dropped without Close, and an image whose stream was never closed counts
         // as having no content.
         CreateEmptyPart(store, u"/Unclosed.png", IID_IPartImage, reinterpret_cast<void**>(&image), &w);
         return page->SetPagePart(image);
       },
       "/Unclosed.png: the image has no content"},
      {"two parts of one name",
       [&](IUnknown* part, const std::shared_ptr<ContentStore>& store) -> HRESULT {
         CComPtr<IFixedPage> page;
         if (!pageNamed(part, "/Documents/1/Pages/3.fpage", &page)) return S_OK;
         CComPtr<IPartImage> image;
         CComPtr<IPrintWriteStream> w;
         // Differs from /Resources/I.png, which page 2 brought, only in case. Part names in a
         // package are compared without regard to ASCII case, so both spellings are one name, and
         // page 3 then carries a different part under it.
         CreateEmptyPart(store, u"/resources/i.PNG", IID_IPartImage, reinterpret_cast<void**>(&image), &w);
         // Closed with nothing written, so that the clash of names is what gets refused and not a
         // missing content.
         w->Close();
         return page->SetPagePart(image);
       },
       "two different parts"},
  };
  // A resource named as a part the writer writes itself: the package
  // relationships, a page's relationships, the document.
  std::vector<Misuse> clashes(std::begin(cases), std::end(cases));
  // The image travels with page 2, ahead of page 3 with its relationships and of Finish, which
  // writes the package relationships. The writer must therefore notice clashes with names it still
  // has to write itself, not just with parts it was given earlier.
  for (const char* name : {"/_rels/.rels", "/Documents/1/Pages/_rels/3.fpage.rels", "/Documents/1/FixedDocument.fdoc"}) {
    // `name` is captured by value because the callback is kept in the vector and runs after this
    // loop is over; a reference to the loop variable would dangle by then.
    clashes.push_back({name,
                       [&, name](IUnknown* part, const std::shared_ptr<ContentStore>& store) -> HRESULT {
                         CComPtr<IFixedPage> page;
                         if (!pageNamed(part, "/Documents/1/Pages/2.fpage", &page)) return S_OK;
                         CComPtr<IPartImage> image;
                         CComPtr<IPrintWriteStream> w;
                         std::u16string uri = Utf8ToUtf16(name);
                         CreateEmptyPart(store, uri.c_str(), IID_IPartImage, reinterpret_cast<void**>(&image), &w);
                         w->Close();
                         return page->SetPagePart(image);
                       },
                       "two parts of the output would carry this name"});
  }
  for (const Misuse& c : clashes) {
    std::string fault;
    // All cases use the same output path, so a file left by one would also show up in those after
    // it.
    std::string out = dir + "/out.xps";
    EXPECT_TRUE(FAILED(Copy(dir + "/in.xps", out, c.change, &fault))) << c.what;
    EXPECT_NE(fault.find(c.fault), std::string::npos) << c.what << ": " << fault;
    struct stat st;
    EXPECT_NE(stat(out.c_str(), &st), 0) << c.what;
  }
  // Nothing but the input is left in the folder (no partial file).
  EXPECT_EQ(system(("test $(ls '" + dir + "' | wc -l) -eq 1").c_str()), 0);

  // Used without Copy, as the job here is a sequence and a document with no page, which no input
  // package in this test provides.
  auto store = std::make_shared<ContentStore>(1 << 20);
  std::unique_ptr<XpsPackageWriter> writer;
  std::string fault;
  ASSERT_EQ(XpsPackageWriter::Create(dir + "/empty.xps", XpsFlavour::Xps, store, &writer, &fault), S_OK);
  CComPtr<IFixedDocumentSequence> seq;
  CreateDocumentSequencePart("/S.fdseq", &seq);
  CComPtr<IFixedDocument> doc;
  CreateFixedDocumentPart("/D.fdoc", &doc);
  ASSERT_EQ(writer->Add(seq), S_OK);
  ASSERT_EQ(writer->Add(doc), S_OK);
  // Each Add succeeds because pages could still follow; only Finish can tell that none did.
  EXPECT_TRUE(FAILED(writer->Finish()));
  EXPECT_NE(writer->fault().find("no pages"), std::string::npos) << writer->fault();
  // The writer puts its working file beside the target, so a missing folder is reported by Create
  // at once and not at Commit after all the work.
  EXPECT_TRUE(FAILED(XpsPackageWriter::Create(dir + "/no/such/folder/x.xps", XpsFlavour::Xps, store, &writer, &fault)));
  EXPECT_NE(fault.find("cannot create"), std::string::npos) << fault;
}

// A writer cancelled at any step before the commit fails that step and every
// later one in words, refuses to put the package in place, and leaves no file.
TEST(PackageWriter, ACancelledWriterRefusesTheCommitAndLeavesNoFile) {
  // Steps 0, 1 and 2 cancel during the parts, between the last Add and Finish, and between Finish
  // and Commit.
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step == 0 ? "while parts arrive" : step == 1 ? "before Finish" : "after Finish");
    const std::string dir = testing::ScratchDir();
    const std::string in = dir + "/in.xps";
    testing::WriteZip(in, testing::MinimalXps(2));
    auto store = std::make_shared<ContentStore>(1 << 20);
    std::unique_ptr<XpsPackageReader> reader = Open(in);
    std::unique_ptr<XpsPackageWriter> writer;
    std::string fault;
    ASSERT_EQ(XpsPackageWriter::Create(dir + "/out.xps", XpsFlavour::Xps, store, &writer, &fault), S_OK);
    JobSource source(reader.get(), store);
    PackageFault readFault;
    int parts = 0;
    HRESULT hr = source.Run(
        [&](IUnknown* part) {
          // The cancel comes before the Add of the same part, so three parts have been accepted
          // and the fourth is the one to fail. In the other steps the count is not touched.
          if (step == 0 && ++parts == 4) writer->Cancel();  // after the first parts
          return writer->Add(part);
        },
        &readFault);
    // The failure of Add travels back through the source unchanged, which lets a caller tell a
    // cancelled job from a broken one.
    EXPECT_EQ(hr, step == 0 ? E_JOB_CANCELLED : S_OK);
    if (step == 1) writer->Cancel();
    // Called even after the failed Add of step 0, to show that the writer stays cancelled for
    // later calls.
    HRESULT finished = writer->Finish();
    if (step == 2) {
      EXPECT_EQ(finished, S_OK) << writer->fault();
      // The package is complete by now and Finish has succeeded, so Commit is the last call that
      // can still refuse.
      writer->Cancel();
    } else {
      EXPECT_TRUE(FAILED(finished));
      EXPECT_EQ(writer->fault(), "the job was cancelled");
    }
    EXPECT_FALSE(writer->Commit(&fault));
    EXPECT_EQ(fault, "the job was cancelled");
    // The unfinished file is removed by the destructor, so the writer has to go before the folder
    // is listed.
    writer.reset();
    // Compares the whole listing with the single name in.xps, so a working file under any other
    // visible name fails the test as much as out.xps would.
    EXPECT_EQ(system(("test \"$(ls '" + dir + "')\" = in.xps").c_str()), 0) << "only the job is left";
  }
}

// Written pages are forgotten once their content is gone, yet their names
// are not: a long job that sends an old name again with other content is
// still refused, while a resource kept by the source and sent with each page
// is written once.
TEST(PackageWriter, LongJobsStillCatchANameClashAndWriteSharedPartsOnce) {
  const int kPages = 300;  // enough for gone parts to be dropped several times
  std::string dir = testing::ScratchDir();
  auto store = std::make_shared<ContentStore>(1 << 20);
  std::unique_ptr<XpsPackageWriter> writer;
  std::string fault;
  ASSERT_EQ(XpsPackageWriter::Create(dir + "/out.xps", XpsFlavour::Xps, store, &writer, &fault), S_OK);
  CComPtr<IFixedDocumentSequence> seq;
  CreateDocumentSequencePart("/S.fdseq", &seq);
  CComPtr<IFixedDocument> doc;
  CreateFixedDocumentPart("/D.fdoc", &doc);
  ASSERT_EQ(writer->Add(seq), S_OK);
  ASSERT_EQ(writer->Add(doc), S_OK);
  // Returns the page through a pointer because the ASSERT macros need a function returning void.
  // The content is a new object on each call, even for a number used before.
  auto makePage = [&](int number, IFixedPage** page) {
    std::string markup = testing::PageMarkup(number);
    ContentPtr content;
    ASSERT_EQ(MakeContent(store, markup.data(), markup.size(), &content), S_OK);
    ASSERT_EQ(CreateFixedPagePart(store, "/P" + std::to_string(number) + ".fpage", content, page), S_OK);
  };
  // `image` and `shared` stay alive for the whole loop, so the writer's weak reference to this
  // content does not expire and each page's copy of the part is recognised as the one already
  // written.
  ContentPtr image;
  ASSERT_EQ(MakeContent(store, "png", 3, &image), S_OK);
  CComPtr<IUnknown> shared;
  ASSERT_EQ(CreateResourcePart(store, PartKind::Image, "/Shared.png", "image/png", image, &shared), S_OK);
  for (int p = 1; p <= kPages; ++p) {
    // The page lives for one round only. Once nothing holds its content any more, the writer's
    // entry for it can be dropped while its name remains recorded.
    CComPtr<IFixedPage> page;
    makePage(p, &page);
    ASSERT_EQ(page->SetPagePart(shared), S_OK);
    ASSERT_EQ(writer->Add(page), S_OK) << p << ": " << writer->fault();
  }
  CComPtr<IFixedPage> again;
  // The markup is the same as that of the first /P1.fpage, yet it is a new content object. The
  // writer goes by the identity of the content and not by its bytes, so this counts as a different
  // part and is refused.
  makePage(1, &again);
  EXPECT_TRUE(FAILED(writer->Add(again)));
  EXPECT_NE(writer->fault().find("two different parts"), std::string::npos) << writer->fault();
}

// Parts that no filter rewrites are copied as stored, yet checked on the
// way: damage to a page, a resource or a ticket fails the job with the part
// named, and leaves no output.
TEST(PackageWriter, DamagedContentCopiedAsItIsFailsTheJobWithThePartNamed) {
  // Each damage sets one of three things and leaves the others empty: the recorded CRC-32, the
  // recorded size, or a place in the deflate data. The font really has 3000 bytes, so the recorded
  // 2999 shows that a size wrong by a single byte is caught.
  const struct {
    const char* what;
    const char* item;
    testing::ItemDamage damage;
    const char* fault;
  } cases[] = {
      {"a page's CRC-32", "Documents/1/Pages/2.fpage", {0x12345678u, {}, {}},
       "/Documents/1/Pages/2.fpage: damaged data: its CRC-32 is not the one recorded"},
      {"a page's deflate data", "Documents/1/Pages/2.fpage", {{}, {}, -20}, "/Documents/1/Pages/2.fpage: damaged data"},
      {"a page's size", "Documents/1/Pages/2.fpage", {{}, 0xFFFFFFFEu, {}},
       "/Documents/1/Pages/2.fpage: damaged data or a false size: it inflates to"},
      {"a font's deflate data", "Resources/F.ttf", {{}, {}, 2}, "/Resources/F.ttf: damaged data"},
      {"a font's size", "Resources/F.ttf", {{}, 2999u, {}}, "/Resources/F.ttf: damaged data or a false size"},
      {"a ticket's CRC-32", "Documents/1/Page_PT.xml", {0u, {}, {}}, "/Documents/1/Page_PT.xml: damaged data"},
  };
  // Page 2 is long: the reader's look at its start (its root element)
  // inflates only the beginning, so damage near the end is the copy's to find.
  std::string page = testing::PageMarkup(2);
  // "</FixedPage>" has 12 characters, so each path is inserted just before the closing tag and the
  // markup stays well formed. The 2000 paths add about 57 KB.
  for (int i = 0; i < 2000; ++i) page.insert(page.size() - 12, "<Path Data=\"M 0," + std::to_string(i) + " L 9,9\"/>");
  for (const auto& c : cases) {
    std::string dir = testing::ScratchDir();
    std::vector<ZipItem> items = Job();
    PutItem(&items, "Documents/1/Pages/2.fpage", page);
    testing::WriteZip(dir + "/in.xps", items);
    testing::DamageItem(dir + "/in.xps", c.item, c.damage);
    std::string fault;
    // The code must say that the content is bad, not merely that something failed; it may come
    // from an Add or from Finish, and Copy passes on either.
    EXPECT_EQ(Copy(dir + "/in.xps", dir + "/out.xps", nullptr, &fault), E_BAD_CONTENT) << c.what;
    EXPECT_NE(fault.find(c.fault), std::string::npos) << c.what << ": " << fault;
    struct stat st;
    EXPECT_NE(stat((dir + "/out.xps").c_str(), &st), 0) << c.what;
  }
}

// Every page goes out as well-formed markup without a DTD whose resources
// are in the package, whether it is copied as the job had it or written by
// a filter; UTF-16 pages and hyperlinks to anywhere pass, byte for byte.
TEST(PackageWriter, PagesGoOutAsWellFormedMarkupThatStaysInThePackageWhoeverWroteThem) {
  const std::string ns = "xmlns=\"http://schemas.microsoft.com/xps/2005/06\"";
  // The byte order mark for little-endian UTF-16. The loop then adds each ASCII character followed
  // by a zero byte, so '<' becomes 3C 00.
  std::string utf16 = "\xFF\xFE";
  for (char ch : "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<FixedPage " + ns +
                     " Width=\"96\" Height=\"96\" xml:lang=\"de\"><Canvas/></FixedPage>")
    if (ch) utf16 += std::string(1, ch) + '\0';
  const struct {
    const char* what;
    std::string markup;
    const char* fault;  // "" when the page is written
    bool inJob = true;  // also tried as the job's own page (the reader refuses a DTD before)
  } cases[] = {
      {"UTF-16 with a byte order mark", utf16, ""},
      {"a hyperlink", "<FixedPage " + ns + " Width=\"96\" Height=\"96\"><Path Data=\"M 0,0 L 9,9 Z\" Fill=\"#FF000000\" "
                          "FixedPage.NavigateUri=\"http://example.com/\"/></FixedPage>", ""},
      {"truncated", "<FixedPage " + ns + " Width=\"96\" Height=\"96\">\n<Canvas>",
       "/Documents/1/Pages/2.fpage: malformed XML at line 2: the markup ends inside the element Canvas"},
      {"a DTD", "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><FixedPage " + ns + ">&x;</FixedPage>",
       "/Documents/1/Pages/2.fpage: a DTD (DOCTYPE) is not allowed (at line 1)", false},
      {"a font outside the package",
       "<FixedPage " + ns + " Width=\"96\" Height=\"96\">\n<Glyphs FontUri=\"pack://file:,,,etc,passwd/x\" "
       "FontRenderingEmSize=\"9\" OriginX=\"0\" OriginY=\"9\" UnicodeString=\"a\"/></FixedPage>",
       "/Documents/1/Pages/2.fpage: FontUri \"pack://file:,,,etc,passwd/x\" at line 2 names a resource outside the package"},
  };
  for (const auto& c : cases) {
    // Each markup is tried on both ways into the package, copied from the job and written through
    // a page's stream, since a check on one of them alone would let the other through.
    for (bool rewritten : {false, true}) {
      if (!rewritten && !c.inJob) continue;
      std::string dir = testing::ScratchDir();
      std::vector<ZipItem> items = Job();
      // When the callback is to write the markup, the input keeps its ordinary page 2, so the
      // reader has nothing to object to.
      if (!rewritten) PutItem(&items, "Documents/1/Pages/2.fpage", c.markup);
      testing::WriteZip(dir + "/in.xps", items);
      auto change = [&](IUnknown* part, const std::shared_ptr<ContentStore>&) -> HRESULT {
        CComPtr<IFixedPage> page;
        CComBSTR uri;
        // The order of the tests counts: GetUri may be called only after QueryFrom has filled
        // `page`.
        if (!rewritten || FAILED(page.QueryFrom(part)) || FAILED(page->GetUri(&uri)) ||
            Utf16ToUtf8(uri.Get()) != "/Documents/1/Pages/2.fpage")
          return S_OK;
        CComPtr<IPrintWriteStream> w;
        EXPECT_EQ(page->GetWriteStream(&w), S_OK);
        w->WriteBytes(c.markup.data(), static_cast<ULONG>(c.markup.size()), nullptr);
        return w->Close();
      };
      std::string fault;
      HRESULT hr = Copy(dir + "/in.xps", dir + "/out.xps", change, &fault);
      const std::string how = std::string(c.what) + (rewritten ? ", rewritten" : ", as the job had it");
      // An empty expected text stands for a page that must pass, so its first character decides
      // which half of the checks applies.
      if (*c.fault) {
        EXPECT_EQ(hr, E_BAD_CONTENT) << how;
        EXPECT_NE(fault.find(c.fault), std::string::npos) << how << ": " << fault;
        continue;
      }
      ASSERT_EQ(hr, S_OK) << how << ": " << fault;
      auto b = Open(dir + "/out.xps");
      ASSERT_TRUE(b) << how;
      // Compared as a bool, so a mismatch prints the case's label instead of two whole markups,
      // one of which may be UTF-16.
      EXPECT_TRUE(PartText(b.get(), "/Documents/1/Pages/2.fpage") == c.markup) << how;
    }
  }
}

}  // namespace
}  // namespace xpshost
