/*
 * Builds small XPS packages for tests with libzip. WriteXpsPackage joins constant package parts, a
 * FixedDocument generated from the page count and the caller's page markup, handing each to
 * AddEntry. AddEntry only queues an entry, so the file's content is written when zip_close runs at
 * the end. WriteBusyXpsJob makes one page of generated shapes and passes copies of it to
 * WriteXpsPackage.
 */
#include "tests/support/xps_fixture.h"

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Parts get their type from their extension, so a new kind of part needs an entry here. "xml"
// stands for PrintTickets, which is why the tickets end in _PT.xml.
const char kContentTypes[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
    "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
    "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/vnd.ms-printing.printticket+xml\"/>"
    "</Types>";
// The target must match the entry name WriteXpsPackage gives the sequence.
const char kRootRelationships[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Type=\"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation\" "
    "Target=\"/FixedDocumentSequence.fdseq\" Id=\"R0\"/></Relationships>";
const char kSequence[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<FixedDocumentSequence xmlns=\"http://schemas.microsoft.com/xps/2005/06\">"
    "<DocumentReference Source=\"Documents/1/FixedDocument.fdoc\"/></FixedDocumentSequence>";

// Runs when a return leaves the archive open: the queued entries are dropped and the handle is
// freed.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

bool AddEntry(zip_t* archive, const std::string& name, const std::string& content) {
  // The archive reads the bytes only when it is closed: hand it a copy it frees.
  char* bytes = static_cast<char*>(malloc(content.size() ? content.size() : 1));
  // Empty content still asks for one byte, because malloc(0) may return null and would look like a
  // failure here.
  if (!bytes) return false;
  content.copy(bytes, content.size());
  // The final 1 makes the source own the bytes; until this call succeeds they must be freed by
  // hand.
  zip_source_t* source = zip_source_buffer(archive, bytes, content.size(), 1);
  if (!source) {
    free(bytes);
    return false;
  }
  // The archive takes the source over only on success. On failure, freeing the source frees the
  // bytes too, so a separate free would release them twice.
  if (zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
    zip_source_free(source);
    return false;
  }
  return true;
}

}  // namespace

bool WriteXpsPackage(const std::string& xps, const std::vector<std::string>& pages, std::string* error,
                     const std::vector<std::string>& pageTickets) {
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(xps.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  // Without an archive there is no handle to ask for a message, so the numeric code is reported.
  if (!archive) {
    *error = xps + ": cannot create the package (libzip error " + std::to_string(code) + ")";
    return false;
  }
  std::string document =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";
  // Sources are relative to Documents/1/, and index 0 becomes Pages/1.fpage. The loop that adds
  // the pages must use the same numbering.
  for (size_t i = 0; i < pages.size(); ++i) document += "<PageContent Source=\"Pages/" + std::to_string(i + 1) + ".fpage\"/>";
  document += "</FixedDocument>";

  bool added = AddEntry(archive.get(), "[Content_Types].xml", kContentTypes) &&
               AddEntry(archive.get(), "_rels/.rels", kRootRelationships) &&
               AddEntry(archive.get(), "FixedDocumentSequence.fdseq", kSequence) &&
               AddEntry(archive.get(), "Documents/1/FixedDocument.fdoc", document);
  for (size_t i = 0; added && i < pages.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    added = AddEntry(archive.get(), "Documents/1/Pages/" + n + ".fpage", pages[i]);
    // The ticket list may be shorter than the page list. The relationship's target is relative to
    // the page, so 2_PT.xml is found beside 2.fpage.
    if (added && i < pageTickets.size() && !pageTickets[i].empty()) {
      added = AddEntry(archive.get(), "Documents/1/Pages/" + n + "_PT.xml", pageTickets[i]) &&
              AddEntry(archive.get(), "Documents/1/Pages/_rels/" + n + ".fpage.rels",
                       "<?xml version=\"1.0\" encoding=\"utf-8\"?><Relationships "
                       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
                       "Type=\"http://schemas.microsoft.com/xps/2005/06/printticket\" Target=\"" +
                           n + "_PT.xml\" Id=\"T" + n + "\"/></Relationships>");
    }
  }
  // A failed zip_close leaves the archive open, so its error text can still be read and ZipCloser
  // then discards it.
  if (!added || zip_close(archive.get()) != 0) {
    *error = xps + ": " + zip_strerror(archive.get());
    return false;
  }
  // A successful zip_close has already freed the handle; without the release, ZipCloser would free
  // it again.
  archive.release();
  return true;
}

bool WriteBusyXpsJob(const std::string& xps, int pages, std::string* error) {
  std::string body;
  for (int i = 0; i < 400; ++i) {
    // The multipliers share no factor with the moduli, so no x or y repeats within 400 shapes. For
    // i = 30, x = 1110 % 760 = 350 and y = 1590 % 1000 = 590.
    const int x = (i * 37) % 760, y = (i * 53) % 1000;
    char path[256];
    std::snprintf(path, sizeof path,
                  "<Path Data=\"M %d,%d C %d,%d %d,%d %d,%d L %d,%d Z\" Fill=\"#80%02X%02X%02X\"/>", x, y, x + 90,
                  y - 40, x + 10, y + 120, x + 60, y + 60, x, y + 50, (i * 7) & 255, (i * 13) & 255, (i * 29) & 255);
    body += path;
  }
  const std::string page =
      "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" Height=\"1056\" "
      "xml:lang=\"en-US\">" + body + "</FixedPage>";
  // A negative count becomes zero, as a direct conversion to size_t would ask for an enormous
  // vector.
  return WriteXpsPackage(xps, std::vector<std::string>(size_t(pages > 0 ? pages : 0), page), error);
}
