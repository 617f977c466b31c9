/*
 * Checks that content put into a store comes back byte for byte, whether it stays in memory,
 * spills to the file or is kept deflated. Text from a fixed generator goes in through MakeContent,
 * a ContentBuilder or a direct Spill, and is compared after ReadWholeContent, a ContentReader or
 * ReadSpilled. The tests share helpers but no state: a store is made afresh in each, so its memory
 * and spill counts describe that test alone.
 */
#include "host/pipeline/part_content.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "host/testing/zip_fixture.h"

namespace xpshost {
namespace {

using testing::RawDeflate;

// The fixed seed gives the same text on each run, and a shorter pattern is a prefix of a longer
// one.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    // The low bits of this kind of generator repeat after short cycles, so the letter is taken
    // from bit 16 upwards.
    c = static_cast<char>('a' + (x >> 16) % 26);
  }
  return s;
}

uint32_t Crc(const std::string& s) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// The size and CRC describe the inflated data and may be wrong on purpose: finishing is still
// expected to succeed, and the mismatch has to show when the content is read. EXPECT is used
// because ASSERT cannot return from a function that has a result.
ContentPtr Deflated(const std::shared_ptr<ContentStore>& store, const std::string& raw,
                    uint64_t size, uint32_t crc) {
  ContentBuilder b(store);
  EXPECT_EQ(b.Append(raw.data(), raw.size()), S_OK);
  ContentPtr c;
  EXPECT_EQ(b.FinishDeflated(size, crc, &c), S_OK);
  return c;
}

TEST(PartContent, SpillsBeyondTheBudgetAndReadsBackIdentically) {
  auto store = std::make_shared<ContentStore>(3 * ContentStore::kChunkBytes);
  std::string big = Pattern(10 * ContentStore::kChunkBytes + 123);
  ContentPtr a, b;
  ASSERT_EQ(MakeContent(store, big.data(), big.size(), &a), S_OK);
  EXPECT_LE(store->memoryInUse(), store->memoryBudget());
  // At most three of the ten chunks may stay in memory, so at least seven chunks and 123 bytes
  // must spill; the bound of six leaves room to spare.
  EXPECT_GT(store->bytesSpilled(), 6 * ContentStore::kChunkBytes);
  ASSERT_EQ(MakeContent(store, "small", 5, &b), S_OK);  // goes to the file too
  std::string back;
  ASSERT_EQ(ReadWholeContent(a, big.size(), &back), S_OK);
  EXPECT_EQ(back, big);
  EXPECT_EQ(a->crc32(), Crc(big));
  ASSERT_EQ(ReadWholeContent(b, 5, &back), S_OK);
  EXPECT_EQ(back, "small");
  // The limit is inclusive: the read above passed with exactly big.size(), and one byte less is
  // refused.
  EXPECT_EQ(ReadWholeContent(a, big.size() - 1, &back), E_PART_TOO_LARGE);
  {
    // Short reads (a parser's few KiB) across spilled chunks, and seeks
    // back into the chunk just read and into an earlier one.
    ContentReader reader(a);
    std::string pieces;
    char piece[4000];
    size_t got = 0;
    // A read that returns less than the buffer size marks the end. If the length were a multiple
    // of 4000, one more read would return 0 and end the loop.
    do {
      ASSERT_EQ(reader.Read(piece, sizeof piece, &got), S_OK);
      pieces.append(piece, got);
    } while (got == sizeof piece);
    EXPECT_EQ(pieces, big);
    // The first position leaves 50 bytes of the 100 asked for, the second starts seven bytes
    // before a chunk boundary and so crosses it, and the third goes back to the first chunk.
    // substr clips at the end just as Read does.
    for (uint64_t at : {big.size() - 50, 5 * ContentStore::kChunkBytes - 7, uint64_t{3}}) {
      ASSERT_EQ(reader.Seek(at), S_OK);
      ASSERT_EQ(reader.Read(piece, 100, &got), S_OK);
      EXPECT_EQ(std::string(piece, got), big.substr(at, 100)) << at;
    }
  }
  a.reset();
  b.reset();
  EXPECT_EQ(store->memoryInUse(), 0u);  // released content gives its budget back
}

