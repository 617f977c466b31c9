// Makes the XML classes creatable with CoCreateInstance as soon as the
// platform library is loaded.
#include "platform/xml/dom_objects.h"
#include "platform/xml/sax_reader.h"
#include "platform/xml/xml_parser.h"

namespace {

struct RegisterXmlClasses {
  RegisterXmlClasses() {
    xmlimpl::EnsureLibxmlInitialised();
    CoRegisterCreator(CLSID_DOMDocument60, &xmlimpl::CDocument::Create);
    CoRegisterCreator(CLSID_SAXXMLReader60, &xmlimpl::CreateSaxReader);
  }
};

const RegisterXmlClasses registerXmlClasses;

}  // namespace
