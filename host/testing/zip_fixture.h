// Test fixtures: small XPS packages written with libzip, and scratch paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xpshost {
namespace testing {

struct ZipItem {
  std::string name;  // zip item name ("Documents/1/Pages/1.fpage")
  std::string data;
  bool store = false;  // stored instead of deflated
};

// Writes `items` (in order) as a zip file at `path`; aborts the test run on failure.
void WriteZip(const std::string& path, const std::vector<ZipItem>& items);

// A fresh empty folder for one test, removed at process exit.
std::string ScratchDir();

// Markup of a small page that shows its number.
std::string PageMarkup(int number);

// The items of a valid XPS package: one document with `pages` pages
// ("Documents/1/Pages/N.fpage"), no tickets, no resources.
std::vector<ZipItem> MinimalXps(int pages);

// MinimalXps(pages) where page N requires an image of its own,
// "Resources/N.png", of `imageBytes` bytes (stored, not deflated).
std::vector<ZipItem> ImagePerPageXps(int pages, size_t imageBytes);

// Replaces (or adds) the item `name`.
void PutItem(std::vector<ZipItem>* items, const std::string& name, const std::string& data);
// Removes the item `name` (which must exist).
void DropItem(std::vector<ZipItem>* items, const std::string& name);

// Bytes of the file at `path`.
// Raw deflate data (no zlib header) of `plain` at compression `level`, as
// zip items store it.
std::string RawDeflate(const std::string& plain, int level);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
// The names of the entries in the folder `dir` but "." and "..", sorted;
// none when it cannot be read.
std::vector<std::string> FilesIn(const std::string& dir);

// Damage to one item of a zip file, as a faulty or hostile producer leaves
// it: what the local header and the central directory record (CRC-32,
// uncompressed size) and the item's data bytes. Unset fields are kept.
struct ItemDamage {
  std::optional<uint32_t> crc;
  std::optional<uint32_t> size;
  // This byte of the stored data, counted from its end when negative, is
  // XORed with 0x55.
  std::optional<long long> flipByte;
};
// Applies `damage` to the item `name` of the zip file at `path` (one written
// by WriteZip); aborts the test run when there is no such item.
void DamageItem(const std::string& path, const std::string& name, const ItemDamage& damage);

}  // namespace testing
}  // namespace xpshost
