/*
 * Drives CPipelineFilter through scripted jobs and checks what reaches the doubles around it. A
 * FilterRig supplies the provider, consumer, pipeline control and property bag, and MakeJob lists
 * the parts to hand out. CProbeFilter sits between the loop and the default hooks: it logs a hook
 * call with the counters at that moment, lets a test step in, then runs the base behaviour. A test
 * scripts the rig before running the filter, then compares the consumer's records, the control's
 * requests and the hook log. Table-driven tests build a filter per case, so the log and the
 * shutdown flag start fresh.
 */
#include "framework/pipeline_filter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/module_entry_lock.h"
#include "framework/testing/filter_rig.h"
#include "framework/xd_exception.h"

namespace {

using namespace pipeline_doubles;

// What a hook saw when it ran.
struct HookCall {
  // The hook's name, as the override passes it to Run. Tests match it by exact text, so a renamed
  // hook needs its string changed in the expectations too.
  std::string hook;
  std::u16string uri;
  // The three counters are copied on entry to the hook, before the default behaviour runs, so they
  // show what an override would see.
  ULONG pagesInDocument;
  ULONG documentCount;
  ULONG totalPages;
};

// The default filter, recording each hook call; `interfere(hook, n)` runs
// before the default behaviour of the n-th (1-based) call of a hook and may
// replace its result (S_OK keeps the default).
class CProbeFilter final : public CPipelineFilter {
 public:
  // Also the source of the call number given to interfere: clearing it restarts the numbering at
  // 1.
  std::vector<HookCall> calls;
  // May stay empty, in which case the defaults run untouched. It may also throw, and the exception
  // leaves the hook as if an override had raised it.
  std::function<HRESULT(const std::string& hook, int n)> interfere;

  std::vector<std::string> Hooks() const {
    std::vector<std::string> out;
    for (const HookCall& c : calls) out.push_back(c.hook);
    return out;
  }
  // These accessors expose the protected state as it stands when called. After a run the counters
  // still hold the last values, because they are not reset at the end of the job.
  ULONG PagesInDocument() const { return pagesInDocument; }
  ULONG DocumentCount() const { return documentCount; }
  ULONG TotalPages() const { return totalPages; }
  ULONG JobId() const { return jobId; }
  // Borrowed: the filter owns the text, so it must not be freed here or used after the filter is
  // gone.
  BSTR PrinterName() const { return printerName; }
  BSTR PrivateNamespace() const { return privateNamespace; }
  IPrintClassObjectFactory* ClassFactory() const { return printClassFactory; }
  BOOL GdiplusReady() const { return gdiplusReady; }
  INT GdiplusStatus() const { return gdiplusStatus; }
  LONG ShutdownFlag() const { return shutdownRequested.load(); }

 protected:
  HRESULT InitPrintTicketManager() override {
    // The base hook is named with its class so that the call is not virtual. A plain call would
    // land in this override again and recurse without end; the same holds for the overrides below.
    return Run("InitPrintTicketManager", nullptr, [&] { return CPipelineFilter::InitPrintTicketManager(); });
  }
  HRESULT OnPage(IFixedPage* page) override {
    return Run("OnPage", page, [&] { return CPipelineFilter::OnPage(page); });
  }
  HRESULT OnDocument(IFixedDocument* document) override {
    return Run("OnDocument", document, [&] { return CPipelineFilter::OnDocument(document); });
  }
  HRESULT OnJob(IFixedDocumentSequence* sequence) override {
    return Run("OnJob", sequence, [&] { return CPipelineFilter::OnJob(sequence); });
  }
  HRESULT OnXpsDocument(IXpsDocument* document) override {
    return Run("OnXpsDocument", document, [&] { return CPipelineFilter::OnXpsDocument(document); });
  }
  HRESULT OnJobEnd() override {
    return Run("OnJobEnd", nullptr, [&] { return CPipelineFilter::OnJobEnd(); });
  }
  HRESULT OnJobBegin() override {
    return Run("OnJobBegin", nullptr, [&] { return CPipelineFilter::OnJobBegin(); });
  }

