// xpsprint on real jobs: Ghostscript XPS of Debian PDFs through the five
// filter modules, rendered with MuPDF and libgxps; a job with fonts, images,
// a remote resource dictionary and PrintTickets at every level; bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/job/ticket_options.h"
#include "host/package/font_obfuscation.h"
#include "host/package/package_reader.h"
#include "host/package/part_name.h"
#include "host/testing/zip_fixture.h"
#include "tests/support/image_compare.h"
#include "tests/support/png_image.h"
#include "tests/support/render_job.h"
#include "tests/support/tool_run.h"

// After the project's headers: it defines LOCK_WRITE, a name the COM layer uses.
#include <fcntl.h>

namespace {

using xpshost::testing::PutItem;
using xpshost::testing::ZipItem;

// Answers false when stat fails for whatever reason, so a path below a folder that does not exist
// counts as absent too. stat follows symbolic links: a link whose target is gone is also reported
// as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Renders every page with libgxps (xpstopng) at 96 dpi.
bool RenderWithGxps(const std::string& xps, const ScratchDir& dir, const std::string& prefix,
                    std::vector<RgbImage>* pages, std::string* error) {
  // Adapts the libgxps helper, which takes the folder as a path, to the Renderer signature, so
  // that it can stand in kRenderers beside MuPDF.
  return RenderXpsPagesWithGxps(xps, dir.Path(), prefix, pages, error);
}

using Renderer = std::function<bool(const std::string&, const ScratchDir&, const std::string&,
                                    std::vector<RgbImage>*, std::string*)>;

// The rendering checks loop over this table, so an entry added here takes part in all of them. The
// name labels failures and also goes into the file prefix, so it must be usable in a file name and
// differ from the others.
const struct {
  const char* name;
  Renderer render;
} kRenderers[] = {
    {"MuPDF",
     [](const std::string& xps, const ScratchDir& dir, const std::string& prefix,
        std::vector<RgbImage>* pages, std::string* error) {
       return RenderXpsPages(xps, dir.Path(), prefix, pages, error);
     }},
    {"libgxps", RenderWithGxps},
};

// Both renderers show `out` exactly as they show `in`.
void ExpectSameRendering(const std::string& in, const std::string& out, const ScratchDir& dir) {
  // The ASSERTs in this loop leave this helper alone, not the test that called it: the caller goes
  // on after a failed rendering, with the failure recorded. Code placed after a call must not
  // count on the renderings having matched.
  for (const auto& r : kRenderers) {
    std::vector<RgbImage> expected, actual;
    std::string error;
    // The renderings of one call share one folder, so the prefix carries both the renderer and the
    // side, as in MuPDF-in and MuPDF-out. With a common prefix, pages of one rendering could be
    // taken for those of another.
    ASSERT_TRUE(r.render(in, dir, std::string(r.name) + "-in", &expected, &error)) << error;
    ASSERT_TRUE(r.render(out, dir, std::string(r.name) + "-out", &actual, &error)) << r.name << ": " << error;
    // The loop below runs over the expected pages and uses the same index in actual, so equal
    // counts must be certain first. This is also what notices a lost or an extra page.
    ASSERT_EQ(actual.size(), expected.size()) << r.name;
    for (size_t p = 0; p < expected.size(); ++p) {
      // There is no allowance for rounding or antialiasing: equal sizes and zero differing pixels
      // are demanded. That works because both sides come from the same renderer; MuPDF's pages are
      // not compared with those of libgxps.
      ImageDifference d = CompareImages(expected[p], actual[p], 0);
      EXPECT_TRUE(d.sizesMatch && d.differingPixels == 0) << r.name << " page " << p + 1 << ": " << d.Describe();
    }
  }
}

// Neither --filters nor --config is given, so the jobs go through the pipeline xpsprint uses by
// default. Input and output are then compared as pictures, not as bytes, which leaves the filters
// free to write the markup differently.
TEST(Xpsprint, RealJobsComeOutOfTheFiveFiltersIntact) {
  const struct {
    const char* pdf;
    int first, last;
  } jobs[] = {
      {"/usr/share/cups/data/default-testpage.pdf", 1, 1},
      {kDebianSamplePdf, 1, 4},
  };
  for (const auto& job : jobs) {
    // A new folder for each job keeps an out.xps of the job before from being taken for the result
    // of this one.
    ScratchDir dir;
    std::string error, log;
    ASSERT_TRUE(MakeXpsJob(job.pdf, job.first, job.last, dir.File("job.xps"), &error)) << error;
    ASSERT_EQ(RunXpsprint({dir.File("job.xps"), "-o", dir.File("out.xps")}, dir, &log), 0) << log;
    EXPECT_EQ(log, "");  // nothing to say about a job that printed
    ExpectSameRendering(dir.File("job.xps"), dir.File("out.xps"), dir);
  }
}

// ---------------------------------------------------------------------------
// A job built here: an obfuscated font (DejaVu Sans Mono from Debian's
// fonts-dejavu-core, unlike the fallback faces of both renderers, obfuscated with the key of its GUID part name), a plain
// font, two PNG images drawn here, a remote resource dictionary (a colour
// brush and an image brush whose image only the dictionary requires), and
// PrintTickets on the sequence, the document and both pages.
// ---------------------------------------------------------------------------
const char kFontGuid[] = "6B29FC40-CA47-1067-B31D-00DD010662DA";
// This is the start tag alone. Users append the Rel elements they need and then the end tag; with
// no element in between the result is a well-formed relationships part that links nothing, which
// the "no start part" case makes use of.
const char kRels[] = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
// Links a PrintTicket to the part that owns it. The same type serves the sequence, the document
// and the pages: the level of a ticket follows from whose relationships part the link is in.
const char kPrintTicketRel[] = "http://schemas.microsoft.com/xps/2005/06/printticket";
// Links a page, or a resource dictionary, to a part it needs for rendering, such as a font, an
// image or another dictionary.
const char kResourceRel[] = "http://schemas.microsoft.com/xps/2005/06/required-resource";

// The id must be unique within one relationships part, so callers number their links from 1. The
// target goes in unescaped. With a leading slash it counts from the package root, otherwise from
// the folder of the owning part: "../Metadata/Page1_PT.xml" for /Documents/1/Pages/1.fpage is
// /Documents/1/Metadata/Page1_PT.xml.
std::string Rel(int id, const char* type, const std::string& target) {
  return "<Relationship Id=\"R" + std::to_string(id) + "\" Type=\"" + type + "\" Target=\"" + target + "\"/>";
}

// The scope is the one thing that varies, so tickets of different levels differ in their bytes and
// a ticket that arrives at the wrong level shows in a plain comparison. The text must stay the
// same from call to call, since the tests call this again to get the expected bytes.
std::string Ticket(const std::string& scope) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><psf:PrintTicket "
         "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
         "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" version=\"1\">"
         "<psf:Feature name=\"psk:" + scope + "\"><psf:Option name=\"psk:None\"/></psf:Feature></psf:PrintTicket>";
}

