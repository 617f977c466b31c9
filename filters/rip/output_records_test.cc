/*
 * Checks the record reader against streams built by hand and cut at chosen points. Record and
 * NameRecord encode the records, Feed plays a stream into a fresh reader in calls of given sizes
 * and gathers what the sinks receive, and the table test compares that with what was put in. Two
 * more tests cover streams that stop early and a print sink that fails.
 */
#include "filters/rip/output_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/rip/maker_libraries.h"

namespace {

// Encodes one record: the type, three filler bytes that the reader must ignore, the payload length
// in little-endian order, then the payload. The result is 8 bytes longer than the payload, which
// the cut positions in the cases rely on.
std::string Record(uint8_t type, const std::string& payload) {
  const uint32_t n = static_cast<uint32_t>(payload.size());
  std::string r = {static_cast<char>(type), 'x', 'y', 'z', static_cast<char>(n & 0xFF), static_cast<char>(n >> 8 & 0xFF),
                   static_cast<char>(n >> 16 & 0xFF), static_cast<char>(n >> 24 & 0xFF)};
  return r + payload;
}

// Writes the name as little-endian UTF-16 with a closing NUL, so a name of 8 characters gives 18
// payload bytes and a record of 26.
std::string NameRecord(const std::u16string& name) {
  std::string payload;
  for (char16_t c : name + u'\0') {
    payload.push_back(static_cast<char>(c & 0xFF));
    payload.push_back(static_cast<char>(c >> 8));
  }
  return Record(kOutputRecordFileName, payload);
}

// Steps of 7 run through all 256 byte values before the pattern repeats, so a piece that is lost,
// doubled or moved by a few bytes changes the comparison.
std::string Bytes(size_t n, char seed) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

struct Outcome {
  std::string printed;
  std::vector<std::u16string> names;
  std::vector<std::string> notes;  // "note: ..." or "failure: ..."
  bool complete;
};

// Feeds `stream` in calls of the given sizes (the rest in one last call).
Outcome Feed(const std::string& stream, const std::vector<size_t>& calls) {
  Outcome out;
  COutputRecordReader reader(
      [&](const BYTE* data, ULONG size) {
        out.printed.append(reinterpret_cast<const char*>(data), size);
        return S_OK;
      },
      [&](const std::u16string& name) { out.names.push_back(name); },
      [&](bool failure, const std::string& text) { out.notes.push_back((failure ? "failure: " : "note: ") + text); });
  size_t at = 0;
  // The sizes must not add up to more than the stream, since the position is not checked here.
  for (size_t n : calls) {
    EXPECT_EQ(reader.Consume(reinterpret_cast<const BYTE*>(stream.data() + at), n), S_OK);
    at += n;
  }
  if (at < stream.size()) reader.Consume(reinterpret_cast<const BYTE*>(stream.data() + at), stream.size() - at);
  out.complete = reader.Complete();
  return out;
}

TEST(OutputRecords, RecordsArePutTogetherAcrossCalls) {
  const std::string big = Bytes(10000, 'a');
  const std::string small = Bytes(300, 'q');
  // Cut positions count whole records of payload plus 8. In the notes case, 310 ends 2 bytes into
  // the note's header, the next 10 bring its other 6 bytes and 4 of text, and 320 ends inside the
  // second print record. The long note arrives as 92 bytes and then 4908, of which 4004 still fit
  // under the cap.
  const struct {
    const char* name;
    std::string stream;
    std::vector<size_t> calls;
    std::string printed;
    std::vector<std::u16string> names;
    std::vector<std::string> notes = {};
  } cases[] = {
      {"10 000 bytes in 4 096 + 4 096 + 1 816 with the header first", Record(0, big), {4096, 4096, 1816}, big, {}},
      {"a header split 3 + 5", Record(0, small) + Record(0, big), {308 + 3, 5}, small + big, {}},
      {"a header split 1 + 1 + 6", Record(0, small), {1, 1, 6}, small, {}},
      {"type 7 is skipped", Record(7, Bytes(50, 'z')) + Record(0, small), {20}, small, {}},
      {"an empty record", Record(0, "") + Record(0, small), {8}, small, {}},
      {"two file names in order, the second cut in its name",
       NameRecord(u"/spool/a") + Record(0, small) + NameRecord(u"/spool/b b"),
       {26 + 308 + 12},
       small,
       {u"/spool/a", u"/spool/b b"}},
      {"a file name ends at its first NUL", Record(1, std::string("/\0x\0\0\0y\0", 8)), {}, "", {u"/x"}},
      {"notes between print data, cut anywhere",
       Record(0, small) + Record(kOutputRecordPageNote, "a gradient has no stops") + Record(0, small) +
           Record(kOutputRecordPageFailure, "no page size"),
       {310, 10, 320},
       small + small,
       {},
       {"note: a gradient has no stops", "failure: no page size"}},
      {"an empty note says nothing", Record(kOutputRecordPageNote, "") + Record(0, small), {}, small, {}},
      {"a long note is cut at 4096 bytes", Record(kOutputRecordPageNote, std::string(5000, 'n')), {100}, "", {},
       {"note: " + std::string(4096, 'n')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = Feed(c.stream, c.calls);
    EXPECT_EQ(out.printed.size(), c.printed.size());
    // Compared as a bool so that a mismatch does not print thousands of raw bytes; the size check
    // above gives a readable hint.
    EXPECT_TRUE(out.printed == c.printed);
    EXPECT_EQ(out.names, c.names);
    EXPECT_EQ(out.notes, c.notes);
    EXPECT_TRUE(out.complete);
  }
}

// The first stream keeps the header and 42 of 100 payload bytes, the second 5 of the 8 header
// bytes.
TEST(OutputRecords, AStreamEndingInsideARecordIsIncomplete) {
  EXPECT_FALSE(Feed(Record(0, Bytes(100, 'a')).substr(0, 50), {}).complete) << "payload running past the end";
  EXPECT_FALSE(Feed(Record(0, "abc").substr(0, 5), {}).complete) << "half a header";
}

TEST(OutputRecords, AFailedWriteIsReportedAndTheCallStillConsumed) {
  int calls = 0;
  std::vector<std::u16string> names;
  COutputRecordReader reader(
      [&](const BYTE*, ULONG) {
        ++calls;
        return STG_E_MEDIUMFULL;
      },
      [&](const std::u16string& name) { names.push_back(name); });
  // All three records go in with one call: the name between the two failing writes must still
  // arrive, and the second write must still be tried.
  const std::string stream = Record(0, "abc") + NameRecord(u"/n") + Record(0, "d");
  EXPECT_EQ(reader.Consume(reinterpret_cast<const BYTE*>(stream.data()), stream.size()), STG_E_MEDIUMFULL);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(names, std::vector<std::u16string>{u"/n"});
  EXPECT_TRUE(reader.Complete());
}

}  // namespace
