/*
 * Keeps a package's content types in two maps, one by extension and one by part name, and converts
 * them from and to XML. Parse and Assign fill the maps, Lookup asks the part names first and then
 * the extensions, and Serialize writes both out. Keys are folded for comparison, while each entry
 * keeps a spelling for output.
 */
#include "host/package/content_types.h"

#include "host/package/package_xml.h"
#include "host/package/part_name.h"

namespace xpshost {
namespace {
constexpr std::string_view kTypesNamespace =
    "http://schemas.openxmlformats.org/package/2006/content-types";
}

bool ContentTypes::Parse(std::string_view xml, std::string* fault) {
  XmlDocPtr doc;
  if (!ParsePackageXml(xml, &doc, fault)) return false;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || LocalName(root) != "Types" || NamespaceUri(root) != kTypesNamespace) {
    *fault = "root element is not Types in the content-types namespace";
    return false;
  }
  for (const xmlNode* n = root->children; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    std::string type;
    // Tested before the kind of element, so an unknown element without ContentType fails the parse
    // too, while one that has it is ignored.
    if (!GetAttribute(n, "ContentType", &type)) {
      *fault = "a " + std::string(LocalName(n)) + " entry without ContentType";
      return false;
    }
    if (LocalName(n) == "Default") {
      std::string ext;
      if (!GetAttribute(n, "Extension", &ext) || ext.empty()) {
        *fault = "a Default entry without Extension";
        return false;
      }
      // A later entry with the same key replaces the earlier one.
      defaults_[PartNameKey(ext)] = Entry{ext, type};
    } else if (LocalName(n) == "Override") {
      std::string raw, name;
      if (!GetAttribute(n, "PartName", &raw)) {
        *fault = "an Override entry without PartName";
        return false;
      }
      std::string why;
      if (!NormalizePartName(raw, &name, &why)) {
        *fault = "Override \"" + raw + "\": " + why;
        return false;
      }
      // Stores the normalised name rather than the raw attribute, so Serialize writes the
      // normalised form.
      overrides_[PartNameKey(name)] = Entry{name, type};
    }
  }
  return true;
}

std::string ContentTypes::Lookup(std::string_view name) const {
  auto o = overrides_.find(PartNameKey(name));
  if (o != overrides_.end()) return o->second.type;
  auto d = defaults_.find(PartExtension(name));
  return d != defaults_.end() ? d->second.type : std::string();
}

void ContentTypes::Assign(std::string_view name, std::string_view type) {
  std::string ext = PartExtension(name);
  // Without an extension no Default can apply, so the part goes straight to an Override.
  if (!ext.empty()) {
    auto d = defaults_.find(ext);
    if (d == defaults_.end()) {
      defaults_[ext] = Entry{ext, std::string(type)};
      return;
    }
    if (d->second.type == type) return;
  }
  // Reached when the extension's Default holds another type: after "/a.xml" has set xml to one
  // type, "/b.xml" with a second type lands here.
  overrides_[PartNameKey(name)] = Entry{std::string(name), std::string(type)};
}

std::string ContentTypes::Serialize() const {
  // The namespace must stay equal to kTypesNamespace, or Parse would reject this output.
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">";
  for (const auto& d : defaults_)
    out += "<Default Extension=\"" + EscapeXmlAttribute(d.second.name) + "\" ContentType=\"" +
           EscapeXmlAttribute(d.second.type) + "\"/>";
  for (const auto& o : overrides_)
    out += "<Override PartName=\"" + EscapeXmlAttribute(o.second.name) + "\" ContentType=\"" +
           EscapeXmlAttribute(o.second.type) + "\"/>";
  out += "</Types>";
  return out;
}

}  // namespace xpshost
