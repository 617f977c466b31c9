// PrintTicket and PrintCapabilities documents as a tree whose names are
// qualified by namespace URI, not by prefix: names inside attribute values
// (name="psk:ISOA4", xsi:type="xsd:integer") and QName values are resolved
// through the declarations of the document they came from, so two documents
// compare and merge whatever prefixes they use. Serialisation writes the
// prefixes psf, psk, xsi, xsd and ns0000 (private keywords namespace).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ptprovider/print_schema_names.h"
#include "platform/ptprovider/printer_description.h"

namespace ptprovider {

// Documents larger than this are refused before parsing.
constexpr size_t kMaxTicketBytes = 4u << 20;

struct QName {
  std::string ns;  // namespace URI; empty: no namespace
  std::string local;
  std::string prefixHint;  // the prefix it had in its source document; not compared
  bool operator==(const QName& o) const { return local == o.local && ns == o.ns; }
  bool operator!=(const QName& o) const { return !(*this == o); }
};

QName Psf(const std::string& local);
QName Psk(const std::string& local);
QName Xsd(const std::string& local);
QName PrivateName(const std::string& local);
QName ToQName(const OptionName& name);

struct XmlAttr {
  QName name;
  std::string value;     // the literal text when !isQName
  bool isQName = false;  // value resolved as a qualified name into qvalue
  QName qvalue;
  std::string prefixHint;  // the attribute's prefix in its source document
};

struct XmlNode {
  QName name;
  std::string prefixHint;  // the element's prefix in its source document
  std::vector<XmlAttr> attrs;
  std::vector<XmlNode> children;  // elements only
  std::string text;               // character content (Value elements)
  bool textIsQName = false;       // text resolved into qtext (xsi:type xsd:QName)
  QName qtext;

  // This is the framework element psf:<local>.
  bool Is(const char* local) const;
  // The resolved name="..." of a framework element, or null.
  const QName* SchemaName() const;
  void SetSchemaName(const QName& name);
  // First child psf:<local> (with that name when given), or null.
  XmlNode* Child(const char* local, const QName* schemaName = nullptr);
  const XmlNode* Child(const char* local, const QName* schemaName = nullptr) const;
};

// Builders of framework elements.
XmlNode PsfElement(const char* local);
XmlNode PsfNamed(const char* local, const QName& name);
XmlNode IntValue(int64_t value);
XmlNode StringValue(const std::string& value);
XmlNode QNameValue(const QName& value);
// psf:<kind> name=<name> holding one Value; kind is Property, ScoredProperty or ParameterInit.
XmlNode WithValue(const char* kind, const QName& name, XmlNode value);

// Parses and checks a PrintTicket (rootLocal "PrintTicket") or
// PrintCapabilities document: well-formed XML without a document type
// declaration, the framework root, known framework elements in their places,
// names resolvable, integers within 32 bits, bounded sizes, depth and texts.
// On failure returns false with the fault (and its line when known) in *error.
bool ParseSchemaDocument(const std::string& bytes, const char* rootLocal, XmlNode* root,
                         std::string* error);

// UTF-8 XML with declaration; always declares psf, psk, xsi, xsd and ns0000,
// plus a prefix for any other namespace the tree uses.
std::string SerializeSchemaDocument(const XmlNode& root);

// Integer value of a Property or ScoredProperty: its Value, or the Value of
// the ParameterInit (at the root of `doc`) its ParameterRef names.
bool ReadIntValue(const XmlNode& owner, const XmlNode& doc, int32_t* out);
// Text value (QName values as their local name) of a Property or ScoredProperty.
bool ReadTextValue(const XmlNode& owner, std::string* out);

}  // namespace ptprovider
