// xpsprint: runs an XPS print job through the pipeline's filters.
#include <malloc.h>

#include <cstdio>
#include <exception>
#include <new>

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

// The allocator gives each thread that allocates an arena of its own, up to
// eight per processor, and each arena reserves 64 MB of address space: the
// job's threads (the signal watch, the reader, a thread per filter, the
// writer) reserved more than half of a 300 MB address-space limit, and a
// thread stack could then not be mapped. Two arenas run a job as fast: its
// threads mostly wait on each other through the queues. Thread stacks keep
// their size (8 MB by default), as deep markup takes the parsers deep.
void ShareAllocatorArenas() { mallopt(M_ARENA_MAX, 2); }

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
  ShareAllocatorArenas();
  // Caught so that the stack unwinds: the partial output goes with it.
  try {
    return xpshost::RunXpsPrint(commandLine);
  } catch (const std::bad_alloc&) {
    std::fputs("xpsprint: the job failed\n  out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xpsprint: the job failed\n  %s\n", e.what());
  }
  return 1;
}
