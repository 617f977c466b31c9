// Namespace URIs of PrintTicket and PrintCapabilities documents, for every
// layer: the UTF-8 form (…Utf8) the libxml2 code compares, and the UTF-16 form
// (…Uri) the DOM code uses. Each URI is written once; its UTF-16 form is
// widened from it at compile time.
#pragma once

#include <cstddef>

#include "platform/com/com.h"

namespace print_schema_names {

// An ASCII text widened to UTF-16; N counts the terminator.
template <size_t N>
struct WideText {
  WCHAR units[N];
};

template <size_t N>
constexpr WideText<N> Widen(const char (&ascii)[N]) {
  WideText<N> wide{};
  for (size_t i = 0; i < N; ++i) wide.units[i] = static_cast<unsigned char>(ascii[i]);
  return wide;
}

}  // namespace print_schema_names

// Print Schema framework (Feature, Option, Property, ScoredProperty, Value, ...).
inline constexpr char kPsfNamespaceUtf8[] =
    "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
// Print Schema keywords (PageMediaSize, ISOA4, ...).
inline constexpr char kPskNamespaceUtf8[] =
    "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";
// XML Schema instance (xsi:type).
inline constexpr char kXsiNamespaceUtf8[] = "http://www.w3.org/2001/XMLSchema-instance";
// XML Schema (xsd:integer, xsd:string).
inline constexpr char kXsdNamespaceUtf8[] = "http://www.w3.org/2001/XMLSchema";
// The driver's private keywords namespace (bound to the prefix ns0000 in
// the tickets it writes).
inline constexpr char kPrivateKeywordsNamespaceUtf8[] =
    "http://schemas.ombra.example/ombra/printing/2006/11/printschemakeywords";

namespace print_schema_names {
inline constexpr auto kPsf = Widen(kPsfNamespaceUtf8);
inline constexpr auto kPsk = Widen(kPskNamespaceUtf8);
inline constexpr auto kXsi = Widen(kXsiNamespaceUtf8);
inline constexpr auto kXsd = Widen(kXsdNamespaceUtf8);
inline constexpr auto kPrivateKeywords = Widen(kPrivateKeywordsNamespaceUtf8);
}  // namespace print_schema_names

// The same URIs in UTF-16, null-terminated.
inline constexpr const WCHAR* kPsfNamespaceUri = print_schema_names::kPsf.units;
inline constexpr const WCHAR* kPskNamespaceUri = print_schema_names::kPsk.units;
inline constexpr const WCHAR* kXsiNamespaceUri = print_schema_names::kXsi.units;
inline constexpr const WCHAR* kXsdNamespaceUri = print_schema_names::kXsd.units;
inline constexpr const WCHAR* kPrivateKeywordsNamespaceUri = print_schema_names::kPrivateKeywords.units;