// Discarded pieces leave slots that later ones reuse, without touching the
// pieces still held; a piece larger than a slot never takes one.
TEST(ContentStore, LaterPiecesReuseTheSlotsOfDiscardedOnes) {
  ContentStore store(0);
  const std::string full = Pattern(ContentStore::kChunkBytes), large = Pattern(ContentStore::kChunkBytes + 1);
  uint64_t first, held, big, second, third;
  ASSERT_EQ(store.Spill("first", 5, &first), S_OK);
  ASSERT_EQ(store.Spill(full.data(), full.size(), &held), S_OK);
  ASSERT_EQ(store.Spill(large.data(), large.size(), &big), S_OK);
  store.DiscardSpilled(first, 5);
  store.DiscardSpilled(big, large.size());
  ASSERT_EQ(store.Spill("second", 6, &second), S_OK);
  EXPECT_EQ(second, first);
  // "second" has taken the one free slot again, so the space left by the large piece is the only
  // discarded space that could wrongly be offered here.
  ASSERT_EQ(store.Spill("third", 5, &third), S_OK);
  EXPECT_NE(third, big) << "the larger piece's space is not a slot";
  EXPECT_NE(third, held);
  std::string back(6, '\0');
  ASSERT_EQ(store.ReadSpilled(second, &back[0], 6), S_OK);
  EXPECT_EQ(back, "second");
  back.assign(full.size(), '\0');
  ASSERT_EQ(store.ReadSpilled(held, &back[0], back.size()), S_OK);
  EXPECT_EQ(back, full);
  // Discarding does not lower the count, and a reused slot counts again.
  EXPECT_EQ(store.bytesSpilled(), 5 + full.size() + large.size() + 6 + 5) << "every byte given counts";
}

TEST(PartContent, ReaderSeeksInPlainAndDeflatedContent) {
  auto store = std::make_shared<ContentStore>(1 << 20);
  std::string plain = Pattern(200000);
  ContentPtr contents[2];
  ASSERT_EQ(MakeContent(store, plain.data(), plain.size(), &contents[0]), S_OK);
  contents[1] = Deflated(store, RawDeflate(plain, 6), plain.size(), Crc(plain));
  for (const ContentPtr& c : contents) {
    ContentReader reader(c);
    char buf[100];
    size_t got = 0;
    // The positions go back as well as forward, which deflated data cannot follow by simply
    // inflating further. At 199950 just 50 bytes remain.
    for (uint64_t at : {150000u, 10u, 199950u, 0u}) {
      ASSERT_EQ(reader.Seek(at), S_OK);
      ASSERT_EQ(reader.Read(buf, sizeof buf, &got), S_OK);
      size_t expect = std::min<size_t>(sizeof buf, plain.size() - at);
      ASSERT_EQ(got, expect) << at;
      EXPECT_EQ(std::string(buf, got), plain.substr(at, got)) << at;
    }
    // A seek past the end is accepted; the read after it reports success with no bytes.
    ASSERT_EQ(reader.Seek(plain.size() + 10), S_OK);
    ASSERT_EQ(reader.Read(buf, sizeof buf, &got), S_OK);
    EXPECT_EQ(got, 0u);
  }
}

TEST(PartContent, DeflatedContentIsCheckedWhenRead) {
  auto store = std::make_shared<ContentStore>(1 << 20);
  std::string plain = Pattern(5000);
  std::string raw = RawDeflate(plain, 6);
  std::string corrupt = raw;
  corrupt[corrupt.size() / 2] ^= 0x55;
  struct Case {
    const char* what;
    std::string raw;
    uint64_t size;
    uint32_t crc;
  } cases[] = {
      {"wrong CRC", raw, plain.size(), Crc(plain) ^ 1},
      {"size recorded too small", raw, plain.size() - 1, Crc(plain)},
      {"size recorded too large", raw, plain.size() + 1, Crc(plain)},
      {"truncated stream", raw.substr(0, raw.size() / 2), plain.size(), Crc(plain)},
      {"corrupt stream", corrupt, plain.size(), Crc(plain)},
  };
  // The limit is far above 5000 bytes, so it cannot be the reason for a refusal.
  for (const Case& c : cases) {
    std::string back;
    EXPECT_EQ(ReadWholeContent(Deflated(store, c.raw, c.size, c.crc), 1 << 20, &back), E_BAD_CONTENT)
        << c.what;
  }
  std::string back;
  // The unchanged stream with its true size and CRC must pass, which ties the failures above to
  // the one thing altered in each case.
  ASSERT_EQ(ReadWholeContent(Deflated(store, raw, plain.size(), Crc(plain)), 1 << 20, &back), S_OK);
  EXPECT_EQ(back, plain);
}

}  // namespace
}  // namespace xpshost
