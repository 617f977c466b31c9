// Tree operations of the DOM on libxml2 nodes, beneath the COM objects: walks
// (iterative, so that deep trees cannot exhaust the stack), linking without
// libxml2's text merging, namespace re-homing for detached subtrees, cloning
// and text extraction. Attributes are handled as xmlNode (libxml2's xmlAttr
// shares the node header).
#pragma once

#include <libxml/tree.h>

#include <string>
#include <vector>

namespace xmlimpl {

inline const char* Chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
inline const xmlChar* XmlChars(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
inline xmlNode* AsNode(xmlAttr* a) { return reinterpret_cast<xmlNode*>(a); }
inline xmlAttr* AsAttr(xmlNode* n) { return reinterpret_cast<xmlAttr*>(n); }
inline xmlNode* AsNode(xmlDoc* d) { return reinterpret_cast<xmlNode*>(d); }

// Namespaces that nodes refer to when no declaration in their own subtree
// carries them (created nodes, detached subtrees). Owned by one document and
// freed with it, after its nodes.
class NsStore {
 public:
  NsStore() = default;
  NsStore(const NsStore&) = delete;
  NsStore& operator=(const NsStore&) = delete;
  ~NsStore();
  // The store's namespace for (prefix, href); prefix may be null. Never null.
  xmlNs* Intern(const xmlChar* prefix, const xmlChar* href);

 private:
  std::vector<xmlNs*> ns_;
};

// A namespace not linked anywhere (libxml2's xmlNewNs refuses the xml prefix).
xmlNs* NewNs(const xmlChar* href, const xmlChar* prefix);

// Calls visit(node) for root and every node beneath it in document order,
// attributes (and their text) right after their element. withAttributes=false
// skips attributes. `visit` must not change the structure.
template <class Visit>
void WalkSubtree(xmlNode* root, bool withAttributes, Visit&& visit) {
  xmlNode* cur = root;
  while (cur) {
    visit(cur);
    if (withAttributes && cur->type == XML_ELEMENT_NODE) {
      for (xmlAttr* a = cur->properties; a; a = a->next) {
        visit(AsNode(a));
        for (xmlNode* c = a->children; c; c = c->next) visit(c);
      }
    }
    if (cur->children && cur->type != XML_ENTITY_REF_NODE && cur->type != XML_ATTRIBUTE_NODE) {
      cur = cur->children;
      continue;
    }
    if (cur->type == XML_ATTRIBUTE_NODE && cur == root && withAttributes) {
      for (xmlNode* c = cur->children; c; c = c->next) visit(c);
    }
    while (cur != root && !cur->next) cur = cur->parent;
    if (cur == root) break;
    cur = cur->next;
  }
}

// True when a node object refers to any node, attribute or declaration in the subtree.
bool HasWrappers(xmlNode* root);
// Frees a detached subtree (element, attribute or leaf).
void FreeDetached(xmlNode* root);
// Points every node of the subtree at `doc`.
void SetTreeDoc(xmlNode* root, xmlDoc* doc);
// Makes the namespaces of a detached subtree independent of its former
// ancestors: references to declarations outside it are replaced by the store's.
void RehomeNamespaces(xmlNode* root, NsStore* store);
// Replaces references to `from` in the subtree by `to`.
void RetargetNamespace(xmlNode* root, const xmlNs* from, xmlNs* to);
// The namespace bound to `prefix` (null: the default) in scope at `node`, or null.
xmlNs* FindNamespace(xmlNode* node, const xmlChar* prefix);

// Links child (detached) into parent before `before` (null: at the end).
void LinkChild(xmlNode* parent, xmlNode* child, xmlNode* before);
// Links a detached attribute as the last attribute of element.
void LinkAttribute(xmlNode* element, xmlNode* attribute);
// Detaches a node or attribute from its parent (no namespace fix-up).
void Unlink(xmlNode* node);

// A detached copy in `doc`; namespaces declared outside the copied subtree
// come from the store.
xmlNode* CloneTree(xmlNode* source, xmlDoc* doc, bool deep, NsStore* store);

// Text of the text and CDATA nodes under `node` (an attribute: its value).
std::string TextContent(xmlNode* node);
// Replaces the value of a text, CDATA, comment or PI node.
void SetLeafContent(xmlNode* node, const std::string& text);
// A new attribute (detached) with the name, namespace and value given.
xmlNode* NewAttribute(xmlDoc* doc, const xmlChar* name, xmlNs* ns, const std::string& value);

// Qualified name of an element or attribute as written ("prefix:local").
std::string QualifiedName(const xmlNode* node);
// True for the XML white space characters only (also for "").
bool IsXmlSpace(const std::string& text);

}  // namespace xmlimpl
