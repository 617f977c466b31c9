// Namespace URIs of PrintTicket and PrintCapabilities documents.
#pragma once

#include "platform/com/com.h"

// Print Schema framework (Feature, Option, Property, ScoredProperty, Value, ...).
extern const WCHAR kPsfNamespaceUri[];
// Print Schema keywords (PageMediaSize, ISOA4, ...).
extern const WCHAR kPskNamespaceUri[];
// XML Schema instance (xsi:type).
extern const WCHAR kXsiNamespaceUri[];
// XML Schema (xsd:integer, xsd:string).
extern const WCHAR kXsdNamespaceUri[];
// The driver's private keywords namespace.
extern const WCHAR kPrivateKeywordsNamespaceUri[];
