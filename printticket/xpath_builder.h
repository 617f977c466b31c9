// XPath queries over PrintTicket and PrintCapabilities documents.
//
// Element steps are written with the document's own framework prefix (which
// the document binds in "SelectionNamespaces"); the values of name attributes
// are compared as text, so they carry the qualified names as the ticket writes
// them ("psk:PageMediaSize", "ns0000:PageMediaSizeData"). Every element step
// starts with "//": appending to a non-empty query yields a descendant path.
#pragma once

#include "platform/com/com.h"

class CXPathBuilder {
 public:
  // psfPrefix: the framework prefix with its colon ("psf:"); copied; null or
  // empty makes the element steps fail (below). Out of memory raises
  // CXDException(E_OUTOFMEMORY).
  explicit CXPathBuilder(const WCHAR* psfPrefix);

  // Each appends "//<psf>Feature[@name = "<prefix><name>"]" (Property,
  // ScoredProperty, ParameterInit likewise). prefix may be null or empty (the
  // name is then used unqualified). Results: S_OK; E_FAIL without a framework
  // prefix (AddProperty and AddParameterInit then append nothing and return
  // S_OK, leaving an empty query that selection rejects); E_INVALIDARG for a
  // qualified name holding a double quote, which cannot stand in the literal;
  // E_OUTOFMEMORY.
  HRESULT AddFeature(const WCHAR* prefix, const WCHAR* name);
  HRESULT AddProperty(const WCHAR* prefix, const WCHAR* name);
  HRESULT AddScoredProperty(const WCHAR* prefix, const WCHAR* name);
  HRESULT AddParameterInit(const WCHAR* prefix, const WCHAR* name);

  // With Q the query so far, makes it
  //   Q/<psf>Option | Q/<psf>ScoredProperty[@name = "<psk>OptionName"]/<psf>Value
  // the feature's options and the value of its OptionName scored property, in
  // document order. E_FAIL without a framework prefix; E_OUTOFMEMORY.
  HRESULT AddOptionOrOptionName(const WCHAR* pskPrefix);

  // Appends raw query text (a relative step such as "//psf:ParameterRef").
  HRESULT Append(const WCHAR* text);

  // The query built so far; borrowed, valid until the next change; null while
  // empty.
  BSTR Query() const { return query_.Get(); }

 private:
  HRESULT AddStep(const WCHAR* element, const WCHAR* prefix, const WCHAR* name,
                  HRESULT withoutPsfPrefix);

  CComBSTR psfPrefix_;
  CComBSTR query_;
};
