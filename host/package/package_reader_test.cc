/*
 * Runs XpsPackageReader against small zip packages built in memory, written to a scratch directory
 * and opened like a print job. Most tests start from MinimalXps or RichXps, change single items
 * with PutItem, DropItem or Interleave, then either inspect structure() and the part contents or
 * compare the PackageFault with the part and text expected. Packages with structural faults must
 * be refused by Open, whereas damage inside a page's data may surface as late as ReadPart. The
 * last test measures how the reader's index grows with the number of pages.
 */
#include "host/package/package_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "host/package/part_name.h"
#include "host/testing/zip_fixture.h"

namespace xpshost {
namespace {

using testing::DropItem;
using testing::MinimalXps;
using testing::PutItem;
using testing::ZipItem;

// Leaves the root element open; Rels adds the body and the closing tag.
const char kRelsHead[] =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
const char kTicketType[] = "http://schemas.microsoft.com/xps/2005/06/printticket";
const char kResourceType[] = "http://schemas.microsoft.com/xps/2005/06/required-resource";

// The Id is made from the target's length, so targets used together in one relationships part must
// differ in length to get distinct Ids. The four that RichXps gives page 1 are 24, 27, 20 and 23
// characters long, hence R24, R27, R20 and R23. The target is pasted in without XML escaping.
std::string Rel(const char* type, const std::string& target) {
  return "<Relationship Id=\"R" + std::to_string(target.size()) + "\" Type=\"" + type +
         "\" Target=\"" + target + "\"/>";
}
std::string Rels(const std::string& body) { return kRelsHead + body + "</Relationships>"; }

// A bare PrintTicket root is enough for these tests, which check how tickets are linked and not
// their settings. Its root name also matters in kBadPackages, where a ticket listed as a page is
// refused by that name.
const char kTicket[] =
    "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" version=\"1\"/>";

// A package with tickets at every level, a font, an image and a remote
// resource dictionary that requires a colour profile.
std::vector<ZipItem> RichXps() {
  // The two pages differ on purpose: page 1 gets a ticket and resources below, while page 2 is
  // left as the fixture makes it, so the tests can damage one and compare with the other.
  std::vector<ZipItem> items = MinimalXps(2);
  PutItem(&items, "Metadata/Job_PT.xml", kTicket);
  PutItem(&items, "Documents/1/Metadata/Doc_PT.xml", kTicket);
  PutItem(&items, "Documents/1/Metadata/Page1_PT.xml", kTicket);
  PutItem(&items, "_rels/FixedDocumentSequence.fdseq.rels", Rels(Rel(kTicketType, "/Metadata/Job_PT.xml")));
  // A relative target is resolved against the folder of the part that owns the relationships, not
  // against the _rels folder: here /Documents/1/, which gives /Documents/1/Metadata/Doc_PT.xml.
  // The sequence's ticket above uses an absolute target, so both forms are covered.
  PutItem(&items, "Documents/1/_rels/FixedDocument.fdoc.rels", Rels(Rel(kTicketType, "Metadata/Doc_PT.xml")));
  // Stored as Font.TTF but required as font.ttf by page 1, so that part lookup has to ignore case
  // for the package to open at all.
  PutItem(&items, "Resources/Font.TTF", "font bytes");
  PutItem(&items, "Resources/image.png", "png bytes");
  PutItem(&items, "Resources/colours.dict", "<ResourceDictionary/>");
  PutItem(&items, "Resources/sRGB.icc", "icc bytes");
  // The profile is not listed by the page. It reaches page 1 through the dictionary's own
  // relationships, and sRGB.icc resolves beside the dictionary, to /Resources/sRGB.icc.
  PutItem(&items, "Resources/_rels/colours.dict.rels", Rels(Rel(kResourceType, "sRGB.icc")));
  // Three steps up from /Documents/1/Pages/ reach the package root, so the font resolves to
  // /Resources/font.ttf. The order of these relationships matters, because the structure test
  // checks the page's resources by position, with the dictionary's profile coming last.
  PutItem(&items, "Documents/1/Pages/_rels/1.fpage.rels",
          Rels(Rel(kTicketType, "../Metadata/Page1_PT.xml") +
               Rel(kResourceType, "../../../Resources/font.ttf") +
               Rel(kResourceType, "/Resources/image.png") +
               Rel(kResourceType, "/Resources/colours.dict")));
  return items;
}

std::string Write(const std::vector<ZipItem>& items) {
  std::string path = testing::ScratchDir() + "/job.xps";
  testing::WriteZip(path, items);
  return path;
}

TEST(PackageReader, ReadsTheStructureWithTicketsAndResources) {
  std::unique_ptr<XpsPackageReader> reader;
  PackageFault fault;
  std::vector<ZipItem> items = RichXps();
  // Gives the lookups below a name with the letter Z in both cases, which tests the end of the
  // range of capitals to fold.
  PutItem(&items, "Resources/Zoom/size.ZIP", "z");
  ASSERT_EQ(XpsPackageReader::Open(Write(items), &reader, &fault), S_OK) << fault.Describe();
  const PackageStructure& s = reader->structure();
  EXPECT_EQ(s.flavour, XpsFlavour::Xps);
  EXPECT_EQ(s.sequence, "/FixedDocumentSequence.fdseq");
  EXPECT_EQ(s.sequenceTicket, "/Metadata/Job_PT.xml");
  ASSERT_EQ(s.documents.size(), 1u);
  EXPECT_EQ(s.documents[0].ticket, "/Documents/1/Metadata/Doc_PT.xml");
  ASSERT_EQ(s.documents[0].pages.size(), 2u);
  EXPECT_EQ(s.pageCount, 2u);
  // PageList makes a new PageEntry on each access, so this reference binds to a temporary, whose
  // life it extends to the end of the test. Keeping a reference or iterator into
  // pages[0].resources without holding the entry would leave it dangling.
  const PageEntry& p1 = s.documents[0].pages[0];
  EXPECT_EQ(p1.name, "/Documents/1/Pages/1.fpage");
  EXPECT_EQ(p1.ticket, "/Documents/1/Metadata/Page1_PT.xml");
  ASSERT_EQ(p1.resources.size(), 4u);
  EXPECT_EQ(p1.resources[0].name, "/Resources/font.ttf");  // as the reference spells it
  EXPECT_EQ(p1.resources[0].kind, PartKind::Font);
  EXPECT_EQ(p1.resources[1].kind, PartKind::Image);
  EXPECT_EQ(p1.resources[1].contentType, "image/png");
  EXPECT_EQ(p1.resources[2].kind, PartKind::ResourceDictionary);
  EXPECT_EQ(p1.resources[3].name, "/Resources/sRGB.icc");  // required by the dictionary
  EXPECT_EQ(p1.resources[3].kind, PartKind::ColorProfile);
  EXPECT_TRUE(s.documents[0].pages[1].resources.empty());
  EXPECT_EQ(s.documents[0].pages[1].ticket, "");

  // Lookups fold every capital, Z as well as A, and '_' (between the two
  // cases) stays as it is.
  for (const char* name : {"/resources/FONT.ttf", "/ReSoUrCeS/Colours.DICT", "/rESOURCES/_RELS/COLOURS.DICT.RELS",
                           "/Documents/1/metadata/page1_pt.XML", "/fixeddocumentsequence.FDSEQ",
                           "/resources/zOOM/SIZE.zip", "/RESOURCES/ZOOM/Size.Zip"})
    EXPECT_NE(reader->PartId(name), XpsPackageReader::kNoPart) << name;
  // Equal ids alone would also result if both names were missing; the loop above has already shown
  // that this part is found.
  EXPECT_EQ(reader->PartId("/Resources/Font.TTF"), reader->PartId("/resources/font.ttf"));
  auto store = std::make_shared<ContentStore>(1 << 20);
  ContentPtr content;
  ASSERT_EQ(reader->ReadPart("/RESOURCES/font.ttf", store, &content, &fault), S_OK);
  std::string bytes;
  ASSERT_EQ(ReadWholeContent(content, 100, &bytes), S_OK);
  EXPECT_EQ(bytes, "font bytes");
  // The bytes read above came out inflated although the content still reports Deflated, so
  // ReadPart hands over the zip's deflate stream and inflating is left to whoever reads the
  // content.
  EXPECT_EQ(content->encoding(), ContentEncoding::Deflated);  // kept as stored in the zip
}

TEST(PackageReader, ReadsOpenXpsAndInterleavedPieces) {
  std::vector<ZipItem> items = MinimalXps(1);
  // The OpenXPS namespace is used for the sequence's root, and the start part relationship below
  // has the OpenXPS type as well. The document and page are not rewritten in this test, so the
  // flavour expected further down rests on these two.
  std::string seq = "<FixedDocumentSequence xmlns=\"http://schemas.openxps.org/oxps/v1.0\">"
                    "<DocumentReference Source=\"Documents/1/FixedDocument.fdoc\"/></FixedDocumentSequence>";
  PutItem(&items, "FixedDocumentSequence.fdseq", seq);
  PutItem(&items, "_rels/.rels",
          Rels(Rel("http://schemas.openxps.org/oxps/v1.0/fixedrepresentation", "FixedDocumentSequence.fdseq")));
  std::string page = testing::PageMarkup(1);
  // The whole item has to go before its pieces are added: a name present both whole and in pieces
  // is refused.
  DropItem(&items, "Documents/1/Pages/1.fpage");
  // The cut after 40 bytes ignores the markup's structure, so neither piece is well-formed XML
  // alone. Open can check the page's root, and ReadPart return the page unchanged, only if the
  // pieces are joined in order.
  items.push_back({"Documents/1/Pages/1.fpage/[0].piece", page.substr(0, 40)});
  items.push_back({"Documents/1/Pages/1.fpage/[1].last.piece", page.substr(40), true});
  std::unique_ptr<XpsPackageReader> reader;
  PackageFault fault;
  ASSERT_EQ(XpsPackageReader::Open(Write(items), &reader, &fault), S_OK) << fault.Describe();
  EXPECT_EQ(reader->structure().flavour, XpsFlavour::OpenXps);
  auto store = std::make_shared<ContentStore>(1 << 20);
  ContentPtr content;
  ASSERT_EQ(reader->ReadPart("/Documents/1/Pages/1.fpage", store, &content, &fault), S_OK)
      << fault.Describe();
  std::string bytes;
  ASSERT_EQ(ReadWholeContent(content, 1 << 20, &bytes), S_OK);
  EXPECT_EQ(bytes, page);
}

// Reads `items` as a package: S_OK with the reader, or the failure with *fault.
HRESULT OpenItems(const std::vector<ZipItem>& items, std::unique_ptr<XpsPackageReader>* reader,
                  PackageFault* fault) {
  return XpsPackageReader::Open(Write(items), reader, fault);
}

// A failure comes back as text, such as "<part: fault>", instead of stopping the test. It cannot
// equal the content a caller expects, so the failed comparison prints the reason.
std::string ReadBack(XpsPackageReader* reader, const std::string& name) {
  auto store = std::make_shared<ContentStore>(1 << 20);
  ContentPtr content;
  PackageFault fault;
  if (FAILED(reader->ReadPart(name, store, &content, &fault))) return "<" + fault.Describe() + ">";
  std::string bytes;
  return SUCCEEDED(ReadWholeContent(content, 1 << 20, &bytes)) ? bytes : "<damaged>";
}

// Replaces the item `name` by its bytes cut into pieces at `cuts`, named
// with `suffix(i, last)` ("/[0].piece" ...), in the order `order` gives.
void Interleave(std::vector<ZipItem>* items, const std::string& name, std::vector<size_t> cuts,
                const std::function<std::string(size_t, bool)>& suffix) {
  auto it = std::find_if(items->begin(), items->end(), [&](const ZipItem& i) { return i.name == name; });
  // ASSERT_NE leaves this helper and not the test that called it: a wrong name is recorded as a
  // failure, but the caller carries on with the items unchanged. It also keeps the lines below
  // from using the end iterator.
  ASSERT_NE(it, items->end()) << name;
  // Copied because erase below destroys the item that `it` points to.
  std::string data = it->data;
  items->erase(it);
  // Adding 0 and the size turns the cuts into piece borders: {50} becomes {0, 50, size}, which
  // makes two pieces. The cuts must rise and stay within the data, since substr throws for a start
  // beyond the end and a falling pair would wrap the unsigned length.
  cuts.insert(cuts.begin(), 0);
  cuts.push_back(data.size());
  // Piece i runs from border i to border i + 1, so the last has i + 2 == cuts.size(). With borders
  // {0, 50, size}, i = 1 is the last piece and gets the ".last" suffix. The pieces go to the end
  // of the items in rising order; callers wanting another order rearrange them afterwards.
  for (size_t i = 0; i + 1 < cuts.size(); ++i)
    items->push_back({name + suffix(i, i + 2 == cuts.size()), data.substr(cuts[i], cuts[i + 1] - cuts[i])});
}

std::string PieceSuffix(size_t i, bool last) {
  return "/[" + std::to_string(i) + "]" + (last ? ".last.piece" : ".piece");
}

// Item names as long as a zip item name can be (65535 bytes), plain and
// interleaved, are read in one pass.
TEST(PackageReader, ReadsItemNamesOfAnyLength) {
  std::vector<ZipItem> items = MinimalXps(1);
  // 18 + 65000 + 6 = 65024 bytes. The longer piece suffix, "/[1].last.piece", adds 15 and gives
  // 65039, still within the 65535 bytes that a zip item name can have.
  std::string longPage = "Documents/1/Pages/" + std::string(65000, 'p') + ".fpage";
  std::string page = testing::PageMarkup(1);
  DropItem(&items, "Documents/1/Pages/1.fpage");
  PutItem(&items, "Documents/1/FixedDocument.fdoc",
          "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\"><PageContent Source=\"/" + longPage +
              "\"/></FixedDocument>");
  items.push_back({longPage + "/[0].piece", page.substr(0, 30)});
  items.push_back({longPage + "/[1].last.piece", page.substr(30)});
  // Nothing refers to this item or the next, yet both names have to be indexed, because Open goes
  // through the whole zip directory.
  items.push_back({std::string(65535, 'a'), "unreferenced", true});
  // The suffix is 15 bytes long, so the name is exactly 65535 bytes. Filling the base name with
  // '[' gives the search for the piece suffix 65520 false starts, and one item that is both first
  // and last piece makes a complete part.
  items.push_back({std::string(65535 - 15, '[') + "/[0].last.piece", "unreferenced, in one piece"});
  std::unique_ptr<XpsPackageReader> reader;
  PackageFault fault;
  // The fault may name a part of some 65000 characters, so the message is cut to keep the test log
  // readable.
  ASSERT_EQ(OpenItems(items, &reader, &fault), S_OK) << fault.Describe().substr(0, 200);
  ASSERT_EQ(reader->structure().pageCount, 1u);
  EXPECT_EQ(ReadBack(reader.get(), "/" + longPage), page);
}

// Any part may be interleaved, the content types and relationships parts
// included, with piece names in any case and pieces anywhere in the zip.
TEST(PackageReader, ReadsEveryPartInterleaved) {
  std::vector<ZipItem> items = RichXps();
  std::string types = items[0].data, rels, page;
  ASSERT_EQ(items[0].name, "[Content_Types].xml");
  // The originals are saved here because Interleave removes the whole items, and the test later
  // compares the joined parts with them.
  for (const ZipItem& i : items) {
    if (i.name == "_rels/.rels") rels = i.data;
    if (i.name == "Documents/1/Pages/1.fpage") page = i.data;
  }
  Interleave(&items, "[Content_Types].xml", {10, 20}, PieceSuffix);
  // The suffix differs in case between the two pieces as well as from the usual spelling, so
  // neither may be matched by exact text.
  Interleave(&items, "_rels/.rels", {50}, [](size_t i, bool last) {
    return "/[" + std::to_string(i) + "]" + (last ? ".LAST.Piece" : ".PIECE");
  });
  Interleave(&items, "Documents/1/Pages/_rels/1.fpage.rels", {100, 200}, PieceSuffix);
  // Cuts at 1, 2 and 3 give three pieces of a single byte and a fourth with the rest, so even the
  // start of the root element is spread over several items.
  Interleave(&items, "Documents/1/Pages/1.fpage", {1, 2, 3}, PieceSuffix);
  // The pieces of each part scattered: every other item moves to the front.
  std::vector<ZipItem> scattered;
  // Items at odd positions go first, then those at even positions, so neighbouring pieces end up
  // in different halves. Six items 0 to 5 become 1 3 5 0 2 4.
  for (size_t i = 1; i < items.size(); i += 2) scattered.push_back(items[i]);
  for (size_t i = 0; i < items.size(); i += 2) scattered.push_back(items[i]);
  // The first half holds exactly the items from odd positions, for odd and even totals alike.
  // Reversing it turns 1 3 5 0 2 4 into 5 3 1 0 2 4, so some later pieces now precede earlier ones
  // and the reader cannot rely on zip order.
  std::reverse(scattered.begin(), scattered.begin() + static_cast<std::ptrdiff_t>(scattered.size() / 2));
  std::unique_ptr<XpsPackageReader> reader;
  PackageFault fault;
  ASSERT_EQ(OpenItems(scattered, &reader, &fault), S_OK) << fault.Describe();
  const PackageStructure& s = reader->structure();
  ASSERT_EQ(s.pageCount, 2u);
  PageEntry p1 = s.documents[0].pages[0];
  EXPECT_EQ(p1.ticket, "/Documents/1/Metadata/Page1_PT.xml");
  EXPECT_EQ(p1.resources.size(), 4u);
  EXPECT_EQ(p1.resources[1].contentType, "image/png");  // from the interleaved content types
  EXPECT_EQ(ReadBack(reader.get(), "/Documents/1/Pages/1.fpage"), page);
  EXPECT_EQ(ReadBack(reader.get(), "/_rels/.rels"), rels);
}

TEST(PackageReader, RefusesIncompleteOrDoubledPieces) {
  // Some rows break two rules, and the text fixes which one is reported: pieces 0, 2 (last) and 3
  // also lack piece 1, but the piece after the last is named. Pieces are compared by number, so
  // [01] and [1] are the same piece, and 99999999999 exceeds the 32-bit limit of 4294967295.
  const struct {
    const char* what;
    std::vector<std::string> suffixes;  // of the page's pieces, in zip order
    const char* fault;
  } cases[] = {
      {"a piece missing", {"/[0].piece", "/[2].last.piece", "/[3].piece"}, "piece [3] comes after the last piece [2]"},
      {"a gap", {"/[0].piece", "/[2].piece", "/[3].last.piece"}, "piece [1] is missing (the last piece is [3])"},
      {"the first piece missing", {"/[1].piece", "/[2].last.piece"}, "piece [0] is missing"},
      {"no last piece", {"/[0].piece", "/[1].piece"}, "without a last piece"},
      {"two last pieces", {"/[0].last.piece", "/[1].last.piece"}, "two last pieces, [0] and [1]"},
      {"a piece twice", {"/[0].piece", "/[1].last.piece", "/[0].PIECE"}, "piece 0 appears twice"},
      {"a piece twice, spelt two ways", {"/[0].piece", "/[01].last.piece", "/[1].piece"}, "piece 1 appears twice"},
      {"a piece number beyond 32 bits", {"/[0].piece", "/[99999999999].last.piece"}, "piece number is out of range"},
  };
  for (const auto& c : cases) {
    std::vector<ZipItem> items = MinimalXps(1);
    std::string page = testing::PageMarkup(1);
    DropItem(&items, "Documents/1/Pages/1.fpage");
    // Each piece holds 10 bytes of the page, so the joined content would be incomplete anyway.
    // That does not matter, because the expected faults are about the piece numbers.
    for (size_t i = 0; i < c.suffixes.size(); ++i)
      items.push_back({"Documents/1/Pages/1.fpage" + c.suffixes[i], page.substr(i * 10, 10)});
    std::unique_ptr<XpsPackageReader> reader;
    PackageFault fault;
    EXPECT_TRUE(FAILED(OpenItems(items, &reader, &fault))) << c.what;
    // The fault names the part that the pieces belong to, without a piece suffix, even when a
    // single piece is to blame.
    EXPECT_EQ(fault.part, "/Documents/1/Pages/1.fpage") << c.what;
    EXPECT_NE(fault.fault.find(c.fault), std::string::npos) << c.what << ": " << fault.Describe();
  }
  // The content types whole and in pieces.
  std::vector<ZipItem> items = MinimalXps(1);
  // The braces build a complete item, with its own copy of the data, before push_back runs, so a
  // reallocation of `items` does not affect what is copied.
  items.push_back({"[Content_Types].xml/[0].last.piece", items[0].data});
  std::unique_ptr<XpsPackageReader> reader;
  PackageFault fault;
  EXPECT_TRUE(FAILED(OpenItems(items, &reader, &fault)));
  // The content types stream is named without a leading slash, unlike the parts, because it is not
  // itself a part of the package.
  EXPECT_EQ(fault.Describe(), "[Content_Types].xml: appears twice in the package (whole and in interleaved pieces)");
}

// A FixedDocumentSequence or FixedDocument listing `sources`.
std::string Listing(const char* root, const char* reference, const std::vector<std::string>& sources) {
  // With no sources this gives a well-formed root without children, which the row for a job of no
  // pages uses. Sources are pasted in without escaping, relative or absolute.
  std::string xml = std::string("<") + root + " xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";
  for (const std::string& s : sources) xml += std::string("<") + reference + " Source=\"" + s + "\"/>";
  return xml + "</" + root + ">";
}

// A page holding `body`.
std::string Page(const std::string& body) {
  return "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" Height=\"1056\">" + body +
         "</FixedPage>";
}

// One way to break a package. The damage is applied to a fresh RichXps, so a row can rely on the
// tickets, resources and second page being there, and its fault is not mixed with that of another
// row.
struct BadPackage {
  const char* what;
  std::function<void(std::vector<ZipItem>*)> damage;
  const char* part;   // the part the message names
  const char* fault;  // part of the fault text
};

// Builds a DOCTYPE in which each entity holds ten references to the one before. "a" is 10
// characters and a1 is 100, so a11 would expand to 10^12. The caller adds the root element that
// uses it. The expected fault is the DTD itself, so the reader has to stop there and not expand
// anything.
std::string Bomb() {
  std::string s = "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\">";
  for (int i = 1; i < 12; ++i) {
    s += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) s += i == 1 ? "&a;" : "&a" + std::to_string(i - 1) + ";";
    s += "\">";
  }
  return s + "]>";
}

// The part named depends on the kind of fault. When a reference is sound but its target is absent,
// the target is named; when the reference itself is bad, such as one that leaves the package, the
// part holding the reference is named. Keep to this when adding rows, as the part is compared
// exactly.
const BadPackage kBadPackages[] = {
    {"no content types", [](auto* i) { DropItem(i, "[Content_Types].xml"); },
     "[Content_Types].xml", "missing"},
    {"no package relationships", [](auto* i) { DropItem(i, "_rels/.rels"); },
     "/_rels/.rels", "no start part"},
    {"no start part relationship",
     [](auto* i) { PutItem(i, "_rels/.rels", Rels("")); }, "/_rels/.rels", "no start part"},
    {"start part missing", [](auto* i) { DropItem(i, "FixedDocumentSequence.fdseq"); },
     "/FixedDocumentSequence.fdseq", "missing"},
    {"start part outside the package",
     [](auto* i) {
       PutItem(i, "_rels/.rels",
               Rels(Rel("http://schemas.microsoft.com/xps/2005/06/fixedrepresentation", "../../x.fdseq")));
     },
     "/_rels/.rels", "escapes the package"},
    {"malformed sequence",
     [](auto* i) { PutItem(i, "FixedDocumentSequence.fdseq", "<FixedDocumentSequence><Doc"); },
     "/FixedDocumentSequence.fdseq", "malformed XML"},
    {"entity bomb in the sequence",
     [](auto* i) { PutItem(i, "FixedDocumentSequence.fdseq", Bomb() + "<x>&a11;</x>"); },
     "/FixedDocumentSequence.fdseq", "DTD"},
    {"DTD in a document",
     [](auto* i) {
       PutItem(i, "Documents/1/FixedDocument.fdoc",
               "<!DOCTYPE FixedDocument SYSTEM \"http://example.com/x.dtd\"><FixedDocument/>");
     },
     "/Documents/1/FixedDocument.fdoc", "DTD"},
    {"malformed document",
     [](auto* i) { PutItem(i, "Documents/1/FixedDocument.fdoc", "<FixedDocument xmlns=\"x\">\n<PageContent>"); },
     "/Documents/1/FixedDocument.fdoc", "malformed XML at line 2"},
    {"wrong root element",
     [](auto* i) { PutItem(i, "FixedDocumentSequence.fdseq", "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\"/>"); },
     "/FixedDocumentSequence.fdseq", "not a FixedDocumentSequence"},
    {"a job of no pages",
     [](auto* i) { PutItem(i, "Documents/1/FixedDocument.fdoc", Listing("FixedDocument", "PageContent", {})); },
     "/FixedDocumentSequence.fdseq", "the job has no pages"},
    {"document missing", [](auto* i) { DropItem(i, "Documents/1/FixedDocument.fdoc"); },
     "/Documents/1/FixedDocument.fdoc", "missing"},
    {"page missing", [](auto* i) { DropItem(i, "Documents/1/Pages/2.fpage"); },
     "/Documents/1/Pages/2.fpage", "missing"},
    {"page outside the package",
     [](auto* i) {
       // The document lies two folders deep, in /Documents/1/, so two steps up reach the root and
       // the third leaves the package. Such a target is refused and not cut back to the root.
       PutItem(i, "Documents/1/FixedDocument.fdoc",
               "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">"
               "<PageContent Source=\"../../../../etc/passwd\"/></FixedDocument>");
     },
     "/Documents/1/FixedDocument.fdoc", "escapes the package"},
    {"page on the web",
     [](auto* i) {
       PutItem(i, "Documents/1/FixedDocument.fdoc",
               "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">"
               "<PageContent Source=\"http://example.com/p.fpage\"/></FixedDocument>");
     },
     "/Documents/1/FixedDocument.fdoc", "absolute URI"},
    {"resource missing", [](auto* i) { DropItem(i, "Resources/image.png"); },
     "/Resources/image.png", "missing"},
    {"resource of the dictionary missing", [](auto* i) { DropItem(i, "Resources/sRGB.icc"); },
     "/Resources/sRGB.icc", "missing"},
    {"resource outside the package",
     [](auto* i) {
       // The target is resolved against the page's folder, /Documents/1/Pages/, which is three
       // deep, so the fourth step up escapes. Measured from the _rels folder, four steps would end
       // exactly at the root and the row would test something else.
       PutItem(i, "Documents/1/Pages/_rels/2.fpage.rels", Rels(Rel(kResourceType, "../../../../f.ttf")));
     },
     "/Documents/1/Pages/_rels/2.fpage.rels", "escapes the package"},
    {"page ticket missing", [](auto* i) { DropItem(i, "Documents/1/Metadata/Page1_PT.xml"); },
     "/Documents/1/Metadata/Page1_PT.xml", "missing"},
    {"malformed page relationships",
     [](auto* i) { PutItem(i, "Documents/1/Pages/_rels/1.fpage.rels", "<Relationships"); },
     "/Documents/1/Pages/_rels/1.fpage.rels", "malformed XML"},
    // A part of the job that would collide with a part the writer writes.
    {"a page requires the package relationships",
     [](auto* i) { PutItem(i, "Documents/1/Pages/_rels/2.fpage.rels", Rels(Rel(kResourceType, "/_rels/.rels"))); },
     "/_rels/.rels", "a relationships part cannot be a required resource (required by /Documents/1/Pages/2.fpage)"},
    {"a relationships part requires itself",
     [](auto* i) { PutItem(i, "Documents/1/Pages/_rels/2.fpage.rels", Rels(Rel(kResourceType, "_rels/2.fpage.rels"))); },
     "/Documents/1/Pages/_rels/2.fpage.rels", "a relationships part cannot be"},
    {"a page's ticket is another page's relationships",
     [](auto* i) { PutItem(i, "Documents/1/Pages/_rels/2.fpage.rels", Rels(Rel(kTicketType, "_rels/1.fpage.rels"))); },
     "/Documents/1/Pages/_rels/1.fpage.rels", "a relationships part cannot be a PrintTicket"},
    {"a document is a resource of its page",
     [](auto* i) {
       // By the time the page's resources are read, the document already has its role, so the
       // message gives FixedDocument as the existing role and the required resource as the one
       // refused.
       PutItem(i, "Documents/1/Pages/_rels/2.fpage.rels", Rels(Rel(kResourceType, "/Documents/1/FixedDocument.fdoc")));
     },
     "/Documents/1/FixedDocument.fdoc", "is a FixedDocument and cannot also be a required resource"},
    {"the page is its own ticket",
     [](auto* i) { PutItem(i, "Documents/1/Pages/_rels/2.fpage.rels", Rels(Rel(kTicketType, "2.fpage"))); },
     "/Documents/1/Pages/2.fpage", "is a page and cannot also be a PrintTicket (the PrintTicket of /Documents/1/Pages/2.fpage)"},
    {"the sequence listed as a page",
     [](auto* i) { PutItem(i, "Documents/1/FixedDocument.fdoc", Listing("FixedDocument", "PageContent", {"/FixedDocumentSequence.fdseq"})); },
     "/FixedDocumentSequence.fdseq", "is the FixedDocumentSequence and cannot also be a page"},
    {"the document listed as its own page",
     [](auto* i) { PutItem(i, "Documents/1/FixedDocument.fdoc", Listing("FixedDocument", "PageContent", {"FixedDocument.fdoc"})); },
     "/Documents/1/FixedDocument.fdoc", "is a FixedDocument and cannot also be a page"},
    {"a page listed twice",
     [](auto* i) {
       // pages/1.FPAGE is the first page again in another case. The duplicate is found by the
       // folded name, but the fault shows the name as this reference spells it.
       PutItem(i, "Documents/1/FixedDocument.fdoc", Listing("FixedDocument", "PageContent", {"Pages/1.fpage", "Pages/2.fpage", "pages/1.FPAGE"}));
     },
     "/Documents/1/pages/1.FPAGE", "listed twice as a page"},
    {"a document listed twice",
     [](auto* i) {
       // A relative and an absolute source that resolve to the same part count as the same
       // document.
       PutItem(i, "FixedDocumentSequence.fdseq",
               Listing("FixedDocumentSequence", "DocumentReference", {"Documents/1/FixedDocument.fdoc", "/Documents/1/FixedDocument.fdoc"}));
     },
     "/Documents/1/FixedDocument.fdoc", "listed twice as a FixedDocument"},
    // A page part whose root is not a FixedPage.
    {"a page of another element", [](auto* i) { PutItem(i, "Documents/1/Pages/2.fpage", "<?xml version=\"1.0\"?><Other/>"); },
     "/Documents/1/Pages/2.fpage", "not a FixedPage (root element Other in no namespace)"},
    {"a page in another namespace",
     [](auto* i) { PutItem(i, "Documents/1/Pages/2.fpage", "<FixedPage xmlns=\"http://example.com/xps\"/>"); },
     "/Documents/1/Pages/2.fpage", "not a FixedPage (root element FixedPage in namespace http://example.com/xps)"},
    {"a ticket listed as a page",
     [](auto* i) {
       // No relationship makes this part a ticket, so it has no other role to conflict with when
       // it is listed as a page. The check of the root element is what refuses it.
       PutItem(i, "Documents/1/Metadata/Loose_PT.xml", kTicket);
       PutItem(i, "Documents/1/FixedDocument.fdoc", Listing("FixedDocument", "PageContent", {"Pages/1.fpage", "Metadata/Loose_PT.xml"}));
     },
     "/Documents/1/Metadata/Loose_PT.xml", "not a FixedPage (root element PrintTicket in namespace"},
    {"an empty page", [](auto* i) { PutItem(i, "Documents/1/Pages/2.fpage", ""); },
     "/Documents/1/Pages/2.fpage", "not a FixedPage: no root element"},
    {"a page with a DTD",
     [](auto* i) { PutItem(i, "Documents/1/Pages/2.fpage", "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + testing::PageMarkup(2)); },
     "/Documents/1/Pages/2.fpage", "a DTD (DOCTYPE) is not allowed in a page"},
    // A markup reference to a part that cannot be a resource.
    {"a page's markup names a relationships part",
     [](auto* i) {
       // An image that no relationship links makes the reader look through the markup of every
       // page, so the ImageSource below is reached whatever relationships page 2 has. That source
       // resolves beside the page, to /Documents/1/Pages/_rels/1.fpage.rels.
       PutItem(i, "Resources/unrequired.png", "png bytes");
       PutItem(i, "Documents/1/Pages/2.fpage", Page("<Path><Path.Fill><ImageBrush ImageSource=\"_rels/1.fpage.rels\"/></Path.Fill></Path>"));
     },
     "/Documents/1/Pages/_rels/1.fpage.rels", "a relationships part cannot be a required resource (named in the markup of /Documents/1/Pages/2.fpage)"},
};

TEST(PackageReader, RefusesBadPackagesNamingThePartAndTheFault) {
  for (const BadPackage& c : kBadPackages) {
    std::vector<ZipItem> items = RichXps();
    c.damage(&items);
    std::unique_ptr<XpsPackageReader> reader;
    PackageFault fault;
    EXPECT_TRUE(FAILED(XpsPackageReader::Open(Write(items), &reader, &fault))) << c.what;
    // A failed Open must leave the caller without a reader, even when the fault is found late, for
    // example in the markup of the last page.
    EXPECT_EQ(reader, nullptr);
    EXPECT_EQ(fault.part, c.part) << c.what << ": " << fault.Describe();
    EXPECT_NE(fault.fault.find(c.fault), std::string::npos) << c.what << ": " << fault.Describe();
  }
}

// Works for ASCII input, where the UTF-16 code unit is the byte followed by a zero byte: '<'
// becomes 3C 00. The leading FF FE is the little-endian byte order mark. Bytes of multi-byte UTF-8
// characters would each turn into a wrong character of their own.
std::string Utf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// Folding the names and sorting them makes the comparison independent of spelling and order.
// Duplicates are kept, so a resource added twice to a page would still fail the test.
std::vector<std::string> ResourceKeys(const PageEntry& page) {
  std::vector<std::string> keys;
  for (const ResourceEntry& r : page.resources) keys.push_back(PartNameKey(r.name));
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Fonts, images, profiles and dictionaries that a page's markup (or a
// dictionary it uses) names and the package holds are the page's resources,
// whether its relationships list them or not.
TEST(PackageReader, FindsTheResourcesThePageMarkupNames) {
  std::vector<ZipItem> items = RichXps();
  PutItem(&items, "[Content_Types].xml",
          "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
          "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
          "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
          "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
          "<Default Extension=\"png\" ContentType=\"image/png\"/>"
          "<Override PartName=\"/Resources/F1\" ContentType=\"application/vnd.ms-package.obfuscated-opentype\"/>"
          "<Override PartName=\"/Documents/1/Metadata/Page2_PT.xml\" "
          "ContentType=\"application/vnd.ms-printing.printticket+xml\"/>"
          "</Types>");
  // The name has no extension, so the Override above is what marks it as a font. The content types
  // give nothing for ttf, icc, dict or tif, yet parts with those extensions are expected as
  // resources too.
  PutItem(&items, "Resources/F1", "obfuscated font bytes");
  PutItem(&items, "Resources/cmyk.icc", "icc");
  PutItem(&items, "Resources/photo.tif", "tiff");
  // deep.png resolves against the dictionary's folder, to /Resources/deep.png, and not against the
  // page that uses the dictionary. Page 2 names the dictionary in its markup alone, so finding the
  // image takes two steps without any relationship.
  PutItem(&items, "Resources/more.dict",
          "<ResourceDictionary xmlns=\"http://schemas.microsoft.com/xps/2005/06\">"
          "<ImageBrush ImageSource=\"deep.png\"/></ResourceDictionary>");
  PutItem(&items, "Resources/deep.png", "png");
  PutItem(&items, "Resources/hidden.png", "png");
  PutItem(&items, "Documents/1/Metadata/Page2_PT.xml", kTicket);  // nothing links it
  PutItem(&items, "Resources/notes.txt", "not a resource kind: not reported");
  // Page 1 lists its resources, but its dictionary names one its
  // relationships do not.
  PutItem(&items, "Resources/colours.dict",
          "<ResourceDictionary xmlns=\"http://schemas.microsoft.com/xps/2005/06\">"
          "<ImageBrush ImageSource=\"/Resources/hidden.png\"/></ResourceDictionary>");
  // A page thumbnail is linked, if not by a relationship the job carries:
  // it is not reported as left over.
  PutItem(&items, "Documents/1/Pages/_rels/1.fpage.rels",
          Rels(Rel(kTicketType, "../Metadata/Page1_PT.xml") + Rel(kResourceType, "../../../Resources/font.ttf") +
               Rel(kResourceType, "/Resources/image.png") + Rel(kResourceType, "/Resources/colours.dict") +
               Rel("http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail", "thumb1.png")));
  PutItem(&items, "Documents/1/Pages/thumb1.png", "png");
  // Page 2 has no relationships at all, and is written in UTF-16.
  PutItem(&items, "Documents/1/Pages/2.fpage",
          Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" +
                  Page("<FixedPage.Resources><ResourceDictionary Source=\"/Resources/more.dict\"/></FixedPage.Resources>"
                       "<Glyphs FontUri=\"../../../Resources/F1\" Fill=\"ContextColor /Resources/cmyk.icc 1,0,0,0,1\"/>"
                       "<Glyphs FontUri=\"/RESOURCES/font.ttf\"/>"
                       "<Path><Path.Fill><ImageBrush ImageSource=\"{ColorConvertedBitmap ../../../Resources/photo.tif "
                       "/Resources/sRGB.icc}\"/></Path.Fill></Path>"
                       "<Path><Path.Fill><ImageBrush ImageSource=\"/Resources/gone.png\"/></Path.Fill></Path>"
                       "<Glyphs FontUri=\"http://example.com/remote.ttf\"/>")));
  std::unique_ptr<XpsPackageReader> reader;
  PackageFault fault;
  ASSERT_EQ(OpenItems(items, &reader, &fault), S_OK) << fault.Describe();
  const PageList& pages = reader->structure().documents[0].pages;
  // Three of these come from the page's relationships, srgb.icc from those of the dictionary, and
  // hidden.png from the dictionary's markup. thumb1.png is absent because a thumbnail relationship
  // does not make its target a required resource.
  EXPECT_EQ(ResourceKeys(pages[0]),
            (std::vector<std::string>{"/resources/colours.dict", "/resources/font.ttf", "/resources/hidden.png",
                                      "/resources/image.png", "/resources/srgb.icc"}));
  // One attribute can name several parts: ColorConvertedBitmap yields both photo.tif and srgb.icc.
  // The missing gone.png and the web font are passed over, whereas a relationship to a missing
  // resource makes Open fail; markup adds just what the package holds.
  EXPECT_EQ(ResourceKeys(pages[1]),
            (std::vector<std::string>{"/resources/cmyk.icc", "/resources/deep.png", "/resources/f1",
                                      "/resources/font.ttf", "/resources/more.dict", "/resources/photo.tif",
                                      "/resources/srgb.icc"}));
  // pages[1] is a temporary, but the loop binds directly to its member, which keeps the whole
  // PageEntry alive until the loop ends. The key comparison above has already shown that f1 is in
  // the list, so the check inside does run.
  for (const ResourceEntry& r : pages[1].resources)
    if (PartNameKey(r.name) == "/resources/f1") {
      EXPECT_EQ(r.kind, PartKind::Font);
    }
  EXPECT_EQ(ReadBack(reader.get(), "/Resources/deep.png"), "png");
  // hidden.png and deep.png count as reached although only markup leads to them. The ticket is
  // left over because tickets are found through relationships, and no page, document or sequence
  // has one to it.
  EXPECT_EQ(reader->structure().unreached, std::vector<std::string>{"/Documents/1/Metadata/Page2_PT.xml"});
}

TEST(PackageReader, RefusesFilesThatAreNotWholeZipArchives) {
  std::string dir = testing::ScratchDir();
  std::string good = Write(RichXps());
  std::string bytes = testing::ReadFile(good);
  // The first central directory entry's local header offset past the end.
  std::string farOffset = bytes;
  // Finds the signature of the first central directory entry. In the zip format the four-byte
  // offset of the local header lies 42 bytes into that entry, so the replacement leaves the rest
  // of the archive intact.
  size_t cd = farOffset.find("PK\x01\x02");
  ASSERT_NE(cd, std::string::npos);
  farOffset.replace(cd + 42, 4, "\xFF\xFF\xFF\xFF");
  // The first three rows leave no usable end-of-directory record. The cut of 5 bytes damages the
  // record at its tail, and for that row the message merely has to mention zip.
  struct Case {
    const char* what;
    std::string data;
    const char* fault;
  } cases[] = {
      {"text file", "this is not a package\n", "not a zip archive"},
      {"empty file", "", "not a zip archive"},
      {"truncated zip", bytes.substr(0, bytes.size() * 2 / 3), "not a zip archive"},
      {"zip without its last bytes", bytes.substr(0, bytes.size() - 5), "zip"},
      {"local header offset past the end", farOffset, "damaged zip archive: its directory points outside the file"},
  };
  for (const Case& c : cases) {
    std::string path = dir + "/bad.xps";
    testing::WriteFile(path, c.data);
    std::unique_ptr<XpsPackageReader> reader;
    PackageFault fault;
    EXPECT_TRUE(FAILED(XpsPackageReader::Open(path, &reader, &fault))) << c.what;
    // No part is known yet when the archive itself cannot be used, so the fault names the file by
    // the path given to Open.
    EXPECT_EQ(fault.part, path) << c.what;
    EXPECT_NE(fault.fault.find(c.fault), std::string::npos) << c.what << ": " << fault.Describe();
  }
  std::unique_ptr<XpsPackageReader> reader;
  PackageFault fault;
  EXPECT_TRUE(FAILED(XpsPackageReader::Open(dir + "/absent.xps", &reader, &fault)));
  EXPECT_EQ(fault.fault, "no such file");
  // A folder exists, so it must get a message of its own and not the one for a missing file.
  EXPECT_TRUE(FAILED(XpsPackageReader::Open(dir, &reader, &fault)));
  EXPECT_EQ(fault.Describe(), dir + ": not a file (a folder or a device)");
}

TEST(PackageReader, ReportsDamagedItemDataWhenThePartIsRead) {
  std::vector<ZipItem> items = MinimalXps(1);
  std::string page = testing::PageMarkup(1);
  PutItem(&items, "Documents/1/Pages/1.fpage", page);
  // With deflated items the search for the path data below would find nothing, and a changed byte
  // could break the deflate stream instead of just the checksum.
  for (ZipItem& i : items) i.store = true;  // stored: the page bytes appear as they are
  std::string path = Write(items);
  std::string bytes = testing::ReadFile(path);
  size_t at = bytes.find("M 10,10");
  ASSERT_NE(at, std::string::npos);
  // Replacing one character keeps every size and offset right and the page well-formed, so the
  // item's CRC is the one thing that no longer matches.
  bytes[at] = 'X';
  testing::WriteFile(path, bytes);
  std::unique_ptr<XpsPackageReader> reader;
  PackageFault fault;
  // Open has to succeed here: it reads the page's markup only as far as it needs, and the CRC can
  // be checked only once the item has been read to its end.
  ASSERT_EQ(XpsPackageReader::Open(path, &reader, &fault), S_OK) << fault.Describe();
  auto store = std::make_shared<ContentStore>(1 << 20);
  ContentPtr content;
  EXPECT_TRUE(FAILED(reader->ReadPart("/Documents/1/Pages/1.fpage", store, &content, &fault)));
  EXPECT_EQ(fault.part, "/Documents/1/Pages/1.fpage");
  EXPECT_NE(fault.fault.find("CRC"), std::string::npos) << fault.Describe();
}

// The index the reader keeps for the whole job grows by a few small records
// per page, not by a string or a tree node per name: with a ticket and an
// image of its own each page adds four names (page, its relationships,
// ticket, image) of about 30 bytes and four 16-byte records at most.
TEST(PackageReader, IndexHoldsLittlePerPage) {
  // The return type is spelled out because the two returns, 0 and IndexBytes(), have different
  // types. The result is not void either, so gtest's ASSERT macros cannot be used inside; hence
  // the EXPECT followed by the test for a null reader.
  auto indexBytes = [](int pages) -> size_t {
    std::vector<ZipItem> items = testing::ImagePerPageXps(pages, 10);
    for (int p = 1; p <= pages; ++p) {
      std::string n = std::to_string(p);
      PutItem(&items, "Documents/1/Metadata/Page" + n + "_PT.xml", kTicket);
      PutItem(&items, "Documents/1/Pages/_rels/" + n + ".fpage.rels",
              Rels(Rel(kTicketType, "../Metadata/Page" + n + "_PT.xml") +
                   Rel(kResourceType, "/Resources/" + n + ".png")));
    }
    std::string path = testing::ScratchDir() + "/long.xps";
    testing::WriteZip(path, items);
    std::unique_ptr<XpsPackageReader> reader;
    PackageFault fault;
    EXPECT_EQ(XpsPackageReader::Open(path, &reader, &fault), S_OK) << fault.Describe();
    if (!reader) return 0;
    // Pages are indexed from 0 but their file names count from 1, so index pages - 1 must carry
    // the ticket numbered `pages`. Checking the last page shows that the index is complete before
    // its size is measured.
    PageEntry last = reader->structure().documents[0].pages[pages - 1];
    EXPECT_EQ(last.ticket, "/Documents/1/Metadata/Page" + std::to_string(pages) + "_PT.xml");
    EXPECT_EQ(last.resources.size(), 1u);
    return reader->IndexBytes();
  };
  // Taking the difference of two sizes removes the cost of the parts that both packages share,
  // leaving the growth over 420 - 20 = 400 pages.
  size_t small = indexBytes(20), large = indexBytes(420);
  // Must hold before the subtraction below, which is unsigned and would wrap round to a huge
  // number if the larger job had the smaller index.
  ASSERT_GT(large, small);
  // The limit is 4 * 40 + 4 * 16 = 224 bytes per page. For page 420 the four names take 28 + 39 +
  // 36 + 18 = 121 characters, which leaves 103 bytes for records and lookup tables. The division
  // rounds down, so a total growth of up to 89999 bytes passes.
  EXPECT_LE((large - small) / 400, 4u * 40 + 4u * 16) << small << " -> " << large;
}

}  // namespace
}  // namespace xpshost
