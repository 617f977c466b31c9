// Checks the markup of a page or a remote resource dictionary as it streams
// into the output package, in one SAX pass: the text must be a well-formed
// XML document (UTF-8, or UTF-16 with its byte order mark, as its first bytes
// say) without a DTD, and no attribute that names a resource may name one
// outside the package. Hyperlinks (NavigateUri) are not resources and may
// point anywhere. The XML layer's limits hold: at most 256 attributes on an
// element, 256 namespace declarations in scope.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/pipeline/part_content.h"

namespace xpshost {

// HRESULT_FROM_WIN32(ERROR_INVALID_DATA): markup the output cannot carry.
constexpr HRESULT E_BAD_MARKUP = E_BAD_CONTENT;

// True when `uri`, the value of a resource reference, names something outside
// the package: it has a scheme ("pack:", "file:", "http:", a drive letter
// "C:") or is a network path ("//host/...", "\\host\..."). Part names
// ("/Resources/a.ttf") and relative references stay inside.
bool ReachesOutsidePackage(std::string_view uri);

class MarkupCheck {
 public:
  MarkupCheck();
  ~MarkupCheck();
  MarkupCheck(const MarkupCheck&) = delete;
  MarkupCheck& operator=(const MarkupCheck&) = delete;

  // The next bytes of the markup, and its end. E_BAD_MARKUP (fault() says
  // why, with the line) or E_OUTOFMEMORY stop the check; later calls return
  // the same failure.
  HRESULT Feed(const void* data, size_t bytes);
  HRESULT Finish();
  // "malformed XML at line 3: ...", "line 7: FontUri "pack://..." names a
  // resource outside the package", ...; "" while nothing is wrong.
  const std::string& fault() const;
  // The markup is well-formed as far as it was read but refused (a DTD, a
  // resource outside the package), rather than damaged.
  bool refused() const;

  struct State;

 private:
  HRESULT Start(const char* head, size_t bytes);
  // Fails the check for the start tag the attribute count refused.
  HRESULT RefuseCrowdedTag();

  std::unique_ptr<State> state_;
};

}  // namespace xpshost
