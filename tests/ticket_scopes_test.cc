// A job whose sequence, documents and pages carry PrintTickets runs through
// the five filter modules in the host's pipeline. A probe filter after the
// Finisher keeps its own ticket scopes, as every filter does, and records
// what each page sees: the merge of the user's default ticket with the job,
// document and page tickets as the filters before it sent them.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/pipeline_filter.h"
#include "host/pipeline/filter_loader.h"
#include "host/pipeline/job_setup.h"
#include "host/pipeline/job_source.h"
#include "host/package/package_reader.h"
#include "host/pipeline/pipeline_config.h"
#include "host/pipeline/pipeline_manager.h"
#include "host/pipeline/property_bag.h"
#include "host/testing/zip_fixture.h"
#include "printticket/page_geometry.h"
#include "printticket/print_ticket_doc.h"

namespace {

using xpshost::testing::PutItem;
using xpshost::testing::ZipItem;

const char kRels[] =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
const char kTicketRel[] = "http://schemas.microsoft.com/xps/2005/06/printticket";

std::string TicketRels(const std::string& target) {
  return std::string(kRels) + "<Relationship Id=\"T\" Type=\"" + kTicketRel + "\" Target=\"" +
         target + "\"/></Relationships>";
}

// A ticket stating the private feature `probe` with the option `option`,
// followed by `more` settings.
std::string ProbeTicket(const std::string& probe, const std::string& option,
                        const std::string& more = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><psf:PrintTicket "
         "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
         "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:ns0000=\"http://schemas.ombra.example/ombra/printing/2006/11/printschemakeywords\" "
         "version=\"1\"><psf:Feature name=\"ns0000:" + probe + "\"><psf:Option name=\"ns0000:" +
         option + "\"/></psf:Feature>" + more + "</psf:PrintTicket>";
}

// Transverse paper: the Finisher turns the media of every ticket it sees and
// writes the turned tickets back as parts of its own.
const char kTransverse[] =
    "<psf:Property name=\"ns0000:PageMediaSizeData\"><psf:Property name=\"ns0000:TransverseMode\">"
    "<psf:Value xsi:type=\"xsd:string\">On</psf:Value></psf:Property></psf:Property>";

// Two documents: the first (three pages) with a ticket, its first and third
// page with tickets; the second (one page) without any.
std::vector<ZipItem> JobWithTickets() {
  std::vector<ZipItem> items = xpshost::testing::MinimalXps(3);
  PutItem(&items, "FixedDocumentSequence.fdseq",
          "<FixedDocumentSequence xmlns=\"http://schemas.microsoft.com/xps/2005/06\">"
          "<DocumentReference Source=\"/Documents/1/FixedDocument.fdoc\"/>"
          "<DocumentReference Source=\"/Documents/2/FixedDocument.fdoc\"/></FixedDocumentSequence>");
  PutItem(&items, "Documents/2/FixedDocument.fdoc",
          "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">"
          "<PageContent Source=\"Pages/1.fpage\"/></FixedDocument>");
  PutItem(&items, "Documents/2/Pages/1.fpage", xpshost::testing::PageMarkup(4));
  PutItem(&items, "Metadata/Job_PT.xml", ProbeTicket("ProbeJob", "J", kTransverse));
  PutItem(&items, "_rels/FixedDocumentSequence.fdseq.rels", TicketRels("/Metadata/Job_PT.xml"));
  PutItem(&items, "Documents/1/Metadata/Doc_PT.xml", ProbeTicket("ProbeDocument", "D1"));
  PutItem(&items, "Documents/1/_rels/FixedDocument.fdoc.rels",
          TicketRels("Metadata/Doc_PT.xml"));
  for (int page : {1, 3}) {
    const std::string n = std::to_string(page);
    PutItem(&items, "Documents/1/Metadata/Page" + n + "_PT.xml",
            ProbeTicket("ProbePage", "P" + n));
    PutItem(&items, "Documents/1/Pages/_rels/" + n + ".fpage.rels",
            TicketRels("../Metadata/Page" + n + "_PT.xml"));
  }
  return items;
}

// What the probe saw for one page: the options of the probe features in its
// merged ticket ("" for an absent feature) and whether the media of the
// printer's defaults is there.
struct PageView {
  std::u16string job, document, page;
  bool hasMedia = false;
  std::u16string ticketPart;  // name of the page's own PrintTicket part, "" without one
  PageGeometry geometry;      // the media of the merged ticket
};

// Keeps its ticket scopes current for every part and records each page's view.
class CProbeFilter final : public CPipelineFilter {
 public:
  std::vector<PageView> Pages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pages_;
  }

 protected:
  HRESULT OnPage(IFixedPage* page) override {
    HRESULT hr = ticketManager.UpdateFromPart(kPTPageScope, page);
    if (FAILED(hr)) return hr;
    IXMLDOMDocument2* ticket = nullptr;
    hr = ticketManager.GetTicket(kPTPageScope, &ticket);
    if (FAILED(hr)) return hr;
    PageView view;
    CPrintTicketDoc doc(u"PrintTicket", privateNamespace, ticket);
    view.job = Option(doc, u"ProbeJob");
    view.document = Option(doc, u"ProbeDocument");
    view.page = Option(doc, u"ProbePage");
    view.hasMedia = doc.HasFeature(u"PageMediaSize") == S_OK;
    hr = ReadPageGeometry(&doc, &view.geometry);
    if (FAILED(hr)) return hr;
    CComPtr<IPartPrintTicket> own;
    if (SUCCEEDED(page->GetPrintTicket(&own))) {
      CComBSTR uri;
      if (SUCCEEDED(own->GetUri(&uri)) && uri.Get()) view.ticketPart = uri.Get();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pages_.push_back(view);
    }
    return consumer->SendFixedPage(page);
  }