// Makes a 64 by 64 picture whose red grows to the right and whose green grows downwards, with
// constant blue, so that a flipped, shifted or exchanged image looks different. It is written to a
// file and read back to get the encoded bytes. The check is an EXPECT because an ASSERT cannot be
// used in a function that returns a value.
std::string Png(const ScratchDir& dir, const std::string& name, int r, int g, int b) {
  RgbImage image;
  image.width = image.height = 64;
  image.pixels.resize(64 * 64 * 3);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = image.At(x, y);
      // The product is formed before the division, in int, to keep the steps of the gradient. With
      // r = 255 the last column gets 63 * 255 / 64 = 251, so the value stays within a byte for r
      // and g up to 255.
      p[0] = static_cast<uint8_t>((x * r) / 64);
      p[1] = static_cast<uint8_t>((y * g) / 64);
      p[2] = static_cast<uint8_t>(b);
    }
  EXPECT_TRUE(WritePng(dir.File(name), image));
  return ReadTextFile(dir.File(name));
}

// Starts from the two-page MinimalXps job and puts its own parts and page markup into it. Link
// targets are deliberately written in both forms, from the package root and relative to the owner,
// so that resolving either form wrongly loses a part. The folder is needed for the PNG files made
// on the way.
std::vector<ZipItem> RichJob(const ScratchDir& dir) {
  std::vector<ZipItem> items = xpshost::testing::MinimalXps(2);
  std::string font = ReadTextFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  // A font that is not installed, or is cut short, is reported here by its size instead of showing
  // up later as a puzzling difference between renderings.
  EXPECT_GT(font.size(), 1000u);
  std::string fontName = std::string("Resources/Fonts/") + kFontGuid + ".odttf";
  std::string obfuscated = font;
  uint8_t key[16];
  EXPECT_TRUE(xpshost::FontKeyFromPartName(fontName, key));
  xpshost::ApplyFontKey(reinterpret_cast<uint8_t*>(&obfuscated[0]), obfuscated.size(), key);
  PutItem(&items, fontName, obfuscated);
  PutItem(&items, "Resources/Fonts/Plain.ttf", font);
  PutItem(&items, "Resources/Images/pic.png", Png(dir, "pic.png", 255, 128, 40));
  // Its strong green tells it from pic.png: green reaches 63 * 255 / 64 = 251 here, but 63 * 128 /
  // 64 = 126 there. The pixel check on the dictionary's image brush relies on this difference.
  PutItem(&items, "Resources/Images/pic2.png", Png(dir, "pic2.png", 40, 255, 200));
  // The viewport of the Picture brush is absolute, in page units, and matches the square from
  // 480,300 to 608,428 that the pages fill with it. Brush and path have to be moved together, as
  // the brush paints nothing outside its viewport.
  PutItem(&items, "Resources/brushes.dict",
          "<ResourceDictionary xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
          "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">"
          "<SolidColorBrush x:Key=\"Blue\" Color=\"#FF2040C0\"/>"
          "<ImageBrush x:Key=\"Picture\" ImageSource=\"/Resources/Images/pic2.png\" Viewbox=\"0,0,64,64\" "
          "ViewboxUnits=\"Absolute\" Viewport=\"480,300,128,128\" ViewportUnits=\"Absolute\"/>"
          "</ResourceDictionary>");
  // The one link to pic2.png. The pages do not list it, so whoever gathers the resources of a page
  // has to follow the dictionary's own relationships to find it.
  PutItem(&items, "Resources/_rels/brushes.dict.rels",
          std::string(kRels) + Rel(1, kResourceRel, "Images/pic2.png") + "</Relationships>");
  PutItem(&items, "Metadata/Job_PT.xml", Ticket("JobNUpAllDocumentsContiguously"));
  PutItem(&items, "Documents/1/Metadata/Doc_PT.xml", Ticket("DocumentNUp"));
  PutItem(&items, "_rels/FixedDocumentSequence.fdseq.rels",
          std::string(kRels) + Rel(1, kPrintTicketRel, "/Metadata/Job_PT.xml") + "</Relationships>");
  // Relative to /Documents/1/, the folder of the document part, so this resolves to
  // /Documents/1/Metadata/Doc_PT.xml. The sequence above names its ticket from the package root
  // instead.
  PutItem(&items, "Documents/1/_rels/FixedDocument.fdoc.rels",
          std::string(kRels) + Rel(1, kPrintTicketRel, "Metadata/Doc_PT.xml") + "</Relationships>");
  for (int p = 1; p <= 2; ++p) {
    std::string n = std::to_string(p);
    PutItem(&items, "Documents/1/Metadata/Page" + n + "_PT.xml", Ticket("PageMirrorImage"));
    // The page is 816 by 1056 units of 1/96 inch, so at 96 dpi one unit is one pixel, and the
    // pixel checks of the next test use the coordinates of this markup directly. Moving or
    // resizing something here means adjusting the rectangles there.
    PutItem(&items, "Documents/1/Pages/" + n + ".fpage",
            "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" Height=\"1056\" xml:lang=\"en-US\">"
            "<FixedPage.Resources><ResourceDictionary Source=\"../../../Resources/brushes.dict\"/></FixedPage.Resources>"
            // The same text in the obfuscated and in the plain font, 100 pixels apart.
            "<Glyphs FontUri=\"/" + fontName + "\" FontRenderingEmSize=\"48\" OriginX=\"96\" OriginY=\"160\" "
            "UnicodeString=\"Same text " + n + "\" Fill=\"#FF000000\"/>"
            "<Glyphs FontUri=\"../../../Resources/Fonts/Plain.ttf\" FontRenderingEmSize=\"48\" OriginX=\"96\" "
            "OriginY=\"260\" UnicodeString=\"Same text " + n + "\" Fill=\"#FF000000\"/>"
            "<Path Data=\"M 96,300 L 352,300 L 352,556 L 96,556 Z\"><Path.Fill><ImageBrush "
            "ImageSource=\"/Resources/Images/pic.png\" Viewbox=\"0,0,64,64\" ViewboxUnits=\"Absolute\" "
            "Viewport=\"96,300,256,256\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>"
            "<Path Fill=\"{StaticResource Picture}\" Data=\"M 480,300 L 608,300 L 608,428 L 480,428 Z\"/>"
            "<Path Fill=\"{StaticResource Blue}\" Data=\"M 96,700 L 700,700 L 700,760 L 96,760 Z\"/>"
            "</FixedPage>");
    // Four resources are linked, while the page needs five: pic2.png is left to the dictionary.
    // The font, the picture and the dictionary are named from the root, the ticket and Plain.ttf
    // by relative targets.
    PutItem(&items, "Documents/1/Pages/_rels/" + n + ".fpage.rels",
            std::string(kRels) + Rel(1, kPrintTicketRel, "../Metadata/Page" + n + "_PT.xml") +
                Rel(2, kResourceRel, "/" + fontName) + Rel(3, kResourceRel, "../../../Resources/Fonts/Plain.ttf") +
                Rel(4, kResourceRel, "/Resources/Images/pic.png") + Rel(5, kResourceRel, "/Resources/brushes.dict") +
                "</Relationships>");
  }
  return items;
}

