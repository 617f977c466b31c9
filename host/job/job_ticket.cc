/*
 * Reads ticket-related option words into a JobTicketOptions and merges those options into a job's
 * Print Schema PrintTicket. The Parse functions take one option at a time, and the two Check
 * functions judge combinations, so they belong after the last option is read. ExtendJobTicket then
 * parses the ticket with libxml2, has SettingsOf turn the options into a tree of SettingNode,
 * writes each node under the root and serialises the result. An option that was not given produces
 * no node, so what the ticket already says about it stays. The nodes hold borrowed char pointers,
 * so the options and the deque of kept texts must outlive them.
 */
#include "host/job/job_ticket.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <initializer_list>
#include <deque>
#include <cstdlib>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/ptprovider/print_schema_names.h"
#include "platform/text/utf.h"
#include "platform/ptprovider/ticket_xml.h"
#include "platform/xml/xml_parser.h"

namespace {

// A setting to write: a Print Schema element (Feature, Option, Property or
// Value) with its name in the psk or private namespace, and what it holds.
struct SettingNode {
  const char* element;
  // Namespaces::For compares this pointer by address, so a psk name needs the constant
  // kPskNamespaceUtf8 itself; a copy of its text would be taken for the private namespace.
  const char* ns;    // namespace of the name attribute; null for none
  // Borrowed, like text: it points at a literal, into the JobTicketOptions or into the deque of
  // kept texts. Copying a node copies its children but shares these pointers.
  const char* name;  // local name; null for none
  const char* text;  // a Value's string; null for none
  std::vector<SettingNode> children;
  // Used only together with text. It stands last so that most initialisers can leave it out and
  // get a string Value.
  const char* type = "string";  // the Value's xsd type
};

// Makes a Feature that holds one Option without content, for example Feature psk:PageOrientation
// holding Option psk:Landscape. The Option is children[0], which the duplex code relies on when it
// adds a property to it.
SettingNode OptionOf(const char* featureNs, const char* feature, const char* optionNs, const char* option) {
  return {"Feature", featureNs, feature, nullptr, {{"Option", optionNs, option, nullptr, {}}}};
}

// Wraps the text in an unnamed Value inside the named element: PagesPerSheet with "4" and
// "integer" becomes a ScoredProperty holding a Value of type xsd:integer with the text 4.
SettingNode ValueOf(const char* element, const char* ns, const char* name, const char* text, const char* type) {
  SettingNode value{"Value", nullptr, nullptr, text, {}, type};
  return {element, ns, name, nullptr, {value}};
}

// `texts` keeps the texts the settings point into.
void AddLayoutSettings(const JobTicketOptions& o, std::vector<SettingNode>* settings, std::deque<std::string>* texts) {
  // A deque leaves its elements where they are when it grows at the end, so the pointers handed
  // out earlier stay valid. In a vector the strings would move, and a short string keeps its
  // characters inside the string object.
  auto keep = [texts](std::string text) { return texts->emplace_back(std::move(text)).c_str(); };
  const char* psk = kPskNamespaceUtf8;
  const char* priv = kPrivateKeywordsNamespaceUtf8;
  // Any one of the three options writes the whole feature, with defaults for the others:
  // --page-border dashed alone gives PagesPerSheet 1, direction RightBottom and border BreakLine.
  // A pagesPerSheet of 0 means not given.
  if (o.pagesPerSheet || !o.direction.empty() || !o.border.empty()) {
    const char* pages = keep(std::to_string(o.pagesPerSheet ? o.pagesPerSheet : 1));
    SettingNode option{"Option", nullptr, nullptr, nullptr,
                       {ValueOf("ScoredProperty", psk, "PagesPerSheet", pages, "integer")}};
    // Since it holds an Option besides its sub-features, this feature replaces one of the same
    // name in the ticket as a whole (see HoldsOnlySubSettings).
    SettingNode feature{"Feature", psk, "JobNUpAllDocumentsContiguously", nullptr, {option}};
    feature.children.push_back(OptionOf(psk, "PresentationDirection", psk,
                                        o.direction.empty() ? "RightBottom" : o.direction.c_str()));
    feature.children.push_back(OptionOf(priv, "BorderLine", priv, o.border.empty() ? "SolidLine" : o.border.c_str()));
    settings->push_back(feature);
  }
  const bool booklet = o.Booklet();
  // A negative gutter means not given, so --gutter 0 still writes the feature.
  if (booklet || !o.bindingEdge.empty() || o.gutter >= 0) {
    // A booklet outranks a binding edge, and a gutter without an edge binds on the left: --gutter
    // 5mm alone gives BindLeft, BindingGutter 5000 and BindingGutterControl On.
    const char* kind = booklet ? (o.bookletReverse ? "BookletReverseFlip" : "Booklet")
                               : (o.bindingEdge.empty() ? "BindLeft" : o.bindingEdge.c_str());
    // BookletReverseFlip is the driver's own keyword.
    const char* gutter = keep(std::to_string(o.gutter > 0 ? o.gutter : 0));
    SettingNode option{"Option", std::strcmp(kind, "BookletReverseFlip") == 0 ? priv : psk, kind, nullptr,
                       {ValueOf("ScoredProperty", psk, "BindingGutter", gutter, "integer")}};
    SettingNode feature{"Feature", psk, "JobBindAllDocuments", nullptr, {option}};
    feature.children.push_back(OptionOf(priv, "BindingGutterControl", priv, o.gutter > 0 ? "On" : "Off"));
    feature.children.push_back(
        OptionOf(priv, "BookletPrintingMethod", priv, o.bookletSets > 0 ? "DivideIntoSets" : "AllPagesAtOnce"));
    settings->push_back(feature);
    // The number of sheets goes into a ParameterInit beside the feature, at the root of the
    // ticket; the feature itself states just the method, DivideIntoSets.
    if (o.bookletSets > 0) {
      settings->push_back(
          ValueOf("ParameterInit", priv, "JobBindBookletDivideSheets", keep(std::to_string(o.bookletSets)), "integer"));
    }
  }
  // A booklet is printed on both sides and folded along the short edge.
  if (booklet && o.duplex == JobTicketOptions::Duplex::kNone) {
    // Needed only when no duplex was stated: SettingsOf writes this same feature for a stated one,
    // and a second would replace the first in the ticket.
    SettingNode option{"Option", psk, "TwoSidedShortEdge", nullptr, {}};
    if (o.manualDuplex) option.children.push_back(ValueOf("ScoredProperty", psk, "DuplexMode", "Manual", "string"));
    settings->push_back({"Feature", psk, "JobDuplexAllDocumentsContiguously", nullptr, {option}});
  }
}

// The stamp: PageHeaderFooter with its patterns and choices, and
// PageHeaderFooterData with the font, the custom name and the background.
void AddStampSettings(const JobTicketOptions& o, std::vector<SettingNode>* settings, std::deque<std::string>* texts) {
  // Without a stamp nothing is written, so a stamp that the ticket brings along stays.
  if (!o.stamp) return;
  auto keep = [texts](std::string text) { return texts->emplace_back(std::move(text)).c_str(); };
  const char* priv = kPrivateKeywordsNamespaceUtf8;
  // Makes a date or time sub-feature. Switched off it is the bare option None; switched on it
  // names the pattern's type and carries format and data, so "iso" for the date gives Type2 with
  // "%d-%02d-%02d" and "ymd".
  auto pattern = [&](const char* feature, bool on, const std::string& option, const std::string& format,
                     const std::string& data) {
    SettingNode choice{"Option", priv, on ? keep(option) : "None", nullptr, {}};
    if (on) {
      choice.children.push_back(ValueOf("ScoredProperty", priv, "StringFormat", keep(format), "string"));
      choice.children.push_back(ValueOf("ScoredProperty", priv, "DataFormat", keep(data), "string"));
    }
    return SettingNode{"Feature", priv, feature, nullptr, {choice}};
  };
  SettingNode feature = OptionOf(priv, "PageHeaderFooter", priv, "On");
  feature.children.push_back(pattern("DateFormat", o.stampDate, o.dateOption, o.dateFormat, o.dateData));
  feature.children.push_back(pattern("TimeFormat", o.stampTime, o.timeOption, o.timeFormat, o.timeData));
  // A custom name outranks the user's name when both were asked for.
  feature.children.push_back(
      OptionOf(priv, "IDPrint", priv, !o.stampName.empty() ? "Custom" : o.stampUser ? "UserName" : "None"));
  feature.children.push_back(OptionOf(priv, "PositionX", priv, keep(o.stampX)));
  feature.children.push_back(OptionOf(priv, "PositionY", priv, keep(o.stampY)));
  // A negative stampBackground means no colour was given. Black is 0 and therefore counts as a
  // background.
  feature.children.push_back(OptionOf(priv, "Background", priv, o.stampBackground >= 0 ? "Opaque" : "Transparent"));
  settings->push_back(feature);
  auto integer = [&](const char* field, int value) {
    return ValueOf("Property", priv, field, keep(std::to_string(value)), "integer");
  };
  // Every font field is written, given or not, so the ticket's own font fields of these names do
  // not show through. Numbers go out in decimal: the colour FF0000 is written as 16711680.
  SettingNode font{"Property", priv, "FontSettings", nullptr,
                   {ValueOf("Property", priv, "FontName", keep(o.stampFont), "string"), integer("FontCharSet", 1),
                    integer("FontItalicStyle", o.stampItalic), integer("FontBoldStyle", o.stampBold),
                    integer("FontUnderLine", o.stampUnderline), integer("FontStruckOut", o.stampStrikeout),
                    integer("FontSize", o.stampSize), integer("FontColor", o.stampColor)}};
  // This property holds nothing but properties, so it merges into a PageHeaderFooterData already
  // in the ticket, whereas the PageHeaderFooter feature above replaces its namesake. Without a
  // background the colour field still gets a value, 0xFFFFFF, while the feature says Transparent.
  SettingNode data{"Property", priv, "PageHeaderFooterData", nullptr,
                   {font, ValueOf("Property", priv, "IDPrintCustomName", keep(o.stampName), "string"),
                    integer("BackgroudColor", o.stampBackground >= 0 ? o.stampBackground : 0xFFFFFF)}};
  settings->push_back(data);
}

// PageScaling with its scored properties and sub-features, and the text
// watermark's PageWatermark feature and PageWatermarkData entries, as the
// driver's user interface writes them.
void AddPreparationSettings(const JobTicketOptions& o, std::vector<SettingNode>* settings,
                            std::deque<std::string>* texts) {
  auto keep = [texts](std::string text) { return texts->emplace_back(std::move(text)).c_str(); };
  const char* psk = kPskNamespaceUtf8;
  const char* priv = kPrivateKeywordsNamespaceUtf8;
  // An explicit mode comes first, then a target paper implies FitToPaper, then a scale or an
  // offset implies CustomSquare. The order matters only for combinations that
  // CheckPreparationOptions refuses.
  std::string mode = o.scalingMode;
  if (mode.empty() && !o.fitPaper.empty()) mode = "FitToPaper";
  if (mode.empty() && (o.scale >= 0 || o.offsetWidth >= 0)) mode = "CustomSquare";
  // An alignment alone still needs an option to sit beside, so the mode becomes None.
  if (!mode.empty() || !o.scaleAlignment.empty()) {
    if (mode.empty()) mode = "None";
    // FitToPaper is the one mode in the private namespace. The mode is a local string that ends
    // with this function, so the node must point at a kept copy.
    SettingNode option{"Option", mode == "FitToPaper" ? priv : psk, keep(mode), nullptr, {}};
    if (mode == "CustomSquare") {
      // Values not given are filled in, the offsets in microns: --scale 50 alone gives Scale 50
      // and both offsets 4233, that is 4.233 mm.
      option.children.push_back(
          ValueOf("ScoredProperty", psk, "Scale", keep(std::to_string(o.scale >= 0 ? o.scale : 100)), "integer"));
      option.children.push_back(ValueOf("ScoredProperty", psk, "OffsetWidth",
                                        keep(std::to_string(o.offsetWidth >= 0 ? o.offsetWidth : 4233)), "integer"));
      option.children.push_back(ValueOf("ScoredProperty", psk, "OffsetHeight",
                                        keep(std::to_string(o.offsetHeight >= 0 ? o.offsetHeight : 4233)), "integer"));
    }
    SettingNode feature{"Feature", psk, "PageScaling", nullptr, {option}};
    feature.children.push_back(
        OptionOf(psk, "ScaleOffsetAlignment", psk, o.scaleAlignment.empty() ? "Center" : o.scaleAlignment.c_str()));
    // Relies on fitPaper being set, which CheckPreparationOptions ensures by refusing this mode
    // without a paper. For a4 the sub-feature holds ISOA4 with 210000 by 297000.
    if (mode == "FitToPaper") {
      SettingNode paper{"Option", psk, o.fitPaper.c_str(), nullptr,
                        {ValueOf("ScoredProperty", psk, "FitMediaSizeWidth", keep(std::to_string(o.fitWidth)), "integer"),
                         ValueOf("ScoredProperty", psk, "FitMediaSizeHeight", keep(std::to_string(o.fitHeight)),
                                 "integer")}};
      feature.children.push_back({"Feature", priv, "FitMediaSize", nullptr, {paper}});
    }
    settings->push_back(feature);
  }
  // The stamp must come before the next line, which returns when there is no watermark; moved
  // below it, a stamp without a watermark would be lost.
  AddStampSettings(o, settings, texts);
  if (!o.watermark && o.watermarkPicture.empty()) return;
  const bool picture = !o.watermarkPicture.empty();
  SettingNode feature = OptionOf(psk, "PageWatermark", psk, "On");
  feature.children.push_back(OptionOf(priv, "LayoutOrder", priv, "Foreground"));
  feature.children.push_back(OptionOf(priv, "OverlayMethod", priv, o.watermarkOpaque ? "Opaque" : "Transparent"));
  feature.children.push_back(OptionOf(priv, "OutlineTxt", priv, o.watermarkOutline ? "On" : "Off"));
  // CustomSettings says whether the first page has a text of its own; the two extra entries below
  // are written under the same condition.
  feature.children.push_back(OptionOf(priv, "CustomSettings", priv, o.watermarkFirst ? "On" : "Off"));
  settings->push_back(feature);
  // Makes one full set of watermark fields. The entries differ in name and Text alone, so a first
  // page's watermark shares font, colour, angle and position with the rest.
  auto entry = [&](const char* name, const std::string& text) {
    auto integer = [&](const char* field, int value) {
      return ValueOf("Property", priv, field, keep(std::to_string(value)), "integer");
    };
    auto string = [&](const char* field, const std::string& value) {
      return ValueOf("Property", priv, field, keep(value), "string");
    };
    // The field names go into the ticket exactly as spelled here, PostionX included; respelling
    // one would write a different property.
    return SettingNode{"Property", priv, name, nullptr,
                       {integer("ID", 1), string("Type", picture ? "Bitmap" : "Text"), integer("PostionX", o.watermarkX),
                        integer("PostionY", o.watermarkY), integer("FontColor", o.watermarkColor),
                        integer("FontSize", o.watermarkSize), string("Text", text), integer("Angle", o.watermarkAngle),
                        string("FontName", o.watermarkFont), integer("FontItalicStyle", o.watermarkItalic ? 1 : 0),
                        integer("FontBoldStyle", o.watermarkBold ? 1 : 0), string("Filename", o.watermarkPicture),
                        integer("Scaling", o.watermarkPictureScale), integer("SubData", 1), integer("BmpLightness", 0)}};
  };
  // Holding only properties, this merges into a PageWatermarkData in the ticket: fields named here
  // are replaced, and entries under other names stay.
  SettingNode data{"Property", priv, "PageWatermarkData", nullptr, {ValueOf("Property", priv, "Title", keep(o.watermarkText), "string")}};
  data.children.push_back(entry("WatermarkSettings", o.watermarkText));
  // With a first-page text the general text is written twice, as WatermarkSettings and as the
  // entry for the other pages.
  if (o.watermarkFirst) {
    data.children.push_back(entry("CustomWatermarkSettingsFirst", o.watermarkFirstText));
    data.children.push_back(entry("CustomWatermarkSettingsOther", o.watermarkText));
  }
  settings->push_back(data);
}

// Turns each option that was given into a node, in the order Write will apply them. The nodes
// point into both `o` and `texts`, so the caller keeps both alive until the last node is written.
std::vector<SettingNode> SettingsOf(const JobTicketOptions& o, std::deque<std::string>* texts) {
  auto keep = [texts](std::string text) { return texts->emplace_back(std::move(text)).c_str(); };
  std::vector<SettingNode> settings;
  if (o.mirror != JobTicketOptions::Mirror::kNone) {
    settings.push_back(OptionOf(kPskNamespaceUtf8, "PageMirrorImage", kPskNamespaceUtf8,
                                o.mirror == JobTicketOptions::Mirror::kWidth ? "MirrorImageWidth" : "MirrorImageHeight"));
  }
  if (o.upsideDown) settings.push_back(OptionOf(kPrivateKeywordsNamespaceUtf8, "PageReverseImage", kPrivateKeywordsNamespaceUtf8, "On"));
  // As a property holding only a property, this replaces DefaultUserName within the ticket's
  // JobInfoData and leaves its other entries alone.
  if (!o.userName.empty()) {
    settings.push_back({"Property", kPrivateKeywordsNamespaceUtf8, "JobInfoData", nullptr,
                        {ValueOf("Property", kPrivateKeywordsNamespaceUtf8, "DefaultUserName", o.userName.c_str(),
                                 "string")}});
  }
  // Both options share the PagePoster feature, and what it holds decides how it is written.
  // Cut-out lines alone make a node with just a sub-feature, which merges and keeps the ticket's
  // own sheet count; a sheet count adds an Option, so the whole feature is replaced.
  if (o.cutOutLines || o.posterSheets > 0) {
    SettingNode poster{"Feature", kPskNamespaceUtf8, "PagePoster", nullptr, {}};
    if (o.posterSheets > 0) {
      poster.children.push_back({"Option", nullptr, nullptr, nullptr,
                                 {ValueOf("ScoredProperty", kPskNamespaceUtf8, "SheetsPerPage",
                                          keep(std::to_string(o.posterSheets)), "integer")}});
    }
    if (o.cutOutLines) {
      poster.children.push_back(
          OptionOf(kPrivateKeywordsNamespaceUtf8, "PagePrintCutOutLine", kPrivateKeywordsNamespaceUtf8, "On"));
    }
    settings.push_back(poster);
  }
  if (o.transverse) {
    settings.push_back({"Property", kPrivateKeywordsNamespaceUtf8, "PageMediaSizeData", nullptr,
                        {{"Property", kPrivateKeywordsNamespaceUtf8, "TransverseMode", nullptr,
                          {{"Value", nullptr, nullptr, "On", {}}}}}});
  }
  // kNone means that no duplex was stated and leaves the ticket's choice alone; kOneSided is a
  // stated choice and is written as OneSided.
  if (o.duplex != JobTicketOptions::Duplex::kNone) {
    const char* option = o.duplex == JobTicketOptions::Duplex::kLongEdge    ? "TwoSidedLongEdge"
                         : o.duplex == JobTicketOptions::Duplex::kShortEdge ? "TwoSidedShortEdge"
                                                                            : "OneSided";
    SettingNode feature = OptionOf(kPskNamespaceUtf8, "JobDuplexAllDocumentsContiguously", kPskNamespaceUtf8, option);
    // Manual duplex means something only for two-sided printing. The property belongs in the
    // Option, which OptionOf put at children[0].
    if (o.manualDuplex && o.duplex != JobTicketOptions::Duplex::kOneSided)
      feature.children[0].children.push_back({"ScoredProperty", kPskNamespaceUtf8, "DuplexMode", nullptr,
                                              {{"Value", nullptr, nullptr, "Manual", {}}}});
    settings.push_back(feature);
  }
  // One resolution serves both axes: "600" gives ResolutionX 600 and ResolutionY 600 in an unnamed
  // Option.
  if (!o.resolution.empty()) {
    const char* dpi = o.resolution.c_str();
    SettingNode option{"Option", nullptr, nullptr, nullptr, {}};
    for (const char* axis : {"ResolutionX", "ResolutionY"})
      option.children.push_back({"ScoredProperty", kPskNamespaceUtf8, axis, nullptr, {{"Value", nullptr, nullptr, dpi, {}}}});
    settings.push_back({"Feature", kPskNamespaceUtf8, "PageResolution", nullptr, {option}});
  }
  if (o.color != JobTicketOptions::Color::kNone) {
    const char* option = o.color == JobTicketOptions::Color::kColor       ? "Color"
                         : o.color == JobTicketOptions::Color::kGrayscale ? "Grayscale"
                                                                          : "Monochrome";
    settings.push_back(OptionOf(kPskNamespaceUtf8, "PageOutputColor", kPskNamespaceUtf8, option));
  }
  if (!o.orientation.empty())
    settings.push_back(OptionOf(kPskNamespaceUtf8, "PageOrientation", kPskNamespaceUtf8, o.orientation.c_str()));
  // Zero copies means not given, so the ticket's own count stays.
  if (o.copies > 0) {
    settings.push_back(ValueOf("ParameterInit", kPskNamespaceUtf8, "JobCopiesAllDocuments",
                               texts->emplace_back(std::to_string(o.copies)).c_str(), "integer"));
  }
  if (!o.mediaOption.empty()) {
    // Only the Option's name may be the driver's own; the feature and its two size properties stay
    // in the psk namespace in either case.
    const char* ns = o.mediaPrivate ? kPrivateKeywordsNamespaceUtf8 : kPskNamespaceUtf8;
    SettingNode option{"Option", ns, o.mediaOption.c_str(), nullptr,
                       {ValueOf("ScoredProperty", kPskNamespaceUtf8, "MediaSizeWidth",
                                texts->emplace_back(std::to_string(o.mediaWidth)).c_str(), "integer"),
                        ValueOf("ScoredProperty", kPskNamespaceUtf8, "MediaSizeHeight",
                                texts->emplace_back(std::to_string(o.mediaHeight)).c_str(), "integer")}};
    settings.push_back({"Feature", kPskNamespaceUtf8, "PageMediaSize", nullptr, {option}});
  }
  if (!o.inputBinOption.empty()) {
    const char* ns = o.inputBinPrivate ? kPrivateKeywordsNamespaceUtf8 : kPskNamespaceUtf8;
    settings.push_back(OptionOf(kPskNamespaceUtf8, "PageInputBin", ns, o.inputBinOption.c_str()));
  }
  // Unlike PageInputBin, the feature for the second bin is itself in the private namespace,
  // whichever namespace its option is in.
  if (!o.secondBinOption.empty()) {
    const char* ns = o.secondBinPrivate ? kPrivateKeywordsNamespaceUtf8 : kPskNamespaceUtf8;
    settings.push_back(OptionOf(kPrivateKeywordsNamespaceUtf8, "JobInput2ndBin", ns, o.secondBinOption.c_str()));
  }
  if (o.separateTrays) {
    settings.push_back({"Property", kPrivateKeywordsNamespaceUtf8, "JobSettingData", nullptr,
                        {ValueOf("Property", kPrivateKeywordsNamespaceUtf8, "SeparateTrayMode", "On", "string")}});
  }
  AddLayoutSettings(o, &settings, texts);
  AddPreparationSettings(o, &settings, texts);
  return settings;
}

// Frees the tree with all its nodes and namespace declarations, so any xmlNode or xmlNs pointer
// taken from it is good only while the DocPtr lives.
struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// libxml2 takes its strings as unsigned UTF-8 bytes; this changes the pointer's type and copies
// nothing.
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// A null on either side compares as unequal, so callers can pass names that may be absent.
bool Equal(const xmlChar* a, const char* b) { return a && b && std::strcmp(reinterpret_cast<const char*>(a), b) == 0; }

// The namespace declared for `uri` in scope at the root, declaring it there
// with `wanted` (or wanted followed by a number, when that prefix is taken).
xmlNs* NamespaceFor(xmlDoc* doc, xmlNode* root, const char* uri, const char* wanted) {
  if (xmlNs* ns = xmlSearchNsByHref(doc, root, X(uri))) {
    if (ns->prefix) return ns;  // a default namespace cannot qualify attribute values
  }
  std::string prefix = wanted;
  // Tries the plain prefix first, then numbered ones: with psk and psk1 both bound in the ticket,
  // the result is psk2. Reusing a bound prefix would change what the ticket's existing names mean.
  for (int n = 1; xmlSearchNs(doc, root, X(prefix.c_str())); ++n) prefix = wanted + std::to_string(n);
  return xmlNewNs(root, X(uri), X(prefix.c_str()));
}

// The declarations belong to the document, not to this struct.
struct Namespaces {
  // The root's own namespace, perhaps declared without a prefix, which is enough for element
  // names. The other four come from NamespaceFor and have a prefix, because they qualify
  // attributes or names written as text.
  xmlNs* psf;
  xmlNs* psk;
  xmlNs* priv;
  xmlNs* xsi;
  xmlNs* xsd;

