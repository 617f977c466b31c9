// xpstoprinter: the XPS print pipeline as a CUPS filter (host/cups/cups_filter.h).
#include <cstdio>
#include <exception>
#include <new>

#include "host/cups/cups_filter.h"
#include "host/job/xpsprint.h"

int main(int argc, char** argv) {
  xpshost::TuneAllocatorForJobs();
  // Caught so that the stack unwinds: the job's files go with it.
  try {
    return xpshost::RunCupsFilter(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("ERROR: the job failed: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ERROR: the job failed: %s\n", e.what());
  }
  return 1;
}
