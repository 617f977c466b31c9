/*
 * Translates between the strings of an XPS package and the host's enums, and picks resource
 * references out of markup attributes. The functions keep no state between calls, and the views
 * they return or pass on point into constants or into the caller's own text. For markup,
 * MayHoldResourceUri is the cheap test on a name and the start of a value, and ForEachResourceUri
 * parses the complete value. Both rely on the same colour attributes and keyword, so a change to
 * one must keep the first from turning away what the second would report.
 */
#include "host/package/xps_vocabulary.h"

#include <algorithm>

#include "host/package/part_name.h"

namespace xpshost {
namespace {

constexpr std::string_view kXpsNamespace = "http://schemas.microsoft.com/xps/2005/06";
constexpr std::string_view kOpenXpsNamespace = "http://schemas.openxps.org/oxps/v1.0";
// Lies under neither flavour's namespace, so a thumbnail relationship tells nothing about the
// flavour.
constexpr std::string_view kThumbnailType =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail";

struct RelationshipName {
  RelationshipKind kind;
  std::string_view suffix;
};
// Each suffix keeps its leading slash, since it is compared with everything that follows the
// namespace.
constexpr RelationshipName kRelationshipNames[] = {
    {RelationshipKind::StartPart, "/fixedrepresentation"},
    {RelationshipKind::RequiredResource, "/required-resource"},
    {RelationshipKind::PrintTicket, "/printticket"},
};

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// Folds with the part name key, so literals compared with the result must be written in lower
// case.
std::string Lower(std::string_view s) { return PartNameKey(s); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The next token of *s, which moves past it: tokens are separated by
// whitespace, and with `braces` by '}' too.
std::string_view NextToken(std::string_view* s, bool braces = false) {
  // Leading separators are dropped first, so an empty token means that nothing but separators was
  // left; callers use that as the end.
  auto separates = [braces](char c) { return IsSpace(c) || (braces && c == '}'); };
  while (!s->empty() && separates(s->front())) s->remove_prefix(1);
  size_t end = 0;
  while (end < s->size() && !separates((*s)[end])) ++end;
  std::string_view token = s->substr(0, end);
  s->remove_prefix(end);
  return token;
}

constexpr std::string_view kContextColor = "ContextColor";

bool IsColourAttribute(std::string_view name) { return name == "Fill" || name == "Stroke" || name == "Color"; }

}  // namespace

// The header's extern declarations give these constants external linkage; a const array at
// namespace scope would otherwise be private to this file.
const char kRelationshipsContentType[] = "application/vnd.openxmlformats-package.relationships+xml";
const char kSequenceContentType[] = "application/vnd.ms-package.xps-fixeddocumentsequence+xml";
const char kDocumentContentType[] = "application/vnd.ms-package.xps-fixeddocument+xml";
const char kPageContentType[] = "application/vnd.ms-package.xps-fixedpage+xml";
const char kPrintTicketContentType[] = "application/vnd.ms-printing.printticket+xml";
const char kObfuscatedFontContentType[] = "application/vnd.ms-package.obfuscated-opentype";

std::string_view MarkupNamespace(XpsFlavour flavour) {
  return flavour == XpsFlavour::OpenXps ? kOpenXpsNamespace : kXpsNamespace;
}

// An exact comparison, case included. *flavour is written only on success and, unlike in
// KindOfRelationship, must not be null.
bool FlavourOfNamespace(std::string_view ns, XpsFlavour* flavour) {
  if (ns == kXpsNamespace) {
    *flavour = XpsFlavour::Xps;
    return true;
  }
  if (ns == kOpenXpsNamespace) {
    *flavour = XpsFlavour::OpenXps;
    return true;
  }
  return false;
}

// *flavour is set only for the kinds listed in kRelationshipNames. Thumbnail and Other leave it as
// it was, so the caller should initialise it.
RelationshipKind KindOfRelationship(std::string_view type, XpsFlavour* flavour) {
  if (type == kThumbnailType) return RelationshipKind::Thumbnail;
  for (XpsFlavour f : {XpsFlavour::Xps, XpsFlavour::OpenXps}) {
    std::string_view ns = MarkupNamespace(f);
    if (!StartsWith(type, ns)) continue;
    std::string_view rest = type.substr(ns.size());
    for (const RelationshipName& r : kRelationshipNames) {
      // The whole remainder must match: the namespace followed by "/printticket" is a PrintTicket,
      // but with "/printticket2" it ends up as Other.
      if (rest != r.suffix) continue;
      if (flavour) *flavour = f;
      return r.kind;
    }
  }
  return RelationshipKind::Other;
}

std::string_view RelationshipType(RelationshipKind kind, XpsFlavour flavour) {
  // Static because the function returns views into these strings, which must outlive the call. The
  // suffixes repeat those of kRelationshipNames and have to stay equal to them, or a type written
  // here would not be recognised when read back.
  static const std::string kTypes[2][3] = {
      {std::string(kXpsNamespace) + "/fixedrepresentation",
       std::string(kXpsNamespace) + "/required-resource",
       std::string(kXpsNamespace) + "/printticket"},
      {std::string(kOpenXpsNamespace) + "/fixedrepresentation",
       std::string(kOpenXpsNamespace) + "/required-resource",
       std::string(kOpenXpsNamespace) + "/printticket"},
  };
  if (kind == RelationshipKind::Thumbnail) return kThumbnailType;
  int f = flavour == XpsFlavour::OpenXps ? 1 : 0;
  switch (kind) {
    case RelationshipKind::StartPart: return kTypes[f][0];
    case RelationshipKind::RequiredResource: return kTypes[f][1];
    case RelationshipKind::PrintTicket: return kTypes[f][2];
    default: return std::string_view();
  }
}

PartKind KindOfResource(std::string_view contentType, std::string_view name) {
  std::string type = Lower(contentType);
  size_t semicolon = type.find(';');
  // Cuts off parameters: "image/png; q=1" is judged as "image/png".
  if (semicolon != std::string::npos) type.resize(semicolon);
  if (type == "application/vnd.ms-opentype" || type == kObfuscatedFontContentType ||
      type == "application/x-font-ttf" || type == "application/x-font-otf" ||
      type == "application/font-sfnt" || StartsWith(type, "font/"))
    return PartKind::Font;
  if (StartsWith(type, "image/")) return PartKind::Image;
  if (type == "application/vnd.ms-color.iccprofile") return PartKind::ColorProfile;
  if (type == "application/vnd.ms-package.xps-resourcedictionary+xml")
    return PartKind::ResourceDictionary;
  if (type == kPrintTicketContentType) return PartKind::PrintTicket;
  // Reached when the content type is empty or unknown: "application/octet-stream" with the name
  // "/a.odttf" still gives Font. A print ticket is recognised by content type alone, and Thumbnail
  // is never returned, as its image type gives Image.
  std::string ext = PartExtension(name);
  if (ext == "ttf" || ext == "otf" || ext == "odttf" || ext == "ttc") return PartKind::Font;
  if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "tif" || ext == "tiff" ||
      ext == "wdp" || ext == "jxr")
    return PartKind::Image;
  if (ext == "icc" || ext == "icm") return PartKind::ColorProfile;
  if (ext == "dict") return PartKind::ResourceDictionary;
  return PartKind::Other;
}

// The name matters only for fonts, images and thumbnails, where the extension picks the format.
std::string DefaultContentType(PartKind kind, std::string_view name) {
  std::string ext = PartExtension(name);
  switch (kind) {
    case PartKind::DocumentSequence: return kSequenceContentType;
    case PartKind::FixedDocument: return kDocumentContentType;
    case PartKind::FixedPage: return kPageContentType;
    case PartKind::PrintTicket: return kPrintTicketContentType;
    case PartKind::Font:
      return ext == "odttf" ? kObfuscatedFontContentType : "application/vnd.ms-opentype";
    case PartKind::Image:
    case PartKind::Thumbnail:
      if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
      if (ext == "tif" || ext == "tiff") return "image/tiff";
      if (ext == "wdp" || ext == "jxr") return "image/vnd.ms-photo";
      // Also the answer for an extension not listed above, or for none.
      return "image/png";
    case PartKind::ColorProfile: return "application/vnd.ms-color.iccprofile";
    case PartKind::ResourceDictionary: return "application/vnd.ms-package.xps-resourcedictionary+xml";
    default: return "application/octet-stream";
  }
}

bool ForEachResourceUri(std::string_view element, std::string_view name, std::string_view value,
                        const std::function<bool(std::string_view uri)>& each) {
  // An empty reference is skipped and counts as "go on", so `each` never sees one.
  auto one = [&](std::string_view uri) { return uri.empty() || each(uri); };
  value = Trim(value);
  if (name == "FontUri") return one(value);
  if (name == "Source") return element == "ResourceDictionary" ? one(value) : true;
  if (name == "ImageSource") {
    if (value.empty() || value.front() != '{') return one(value);
    // "{ColorConvertedBitmap image profile}": every word after the keyword,
    // in the braces or after them, is taken for a reference, so that a
    // malformed value hides none.
    std::string_view rest = value.substr(1);
    // "{ColorConvertedBitmap /a.png /p.icc}" reports /a.png and then /p.icc, the closing brace
    // being a separator. Another keyword, as in "{StaticResource x}", names no resource.
    if (NextToken(&rest, true) != "ColorConvertedBitmap") return true;
    for (std::string_view uri = NextToken(&rest, true); !uri.empty(); uri = NextToken(&rest, true))
      if (!each(uri)) return false;
    return true;
  }
  if (IsColourAttribute(name)) {
    // "ContextColor profile c0,c1,...": the colour's profile.
    std::string_view rest = value;
    // "ContextColor /p.icc 1,0.5" reports /p.icc and ignores the numbers; "#FF0000" fails the
    // keyword test and reports nothing.
    if (NextToken(&rest) != kContextColor) return true;
    return one(NextToken(&rest));
  }
  return true;
}

bool MayHoldResourceUri(std::string_view name, std::string_view start) {
  if (IsColourAttribute(name)) {
    // Compares only as many characters as both have, since `start` may be cut short: "Con" may
    // still become the keyword and gives true, "#FF" gives false, and an empty start gives true.
    const size_t n = std::min(start.size(), kContextColor.size());
    return start.substr(0, n) == kContextColor.substr(0, n);
  }
  // The element is unknown here, so Source passes on any element; ForEachResourceUri later drops
  // those outside a ResourceDictionary.
  return name == "FontUri" || name == "ImageSource" || name == "Source";
}

}  // namespace xpshost
