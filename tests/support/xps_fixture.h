// Small XPS packages written by tests: one FixedDocument whose pages are
// given as FixedPage markup, for cases that a converted PDF does not show
// (page resources, odd page attributes).
#pragma once

#include <string>
#include <vector>

// Writes `xps` with the sequence, one document and one part per page
// (Documents/1/Pages/N.fpage). Returns false, with `error` set, on failure.
// `pageTickets[i]`, when given and not empty, is page i+1's PrintTicket
// (Documents/1/Pages/N_PT.xml).
bool WriteXpsPackage(const std::string& xps, const std::vector<std::string>& pages, std::string* error,
                     const std::vector<std::string>& pageTickets = {});

// Writes `xps` with `pages` pages that keep the Rip filter's threads busy:
// many translucent curved shapes over the whole page (the PDF device's
// content streams are compressed on its spool thread, the raster device
// paints the page in bands on several threads, the printer data goes out on
// the sink thread).
bool WriteBusyXpsJob(const std::string& xps, int pages, std::string* error);
