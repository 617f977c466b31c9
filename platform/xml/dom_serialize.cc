/*
 * Turns libxml2 nodes into markup appended to a string. SerializeNode walks without recursion,
 * writing a start tag on entering an element and the end tag on leaving it, and hands other kinds
 * of node to Leaf. A Scope holds the prefix bindings already written at the current depth, so
 * StartTag can add, through Need, a declaration that a name lacks there. Each element's mark is
 * taken before its start tag and popped when it ends, so its bindings do not reach its siblings.
 */
#include "platform/xml/dom_serialize.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform/xml/dom_tree.h"

namespace xmlimpl {
namespace {

void Escape(const xmlChar* text, bool attribute, std::string* out) {
  if (!text) return;
  for (const char* p = Chars(text); *p; ++p) {
    switch (*p) {
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '"':
        if (attribute) *out += "&quot;"; else *out += '"';
        break;
      // Parsers normalise raw tabs and line ends in attributes, and drop raw
      // carriage returns everywhere: references keep them.
      case '\t':
        if (attribute) *out += "&#9;"; else *out += '\t';
        break;
      case '\n':
        if (attribute) *out += "&#10;"; else *out += '\n';
        break;
      case '\r': *out += "&#13;"; break;
      default: *out += *p;
    }
  }
}

// Prefix bindings in scope while writing, innermost last.
class Scope {
 public:
  size_t Mark() const { return bindings_.size(); }
  void Pop(size_t mark) { bindings_.resize(mark); }
  void Bind(const xmlChar* prefix, const xmlChar* href) { bindings_.emplace_back(Text(prefix), Text(href)); }
  // True when prefix is bound to href (an unbound default counts as "").
  bool Binds(const xmlChar* prefix, const xmlChar* href) const {
    std::string p = Text(prefix);
    // Searched from the back, so an inner redeclaration of a prefix hides the outer one.
    for (size_t i = bindings_.size(); i-- > 0;)
      if (bindings_[i].first == p) return bindings_[i].second == Text(href);
    return p.empty() && Text(href).empty();
  }

