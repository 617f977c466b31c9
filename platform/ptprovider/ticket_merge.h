// Merging a delta PrintTicket into a base, and limiting a ticket to a scope.
#pragma once

#include "platform/ptprovider/ticket_xml.h"

namespace ptprovider {

// The scope a root element (Feature, ParameterInit, Property) belongs to by
// its keywords name: Job... 2, Document... 1, Page... 0; -1 for names of other
// namespaces and keywords without such a prefix, which belong to every scope.
int ScopeOf(const XmlNode& rootChild);

// Each root element of `delta` replaces the root elements of `base` of the
// same kind and qualified name (the first keeps its place, others go), or is
// appended when there is none.
void MergeInto(XmlNode* base, const XmlNode& delta);

// Removes the root elements that belong to a wider scope than `scope`.
void LimitToScope(XmlNode* ticket, int scope);

}  // namespace ptprovider
