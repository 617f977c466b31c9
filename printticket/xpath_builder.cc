/*
 * Builds an XPath query in query_ by appending steps written with the framework prefix fixed at
 * construction. The four element methods share AddStep and differ in the element name and the
 * result given without a prefix. AddOptionOrOptionName rewrites the whole query instead, so the
 * feature step has to come before it.
 */
#include "printticket/xpath_builder.h"

#include "framework/wide_buffer.h"
#include "framework/xd_exception.h"

#include "printticket/ticket_text.h"

using ticket_text::IsEmpty;

CXPathBuilder::CXPathBuilder(const WCHAR* psfPrefix) {
  if (!IsEmpty(psfPrefix)) {
    psfPrefix_.Attach(SysAllocString(psfPrefix));
    if (!psfPrefix_) Raise(E_OUTOFMEMORY);
  }
}

HRESULT CXPathBuilder::AddStep(const WCHAR* element, const WCHAR* prefix, const WCHAR* name,
                               HRESULT withoutPsfPrefix) {
  if (psfPrefix_.Length() == 0) return withoutPsfPrefix;
  return CatchHresult([&]() -> HRESULT {
    CWideBuffer qualified;
    qualified.Format(u"%s%s", prefix ? prefix : u"", name ? name : u"");
    // XPath 1.0 literals have no escape for a quote, so the name is refused before query_ changes.
    if (qualified.Find(u"\"", 0) >= 0) return E_INVALIDARG;
    CWideBuffer step;
    step.Format(u"//%s%s[@name = \"%s\"]", psfPrefix_.Get(), element, qualified.Get());
    return BstrAppend(&query_, step.Get());
  });
}

HRESULT CXPathBuilder::AddFeature(const WCHAR* prefix, const WCHAR* name) {
  return AddStep(u"Feature", prefix, name, E_FAIL);
}

HRESULT CXPathBuilder::AddProperty(const WCHAR* prefix, const WCHAR* name) {
  return AddStep(u"Property", prefix, name, S_OK);
}

HRESULT CXPathBuilder::AddScoredProperty(const WCHAR* prefix, const WCHAR* name) {
  return AddStep(u"ScoredProperty", prefix, name, E_FAIL);
}

HRESULT CXPathBuilder::AddParameterInit(const WCHAR* prefix, const WCHAR* name) {
  return AddStep(u"ParameterInit", prefix, name, S_OK);
}

HRESULT CXPathBuilder::AddOptionOrOptionName(const WCHAR* pskPrefix) {
  if (psfPrefix_.Length() == 0) return E_FAIL;
  return CatchHresult([&]() -> HRESULT {
    const WCHAR* q = query_.Get() ? query_.Get() : u"";
    const WCHAR* psf = psfPrefix_.Get();
    CWideBuffer text;
    // Each side of the union is a full path, hence q twice; a step appended later would extend
    // only the Value side.
    text.Format(u"%s/%sOption | %s/%sScoredProperty[@name = \"%sOptionName\"]/%sValue", q, psf,
                q, psf, pskPrefix ? pskPrefix : u"", psf);
    CComBSTR next(text.Get());
    // Checked before the assignment, so a failed allocation keeps the old query.
    if (!next) return E_OUTOFMEMORY;
    query_ = next;
    return S_OK;
  });
}

HRESULT CXPathBuilder::Append(const WCHAR* text) { return BstrAppend(&query_, text); }
