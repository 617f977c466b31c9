/*
 * Links, copies and reads libxml2 trees by working on the node pointers directly, and keeps
 * namespace pointers valid when subtrees are cut out or cloned. An element or attribute refers to
 * an xmlNs that sits either in some element's nsDef list or in an NsStore. Unlink leaves these
 * references alone, so RehomeNamespaces must follow before former ancestors are freed. CloneTree
 * builds its copy with NewNs, NewAttribute and LinkChild, and takes outside namespaces from the
 * store.
 */
#include "platform/xml/dom_tree.h"

#include <cstring>
#include <unordered_map>

namespace xmlimpl {
namespace {

bool SameText(const xmlChar* a, const xmlChar* b) {
  if (!a || !*a) return !b || !*b;
  return b && std::strcmp(Chars(a), Chars(b)) == 0;
}

// True when ns is declared on root or a node beneath it on the path up from node.
bool DeclaredWithin(xmlNode* node, const xmlNs* ns, xmlNode* root) {
  for (xmlNode* n = node; n; n = n->parent) {
    if (n->type == XML_ELEMENT_NODE) {
      // Compared by address, not by text: an equal declaration elsewhere is separate memory with
      // its own lifetime.
      for (xmlNs* d = n->nsDef; d; d = d->next)
        if (d == ns) return true;
    }
    if (n == root) break;
  }
  return false;
}

xmlNode* CopyLeaf(xmlNode* src, xmlDoc* doc) {
  switch (src->type) {
    case XML_TEXT_NODE:
      return xmlNewDocText(doc, src->content);
    case XML_CDATA_SECTION_NODE:
      return xmlNewCDataBlock(doc, src->content, src->content ? xmlStrlen(src->content) : 0);
    case XML_COMMENT_NODE:
      return xmlNewDocComment(doc, src->content);
    case XML_PI_NODE:
      return xmlNewDocPI(doc, src->name, src->content);
    default:
      return nullptr;
  }
}

}  // namespace

NsStore::~NsStore() {
  for (xmlNs* ns : ns_) xmlFreeNs(ns);
}

xmlNs* NsStore::Intern(const xmlChar* prefix, const xmlChar* href) {
  for (xmlNs* ns : ns_)
    if (SameText(ns->prefix, prefix) && SameText(ns->href, href)) return ns;
  xmlNs* ns = NewNs(href, prefix);
  ns_.push_back(ns);
  return ns;
}

xmlNs* NewNs(const xmlChar* href, const xmlChar* prefix) {
  auto* ns = static_cast<xmlNs*>(xmlMalloc(sizeof(xmlNs)));
  std::memset(ns, 0, sizeof(xmlNs));
  ns->type = XML_LOCAL_NAMESPACE;
  ns->href = xmlStrdup(href ? href : XmlChars(""));
  ns->prefix = prefix && *prefix ? xmlStrdup(prefix) : nullptr;
  return ns;
}

bool HasWrappers(xmlNode* root) {
  bool found = false;
  WalkSubtree(root, true, [&found](xmlNode* n) {
    if (n->_private) found = true;
    // The walk visits nodes and attributes but not declarations, so each element's nsDef list is
    // checked here.
    if (n->type == XML_ELEMENT_NODE)
      for (xmlNs* d = n->nsDef; d; d = d->next)
        if (d->_private) found = true;
  });
  return found;
}

void FreeDetached(xmlNode* root) {
  if (root->type == XML_ATTRIBUTE_NODE)
    xmlFreeProp(AsAttr(root));
  else
    xmlFreeNode(root);
}

void SetTreeDoc(xmlNode* root, xmlDoc* doc) {
  WalkSubtree(root, true, [doc](xmlNode* n) { n->doc = doc; });
}

void RehomeNamespaces(xmlNode* root, NsStore* store) {
  WalkSubtree(root, true, [root, store](xmlNode* n) {
    if ((n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE) || !n->ns) return;
    // Declarations stand on elements, so the search for an attribute starts at its parent. An
    // attribute that is itself the root has no element in the subtree, and its namespace comes
    // from the store.
    xmlNode* from = n->type == XML_ATTRIBUTE_NODE ? (n == root ? nullptr : n->parent) : n;
    // Take p:b cut out of an element that declares p as "u": the path from b up to root has no
    // such declaration, so b is pointed at the store's entry for p and "u" and no longer depends
    // on the old ancestor.
    if (!from || !DeclaredWithin(from, n->ns, root)) n->ns = store->Intern(n->ns->prefix, n->ns->href);
  });
}

void RetargetNamespace(xmlNode* root, const xmlNs* from, xmlNs* to) {
  WalkSubtree(root, true, [from, to](xmlNode* n) {
    if ((n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns == from) n->ns = to;
  });
}

xmlNs* FindNamespace(xmlNode* node, const xmlChar* prefix) {
  // The nearest declaration wins. An xmlns="" met on the way is returned as an entry with an empty
  // href, not as null.
  for (xmlNode* n = node; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
    for (xmlNs* d = n->nsDef; d; d = d->next)
      if (SameText(d->prefix, prefix)) return d;
  }
  return nullptr;
}

void LinkChild(xmlNode* parent, xmlNode* child, xmlNode* before) {
  child->parent = parent;
  if (!before) {
    child->prev = parent->last;
    child->next = nullptr;
    if (parent->last)
      parent->last->next = child;
    else
      parent->children = child;
    parent->last = child;
    return;
  }
  child->next = before;
  child->prev = before->prev;
  if (before->prev)
    before->prev->next = child;
  else
    parent->children = child;
  before->prev = child;
}

void LinkAttribute(xmlNode* element, xmlNode* attribute) {
  xmlAttr* a = AsAttr(attribute);
  a->parent = element;
  a->next = nullptr;
  a->prev = nullptr;
  if (!element->properties) {
    element->properties = a;
    return;
  }
  xmlAttr* last = element->properties;
  while (last->next) last = last->next;
  last->next = a;
  a->prev = last;
}

void Unlink(xmlNode* node) {
  xmlNode* parent = node->parent;
  // Attributes hang on properties, which has no last pointer, so they need a branch of their own.
  if (node->type == XML_ATTRIBUTE_NODE) {
    xmlAttr* a = AsAttr(node);
    if (parent && parent->properties == a) parent->properties = a->next;
    if (a->prev) a->prev->next = a->next;
    if (a->next) a->next->prev = a->prev;
  } else {
    if (parent) {
      if (parent->children == node) parent->children = node->next;
      if (parent->last == node) parent->last = node->prev;
    }
    if (node->prev) node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
  }
  node->parent = nullptr;
  node->prev = nullptr;
  node->next = nullptr;
}

xmlNode* CloneTree(xmlNode* source, xmlDoc* doc, bool deep, NsStore* store) {
  // Maps each source declaration to its copy, filled from the top down. A node using a declaration
  // inside the copied part gets the copy; a namespace declared further out is not in the map and
  // comes from the store.
  std::unordered_map<const xmlNs*, xmlNs*> nsMap;
  auto mapNs = [&](const xmlNs* ns) -> xmlNs* {
    if (!ns) return nullptr;
    auto it = nsMap.find(ns);
    return it != nsMap.end() ? it->second : store->Intern(ns->prefix, ns->href);
  };
  auto copyAttribute = [&](xmlNode* a) {
    return NewAttribute(doc, a->name, mapNs(a->ns), TextContent(a));
  };
  auto copyOne = [&](xmlNode* src) -> xmlNode* {
    if (src->type == XML_ATTRIBUTE_NODE) return copyAttribute(src);
    if (src->type != XML_ELEMENT_NODE) return CopyLeaf(src, doc);
    xmlNode* e = xmlNewDocNode(doc, nullptr, src->name, nullptr);
    xmlNs** tail = &e->nsDef;
    for (xmlNs* d = src->nsDef; d; d = d->next) {
      xmlNs* copy = NewNs(d->href, d->prefix);
      nsMap[d] = copy;
      *tail = copy;
      tail = &copy->next;
    }
    // This follows the loop above because an element may use a namespace it declares itself.
    e->ns = mapNs(src->ns);
    for (xmlAttr* a = src->properties; a; a = a->next) LinkAttribute(e, copyAttribute(AsNode(a)));
    return e;
  };

  xmlNode* root = copyOne(source);
  if (!root || !deep || source->type != XML_ELEMENT_NODE || !source->children) return root;
  xmlNode* cur = source->children;
  xmlNode* copyParent = root;
  while (cur) {
    xmlNode* copy = copyOne(cur);
    if (copy) LinkChild(copyParent, copy, nullptr);
    if (copy && cur->type == XML_ELEMENT_NODE && cur->children) {
      copyParent = copy;
      cur = cur->children;
      continue;
    }
    // copyParent climbs in step with cur. Say a holds b and d, and b holds c: after c both go up
    // one level, so d is linked under the copy of a.
    while (cur->parent != source && !cur->next) {
      cur = cur->parent;
      copyParent = copyParent->parent;
    }
    cur = cur->next;
  }
  return root;
}

std::string TextContent(xmlNode* node) {
  std::string text;
  if (node->type == XML_ATTRIBUTE_NODE) {
    for (xmlNode* c = node->children; c; c = c->next)
      if (c->content) text += Chars(c->content);
    return text;
  }
  WalkSubtree(node, false, [&text](xmlNode* n) {
    if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content) text += Chars(n->content);
  });
  // A comment or PI gives its content when asked directly, but adds nothing to an enclosing
  // element: "x", a comment and "z" give "xz".
  if (node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE) text = node->content ? Chars(node->content) : "";
  return text;
}

void SetLeafContent(xmlNode* node, const std::string& text) {
  // Text nodes may keep their content inside the node header; xmlNodeSetContent
  // knows every storage form and does not parse references for leaves.
  xmlNodeSetContentLen(node, XmlChars(text.c_str()), static_cast<int>(text.size()));
}

xmlNode* NewAttribute(xmlDoc* doc, const xmlChar* name, xmlNs* ns, const std::string& value) {
  // The value is added below as a literal text node, since xmlNewDocProp would parse entity
  // references in it.
  xmlAttr* a = xmlNewDocProp(doc, name, nullptr);
  a->ns = ns;
  xmlNode* text = xmlNewDocTextLen(doc, XmlChars(value.c_str()), static_cast<int>(value.size()));
  LinkChild(AsNode(a), text, nullptr);
  return AsNode(a);
}

std::string QualifiedName(const xmlNode* node) {
  std::string name;
  if (node->ns && node->ns->prefix) {
    name = Chars(node->ns->prefix);
    name += ':';
  }
  if (node->name) name += Chars(node->name);
  return name;
}

bool IsXmlSpace(const std::string& text) {
  // Other Unicode spaces count as text: the UTF-8 bytes of a no-break space give false.
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

}  // namespace xmlimpl
