/*
 * Turns ticket bytes into an XmlNode tree and back, and supplies helpers that build and read such
 * trees. ParseSchemaDocument has libxml2 parse the bytes, checks the root, then lets a Converter
 * copy and validate the tree, resolving prefixed names to namespace and local name. From there on
 * names are compared without regard to prefixes. SerializeSchemaDocument first walks the tree to
 * give each namespace a prefix, then writes it with the declarations on the root. Prefix hints
 * carry the source's prefixes from the first step to the last.
 */
#include "platform/ptprovider/ticket_xml.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/xml/xml_parser.h"

namespace ptprovider {


namespace {
const char kXmlNs[] = "http://www.w3.org/XML/1998/namespace";

// The root is depth 0, so 33 levels pass. The limit also bounds the recursion of Convert and, for
// parsed trees, of Collect and Write.
constexpr int kMaxDepth = 32;
constexpr size_t kMaxElements = 100000;
constexpr size_t kMaxTextBytes = 16384;
constexpr size_t kMaxNameBytes = 256;
}  // namespace

QName Psf(const std::string& local) { return {kPsfNamespaceUtf8, local}; }
QName Psk(const std::string& local) { return {kPskNamespaceUtf8, local}; }
QName Xsd(const std::string& local) { return {kXsdNamespaceUtf8, local}; }
QName PrivateName(const std::string& local) { return {kPrivateKeywordsNamespaceUtf8, local}; }
QName ToQName(const OptionName& name) { return name.isPrivate ? PrivateName(name.local) : Psk(name.local); }

// ---------------------------------------------------------------------------
// Tree helpers
// ---------------------------------------------------------------------------
bool XmlNode::Is(const char* local) const { return name.local == local && name.ns == kPsfNamespaceUtf8; }

// Finds only a name stored as a qualified name. Converter does that for framework elements, so a
// name attribute on a parsed foreign element yields null. The pointer leads into attrs and lasts
// only while that vector is unchanged.
const QName* XmlNode::SchemaName() const {
  for (const XmlAttr& a : attrs)
    if (a.isQName && a.name.ns.empty() && a.name.local == "name") return &a.qvalue;
  return nullptr;
}

// Reuses an existing name attribute so that no second one is added, and clears value because the
// writer takes a qualified name from qvalue.
void XmlNode::SetSchemaName(const QName& schemaName) {
  for (XmlAttr& a : attrs) {
    if (a.name.ns.empty() && a.name.local == "name") {
      a.isQName = true;
      a.qvalue = schemaName;
      a.value.clear();
      return;
    }
  }
  XmlAttr a;
  a.name = {"", "name"};
  a.isQName = true;
  a.qvalue = schemaName;
  attrs.push_back(std::move(a));
}

const XmlNode* XmlNode::Child(const char* local, const QName* schemaName) const {
  for (const XmlNode& c : children) {
    if (!c.Is(local)) continue;
    if (!schemaName) return &c;
    const QName* n = c.SchemaName();
    if (n && *n == *schemaName) return &c;
  }
  return nullptr;
}

XmlNode* XmlNode::Child(const char* local, const QName* schemaName) {
  return const_cast<XmlNode*>(static_cast<const XmlNode*>(this)->Child(local, schemaName));
}

XmlNode PsfElement(const char* local) {
  XmlNode n;
  n.name = Psf(local);
  return n;
}

XmlNode PsfNamed(const char* local, const QName& schemaName) {
  XmlNode n = PsfElement(local);
  n.SetSchemaName(schemaName);
  return n;
}

namespace {
// The type is stored as a qualified name and not as the text xsd:integer, so the writer can choose
// and declare the prefix.
XmlNode TypedValue(const char* xsdType) {
  XmlNode v = PsfElement("Value");
  XmlAttr type;
  type.name = {kXsiNamespaceUtf8, "type"};
  type.isQName = true;
  type.qvalue = Xsd(xsdType);
  v.attrs.push_back(std::move(type));
  return v;
}
}  // namespace

XmlNode IntValue(int64_t value) {
  XmlNode v = TypedValue("integer");
  v.text = std::to_string(value);
  return v;
}

XmlNode StringValue(const std::string& value) {
  XmlNode v = TypedValue("string");
  v.text = value;
  return v;
}

XmlNode QNameValue(const QName& value) {
  XmlNode v = TypedValue("QName");
  v.textIsQName = true;
  v.qtext = value;
  return v;
}

XmlNode WithValue(const char* kind, const QName& schemaName, XmlNode value) {
  XmlNode n = PsfNamed(kind, schemaName);
  n.children.push_back(std::move(value));
  return n;
}

namespace {
const XmlAttr* FindAttr(const XmlNode& n, const char* ns, const char* local) {
  for (const XmlAttr& a : n.attrs)
    if (a.name.local == local && a.name.ns == ns) return &a;
  return nullptr;
}

// Accepts blanks around an optional sign and decimal digits, within 32 bits, and leaves out
// untouched on failure.
bool ParseInt32(const std::string& text, int32_t* out) {
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return false;
  size_t e = text.find_last_not_of(" \t\r\n");
  std::string t = text.substr(b, e - b + 1);
  size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (i == t.size() || t.size() > 40) return false;
  for (size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return false;
  // strtoll sets errno on overflow but does not clear it on success. A value such as 2147483648
  // passes it and is caught by the range test.
  errno = 0;
  long long v = std::strtoll(t.c_str(), nullptr, 10);
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}
}  // namespace

// A direct Value decides the result even when malformed. Only without one is the ParameterRef
// followed, to the ParameterInit of the same name among the direct children of doc, so doc has to
// be the ticket's root.
bool ReadIntValue(const XmlNode& owner, const XmlNode& doc, int32_t* out) {
  if (const XmlNode* v = owner.Child("Value")) return ParseInt32(v->text, out);
  const XmlNode* ref = owner.Child("ParameterRef");
  const QName* refName = ref ? ref->SchemaName() : nullptr;
  if (!refName) return false;
  const XmlNode* init = doc.Child("ParameterInit", refName);
  const XmlNode* v = init ? init->Child("Value") : nullptr;
  return v && ParseInt32(v->text, out);
}

bool ReadTextValue(const XmlNode& owner, std::string* out) {
  const XmlNode* v = owner.Child("Value");
  if (!v) return false;
  *out = v->textIsQName ? v->qtext.local : v->text;
  return true;
}

// ---------------------------------------------------------------------------
// Parsing
// ---------------------------------------------------------------------------
namespace {

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

const char* Str(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// Allowed framework children of each framework element.
const std::map<std::string, std::set<std::string>>& Grammar() {
  // The keys also serve as the list of known framework elements. Children from other namespaces
  // are not looked up here and pass anywhere but in a Value.
  static const std::map<std::string, std::set<std::string>> g = {
      {"PrintTicket", {"Feature", "ParameterInit", "Property"}},
      {"PrintCapabilities", {"Feature", "ParameterDef", "Property"}},
      {"Feature", {"Option", "Feature", "Property"}},
      {"Option", {"ScoredProperty", "Property"}},
      {"ScoredProperty", {"Value", "ParameterRef", "ScoredProperty", "Property"}},
      {"Property", {"Value", "Property"}},
      {"ParameterInit", {"Value"}},
      {"ParameterDef", {"Property"}},
      {"ParameterRef", {}},
      {"Value", {}},
  };
  return g;
}

bool NameRequired(const std::string& local) { return local != "Option" && local != "Value" && local != "PrintTicket" && local != "PrintCapabilities"; }

bool IsNcName(const std::string& s) {
  if (s.empty() || s.size() > kMaxNameBytes) return false;
  unsigned char f = static_cast<unsigned char>(s[0]);
  // Bytes from 0x80 up are accepted as they come, so a non-ASCII UTF-8 letter passes without being
  // looked up in the XML tables. A colon is refused, which is why a:b:c fails once Resolve has
  // split off a.
  if (!(std::isalpha(f) || f == '_' || f >= 0x80)) return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.' || c >= 0x80)) return false;
  return true;
}

// Copies one libxml2 tree into an XmlNode tree while checking it. elements_ counts over the whole
// document, so an instance serves a single conversion. The first failure writes error_ and ends
// the walk, leaving the output partly filled.
class Converter {
 public:
  Converter(xmlDoc* doc, std::string* error) : doc_(doc), error_(error) {}

  // The order matters: the element's own name is checked before its children are looked up under
  // it in Grammar, attributes come before the test for a name, and text is judged last, when it
  // has been collected in full.
  bool Convert(xmlNode* in, XmlNode* out, int depth) {
    if (depth > kMaxDepth) return Fail(in, "elements nested too deeply");
    if (++elements_ > kMaxElements) return Fail(in, "too many elements");
    out->name = {in->ns && in->ns->href ? Str(in->ns->href) : "", Str(in->name)};
    out->prefixHint = in->ns && in->ns->prefix ? Str(in->ns->prefix) : "";
    bool framework = out->name.ns == kPsfNamespaceUtf8;
    if (framework && !Grammar().count(out->name.local))
      return Fail(in, "unknown element psf:" + out->name.local);
    for (xmlAttr* a = in->properties; a; a = a->next)
      if (!ConvertAttr(in, a, framework, out)) return false;
    if (framework && NameRequired(out->name.local) && !out->SchemaName())
      return Fail(in, "psf:" + out->name.local + " without a name");
    for (xmlNode* c = in->children; c; c = c->next) {
      if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
        if (c->content) out->text += Str(c->content);
        if (out->text.size() > kMaxTextBytes) return Fail(in, "text longer than " + std::to_string(kMaxTextBytes) + " bytes");
      } else if (c->type == XML_ELEMENT_NODE) {
        out->children.emplace_back();
        // The reference stays valid during the recursion, which adds to the child's own children
        // and not to this vector.
        XmlNode& child = out->children.back();
        if (!Convert(c, &child, depth + 1)) return false;
        if (framework && child.name.ns == kPsfNamespaceUtf8 && !Grammar().at(out->name.local).count(child.name.local))
          return Fail(c, "psf:" + child.name.local + " is not allowed in psf:" + out->name.local);
      }
    }
    if (framework) return CheckFrameworkContent(in, out);
    return true;
  }

 private:
  bool Fail(xmlNode* at, const std::string& what) {
    *error_ = "line " + std::to_string(at ? xmlGetLineNo(at) : 0) + ": " + what;
    return false;
  }

  // Splits at the first colon and looks the prefix up among the declarations in scope at the
  // element: psk:ISOA4 gives the namespace bound to psk and the local name ISOA4. Without a prefix
  // the default namespace applies, or none if no default is declared.
  bool Resolve(xmlNode* at, const std::string& text, QName* out) {
    size_t colon = text.find(':');
    std::string prefix = colon == std::string::npos ? "" : text.substr(0, colon);
    std::string local = colon == std::string::npos ? text : text.substr(colon + 1);
    if ((colon != std::string::npos && !IsNcName(prefix)) || !IsNcName(local))
      return Fail(at, "\"" + text.substr(0, kMaxNameBytes) + "\" is not a qualified name");
    xmlNs* ns = xmlSearchNs(doc_, at, prefix.empty() ? nullptr : reinterpret_cast<const xmlChar*>(prefix.c_str()));
    if (!ns && !prefix.empty()) return Fail(at, "undeclared prefix \"" + prefix + "\" in \"" + text + "\"");
    out->ns = ns && ns->href ? Str(ns->href) : "";
    out->local = local;
    out->prefixHint = prefix;
    return true;
  }

  bool ConvertAttr(xmlNode* in, xmlAttr* a, bool framework, XmlNode* out) {
    XmlAttr attr;
    attr.name = {a->ns && a->ns->href ? Str(a->ns->href) : "", Str(a->name)};
    attr.prefixHint = a->ns && a->ns->prefix ? Str(a->ns->prefix) : "";
    // The value is joined from text and entity nodes into a new string, which has to be freed with
    // xmlFree; null is read as empty.
    xmlChar* v = xmlNodeListGetString(doc_, a->children, 1);
    std::string value = v ? Str(v) : "";
    xmlFree(v);
    if (value.size() > kMaxTextBytes) return Fail(in, "attribute value too long");
    // These attributes hold names whose prefix means something only next to the source's
    // declarations, so they are resolved now. xsi:type is treated so on each element, name and
    // constrained only on framework elements. Others stay text.
    bool qnameValued = (framework && attr.name.ns.empty() &&
                        (attr.name.local == "name" || attr.name.local == "constrained")) ||
                       (attr.name.ns == kXsiNamespaceUtf8 && attr.name.local == "type");
    if (qnameValued) {
      attr.isQName = true;
      if (!Resolve(in, value, &attr.qvalue)) return false;
    } else {
      attr.value = std::move(value);
    }
    out->attrs.push_back(std::move(attr));
    return true;
  }

  // Outside Value only blank text is tolerated, and it is dropped, so the writer's own indentation
  // does not pile up on the old.
  bool CheckFrameworkContent(xmlNode* in, XmlNode* out) {
    if (!out->Is("Value")) {
      if (out->text.find_first_not_of(" \t\r\n") != std::string::npos)
        return Fail(in, "text inside psf:" + out->name.local);
      out->text.clear();
      return true;
    }
    if (!out->children.empty()) return Fail(in, "elements inside psf:Value");
    const XmlAttr* type = FindAttr(*out, kXsiNamespaceUtf8, "type");
    if (!type || type->qvalue.ns != kXsdNamespaceUtf8) return true;
    const std::string& t = type->qvalue.local;
    if (t == "integer" || t == "int") {
      int32_t n;
      if (!ParseInt32(out->text, &n))
        return Fail(in, "integer value \"" + out->text.substr(0, 40) + "\" out of range or malformed");
    } else if (t == "decimal" || t == "double" || t == "float") {
      char* end = nullptr;
      errno = 0;
      // A text over 64 bytes is turned into HUGE_VAL and fails the finite test with end still
      // null, hence the null check below. Otherwise trailing characters, infinities, NaN and a
      // text with no number in it are refused.
      double d = out->text.size() > 64 ? HUGE_VAL : std::strtod(out->text.c_str(), &end);
      bool trailing = end && std::string(end).find_first_not_of(" \t\r\n") != std::string::npos;
      if (errno == ERANGE || !std::isfinite(d) || trailing || end == out->text.c_str())
        return Fail(in, "decimal value \"" + out->text.substr(0, 40) + "\" malformed or out of range");
    } else if (t == "QName") {
      // Blanks are trimmed first, since Resolve accepts none; a blank-only value becomes empty and
      // is refused there.
      size_t b = out->text.find_first_not_of(" \t\r\n");
      size_t e = out->text.find_last_not_of(" \t\r\n");
      std::string q = b == std::string::npos ? "" : out->text.substr(b, e - b + 1);
      if (!Resolve(in, q, &out->qtext)) return false;
      out->textIsQName = true;
      out->text.clear();
    }
    return true;
  }

  xmlDoc* doc_;
  std::string* error_;
  size_t elements_ = 0;
};

}  // namespace

// On failure error is set and root may hold part of the tree, so callers must look at the return
// value first.
bool ParseSchemaDocument(const std::string& bytes, const char* rootLocal, XmlNode* root,
                         std::string* error) {
  *root = XmlNode();
  if (bytes.empty()) {
    *error = "empty document";
    return false;
  }
  if (bytes.size() > kMaxTicketBytes) {
    *error = "document larger than " + std::to_string(kMaxTicketBytes) + " bytes";
    return false;
  }
  // The XML layer's one parse: no DTD, at most 256 attributes an element,
  // cancellable, nothing printed.
  xmlDocPtr parsed = nullptr;
  xmlimpl::ParseFault fault;
  HRESULT hr = xmlimpl::ParseXmlTree(bytes.data(), bytes.size(), XML_PARSE_NOCDATA, &parsed, &fault);
  std::unique_ptr<xmlDoc, DocFree> doc(parsed);
  if (FAILED(hr)) {
    if (hr == XML_E_DTD_PROHIBITED)
      *error = "document type declarations are not accepted";
    // libxml2 would keep an element or attribute with an undeclared prefix
    // under its whole name, in no namespace; written out again with the
    // declarations every ticket carries, it would name something else. The
    // parse refuses it.
    else if (fault.code == XML_E_UNBOUND_PREFIX)
      *error = "undeclared prefix: line " + std::to_string(fault.line) + ": " + fault.reason;
    else if (fault.code == XML_E_LIMIT)
      *error = xmlimpl::DescribeParseFault(fault);
    else if (FAILED(fault.code))
      *error = "not well-formed XML" + (fault.line > 0 ? " at line " + std::to_string(fault.line) : std::string()) +
               ": " + fault.reason;
    else
      *error = hr == xmlimpl::kParseCancelled ? "the job was cancelled" : "out of memory";
    return false;
  }
  xmlNode* top = xmlDocGetRootElement(doc.get());
  // Checked before the conversion, so that a well-formed document of another kind is reported by
  // its root and not by some inner element.
  if (!top || !top->ns || !top->ns->href || std::strcmp(Str(top->ns->href), kPsfNamespaceUtf8) != 0 ||
      std::strcmp(Str(top->name), rootLocal) != 0) {
    *error = std::string("root element is not a ") + rootLocal + " of the Print Schema framework";
    return false;
  }
  Converter converter(doc.get(), error);
  return converter.Convert(top, root, 0);
}

// ---------------------------------------------------------------------------
// Serialisation
// ---------------------------------------------------------------------------
namespace {

// Gives each namespace one prefix for the whole output. Fixed pairs go in first, Collect then adds
// what the tree uses, and Name reads the result; byNs, declared and taken have to grow together.
struct Prefixes {
  std::map<std::string, std::string> byNs;  // namespace URI -> prefix
  std::vector<std::pair<std::string, std::string>> declared;  // in order
  std::set<std::string> taken;
  int next = 1;