// Returns the part's bytes, or a text in angle brackets when it cannot be read. The callers
// compare the result with what they expect, so a failed read of a ticket appears in the failure
// message together with its cause and needs no handling of its own.
std::string PartBytes(xpshost::XpsPackageReader* reader, const std::string& name) {
  auto store = std::make_shared<xpshost::ContentStore>(1 << 20);
  xpshost::ContentPtr content;
  xpshost::PackageFault fault;
  if (FAILED(reader->ReadPart(name, store, &content, &fault))) return "<" + fault.Describe() + ">";
  std::string bytes;
  return SUCCEEDED(xpshost::ReadWholeContent(content, 1 << 26, &bytes)) ? bytes : "<damaged>";
}

// Checks the result in three ways: the package structure and the bytes of its parts, the pages
// compared with those of the input, and chosen pixels of the output. The last are needed because a
// fault of the job itself would look the same in input and output.
TEST(Xpsprint, FontsImagesDictionariesAndTicketsAllArrive) {
  ScratchDir dir;
  xpshost::testing::WriteZip(dir.File("job.xps"), RichJob(dir));
  std::string log;
  ASSERT_EQ(RunXpsprint({dir.File("job.xps"), "-o", dir.File("out.xps")}, dir, &log), 0) << log;

  std::unique_ptr<xpshost::XpsPackageReader> in, out;
  xpshost::PackageFault fault;
  ASSERT_EQ(xpshost::XpsPackageReader::Open(dir.File("job.xps"), &in, &fault), S_OK) << fault.Describe();
  ASSERT_EQ(xpshost::XpsPackageReader::Open(dir.File("out.xps"), &out, &fault), S_OK) << fault.Describe();
  const auto& a = in->structure();
  const auto& b = out->structure();
  // Looked at first so that a lost ticket is reported as lost, not as an attempt to read a part
  // without a name.
  ASSERT_FALSE(b.sequenceTicket.empty());
  EXPECT_EQ(PartBytes(out.get(), b.sequenceTicket), Ticket("JobNUpAllDocumentsContiguously"));
  ASSERT_EQ(b.documents.size(), 1u);
  EXPECT_EQ(PartBytes(out.get(), b.documents[0].ticket), Ticket("DocumentNUp"));
  // The loop below indexes both pages of the output, so their number must be certain before it.
  ASSERT_EQ(b.documents[0].pages.size(), 2u);
  for (size_t p = 0; p < 2; ++p) {
    const auto& pa = a.documents[0].pages[p];
    const auto& pb = b.documents[0].pages[p];
    EXPECT_EQ(PartBytes(out.get(), pb.ticket), Ticket("PageMirrorImage")) << pb.name;
    std::vector<std::string> names;
    for (const auto& r : pb.resources) {
      names.push_back(r.name);
      EXPECT_EQ(PartBytes(out.get(), r.name), PartBytes(in.get(), r.name)) << r.name;
    }
    // The count shows a resource that was lost or added compared with how the reader sees the
    // input. The list of names after it guards against a reader that misses the same part in both
    // packages.
    EXPECT_EQ(names.size(), pa.resources.size()) << pb.name;
    for (const char* expected : {"/Resources/Fonts/6B29FC40-CA47-1067-B31D-00DD010662DA.odttf",
                                 "/Resources/Fonts/Plain.ttf", "/Resources/Images/pic.png",
                                 "/Resources/brushes.dict", "/Resources/Images/pic2.png"})
      EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << pb.name << " lacks " << expected;
  }
  ExpectSameRendering(dir.File("job.xps"), dir.File("out.xps"), dir);
  // What the page shows: the text in the obfuscated font looks exactly like
  // the same text in the plain font (a renderer that cannot read the font
  // substitutes another), the dictionary's brushes and image are there.
  for (const auto& r : kRenderers) {
    std::vector<RgbImage> pages;
    std::string error;
    ASSERT_TRUE(r.render(dir.File("out.xps"), dir, std::string(r.name) + "-check", &pages, &error)) << error;
    const RgbImage& page = pages[0];
    // The box spans y 110 to 174 around the baseline at 160. The text has eleven monospaced
    // characters of about 29 pixels at size 48, some 318 in all, so it ends well within the width
    // of 400.
    const PixelRect obfuscatedText{96, 110, 400, 65};
    // Without this, two empty areas would pass the comparison below: there must be text before it
    // means something that both texts are alike.
    EXPECT_GT(CountDarkPixels(page, obfuscatedText), 500) << r.name;
    long differing = 0;
    // Each pixel is compared with the one 100 rows further down, the distance of the baselines at
    // 160 and 260. The second box ends at row 274, above the image that begins at 300. The sum
    // counts pixels that differ in at least one of their three bytes.
    for (int y = obfuscatedText.y; y < obfuscatedText.y + obfuscatedText.height; ++y)
      for (int x = obfuscatedText.x; x < obfuscatedText.x + obfuscatedText.width; ++x)
        differing += std::memcmp(page.At(x, y), page.At(x, y + 100), 3) != 0;
    EXPECT_EQ(differing, 0) << r.name << ": the obfuscated font did not render as the plain one";
    // The bar covers 96 to 700 by 700 to 760, so the box of 600 by 60 lies inside it and holds
    // 36000 pixels. Asking for more than 30000 dark ones proves the bar filled while leaving some
    // slack at its edges.
    EXPECT_GT(CountDarkPixels(page, {96, 700, 600, 60}), 30000) << r.name << ": the dictionary's brush";
    // The brush doubles the picture, 64 pixels onto 128, so this point shows row (410 - 300) / 2 =
    // 55, whose green is 55 * 255 / 64 = 219. The green of pic.png ends at 126, so that picture in
    // its place would fail.
    EXPECT_GT(page.At(590, 410)[1], 150) << r.name << ": the dictionary's image brush";
  }
}

