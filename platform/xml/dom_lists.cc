// Node lists (live children, fixed results), the live attribute map, and the
// parse error record.
#include <new>
#include <utility>

#include "platform/xml/dom_objects.h"
#include "platform/xml/xml_utf.h"

namespace xmlimpl {
namespace {

// Reference counting and interface lookup shared by the list, map and error objects. A query
// succeeds for IUnknown and for the one interface given as the template argument.
template <class Interface>
class CSimpleObject : public Interface {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != __uuidof(Interface)) return E_NOINTERFACE;
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG Release() override {
    LONG n = --refs_;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

 protected:
  // Virtual because Release deletes through this base class: the derived destructor has to run to
  // release members such as keep_ and the stored nodes. Protected, so outside code ends an
  // object's life through Release.
  virtual ~CSimpleObject() = default;

 private:
  // Starts at one: that first reference belongs to whoever receives the new object, and so Make
  // does not call AddRef.
  std::atomic<LONG> refs_{1};
};

// Creates an object and hands its first reference to the caller. Allocation does not throw, and a
// null result becomes E_OUTOFMEMORY. In that case the constructor has not run, so a vector passed
// by move still belongs to the calling function and is released there.
template <class T, class I, class... Args>
HRESULT Make(I** out, Args&&... args) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) T(std::forward<Args>(args)...);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The children of a node as they are at each call.
class CChildList final : public CSimpleObject<IXMLDOMNodeList> {
 public:
  CChildList(CDocument* owner, IXMLDOMNode* parentObject, xmlNode* parent)
      : owner_(owner), keep_(parentObject), parent_(parent) {}

  HRESULT get_item(LONG index, IXMLDOMNode** node) override {
    if (!node) return E_POINTER;
    *node = nullptr;
    owner_->Sync();
    xmlNode* c = First();
    // Walks the sibling chain from the start, so the cost grows with the index. With three
    // children, index 2 stops at the last one and index 3 runs off the end and gives S_FALSE. A
    // negative index skips the loop and is caught by the next test.
    for (LONG i = 0; c && i < index; ++i) c = c->next;
    if (index < 0 || !c) return S_FALSE;
    return owner_->Wrap(c, node);
  }
  HRESULT get_length(LONG* length) override {
    if (!length) return E_POINTER;
    owner_->Sync();
    LONG n = 0;
    for (xmlNode* c = First(); c; c = c->next) ++n;
    *length = n;
    return S_OK;
  }
  HRESULT nextNode(IXMLDOMNode** node) override {
    if (!node) return E_POINTER;
    *node = nullptr;
    owner_->Sync();
    xmlNode* next;
    // Three cases: a fresh list starts at the first child, a cursor still under this parent
    // continues with its next sibling, and otherwise the iteration ends. Because the sibling is
    // read at call time, children inserted after the cursor are seen.
    if (!started_)
      next = First();
    else if (cursor_ && cursorNode_->parent == parent_)
      next = cursorNode_->next;
    else
      next = nullptr;  // the last node returned has moved away
    started_ = true;
    // The old cursor is released only after its sibling has been read, since that reference is
    // what keeps cursorNode_ usable. At the end both cursor fields are empty while started_ stays
    // true, so further calls return S_FALSE until reset.
    cursor_.Release();
    cursorNode_ = next;
    if (!next) return S_FALSE;
    HRESULT hr = owner_->Wrap(next, &cursor_);
    if (FAILED(hr)) return hr;
    // The list keeps its own reference in cursor_ and the caller gets a second one, so the caller
    // may release the node without disturbing the iteration.
    return cursor_.CopyTo(node);
  }
  HRESULT reset() override {
    started_ = false;
    cursor_.Release();
    cursorNode_ = nullptr;
    return S_OK;
  }

 private:
  xmlNode* First() const {
    // The children field is read just for these node types. In libxml2 other types can use it
    // differently: an entity reference points to its entity declaration there. Such a parent is
    // shown as an empty list.
    bool container = parent_->type == XML_ELEMENT_NODE || parent_->type == XML_DOCUMENT_NODE ||
                     parent_->type == XML_ATTRIBUTE_NODE;
    return container ? parent_->children : nullptr;
  }
  CDocument* owner_;             // kept alive through keep_
  CComPtr<IXMLDOMNode> keep_;    // the parent's object
  xmlNode* parent_;
  bool started_ = false;
  CComPtr<IXMLDOMNode> cursor_;  // the node last returned, kept alive
  xmlNode* cursorNode_ = nullptr;
};

// A fixed sequence of nodes (selection results, element searches).
class CStaticList final : public CSimpleObject<IXMLDOMNodeList> {
 public:
  explicit CStaticList(std::vector<CComPtr<IXMLDOMNode>> nodes) : nodes_(std::move(nodes)) {}

  HRESULT get_item(LONG index, IXMLDOMNode** node) override {
    if (!node) return E_POINTER;
    *node = nullptr;
    // The sign is tested first because a negative index cast to size_t would become a very large
    // number.
    if (index < 0 || static_cast<size_t>(index) >= nodes_.size()) return S_FALSE;
    return nodes_[index].CopyTo(node);
  }
  HRESULT get_length(LONG* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<LONG>(nodes_.size());
    return S_OK;
  }
  HRESULT nextNode(IXMLDOMNode** node) override {
    if (!node) return E_POINTER;
    *node = nullptr;
    if (next_ >= nodes_.size()) return S_FALSE;
    // The position advances even if the node is later removed from the tree: the list holds
    // references to the objects and does not consult the tree again.
    return nodes_[next_++].CopyTo(node);
  }
  HRESULT reset() override {
    next_ = 0;
    return S_OK;
  }

