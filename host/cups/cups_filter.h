// xpstoprinter, the pipeline as a CUPS filter:
//
//   xpstoprinter JOB-ID USER TITLE COPIES OPTIONS [FILE]
//
// reads the XPS job from FILE or standard input, runs it through the filters
// of the built-in configuration as xpsprint does, and writes the printer
// data to standard output: PWG Raster when $FINAL_CONTENT_TYPE is
// image/pwg-raster, PDF otherwise. The printer is $PPD (else the built-in
// generic printer), named $PRINTER (else argv[0]); the job's user and title
// are the spooler's owner and document name. Messages go to standard error as
// CUPS reads them: DEBUG:, INFO:, WARNING:, ERROR: (naming the job by its
// title and number, never its spool file) and a PAGE: line for each side of
// a sheet that reaches the Rip filter. Exit status 0 when the job printed, 1
// when it failed or was cancelled (SIGTERM), or for a wrong command line,
// with nothing written to standard output then and no file left behind.
#pragma once

namespace xpshost {

int RunCupsFilter(int argc, char** argv);

}  // namespace xpshost