  // Compares addresses, not text, and takes anything but the psk constant for private; hence the
  // rule on SettingNode::ns.
  xmlNs* For(const char* uri) const { return uri == kPskNamespaceUtf8 ? psk : priv; }
};

// Gives prefix:local, such as psk:ISOA4. The prefix must not be null, which NamespaceFor sees to.
std::string Qualified(xmlNs* ns, const char* local) {
  return std::string(reinterpret_cast<const char*>(ns->prefix)) + ":" + local;
}

// The (namespace URI, local name) that the name attribute of `node` holds.
bool NameOf(xmlNode* node, std::string* uri, std::string* local) {
  // libxml2 returns a copy of the attribute, which has to be freed here once the string has taken
  // it over.
  xmlChar* value = xmlGetNoNsProp(node, X("name"));
  if (!value) return false;
  std::string qname(reinterpret_cast<char*>(value));
  xmlFree(value);
  const size_t colon = qname.find(':');
  std::string prefix = colon == std::string::npos ? "" : qname.substr(0, colon);
  *local = colon == std::string::npos ? qname : qname.substr(colon + 1);
  // Resolves the prefix where the node stands, since a ticket may choose its own prefixes and may
  // declare them below the root. A name without a prefix takes the default namespace, and an
  // undeclared prefix gives an empty URI instead of a failure.
  xmlNs* ns = xmlSearchNs(node->doc, node, prefix.empty() ? nullptr : X(prefix.c_str()));
  *uri = ns ? reinterpret_cast<const char*>(ns->href) : "";
  return true;
}

// Finds the first direct child with the setting's element, namespace and name; deeper levels are
// reached through Write's recursion. The setting's ns and name must not be null, as both are
// compared with strings.
xmlNode* FindNamed(xmlNode* parent, const SettingNode& setting) {
  for (xmlNode* c = parent->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE || !c->ns || !Equal(c->ns->href, kPsfNamespaceUtf8) || !Equal(c->name, setting.element)) {
      continue;
    }
    std::string uri, local;
    if (NameOf(c, &uri, &local) && uri == setting.ns && local == setting.name) return c;
  }
  return nullptr;
}

