#include "host/package/content_checker.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "host/testing/zip_fixture.h"

namespace xpshost {
namespace {

ContentPtr Deflated(const std::shared_ptr<ContentStore>& store, const std::string& stream, uint64_t size,
                    uint32_t crc) {
  ContentBuilder b(store);
  EXPECT_EQ(b.Append(stream.data(), stream.size()), S_OK);
  ContentPtr content;
  EXPECT_EQ(b.FinishDeflated(size, crc, &content), S_OK);
  return content;
}

uint32_t Crc(const std::string& s) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// A deflate stream copied as it is gets inflated by its check: its data, its
// recorded size and CRC-32 must hold, as when a filter reads it; markup is
// checked in the same pass. On threads or in place alike.
TEST(ContentChecker, CopiedStreamsMustMatchWhatIsRecordedAndMarkupMustPass) {
  auto store = std::make_shared<ContentStore>(1 << 20);
  std::string text = "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"9\" Height=\"9\">\n";
  for (int i = 0; i < 30000; ++i) text += "<Path Data=\"M " + std::to_string(i) + ",0 L 1,1\"/>\n";
  text += "</FixedPage>";
  const std::string raw = testing::RawDeflate(text, 6);
  std::string flipped = raw;
  flipped[raw.size() / 2] ^= 0x55;
  const std::string bad = text.substr(0, text.size() - 3);
  const struct {
    const char* what;
    std::string stream;
    uint64_t size;
    uint32_t crc;
    bool markup;
    std::string fault;  // "" when the content passes
    bool refused;
  } cases[] = {
      {"intact", raw, text.size(), Crc(text), true, "", false},
      {"a damaged byte", flipped, text.size(), Crc(text), false, "damaged data", false},
      {"cut short", raw.substr(0, raw.size() / 2), text.size(), Crc(text), false,
       "damaged data: the deflate stream ends before its last block", false},
      {"a wrong CRC-32", raw, text.size(), Crc(text) ^ 1, false, "damaged data: its CRC-32 is not the one recorded", false},
      {"a false size, too large", raw, 0xFFFFFFFEu, Crc(text), false,
       "a false size: it inflates to " + std::to_string(text.size()) + " bytes, not the 4294967294 recorded", false},
      {"a false size, too small", raw, text.size() - 1, Crc(text), false,
       "a false size: it inflates to " + std::to_string(text.size()) + " bytes, not the " +
           std::to_string(text.size() - 1) + " recorded",
       false},
      {"intact but malformed markup", testing::RawDeflate(bad, 6), bad.size(), Crc(bad), true,
       "malformed XML at line 30002: the markup ends inside the element FixedPage", false},
      {"intact, malformed but not markup", testing::RawDeflate(bad, 6), bad.size(), Crc(bad), false, "", false},
      {"a DTD", testing::RawDeflate("<!DOCTYPE x>" + text, 1), text.size() + 12, Crc("<!DOCTYPE x>" + text), true,
       "a DTD (DOCTYPE) is not allowed", true},
  };
  for (size_t threads : {0, 2}) {
    for (const auto& c : cases) {
      ContentChecker checker(threads);
      // In place, Submit finds the fault; on threads, Wait does.
      HRESULT hr = checker.Submit("/P.fpage", Deflated(store, c.stream, c.size, c.crc), c.markup);
      if (SUCCEEDED(hr)) hr = checker.Wait();
      const std::string how = std::string(c.what) + (threads ? ", on threads" : ", in place");
      if (c.fault.empty()) {
        EXPECT_EQ(hr, S_OK) << how << ": " << checker.fault();
        continue;
      }
      EXPECT_EQ(hr, E_BAD_CONTENT) << how;
      EXPECT_EQ(checker.part(), "/P.fpage") << how;
      EXPECT_NE(checker.fault().find(c.fault), std::string::npos) << how << ": " << checker.fault();
      EXPECT_EQ(checker.refused(), c.refused) << how;
    }
  }
}

// Of several damaged parts, the first in job order is the one reported,
// however the threads ran; once one has failed, Submit says so.
TEST(ContentChecker, ReportsTheFirstDamagedPartInJobOrder) {
  auto store = std::make_shared<ContentStore>(64 << 20);
  std::string big(4 << 20, 'x');
  const std::string raw = testing::RawDeflate(big, 1);
  for (size_t threads : {0, 1, 3}) {
    ContentChecker checker(threads);
    HRESULT hr = S_OK;
    for (int i = 0; i < 12 && SUCCEEDED(hr); ++i) {
      // The damage of /R5 is found late (at its end), that of /R7 at once.
      uint32_t crc = i == 5 || i == 7 ? 0 : Crc(big);
      const std::string stream = i == 7 ? raw.substr(0, 10) : raw;
      hr = checker.Submit("/R" + std::to_string(i), Deflated(store, stream, big.size(), crc), false);
    }
    if (SUCCEEDED(hr)) hr = checker.Wait();
    EXPECT_EQ(hr, E_BAD_CONTENT) << threads;
    EXPECT_EQ(checker.part(), "/R5") << threads << " threads: " << checker.fault();
    EXPECT_EQ(checker.Submit("/late", Deflated(store, raw, big.size(), Crc(big)), false), E_BAD_CONTENT);
  }
}

}  // namespace
}  // namespace xpshost