 private:
  // The call is logged first, so a hook that is made to fail or throw still shows up in the log.
  HRESULT Run(const std::string& hook, IUnknown* part, const std::function<HRESULT()>& base) {
    calls.push_back(HookCall{hook, UriOf(part), pagesInDocument, documentCount, totalPages});
    int n = 0;
    // The call just logged is counted too, which makes n 1-based. With OnDocument, OnPage, OnPage
    // in the log, the second OnPage gets n = 2.
    for (const HookCall& c : calls) n += c.hook == hook;
    if (interfere) {
      HRESULT hr = interfere(hook, n);
      // Anything but S_OK skips the base hook, even another success code, and then the base does
      // not forward the part.
      if (hr != S_OK) return hr;
    }
    return base();
  }
};

// References an object holds right now.
ULONG ReferencesOf(IUnknown* object) {
  // Release returns the count that is left, so the pair reads it without changing it: with 3
  // references AddRef makes 4 and Release returns 3. The caller must hold a reference, or this
  // Release would be the last.
  object->AddRef();
  return object->Release();
}

CComPtr<CProbeFilter> MakeProbe() {
  CComPtr<CProbeFilter> filter;
  // The new object already counts one reference, and Attach takes that one over instead of adding
  // a second, so the filter is destroyed when the pointer lets go.
  filter.Attach(new CProbeFilter);
  return filter;
}

// The pointers are borrowed from the job. Comparing them with what was sent tests identity, so a
// copy with equal content would not pass as the forwarded part.
std::vector<IUnknown*> PartsOf(const ScriptedJob& job) {
  std::vector<IUnknown*> out;
  for (const CComPtr<IUnknown>& part : job.parts) out.push_back(part);
  return out;
}

// A class-object factory that answers only IUnknown and its own interface.
class CStubClassFactory final : public CTestObject<IPrintClassObjectFactory> {
 public:
  // The tests only look at whether the filter keeps the factory, so it makes no object.
  HRESULT GetPrintClassObject(const WCHAR* printerName, REFIID iid, void** out) override { return E_NOTIMPL; }
};

TEST(PipelineFilter, ConstructedState) {
  // Taken as a baseline, because the count belongs to the whole module and other objects may hold
  // locks. The inner block makes the filter go away before the last check, which shows the
  // destructor gives its lock back.
  LONG locksBefore = ModuleLockCount();
  {
    CComPtr<CProbeFilter> filter = MakeProbe();
    EXPECT_EQ(ModuleLockCount(), locksBefore + 1);
    ASSERT_NE(filter->PrivateNamespace(), nullptr);
    std::u16string ns(filter->PrivateNamespace());
    EXPECT_EQ(ns.substr(0, 7), u"http://");
    // Searching from index 7 skips the two slashes of the scheme and finds the one after the host.
    // Only the scheme and the path are pinned; the host is left open.
    EXPECT_EQ(ns.substr(ns.find(u'/', 7)), u"/ombra/printing/2006/11/printschemakeywords");
    EXPECT_EQ(filter->JobId(), 0u);
    EXPECT_EQ(filter->PrinterName(), nullptr);
    EXPECT_EQ(filter->AddRef(), 2u);
    EXPECT_EQ(filter->Release(), 1u);
  }
  EXPECT_EQ(ModuleLockCount(), locksBefore);
}

// A filter that replaces the part loop and draws nothing.
class CNoGraphicsFilter final : public CPipelineFilter {
 public:
  // Reaches the protected constructor, which is the way for a derived filter to opt out of GDI+.
  CNoGraphicsFilter() : CPipelineFilter(GdiplusUse::kNone) {}
  BOOL GdiplusReady() const { return gdiplusReady; }
  INT GdiplusStatus() const { return gdiplusStatus; }
};

TEST(PipelineFilter, GraphicsStartOnlyWhenAsked) {
  CComPtr<CProbeFilter> drawing = MakeProbe();
  EXPECT_TRUE(drawing->GdiplusReady());
  EXPECT_EQ(drawing->GdiplusStatus(), 0);
  CComPtr<CNoGraphicsFilter> plain;
  plain.Attach(new CNoGraphicsFilter);
  EXPECT_FALSE(plain->GdiplusReady());
  // 18 is GdiplusNotInitialized, the value the status keeps while GDI+ has not been started.
  EXPECT_EQ(plain->GdiplusStatus(), 18);
}

TEST(PipelineFilter, QueryInterfaceAnswersOnlyItsInterfaces) {
  CComPtr<CProbeFilter> filter = MakeProbe();
  struct Case {
    const IID* iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {&IID_IUnknown, S_OK},
      {&IID_IPrintPipelineFilter, S_OK},
      {&IID_IClassFactory, E_NOINTERFACE},
      {&IID_IXpsDocumentProvider, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    // Starts as a non-null value so that the null check below proves the filter cleared it on
    // refusal. Starting from null, an untouched pointer would pass as well.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(filter->QueryInterface(*c.iid, &out), c.expected);
    if (SUCCEEDED(c.expected)) {
      // Both accepted interfaces must give the same pointer, as COM requires for IUnknown at
      // least.
      EXPECT_EQ(out, static_cast<IPrintPipelineFilter*>(filter.Get()));
      // Gives back the reference a successful QueryInterface added; without it the count check at
      // the end would be too high.
      static_cast<IUnknown*>(out)->Release();
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
  EXPECT_EQ(filter->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  // 2 is the smart pointer's reference plus this one, so the queries above left none behind.
  EXPECT_EQ(filter->AddRef(), 2u);
  EXPECT_EQ(filter->Release(), 1u);
}

TEST(PartLoop, ForwardsEveryPartInOrderThroughItsHook) {
  FilterRig rig;
  // Two documents with 2 and 1 pages make seven parts: the XPS document, the sequence, document,
  // page, page, document, page.
  ScriptedJob job = MakeJob({2, 1});
  rig.Script(job);
  CComPtr<CProbeFilter> filter = MakeProbe();
  EXPECT_EQ(rig.Run(filter), S_OK);
  EXPECT_EQ(filter->Hooks(), (std::vector<std::string>{"OnJobBegin", "InitPrintTicketManager", "OnXpsDocument",
                                                       "OnJob", "OnDocument", "OnPage", "OnPage", "OnDocument",
                                                       "OnPage", "OnJobEnd"}));
  EXPECT_EQ(rig.consumer->SentParts(), PartsOf(job));
  const std::vector<ConsumerRecord>& records = rig.consumer->Records();
  ASSERT_FALSE(records.empty());
  // The close must come after the last part, so it has to be the final record and not merely be
  // present.
  EXPECT_EQ(records.back().call, ConsumerCall::CloseSender);
  EXPECT_EQ(rig.consumer->CloseCount(), 1);
  EXPECT_EQ(rig.control->FinishedCount(), 1);
  EXPECT_TRUE(rig.control->ShutdownReasons().empty());
  EXPECT_EQ(filter->JobId(), static_cast<ULONG>(FilterRig::kJobId));
  EXPECT_EQ(std::u16string(filter->PrinterName()), FilterRig::kPrinterName);
  // Every reference the loop took was given back: the job, the provider and
  // the consumer's records hold the rest.
  for (const CComPtr<CMemoryFixedPage>& page : job.pages) EXPECT_EQ(page->ReferenceCount(), 4u);
}

TEST(PartLoop, EmptyJobEndsAndFinishes) {
  // No job is scripted, so the provider has nothing to hand out. The begin, ticket and end hooks
  // still run, and the consumer is still closed.
  FilterRig rig;
  CComPtr<CProbeFilter> filter = MakeProbe();
  EXPECT_EQ(rig.Run(filter), S_OK);
  EXPECT_EQ(filter->Hooks(), (std::vector<std::string>{"OnJobBegin", "InitPrintTicketManager", "OnJobEnd"}));
  EXPECT_TRUE(rig.consumer->SentParts().empty());
  EXPECT_EQ(rig.consumer->CloseCount(), 1);
  EXPECT_EQ(rig.control->FinishedCount(), 1);
  EXPECT_TRUE(rig.control->ShutdownReasons().empty());
}

TEST(PartLoop, CountersWhileEachPageHookRuns) {
  FilterRig rig;
  ScriptedJob job = MakeJob({2, 4, 1});
  rig.Script(job);
  CComPtr<CProbeFilter> filter = MakeProbe();
  ASSERT_EQ(rig.Run(filter), S_OK);
  struct Expected {
    const char16_t* uri;
    ULONG pagesInDocument, documentCount, totalPages;
  };
  // The page count restarts with each document while the total runs on. The third page of document
  // 2 gives 3, 2, 5: two pages from document 1 plus three of its own.
  const Expected expected[] = {
      {u"/Documents/1/Pages/1.fpage", 1, 1, 1}, {u"/Documents/1/Pages/2.fpage", 2, 1, 2},
      {u"/Documents/2/Pages/1.fpage", 1, 2, 3}, {u"/Documents/2/Pages/2.fpage", 2, 2, 4},
      {u"/Documents/2/Pages/3.fpage", 3, 2, 5}, {u"/Documents/2/Pages/4.fpage", 4, 2, 6},
      {u"/Documents/3/Pages/1.fpage", 1, 3, 7},
  };
  std::vector<HookCall> pages;
  for (const HookCall& c : filter->calls)
    if (c.hook == "OnPage") pages.push_back(c);
  // Stops the test on a mismatch, since the loop below indexes both lists with the same i.
  ASSERT_EQ(pages.size(), std::size(expected));
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pages[i].uri, expected[i].uri);
    EXPECT_EQ(pages[i].pagesInDocument, expected[i].pagesInDocument);
    EXPECT_EQ(pages[i].documentCount, expected[i].documentCount);
    EXPECT_EQ(pages[i].totalPages, expected[i].totalPages);
  }
  // A document hook sees its document counted and its page count reset.
  for (const HookCall& c : filter->calls) {
    // Document 2 arrives after two pages and document 3 after four, so a reset done only after the
    // hook would show up here as 2 and 4.
    if (c.hook == "OnDocument") {
      EXPECT_EQ(c.pagesInDocument, 0u);
    }
  }
}

TEST(PartLoop, CountersStartAgainForEachRun) {
  FilterRig rig;
  ScriptedJob job = MakeJob({3});
  rig.Script(job);
  CComPtr<CProbeFilter> filter = MakeProbe();
  ASSERT_EQ(rig.Run(filter), S_OK);
  // A second rig brings its own control and consumer, so their counts belong to the second run
  // alone.
  FilterRig second;
  second.Script(MakeJob({1}));
  filter->calls.clear();
  ASSERT_EQ(second.Run(filter), S_OK);
  // Counters carried over from the first run would give 4 pages and 2 documents here.
  EXPECT_EQ(filter->TotalPages(), 1u);
  EXPECT_EQ(filter->DocumentCount(), 1u);
  EXPECT_EQ(second.control->FinishedCount(), 1);
  EXPECT_EQ(second.consumer->SentParts().size(), 4u);
}

TEST(PartLoop, WithoutGdiplusPassesEveryPartThroughAndStillCounts) {
  // GDI+ is started in the constructor, so the variable has to be set before the filter is made.
  // It is removed right after, so that filters made later in this process are not affected.
  ASSERT_EQ(setenv("XPS_GDIPLUS_FAIL", "1", 1), 0);
  CComPtr<CProbeFilter> filter = MakeProbe();
  unsetenv("XPS_GDIPLUS_FAIL");
  EXPECT_FALSE(filter->GdiplusReady());
  EXPECT_EQ(filter->GdiplusStatus(), 18);

  FilterRig rig;
  ScriptedJob job = MakeJob({1, 3});
  job.pages[1]->SetPrintTicket(MakePrintTicket(u"/Documents/2/Metadata/Page1_PT.xml", "<ticket/>"));
  rig.Script(job);
  EXPECT_EQ(rig.Run(filter), S_OK);
  // The hooks for parts are bypassed, while those that frame the job still run.
  EXPECT_EQ(filter->Hooks(), (std::vector<std::string>{"OnJobBegin", "InitPrintTicketManager", "OnJobEnd"}));
  EXPECT_EQ(rig.consumer->SentParts(), PartsOf(job));
  EXPECT_TRUE(rig.consumer->RecordsOf(ConsumerCall::GetNewEmptyPart).empty());
  EXPECT_EQ(job.pages[1]->TicketsSet(), 1);  // only the test's own
  EXPECT_EQ(rig.consumer->RecordsOf(ConsumerCall::SendFixedPage).size(), 4u);
  EXPECT_EQ(filter->TotalPages(), 4u);
  EXPECT_EQ(filter->DocumentCount(), 2u);
  // Counts the last document only: 3 of the 4 pages belong to it.
  EXPECT_EQ(filter->PagesInDocument(), 3u);
  EXPECT_EQ(rig.control->FinishedCount(), 1);
}

TEST(PartLoop, PartOfAnotherKindGoesOutAsUnknownAndIsNotCounted) {
  FilterRig rig;
  ScriptedJob job = MakeJob({2});
  auto font = MakeObject<CMemoryFont>(u"/Resources/Fonts/1.odttf", "font bytes");
  auto ticket = MakePrintTicket(u"/Metadata/Job_PT.xml", "<ticket/>");
  // Index 4 is the second page, after the XPS document, the sequence, the document and the first
  // page. The font thus lands between two pages, where a wrong count would show in the totals.
  job.parts.insert(job.parts.begin() + 4, CComPtr<IUnknown>(static_cast<IPartFont*>(font)));
  job.parts.push_back(CComPtr<IUnknown>(static_cast<IPartPrintTicket*>(ticket)));
  rig.Script(job);
  CComPtr<CProbeFilter> filter = MakeProbe();
  EXPECT_EQ(rig.Run(filter), S_OK);
  EXPECT_EQ(rig.consumer->SentParts(), PartsOf(job));
  std::vector<const ConsumerRecord*> unknown = rig.consumer->RecordsOf(ConsumerCall::SendXpsUnknown);
  ASSERT_EQ(unknown.size(), 2u);
  EXPECT_EQ(unknown[0]->uri, u"/Resources/Fonts/1.odttf");
  EXPECT_EQ(unknown[1]->uri, u"/Metadata/Job_PT.xml");
  EXPECT_EQ(filter->TotalPages(), 2u);
  EXPECT_EQ(filter->PagesInDocument(), 2u);
  EXPECT_EQ(filter->DocumentCount(), 1u);
  EXPECT_EQ(filter->Hooks(), (std::vector<std::string>{"OnJobBegin", "InitPrintTicketManager", "OnXpsDocument",
                                                       "OnJob", "OnDocument", "OnPage", "OnPage", "OnJobEnd"}));
}

// A failure anywhere ends the job: RequestShutdown once with it, FilterFinished
// once, the consumer closed once the loop has begun, the failure returned.
TEST(PartLoop, FailureEndsTheJob) {
  // A code other than the ones the filter is expected to produce itself here (E_POINTER, E_FAIL,
  // E_PENDING), so seeing it returned shows that the failure was passed on unchanged.
  constexpr HRESULT kFailure = E_ACCESSDENIED;
  struct Case {
    const char* name;
    std::function<void(FilterRig&, CProbeFilter&)> arrange;
    // The job below has eight parts: 0 XPS document, 1 sequence, 2 document, 3 and 4 pages, 5
    // document, 6 and 7 pages. A failing hook keeps its own part back, so the second OnDocument
    // fails at index 5 with five parts sent.
    size_t forwarded;  // parts that reached the consumer
    // False for the failures that come before the loop: the reader, the writer and the ticket
    // services.
    bool closed;
    bool endHookRuns;
  };
  auto failHook = [](const std::string& hook, int nth, bool raise) {
    // Captures by value, because hook, nth and raise are gone by the time the stored function
    // runs.
    return [=](FilterRig&, CProbeFilter& f) {
      f.interfere = [=](const std::string& h, int n) -> HRESULT {
        if (h != hook || n != nth) return S_OK;
        // Nothing in the probe catches this, so it escapes into the part loop. Getting the same
        // HRESULT from the run shows that the loop converts exceptions.
        if (raise) Raise(kFailure);
        return kFailure;
      };
    };
  };
  const Case cases[] = {
      {"ticket manager", failHook("InitPrintTicketManager", 1, false), 0, false, false},
      {"xps document hook", failHook("OnXpsDocument", 1, false), 0, true, false},
      {"job hook", failHook("OnJob", 1, false), 1, true, false},
      {"second document hook", failHook("OnDocument", 2, false), 5, true, false},
      {"second page hook", failHook("OnPage", 2, false), 4, true, false},
      {"page hook raises", failHook("OnPage", 2, true), 4, true, false},
      {"end hook raises", failHook("OnJobEnd", 1, true), 8, true, true},
      {"provider", [](FilterRig& r, CProbeFilter&) { r.provider->FailAt(3, kFailure); }, 3, true, false},
      {"consumer refuses the third page",
       [](FilterRig& r, CProbeFilter&) { r.consumer->FailOn(ConsumerCall::SendFixedPage, kFailure, 3); }, 6, true,
       false},
      {"reader request", [](FilterRig& r, CProbeFilter&) { r.communicator->FailReader(kFailure); }, 0, false, false},
      {"writer request", [](FilterRig& r, CProbeFilter&) { r.communicator->FailWriter(kFailure); }, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterRig rig;
    rig.Script(MakeJob({2, 2}));
    CComPtr<CProbeFilter> filter = MakeProbe();
    c.arrange(rig, *filter);
    EXPECT_EQ(rig.Run(filter), kFailure);
    // Compares the whole list, so a second request with the same code would fail too.
    EXPECT_EQ(rig.control->ShutdownReasons(), std::vector<HRESULT>{kFailure});
    EXPECT_EQ(rig.control->FinishedCount(), 1);
    EXPECT_EQ(rig.consumer->SentParts().size(), c.forwarded);
    EXPECT_EQ(rig.consumer->CloseCount(), c.closed ? 1 : 0);
    std::vector<std::string> hooks = filter->Hooks();
    EXPECT_EQ(std::count(hooks.begin(), hooks.end(), "OnJobEnd"), c.endHookRuns ? 1 : 0);
    // The dot matters: this empties the smart pointer and destroys the filter. Calling Release
    // through the arrow would drop the reference and leave the pointer to drop it once more. The
    // destructor must not send FilterFinished again.
    filter.Release();
    EXPECT_EQ(rig.control->FinishedCount(), 1);
  }
}

TEST(PartLoop, ReaderOrWriterOfTheWrongKindIsRefused) {
  FilterRig rig;
  rig.Script(MakeJob({1}));
  // The property bag stands in for a writer: it is no consumer.
  rig.communicator = MakeObject<CTestCommunicator>(static_cast<IXpsDocumentProvider*>(rig.provider),
                                                   static_cast<IPrintPipelinePropertyBag*>(rig.bag));
  CComPtr<CProbeFilter> filter = MakeProbe();
  EXPECT_EQ(rig.Run(filter), E_FAIL);
  std::vector<HRESULT> reasons = rig.control->ShutdownReasons();
  // The number of requests is left open, since both OnJobBegin and the failing StartOperation can
  // ask for a shutdown; each one has to carry E_FAIL.
  ASSERT_FALSE(reasons.empty());
  for (HRESULT reason : reasons) EXPECT_EQ(reason, E_FAIL);
  EXPECT_EQ(rig.control->FinishedCount(), 1);
  EXPECT_EQ(rig.provider->Calls(), 0);
}

TEST(PartLoop, StartWithoutInitializeIsPending) {
  CComPtr<CProbeFilter> filter = MakeProbe();
  EXPECT_EQ(filter->StartOperation(), E_PENDING);
  // The missing communicator is noticed in OnJobBegin, and its failure keeps the ticket services
  // from being opened.
  EXPECT_EQ(filter->Hooks(), std::vector<std::string>{"OnJobBegin"});
}

TEST(PartLoop, ApartmentOfTheOtherModelFailsTheJob) {
  FilterRig rig;
  rig.Script(MakeJob({1}));
  CComPtr<CProbeFilter> filter = MakeProbe();
  ASSERT_EQ(rig.Initialize(filter), S_OK);
  HRESULT result = S_OK;
  std::thread worker([&] {
    // Puts the new thread into the multithreaded apartment first. A later request for the other
    // model on that thread fails with RPC_E_CHANGED_MODE, and the job must end before the first
    // hook.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    result = filter->StartOperation();
    CoUninitialize();
  });
  // The join also makes it correct to read result here without a lock.
  worker.join();
  EXPECT_EQ(result, RPC_E_CHANGED_MODE);
  EXPECT_EQ(rig.control->ShutdownReasons(), std::vector<HRESULT>{RPC_E_CHANGED_MODE});
  EXPECT_EQ(rig.control->FinishedCount(), 1);
  EXPECT_TRUE(filter->Hooks().empty());
}

// ShutdownOperation from another thread while the loop runs: the part the
// provider hands out next is released unhandled, the consumer is closed, and
// FilterFinished goes out once; a failure after the request is not reported.
TEST(PartLoop, ShutdownFromAnotherThreadStopsBeforeTheNextPart) {
  // Job parts: 0 xps, 1 sequence, 2 document, 3 page, 4 document, 5-7 pages.
  struct Case {
    const char* name;
    size_t shutdownBefore;  // shut down when this part is about to be handed out
    int failingPageHook;    // or: shut down inside this page hook call, which then fails
    size_t forwarded;
  };
  // Shutting down ahead of index 6 leaves parts 0 to 5 forwarded, six in all. The second page hook
  // handles index 5, so only parts 0 to 4 went out before it.
  const Case cases[] = {
      {"before the first part", 0, 0, 0},
      {"before the second page of a document", 6, 0, 6},
      {"inside a page hook that then fails", 0, 2, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterRig rig;
    ScriptedJob job = MakeJob({1, 3});
    rig.Script(job);
    CComPtr<CProbeFilter> filter = MakeProbe();
    int requests = 0;
    auto shutdownFromOtherThread = [&] {
      std::thread other([&] { EXPECT_EQ(filter->ShutdownOperation(), S_OK); });
      // Waiting here means the request is complete before the loop goes on, so the outcome does
      // not depend on thread timing although the call comes from another thread.
      other.join();
      ++requests;
    };
    // Zero selects the provider route, which works because hook calls are numbered from 1.
    if (c.failingPageHook) {
      filter->interfere = [&](const std::string& hook, int n) -> HRESULT {
        if (hook != "OnPage" || n != c.failingPageHook) return S_OK;
        shutdownFromOtherThread();
        // Fails after the request was made. The run is still expected to give S_OK with no
        // shutdown reason, so this code must not surface.
        return E_ABORT;
      };
    } else {
      rig.provider->BeforeHandOut([&](size_t index) {
        if (index == c.shutdownBefore) shutdownFromOtherThread();
      });
    }
    IUnknown* next = job.parts[c.shutdownBefore];
    // Measured after scripting, so what the rig holds on the part is already included and only a
    // reference kept by the filter would change it.
    ULONG referencesBefore = ReferencesOf(next);

    EXPECT_EQ(rig.Run(filter), S_OK);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(rig.consumer->SentParts().size(), c.forwarded);
    EXPECT_EQ(rig.consumer->CloseCount(), 1);
    EXPECT_EQ(rig.control->FinishedCount(), 1);
    EXPECT_TRUE(rig.control->ShutdownReasons().empty());
    if (!c.failingPageHook) {
      // The part handed out after the request went back unhandled.
      EXPECT_EQ(rig.provider->HandedOut(), c.shutdownBefore + 1);
      EXPECT_EQ(ReferencesOf(next), referencesBefore);
      std::vector<std::string> hooks = filter->Hooks();
      // A requested shutdown is not a failure, so the end hook still runs.
      EXPECT_EQ(hooks.back(), "OnJobEnd");
    }
    filter.Release();
    EXPECT_EQ(rig.control->FinishedCount(), 1);
  }
}

TEST(Lifecycle, FilterFinishedGoesOutOncePerRun) {
  struct Case {
    const char* name;
    std::function<void(FilterRig&, CProbeFilter*)> act;
    // Counted after the filter is destroyed, so it includes a signal sent by the destructor.
    int finished;
  };
  const Case cases[] = {
      {"released without a run", [](FilterRig& r, CProbeFilter* f) { r.Initialize(f); }, 1},
      {"shutdown twice, then released",
       [](FilterRig& r, CProbeFilter* f) {
         r.Initialize(f);
         f->ShutdownOperation();
         f->ShutdownOperation();
       },
       1},
      {"shutdown before the run",
       [](FilterRig& r, CProbeFilter* f) {
         r.Initialize(f);
         f->ShutdownOperation();
         // The flag is already set when the loop starts, so no part is forwarded, and the end of
         // the run does not signal a second time.
         EXPECT_EQ(f->StartOperation(), S_OK);
         EXPECT_EQ(r.consumer->SentParts().size(), 0u);
       },
       1},
      {"initialized again after a run",
       [](FilterRig& r, CProbeFilter* f) {
         EXPECT_EQ(r.Run(f), S_OK);
         // Set by the FilterFinished at the end of the run, though nobody called
         // ShutdownOperation.
         EXPECT_EQ(f->ShutdownFlag(), 1);
         r.Initialize(f);
         // InitializeFilter clears the flag, which lets the same filter run again and signal
         // again. Here the run sends one FilterFinished and the destructor the second.
         EXPECT_EQ(f->ShutdownFlag(), 0);
       },
       2},
      {"never initialized", [](FilterRig&, CProbeFilter* f) { f->ShutdownOperation(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterRig rig;
    rig.Script(MakeJob({1}));
    CComPtr<CProbeFilter> filter = MakeProbe();
    c.act(rig, filter);
    filter.Release();
    EXPECT_EQ(rig.control->FinishedCount(), c.finished);
  }
}

TEST(InitializeFilter, NullArgumentIsRefusedAndNothingStored) {
  FilterRig rig;
  IInterFilterCommunicator* communicator = rig.communicator;
  IPrintPipelinePropertyBag* bag = rig.bag;
  IPrintPipelineManagerControl* control = rig.control;
  struct Case {
    const char* name;
    IInterFilterCommunicator* communicator;
    IPrintPipelinePropertyBag* bag;
    IPrintPipelineManagerControl* control;
  };
  const Case cases[] = {
      {"communicator", nullptr, bag, control},
      {"property bag", communicator, nullptr, control},
      {"control", communicator, bag, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<CProbeFilter> filter = MakeProbe();
    EXPECT_EQ(filter->InitializeFilter(c.communicator, c.bag, c.control), E_POINTER);
    EXPECT_EQ(filter->StartOperation(), E_PENDING);  // no communicator stored
    EXPECT_EQ(filter->PrinterName(), nullptr);
    // One rig serves all three cases, so a property read during any refused call would show here.
    EXPECT_TRUE(rig.bag->Requested().empty());
    // In the first two cases a valid control was passed, yet it must not be used: only one stored
    // by an earlier call may receive the request.
    EXPECT_TRUE(rig.control->ShutdownReasons().empty());
  }
  // With a control from an earlier call, the refusal also asks for a shutdown.
  CComPtr<CProbeFilter> filter = MakeProbe();
  ASSERT_EQ(rig.Initialize(filter), S_OK);
  EXPECT_EQ(filter->InitializeFilter(communicator, nullptr, control), E_POINTER);
  EXPECT_EQ(rig.control->ShutdownReasons(), std::vector<HRESULT>{E_POINTER});
}

TEST(InitializeFilter, ReadsTheJobProperties) {
  CComPtr<CStubClassFactory> factory = MakeObject<CStubClassFactory>();
  CComPtr<CMemoryFixedPage> notAFactory = MakeObject<CMemoryFixedPage>(u"/p.fpage", "");
  struct Case {
    const char* name;
    std::function<void(CMemoryPropertyBag&)> arrange;
    HRESULT expected;
    const char16_t* printerName;  // null: none kept
    ULONG jobId;
    bool factoryKept;
  };
  // The result follows the reading of the printer name, not its type: a missing name gives
  // E_NOTFOUND, while the number 3 reads well and gives S_OK with no name kept. A job id is
  // converted where possible, so the text 42 becomes 42 and x leaves 0.
  const Case cases[] = {
      {"all present",
       [&](CMemoryPropertyBag& b) { b.Set(u"PrintClassFactory", CComVariant(static_cast<IUnknown*>(factory.Get()))); },
       S_OK, FilterRig::kPrinterName, 7, true},
      {"no job id", [](CMemoryPropertyBag& b) { b.DeleteProperty(u"PrintJobId"); }, S_OK, FilterRig::kPrinterName, 0,
       false},
      {"no printer name", [](CMemoryPropertyBag& b) { b.DeleteProperty(u"PrinterName"); }, E_NOTFOUND, nullptr, 7,
       false},
      {"printer name that is no text", [](CMemoryPropertyBag& b) { b.Set(u"PrinterName", CComVariant(LONG(3))); },
       S_OK, nullptr, 7, false},
      {"job id as text", [](CMemoryPropertyBag& b) { b.Set(u"PrintJobId", CComVariant(u"42")); }, S_OK,
       FilterRig::kPrinterName, 42, false},
      {"job id that is no number", [](CMemoryPropertyBag& b) { b.Set(u"PrintJobId", CComVariant(u"x")); }, S_OK,
       FilterRig::kPrinterName, 0, false},
      {"factory that is none",
       [&](CMemoryPropertyBag& b) {
         b.Set(u"PrintClassFactory", CComVariant(static_cast<IUnknown*>(static_cast<IFixedPage*>(notAFactory))));
       },
       S_OK, FilterRig::kPrinterName, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilterRig rig;
    rig.Script(MakeJob({1}));
    c.arrange(*rig.bag);
    CComPtr<CProbeFilter> filter = MakeProbe();
    EXPECT_EQ(rig.Initialize(filter), c.expected);
    if (c.printerName)
      EXPECT_EQ(std::u16string(filter->PrinterName()), c.printerName);
    else
      EXPECT_EQ(filter->PrinterName(), nullptr);
    EXPECT_EQ(filter->JobId(), c.jobId);
    EXPECT_EQ(filter->ClassFactory() != nullptr, c.factoryKept);
    // The interfaces are kept whatever the properties said; without a usable
    // printer name the ticket services cannot open the printer, so the job
    // fails before its first part.
    const HRESULT started = filter->StartOperation();
    if (c.printerName) {
      EXPECT_EQ(started, S_OK);
      // One document with one page makes four parts: XPS document, sequence, document and page.
      EXPECT_EQ(rig.consumer->SentParts().size(), 4u);
    } else {
      EXPECT_TRUE(FAILED(started));
      EXPECT_TRUE(rig.consumer->SentParts().empty());
    }
  }
  // The rigs and filters of all cases are gone by now, and the table's functions capture the
  // factory by reference, so only the test's own pointer may still count.
  EXPECT_EQ(factory->ReferenceCount(), 1u);
}

}  // namespace