// `text` as characters an XML document may hold: bytes that are not UTF-8
// (a job option in Latin-1) and control characters become U+FFFD, since the
// ticket written would not read again and no filter could take the job.
std::string XmlCharacters(const char* text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const size_t n = std::strlen(text);
  std::string out;
  out.reserve(n);
  // The loop has no step of its own because NextFromUtf8 moves `i` past what it read.
  for (size_t i = 0; i < n;) {
    uint32_t cp = xps_utf::NextFromUtf8(bytes, n, &i);
    // XML 1.0 allows tab, line feed and carriage return below 0x20 and excludes U+FFFE and U+FFFF.
    // A text of A, the byte 7 and B thus becomes A, U+FFFD, B.
    if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF)
      cp = xps_utf::kReplacement;
    char encoded[4];
    out.append(encoded, xps_utf::EncodeUtf8(cp, encoded));
  }
  return out;
}

// Builds the element and everything below it as a detached node, which the caller must link into
// the tree or free.
xmlNode* Build(const Namespaces& ns, const SettingNode& setting) {
  xmlNode* node = xmlNewNode(ns.psf, X(setting.element));
  if (setting.name)
    xmlSetProp(node, X("name"), X(XmlCharacters(Qualified(ns.For(setting.ns), setting.name).c_str()).c_str()));
  if (setting.text) {
    xmlSetNsProp(node, ns.xsi, X("type"), X(Qualified(ns.xsd, setting.type).c_str()));
    // Takes the text as raw characters, so an ampersand in a watermark needs no escaping here;
    // libxml2 escapes it when the document is written out.
    xmlNodeAddContent(node, X(XmlCharacters(setting.text).c_str()));
  }
  for (const SettingNode& child : setting.children) xmlAddChild(node, Build(ns, child));
  return node;
}

