/*
 * Feeds the parsers tables of small inputs and compares the resulting lists, variants or fault
 * messages. Refusals are matched by a piece of the message, so a case turned down for some other
 * reason still fails. The embedded default configuration serves both as a subject of its own and
 * as the input for the selection tests, so renaming or reordering its filters means changing the
 * expected lists here.
 */
#include "host/pipeline/pipeline_config.h"

#include <gtest/gtest.h>

#include "host/pipeline/utf.h"

namespace xpshost {
namespace {

// Supplies the root element, so that a case spells out just the part under test.
std::string Config(const std::string& body) { return "<PipelineConfiguration>" + body + "</PipelineConfiguration>"; }
// Has no output attribute and therefore writes "xps", which lets it stand before another filter.
// kB writes a stream and has to be last.
const char kA[] = "<Filter name=\"a\" module=\"a.so\" clsid=\"{E16B816C-D1FB-43C8-9B0F-0D68ACAC1A40}\"/>";
const char kB[] = "<Filter name=\"b\" module=\"b.so\" clsid=\"{0338B91C-FB1A-409B-B13C-F0AE34025A82}\" output=\"stream\"/>";

TEST(PipelineConfig, TheBuiltInConfigurationListsTheFiveFiltersInOrder) {
  PipelineConfig config;
  std::string fault;
  ASSERT_TRUE(ParsePipelineConfig(kDefaultPipelineXml, &config, &fault)) << fault;
  std::vector<std::string> names;
  for (const FilterConfig& f : config.filters) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"pipeprep", "pipeorder", "pipelayout", "pipefinish", "piperip"}));
  GUID layout;
  ASSERT_EQ(CLSIDFromString(u"{565E8DF1-288C-4EAE-BAAC-6DAE5096C63D}", &layout), S_OK);
  EXPECT_EQ(config.filters[2].clsid, layout);
  EXPECT_TRUE(config.filters[4].traced);
  // Without this flag the loop would pass silently if the property were missing.
  bool rotation = false;
  for (const auto& p : config.properties) {
    if (p.first != "LandscapeRotation") continue;
    rotation = true;
    // The integer type matters as well as the number: a Property without type="int" would arrive
    // as a string.
    EXPECT_EQ(p.second.vt, VT_I4);
    EXPECT_EQ(p.second.lVal, 270);
  }
  EXPECT_TRUE(rotation);
}

TEST(PipelineConfig, RefusesConfigurationsThatCannotRun) {
  // kB followed by kA fails through order alone, as both are valid filters. "12x" has trailing
  // text, while 99999999999 is a proper number that exceeds 32 bits. The DTD case has a good body
  // and is refused by ParsePackageXml, before the root element is looked at.
  const struct {
    std::string xml;
    const char* fault;
  } cases[] = {
      {"<Other/>", "not PipelineConfiguration"},
      {Config(""), "no filter"},
      {Config(std::string(kA) + kA), "appears twice"},
      {Config(std::string(kB) + kA), "not the last"},
      {Config("<Filter name=\"a\" module=\"../evil.so\" clsid=\"{E16B816C-D1FB-43C8-9B0F-0D68ACAC1A40}\"/>"), "without a folder"},
      {Config("<Filter name=\"a b\" module=\"a.so\" clsid=\"{E16B816C-D1FB-43C8-9B0F-0D68ACAC1A40}\"/>"), "name missing"},
      {Config("<Filter name=\"a\" module=\"a.so\" clsid=\"E16B816C\"/>"), "clsid"},
      {Config("<Filter name=\"a\" module=\"a.so\" clsid=\"{E16B816C-D1FB-43C8-9B0F-0D68ACAC1A40}\" input=\"stream\"/>"), "input"},
      {Config(std::string(kA) + "<Property name=\"X\" type=\"int\" value=\"12x\"/>"), "not a value of type"},
      {Config(std::string(kA) + "<Property name=\"X\" type=\"int\" value=\"99999999999\"/>"), "not a value of type"},
      {Config(std::string(kA) + "<Property name=\"X\" type=\"float\" value=\"1\"/>"), "types: int"},
      {Config(std::string(kA) + "<Extra/>"), "unknown element"},
      {"<!DOCTYPE x [<!ENTITY e \"e\">]>" + Config(kA), "DTD"},
  };
  for (const auto& c : cases) {
    // Fresh objects for each case, so a message left by an earlier one cannot satisfy the search
    // below.
    PipelineConfig config;
    std::string fault;
    EXPECT_FALSE(ParsePipelineConfig(c.xml, &config, &fault)) << c.xml;
    EXPECT_NE(fault.find(c.fault), std::string::npos) << c.xml << ": " << fault;
  }
}

