// The Finisher's page rewriter on any bytes as a FixedPage: the first byte
// picks the settings (quarter turn, mirror, cut-out lines with or without a
// printable area), the rest is the page markup. A rewrite that succeeds must
// give well-formed markup: anything else is a fault.
#include <libxml/parser.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "filters/finisher/finisher_page_rewriter.h"
#include "framework/testing/memory_parts.h"

namespace {

FinisherSettings SettingsOf(uint8_t b) {
  FinisherSettings s;
  s.rotate = b % 3;
  s.mirrorCode = (b / 3) % 4;
  s.cutOutLines = (b / 12) % 2 != 0;
  if ((b / 24) % 2 == 0) s.area = {207500, 271000, 4200, 4200, 207500, 271000};  // Letter, 4.2 mm margins
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const FinisherSettings settings = SettingsOf(data[0]);
  auto page = pipeline_doubles::MakeObject<pipeline_doubles::CMemoryFixedPage>(
      u"/Documents/1/Pages/1.fpage", std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  if (RewriteFinisherPage(page, settings) != S_OK) return 0;
  const std::string& out = page->Content();
  xmlDocPtr doc = xmlReadMemory(out.data(), static_cast<int>(out.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  if (!doc) std::abort();  // the rewritten page is not well-formed
  xmlFreeDoc(doc);
  return 0;
}