// A setting whose children are all named settings (sub-features and
// sub-properties) merges into the element of the same name; any other
// replaces it.
bool HoldsOnlySubSettings(const SettingNode& setting) {
  // Option, ScoredProperty and Value children state the setting's own value, and merging those
  // could leave two Options in one feature. A PagePoster with only PagePrintCutOutLine therefore
  // merges, while JobInfoData's DefaultUserName, which holds a Value, is replaced.
  for (const SettingNode& child : setting.children) {
    if (std::strcmp(child.element, "Feature") != 0 && std::strcmp(child.element, "Property") != 0) return false;
  }
  // A setting without children has nothing to merge, so it replaces its namesake.
  return !setting.children.empty();
}

// Puts one setting under `parent`, going down through settings that merge until it reaches one to
// replace or add. Settings beside the written ones are left as they were.
void Write(const Namespaces& ns, xmlNode* parent, const SettingNode& setting) {
  xmlNode* existing = FindNamed(parent, setting);
  if (existing && HoldsOnlySubSettings(setting)) {
    for (const SettingNode& child : setting.children) Write(ns, existing, child);
    return;
  }
  xmlNode* built = Build(ns, setting);
  if (existing) {
    // Replacing keeps the element's place among its siblings. It only unlinks the old node, which
    // then belongs to nobody and must be freed.
    xmlReplaceNode(existing, built);
    xmlFreeNode(existing);
  } else {
    xmlAddChild(parent, built);
  }
}

