/*
 * Writes archives to a scratch directory with ZipWriter and reads them back with libzip, an
 * independent reader. One test takes plain, already deflated, empty and large content through the
 * different ways AddItem writes an item; the other adds enough items to need zip64 records and a
 * spilled directory. Both close the file after Finish and before libzip opens it.
 */
#include "host/package/zip_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include "host/testing/zip_fixture.h"

namespace xpshost {
namespace {

using testing::RawDeflate;

// Gives a marker text instead of failing, so that a comparison with the expected content shows
// what went wrong. Reading to the end also lets libzip compare the CRC.
std::string ReadItem(zip_t* z, const char* name) {
  zip_file_t* f = zip_fopen(z, name, 0);
  if (!f) return "<missing>";
  std::string out;
  char buf[4096];
  zip_int64_t n;
  while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  int failed = n < 0;
  zip_fclose(f);
  return failed ? "<read error>" : out;
}

TEST(ZipWriter, ItemsReadBackWithLibzipWhateverTheirEncoding) {
  auto store = std::make_shared<ContentStore>(1 << 20);
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  ContentPtr plain;
  ASSERT_EQ(MakeContent(store, text.data(), text.size(), &plain), S_OK);
  ContentBuilder b(store);
  std::string raw = RawDeflate(text, 9);
  ASSERT_EQ(b.Append(raw.data(), raw.size()), S_OK);
  ContentPtr deflated;
  uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  ASSERT_EQ(b.FinishDeflated(text.size(), crc, &deflated), S_OK);
  ContentPtr empty;
  ASSERT_EQ(MakeContent(store, nullptr, 0, &empty), S_OK);
  // Beyond the size deflated whole, content is deflated as it is read.
  std::string large;
  while (large.size() <= ZipWriter::kWholeDeflateBytes) large += text;
  // One text is 208,890 bytes, so large ends up as 41 copies: 8,564,490 bytes, just over the
  // 8,388,608 that are deflated whole.
  ContentPtr largePlain;
  ASSERT_EQ(MakeContent(store, large.data(), large.size(), &largePlain), S_OK);

  std::string path = testing::ScratchDir() + "/items.zip";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ZipWriter w(fd, store);
  ASSERT_EQ(w.AddItem("plain-stored", plain, 0), S_OK);
  ASSERT_EQ(w.AddItem("plain-deflated", plain, 6), S_OK);
  ASSERT_EQ(w.AddItem("deflate-copied", deflated, 6), S_OK);
  ASSERT_EQ(w.AddItem("deflate-stored", deflated, 0), S_OK);
  ASSERT_EQ(w.AddItem("dir/empty", empty, 6), S_OK);
  ASSERT_EQ(w.AddItem("large-deflated", largePlain, 1), S_OK);
  // Refused before anything is written, so the archive still holds six items and stays consistent.
  EXPECT_EQ(w.AddItem("level-10", plain, 10), E_INVALIDARG);
  ASSERT_EQ(w.Finish(), S_OK);
  EXPECT_EQ(w.AddItem("late", plain, 0), E_UNEXPECTED);
  close(fd);

  int error = 0;
  // ZIP_CHECKCONS makes libzip compare the local headers with the directory, which covers the
  // header patched for the large item.
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(z, nullptr) << error;
  EXPECT_EQ(zip_get_num_entries(z, 0), 6);
  for (const char* name : {"plain-stored", "plain-deflated", "deflate-copied", "deflate-stored"})
    EXPECT_EQ(ReadItem(z, name), text) << name;
  EXPECT_EQ(ReadItem(z, "dir/empty"), "");
  EXPECT_TRUE(ReadItem(z, "large-deflated") == large);
  zip_stat_t st;
  ASSERT_EQ(zip_stat(z, "deflate-copied", 0, &st), 0);
  EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
  EXPECT_EQ(st.comp_size, raw.size());  // the stream was copied, not made again
  ASSERT_EQ(zip_stat(z, "deflate-stored", 0, &st), 0);
  EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
  zip_discard(z);
}

TEST(ZipWriter, ManyItemsNeedZip64RecordsAndTheirDirectoryWaitsOnDisk) {
  auto store = std::make_shared<ContentStore>(1 << 20);
  ContentPtr small;
  ASSERT_EQ(MakeContent(store, "x", 1, &small), S_OK);
  std::string path = testing::ScratchDir() + "/many.zip";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ZipWriter w(fd, store);
  // The records take 46 bytes each plus 408,890 bytes of names in total. The names outweigh the
  // last block, which stays in memory until Finish, so the spilled bytes still reach 70,000 * 46.
  const int kItems = 70000;  // more than a 16-bit count holds
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(w.AddItem("i" + std::to_string(i), small, 0), S_OK);
  // The central directory waited in the spill file, not in memory.
  EXPECT_GE(store->bytesSpilled(), static_cast<uint64_t>(kItems) * 46);
  ASSERT_EQ(w.Finish(), S_OK);
  close(fd);
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(z, nullptr) << error;
  EXPECT_EQ(zip_get_num_entries(z, 0), kItems);
  // The last item lies beyond the 65,535 that the short end record can state.
  EXPECT_EQ(ReadItem(z, "i69999"), "x");
  zip_discard(z);
}

}  // namespace
}  // namespace xpshost