 private:
  std::vector<CComPtr<IXMLDOMNode>> nodes_;
  size_t next_ = 0;
};

// The attributes of an element: declarations first, then attributes.
class CAttributeMap final : public CSimpleObject<IXMLDOMNamedNodeMap> {
 public:
  CAttributeMap(CDocument* owner, IXMLDOMNode* elementObject, xmlNode* element)
      : owner_(owner), keep_(elementObject), element_(element) {}

  HRESULT getNamedItem(BSTR name, IXMLDOMNode** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    owner_->Sync();
    AttributeHit hit = FindAttribute(element_, BstrToUtf8(name));
    if (!hit.found()) return S_FALSE;
    // WrapDecl and Wrap return their own result, so S_OK comes with an item and S_FALSE above
    // means that the name was not found.
    return hit.decl ? owner_->WrapDecl(hit.decl, element_, item) : owner_->Wrap(hit.attribute, item);
  }
  HRESULT setNamedItem(IXMLDOMNode* item, IXMLDOMNode** out) override {
    if (out) *out = nullptr;
    owner_->Sync();
    NodeObject* a = Resolve(item);
    if (!a) return E_INVALIDARG;
    // No replaced attribute is requested, because out receives the item just added. This differs
    // from setAttributeNode, whose out parameter receives the attribute that was replaced.
    HRESULT hr = owner_->SetAttributeNode(element_, a, nullptr);
    if (FAILED(hr) || !out) return hr;
    return a->Identity()->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(out));
  }
  HRESULT removeNamedItem(BSTR name, IXMLDOMNode** out) override {
    if (out) *out = nullptr;
    owner_->Sync();
    return owner_->RemoveAttribute(element_, BstrToUtf8(name), out);
  }
  HRESULT get_item(LONG index, IXMLDOMNode** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    owner_->Sync();
    if (index < 0) return S_FALSE;
    LONG i = 0;
    // The counter runs on from the declarations into the attributes. With two declarations and
    // three attributes, indexes 0 and 1 are declarations, 2 to 4 are attributes, and 5 gives
    // S_FALSE. The order must agree with get_length, which counts both lists.
    for (xmlNs* d = element_->nsDef; d; d = d->next, ++i)
      if (i == index) return owner_->WrapDecl(d, element_, item);
    for (xmlAttr* a = element_->properties; a; a = a->next, ++i)
      if (i == index) return owner_->Wrap(AsNode(a), item);
    return S_FALSE;
  }
  HRESULT get_length(LONG* length) override {
    if (!length) return E_POINTER;
    owner_->Sync();
    LONG n = 0;
    for (xmlNs* d = element_->nsDef; d; d = d->next) ++n;
    for (xmlAttr* a = element_->properties; a; a = a->next) ++n;
    *length = n;
    return S_OK;
  }
  HRESULT nextNode(IXMLDOMNode** item) override {
    if (!item) return E_POINTER;
    HRESULT hr = get_item(next_, item);
    // The test is for S_OK and not SUCCEEDED, since S_FALSE marks the end. The position then stays
    // put, so an attribute appended later can still be returned. What is remembered is an index,
    // not a node, so changes to earlier entries shift what comes next.
    if (hr == S_OK) ++next_;
    return hr;
  }
  HRESULT reset() override {
    next_ = 0;
    return S_OK;
  }

 private:
  CDocument* owner_;           // kept alive through keep_
  CComPtr<IXMLDOMNode> keep_;  // the element's object
  xmlNode* element_;
  LONG next_ = 0;
};

// Serves a copy of the fault taken at construction, so a later parse does not alter the values an
// existing object reports.
class CParseError final : public CSimpleObject<IXMLDOMParseError> {
 public:
  explicit CParseError(const ParseFault& fault) : fault_(fault) {}

  HRESULT get_errorCode(LONG* code) override {
    if (!code) return E_POINTER;
    *code = fault_.code;
    // The code is stored in either case. The return value says whether it stands for an error:
    // S_OK for a failure code, S_FALSE when there is nothing to report.
    return FAILED(fault_.code) ? S_OK : S_FALSE;
  }
  HRESULT get_reason(BSTR* reason) override {
    if (!reason) return E_POINTER;
    return ReturnText(fault_.reason, reason);
  }
  HRESULT get_line(LONG* line) override {
    if (!line) return E_POINTER;
    *line = fault_.line;
    return S_OK;
  }
  HRESULT get_linepos(LONG* linepos) override {
    if (!linepos) return E_POINTER;
    *linepos = fault_.column;
    return S_OK;
  }
  HRESULT get_srcText(BSTR* text) override {
    if (!text) return E_POINTER;
    return ReturnText(fault_.srcText, text);
  }

 private:
  ParseFault fault_;
};

}  // namespace

HRESULT NewChildList(CDocument* owner, IXMLDOMNode* parentObject, xmlNode* parent, IXMLDOMNodeList** out) {
  return Make<CChildList>(out, owner, parentObject, parent);
}

// The vector is taken by value and moved on, so the references it holds pass to the list without
// extra AddRef calls.
HRESULT NewStaticList(std::vector<CComPtr<IXMLDOMNode>> nodes, IXMLDOMNodeList** out) {
  return Make<CStaticList>(out, std::move(nodes));
}

HRESULT NewAttributeMap(CDocument* owner, IXMLDOMNode* elementObject, xmlNode* element,
                        IXMLDOMNamedNodeMap** out) {
  return Make<CAttributeMap>(out, owner, elementObject, element);
}

HRESULT NewParseError(const ParseFault& fault, IXMLDOMParseError** out) { return Make<CParseError>(out, fault); }

}  // namespace xmlimpl