// A ticket with no settings, extended when the job brings none.
std::string EmptyTicket() {
  // Declares just the psf namespace; ExtendJobTicket adds the others as it does for a job's own
  // ticket.
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><psf:PrintTicket xmlns:psf=\"") + kPsfNamespaceUtf8 +
         "\" version=\"1\"/>";
}

}  // namespace

// Returns false for an unknown word and then leaves *mirror as it was. Words are matched exactly,
// case included.
bool ParseMirrorOption(const std::string& value, JobTicketOptions::Mirror* mirror) {
  if (value == "width") {
    *mirror = JobTicketOptions::Mirror::kWidth;
  } else if (value == "height") {
    *mirror = JobTicketOptions::Mirror::kHeight;
  } else {
    return false;
  }
  return true;
}

// The word "none" is a stated choice, kOneSided; it does not give Duplex::kNone, which stands for
// no choice at all.
bool ParseDuplexOption(const std::string& value, JobTicketOptions::Duplex* duplex) {
  if (value == "none") *duplex = JobTicketOptions::Duplex::kOneSided;
  else if (value == "long-edge") *duplex = JobTicketOptions::Duplex::kLongEdge;
  else if (value == "short-edge") *duplex = JobTicketOptions::Duplex::kShortEdge;
  else return false;
  return true;
}

bool ParseColorOption(const std::string& value, JobTicketOptions::Color* color) {
  if (value == "color") *color = JobTicketOptions::Color::kColor;
  else if (value == "grayscale") *color = JobTicketOptions::Color::kGrayscale;
  else if (value == "monochrome") *color = JobTicketOptions::Color::kMonochrome;
  else return false;
  return true;
}

namespace {

// Looks the word up in pairs of option word and ticket keyword. An unknown word returns false and
// leaves *out alone, so an earlier choice survives.
bool Choose(const std::string& value, std::initializer_list<std::pair<const char*, const char*>> table,
            std::string* out) {
  for (const auto& row : table) {
    if (value == row.first) {
      *out = row.second;
      return true;
    }
  }
  return false;
}

// A whole number from min to max.
bool ReadCount(const std::string& value, long min, long max, int* out) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it, so an old error would otherwise refuse a
  // good number.
  errno = 0;
  const long v = std::strtol(value.c_str(), &end, 10);
  // An empty string needs its own test because strtol reads it as 0 with nothing left over; *end
  // refuses leftovers as in "4x". The limits must fit an int, since the result is cast to one.
  if (value.empty() || *end || errno || v < min || v > max) return false;
  *out = static_cast<int>(v);
  return true;
}

// "5mm", "0.2in", "12pt" or a plain number of millimetres, into microns.
bool ReadLength(const std::string& value, int* microns) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(value.c_str(), &end);
  // Written as !(v >= 0) so that NaN, which strtod accepts as a word, is refused along with
  // negative numbers.
  if (value.empty() || end == value.c_str() || errno || !(v >= 0)) return false;
  // What follows the number must be exactly a unit, so "5 mm" with a space is refused.
  const std::string unit(end);
  double perUnit;
  if (unit.empty() || unit == "mm") perUnit = 1000;
  else if (unit == "cm") perUnit = 10000;
  else if (unit == "in") perUnit = 25400;
  else if (unit == "pt") perUnit = 25400.0 / 72;
  else return false;
  // For 12pt this is 12 * 25400 / 72 = 4233.33, stored as 4233; 0.25in gives 6350. Adding 0.5
  // before the cast rounds to the nearest micron, which works because the value is not negative.
  const double m = v * perUnit;
  if (m > 1e7) return false;  // ten metres: not a gutter
  *microns = static_cast<int>(m + 0.5);
  return true;
}

}  // namespace

// Takes the option's name without its dashes and stores the value in *o. On false *error holds the
// message, and *o may already be changed: number-up 7 is stored by ReadCount before the list of
// allowed counts refuses it. Options without a value ignore `value`.
bool ParseLayoutOption(const std::string& name, const std::string& value, JobTicketOptions* o, std::string* error) {
  bool ok = true;
  std::string wants;
  if (name == "number-up") {
    ok = ReadCount(value, 1, 25, &o->pagesPerSheet) &&
         (o->pagesPerSheet == 1 || o->pagesPerSheet == 2 || o->pagesPerSheet == 4 || o->pagesPerSheet == 9 ||
          o->pagesPerSheet == 16 || o->pagesPerSheet == 25);
    wants = "1, 2, 4, 9, 16 or 25";
  } else if (name == "number-up-layout") {
    // The first pair of letters is the direction in which pages follow each other and the second
    // the direction of the rows: lrtb runs to the right and then down, hence RightBottom.
    ok = Choose(value, {{"lrtb", "RightBottom"}, {"tblr", "BottomRight"}, {"rltb", "LeftBottom"}, {"tbrl", "BottomLeft"}},
                &o->direction);
    wants = "lrtb, tblr, rltb or tbrl";
  } else if (name == "page-border") {
    ok = Choose(value, {{"none", "None"}, {"single", "SolidLine"}, {"dashed", "BreakLine"}}, &o->border);
    wants = "none, single or dashed";
  } else if (name == "booklet") {
    o->booklet = true;
  } else if (name == "booklet-reverse-flip") {
    o->bookletReverse = true;
  } else if (name == "booklet-sets") {
    ok = ReadCount(value, 1, 1000000, &o->bookletSets);
    wants = "a number of sheets per set from 1";
  } else if (name == "binding") {
    ok = Choose(value, {{"left", "BindLeft"}, {"right", "BindRight"}, {"top", "BindTop"}, {"bottom", "BindBottom"}},
                &o->bindingEdge);
    wants = "left, right, top or bottom";
  } else if (name == "gutter") {
    ok = ReadLength(value, &o->gutter);
    wants = "a length such as 5mm, 0.25in or 12pt";
  } else if (name == "sides") {
    ok = value == "one-sided" || value == "two-sided-long-edge" || value == "two-sided-short-edge";
    // Assigned only for a known word, since the last branch below would take any other word for
    // the short edge. It sets the same field that ParseDuplexOption's result type serves.
    if (ok) {
      o->duplex = value == "one-sided"             ? JobTicketOptions::Duplex::kOneSided
                  : value == "two-sided-long-edge" ? JobTicketOptions::Duplex::kLongEdge
                                                   : JobTicketOptions::Duplex::kShortEdge;
    }
    wants = "one-sided, two-sided-long-edge or two-sided-short-edge";
  } else {
    *error = "--" + name + " is not a layout option";
    return false;
  }
  if (!ok) *error = "--" + name + " wants " + wants + ", not \"" + value + "\"";
  return ok;
}

