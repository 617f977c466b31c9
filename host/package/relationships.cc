/*
 * Converts between the XML of a relationships part and a list of Relationship entries. Reading
 * parses the text, checks the root element and resolves each internal target against the source
 * part; writing builds the XML as a string and escapes each value from the list.
 */
#include "host/package/relationships.h"

#include "host/package/package_xml.h"
#include "host/package/part_name.h"

namespace xpshost {
namespace {
constexpr std::string_view kRelsNamespace =
    "http://schemas.openxmlformats.org/package/2006/relationships";
}

bool ParseRelationships(std::string_view xml, std::string_view source,
                        std::vector<Relationship>* out, std::string* fault) {
  // The old entries go even if parsing fails. After a failure halfway through, the list holds the
  // entries before the bad one, so use it only when the result is true.
  out->clear();
  XmlDocPtr doc;
  if (!ParsePackageXml(xml, &doc, fault)) return false;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || LocalName(root) != "Relationships" || NamespaceUri(root) != kRelsNamespace) {
    *fault = "root element is not Relationships in the relationships namespace";
    return false;
  }
  std::string base = source.empty() ? std::string("/") : std::string(source);
  for (const xmlNode* n = root->children; n; n = n->next) {
    // Text, comments and elements with other names are skipped without a fault.
    if (n->type != XML_ELEMENT_NODE || LocalName(n) != "Relationship") continue;
    Relationship r;
    // A missing Id is tolerated and stays empty.
    GetAttribute(n, "Id", &r.id);
    if (!GetAttribute(n, "Type", &r.type) || !GetAttribute(n, "Target", &r.rawTarget)) {
      *fault = "a Relationship without Type or Target";
      return false;
    }
    std::string mode;
    // The comparison is exact: any other spelling, or no TargetMode, makes the target internal.
    r.external = GetAttribute(n, "TargetMode", &mode) && mode == "External";
    if (r.external)
      r.target = r.rawTarget;
    else if (!ResolvePartName(base, r.rawTarget, &r.target, &r.targetFault))
      r.target.clear();
    out->push_back(std::move(r));
  }
  return true;
}

std::string SerializeRelationships(const std::vector<Relationship>& relationships) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  int n = 0;
  for (const Relationship& r : relationships) {
    // Counts all entries, not just those without an id, so an empty id in third place becomes R3.
    ++n;
    std::string id = r.id.empty() ? "R" + std::to_string(n) : r.id;
    out += "<Relationship Id=\"" + EscapeXmlAttribute(id) + "\" Type=\"" +
           EscapeXmlAttribute(r.type) + "\" Target=\"" + EscapeXmlAttribute(r.target) + "\"";
    if (r.external) out += " TargetMode=\"External\"";
    out += "/>";
  }
  out += "</Relationships>";
  return out;
}

}  // namespace xpshost
