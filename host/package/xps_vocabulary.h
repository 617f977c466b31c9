// Names of the XPS package vocabulary: markup namespaces, relationship types
// and content types of the two flavours (XPS and OpenXPS), the part kind a
// resource's content type or extension stands for, and the attributes of
// page markup that name resources.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/package/xps_parts.h"

namespace xpshost {

enum class XpsFlavour { Xps, OpenXps };

// Markup namespace of FixedDocumentSequence, FixedDocument and FixedPage.
std::string_view MarkupNamespace(XpsFlavour flavour);
// Flavour of a markup namespace; false for any other namespace.
bool FlavourOfNamespace(std::string_view ns, XpsFlavour* flavour);

enum class RelationshipKind { StartPart, RequiredResource, PrintTicket, Thumbnail, Other };
// The kind of a relationship type (either flavour's spelling).
RelationshipKind KindOfRelationship(std::string_view type, XpsFlavour* flavour = nullptr);
// The type to write for a relationship kind (not Other).
std::string_view RelationshipType(RelationshipKind kind, XpsFlavour flavour);

// Content types.
extern const char kRelationshipsContentType[];
extern const char kSequenceContentType[];
extern const char kDocumentContentType[];
extern const char kPageContentType[];
extern const char kPrintTicketContentType[];
extern const char kObfuscatedFontContentType[];

// The kind of a required resource from its content type, else its extension
// (Other when neither says).
PartKind KindOfResource(std::string_view contentType, std::string_view name);
// The content type a part of `kind` named `name` gets when none was recorded.
std::string DefaultContentType(PartKind kind, std::string_view name);

// Resource references in the markup of pages and resource dictionaries:
// FontUri, ImageSource (both URIs of "{ColorConvertedBitmap image
// profile}"), Source on a ResourceDictionary, and the profile of a
// "ContextColor profile values" colour in Fill, Stroke and Color. Hyperlinks
// (NavigateUri) and every other attribute name none.
//
// Calls `each` with every reference (trimmed, never empty) that the
// attribute `name` (no prefix) of the element `element` (its local name)
// holds, `value` with its character references replaced, until `each`
// returns false; false then, else true.
bool ForEachResourceUri(std::string_view element, std::string_view name, std::string_view value,
                        const std::function<bool(std::string_view uri)>& each);
// Whether the attribute `name` can hold a reference when its value begins
// with `start` (leading whitespace left out; empty: by the name alone), so
// that a reader keeps only the values that may: a colour holds one only as a
// "ContextColor".
bool MayHoldResourceUri(std::string_view name, std::string_view start = {});

}  // namespace xpshost
