/*
 * Runs whole print jobs through PipelineManager and checks the outcome, what the test filters saw
 * and which files are left on disk. Fixture writes a small package into a scratch directory and
 * opens it; its Run wraps the TestFilter objects into a chain, lets a JobSource feed the job and
 * returns the JobOutcome when it is over. The tests steer a job through filter hooks and
 * PipelineOptions, so whatever a hook captures by reference must outlive Run. A test that swaps
 * the fixture's store or reader does so before Run, which picks up both when it is called.
 */
#include "host/pipeline/pipeline_manager.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <thread>

#include "host/pipeline/job_source.h"
#include "host/pipeline/property_bag.h"
#include "host/testing/test_filter.h"
#include "host/testing/zip_fixture.h"
#include "host/pipeline/utf.h"

namespace xpshost {
namespace {

using testing::FilesIn;
using testing::MarkupOf;
using testing::NameOf;
using testing::TestFilter;

// Any stat failure counts as absent, not just a missing file.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A job of `pages` pages on disk, its reader, and a run through `filters`.
struct Fixture {
  std::string dir = testing::ScratchDir();
  // The source and the manager share this store; the memory tests put one with another budget in
  // its place before Run.
  std::shared_ptr<ContentStore> store = std::make_shared<ContentStore>(8 << 20);
  std::unique_ptr<XpsPackageReader> reader;
  CComPtr<IPrintPipelinePropertyBag> bag;

  // A job that does not open or a bag that cannot be made ends the test
  // (gtest reports the exception): every run would fail after it.
  explicit Fixture(int pages, std::vector<testing::ZipItem> items = {}) {
    // Items that are passed in win over the page count, which is then not looked at.
    if (items.empty()) items = testing::MinimalXps(pages);
    testing::WriteZip(dir + "/in.xps", items);
    PackageFault fault;
    if (FAILED(XpsPackageReader::Open(dir + "/in.xps", &reader, &fault)))
      throw std::runtime_error("the test job does not open: " + fault.Describe());
    if (FAILED(CreatePropertyBag(&bag))) throw std::runtime_error("no property bag");
    CComVariant name(u"test printer");
    bag->AddProperty(u"PrinterName", &name);
  }