// A page without a relationships part still has its fonts, images and
// dictionary in the output: they are found from its markup, as a renderer
// that ignores relationships finds them.
TEST(Xpsprint, APageWithoutRelationshipsKeepsTheResourcesItsMarkupNames) {
  ScratchDir dir;
  std::vector<ZipItem> items = RichJob(dir);
  // Page 1 keeps its relationships, so the shared parts are still in use by the job. Page 2 has
  // just its markup to go by: two fonts, a picture and the dictionary, which in turn leads to
  // pic2.png.
  xpshost::testing::DropItem(&items, "Documents/1/Pages/_rels/2.fpage.rels");
  xpshost::testing::WriteZip(dir.File("job.xps"), items);
  std::string log;
  ASSERT_EQ(RunXpsprint({dir.File("job.xps"), "-o", dir.File("out.xps")}, dir, &log), 0) << log;
  // Its ticket was linked by the relationships alone: it is said to be left out.
  EXPECT_EQ(log,
            "xpsprint: warning: 1 part of the package is referred to by nothing in the job, left out\n"
            "  /Documents/1/Metadata/Page2_PT.xml\n");
  std::unique_ptr<xpshost::XpsPackageReader> out;
  xpshost::PackageFault fault;
  ASSERT_EQ(xpshost::XpsPackageReader::Open(dir.File("out.xps"), &out, &fault), S_OK) << fault.Describe();
  xpshost::PageEntry page = out->structure().documents[0].pages[1];
  std::vector<std::string> names;
  // Part names are equal regardless of case, and a name taken from markup need not be spelled like
  // the item in the zip. PartNameKey brings them to one form, which is why the names expected
  // below are in lower case.
  for (const auto& r : page.resources) names.push_back(xpshost::PartNameKey(r.name));
  for (const char* expected : {"/resources/fonts/6b29fc40-ca47-1067-b31d-00dd010662da.odttf",
                               "/resources/fonts/plain.ttf", "/resources/images/pic.png", "/resources/brushes.dict",
                               "/resources/images/pic2.png"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << "page 2 lacks " << expected;
  ExpectSameRendering(dir.File("job.xps"), dir.File("out.xps"), dir);
}

// The items of the zip file at `path`, in order.
std::vector<ZipItem> ReadZipItems(const std::string& path) {
  std::vector<ZipItem> items;
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(zip, nullptr) << path;
  // Returning a value rules out ASSERT here, so the failure is recorded and an empty list
  // returned. The caller has to check the size before it relies on the contents.
  if (!zip) return items;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    // One unreadable item ends the loop but not the function: the archive is still closed below,
    // the items read so far are returned, and the recorded failure makes the test fail.
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !f) {
      ADD_FAILURE() << "cannot read item " << i << " of " << path;
      break;
    }
    std::string data(st.size, '\0');
    EXPECT_EQ(zip_fread(f, &data[0], st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    // The name belongs to the archive and is gone after zip_discard, so it has to be copied into
    // the item before that.
    items.push_back({st.name, data});
  }
  // Closes the archive without writing to it, which fits a file that was opened for reading and is
  // still used by the test.
  zip_discard(zip);
  return items;
}

// A job spooled as a printer driver writes it: every part, the content
// types and relationships included, in interleaved pieces whose names are
// in any case, the pieces of each part spread through the zip; one page in
// UTF-16. It prints as the job it was made from.
TEST(Xpsprint, ASpooledJobInInterleavedPiecesPrints) {
  ScratchDir dir;
  std::string error, log;
  ASSERT_TRUE(MakeXpsJob(kDebianSamplePdf, 1, 2, dir.File("job.xps"), &error)) << error;
  std::vector<ZipItem> whole = ReadZipItems(dir.File("job.xps")), first, second;
  // Makes sure that there are enough parts for the mixing below to mean something, and that the
  // zip could be read at all.
  ASSERT_GT(whole.size(), 5u);
  for (size_t n = 0; n < whole.size(); ++n) {
    const ZipItem& item = whole[n];
    // An odd size puts the extra byte into the last piece: 5 bytes become 2 and 3. An item of one
    // byte has an empty first piece, and an empty item has two empty ones, which must be accepted
    // as well.
    size_t half = item.data.size() / 2;
    // Spelling changes with the parity of the item, so one package mixes both cases, and within a
    // part the two pieces agree in style. Piece names are matched regardless of case.
    const char* piece = n % 2 ? "/[0].PIECE" : "/[0].piece";
    const char* last = n % 2 ? "/[1].Last.Piece" : "/[1].last.piece";
    first.push_back({item.name + piece, item.data.substr(0, half)});
    second.push_back({item.name + last, item.data.substr(half)});
  }
  // The last pieces go in front, in reverse order, and the first pieces follow. Parts A, B and C
  // give C1 B1 A1 A0 B0 C0, so a reader that joins pieces in zip order, or expects them side by
  // side, gets the wrong bytes.
  std::reverse(second.begin(), second.end());
  std::vector<ZipItem> spooled = second;
  spooled.insert(spooled.end(), first.begin(), first.end());
  xpshost::testing::WriteZip(dir.File("spooled.xps"), spooled);
  ASSERT_EQ(RunXpsprint({dir.File("spooled.xps"), "-o", dir.File("out.xps")}, dir, &log), 0) << log;
  ExpectSameRendering(dir.File("job.xps"), dir.File("out.xps"), dir);
}

// ---------------------------------------------------------------------------
// Bad input: a clear message naming the part and the fault, exit status 1,
// no output.
// ---------------------------------------------------------------------------
struct BadJob {
  // Used in failure messages alone, to tell which case went wrong.
  const char* what;
  std::function<std::string(const ScratchDir&)> make;  // writes the job, returns its path
  std::vector<const char*> messages;                   // each must appear in the output
  // The default lets rows of the table leave this out; they then run with just the job and the
  // output file.
  std::vector<std::string> options = {};               // after the output file
};

// `job` with the item `name` damaged as `damage` says.
std::string DamagedItem(const std::string& job, const std::string& name, const xpshost::testing::ItemDamage& damage) {
  xpshost::testing::DamageItem(job, name, damage);
  return job;
}

// Page 2 of a small job with `markup` as its second child's line.
std::string PageWith(const std::string& markup) {
  return "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" Height=\"1056\" "
         "xml:lang=\"en-US\">\n" + markup + "</FixedPage>";
}

// The change is made to the list of items before the zip is written, so the archive itself is
// sound and the fault lies in its contents. Cases that need a broken archive pass a function that
// does nothing and then alter the finished file. The name bad.xps is fixed, as some expected
// messages contain it.
std::string Damaged(const ScratchDir& dir, const std::function<void(std::vector<ZipItem>*)>& damage) {
  std::vector<ZipItem> items = xpshost::testing::MinimalXps(2);
  damage(&items);
  xpshost::testing::WriteZip(dir.File("bad.xps"), items);
  return dir.File("bad.xps");
}

// Each entity refers ten times to the one before. The first holds 16 bytes, a1 expands to 160, and
// a11 to 16 * 10^11, some 1.6 terabytes, from a document of little more than a kilobyte. The test
// expects the DOCTYPE itself to be refused, before there is a question of expanding anything.
std::string Bomb() {
  std::string s = "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaaaaaaaa\">";
  for (int i = 1; i < 12; ++i) {
    s += "<!ENTITY a" + std::to_string(i) + " \"";
    // The innermost entity is called a, without a number, so level 1 needs a reference of its own;
    // the general form would name an a0 that is not declared.
    for (int k = 0; k < 10; ++k) s += i == 1 ? "&a;" : "&a" + std::to_string(i - 1) + ";";
    s += "\">";
  }
  return s + "]><FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">&a11;</FixedDocument>";
}

TEST(Xpsprint, BadJobsFailWithAClearMessage) {
  const BadJob cases[] = {
      {"not a zip",
       [](const ScratchDir& d) {
         xpshost::testing::WriteFile(d.File("bad.xps"), "%PDF-1.4 not a package\n");
         return d.File("bad.xps");
       },
       {"the job cannot be read", "bad.xps\n  not a zip archive"}},
      {"truncated zip",
       [](const ScratchDir& d) {
         std::string path = Damaged(d, [](auto*) {});
         std::string bytes = ReadTextFile(path);
         // A zip keeps its directory at the end, so the first half of the file has local headers
         // and data but no directory to find them by.
         xpshost::testing::WriteFile(path, bytes.substr(0, bytes.size() / 2));
         return path;
       },
       {"the job cannot be read", "truncated"}},
      {"no start part",
       [](const ScratchDir& d) {
         return Damaged(d, [](auto* i) { PutItem(i, "_rels/.rels", std::string(kRels) + "</Relationships>"); });
       },
       {"/_rels/.rels: no start part"}},
      {"missing page",
       [](const ScratchDir& d) { return Damaged(d, [](auto* i) { xpshost::testing::DropItem(i, "Documents/1/Pages/2.fpage"); }); },
       {"/Documents/1/Pages/2.fpage: missing from the package"}},
      {"missing resource",
       [](const ScratchDir& d) {
         return Damaged(d, [](auto* i) {
           // Replaces the relationships of page 1 with a link to a part that is never added. The
           // link itself is well-formed; the message has to name the absent part.
           PutItem(i, "Documents/1/Pages/_rels/1.fpage.rels",
                   std::string(kRels) + Rel(1, kResourceRel, "/Resources/gone.png") + "</Relationships>");
         });
       },
       {"/Resources/gone.png: missing from the package"}},
      {"malformed sequence",
       [](const ScratchDir& d) { return Damaged(d, [](auto* i) { PutItem(i, "FixedDocumentSequence.fdseq", "<FixedDocumentSequence"); }); },
       {"/FixedDocumentSequence.fdseq: malformed XML"}},
      {"malformed document",
       [](const ScratchDir& d) {
         return Damaged(d, [](auto* i) { PutItem(i, "Documents/1/FixedDocument.fdoc", "<FixedDocument>\n<PageContent Source=\"x\">"); });
       },
       {"/Documents/1/FixedDocument.fdoc: malformed XML at line 2"}},
      {"entity bomb", [](const ScratchDir& d) { return Damaged(d, [](auto* i) { PutItem(i, "Documents/1/FixedDocument.fdoc", Bomb()); }); },
       {"/Documents/1/FixedDocument.fdoc: a DTD (DOCTYPE) is not allowed"}},
      {"part name outside the package",
       [](const ScratchDir& d) {
         return Damaged(d, [](auto* i) {
           PutItem(i, "FixedDocumentSequence.fdseq",
                   "<FixedDocumentSequence xmlns=\"http://schemas.microsoft.com/xps/2005/06\">"
                   "<DocumentReference Source=\"../../../etc/passwd\"/></FixedDocumentSequence>");
         });
       },
       {"/FixedDocumentSequence.fdseq", "escapes the package"}},
      {"no such file", [](const ScratchDir& d) { return d.File("absent.xps"); }, {"the job cannot be read: ", "absent.xps\n  no such file\n"}},
      {"local header offset past the end",
       [](const ScratchDir& d) {
         std::string path = Damaged(d, [](auto*) {});
         std::string bytes = ReadTextFile(path);
         // PK 01 02 starts an entry of the zip directory, and the four bytes at offset 42 in it
         // say where the item's local header is. Replacing four bytes by four keeps the rest of
         // the file in place. The literal contains no zero byte, so it is taken at its full
         // length.
         bytes.replace(bytes.find("PK\x01\x02") + 42, 4, "\xFF\xFF\xFF\xFF");
         xpshost::testing::WriteFile(path, bytes);
         return path;
       },
       {"the job cannot be read", "bad.xps\n  damaged zip archive: its directory points outside the file"}},
      // Parts that would collide with the parts the writer writes itself.
      {"a page requires the package relationships",
       [](const ScratchDir& d) {
         return Damaged(d, [](auto* i) {
           PutItem(i, "Documents/1/Pages/_rels/1.fpage.rels",
                   std::string(kRels) + Rel(1, kResourceRel, "/_rels/.rels") + "</Relationships>");
         });
       },
       {"/_rels/.rels: a relationships part cannot be a required resource (required by /Documents/1/Pages/1.fpage)"}},
      {"the sequence listed as a page",
       [](const ScratchDir& d) {
         return Damaged(d, [](auto* i) {
           PutItem(i, "Documents/1/FixedDocument.fdoc",
                   "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">"
                   "<PageContent Source=\"/FixedDocumentSequence.fdseq\"/></FixedDocument>");
         });
       },
       {"/FixedDocumentSequence.fdseq: is the FixedDocumentSequence and cannot also be a page"}},
      {"the page is its own ticket",
       [](const ScratchDir& d) {
         return Damaged(d, [](auto* i) {
           // The target is relative to /Documents/1/Pages/, so "2.fpage" leads from the page back
           // to itself.
           PutItem(i, "Documents/1/Pages/_rels/2.fpage.rels",
                   std::string(kRels) + Rel(1, kPrintTicketRel, "2.fpage") + "</Relationships>");
         });
       },
       {"/Documents/1/Pages/2.fpage: is a page and cannot also be a PrintTicket"}},
      {"a page of another element",
       [](const ScratchDir& d) {
         // The part is well-formed XML, so it is its root element that must be refused, not its
         // syntax.
         return Damaged(d, [](auto* i) { PutItem(i, "Documents/1/Pages/2.fpage", "<?xml version=\"1.0\" encoding=\"utf-8\"?><Other/>"); });
       },
       {"/Documents/1/Pages/2.fpage: not a FixedPage (root element Other in no namespace)"}},
      // Parts no filter rewrites are checked as they are copied.
      {"a page's false CRC-32",
       [](const ScratchDir& d) { return DamagedItem(Damaged(d, [](auto*) {}), "Documents/1/Pages/2.fpage", {0x12345678u, {}, {}}); },
       {"the job is damaged", "/Documents/1/Pages/2.fpage: damaged data: its CRC-32 is not the one recorded"}},
      {"a page's false size",
       [](const ScratchDir& d) { return DamagedItem(Damaged(d, [](auto*) {}), "Documents/1/Pages/2.fpage", {{}, 0xFFFFFFFEu, {}}); },
       {"the job is damaged", "/Documents/1/Pages/2.fpage: damaged data or a false size", "not the 4294967294 recorded"}},
      {"a font's damaged deflate data, pages mirrored",
       [](const ScratchDir& d) {
         // Uses the rich job because the small one has no Plain.ttf to damage. The options of this
         // row add mirroring, so the fault must also be found in a run that changes the pages.
         xpshost::testing::WriteZip(d.File("bad.xps"), RichJob(d));
         return DamagedItem(d.File("bad.xps"), "Resources/Fonts/Plain.ttf", {{}, {}, 1000});
       },
       {"the job is damaged", "/Resources/Fonts/Plain.ttf: damaged data"}, {"--mirror", "width"}},
      {"a truncated page",
       [](const ScratchDir& d) {
         std::string page = xpshost::testing::PageMarkup(2);
         // Cutting off 20 characters takes the 12 of the closing FixedPage tag with them. The
         // start of the page is intact, so the fault comes to light only when the part is read to
         // its end.
         return Damaged(d, [&](auto* i) { PutItem(i, "Documents/1/Pages/2.fpage", page.substr(0, page.size() - 20)); });
       },
       {"the job is damaged", "/Documents/1/Pages/2.fpage: malformed XML at line 1"}},
      {"a font outside the package, pages mirrored",
       [](const ScratchDir& d) {
         return Damaged(d, [](auto* i) {
           // In a pack URI commas stand for the slashes of the inner address, so this one means a
           // file on the machine and not a part of the job.
           PutItem(i, "Documents/1/Pages/2.fpage",
                   PageWith("<Glyphs FontUri=\"pack://file:,,,etc,passwd/x\" FontRenderingEmSize=\"12\" OriginX=\"9\" "
                            "OriginY=\"20\" UnicodeString=\"a\" Fill=\"#FF000000\"/>"));
         });
       },
       {"the job is refused",
        "/Documents/1/Pages/2.fpage: FontUri \"pack://file:,,,etc,passwd/x\" at line ", "names a resource outside the package"},
       {"--mirror", "width"}},
  };
  for (const BadJob& c : cases) {
    ScratchDir dir;
    std::string job = c.make(dir), log;
    std::vector<std::string> argv = {job, "-o", dir.File("out.xps")};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    // Status 1 stands for a job that failed; a wrong command line gives 2, as the test of command
    // lines below shows. A crash would match neither.
    EXPECT_EQ(RunXpsprint(argv, dir, &log), 1) << c.what << ": " << log;
    // Searching backwards from position 0 can match at the very start alone, so this asks that the
    // output begins with the program's name, with nothing printed before it.
    EXPECT_EQ(log.rfind("xpsprint: ", 0), 0u) << c.what << ": " << log;
    for (const char* m : c.messages) EXPECT_NE(log.find(m), std::string::npos) << c.what << ": " << log;
    EXPECT_FALSE(Exists(dir.File("out.xps"))) << c.what;
  }
}

// What a filter refuses is said in words, with the part and, for XML, the line.
TEST(Xpsprint, FilterRefusalsSayWhatIsWrongInWords) {
  const char kPage[] = "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" Height=\"1056\">\n";
  std::string crowded = "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\"";
  // Gives the element a0 to a299 with empty values, beyond the 256 that the message names as the
  // limit. The names differ because a repeated attribute would be malformed XML, a different
  // fault. There is no line break, so the line reported is 1.
  for (int i = 0; i < 300; ++i) crowded += " a" + std::to_string(i) + "=\"\"";
  crowded += "><PageContent Source=\"Pages/1.fpage\"/><PageContent Source=\"Pages/2.fpage\"/></FixedDocument>";
  // A page ticket of 5 MB that deflates to a few kB.
  std::string bigTicket = Ticket("PageMirrorImage");
  // Spaces before the end tag keep the ticket well-formed, so its size is the one thing wrong: 5
  // << 20 is 5242880 characters, against a limit of 4096 kB, which is 4194304.
  bigTicket.insert(bigTicket.find("</psf:PrintTicket>"), std::string(5 << 20, ' '));
  const struct {
    const char* what;
    std::function<void(std::vector<ZipItem>*)> damage;
    const char* message;
  } cases[] = {
      {"bytes that are not UTF-8 in a page",
       [&](auto* i) {
         // The bytes FF and FE cannot occur in UTF-8. They stand in an attribute value, where
         // other characters would do no harm, so the encoding is the only fault.
         PutItem(i, "Documents/1/Pages/1.fpage",
                 std::string(kPage) + "<Path Data=\"M 0,0 L 9,9\" Fill=\"#FF000000\" Name=\"\xFF\xFE\"/></FixedPage>");
       },
       "  /Documents/1/Pages/1.fpage: XML_E_MALFORMED (0xC00CE501): malformed XML at line 2: Input is not proper UTF-8"},
      {"a page ticket beyond 4 MB",
       [&](auto* i) {
         PutItem(i, "Documents/1/Metadata/Page2_PT.xml", bigTicket);
         PutItem(i, "Documents/1/Pages/_rels/2.fpage.rels",
                 std::string(kRels) + Rel(1, kPrintTicketRel, "../Metadata/Page2_PT.xml") + "</Relationships>");
       },
       "  /Documents/1/Pages/2.fpage: E_FAIL (0x80004005): XML beyond the limits: the document is larger than 4096 kB"},
      {"a page ticket that is not a PrintTicket",
       [&](auto* i) {
         // Well-formed, but with a root that is no PrintTicket. Like the oversized ticket, it is
         // expected to be reported under the page that uses it, not under the name of the ticket
         // part.
         PutItem(i, "Documents/1/Metadata/Page2_PT.xml", "<Ticket xmlns=\"urn:not-the-print-schema\"/>");
         PutItem(i, "Documents/1/Pages/_rels/2.fpage.rels",
                 std::string(kRels) + Rel(1, kPrintTicketRel, "../Metadata/Page2_PT.xml") + "</Relationships>");
       },
       "  /Documents/1/Pages/2.fpage: E_DELTA_PRINTTICKET_FORMAT (0x80040005): the delta ticket is not a valid "
       "PrintTicket: root element is not a PrintTicket"},
      {"a document element with 300 attributes",
       [&](auto* i) { PutItem(i, "Documents/1/FixedDocument.fdoc", crowded); },
       "  /Documents/1/FixedDocument.fdoc: XML beyond the limits at line 1: an element has more than 256 attributes"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    std::string job = Damaged(dir, c.damage), log;
    // The cases run with one and the same option, so the messages differ because of the damage
    // alone.
    EXPECT_EQ(RunXpsprint({job, "-o", dir.File("out.xps"), "--mirror", "width"}, dir, &log), 1) << c.what;
    EXPECT_NE(log.find(c.message), std::string::npos) << c.what << ": " << log;
    // Two lines exactly: what failed, then the part with its fault. A fault reported twice, by
    // several filters for example, would show here.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << c.what << ": " << log;
  }
}

TEST(Xpsprint, BadConfigurationsAndCommandLines) {
  ScratchDir dir;
  std::string error;
  // The job is sound and printable, so a failure below comes from the options, the configuration
  // or the output path and not from the job.
  ASSERT_TRUE(MakeXpsJob("/usr/share/cups/data/default-testpage.pdf", 1, 1, dir.File("job.xps"), &error)) << error;
  // This module exists and can be loaded, but does not offer the class with this clsid. The next
  // file gives the same clsid with a module that is not there, so the two messages can be told
  // apart.
  xpshost::testing::WriteFile(dir.File("wrong-class.xml"),
                              "<PipelineConfiguration><Filter name=\"pipeprep\" module=\"pipeprep.so\" "
                              "clsid=\"{565E8DF1-288C-4EAE-BAAC-6DAE5096C63D}\"/></PipelineConfiguration>");
  xpshost::testing::WriteFile(dir.File("no-module.xml"),
                              "<PipelineConfiguration><Filter name=\"gone\" module=\"gone.so\" "
                              "clsid=\"{565E8DF1-288C-4EAE-BAAC-6DAE5096C63D}\"/></PipelineConfiguration>");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{dir.File("job.xps")}, 2, "no output file given"},
      {{"-o", dir.File("o.xps")}, 2, "no job given"},
      {{dir.File("job.xps"), "-o", dir.File("o.xps"), "--bogus"}, 2, "unknown option --bogus"},
      {{dir.File("job.xps"), "-o", dir.File("o.xps"), "-xo"}, 2, "unknown option -x\n"},
      {{dir.File("job.xps"), "-o", dir.File("o.xps"), "--property", "novalue"}, 2, "NAME=VALUE"},
      // Values an option does not take, or that the printer or the
      // configuration does not have, are wrong command lines too.
      {{dir.File("job.xps"), "-o", dir.File("o.xps"), "--nup", "5"}, 2, "--number-up wants 1, 2, 4, 9, 16 or 25"},
      {{dir.File("job.xps"), "-o", dir.File("o.xps"), "--scale", "abc"}, 2, "--scale wants a percentage"},
      {{dir.File("job.xps"), "-o", dir.File("o.xps"), "--copies", "0"}, 2, "--copies wants a number of copies"},
      {{dir.File("job.xps"), "-o", dir.File("o.xps"), "--format", "docx"}, 2, "--format wants pdf, pwg, trace or xps"},
      {{dir.File("job.xps"), "-o", dir.File("o.xps"), "--resolution", "400"}, 2,
       "--resolution wants a resolution the printer offers (300 or 600 dpi), not \"400\""},
      {{dir.File("job.xps"), "-o", dir.File("o.xps"), "--resolution", "1200"}, 2,
       "--resolution wants a resolution the printer offers (300 or 600 dpi), not \"1200\""},
      {{dir.File("job.xps"), "-o", dir.File("o.xps"), "--resolution", "600dpi"}, 2,
       "--resolution wants a resolution in dots per inch"},
      {{dir.File("job.xps"), "-o", dir.File("o.xps"), "--media", "Tabloid"}, 2,
       "--media wants a paper size the printer has, not \"Tabloid\""},
      {{dir.File("job.xps"), "-o", dir.File("o.xps"), "--input-slot", "Tray9"}, 2,
       "--input-slot wants a tray the printer has, not \"Tray9\""},
      {{dir.File("job.xps"), "-o", dir.File("o.xps"), "--filters", "pipeprep,nope"}, 2, "no filter \"nope\""},
      {{dir.File("job.xps"), "-o", dir.File("o.xps"), "--until", "nope"}, 2, "--until nope"},
      {{dir.File("job.xps"), "-o", dir.File("o.xps"), "--config", dir.File("wrong-class.xml")}, 1,
       "CLASS_E_CLASSNOTAVAILABLE"},
      {{dir.File("job.xps"), "-o", dir.File("o.xps"), "--config", dir.File("no-module.xml")}, 1,
       "gone.so: the filter module cannot be loaded"},
      {{dir.File("job.xps"), "-o", dir.File("o.xps"), "--config", dir.File("absent.xml")}, 1,
       "the pipeline configuration cannot be read"},
      {{dir.File("job.xps"), "-o", dir.File("no/such/dir/o.xps")}, 1,
       "o.xps: cannot create the output file: the folder " + dir.File("no/such/dir") + " does not exist"},
      {{dir.File("job.xps"), "-o", dir.File("job.xps/o.pdf")}, 1,
       "o.pdf: cannot create the output file: " + dir.File("job.xps") + " is not a folder"},
      // A full disk, as the writers of printer data and of packages see it.
      {{dir.File("job.xps"), "-o", "/dev/full"}, 1, "/dev/full: cannot write the output file: the disk is full"},
      {{dir.File("job.xps"), "-o", "/dev/full", "--format", "xps"}, 1,
       "/dev/full: cannot write the output file: the disk is full"},
  };
  // The cases can share one folder, since none of them may leave an o.xps behind; one that did
  // would make the later ones fail as well.
  for (const auto& c : cases) {
    std::string log;
    EXPECT_EQ(RunXpsprint(c.args, dir, &log), c.status) << c.message << ": " << log;
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    EXPECT_FALSE(Exists(dir.File("o.xps")));
    // A wrong command line: one line and where to look; a failed job: what
    // went wrong and the fault.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    if (c.status == 2) {
      // The line break in front demands that the hint is a line of its own. With the count of two
      // above, it must be the second and last one.
      EXPECT_NE(log.find("\nTry 'xpsprint --help'.\n"), std::string::npos) << log;
    }
  }
}