namespace {

// Two whole numbers "X,Y", each from min to max.
bool ReadPair(const std::string& value, long min, long max, int* x, int* y) {
  // Splits at the first comma; a second one lands in Y, where ReadCount refuses it, so "1,2,3"
  // fails. X may already be stored when Y is refused.
  const size_t comma = value.find(',');
  return comma != std::string::npos && ReadCount(value.substr(0, comma), min, max, x) &&
         ReadCount(value.substr(comma + 1), min, max, y);
}

struct Paper {
  const char* name;
  const char* option;
  // In microns, upright: letter is 8.5 by 11 inches, and 8.5 * 25400 = 215900.
  int width, height;
};
// The option names are in the psk namespace, where AddPreparationSettings writes them. The b5 here
// is the JIS size, 182 by 257 mm.
const Paper kPapers[] = {
    {"letter", "NorthAmericaLetter", 215900, 279400}, {"legal", "NorthAmericaLegal", 215900, 355600},
    {"a3", "ISOA3", 297000, 420000},                  {"a4", "ISOA4", 210000, 297000},
    {"a5", "ISOA5", 148000, 210000},                  {"b5", "JISB5", 182000, 257000},
    {"executive", "NorthAmericaExecutive", 184150, 266700},
};

bool ReadColor(const std::string& value, int* out) {
  char* end = nullptr;
  const std::string hex = !value.empty() && value[0] == '#' ? value.substr(1) : value;
  const long v = std::strtol(hex.c_str(), &end, 16);
  // The length test refuses short forms such as FFF, and *end refuses leftovers that are not
  // hexadecimal. "#FFFF00" gives 0xFFFF00, which is 16776960.
  if (hex.size() != 6 || *end != 0) return false;
  *out = static_cast<int>(v);
  return true;
}

// A ready pattern by name, or "FORMAT;DATA" as the ticket holds them.
bool ReadPattern(const std::string& value, const StampPattern* ready, std::string* option, std::string* format,
                 std::string* data) {
  // Counts the rows from 1, and the count becomes the option's name: the time pattern "12h" is the
  // third row and gives Type3.
  int type = 1;
  for (const StampPattern* p = ready; p->name; ++p, ++type) {
    if (value == p->name) {
      *option = "Type" + std::to_string(type);
      *format = p->format;
      *data = p->data;
      return true;
    }
  }
  // Splits at the last semicolon, so the format may contain some and the data may not: "%d;%d;md"
  // gives the format "%d;%d" and the data "md". An empty format is refused, an empty data part is
  // not.
  const size_t semicolon = value.rfind(';');
  if (semicolon == std::string::npos || semicolon == 0) return false;
  *option = "Type8";
  *format = value.substr(0, semicolon);
  *data = value.substr(semicolon + 1);
  return true;
}

// Handles the names that start with "stamp" for ParsePreparationOption, with the same contract:
// false and *error on a bad value, when *o may already be changed.
bool ParseStampOption(const std::string& name, const std::string& value, JobTicketOptions* o, std::string* error) {
  bool ok = true;
  std::string wants;
  if (name == "stamp") {
    o->stamp = true;
    // Running while at <= size makes an empty last item count: for "date," the second round starts
    // at 5, the length, reads an empty item and refuses it. An empty value fails in the same way.
    // After the last item `at` is size + 1, which ends the loop.
    for (size_t at = 0; at <= value.size() && ok;) {
      size_t comma = value.find(',', at);
      if (comma == std::string::npos) comma = value.size();
      const std::string item = value.substr(at, comma - at);
      at = comma + 1;
      if (item == "date") o->stampDate = true;
      else if (item == "time") o->stampTime = true;
      else if (item == "user") o->stampUser = true;
      else ok = false;
    }
    wants = "any of date, time and user, separated by commas";
  } else if (name == "stamp-date" || name == "stamp-time") {
    const bool date = name == "stamp-date";
    // A pattern asks for what it formats.
    o->stamp = true;
    (date ? o->stampDate : o->stampTime) = true;
    ok = date ? ReadPattern(value, kStampDatePatterns, &o->dateOption, &o->dateFormat, &o->dateData)
              : ReadPattern(value, kStampTimePatterns, &o->timeOption, &o->timeFormat, &o->timeData);
    // The names in the message come from the table, so a new row shows up there by itself.
    std::string names;
    for (const StampPattern* p = date ? kStampDatePatterns : kStampTimePatterns; p->name; ++p)
      names += std::string(names.empty() ? "" : ", ") + p->name;
    wants = names + ", or a pattern FORMAT;DATA";
  } else if (name == "stamp-name") {
    // Unlike a date or time pattern, a name does not switch the stamp on; CheckPreparationOptions
    // asks for --stamp with it.
    ok = !value.empty();
    o->stampName = value;
    wants = "a name";
  } else if (name == "stamp-position") {
    const size_t dash = value.find('-');
    // Both halves are read into locals first, so a wrong second half does not leave the position
    // half changed. The vertical part comes first in the word: bottom-left is Y Bottom and X Left.
    std::string x, y;
    ok = dash != std::string::npos &&
         Choose(value.substr(0, dash), {{"top", "Top"}, {"bottom", "Bottom"}}, &y) &&
         Choose(value.substr(dash + 1), {{"left", "Left"}, {"center", "Center"}, {"right", "Right"}}, &x);
    if (ok) {
      o->stampX = x;
      o->stampY = y;
    }
    wants = "top-left, top-center, top-right, bottom-left, bottom-center or bottom-right";
  } else if (name == "stamp-background") {
    ok = ReadColor(value, &o->stampBackground);
    wants = "a colour RRGGBB in hexadecimal such as FFFF00";
  } else if (name == "stamp-font") {
    ok = !value.empty() && value.size() < 32;
    o->stampFont = value;
    wants = "a font face name of fewer than 32 characters";
  } else if (name == "stamp-size") {
    ok = ReadCount(value, 1, 1000, &o->stampSize);
    wants = "a size from 1 to 1000 points";
  } else if (name == "stamp-color") {
    ok = ReadColor(value, &o->stampColor);
    wants = "a colour RRGGBB in hexadecimal such as 000000";
  } else if (name == "stamp-bold") {
    o->stampBold = true;
  } else if (name == "stamp-italic") {
    o->stampItalic = true;
  } else if (name == "stamp-underline") {
    o->stampUnderline = true;
  } else if (name == "stamp-strikeout") {
    o->stampStrikeout = true;
  } else {
    *error = "--" + name + " is not a stamp option";
    return false;
  }
  if (!ok) *error = "--" + name + " wants " + wants + ", not \"" + value + "\"";
  return ok;
}

}  // namespace