 private:
  static std::string Text(const xmlChar* s) { return s ? Chars(s) : ""; }
  std::vector<std::pair<std::string, std::string>> bindings_;
};

bool DeclaresPrefix(const xmlNode* element, const xmlChar* prefix) {
  for (const xmlNs* d = element->nsDef; d; d = d->next) {
    bool same = (!d->prefix && !prefix) || (d->prefix && prefix && std::strcmp(Chars(d->prefix), Chars(prefix)) == 0);
    if (same) return true;
  }
  return false;
}

// Declares the namespace of a name when the output does not have it in scope.
void Need(const xmlNode* element, const xmlNs* ns, bool isAttribute, Scope* scope, std::string* out) {
  const xmlChar* prefix = ns ? ns->prefix : nullptr;
  const xmlChar* href = ns ? ns->href : nullptr;
  if (isAttribute && !prefix) return;  // unprefixed attributes are in no namespace
  if (prefix && std::strcmp(Chars(prefix), "xml") == 0) return;
  // StartTag has already bound the element's own declarations. The second test covers a prefix
  // declared here with another URI: a tag that declares one prefix twice is not well-formed.
  if (scope->Binds(prefix, href) || DeclaresPrefix(element, prefix)) return;
  xmlNs decl;
  std::memset(&decl, 0, sizeof decl);
  decl.prefix = prefix;
  // A name without a namespace beneath xmlns="u" gets here with null prefix and href: the
  // innermost default is "u", not "", so xmlns="" is written to undo it.
  decl.href = href ? href : XmlChars("");
  SerializeDeclaration(&decl, out);
  scope->Bind(prefix, decl.href);
}

void Attribute(xmlNode* a, std::string* out) {
  *out += QualifiedName(a);
  *out += "=\"";
  for (xmlNode* c = a->children; c; c = c->next) Escape(c->content, true, out);
  *out += '"';
}

// Writes the start tag; returns true when the element has children.
bool StartTag(xmlNode* e, Scope* scope, std::string* out) {
  *out += '<';
  *out += QualifiedName(e);
  for (const xmlNs* d = e->nsDef; d; d = d->next) {
    SerializeDeclaration(d, out);
    scope->Bind(d->prefix, d->href);
  }
  // The element's own declarations are bound by now, so they are not repeated. What the attributes
  // need is declared before the attributes themselves are written, and a prefix just bound for the
  // element name is found in scope.
  Need(e, e->ns, false, scope, out);
  for (xmlAttr* a = e->properties; a; a = a->next) Need(e, a->ns, true, scope, out);
  for (xmlAttr* a = e->properties; a; a = a->next) {
    *out += ' ';
    Attribute(AsNode(a), out);
  }
  if (!e->children) {
    *out += "/>";
    return false;
  }
  *out += '>';
  return true;
}

void EndTag(xmlNode* e, std::string* out) {
  *out += "</";
  *out += QualifiedName(e);
  *out += '>';
}

void Leaf(xmlNode* n, std::string* out) {
  switch (n->type) {
    case XML_TEXT_NODE:
      Escape(n->content, false, out);
      break;
    case XML_CDATA_SECTION_NODE: {
      // "]]>" cannot stand inside a section: split it across two.
      std::string text = n->content ? Chars(n->content) : "";
      // The replacement is 15 characters long, so the search resumes just after it. "a]]>b"
      // becomes two sections holding "a]]" and ">b".
      for (size_t pos = text.find("]]>"); pos != std::string::npos; pos = text.find("]]>", pos + 15))
        text.replace(pos, 3, "]]]]><![CDATA[>");
      *out += "<![CDATA[" + text + "]]>";
      break;
    }
    case XML_COMMENT_NODE:
      *out += "<!--";
      if (n->content) *out += Chars(n->content);
      *out += "-->";
      break;
    case XML_PI_NODE:
      *out += "<?";
      *out += Chars(n->name);
      if (n->content && *n->content) {
        *out += ' ';
        *out += Chars(n->content);
      }
      *out += "?>";
      break;
    case XML_ATTRIBUTE_NODE:
      Attribute(n, out);
      break;
    default:
      break;
  }
}

}  // namespace

void SerializeDeclaration(const xmlNs* ns, std::string* out) {
  *out += " xmlns";
  if (ns->prefix) {
    *out += ':';
    *out += Chars(ns->prefix);
  }
  *out += "=\"";
  Escape(ns->href, true, out);
  *out += '"';
}

void SerializeNode(xmlNode* node, std::string* out) {
  if (node->type != XML_ELEMENT_NODE && node->type != XML_DOCUMENT_NODE) {
    Leaf(node, out);
    return;
  }
  Scope scope;
  std::vector<size_t> marks;
  // Iterative walk: entering an element writes its start tag, leaving it the end tag.
  xmlNode* cur = node->type == XML_DOCUMENT_NODE ? node->children : node;
  // The walk has two ends: a subtree ends on returning to node itself, whose siblings are not
  // written; a document ends at its last child, recognised by having stop as its parent.
  xmlNode* stop = node->type == XML_DOCUMENT_NODE ? node : nullptr;
  while (cur) {
    bool descend = false;
    if (cur->type == XML_ELEMENT_NODE) {
      marks.push_back(scope.Mark());
      descend = StartTag(cur, &scope, out);
      // An element without children has no end tag to pop its scope later, so it is popped here.
      if (!descend) {
        scope.Pop(marks.back());
        marks.pop_back();
      }
    } else {
      Leaf(cur, out);
    }
    if (descend) {
      cur = cur->children;
      continue;
    }
    // Leave finished elements upwards until a sibling follows.
    while (cur != node && cur->parent != stop && !cur->next) {
      // marks has one entry per open element, so the top one belongs to the parent now being
      // closed.
      cur = cur->parent;
      EndTag(cur, out);
      scope.Pop(marks.back());
      marks.pop_back();
    }
    if (cur == node || (cur->parent == stop && !cur->next)) break;
    cur = cur->next;
  }
}

}  // namespace xmlimpl
