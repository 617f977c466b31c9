/*
 * Supplies XPS page markup with FixedPage elements nested inside the root page, and judges whether
 * a rewritten page still holds the same content. Input and output are each parsed with libxml2 and
 * walked once into a small summary. The summaries are then compared in a fixed order: number of
 * pages, path data, placement of property elements. Faults travel as strings in which empty means
 * none, and the first one found ends the check.
 */
#include "framework/testing/nested_pages.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>

namespace pipeline_doubles {
namespace {

std::string Page(const std::string& content) {
  return "<FixedPage Width=\"816\" Height=\"1056\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
         "xml:lang=\"en-US\">" +
         content + "</FixedPage>";
}

struct DocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocDeleter>;

// Fills *fault only on failure and leaves it alone on success, so XmlFault can return its string
// without looking at the document.
Doc Parse(const std::string& markup, std::string* fault) {
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (!context) {
    *fault = "out of memory";
    return nullptr;
  }
  // These options keep libxml2 off the network and stop it printing, so a parse error is reported
  // through *fault alone.
  Doc doc(xmlCtxtReadMemory(context, markup.data(), static_cast<int>(markup.size()), nullptr, nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) {
    // The error belongs to the context, so its text must be copied before the context is freed
    // below. The loop strips the newline that libxml2 puts at the end of its messages.
    const xmlError* error = xmlCtxtGetLastError(context);
    *fault = std::string("not well-formed: ") + (error && error->message ? error->message : "no document");
    while (!fault->empty() && fault->back() == '\n') fault->pop_back();
  }
  xmlFreeParserCtxt(context);
  return doc;
}

bool Named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

struct Walked {
  size_t pages = 0;               // FixedPage elements
  std::vector<std::string> data;  // the Paths' Data values, in document order
  std::string misplaced;          // a property element whose parent is another element
};

// Handles a node before its children and its children before its next sibling, so one call on the
// root covers the tree and collects the data in document order.
void Walk(const xmlNode* node, Walked* walked) {
  for (; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (Named(node, "FixedPage")) ++walked->pages;
    if (Named(node, "Path")) {
      // xmlGetProp returns an allocated copy that must be freed here. A Path without Data is
      // recorded as "", so losing it still changes the list.
      xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>("Data"));
      walked->data.push_back(value ? reinterpret_cast<const char*>(value) : "");
      xmlFree(value);
    }
    // "Canvas.Resources" belongs to a Canvas, "FixedPage.Resources" to a FixedPage.
    const std::string name = reinterpret_cast<const char*>(node->name);
    // For "Canvas.Resources" the dot is at 6, and the first six characters must equal the parent's
    // whole name. Only the first misplaced element is kept.
    const size_t dot = name.find('.');
    if (dot != std::string::npos && walked->misplaced.empty() &&
        !(node->parent && node->parent->type == XML_ELEMENT_NODE &&
          name.compare(0, dot, reinterpret_cast<const char*>(node->parent->name)) == 0)) {
      walked->misplaced = name + " inside " +
                          (node->parent && node->parent->name ? reinterpret_cast<const char*>(node->parent->name) : "");
    }
    Walk(node->children, walked);
  }
}

std::string Joined(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) out += (out.empty() ? "" : " | ") + v;
  return out;
}

}  // namespace

const std::vector<NestedPageCase>& NestedPageCases() {
  // Paths that start at 7,7 lie inside an inner page and those at 1,1 outside one. The h lengths
  // tell paths with the same start apart, so a message shows which one was lost or moved.
  static const std::vector<NestedPageCase> cases = {
      {"an inner page with a size, between content of the page",
       Page("<Path Data=\"M 1,1 h 1\"/><FixedPage Width=\"10\" Height=\"20\"><Path Data=\"M 7,7 h 1\"/></FixedPage>"
            "<Path Data=\"M 1,1 h 2\"/>")},
      {"an inner page without a size", Page("<FixedPage><Path Data=\"M 7,7 h 2\"/></FixedPage>")},
      {"an empty inner page before the page's content",
       Page("<FixedPage Width=\"10\" Height=\"20\"/><Path Data=\"M 1,1 h 3\"/>")},
      {"an inner page with resources of its own, after the page's",
       Page("<FixedPage.Resources><ResourceDictionary/></FixedPage.Resources>"
            "<FixedPage Width=\"10\" Height=\"20\"><FixedPage.Resources><ResourceDictionary/></FixedPage.Resources>"
            "<Path Data=\"M 7,7 h 3\"/></FixedPage><Path Data=\"M 1,1 h 4\"/>")},
      {"an inner page inside a canvas",
       Page("<Canvas><FixedPage Width=\"10\" Height=\"20\"><Path Data=\"M 7,7 h 4\"/></FixedPage></Canvas>"
            "<Path Data=\"M 1,1 h 5\"/>")},
      {"an inner page inside an inner page, then another",
       Page("<FixedPage Width=\"10\" Height=\"20\"><FixedPage Width=\"5\" Height=\"5\"><Path Data=\"M 7,7 h 5\"/>"
            "</FixedPage><Path Data=\"M 7,7 h 6\"/></FixedPage><FixedPage Width=\"10\" Height=\"20\">"
            "<Path Data=\"M 7,7 h 7\"/></FixedPage>")},
  };
  return cases;
}

std::string XmlFault(const std::string& markup) {
  std::string fault;
  Parse(markup, &fault);
  return fault;
}

std::string NestedPageFault(const std::string& input, const std::string& output) {
  std::string fault;
  Doc in = Parse(input, &fault);
  if (!in) return "the input is " + fault;
  Doc out = Parse(output, &fault);
  if (!out) return fault;
  const xmlNode* root = xmlDocGetRootElement(out.get());
  if (!root || !Named(root, "FixedPage")) return "the root is not a FixedPage";
  Walked a, b;
  Walk(xmlDocGetRootElement(in.get()), &a);
  Walk(root, &b);
  // The first case counts two pages, the root and the inner one. Output that dropped the inner
  // element but kept its Path would count one and stop here.
  if (b.pages != a.pages)
    return std::to_string(b.pages) + " FixedPage elements where the input has " + std::to_string(a.pages);
  // Whole lists are compared, so a repeated or reordered Path fails just as a missing one does.
  if (b.data != a.data) return "Paths " + Joined(b.data) + " where the input has " + Joined(a.data);
  if (!b.misplaced.empty()) return b.misplaced;
  return "";
}

}  // namespace pipeline_doubles