TEST(PipelineConfig, SelectsFiltersByNameAndUntil) {
  PipelineConfig config;
  std::string fault;
  ASSERT_TRUE(ParsePipelineConfig(kDefaultPipelineXml, &config, &fault));
  // The last case names a filter that the configuration has but the selection lacks, so until must
  // be looked up after only has been applied.
  const struct {
    std::vector<std::string> only;
    std::string until;
    std::vector<std::string> expected;  // empty: refused
    const char* fault;
  } cases[] = {
      {{}, "", {"pipeprep", "pipeorder", "pipelayout", "pipefinish", "piperip"}, nullptr},
      {{}, "pipelayout", {"pipeprep", "pipeorder", "pipelayout"}, nullptr},
      {{"pipefinish", "pipeprep"}, "", {"pipefinish", "pipeprep"}, nullptr},
      {{"pipefinish", "pipeprep"}, "pipefinish", {"pipefinish"}, nullptr},
      {{"pipeprep", "nope"}, "", {}, "no filter \"nope\""},
      {{"pipeprep", "pipeprep"}, "", {}, "named twice"},
      {{"pipeprep"}, "piperip", {}, "no such filter"},
  };
  for (const auto& c : cases) {
    std::vector<FilterConfig> out;
    bool ok = SelectFilters(config, c.only, c.until, &out, &fault);
    std::vector<std::string> names;
    for (const FilterConfig& f : out) names.push_back(f.name);
    // The list is compared only on success, since a refusal can leave a partial one: {"pipeprep",
    // "nope"} stops with pipeprep already in out.
    if (c.fault) {
      EXPECT_FALSE(ok) << c.until;
      EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    } else {
      EXPECT_TRUE(ok) << fault;
      EXPECT_EQ(names, c.expected);
    }
  }
}

TEST(PipelineConfig, PropertyAssignmentsAreIntegersOrText) {
  // number counts for VT_I4 rows and textValue for the others. 4294967296 is 2 to the power 32,
  // too large for a LONG, so it must survive as text and not be cut down to 0.
  const struct {
    const char* text;
    const char* name;
    VARTYPE vt;
    LONG number;
    const char16_t* textValue;
  } cases[] = {
      {"OutputPlanes=4", "OutputPlanes", VT_I4, 4, nullptr},
      {"LandscapeRotation=-90", "LandscapeRotation", VT_I4, -90, nullptr},
      {"EncDllName64=enc/x.so", "EncDllName64", VT_BSTR, 0, u"enc/x.so"},
      {"Big=4294967296", "Big", VT_BSTR, 0, u"4294967296"},
      {"Empty=", "Empty", VT_BSTR, 0, u""},
      {"A=b=c", "A", VT_BSTR, 0, u"b=c"},
  };
  for (const auto& c : cases) {
    std::string name, fault;
    CComVariant value;
    ASSERT_TRUE(ParsePropertyAssignment(c.text, &name, &value, &fault)) << c.text;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(value.vt, c.vt) << c.text;
    if (c.vt == VT_I4) {
      EXPECT_EQ(value.lVal, c.number);
    } else {
      // By COM convention a null BSTR means an empty string, so "Empty=" passes with either form.
      EXPECT_EQ(std::u16string(value.bstrVal ? value.bstrVal : u""), c.textValue);
    }
  }
  std::string name, fault;
  CComVariant value;
  // One text has no '=', the other has nothing before it; an empty value, by contrast, was
  // accepted above.
  EXPECT_FALSE(ParsePropertyAssignment("novalue", &name, &value, &fault));
  EXPECT_FALSE(ParsePropertyAssignment("=3", &name, &value, &fault));
}

}  // namespace
}  // namespace xpshost