  // Filters are named f1, f2 and so on by position, and one whose index lies past the end of
  // stream gets false there. The options are a copy, so the default output path never reaches the
  // caller. The manager pointer leads to a local of this function: it is set before the job starts
  // and dangles once Run returns, so only hooks and threads active during the job may use it.
  JobOutcome Run(std::vector<CComPtr<TestFilter>> filters, PipelineOptions options = {},
                 PipelineManager** manager = nullptr, std::vector<bool> stream = {}) {
    std::vector<PipelineFilter> chain;
    for (size_t i = 0; i < filters.size(); ++i)
      chain.push_back({"f" + std::to_string(i + 1), CComPtr<IPrintPipelineFilter>(filters[i].Get()),
                       i < stream.size() && stream[i]});
    if (options.output.empty()) options.output = dir + "/out.xps";
    PipelineManager m(std::move(chain), bag, store, options);
    if (manager) *manager = &m;
    JobSource source(reader.get(), store);
    return m.Run([&](const std::function<HRESULT(IUnknown*)>& send, PackageFault* fault) {
      return source.Run(send, fault);
    });
  }
};

// Filters without a hook just forward, so all three must see the same six parts in the same order:
// package, sequence, document, then the pages. One finish and no shutdown request per filter is
// the mark of a normal end.
TEST(PipelineManager, PartsFlowInOrderThroughEveryFilter) {
  Fixture f(3);
  auto a = TestFilter::Make(), b = TestFilter::Make(), c = TestFilter::Make();
  JobOutcome out = f.Run({a, b, c});
  ASSERT_TRUE(out.ok()) << out.what << ": " << out.detail;
  EXPECT_EQ(out.pages, 3u);
  std::vector<std::string> expected = {"xps", "seq:/FixedDocumentSequence.fdseq", "doc:/Documents/1/FixedDocument.fdoc",
                                       "page:/Documents/1/Pages/1.fpage", "page:/Documents/1/Pages/2.fpage",
                                       "page:/Documents/1/Pages/3.fpage"};
  for (auto* filter : {a.Get(), b.Get(), c.Get()}) {
    EXPECT_EQ(filter->seen(), expected);
    EXPECT_EQ(filter->finishedCalls(), 1);
    EXPECT_EQ(filter->shutdownCalls(), 0);
    EXPECT_EQ(filter->startResult(), S_OK);
  }
  std::unique_ptr<XpsPackageReader> back;
  PackageFault fault;
  ASSERT_EQ(XpsPackageReader::Open(f.dir + "/out.xps", &back, &fault), S_OK) << fault.Describe();
  EXPECT_EQ(back->structure().pageCount, 3u);
  // The bag's progress object is there during the job only.
  CComVariant v;
  EXPECT_EQ(f.bag->GetProperty(u"ProgressReport", &v), E_NOTFOUND);
}

TEST(PipelineManager, TheNextFilterSeesWhatTheLastOneChanged) {
  Fixture f(2);
  auto changer = TestFilter::Make([](TestFilter& self, IUnknown* part) -> HRESULT {
    CComPtr<IFixedPage> page;
    if (SUCCEEDED(page.QueryFrom(part))) {
      HRESULT hr = testing::SetMarkup(page, "<!--changed-->" + MarkupOf(page));
      if (FAILED(hr)) return hr;
      CComPtr<IPartPrintTicket> ticket;
      CComPtr<IPrintWriteStream> w;
      // Index 19 of a name such as /Documents/1/Pages/2.fpage is the page digit, here giving
      // /PT_2.xml. That works for one-digit page numbers only, which two pages respect.
      std::u16string name = u"/PT_" + Utf8ToUtf16(NameOf(part).substr(19, 1)) + u".xml";
      hr = self.consumer()->GetNewEmptyPart(name.c_str(), IID_IPartPrintTicket,
                                            reinterpret_cast<void**>(&ticket), &w);
      if (FAILED(hr)) return hr;
      w->WriteBytes("<t/>", 4, nullptr);
      w->Close();
      page->SetPrintTicket(ticket);
    }
    return self.Forward(part);
  });
  std::vector<std::string> observed;
  auto observer = TestFilter::Make([&](TestFilter& self, IUnknown* part) -> HRESULT {
    CComPtr<IFixedPage> page;
    CComPtr<IPartPrintTicket> ticket;
    if (SUCCEEDED(page.QueryFrom(part)) && SUCCEEDED(page->GetPrintTicket(&ticket)))
      observed.push_back(MarkupOf(page).substr(0, 14) + " " + NameOf(ticket));
    return self.Forward(part);
  });
  JobOutcome out = f.Run({changer, observer});
  ASSERT_TRUE(out.ok()) << out.what << ": " << out.detail;
  EXPECT_EQ(observed, (std::vector<std::string>{"<!--changed--> /PT_1.xml", "<!--changed--> /PT_2.xml"}));
}

// One way for the middle filter to end a job badly. A new filter is made for each job; message
// must equal the outcome's text, while detail only has to occur in it.
struct Failure {
  const char* what;
  std::function<CComPtr<TestFilter>()> make;
  const char* message;
  const char* detail;
};

// The failing filter sits between two that only forward, so the stop has to reach both its
// neighbours. The hook's return value makes the case: a failure has StartOperation call
// RequestShutdown, S_FALSE has it leave its loop with success, and the last case fails in the end
// hook, after all parts have passed.
TEST(PipelineManager, AFailingFilterEndsTheJobAndEveryFilterStops) {
  const Failure cases[] = {
      {"RequestShutdown with a failure",
       [] {
         return TestFilter::Make([](TestFilter& self, IUnknown* part) -> HRESULT {
           if (NameOf(part) == "/Documents/1/Pages/3.fpage") return E_INVALIDARG;
           return self.Forward(part);
         });
       },
       "the filter f2 failed", "/Documents/1/Pages/3.fpage: E_INVALIDARG"},
      {"stops reading early and reports success",
       [] {
         return TestFilter::Make([](TestFilter& self, IUnknown* part) -> HRESULT {
           if (NameOf(part) == "/Documents/1/Pages/2.fpage") return S_FALSE;
           return self.Forward(part);
         });
       },
       "the filter f2 stopped before the end of the job", "/Documents/1/Pages/2.fpage"},
      {"fails at the end of the job",
       [] { return TestFilter::Make(nullptr, [](TestFilter&) { return E_OUTOFMEMORY; }); },
       "the filter f2 failed", "E_OUTOFMEMORY"},
  };
  for (const Failure& c : cases) {
    // With forty pages most of the job is still to come when f2 gives up at page 2 or 3.
    Fixture f(40);
    auto a = TestFilter::Make(), b = c.make(), d = TestFilter::Make();
    JobOutcome out = f.Run({a, b, d});
    EXPECT_FALSE(out.ok()) << c.what;
    EXPECT_EQ(out.what, c.message) << c.what;
    EXPECT_NE(out.detail.find(c.detail), std::string::npos) << c.what << ": " << out.detail;
    EXPECT_FALSE(Exists(f.dir + "/out.xps")) << c.what;
    for (auto* filter : {a.Get(), b.Get(), d.Get()}) {
      EXPECT_NE(filter->startResult(), E_PENDING) << c.what;  // every StartOperation returned
      // A filter gets to Finish both from a shutdown request and from its own end, and must still
      // report only once.
      EXPECT_EQ(filter->finishedCalls(), 1) << c.what;
    }
    EXPECT_GE(a->shutdownCalls(), 1) << c.what;
  }
}

TEST(PipelineManager, CancellingStopsABlockedJobCleanly) {
  Fixture f(50);
  std::mutex m;
  std::condition_variable cv;
  bool firstPage = false;
  // f1 waits on each page until asked to shut down; f2 and the source block on full queues.
  auto slow = TestFilter::Make([&](TestFilter& self, IUnknown* part) -> HRESULT {
    CComPtr<IFixedPage> page;
    if (SUCCEEDED(page.QueryFrom(part))) {
      {
        // The flag changes under the mutex that the waiting thread holds while it tests the flag,
        // so the wake-up cannot be lost.
        std::lock_guard<std::mutex> lock(m);
        firstPage = true;
      }
      cv.notify_all();
      while (!self.shutdownRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return self.Forward(part);
  });
  auto next = TestFilter::Make();
  PipelineManager* manager = nullptr;
  std::thread canceller([&] {
    std::unique_lock<std::mutex> lock(m);
    // A page has reached f1 when this wait ends, and Run stores the manager pointer before it
    // starts the job, so the pointer is set by then. f1 holds its page until it is asked to shut
    // down, which keeps the job, and with it the manager, alive up to the call of Cancel.
    cv.wait(lock, [&] { return firstPage; });
    while (!manager) std::this_thread::yield();
    manager->Cancel();
  });
  PipelineOptions options;
  // Fifty pages cannot fit into queues of two, so the parts pile up behind f1.
  options.queueCapacity = 2;
  JobOutcome out = f.Run({slow, next}, options, &manager);
  canceller.join();
  EXPECT_EQ(out.hr, HRESULT_FROM_WIN32(ERROR_CANCELLED));
  EXPECT_EQ(out.what, "the job was cancelled");
  EXPECT_EQ(slow->shutdownCalls(), 1);
  EXPECT_EQ(next->shutdownCalls(), 1);
  EXPECT_EQ(slow->startResult(), S_OK);  // failures after a shutdown are not reported
  EXPECT_FALSE(Exists(f.dir + "/out.xps"));
}

// Every filter has ended and the output is still being finished, or is
// complete and about to be put in place: a cancel there fails the job and
// leaves no output (package or printer data).
TEST(PipelineManager, ACancelBeforeTheCommitLeavesNoOutput) {
  const struct {
    const char* at;
    bool printerData;
    bool stages;
  } cases[] = {
      {"written", false, false}, {"committing", false, false}, {"written", true, false},
      {"committing", true, false}, {"written", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.at) + (c.printerData ? ", printer data" : "") + (c.stages ? ", stages" : ""));
    Fixture f(3);
    const std::string out = f.dir + "/out";
    // The output gets a directory of its own, so that the listing at the end does not include
    // in.xps.
    ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
    // Takes part in the printer data cases only. It drops whatever is not a page, since a filter
    // that writes a stream has no consumer to forward to.
    auto rip = TestFilter::Make([](TestFilter& self, IUnknown* part) -> HRESULT {
      CComPtr<IFixedPage> page;
      if (FAILED(page.QueryFrom(part))) return S_OK;
      return self.stream()->WriteBytes("page\n", 5, nullptr);
    });
    PipelineManager* manager = nullptr;
    PipelineOptions options;
    options.output = out + (c.printerData ? "/out.prn" : "/out.xps");
    if (c.stages) options.stagesDir = out;
    // The hook runs during the job itself, so the cancel comes at an exact point and not from a
    // racing thread. The manager pointer is captured by reference and still null here; Run fills
    // it in before the job starts.
    options.reached = [&](const char* point) {
      if (std::strcmp(point, c.at) == 0) manager->Cancel("at " + std::string(point));
    };
    JobOutcome outcome = c.printerData ? f.Run({TestFilter::Make(), rip}, options, &manager, {false, true})
                                       : f.Run({TestFilter::Make()}, options, &manager);
    EXPECT_EQ(outcome.hr, HRESULT_FROM_WIN32(ERROR_CANCELLED));
    EXPECT_EQ(outcome.what, "the job was cancelled");
    EXPECT_EQ(outcome.detail, "at " + std::string(c.at));
    // A stage finished before the cancel is kept, as after any failure.
    EXPECT_EQ(FilesIn(out), c.stages ? std::vector<std::string>{"1-f1.xps"} : std::vector<std::string>{});
  }
}

// The last filter's printer data goes to the file on the sink's thread, in
// buffers: pieces of any size arrive whole and in order, written with
// WriteBytes, put into the buffer the stream lends (IPrintWriteStreamRoom)
// or both by turns, and a write that fails (the file size limit here) fails
// the job in words, with no output. The room takes no more than it gave.
TEST(PipelineManager, PrinterDataReachesTheFileWholeInOrderOrFailsTheJob) {
  std::string expected;
  // 4,718,599 bytes of the letters a to w: a, h, o, v, f and so on. The step 7 has no common
  // factor with 23, so the pattern repeats only every 23 bytes, and a lost, doubled or swapped
  // piece shows unless it shifts the data by a multiple of that.
  for (size_t i = 0; i < 3 * (3 << 19) + 7; ++i) expected.push_back(static_cast<char>('a' + i * 7 % 23));
  enum Way { kWriteBytes, kRoom, kByTurns };
  for (Way way : {kWriteBytes, kRoom, kByTurns})
  for (bool limited : {false, true}) {
    SCOPED_TRACE(std::string(way == kWriteBytes ? "WriteBytes" : way == kRoom ? "room" : "by turns") +
                 (limited ? ", file size limit" : ", no limit"));
    Fixture f(3);
    size_t at = 0;
    auto rip = TestFilter::Make([&](TestFilter& self, IUnknown* part) -> HRESULT {
      CComPtr<IFixedPage> page;
      if (FAILED(page.QueryFrom(part))) return S_OK;
      CComPtr<IPrintWriteStreamRoom> room;
      if (way != kWriteBytes && FAILED(room.QueryFrom(self.stream()))) return E_NOINTERFACE;
      // A third of the data per page, in pieces of odd sizes.
      const size_t end = std::min(expected.size(), at + expected.size() / 3 + 7);
      bool turn = false;
      // Sizes run 1, 4, 13, 40, 121 and so on, wrap around at 200,003 and start over at 1 on each
      // page. When the ways alternate, the first piece goes through the room and the second
      // through WriteBytes.
      for (size_t piece = 1; at < end; piece = piece * 3 % 200003 + 1, turn = !turn) {
        size_t n = std::min(piece, end - at);
        if (way == kWriteBytes || (way == kByTurns && turn)) {
          HRESULT hr = self.stream()->WriteBytes(expected.data() + at, static_cast<ULONG>(n), nullptr);
          if (FAILED(hr)) return hr;
        } else {
          BYTE* bytes = nullptr;
          ULONG size = 0;
          HRESULT hr = room->GetWriteRoom(&bytes, &size);
          if (FAILED(hr)) return hr;
          if (!bytes || size == 0) return E_FAIL;
          // One byte more than was lent must be refused, and the refusal must leave the room
          // usable, because the real commit for the same buffer follows.
          if (room->CommitWrite(size + 1) != E_INVALIDARG) return E_FAIL;
          // The room may be smaller than the piece. What does not fit is not lost: the position
          // moves on by the shortened n, and the next round continues from there.
          n = std::min<size_t>(n, size);
          std::memcpy(bytes, expected.data() + at, n);
          hr = room->CommitWrite(static_cast<ULONG>(n));
          if (FAILED(hr)) return hr;
        }
        at += n;
      }
      return S_OK;
    });
    PipelineOptions options;
    options.output = f.dir + "/out.prn";
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    // Going over the file size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored the write returns an error instead, and that error is what the job has to
    // report.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    if (limited) {
      rlimit small = before;
      // 1,048,576 bytes, less than the first page alone writes. Only the soft limit is lowered, so
      // the old value can be put back without special rights. The fixture has already written its
      // package by now.
      small.rlim_cur = 1 << 20;
      setrlimit(RLIMIT_FSIZE, &small);
    }
    JobOutcome out = f.Run({TestFilter::Make(), rip}, options, nullptr, {false, true});
    // The limit and the handler belong to the whole process, so both are restored before any
    // assertion can leave the test and before other files are written.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, oldHandler);
    if (!limited) {
      ASSERT_TRUE(out.ok()) << out.what << ": " << out.detail;
      EXPECT_EQ(testing::ReadFile(f.dir + "/out.prn"), expected);
    } else {
      EXPECT_TRUE(FAILED(out.hr));
      EXPECT_EQ(out.what, "the output cannot be written");
      EXPECT_NE(out.detail.find(f.dir + "/out.prn: cannot write the output file: File too large"), std::string::npos) << out.detail;
      // The listing also rules out a partly written file under another name.
      EXPECT_EQ(FilesIn(f.dir), std::vector<std::string>{"in.xps"});
    }
  }
}

// Thread k of the job cannot be started (as std::thread fails when the
// process has no address space left for a stack): the job fails in words,
// the threads started before it end and are joined, and no output is left.
TEST(PipelineManager, AThreadThatCannotStartFailsTheJobAndLeavesNothing) {
  // Start order: the source, the filters, the stage writers, the sink.
  const char* roles[] = {"reading the job", "the filter f1", "the filter f2", "the stage package",
                         "the stage package", "writing the output"};
  // The number k is the index of the thread that fails: 0 means that nothing runs at all, 5 that
  // everything but the sink is already running.
  for (size_t k = 0; k < 6; ++k) {
    SCOPED_TRACE(roles[k]);
    Fixture f(30);
    std::string stages = f.dir + "/stages";
    ASSERT_EQ(mkdir(stages.c_str(), 0777), 0);
    PipelineOptions options;
    // Thirty pages do not fit into queues of two, so threads that did start may be waiting on a
    // queue when a later start fails, and must be woken before they can be joined.
    options.queueCapacity = 2;
    options.stagesDir = stages;
    size_t started = 0;
    options.startThread = [&](std::function<void()> body) {
      // Only successful starts are counted, so the count is also the index of the next thread. The
      // error is the one std::thread throws when the system is short of resources, and its text is
      // looked for in the detail below.
      if (started == k) throw std::system_error(EAGAIN, std::generic_category(), "thread");
      ++started;
      return std::thread(std::move(body));
    };
    auto a = TestFilter::Make(), b = TestFilter::Make();
    JobOutcome out = f.Run({a, b}, options);
    EXPECT_EQ(out.hr, E_OUTOFMEMORY);
    EXPECT_EQ(out.what, "the pipeline cannot start");
    EXPECT_NE(out.detail.find(std::string("no thread can be started for ") + roles[k]), std::string::npos)
        << out.detail;
    EXPECT_NE(out.detail.find("Resource temporarily unavailable"), std::string::npos) << out.detail;
    EXPECT_EQ(started, k) << "no thread is started after the one that could not be";
    // The stages directory is the test's own and stays; it has to be empty, as the next check
    // shows.
    EXPECT_EQ(FilesIn(f.dir), (std::vector<std::string>{"in.xps", "stages"}));
    EXPECT_EQ(FilesIn(stages), std::vector<std::string>{});
    for (size_t i = 0; i < 2; ++i) {
      TestFilter* filter = i == 0 ? a.Get() : b.Get();
      // Filter i is thread i + 1: a started one has returned, the others never ran.
      EXPECT_EQ(filter->startResult() != E_PENDING, k > i + 1) << "f" << i + 1;
      // The request goes to both filters, including one whose thread never ran.
      EXPECT_EQ(filter->shutdownCalls(), 1) << "f" << i + 1;
    }
  }
}

TEST(PipelineManager, ReadingFailuresNameThePart) {
  std::vector<testing::ZipItem> items = testing::MinimalXps(2);
  // Stored without compression, so that the page's text can be found and changed in the raw bytes
  // of the file.
  for (auto& i : items) i.store = true;
  Fixture f(2, items);
  // Damage the second page's bytes after the structure was checked.
  std::string bytes = testing::ReadFile(f.dir + "/in.xps");
  // The last match is taken because the second page's markup comes after the first's. Replacing
  // one byte keeps the length, so the offsets in the zip stay valid.
  size_t at = bytes.rfind("M 10,10");
  bytes[at] = 'X';
  testing::WriteFile(f.dir + "/in.xps", bytes);
  PackageFault fault;
  // Opening still succeeds, since the damage is inside a page and not in the structure. The new
  // reader replaces the fixture's, so the failure has to come up while the job runs.
  ASSERT_EQ(XpsPackageReader::Open(f.dir + "/in.xps", &f.reader, &fault), S_OK);
  JobOutcome out = f.Run({TestFilter::Make()});
  EXPECT_FALSE(out.ok());
  EXPECT_EQ(out.what, "the job cannot be read");
  EXPECT_NE(out.detail.find("/Documents/1/Pages/2.fpage"), std::string::npos) << out.detail;
}

// The stream flag is set for the second filter only. That filter gets the same parts as any other
// but writes a line of text for each page, and drops the package, sequence and document.
TEST(PipelineManager, TheLastFilterMayWritePrinterData) {
  Fixture f(3);
  auto rip = TestFilter::Make([](TestFilter& self, IUnknown* part) -> HRESULT {
    std::string line = NameOf(part) + "\n";
    CComPtr<IFixedPage> page;
    if (FAILED(page.QueryFrom(part))) return S_OK;
    return self.stream()->WriteBytes(line.data(), static_cast<ULONG>(line.size()), nullptr);
  });
  PipelineOptions options;
  options.output = f.dir + "/out.prn";
  JobOutcome out = f.Run({TestFilter::Make(), rip}, options, nullptr, {false, true});
  ASSERT_TRUE(out.ok()) << out.what << ": " << out.detail;
  EXPECT_EQ(testing::ReadFile(f.dir + "/out.prn"),
            "/Documents/1/Pages/1.fpage\n/Documents/1/Pages/2.fpage\n/Documents/1/Pages/3.fpage\n");
  // Pages are counted although the last filter sends none on.
  EXPECT_EQ(out.pages, 3u);
}

TEST(PipelineManager, StagesKeepThePackageAfterEveryFilter) {
  Fixture f(2);
  auto marker = TestFilter::Make([](TestFilter& self, IUnknown* part) -> HRESULT {
    CComPtr<IFixedPage> page;
    if (SUCCEEDED(page.QueryFrom(part))) testing::SetMarkup(page, "<!--b-->" + MarkupOf(page));
    return self.Forward(part);
  });
  PipelineOptions options;
  options.stagesDir = f.dir;
  JobOutcome out = f.Run({TestFilter::Make(), marker}, options);
  ASSERT_TRUE(out.ok()) << out.what << ": " << out.detail;
  std::string first, second;
  // A stage file is named after the filter's position and its name, so these are the packages as
  // they left f1 and f2.
  for (const char* stage : {"/1-f1.xps", "/2-f2.xps"}) {
    std::unique_ptr<XpsPackageReader> r;
    PackageFault fault;
    ASSERT_EQ(XpsPackageReader::Open(f.dir + stage, &r, &fault), S_OK) << stage << fault.Describe();
    auto store = std::make_shared<ContentStore>(1 << 20);
    ContentPtr c;
    ASSERT_EQ(r->ReadPart("/Documents/1/Pages/1.fpage", store, &c, &fault), S_OK);
    // Character 1 of the name, just after the slash, is the position digit that picks the string
    // to fill.
    ASSERT_EQ(ReadWholeContent(c, 1 << 20, stage[1] == '1' ? &first : &second), S_OK);
  }
  // The first stage must hold the page as it was before f2 rewrote it, even though both filters
  // handled the same job.
  EXPECT_EQ(first, testing::PageMarkup(1));
  EXPECT_EQ(second, "<!--b-->" + testing::PageMarkup(1));
}

TEST(PipelineManager, MemoryStaysWithinTheBudgetWhenAFilterHoldsTheWholeJob) {
  const int kPages = 120;
  std::vector<testing::ZipItem> items = testing::MinimalXps(kPages);
  // Every page part grows by 100,007 bytes, about 12 MB over 120 pages, while the store set below
  // may keep 1 MiB in memory. Holding the whole job is then possible only by spilling to disk.
  for (auto& i : items)
    if (i.name.find("/Pages/") != std::string::npos)
      i.data.insert(i.data.find("</FixedPage>"), "<!--" + std::string(100000, 'x') + "-->");
  Fixture f(kPages, items);
  // Replaced before Run, so that the source and the manager both work with the small budget.
  f.store = std::make_shared<ContentStore>(1 << 20);
  // Holds every page to the end, as a booklet does, rewriting each.
  std::vector<CComPtr<IFixedPage>> held;
  auto holder = TestFilter::Make(
      [&](TestFilter& self, IUnknown* part) -> HRESULT {
        CComPtr<IFixedPage> page;
        if (FAILED(page.QueryFrom(part))) return self.Forward(part);
        // The added space makes each page new content written by the filter, so the budget is
        // tested on rewritten pages and not only on those read from the package.
        HRESULT hr = testing::SetMarkup(page, MarkupOf(page) + " ");
        held.push_back(page);
        return hr;
      },
      [&](TestFilter& self) -> HRESULT {
        // Pages go out last to first. Nothing was sent on while they came in, so all 120 are held
        // when this starts.
        for (auto it = held.rbegin(); it != held.rend(); ++it) {
          HRESULT hr = self.consumer()->SendFixedPage(*it);
          if (FAILED(hr)) return hr;
        }
        held.clear();
        return S_OK;
      });
  JobOutcome out = f.Run({holder});
  ASSERT_TRUE(out.ok()) << out.what << ": " << out.detail;
  EXPECT_EQ(out.pages, static_cast<size_t>(kPages));
  EXPECT_LE(f.store->peakMemory(), f.store->memoryBudget());
  // At least half of the padding, 6,000,000 bytes, must have gone to disk. This shows that the
  // peak stayed low through spilling.
  EXPECT_GT(f.store->bytesSpilled(), static_cast<uint64_t>(kPages) * 100000 / 2);
  std::unique_ptr<XpsPackageReader> back;
  PackageFault fault;
  ASSERT_EQ(XpsPackageReader::Open(f.dir + "/out.xps", &back, &fault), S_OK) << fault.Describe();
  // The reversed order must survive into the package, so the first page written is number 120.
  EXPECT_EQ(back->structure().documents[0].pages[0].name,
            "/Documents/1/Pages/" + std::to_string(kPages) + ".fpage");
}

// Content held in memory depends on the pages in flight (the queues and
// the filters), not on the length of the job: a job ten times as long,
// every page with an image of its own, holds no more. The budget holds the
// whole job's content, so none spills and anything kept past its page shows.
TEST(PipelineManager, ContentHeldStaysBoundedByThePagesInFlight) {
  const size_t kImage = 20000;
  const size_t kCapacity = 2;
  // Both lengths are held to the same bound, which is what shows that memory does not grow with
  // the job.
  for (int pages : {30, 300}) {
    SCOPED_TRACE(pages);
    Fixture f(pages, testing::ImagePerPageXps(pages, kImage));
    // 64 MiB is far above the 6,000,000 bytes of images in the long job, so the budget itself
    // never pushes content out and the peak shows what was really held.
    f.store = std::make_shared<ContentStore>(64 << 20);
    PipelineOptions options;
    options.queueCapacity = kCapacity;
    JobOutcome out = f.Run({TestFilter::Make(), TestFilter::Make()}, options);
    ASSERT_TRUE(out.ok()) << out.what << ": " << out.detail;
    EXPECT_EQ(out.pages, static_cast<size_t>(pages));
    // Three queues full, a page in each filter, one being made, one being written.
    const size_t inFlight = 3 * kCapacity + 2 + 2;
    // Ten pages of at most 21,000 bytes make 210,000. The images of even the short job come to
    // 600,000, so keeping them all would fail here. The extra 1,000 is room for the page's other
    // content.
    EXPECT_LE(f.store->peakMemory(), inFlight * (kImage + 1000));
    std::unique_ptr<XpsPackageReader> back;
    PackageFault fault;
    ASSERT_EQ(XpsPackageReader::Open(f.dir + "/out.xps", &back, &fault), S_OK) << fault.Describe();
    const std::vector<PageEntry>& written = back->structure().documents[0].pages;
    ASSERT_EQ(written.size(), static_cast<size_t>(pages));
    // The first and last pages must still refer to their own images: /Resources/1.png and, in the
    // long job, /Resources/300.png.
    for (int i : {0, pages - 1}) {
      ASSERT_EQ(written[i].resources.size(), 1u);
      EXPECT_EQ(written[i].resources[0].name, "/Resources/" + std::to_string(i + 1) + ".png");
    }
  }
}

}  // namespace
}  // namespace xpshost
