// A content handler of this code base's own that takes element markup in the
// parser's UTF-8, as it stands: a handler that copies most of a document
// spends most of its time otherwise turning names and values into UTF-16 and
// back. The SAX reader queries its content handler for it when a parse
// starts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/com.h"
#include "platform/xml/msxml.h"

// A qualified name: prefix null (and prefixLength 0) when it has none. The
// local name and the prefix are zero-terminated (libxml2's dictionary keeps
// them so); the values of attributes are not.
struct SaxUtf8Name {
  const char* prefix;
  size_t prefixLength;
  const char* local;
  size_t localLength;
};

// One attribute of a start tag; namespace declarations are attributes named
// "xmlns" or "xmlns:p" whose value is the URI. The value has its entity and
// character references resolved, as ISAXAttributes::getValue gives it.
struct SaxUtf8Attribute {
  SaxUtf8Name name;
  const char* value;
  size_t valueLength;
};

// A handler that answers this interface is told nothing of character data,
// white space, processing instructions or prefix mappings (it has no use for
// them). Every element goes to StartElementUtf8 and EndElementUtf8 first,
// with the attributes in the order they were written; S_FALSE there asks for
// the ordinary ISAXContentHandler event instead (with UTF-16 names and an
// ISAXAttributes). A failure stops the parse as from any handler method. The
// texts are valid during the call only.
struct ISAXUtf8ContentHandler : IUnknown {
  virtual HRESULT StartElementUtf8(const SaxUtf8Name& name, const SaxUtf8Attribute* attributes,
                                   size_t count) = 0;
  virtual HRESULT EndElementUtf8(const SaxUtf8Name& name) = 0;
};
COM_INTERFACE_ID(ISAXUtf8ContentHandler, IID_ISAXUtf8ContentHandler);

// Where the tag of the element event under way stands in the document's
// bytes: the SAX reader's locator (the ISAXLocator that putDocumentLocator
// gives) answers this interface. During a start element event the tag is
// the start tag; during an end element event the end tag, or, for an
// element written as one empty tag ("<a/>"), that tag. *begin is the offset
// of its '<', *end that of the byte after its '>'. S_OK only where the
// parser reads the document's bytes as they stand (UTF-8, no conversion
// from another encoding); S_FALSE otherwise and outside an element event.
//
// A handler that copies the bytes as they stand has no use for the
// attributes of the elements it takes in UTF-8: with
// SetUtf8AttributesWanted(false) they come without (count 0) until it is
// called with true; every parse starts with them wanted. Elements sent back
// to the ordinary events (S_FALSE) come with their attributes still.
struct ISAXTagBytes : IUnknown {
  virtual HRESULT GetTagBytes(uint64_t* begin, uint64_t* end) = 0;
  virtual void SetUtf8AttributesWanted(bool wanted) = 0;
};
COM_INTERFACE_ID(ISAXTagBytes, IID_ISAXTagBytes);