  void Fix(const char* ns, const char* prefix) {
    byNs[ns] = prefix;
    declared.emplace_back(prefix, ns);
    taken.insert(prefix);
  }
  // The source's prefix is kept if it is a valid name, still free and does not begin with xml,
  // which XML reserves. If two foreign namespaces both hint q, the first gets q and the second
  // ns0001, as next starts at 1.
  void Use(const std::string& ns, const std::string& hint) {
    if (ns.empty() || ns == kXmlNs || byNs.count(ns)) return;
    std::string p = hint;
    if (!IsNcName(p) || taken.count(p) || p.compare(0, 3, "xml") == 0) {
      char buf[16];
      do {
        std::snprintf(buf, sizeof buf, "ns%04d", next++);
      } while (taken.count(buf));
      p = buf;
    }
    byNs[ns] = p;
    declared.emplace_back(p, ns);
    taken.insert(p);
  }
  void Collect(const XmlNode& n) {
    Use(n.name.ns, n.prefixHint);
    for (const XmlAttr& a : n.attrs) {
      Use(a.name.ns, a.prefixHint);
      if (a.isQName) Use(a.qvalue.ns, a.qvalue.prefixHint);
    }
    if (n.textIsQName) Use(n.qtext.ns, n.qtext.prefixHint);
    for (const XmlNode& c : n.children) Collect(c);
  }
  std::string Name(const QName& q) const {
    if (q.ns.empty()) return q.local;
    if (q.ns == kXmlNs) return "xml:" + q.local;
    // at throws for a namespace that was not collected, so Collect must visit each place whose
    // name Write prints.
    return byNs.at(q.ns) + ":" + q.local;
  }
};

// A raw carriage return would be read back as a line feed, and raw line feeds and tabs in an
// attribute as spaces, so these are written as character references.
void Escape(std::string* out, const std::string& text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '"': *out += attribute ? "&quot;" : "\""; break;
      case '\r': *out += "&#13;"; break;
      case '\n': *out += attribute ? "&#10;" : "\n"; break;
      case '\t': *out += attribute ? "&#9;" : "\t"; break;
      default: out->push_back(c);
    }
  }
}

void Write(std::string* out, const XmlNode& n, const Prefixes& p, int depth, bool root) {
  out->append(static_cast<size_t>(depth) * 2, ' ');
  *out += '<';
  std::string name = p.Name(n.name);
  *out += name;
  if (root) {
    for (const auto& d : p.declared) {
      *out += " xmlns:" + d.first + "=\"";
      Escape(out, d.second, true);
      *out += '"';
    }
  }
  for (const XmlAttr& a : n.attrs) {
    *out += ' ' + p.Name(a.name) + "=\"";
    Escape(out, a.isQName ? p.Name(a.qvalue) : a.value, true);
    *out += '"';
  }
  std::string text = n.textIsQName ? p.Name(n.qtext) : n.text;
  if (n.children.empty() && text.empty()) {
    *out += "/>\n";
    return;
  }
  *out += '>';
  Escape(out, text, false);
  // An element with text only stays on one line, so no indentation leaks into a Value.
  if (!n.children.empty()) {
    *out += '\n';
    for (const XmlNode& c : n.children) Write(out, c, p, depth + 1, false);
    out->append(static_cast<size_t>(depth) * 2, ' ');
  }
  *out += "</" + name + ">\n";
}

}  // namespace

std::string SerializeSchemaDocument(const XmlNode& root) {
  Prefixes p;
  // These five go in before Collect so that a hint in the tree cannot claim their prefixes; a
  // foreign namespace that came in as psk gets a generated prefix instead.
  p.Fix(kPsfNamespaceUtf8, "psf");
  p.Fix(kPskNamespaceUtf8, "psk");
  p.Fix(kXsiNamespaceUtf8, "xsi");
  p.Fix(kXsdNamespaceUtf8, "xsd");
  p.Fix(kPrivateKeywordsNamespaceUtf8, "ns0000");
  p.Collect(root);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  Write(&out, root, p, 0, true);
  return out;
}

}  // namespace ptprovider
