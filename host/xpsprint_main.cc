// xpsprint: runs an XPS print job through the pipeline's filters.
#include <malloc.h>

#include <cstdio>

#include "host/command_line.h"
#include "host/pipeline_config.h"
#include "host/xpsprint.h"

namespace {

// Every page takes buffers of a few hundred KiB to a few MiB (its markup
// being rewritten, the UTF-8 of it, the parser's input) and frees them at its
// end. With the allocator's defaults they are mapped, faulted in and given
// back page after page, which costs more system time than the rewrite itself;
// kept in the heap they are reused. Peak memory does not grow: the same
// buffers are live at once either way.
void KeepPageBuffersInTheHeap() {
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  xpshost::CommandLine commandLine;
  std::string error;
  switch (xpshost::ParseCommandLine(argc, argv, &commandLine, &error)) {
    case xpshost::CommandAction::Help:
      std::fputs(xpshost::kUsageText, stdout);
      return 0;
    case xpshost::CommandAction::ShowConfig:
      std::fputs(xpshost::kDefaultPipelineXml, stdout);
      return 0;
    case xpshost::CommandAction::Usage:
      std::fprintf(stderr, "xpsprint: %s\nTry 'xpsprint --help'.\n", error.c_str());
      return 2;
    case xpshost::CommandAction::PrintCapabilities:
      return xpshost::PrintJobCapabilities(commandLine);
    case xpshost::CommandAction::Run:
      break;
  }
  KeepPageBuffersInTheHeap();
  return xpshost::RunXpsPrint(commandLine);
}