// A row's place is its type number in the ticket (ReadPattern), so reordering or inserting rows
// changes what is written for the names after it. The data lists what fills the format in turn:
// "mdy" with "%d/%d/%d" gives 3/26/2020, and M stands for the month's name. The null row ends
// every loop over the table.
const StampPattern kStampDatePatterns[] = {
    {"us", "%d/%d/%d", "mdy", "3/26/2020"},
    {"iso", "%d-%02d-%02d", "ymd", "2020-03-26"},
    {"european", "%02d.%02d.%d", "dmy", "26.03.2020"},
    {"long", "%s %d, %d", "Mdy", "March 26, 2020"},
    {"weekday", "%s, %d %s %d", "WdMy", "Thursday, 26 March 2020"},
    {nullptr, nullptr, nullptr, nullptr}};
// The same layout as the date table. As the samples show, h is the hour of 24, H the hour of 12,
// and A the AM or PM that goes with it.
const StampPattern kStampTimePatterns[] = {
    {"24h", "%d:%02d", "hm", "14:05"},
    {"24h-seconds", "%d:%02d:%02d", "hms", "14:05:09"},
    {"12h", "%d:%02d %s", "HmA", "2:05 PM"},
    {nullptr, nullptr, nullptr, nullptr}};

// The counterpart of ParseLayoutOption for scaling, watermark and stamp, with the same contract.
// Each option is judged alone here, because the ones it depends on may come later on the command
// line.
bool ParsePreparationOption(const std::string& name, const std::string& value, JobTicketOptions* o,
                            std::string* error) {
  bool ok = true;
  std::string wants;
  if (name == "page-scaling") {
    ok = Choose(value,
                {{"none", "None"},
                 {"fit-to-paper", "FitToPaper"},
                 {"custom", "CustomSquare"},
                 {"bleed-to-printable", "FitApplicationBleedSizeToPageImageableSize"},
                 {"content-to-printable", "FitApplicationContentSizeToPageImageableSize"},
                 {"page-to-printable", "FitApplicationMediaSizeToPageImageableSize"},
                 {"page-to-paper", "FitApplicationMediaSizeToPageMediaSize"}},
                &o->scalingMode);
    wants = "none, fit-to-paper, custom, bleed-to-printable, content-to-printable, page-to-printable or page-to-paper";
  } else if (name == "scale") {
    ok = ReadCount(value, 1, 1000, &o->scale);
    wants = "a percentage from 1 to 1000";
  } else if (name == "scale-offset") {
    const size_t comma = value.find(',');
    // Both halves are lengths with their own units, and the width is stored first. That is why
    // testing offsetWidth alone is enough elsewhere to know that an offset was given.
    ok = comma != std::string::npos && ReadLength(value.substr(0, comma), &o->offsetWidth) &&
         ReadLength(value.substr(comma + 1), &o->offsetHeight);
    wants = "two lengths X,Y such as 4.233mm,4.233mm";
  } else if (name == "scale-alignment") {
    ok = Choose(value,
                {{"bottom-center", "BottomCenter"}, {"bottom-left", "BottomLeft"}, {"bottom-right", "BottomRight"},
                 {"center", "Center"}, {"left-center", "LeftCenter"}, {"right-center", "RightCenter"},
                 {"top-center", "TopCenter"}, {"top-left", "TopLeft"}, {"top-right", "TopRight"}},
                &o->scaleAlignment);
    wants = "center, top-left, top-center, top-right, left-center, right-center, bottom-left, bottom-center or "
            "bottom-right";
  } else if (name == "fit-to-paper") {
    // Takes the paper's keyword and size together, so the three stay in step. The scaling mode is
    // not set here; AddPreparationSettings derives it from fitPaper.
    ok = false;
    for (const Paper& p : kPapers) {
      if (value == p.name) {
        o->fitPaper = p.option;
        o->fitWidth = p.width;
        o->fitHeight = p.height;
        ok = true;
      }
    }
    wants = "letter, legal, executive, a3, a4, a5 or b5";
  } else if (name == "watermark" || name == "watermark-first") {
    ok = value.size() <= 1024;
    (name == "watermark" ? o->watermarkText : o->watermarkFirstText) = value;
    if (name == "watermark") o->watermark = true;
    else o->watermarkFirst = true;
    wants = "a text of at most 1024 bytes";
  } else if (name == "watermark-font") {
    ok = !value.empty() && value.size() < 32;
    o->watermarkFont = value;
    wants = "a font face name of 1 to 31 characters";
  } else if (name == "watermark-size") {
    ok = ReadCount(value, 1, 1000, &o->watermarkSize);
    wants = "a size from 1 to 1000 points";
  } else if (name == "watermark-color") {
    char* end = nullptr;
    const std::string hex = !value.empty() && value[0] == '#' ? value.substr(1) : value;
    const long v = std::strtol(hex.c_str(), &end, 16);
    ok = hex.size() == 6 && *end == 0;
    o->watermarkColor = static_cast<int>(v);
    wants = "a colour RRGGBB in hexadecimal such as C0C0C0";
  } else if (name == "watermark-angle") {
    ok = ReadCount(value, -360, 360, &o->watermarkAngle);
    wants = "degrees from -360 to 360";
  } else if (name == "watermark-position") {
    ok = ReadPair(value, -100, 100, &o->watermarkX, &o->watermarkY);
    wants = "X,Y from -100 to 100 (0,0 the centre, 100,100 the top right corner)";
  } else if (name == "watermark-bold") {
    o->watermarkBold = true;
  } else if (name == "watermark-italic") {
    o->watermarkItalic = true;
  } else if (name == "watermark-outline") {
    o->watermarkOutline = true;
  } else if (name == "watermark-opaque") {
    o->watermarkOpaque = true;
  } else if (name == "watermark-picture") {
    ok = !value.empty();
    o->watermarkPicture = value;
    wants = "a picture file";
  } else if (name == "watermark-picture-scale") {
    ok = ReadCount(value, 1, 1000, &o->watermarkPictureScale);
    wants = "a percentage from 1 to 1000";
  } else if (name.compare(0, 6, "stamp-") == 0 || name == "stamp") {
    // The stamp's parser writes its own messages, so its result is returned at once and does not
    // pass through the message below.
    return ParseStampOption(name, value, o, error);
  } else {
    *error = "--" + name + " is not a scaling or watermark option";
    return false;
  }
  if (!ok) *error = "--" + name + " wants " + wants + ", not \"" + value + "\"";
  return ok;
}

