// The Rip filter through the five real modules and the maker's libraries:
// the trace encoder's record of what the converter was fed, compared with
// the page markup read here with libxml2; failures that must not print.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zlib.h>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/package/package_reader.h"
#include "maker/encoder.h"
#include "host/testing/zip_fixture.h"
#include "tests/support/tool_run.h"
// After the platform headers: libcups defines names they use.
#include <cups/raster.h>
#include <fcntl.h>

namespace {

using xpshost::testing::PutItem;
using xpshost::testing::ZipItem;

// Prints small XPS jobs with the built tool and compares the results with expectations worked out
// separately. TicketedJob assembles a package from the ticket helpers; ExpectedLines walks page
// markup with libxml2 and writes the trace lines it should give, which the first trace test
// matches one by one. The PDF and PWG results are read through MuPDF, qpdf, libcups and
// cups-filters instead of the program's own code. The failure tests look at exit status, log text
// and the absence of an output file.
const char kRels[] = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
const char kPrintTicketRel[] = "http://schemas.microsoft.com/xps/2005/06/printticket";
const char kResourceRel[] = "http://schemas.microsoft.com/xps/2005/06/required-resource";

// The number becomes the relationship's Id and has to be unique within one .rels part. The target
// is inserted without escaping, so it must not hold XML special characters.
std::string Rel(int id, const char* type, const std::string& target) {
  return "<Relationship Id=\"R" + std::to_string(id) + "\" Type=\"" + type + "\" Target=\"" + target + "\"/>";
}

// The body is inserted as it stands and may use the prefixes declared here: psf, psk, xsi and xsd.
std::string PageTicket(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><psf:PrintTicket "
         "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
         "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "version=\"1\">" + body + "</psf:PrintTicket>";
}

// Sizes are in microns and describe the upright sheet. A landscape A4 page still passes 210000 by
// 297000 and is turned by its separate Orientation feature.
std::string Media(const char* name, int width, int height) {
  return "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:" + std::string(name) +
         "\"><psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">" +
         std::to_string(width) + "</psf:Value></psf:ScoredProperty><psf:ScoredProperty name=\"psk:MediaSizeHeight\">"
         "<psf:Value xsi:type=\"xsd:integer\">" + std::to_string(height) + "</psf:Value></psf:ScoredProperty>"
         "</psf:Option></psf:Feature>";
}

std::string Orientation(const char* name) {
  return "<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:" + std::string(name) +
         "\"/></psf:Feature>";
}

// The option carries no name, so the resolution has to be recognised by its two values, which are
// equal here.
std::string Resolution(int dpi) {
  std::string v = std::to_string(dpi);
  return "<psf:Feature name=\"psk:PageResolution\"><psf:Option><psf:ScoredProperty name=\"psk:ResolutionX\">"
         "<psf:Value xsi:type=\"xsd:integer\">" + v + "</psf:Value></psf:ScoredProperty>"
         "<psf:ScoredProperty name=\"psk:ResolutionY\"><psf:Value xsi:type=\"xsd:integer\">" + v +
         "</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>";
}

// Two pages with tickets of their own (A4 landscape at 300 dpi, Letter
// portrait), glyph text beyond ASCII, markup escapes, and a remote resource
// dictionary that the first page uses.
// Two pages of their own markup and tickets (A4 landscape at 300 dpi, then
// Letter portrait); with `pageCount` 4 the first page's markup and ticket
// come twice more after them (a ticket again after another, then the same
// twice running).
std::vector<ZipItem> TicketedJob(const std::string& jobTicket = "", int pageCount = 2) {
  std::vector<ZipItem> items = xpshost::testing::MinimalXps(pageCount);
  // With an empty job ticket neither the part nor its relationship is added, so the job has page
  // tickets alone.
  if (!jobTicket.empty()) {
    PutItem(&items, "Metadata/Job_PT.xml", PageTicket(jobTicket));
    PutItem(&items, "_rels/FixedDocumentSequence.fdseq.rels",
            std::string(kRels) + Rel(1, kPrintTicketRel, "/Metadata/Job_PT.xml") + "</Relationships>");
  }
  PutItem(&items, "Resources/brushes.dict",
          "<ResourceDictionary xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
          "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">"
          "<SolidColorBrush x:Key=\"Blue\" Color=\"#FF2040C0\"/>"
          "<LinearGradientBrush x:Key=\"Fade\" StartPoint=\"0,0\" EndPoint=\"100,0\" MappingMode=\"Absolute\">"
          "<LinearGradientBrush.GradientStops><GradientStop Color=\"#FF000000\" Offset=\"0\"/>"
          "<GradientStop Color=\"#FFFFFFFF\" Offset=\"1\"/></LinearGradientBrush.GradientStops>"
          "</LinearGradientBrush></ResourceDictionary>");
  // The first page reaches the dictionary by a relative Source that climbs three folders from
  // Documents/1/Pages to the root. Its text holds UTF-8 characters of two, three and four bytes,
  // and its font is not added here, which leads to a "failed" resource line. The second page's
  // link holds a backslash, a quote, a tab and a non-ASCII letter, which Quoted must escape, and
  // its font is present.
  const std::string pages[2] = {
      "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"1122.5\" Height=\"793.7\" "
      "xml:lang=\"de-DE\"><FixedPage.Resources><ResourceDictionary Source=\"../../../Resources/brushes.dict\"/>"
      "</FixedPage.Resources><Canvas RenderTransform=\"1,0,0,1,10,20\"><Path Data=\"M 96,700 L 700,700 L 700,760 Z\" "
      "Fill=\"{StaticResource Blue}\"/><Path Fill=\"{StaticResource Fade}\" Data=\"M 0,0 L 100,0 L 100,50 Z\"/>"
      "</Canvas><Glyphs FontUri=\"/Resources/Fonts/none.ttf\" FontRenderingEmSize=\"12\" OriginX=\"96\" "
      "OriginY=\"96\" UnicodeString=\"Grüße € &amp; &lt;&#x1F600;\" Fill=\"#FF000000\"/></FixedPage>",
      "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" Height=\"1056\" "
      "xml:lang=\"en-US\"><Path Data=\"M 1,1 L 2,2\" Stroke=\"#FF00FF00\" StrokeThickness=\"0.5\" "
      "FixedPage.NavigateUri=\"http://example.com/\xC3\xA4\\\\x&quot;y&#9;z and a long tail\">"
      "<Path.Fill><SolidColorBrush Color=\"#80FF0000\"/></Path.Fill></Path><Glyphs FontUri=\"/Resources/Fonts/f.ttf\" "
      "FontRenderingEmSize=\"10\" OriginX=\"9\" OriginY=\"9\" UnicodeString=\"x\" Fill=\"#FF000000\"/></FixedPage>"};
  // The converter fetches fonts as they are stored: these bytes come back.
  std::string font(3000, '\0');
  // Since 131 is odd, each run of 256 bytes takes on all 256 values, starting 7, 138, 13. The
  // content is the same on every run and changes its CRC if altered.
  for (size_t i = 0; i < font.size(); ++i) font[i] = static_cast<char>(i * 131 + 7);
  PutItem(&items, "Resources/Fonts/f.ttf", font);
  const std::string tickets[2] = {PageTicket(Media("ISOA4", 210000, 297000) + Orientation("Landscape") + Resolution(300)),
                                  PageTicket(Media("NorthAmericaLetter", 215900, 279400) + Orientation("Portrait"))};
  for (int p = 1; p <= pageCount; ++p) {
    // Only page 2 takes the second entry, so four pages use entries 0, 1, 0, 0.
    const int k = p == 2 ? 1 : 0;
    std::string n = std::to_string(p);
    // ZIP item names have no leading slash, unlike the absolute targets in the relationships and
    // the names given to ReadPart.
    PutItem(&items, "Documents/1/Pages/" + n + ".fpage", pages[k]);
    PutItem(&items, "Documents/1/Metadata/Page" + n + "_PT.xml", tickets[k]);
    // This target is relative to the page's folder: from /Documents/1/Pages it leads to
    // /Documents/1/Metadata.
    std::string rels = std::string(kRels) + Rel(1, kPrintTicketRel, "../Metadata/Page" + n + "_PT.xml");
    rels += Rel(2, kResourceRel, k == 0 ? "/Resources/brushes.dict" : "/Resources/Fonts/f.ttf");
    PutItem(&items, "Documents/1/Pages/_rels/" + n + ".fpage.rels", rels + "</Relationships>");
  }
  return items;
}

// A quote or backslash gets a backslash before it, and a byte outside 0x20 to 0x7E becomes \x and
// two hex digits. The two UTF-8 bytes of "ä" give \xC3\xA4 and a tab gives \x09. Bytes are read as
// unsigned, so that 0xC3 is not extended to a negative number.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7F) {
      // Room for the backslash, the x, two digits and the terminating null.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

// UTF-16 code units of UTF-8 text, as the trace writes them.
std::string Utf16Units(const std::string& utf8) {
  // The input must be valid UTF-8, which libxml2 delivers; nothing here checks for a sequence cut
  // short.
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    unsigned cp;
    // The lead byte alone decides the length of the sequence.
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    // Each continuation byte adds six bits. For the euro sign, E2 82 AC, the value goes from 0x2
    // to 0x82 to 0x20AC.
    for (int k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    char hex[24];
    if (cp >= 0x10000) {
      // Code points above 0xFFFF need a surrogate pair. U+1F600 leaves 0xF600, whose upper ten
      // bits are 0x3D and lower ten 0x200, giving D83D DE00.
      cp -= 0x10000;
      std::snprintf(hex, sizeof hex, " %04X %04X", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
    } else {
      std::snprintf(hex, sizeof hex, " %04X", cp);
    }
    out += hex;
  }
  return out;
}

// libxml2 keeps the local name and the namespace apart, so the prefix is put back as the markup
// had it. A default namespace has no prefix and leaves the name bare.
std::string QualifiedName(const xmlNode* node) {
  std::string name = reinterpret_cast<const char*>(node->name);
  return node->ns && node->ns->prefix ? std::string(reinterpret_cast<const char*>(node->ns->prefix)) + ":" + name
                                      : name;
}

using Resolver = std::function<std::string(const std::string& source)>;

// The trace line of a resource the converter fetched for an attribute:
// what the part holds (its size and CRC-32), or "failed" for a part the
// package lacks.
std::string ResourceLine(const std::string& indent, const char* kind, const std::string& name,
                         const Resolver& resolve) {
  // The line shows the name as the attribute has it, while the size and checksum come from the
  // part that the resolver found for it.
  const std::string bytes = resolve(name);
  std::string line = indent + "resource " + kind + " " + Quoted(name);
  if (bytes.empty()) return line + " failed";
  char text[48];
  std::snprintf(text, sizeof text, " size=%zu crc=%08lX", bytes.size(),
                crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  return line + text;
}

// The trace lines the converter must have been fed for an element: start,
// the attributes from the last written to the first (namespace declarations,
// written first here, included), the children, the end; a ResourceDictionary
// with a Source is followed by the dictionary's own elements.
void ExpectedLines(const xmlNode* node, int depth, const Resolver& resolve, std::vector<std::string>* out) {
  // Two spaces per level, with the page's root element at depth 0.
  const std::string indent(static_cast<size_t>(2 * depth), ' ');
  const std::string name = QualifiedName(node);
  out->push_back(indent + "start " + Quoted(name));
  std::vector<std::pair<std::string, std::string>> atts;
  // libxml2 holds namespace declarations in a list apart from the attributes. They are collected
  // first so that they come last in the reversed walk: xmlns, Width, Height is expected as Height,
  // Width, xmlns.
  for (const xmlNs* ns = node->nsDef; ns; ns = ns->next)
    atts.push_back({ns->prefix ? "xmlns:" + std::string(reinterpret_cast<const char*>(ns->prefix)) : "xmlns",
                    reinterpret_cast<const char*>(ns->href)});
  for (const xmlAttr* a = node->properties; a; a = a->next) {
    std::string an = reinterpret_cast<const char*>(a->name);
    if (a->ns && a->ns->prefix) an = std::string(reinterpret_cast<const char*>(a->ns->prefix)) + ":" + an;
    // The call returns a new copy of the value with its entities replaced, which is freed once the
    // string has taken it over.
    xmlChar* v = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(a));
    atts.push_back({an, reinterpret_cast<const char*>(v)});
    xmlFree(v);
  }
  std::string source;
  for (auto it = atts.rbegin(); it != atts.rend(); ++it) {
    // UnicodeString is the one attribute whose value is expected as UTF-16 units; the others are
    // expected as quoted bytes.
    if (it->first == "UnicodeString")
      out->push_back(indent + "  att " + Quoted(it->first) + " utf16" + Utf16Units(it->second));
    else
      out->push_back(indent + "  att " + Quoted(it->first) + " " + Quoted(it->second));
    // The resource line comes directly after its FontUri attribute, ahead of the remaining
    // attributes.
    if (it->first == "FontUri") out->push_back(ResourceLine(indent + "  ", "font", it->second, resolve));
    if (name == "ResourceDictionary" && it->first == "Source") source = it->second;
  }
  bool children = false;
  for (const xmlNode* c = node->children; c; c = c->next) {
    // Text and comments between elements give no line and do not count as children, so an element
    // holding only white space still ends with "end-current".
    if (c->type != XML_ELEMENT_NODE) continue;
    children = true;
    ExpectedLines(c, depth + 1, resolve, out);
  }
  out->push_back(children ? indent + "end " + Quoted(name) : indent + "end-current");
  if (!source.empty()) {
    // The dictionary's elements come after the end of the element that refers to it and at the
    // same depth, not nested inside it.
    std::string markup = resolve(source);
    xmlDoc* doc = xmlReadMemory(markup.data(), static_cast<int>(markup.size()), "dict", nullptr, XML_PARSE_NONET);
    // An ASSERT needs a function returning void, which is why the lines go out through a pointer.
    // When it fails it leaves this call only; the callers carry on and the test is marked as
    // failed.
    ASSERT_NE(doc, nullptr) << source;
    ExpectedLines(xmlDocGetRootElement(doc), depth, resolve, out);
    xmlFreeDoc(doc);
  }
}

// Any failure comes back as an empty string. ResourceLine turns that into "failed", and libxml2
// gives no document for it, so a missing page stops the test at its null check.
std::string PartBytes(xpshost::XpsPackageReader* reader, const std::string& name) {
  auto store = std::make_shared<xpshost::ContentStore>(1 << 20);
  xpshost::ContentPtr content;
  xpshost::PackageFault fault;
  if (FAILED(reader->ReadPart(name, store, &content, &fault))) return "";
  std::string bytes;
  return SUCCEEDED(xpshost::ReadWholeContent(content, 1 << 26, &bytes)) ? bytes : "";
}

// A newline at the end of the text adds no empty line, so the last entry of a trace is "endjob"
// itself.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The expected lines are built from the package that --stages kept just ahead of the Rip filter,
// not from job.xps, so changes made by the earlier filters are already included. One index then
// moves through the whole trace, which leaves no line unaccounted for.
TEST(RipTrace, EveryPageArrivesWithItsDevmodeDeviceAndEveryElementInOrder) {
  ScratchDir dir;
  xpshost::testing::WriteZip(dir.File("job.xps"), TicketedJob("", 4));
  std::string log;
  ASSERT_EQ(RunXpsprint({dir.File("job.xps"), "-o", dir.File("out.trace"), "--stages", dir.File("stages")}, dir, &log),
            0)
      << log;
  const std::vector<std::string> trace = Lines(ReadTextFile(dir.File("out.trace")));
  ASSERT_FALSE(trace.empty());
  // Only the start of the line is compared; the id that follows is left open.
  EXPECT_EQ(trace.front().rfind("job printer=\"xpsprint\" document=\"job.xps\" id=", 0), 0u) << trace.front();
  EXPECT_EQ(trace.back(), "endjob");

  // The pages as the Rip filter received them, read independently.
  std::unique_ptr<xpshost::XpsPackageReader> stage;
  xpshost::PackageFault fault;
  ASSERT_EQ(xpshost::XpsPackageReader::Open(dir.File("stages/4-pipefinish.xps"), &stage, &fault), S_OK)
      << fault.Describe();
  const Resolver resolve = [&](const std::string& source) {
    // Font names are absolute and used as they are. A dictionary's Source is cut down to its last
    // component, so "../../../Resources/brushes.dict" is read as /Resources/brushes.dict.
    if (source.rfind("/Resources/Fonts/", 0) == 0) return PartBytes(stage.get(), source);
    return PartBytes(stage.get(), "/Resources/" + source.substr(source.rfind('/') + 1));
  };
  // The devmode gives paper in tenths of a millimetre, the page line in microns: 2100 and 210000
  // are the same A4 width. On landscape pages the device fields keep the upright sheet while width
  // and height are exchanged. Page 2's ticket names no resolution and is expected at 600 dpi.
  // Pages 3 and 4 repeat page 1 apart from their numbers.
  const struct {
    const char* devmode;  // fields of the page's devmode line
    const char* page;     // the page line
  } expected[] = {
      {"orientation=2 paper=9 width=2100 length=2970 copies=1 source=7 resolution=300 yresolution=300",
       "page number=1 jobpage=1 device=1,1,210000,297000,0,0,210000,297000,300,300,5,0,4,100,297000,297000,3,3,8 "
       "width=297000 height=210000 landscape=1 rotation=270 dpi=300 ydpi=300"},
      {"orientation=1 paper=1 width=2159 length=2794 copies=1 source=7 resolution=600 yresolution=600",
       "page number=2 jobpage=2 device=1,1,215900,279400,0,0,215900,279400,600,600,2,0,4,100,279400,279400,3,3,8 "
       "width=215900 height=279400 landscape=0 rotation=0 dpi=600 ydpi=600"},
      {"orientation=2 paper=9 width=2100 length=2970 copies=1 source=7 resolution=300 yresolution=300",
       "page number=3 jobpage=3 device=1,1,210000,297000,0,0,210000,297000,300,300,5,0,4,100,297000,297000,3,3,8 "
       "width=297000 height=210000 landscape=1 rotation=270 dpi=300 ydpi=300"},
      {"orientation=2 paper=9 width=2100 length=2970 copies=1 source=7 resolution=300 yresolution=300",
       "page number=4 jobpage=4 device=1,1,210000,297000,0,0,210000,297000,300,300,5,0,4,100,297000,297000,3,3,8 "
       "width=297000 height=210000 landscape=1 rotation=270 dpi=300 ydpi=300"},
  };
  // Index 0 is the job line. Each page then takes a devmode line, a resources line, a page line,
  // its elements and "endpage".
  size_t at = 1;
  for (int p = 1; p <= 4; ++p) {
    SCOPED_TRACE("page " + std::to_string(p));
    const std::string markup = PartBytes(stage.get(), "/Documents/1/Pages/" + std::to_string(p) + ".fpage");
    xmlDoc* doc = xmlReadMemory(markup.data(), static_cast<int>(markup.size()), "page", nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    std::vector<std::string> lines;
    ExpectedLines(xmlDocGetRootElement(doc), 0, resolve, &lines);
    // The lines are copies, so the document is freed before any assertion below can leave the
    // test.
    xmlFreeDoc(doc);

    ASSERT_LT(at + 3, trace.size());
    EXPECT_EQ(trace[at].rfind("devmode ", 0), 0u) << trace[at];
    EXPECT_NE(trace[at].find(expected[p - 1].devmode), std::string::npos) << trace[at];
    EXPECT_EQ(trace[at + 1], "resources page=1 font=1 icc=1 image=1");
    EXPECT_EQ(trace[at + 2].rfind(expected[p - 1].page, 0), 0u) << trace[at + 2];
    at += 3;
    for (const std::string& line : lines) {
      ASSERT_LT(at, trace.size());
      // The test stops at the first difference, because one missing or extra line would shift all
      // those after it.
      ASSERT_EQ(trace[at], line) << "trace line " << at + 1;
      ++at;
    }
    ASSERT_LT(at, trace.size());
    // The macro evaluates its arguments once, so the index moves on by exactly one line.
    EXPECT_EQ(trace[at++], "endpage");
  }
  EXPECT_EQ(at + 1, trace.size()) << "only the job's end follows the pages";
}

// The trace encoder's quoting, called through its module: every length up
// to a few blocks, with each kind of byte to escape at each position, and
// plain text around it, reads as the markup's text quoted here, in values
// and in names.
TEST(RipTrace, TheTraceQuotesEveryByteAtEveryPosition) {
  const char* build = std::getenv("XPS_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  // RTLD_NOW resolves the module's symbols here, so a missing one shows up as a load error with
  // its text from dlerror, not as a crash in a later call.
  void* module = dlopen((std::string(build) + "/lib/enctrace.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto get = reinterpret_cast<const EncoderOps* (*)()>(dlsym(module, "GetEncoderOps"));
  ASSERT_NE(get, nullptr);
  const EncoderOps* ops = get();
  std::string written;
  // The lambda captures nothing and so converts to a plain function pointer; the string it appends
  // to travels as the context. It returns 0, the value the test also expects from the encoder's
  // own calls.
  EncoderSink sink{&written, [](void* context, const void* data, size_t size) -> int32_t {
                     static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
                     return 0;
                   }};
  EncoderJob job{u"printer", u"document", 1};
  void* encoder = ops->Open(&sink, &job);
  ASSERT_NE(encoder, nullptr);
  // The calls below are made inside this open element. Its own lines have no indent, and those of
  // its attributes and children have two spaces.
  ASSERT_EQ(ops->StartElement(encoder, "Path"), 0);
  // The quote, the backslash, both ends of the control range used here, the first byte past the
  // printable ones, and bytes with the high bit set. Zero is left out because the texts are passed
  // as C strings.
  const unsigned char special[] = {'"', '\\', 0x01, 0x1F, 0x7F, 0x80, 0xC3, 0xFF};
  // A length L gives one plain text and eight for each position, 1 + 8 * L in all. Lengths 0 to 40
  // make 6601 texts.
  auto texts = [&](size_t from, size_t to) {
    std::vector<std::string> out;
    for (size_t length = from; length <= to; ++length) {
      out.push_back(std::string(length, 'a'));
      for (size_t at = 0; at < length; ++at) {
        for (unsigned char c : special) {
          std::string v;
          // The filler stays within the 95 printable characters from space to tilde and shifts
          // with the length. It can itself hold a quote or backslash, which Quoted then escapes as
          // well.
          for (size_t i = 0; i < length; ++i) v.push_back(static_cast<char>(' ' + (i * 7 + length) % 95));
          v[at] = static_cast<char>(c);
          // A second escape three bytes further on tests two of them close together; near the end
          // of the text there is no room for it.
          if (at + 3 < length) v[at + 3] = '"';
          out.push_back(v);
        }
      }
    }
    return out;
  };
  // Values, and names of elements and attributes (quoted as they are read
  // up to a length of 64, measured first beyond it).
  std::vector<std::string> expected;
  for (const std::string& v : texts(0, 40)) {
    ASSERT_EQ(ops->Attribute(encoder, "Data", v.c_str(), nullptr), 0);
    expected.push_back("  att \"Data\" " + Quoted(v));
  }
  // The lengths 60 to 70 lie on both sides of the limit of 64, and the first range includes the
  // empty name.
  std::vector<std::string> names = texts(0, 20), longer = texts(60, 70);
  names.insert(names.end(), longer.begin(), longer.end());
  for (const std::string& n : names) {
    ASSERT_EQ(ops->Attribute(encoder, n.c_str(), "v", nullptr), 0);
    // With a null byte value the text is taken from the UTF-16 argument, which is written as
    // units: é is the single unit 00E9.
    ASSERT_EQ(ops->Attribute(encoder, n.c_str(), nullptr, u"\u00E9"), 0);
    ASSERT_EQ(ops->StartElement(encoder, n.c_str()), 0);
    // Ending the element at once brings the depth back, so the next name is written at the same
    // indent.
    ASSERT_EQ(ops->EndElement(encoder, n.c_str()), 0);
    expected.push_back("  att " + Quoted(n) + " \"v\"");
    expected.push_back("  att " + Quoted(n) + " utf16 00E9");
    expected.push_back("  start " + Quoted(n));
    expected.push_back("  end " + Quoted(n));
  }
  ASSERT_EQ(ops->EndElement(encoder, nullptr), 0);
  ASSERT_EQ(ops->Close(encoder), 0);
  // The encoder's code and the table of its functions lie in the module, so the encoder is closed
  // and destroyed before the module is unloaded. After that only the test's own string is read.
  ops->Destroy(encoder);
  dlclose(module);
  std::istringstream lines(written);
  std::string line;
  size_t next = 0;
  while (std::getline(lines, line)) {
    // Lines without an indent belong to the job and to the outer Path element and are not
    // compared.
    if (line.compare(0, 2, "  ") != 0) continue;
    ASSERT_LT(next, expected.size());
    EXPECT_EQ(line, expected[next]) << next;
    ++next;
  }
  // Catches lines missing at the end, which the loop alone would not notice.
  EXPECT_EQ(next, expected.size());
}

// Page 2 is not well-formed, as its Path is not closed, while page 1 is intact. The job therefore
// has a good page before the failure, and still no output file may remain.
TEST(RipTrace, AFailedPageFailsTheJobAndLeavesNoOutput) {
  ScratchDir dir;
  std::vector<ZipItem> items = xpshost::testing::MinimalXps(3);
  PutItem(&items, "Documents/1/Pages/2.fpage",
          "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" Height=\"1056\" "
          "xml:lang=\"en-US\"><Path Data=\"M 1,1 L 2,2\"></FixedPage>");
  xpshost::testing::WriteZip(dir.File("job.xps"), items);
  std::string log;
  EXPECT_EQ(RunXpsprint({dir.File("job.xps"), "-o", dir.File("out.trace")}, dir, &log), 1) << log;
  EXPECT_NE(log.find("piperip"), std::string::npos) << log;
  EXPECT_FALSE(Exists(dir.File("out.trace")));
}

TEST(RipTrace, AModuleFolderRelativeToTheWorkingFolderOrWithDotDotPrints) {
  // The encoder is loaded by a path made from the module folder.
  ScratchDir dir;
  xpshost::testing::WriteZip(dir.File("job.xps"), xpshost::testing::MinimalXps(1));
  const char* build = std::getenv("XPS_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const struct {
    const char* how;
    // The relative paths hold because the tool is started from the build folder. The second case
    // sets a variable in place of the option.
    std::vector<std::string> argv;
  } cases[] = {{"--modules", {"bin/xpsprint", "--modules", "lib"}},
               {"XPS_MODULE_DIR", {"XPS_MODULE_DIR=lib", "bin/xpsprint"}},
               {"--modules with ..", {"bin/xpsprint", "--modules", "bin/../lib"}},
               {"--modules absolute with ..", {"bin/xpsprint", "--modules", std::string(build) + "/bin/../lib/"}}};
  for (const auto& c : cases) {
    for (const char* format : {"trace", "pdf", "pwg"}) {
      const std::string out = dir.File(std::string(c.how) + "." + format);
      // env changes to the folder given with -C before it starts the program. The case's own words
      // must follow directly, so that a leading NAME=value is taken as a variable and not as an
      // argument of xpsprint.
      std::vector<std::string> argv = {"env", "-C", build};
      argv.insert(argv.end(), c.argv.begin(), c.argv.end());
      argv.insert(argv.end(), {dir.File("job.xps"), "-o", out});
      const std::string log = dir.File(std::string(c.how) + "-" + format + ".log");
      EXPECT_EQ(RunTool(argv, log), 0) << c.how << " " << format << ": " << ReadTextFile(log);
      EXPECT_TRUE(Exists(out)) << c.how << " " << format;
    }
  }
}

// Links to all the other modules are placed in a new folder, so the missing PDF encoder is its one
// difference from the real one. The message must give the full path tried, and no PDF may appear.
TEST(RipTrace, AMissingEncoderModuleIsNamed) {
  // A module folder with everything but the PDF encoder.
  ScratchDir dir;
  xpshost::testing::WriteZip(dir.File("job.xps"), xpshost::testing::MinimalXps(1));
  const char* build = std::getenv("XPS_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const std::string lib = std::string(build) + "/lib", modules = dir.File("modules");
  ASSERT_EQ(mkdir(modules.c_str(), 0755), 0);
  DIR* d = opendir(lib.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // The new folder already has its own "." and "..", for which symlink would fail.
    if (name == "." || name == ".." || name == "encpdf.so") continue;
    ASSERT_EQ(symlink((lib + "/" + name).c_str(), (modules + "/" + name).c_str()), 0) << name;
  }
  closedir(d);
  std::string log;
  EXPECT_EQ(RunXpsprint({dir.File("job.xps"), "-o", dir.File("out.pdf"), "--modules", modules}, dir, &log), 1);
  EXPECT_NE(log.find("the printer-control library cannot start the job with the encoder module \"" + modules +
                     "/encpdf.so\""),
            std::string::npos)
      << log;
  EXPECT_FALSE(Exists(dir.File("out.pdf")));
}

// Two-sided on the short edge, two copies: what the page headers must say.
const char kTwoCopiesShortEdge[] =
    "<psf:Feature name=\"psk:JobDuplexAllDocumentsContiguously\"><psf:Option name=\"psk:TwoSidedShortEdge\"/>"
    "</psf:Feature><psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">2"
    "</psf:Value></psf:ParameterInit>";

// The page sizes MuPDF reports, "WxH" in whole points, one per page.
std::vector<std::string> MupdfPageSizes(const ScratchDir& dir, const std::string& pdf) {
  std::vector<std::string> sizes;
  const std::string log = dir.File("mutool-pages.log");
  unlink(log.c_str());  // RunTool appends
  // If mutool fails the list stays empty and the caller's comparison with the expected sizes
  // fails.
  if (RunTool({"mutool", "pages", pdf}, log) != 0) return sizes;
  const std::string text = ReadTextFile(log);
  for (size_t at = text.find("<MediaBox"); at != std::string::npos; at = text.find("<MediaBox", at + 1)) {
    auto field = [&](const char* name) {
      // The search starts at the current MediaBox, so it finds that box's own value. The 2 below
      // skips the equals sign and the opening quote, and stod stops at the closing one.
      size_t k = text.find(std::string(name) + "=\"", at);
      return std::stod(text.substr(k + std::strlen(name) + 2));
    };
    char size[64];
    // Rounding to whole points makes A4's 595.28 by 841.89 read as 595x842.
    std::snprintf(size, sizeof size, "%.0fx%.0f", field("r") - field("l"), field("t") - field("b"));
    sizes.push_back(size);
  }
  return sizes;
}

TEST(RipOutput, PdfPagesHaveTheSizeAndCountTheTicketsAsk) {
  ScratchDir dir;
  xpshost::testing::WriteZip(dir.File("job.xps"), TicketedJob());
  std::string log;
  ASSERT_EQ(RunXpsprint({dir.File("job.xps"), "-o", dir.File("out.pdf")}, dir, &log), 0) << log;
  EXPECT_EQ(RunTool({"qpdf", "--check", dir.File("out.pdf")}, dir.File("qpdf.log")), 0) << ReadTextFile(dir.File("qpdf.log"));
  // The first page is A4 landscape, 297 mm or 841.9 points wide; the second is Letter, 612 by 792
  // points.
  EXPECT_EQ(MupdfPageSizes(dir, dir.File("out.pdf")), (std::vector<std::string>{"842x595", "612x792"}));
  // Copies and duplex travel in the viewer preferences.
  xpshost::testing::WriteZip(dir.File("copies.xps"), TicketedJob(kTwoCopiesShortEdge));
  ASSERT_EQ(RunXpsprint({dir.File("copies.xps"), "-o", dir.File("copies.pdf")}, dir, &log), 0) << log;
  // The QDF form is uncompressed and has no object streams, so the entries can be found as plain
  // text.
  ASSERT_EQ(RunTool({"qpdf", "--qdf", "--object-streams=disable", dir.File("copies.pdf"), dir.File("copies.qdf")},
                    dir.File("qdf.log")),
            0);
  const std::string qdf = ReadTextFile(dir.File("copies.qdf"));
  EXPECT_NE(qdf.find("/NumCopies 2"), std::string::npos) << qdf;
  EXPECT_NE(qdf.find("/Duplex /DuplexFlipShortEdge"), std::string::npos) << qdf;
  // Without an extension the configuration's encoder (PDF) is used.
  ASSERT_EQ(RunXpsprint({dir.File("job.xps"), "-o", dir.File("job.out")}, dir, &log), 0) << log;
  // With no extension to go by, the format is recognised by the header at the start of the file.
  EXPECT_EQ(ReadTextFile(dir.File("job.out")).substr(0, 5), "%PDF-");
}

// A page is blank only if all its rows could be read and every byte is the white of its colour
// space.
struct PwgPage {
  cups_page_header2_t header;
  bool blank;
};

std::vector<PwgPage> ReadPwg(const std::string& path) {
  std::vector<PwgPage> pages;
  int fd = open(path.c_str(), O_RDONLY);
  // A file that cannot be opened gives an empty list, which fails the page counts the callers
  // expect.
  if (fd < 0) return pages;
  cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
  PwgPage page;
  while (raster && cupsRasterReadHeader2(raster, &page.header)) {
    std::vector<unsigned char> line(page.header.cupsBytesPerLine);
    // In the K colour space 0 means no ink and so is white; the other spaces read here have white
    // at the top of the range.
    const unsigned char white = page.header.cupsColorSpace == CUPS_CSPACE_K ? 0 : 0xFF;
    page.blank = true;
    for (unsigned y = 0; y < page.header.cupsHeight; ++y) {
      // All rows are read even after a mark is found, because the next header follows directly
      // after the pixels. A short read counts as not blank, so a truncated file does not pass for
      // an empty page.
      if (cupsRasterReadPixels(raster, line.data(), page.header.cupsBytesPerLine) != page.header.cupsBytesPerLine) {
        page.blank = false;
        break;
      }
      for (unsigned char c : line) page.blank = page.blank && c == white;
    }
    pages.push_back(page);
  }
  if (raster) cupsRasterClose(raster);
  // Closing the raster stream does not close the descriptor, which was opened here.
  close(fd);
  return pages;
}

TEST(RipOutput, PwgPageHeadersSayWhatTheJobAsks) {
  ScratchDir dir;
  xpshost::testing::WriteZip(dir.File("job.xps"), TicketedJob(kTwoCopiesShortEdge));
  std::string log;
  ASSERT_EQ(RunXpsprint({dir.File("job.xps"), "-o", dir.File("out.pwg")}, dir, &log), 0) << log;
  const std::vector<PwgPage> pages = ReadPwg(dir.File("out.pwg"));
  ASSERT_EQ(pages.size(), 2u);
  // A4 at 300 dpi is 210 / 25.4 * 300 = 2480.3 by 3507.9 pixels, cut to whole ones; Letter at 600
  // dpi is 8.5 * 600 = 5100 by 6600. The first page is landscape, but its raster is upright.
  const struct {
    unsigned pageWidth, pageHeight, dpi, width, height;
  } expected[] = {{595, 841, 300, 2480, 3507}, {612, 792, 600, 5100, 6600}};  // A4 as libcups rounds it
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    const cups_page_header2_t& h = pages[i].header;
    EXPECT_EQ(h.PageSize[0], expected[i].pageWidth);
    EXPECT_EQ(h.PageSize[1], expected[i].pageHeight);
    EXPECT_EQ(h.HWResolution[0], expected[i].dpi);
    EXPECT_EQ(h.HWResolution[1], expected[i].dpi);
    EXPECT_EQ(h.cupsWidth, expected[i].width);
    EXPECT_EQ(h.cupsHeight, expected[i].height);
    EXPECT_EQ(h.cupsColorSpace, CUPS_CSPACE_SW) << "the default printer prints grey";
    EXPECT_EQ(h.cupsBitsPerPixel, 8u);
    // Duplex and Tumble set together mean two-sided on the short edge, as the job ticket asks.
    EXPECT_EQ(h.Duplex, 1u);
    EXPECT_EQ(h.Tumble, 1u);
    EXPECT_EQ(h.NumCopies, 2u);
    // The first page's triangle is filled with its dictionary's brush; the
    // second draws nothing a pixel shows.
    EXPECT_EQ(pages[i].blank, i == 1);
  }
  // A standard PWG reader takes it too: cups-filters turns it into a PDF of
  // the same pages.
  const std::string filter = "/usr/lib/cups/filter/rastertopdf";
  ASSERT_EQ(access(filter.c_str(), X_OK), 0) << "cups-filters is not installed";
  const std::string pdf = dir.File("from-pwg.pdf");
  // The filter writes its PDF to standard output, so a shell is needed to redirect it. The
  // arguments follow the CUPS order: job id, user, title, copies, options, file.
  ASSERT_EQ(RunTool({"sh", "-c", filter + " 1 user title 1 '' '" + dir.File("out.pwg") + "' > '" + pdf + "'"},
                    dir.File("rastertopdf.log")),
            0)
      << ReadTextFile(dir.File("rastertopdf.log"));
  // The landscape page comes back upright, 595x842, because the raster was upright; the direct PDF
  // has 842x595.
  EXPECT_EQ(MupdfPageSizes(dir, pdf), (std::vector<std::string>{"595x842", "612x792"}));
}

// The job pages each trace line block belongs to ("jobpage=N" of the page
// lines, with "blank" for a blank side the library added).
std::vector<std::string> TracedPages(const std::string& trace) {
  std::vector<std::string> pages;
  for (const std::string& line : Lines(trace)) {
    // The prefix with its space leaves out "endpage" and the indented element lines.
    if (line.rfind("page ", 0) != 0) continue;
    size_t at = line.find("jobpage=");
    // 8 is the length of "jobpage=", and the value ends at the next space: "jobpage=6 device="
    // gives "6". A page line without the field is not provided for.
    std::string page = line.substr(at + 8, line.find(' ', at) - at - 8);
    if (line.find(" blank=1") != std::string::npos) page += " blank";
    pages.push_back(page);
  }
  return pages;
}

// A folder that cannot be opened counts as holding nothing, so a spool folder that is gone passes
// just like an empty one.
size_t FilesIn(const std::string& folder) {
  size_t n = 0;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
    closedir(d);
  }
  return n;
}

// The library's spool folder of a test: under the test's own TMPDIR.
std::string SpoolFolderIn(const ScratchDir& dir) { return dir.File("tmp/prnctlx-" + std::to_string(getuid())); }

TEST(RipManualDuplex, FrontSidesPrintAndTheProgramSendsTheSecondSidesInStackOrder) {
  // Five pages need three sheets: 1 with 2, 3 with 4, and 5 with an added blank side 6. The backs
  // come in reverse, 6, 4, 2, to suit the turned stack. The lists are filled for the trace only;
  // PDF and PWG are checked by their page counts.
  const struct {
    const char* format;
    std::vector<std::string> front, back;
  } cases[] = {
      {"trace", {"1", "3", "5"}, {"6 blank", "4", "2"}},
      {"pdf", {}, {}},
      {"pwg", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    ScratchDir dir;
    // The folder that TMPDIR will name has to exist before the program starts.
    ASSERT_EQ(mkdir(dir.File("tmp").c_str(), 0700), 0);
    xpshost::testing::WriteZip(dir.File("job.xps"), xpshost::testing::MinimalXps(5));
    const std::string out = dir.File(std::string("out.") + c.format), back = dir.File(std::string("back.") + c.format);
    // TMPDIR is set for this one run, so that the spool folder lies in the test's own folder and
    // can be counted afterwards.
    ASSERT_EQ(RunTool({"env", "TMPDIR=" + dir.File("tmp"), std::string(getenv("XPS_BUILD_DIR")) + "/bin/xpsprint",
                       dir.File("job.xps"), "-o", out, "--manual-duplex", "--second-sides", back, "--printer-name",
                       "Office Printer 2"},
                      dir.File("run.log")),
              0)
        << ReadTextFile(dir.File("run.log"));
    // The printer's name, spaces and all, reached the program as one argument.
    EXPECT_NE(ReadTextFile(dir.File("run.log")).find("3 second sides for \"Office Printer 2\" sent to " + back),
              std::string::npos)
        << ReadTextFile(dir.File("run.log"));
    if (std::string(c.format) == "trace") {
      EXPECT_EQ(TracedPages(ReadTextFile(out)), c.front);
      EXPECT_EQ(TracedPages(ReadTextFile(back)), c.back);
      EXPECT_NE(ReadTextFile(out).find("duplex=2"), std::string::npos) << "two-sided on the long edge";
      EXPECT_NE(ReadTextFile(out).find("duplexmode=2"), std::string::npos) << "by hand";
    } else if (std::string(c.format) == "pdf") {
      EXPECT_EQ(MupdfPageSizes(dir, out).size(), 3u);
      // Three, because the blank side is sent as a page too; without it the stack would be one
      // sheet out of step.
      EXPECT_EQ(MupdfPageSizes(dir, back).size(), 3u);
      EXPECT_EQ(RunTool({"qpdf", "--check", back}, dir.File("qpdf.log")), 0) << ReadTextFile(dir.File("qpdf.log"));
    } else {
      EXPECT_EQ(ReadPwg(out).size(), 3u);
      EXPECT_EQ(ReadPwg(back).size(), 3u);
    }
    EXPECT_EQ(FilesIn(SpoolFolderIn(dir)), 0u) << "nothing stays in the spool folder";
  }
}

}  // namespace