// --help, on standard output with status 0, names every option and fits a
// terminal of 80 columns (a longer line wraps into the next option's).
TEST(Xpsprint, HelpNamesEveryOptionWithinEightyColumns) {
  ScratchDir dir;
  std::string help;
  ASSERT_EQ(RunXpsprint({"--help"}, dir, &help), 0) << help;
  // Goes through the table of ticket options itself, so an option added there without a word in
  // the help text makes this fail.
  for (size_t i = 0; i < xpshost::kTicketOptionCount; ++i)
    EXPECT_NE(help.find(std::string("--") + xpshost::kTicketOptions[i].name), std::string::npos)
        << xpshost::kTicketOptions[i].name;
  size_t start = 0, number = 1;
  // The length leaves out the line break: a line from 100 to 179 has 79 characters and just
  // passes, which keeps one column of the 80 free.
  for (size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1, ++number)
    EXPECT_LE(end - start, 79u) << "line " << number << ": " << help.substr(start, end - start);
  // After the last line break start points just behind it, so it equals the size only if no text
  // follows. The loop does not look at such a rest, so its length would go unchecked without this.
  EXPECT_EQ(start, help.size()) << "the last line ends in a newline";
}

// Printer data may go to standard output ("-") or to a pipe or device named
// by its path: written there in place, with no file made beside it and the
// pipe still a pipe afterwards (renaming a finished file onto it would
// replace it, and a reader waiting on it would get nothing).
// `cmake --install` puts every module a job may load where the tools look:
// the installed xpsprint draws previews (a module of the printer-control
// library's own) and stamps with the German language module.
TEST(Xpsprint, TheInstalledToolsFindEveryModule) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread-sanitizer build installs nothing";
#endif
  ScratchDir dir;
  const char* build = std::getenv("XPS_BUILD_DIR");
  // There is no fallback to the current folder here, as cmake --install has to be given the build
  // folder.
  ASSERT_NE(build, nullptr);
  std::string error;
  ASSERT_TRUE(MakeXpsJob("/usr/share/cups/data/default-testpage.pdf", 1, 1, dir.File("job.xps"), &error)) << error;
  // Installing into the scratch folder leaves the system alone and puts the tools at a path other
  // than the build's, where they have to find their modules.
  const std::string prefix = dir.File("inst");
  ASSERT_EQ(RunTool({"cmake", "--install", build, "--prefix", prefix}, dir.File("install.log")), 0)
      << ReadTextFile(dir.File("install.log"));
  const std::string shown = dir.File("shown"), log = dir.File("run.log");
  ASSERT_EQ(mkdir(shown.c_str(), 0755), 0);
  ASSERT_EQ(RunTool({prefix + "/bin/xpsprint", dir.File("job.xps"), "-o", dir.File("out.pdf"), "--preview", shown,
                     "--stamp", "date", "--stamp-date", "weekday", "--stamp-language", "de"},
                    log),
            0)
      << ReadTextFile(log);
  EXPECT_TRUE(Exists(shown + "/sheet-0001.png"));
  ASSERT_EQ(RunTool({"pdftotext", dir.File("out.pdf"), dir.File("out.txt")}, dir.File("pdftotext.log")), 0);
  const std::string text = ReadTextFile(dir.File("out.txt"));
  // Every German weekday differs from the English one.
  static const char* const kWeekdays[] = {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag",
                                          "Samstag"};
  EXPECT_TRUE(std::any_of(std::begin(kWeekdays), std::end(kWeekdays),
                          [&](const char* w) { return text.find(w) != std::string::npos; }))
      << text;
}