// Reports the first rule broken and changes nothing in the options. The order of the tests
// matters, as the later ones count on what the earlier ones have refused.
bool CheckPreparationOptions(const JobTicketOptions& o, std::string* error) {
  const std::string& mode = o.scalingMode;
  if (!o.fitPaper.empty() && !mode.empty() && mode != "FitToPaper") {
    *error = "--fit-to-paper chooses the fit-to-paper scaling; it does not go with another --page-scaling";
    return false;
  }
  if (mode == "FitToPaper" && o.fitPaper.empty()) {
    *error = "--page-scaling fit-to-paper wants the target paper (--fit-to-paper PAPER)";
    return false;
  }
  if ((o.scale >= 0 || o.offsetWidth >= 0) && !mode.empty() && mode != "CustomSquare") {
    *error = "--scale and --scale-offset are for the custom scaling, not --page-scaling with another mode";
    return false;
  }
  // With --page-scaling given, this combination has already failed one of the tests above, so what
  // arrives here is a scale and a paper without a mode.
  if ((o.scale >= 0 || o.offsetWidth >= 0) && !o.fitPaper.empty()) {
    *error = "--scale and --fit-to-paper both choose the scaling";
    return false;
  }
  // A setting counts as given when it differs from a fresh set of options, so one given with its
  // default value passes without the thing it belongs to.
  const JobTicketOptions defaults;
  const bool styled = o.watermarkFirst || o.watermarkFont != defaults.watermarkFont ||
                      o.watermarkSize != defaults.watermarkSize || o.watermarkColor != defaults.watermarkColor ||
                      o.watermarkAngle != defaults.watermarkAngle || o.watermarkX || o.watermarkY || o.watermarkBold ||
                      o.watermarkItalic || o.watermarkOutline || o.watermarkOpaque;
  if (o.watermark && !o.watermarkPicture.empty()) {
    *error = "--watermark and --watermark-picture both choose the watermark: a page has one";
    return false;
  }
  // Most settings go with a picture too, such as angle, position and opacity; a first-page text
  // and an outline need the watermark's text.
  if (styled && !o.watermark && (o.watermarkPicture.empty() || o.watermarkFirst || o.watermarkOutline)) {
    *error = "the watermark's settings want the watermark's text (--watermark TEXT)";
    return false;
  }
  if (o.watermarkPictureScale != defaults.watermarkPictureScale && o.watermarkPicture.empty()) {
    *error = "--watermark-picture-scale wants the picture (--watermark-picture FILE)";
    return false;
  }
  // The date and time patterns switch the stamp on while they are parsed, so in practice this
  // catches name, position, background and font settings given without --stamp.
  const bool stamped = o.stampName != defaults.stampName || o.dateOption != defaults.dateOption ||
                       o.timeOption != defaults.timeOption || o.stampX != defaults.stampX ||
                       o.stampY != defaults.stampY || o.stampBackground >= 0 || o.stampFont != defaults.stampFont ||
                       o.stampSize != defaults.stampSize || o.stampColor != defaults.stampColor || o.stampBold ||
                       o.stampItalic || o.stampUnderline || o.stampStrikeout;
  if (stamped && !o.stamp) {
    *error = "the stamp's settings want the stamp (--stamp date,time,user)";
    return false;
  }
  return true;
}

// To be called once the options are complete, like CheckPreparationOptions.
bool CheckLayoutOptions(const JobTicketOptions& o, std::string* error) {
  if (o.Booklet() && !o.bindingEdge.empty()) {
    *error = "--booklet and --binding both choose the binding: a booklet is bound at its fold";
    return false;
  }
  // No stated duplex passes, because AddLayoutSettings then adds the short edge itself. A stated
  // one-sided job is refused like the long edge.
  if (o.Booklet() && o.duplex != JobTicketOptions::Duplex::kNone && o.duplex != JobTicketOptions::Duplex::kShortEdge) {
    *error = "a booklet is printed two-sided on the short edge (--duplex short-edge)";
    return false;
  }
  return true;
}

namespace {

// Parses `ticket` as a PrintTicket of the Print Schema; false, with *error
// saying why, when it is not one.
bool ParseTicket(const std::string& ticket, DocPtr* doc, std::string* error) {
  xmlDocPtr parsed = nullptr;
  xmlimpl::ParseFault fault;
  HRESULT hr = xmlimpl::ParseXmlTree(ticket.data(), ticket.size(), 0, &parsed, &fault);
  // Handing the tree over before any test means that every return below leaves it owned, and a
  // refused document is freed with the caller's DocPtr.
  doc->reset(parsed);
  // Tested ahead of FAILED, which would catch this code as well and give the general message
  // instead.
  if (hr == XML_E_DTD_PROHIBITED) {
    *error = "the job PrintTicket has a document type declaration";
    return false;
  }
  // A failing fault.code means that the parser has a fault to describe; otherwise the job was
  // cancelled or memory ran out.
  if (FAILED(hr)) {
    *error = "the job PrintTicket cannot be read: " +
             (FAILED(fault.code) ? xmlimpl::DescribeParseFault(fault)
                                 : hr == xmlimpl::kParseCancelled ? "the job was cancelled" : "out of memory");
    return false;
  }
  xmlNode* root = xmlDocGetRootElement(doc->get());
  // The namespace is checked as well as the name, since FindNamed and Build work with elements of
  // that namespace and ExtendJobTicket takes root->ns for its own.
  if (!root || !Equal(root->name, "PrintTicket") || !root->ns || !Equal(root->ns->href, kPsfNamespaceUtf8)) {
    *error = "the job PrintTicket's root is not a PrintTicket of the Print Schema";
    return false;
  }
  return true;
}

}  // namespace

// Looks for a PageOrientation feature directly under the root and does not read which orientation
// it holds. An unreadable ticket gets an answer of its own, and the parser's message is dropped.
StatedOrientation OrientationInTicket(const std::string& ticket) {
  DocPtr doc;
  std::string error;
  if (!ParseTicket(ticket, &doc, &error)) return StatedOrientation::kUnreadable;
  // FindNamed needs just the element, namespace and name, so the node has no children.
  const SettingNode orientation{"Feature", kPskNamespaceUtf8, "PageOrientation", nullptr, {}};
  return FindNamed(xmlDocGetRootElement(doc.get()), orientation) ? StatedOrientation::kStated
                                                                  : StatedOrientation::kNone;
}

// Returns the ticket with the options merged in; an empty ticket stands for none and starts from
// EmptyTicket. *out is assigned at the very end, so a failure leaves it as it was and fills
// *error.
bool ExtendJobTicket(const std::string& ticket, const JobTicketOptions& options, std::string* out,
                     std::string* error) {
  DocPtr doc;
  if (!ParseTicket(ticket.empty() ? EmptyTicket() : ticket, &doc, error)) return false;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  Namespaces ns;
  ns.psf = root->ns;
  // The namespaces are declared at the root before any node is built, so every name written below
  // can use their prefixes.
  ns.psk = NamespaceFor(doc.get(), root, kPskNamespaceUtf8, "psk");
  ns.priv = NamespaceFor(doc.get(), root, kPrivateKeywordsNamespaceUtf8, "ns0000");
  ns.xsi = NamespaceFor(doc.get(), root, kXsiNamespaceUtf8, "xsi");
  ns.xsd = NamespaceFor(doc.get(), root, kXsdNamespaceUtf8, "xsd");
  if (!ns.psk || !ns.priv || !ns.xsi || !ns.xsd) {
    *error = "out of memory while extending the job PrintTicket";
    return false;
  }
  // Declared outside the loop because the nodes point into it until the last Write has copied
  // their texts into the tree.
  std::deque<std::string> texts;
  for (const SettingNode& setting : SettingsOf(options, &texts)) Write(ns, root, setting);

  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc.get(), &text, &size, "UTF-8");
  if (!text) {
    *error = "out of memory while writing the job PrintTicket";
    return false;
  }
  // Uses the size libxml2 reports. The buffer is libxml2's own allocation and goes back through
  // xmlFree after the copy.
  out->assign(reinterpret_cast<char*>(text), static_cast<size_t>(size));
  xmlFree(text);
  return true;
}
