#include "host/package/xps_vocabulary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xpshost {
namespace {

std::vector<std::string> UrisOf(const char* element, const char* name, const char* value) {
  std::vector<std::string> uris;
  ForEachResourceUri(element, name, value, [&](std::string_view uri) {
    uris.emplace_back(uri);
    return true;
  });
  return uris;
}

// The one list of attributes that name resources, which the package reader's
// scan of page markup and the output's check both read.
TEST(ResourceUris, TheAttributesThatNameResources) {
  using Uris = std::vector<std::string>;
  const struct {
    const char* element;
    const char* name;
    const char* value;
    Uris uris;
  } cases[] = {
      {"Glyphs", "FontUri", " /Fonts/a.odttf ", {"/Fonts/a.odttf"}},
      {"Glyphs", "FontUri", "  ", {}},
      {"ImageBrush", "ImageSource", "img/b.png", {"img/b.png"}},
      {"ImageBrush", "ImageSource", "{ColorConvertedBitmap ../a.tif  /p.icc}", {"../a.tif", "/p.icc"}},
      // Every word of a malformed one is seen: past the two URIs, past the brace.
      {"ImageBrush", "ImageSource", "{ColorConvertedBitmap /a.tif /p.icc http://x/y", {"/a.tif", "/p.icc", "http://x/y"}},
      {"ImageBrush", "ImageSource", "{ColorConvertedBitmap /a.tif}//host/p.icc}", {"/a.tif", "//host/p.icc"}},
      {"ImageBrush", "ImageSource", "{StaticResource b}", {}},
      {"ResourceDictionary", "Source", "../d.dict", {"../d.dict"}},
      {"Canvas", "Source", "/not-a-dictionary", {}},
      {"Path", "Fill", "ContextColor /p.icc 1,0,0,0,1", {"/p.icc"}},
      {"Path", "Stroke", "  ContextColor   rel.icc 1,0,0,0", {"rel.icc"}},
      {"GradientStop", "Color", "ContextColor", {}},
      {"Path", "Fill", "#FF000000", {}},
      {"Path", "Fill", "{StaticResource ContextColor}", {}},
      {"Glyphs", "UnicodeString", "ContextColor /x.icc", {}},
      {"Canvas", "NavigateUri", "http://example.org/", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.element) + " " + c.name + "=\"" + c.value + "\"");
    EXPECT_EQ(UrisOf(c.element, c.name, c.value), c.uris);
    if (!c.uris.empty()) {
      const std::string value = c.value;
      EXPECT_TRUE(MayHoldResourceUri(c.name, value.substr(value.find_first_not_of(' '))));
    }
  }
  // A colour is read only while it may still be a ContextColor.
  EXPECT_TRUE(MayHoldResourceUri("Fill"));
  EXPECT_TRUE(MayHoldResourceUri("Fill", "Cont"));
  EXPECT_FALSE(MayHoldResourceUri("Fill", "#FF"));
  EXPECT_FALSE(MayHoldResourceUri("NavigateUri"));
  // The walk ends when asked to.
  int seen = 0;
  EXPECT_FALSE(ForEachResourceUri("ImageBrush", "ImageSource", "{ColorConvertedBitmap a b}", [&](std::string_view) {
    ++seen;
    return false;
  }));
  EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace xpshost
