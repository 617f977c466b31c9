// What turning wide pages to Landscape costs the job source: a job of 500
// pages wider than tall, sent through JobSource::Run to a receiver that
// drops every part, with and without auto-rotation (the baseline, in the
// same run). Pages without a ticket share one made ticket; pages with a
// ticket of their own each get one made from it (a parse of the ticket, the
// feature added, the text written), the dearest case.
//
//   build/bin/job_source_bench
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "host/pipeline/job_source.h"
#include "host/testing/zip_fixture.h"

namespace {

constexpr int kPages = 500;

// The package, written once per kind: every page 1056 x 816, with a
// PrintTicket of its own (A4) or none.
const std::string& Job(bool ticketed) {
  static std::string paths[2];
  std::string& path = paths[ticketed];
  if (!path.empty()) return path;
  std::vector<xpshost::testing::ZipItem> items = xpshost::testing::MinimalXps(kPages);
  for (int p = 1; p <= kPages; ++p) {
    const std::string n = std::to_string(p);
    xpshost::testing::PutItem(&items, "Documents/1/Pages/" + n + ".fpage",
                              "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"1056\" "
                              "Height=\"816\" xml:lang=\"en-US\"><Path Fill=\"#FF000000\" "
                              "Data=\"M 0,0 L 96,0 L 96,96 Z\"/></FixedPage>");
    if (!ticketed) continue;
    xpshost::testing::PutItem(
        &items, "Documents/1/Pages/" + n + "_PT.xml",
        "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
        "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" version=\"1\">"
        "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:ISOA4\"/></psf:Feature></psf:PrintTicket>");
    xpshost::testing::PutItem(&items, "Documents/1/Pages/_rels/" + n + ".fpage.rels",
                              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                              "<Relationship Id=\"t\" Type=\"http://schemas.microsoft.com/xps/2005/06/printticket\" "
                              "Target=\"" + n + "_PT.xml\"/></Relationships>");
  }
  path = xpshost::testing::ScratchDir() + "/wide.xps";
  xpshost::testing::WriteZip(path, items);
  return path;
}

// Args: whether the pages have tickets, whether wide pages are turned.
void BM_JobSourceWidePages(benchmark::State& state) {
  const bool ticketed = state.range(0) != 0, autoRotate = state.range(1) != 0;
  std::unique_ptr<xpshost::XpsPackageReader> reader;
  xpshost::PackageFault fault;
  if (FAILED(xpshost::XpsPackageReader::Open(Job(ticketed), &reader, &fault))) {
    state.SkipWithError(fault.Describe().c_str());
    return;
  }
  auto store = std::make_shared<xpshost::ContentStore>(8u << 20);
  for (auto _ : state) {
    xpshost::JobSource source(reader.get(), store);
    source.SetAutoRotate(autoRotate);
    HRESULT hr = source.Run([](IUnknown*) { return S_OK; }, &fault);
    if (FAILED(hr)) state.SkipWithError(fault.Describe().c_str());
  }
  state.counters["per_page"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kPages,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_JobSourceWidePages)
    ->ArgNames({"ticketed", "autoRotate"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