TEST(Xpsprint, PrinterDataGoesToStandardOutputOrAPipeInPlace) {
  ScratchDir dir;
  std::string error;
  ASSERT_TRUE(MakeXpsJob("/usr/share/cups/data/default-testpage.pdf", 1, 1, dir.File("job.xps"), &error)) << error;

  std::string log;
  // Standard output is captured in log, so the printer data is looked for there.
  ASSERT_EQ(RunXpsprint({dir.File("job.xps"), "-o", "-", "--format", "pdf"}, dir, &log), 0) << log;
  EXPECT_NE(log.find("%PDF-"), std::string::npos);
  EXPECT_NE(log.find("%%EOF"), std::string::npos);
  // The dash must not be taken as a file name: this looks for a file called "-" in the working
  // folder.
  EXPECT_FALSE(Exists("-"));

  const std::string pipe = dir.File("printer");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // The reader may never see a writer when the job goes wrong: it runs
  // detached, and the test waits for it a while only.
  auto received = std::make_shared<std::promise<std::string>>();
  // The thread shares ownership of the promise and has its own copy of the path. It may still wait
  // in open when a failed ASSERT has ended the test, and references to local variables would
  // dangle then.
  std::future<std::string> bytes = received->get_future();
  std::thread([pipe, received] {
    std::string data;
    const int fd = open(pipe.c_str(), O_RDONLY);
    char buffer[65536];
    // On a pipe, read gives 0 once the writers have closed it, which is the end of the data. A
    // failed open skips the loop, and the empty string sent below fails the checks on the contents
    // at once, without the wait running out.
    for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) data.append(buffer, static_cast<size_t>(n));
    if (fd >= 0) close(fd);
    received->set_value(std::move(data));
  }).detach();
  ASSERT_EQ(RunXpsprint({dir.File("job.xps"), "-o", pipe, "--format", "pdf"}, dir, &log), 0) << log;
  struct stat st;
  // Looked at after the run: a finished file renamed onto the path would show up here as a regular
  // file.
  ASSERT_EQ(stat(pipe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
  // get would block without limit if nothing ever wrote to the pipe, so the wait with its time
  // limit has to come first.
  ASSERT_EQ(bytes.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "nothing reached the pipe";
  const std::string data = bytes.get();
  // The data must begin with the PDF header, with no message of the program before it. Empty data
  // gives a result other than 0 and fails too.
  EXPECT_EQ(data.compare(0, 5, "%PDF-"), 0);
  EXPECT_NE(data.find("%%EOF"), std::string::npos);
}

// A print server may run jobs under an address-space limit (ulimit -v): 300
// MB runs a job through the five filters, every time; a limit too small for
// the job's threads fails it in words and leaves nothing beside the output.
TEST(Xpsprint, AnAddressSpaceLimitRunsTheJobOrFailsItInWords) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve terabytes of address space";
#endif
  ScratchDir dir;
  std::string error;
  ASSERT_TRUE(MakeXpsJob(kDebianSamplePdf, 1, 4, dir.File("job.xps"), &error)) << error;
  // The output has a folder to itself, so that removing the folder later can show whether
  // something else was left in it.
  ASSERT_EQ(mkdir(dir.File("out").c_str(), 0777), 0);
  const struct {
    int megabytes;
    int runs;
    int status;
  } cases[] = {{300, 5, 0}, {100, 1, 1}};
  for (const auto& c : cases) {
    for (int run = 0; run < c.runs; ++run) {
      SCOPED_TRACE(std::to_string(c.megabytes) + " MB, run " + std::to_string(run + 1));
      const std::string log = dir.File("limited.log");
      // Starts the run without the log of the one before, whose text could otherwise satisfy the
      // checks below.
      unlink(log.c_str());
      const char* build = std::getenv("XPS_BUILD_DIR");
      // prlimit takes bytes: 300 << 20 is 314572800. The shift is done in int, so a limit of 2048
      // MB or more would need a wider type.
      const int status = RunTool({"prlimit", "--as=" + std::to_string(c.megabytes << 20), "--",
                                  std::string(build ? build : ".") + "/bin/xpsprint", dir.File("job.xps"), "-o",
                                  dir.File("out/out.xps"), "--mirror", "width"},
                                 log);
      const std::string text = ReadTextFile(log);
      EXPECT_EQ(status, c.status) << "-1: the process aborted\n" << text;
      if (c.status != 0) {
        EXPECT_NE(text.find("xpsprint: "), std::string::npos) << text;
      }
      // The output has to exist exactly when success is expected: a failed job must not leave a
      // partial file under the final name.
      EXPECT_EQ(Exists(dir.File("out/out.xps")), c.status == 0);
      unlink(dir.File("out/out.xps").c_str());
      // rmdir succeeds on an empty folder alone, so once the output is removed, a temporary file
      // of any name makes this fail. The folder is made again for the next run.
      EXPECT_EQ(rmdir(dir.File("out").c_str()), 0) << "nothing else is left";
      mkdir(dir.File("out").c_str(), 0777);
    }
  }
}

TEST(Xpsprint, UntilStagesTraceAndProgress) {
  ScratchDir dir;
  std::string error, log;
  ASSERT_TRUE(MakeXpsJob(kDebianSamplePdf, 1, 2, dir.File("job.xps"), &error)) << error;
  ASSERT_EQ(RunXpsprint({dir.File("job.xps"), "-o", dir.File("out.xps"), "--until", "pipelayout", "--stages",
                         dir.File("stages"), "--trace", "--progress", "--property", "OutputPlanes=1"},
                        dir, &log),
            0)
      << log;
  // The files in the stages folder carry the position and the name of their filter. Opening each
  // as a package shows that the result of a filter is a complete job in itself, not just a file
  // that exists.
  for (const char* stage : {"1-pipeprep.xps", "2-pipeorder.xps", "3-pipelayout.xps"}) {
    std::unique_ptr<xpshost::XpsPackageReader> r;
    xpshost::PackageFault fault;
    EXPECT_EQ(xpshost::XpsPackageReader::Open(dir.File("stages/") + stage, &r, &fault), S_OK) << stage;
  }
  // The filter after the one named by --until must not have run, so there is no file for the
  // fourth stage.
  EXPECT_FALSE(Exists(dir.File("stages/4-pipefinish.xps")));
  for (const char* line : {"trace: pipeprep.so: module loaded", "trace: pipelayout.so: module unloading",
                           "xpsprint: page 2"})
    EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find("pipefinish.so"), std::string::npos) << "only the filters up to pipelayout run";
  // Stopping after the third filter still has to give a complete job at the output path, one that
  // looks like the input.
  ExpectSameRendering(dir.File("job.xps"), dir.File("out.xps"), dir);
}

}  // namespace