 private:
  static std::u16string Option(CPrintTicketDoc& doc, const WCHAR* feature) {
    CComBSTR option;
    INT isPrivate = 0;
    if (FAILED(doc.GetFeatureOption(doc.PrivatePrefix(), feature, &option, &isPrivate)))
      return u"";
    return option.Get() ? std::u16string(option.Get()) : u"";
  }

  std::mutex mutex_;
  std::vector<PageView> pages_;
};

std::string Utf8(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(TicketScopes, EveryPageSeesTheMergeOfItsScopesThroughTheFiveModules) {
  const std::string dir = xpshost::testing::ScratchDir();
  xpshost::testing::WriteZip(dir + "/job.xps", JobWithTickets());

  xpshost::PipelineConfig config;
  std::string fault;
  ASSERT_TRUE(xpshost::ParsePipelineConfig(xpshost::kDefaultPipelineXml, &config, &fault)) << fault;
  ASSERT_EQ(config.filters.size(), 5u);
  const char* build = std::getenv("XPS_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  xpshost::FilterLoader loader(std::string(build) + "/lib");

  CComPtr<CProbeFilter> probe;
  probe.Attach(new CProbeFilter());
  {
    std::vector<xpshost::PipelineFilter> chain;
    for (const xpshost::FilterConfig& f : config.filters) {
      if (f.name == "piperip") chain.push_back({"probe", probe.Get(), false});
      xpshost::PipelineFilter p{f.name, nullptr, f.output == xpshost::FilterData::Stream};
      ASSERT_EQ(loader.Create(f, &p.filter, &fault), S_OK) << fault;
      chain.push_back(p);
    }
    CComPtr<IPrintPipelinePropertyBag> bag;
    ASSERT_EQ(xpshost::CreatePropertyBag(&bag), S_OK);
    xpshost::JobSetup setup;
    xpshost::JobSettings settings;
    settings.printerName = "ticket-scopes";
    settings.document = "job.xps";
    settings.owner = "tester";
    settings.driverFolder = std::string(build) + "/lib";
    settings.overrides.push_back({"EncDllName64", CComVariant(u"enctrace.so")});
    ASSERT_TRUE(setup.Prepare(settings, config, bag, &fault)) << fault;

    std::unique_ptr<xpshost::XpsPackageReader> reader;
    xpshost::PackageFault readFault;
    ASSERT_EQ(xpshost::XpsPackageReader::Open(dir + "/job.xps", &reader, &readFault), S_OK)
        << readFault.Describe();
    auto store = std::make_shared<xpshost::ContentStore>(16u << 20);
    xpshost::PipelineOptions options;
    options.output = dir + "/out.bin";
    options.flavour = reader->structure().flavour;
    xpshost::PipelineManager manager(std::move(chain), bag, store, options);
    xpshost::JobSource source(reader.get(), store);
    xpshost::JobOutcome outcome =
        manager.Run([&](const std::function<HRESULT(IUnknown*)>& send, xpshost::PackageFault* f) {
          return source.Run(send, f);
        });
    ASSERT_TRUE(outcome.ok()) << outcome.what << ": " << outcome.detail;
  }

  // The Finisher turned the transverse paper in every ticket and wrote the
  // tickets back: the probe merged those parts (a part that is no valid
  // PrintTicket would have failed the job above) and sees the turned media.
  const std::vector<PageView> pages = probe->Pages();
  ASSERT_EQ(pages.size(), 4u);
  const struct {
    const char16_t *job, *document, *page;
    bool ownTicket;
  } expected[] = {{u"J", u"D1", u"P1", true},
                  {u"J", u"D1", u"", false},
                  {u"J", u"D1", u"P3", true},
                  {u"J", u"", u"", false}};
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    EXPECT_EQ(Utf8(pages[i].job), Utf8(expected[i].job));
    EXPECT_EQ(Utf8(pages[i].document), Utf8(expected[i].document));
    EXPECT_EQ(Utf8(pages[i].page), Utf8(expected[i].page));
    EXPECT_TRUE(pages[i].hasMedia) << "the user's defaults are the base of every merge";
    if (expected[i].ownTicket)
      EXPECT_EQ(Utf8(pages[i].ticketPart).rfind("/PT_FI_", 0), 0u) << Utf8(pages[i].ticketPart);
    else
      EXPECT_EQ(Utf8(pages[i].ticketPart), "");
    EXPECT_EQ(pages[i].geometry.width, 279400) << "Letter turned for transverse feed";
    EXPECT_EQ(pages[i].geometry.height, 215900);
    EXPECT_EQ(pages[i].geometry.orientation, kOrientationPortrait);
  }
}

}  // namespace
