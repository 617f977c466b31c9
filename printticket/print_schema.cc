/*
 * Holds the namespace URIs by which ticket elements and keywords are recognised; XML compares such
 * names as exact strings, so one changed letter names another namespace.
 */
#include "printticket/print_schema.h"

const WCHAR kPsfNamespaceUri[] =
    u"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
const WCHAR kPskNamespaceUri[] =
    u"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";
const WCHAR kXsiNamespaceUri[] = u"http://www.w3.org/2001/XMLSchema-instance";
const WCHAR kXsdNamespaceUri[] = u"http://www.w3.org/2001/XMLSchema";
const WCHAR kPrivateKeywordsNamespaceUri[] =
    u"http://schemas.ombra.example/ombra/printing/2006/11/printschemakeywords";
