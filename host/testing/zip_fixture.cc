/*
 * Builds small XPS packages as lists of zip items, writes them with libzip and can then alter
 * single records or bytes of the finished file. MinimalXps makes a list, ImagePerPageXps extends
 * one, PutItem and DropItem edit it, and WriteZip turns it into a file, for which ScratchDir can
 * give a folder. DamageItem works on that file afterwards and patches its bytes directly, so that
 * the records can disagree with the data. WriteZip, ScratchDir, DropItem, WriteFile and DamageItem
 * report failure by throwing std::runtime_error.
 */
#include <zlib.h>
#include "host/testing/zip_fixture.h"

#include <dirent.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace xpshost {
namespace testing {

void WriteZip(const std::string& path, const std::vector<ZipItem>& items) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!z) throw std::runtime_error("zip_open " + path);
  for (const ZipItem& item : items) {
    // The source points into item.data without copying it (the final 0 leaves ownership here), and
    // libzip reads the bytes only in zip_close. The items must stay alive and unchanged until
    // then.
    zip_source_t* src = zip_source_buffer(z, item.data.data(), item.data.size(), 0);
    zip_int64_t index = zip_file_add(z, item.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (!src || index < 0) throw std::runtime_error("zip_file_add " + item.name);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index),
                             item.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  // Compressing and writing happen here, so an error such as a full disk shows up only at this
  // call.
  if (zip_close(z) != 0) throw std::runtime_error("zip_close " + path);
}

// The first call makes one root folder for the process, and each call makes a numbered folder in
// it: root/1, then root/2. The counter has no lock, so calls must not overlap.
std::string ScratchDir() {
  static std::string root;
  static int counter = 0;
  if (root.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X in place, so it
    // needs a writable string.
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/xpshost-test-XXXXXX";
    if (!mkdtemp(&t[0])) throw std::runtime_error("mkdtemp");
    root = t;
    // root was constructed before this handler is registered, so at exit the handler runs before
    // root is destroyed and can still read it.
    std::atexit([] { std::system(("rm -rf '" + root + "'").c_str()); });
  }
  std::string dir = root + "/" + std::to_string(++counter);
  if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0) throw std::runtime_error("mkdir");
  return dir;
}

// The number moves one corner of the triangle, so pages differ in their markup: page 1 draws to x
// = 30, page 3 to x = 50.
std::string PageMarkup(int number) {
  return "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" "
         "Height=\"1056\" xml:lang=\"en-US\"><Path Fill=\"#FF000000\" Data=\"M 10,10 L " +
         std::to_string(20 + number * 10) + ",10 L 20,40 Z\"/></FixedPage>";
}

std::vector<ZipItem> MinimalXps(int pages) {
  std::vector<ZipItem> items;
  // Types are given by extension alone: a part added later with one of these extensions needs no
  // entry of its own, while another extension does.
  items.push_back({"[Content_Types].xml",
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                   "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                   "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                   "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
                   "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
                   "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
                   "<Default Extension=\"xml\" ContentType=\"application/vnd.ms-printing.printticket+xml\"/>"
                   "<Default Extension=\"ttf\" ContentType=\"application/vnd.ms-opentype\"/>"
                   "<Default Extension=\"odttf\" ContentType=\"application/vnd.ms-package.obfuscated-opentype\"/>"
                   "<Default Extension=\"png\" ContentType=\"image/png\"/>"
                   "<Default Extension=\"icc\" ContentType=\"application/vnd.ms-color.iccprofile\"/>"
                   "<Default Extension=\"dict\" ContentType=\"application/vnd.ms-package.xps-resourcedictionary+xml\"/>"
                   "</Types>"});
  items.push_back({"_rels/.rels",
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"R1\" Type=\"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation\" "
                   "Target=\"/FixedDocumentSequence.fdseq\"/></Relationships>"});
  items.push_back({"FixedDocumentSequence.fdseq",
                   "<FixedDocumentSequence xmlns=\"http://schemas.microsoft.com/xps/2005/06\">"
                   "<DocumentReference Source=\"Documents/1/FixedDocument.fdoc\"/></FixedDocumentSequence>"});
  // Sources are relative to the document's folder, so Pages/2.fpage means the item
  // Documents/1/Pages/2.fpage added below.
  std::string doc = "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";
  for (int i = 1; i <= pages; ++i) doc += "<PageContent Source=\"Pages/" + std::to_string(i) + ".fpage\"/>";
  doc += "</FixedDocument>";
  items.push_back({"Documents/1/FixedDocument.fdoc", doc});
  for (int i = 1; i <= pages; ++i)
    items.push_back({"Documents/1/Pages/" + std::to_string(i) + ".fpage", PageMarkup(i)});
  return items;
}

std::vector<ZipItem> ImagePerPageXps(int pages, size_t imageBytes) {
  std::vector<ZipItem> items = MinimalXps(pages);
  for (int i = 1; i <= pages; ++i) {
    std::string image = "/Resources/" + std::to_string(i) + ".png";
    // A package ties relationships to a part by place and name: the _rels folder beside the page,
    // and the page's file name with .rels added.
    items.push_back({"Documents/1/Pages/_rels/" + std::to_string(i) + ".fpage.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"i\" Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" "
                     "Target=\"" + image + "\"/></Relationships>"});
    // Targets start with a slash but item names do not, so /Resources/1.png becomes
    // Resources/1.png. The content is one repeated letter, not a real PNG: b for page 1, a for
    // page 26, b again for page 27.
    items.push_back({image.substr(1), std::string(imageBytes, static_cast<char>('a' + i % 26)), true});
  }
  return items;
}

// Changes only the data of the first match, which keeps its place in the list and its store flag.
// A new item goes to the end and is deflated.
void PutItem(std::vector<ZipItem>* items, const std::string& name, const std::string& data) {
  for (ZipItem& item : *items) {
    if (item.name == name) {
      item.data = data;
      return;
    }
  }
  items->push_back({name, data});
}

void DropItem(std::vector<ZipItem>* items, const std::string& name) {
  for (auto it = items->begin(); it != items->end(); ++it) {
    if (it->name == name) {
      // The erase invalidates the iterator, so the loop must not go on after it.
      items->erase(it);
      return;
    }
  }
  throw std::runtime_error("no item " + name);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  // readdir promises no order; sorting gives tests a stable list to compare.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  if (!f) throw std::runtime_error("write " + path);
}

std::string RawDeflate(const std::string& plain, int level) {
  z_stream z{};
  // Negative window bits ask zlib for bare deflate data, without header or checksum.
  deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The bound covers the whole input, so one Z_FINISH call has room to complete; the string is
  // then cut to the bytes produced.
  std::string out(deflateBound(&z, plain.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

namespace {

// Reads a little-endian number from its highest byte down: the bytes 34 12 (hex) give 0x12, then
// 0x1234. The unsigned char cast keeps bytes from 0x80 up from being sign-extended.
uint32_t Le(const std::string& b, size_t at, int bytes) {
  if (at + bytes > b.size()) throw std::runtime_error("zip record out of range");
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Overwrites in place, lowest byte first, so the length stays the same and the offsets recorded in
// the zip remain valid.
void PutLe32(std::string* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<char>(v >> (8 * i));
}

}  // namespace

// Patches a copy in memory and writes it back once the item is done, so an exception before
// WriteFile leaves the file as it was.
void DamageItem(const std::string& path, const std::string& name, const ItemDamage& damage) {
  std::string b = ReadFile(path);
  // The end record closes the archive, hence the search from the back. It holds the number of
  // entries at offset 10 and the start of the directory at 16.
  size_t end = b.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) throw std::runtime_error("no end of central directory in " + path);
  size_t at = Le(b, end + 16, 4);
  for (uint32_t n = Le(b, end + 10, 2); n > 0; --n) {
    if (Le(b, at, 4) != 0x02014b50) throw std::runtime_error("bad central directory in " + path);
    size_t nameLength = Le(b, at + 28, 2);
    // An entry is 46 fixed bytes, then name, extra field and comment: with a 10-byte name and
    // nothing else, the next entry starts 56 bytes on.
    size_t next = at + 46 + nameLength + Le(b, at + 30, 2) + Le(b, at + 32, 2);
    if (b.compare(at + 46, nameLength, name) == 0 && nameLength == name.size()) {
      size_t local = Le(b, at + 42, 4);
      if (damage.crc) {
        // The directory and the local header get the same value, so a reader sees it whichever of
        // the two it uses.
        PutLe32(&b, at + 16, *damage.crc);
        PutLe32(&b, local + 14, *damage.crc);
      }
      if (damage.size) {
        PutLe32(&b, at + 24, *damage.size);
        PutLe32(&b, local + 22, *damage.size);
      }
      if (damage.flipByte) {
        // The lengths come from the local header itself, as its extra field can differ in size
        // from the one in the directory.
        size_t data = local + 30 + Le(b, local + 26, 2) + Le(b, local + 28, 2);
        long long stored = Le(b, at + 20, 4);
        // With 100 stored bytes, -1 becomes 99 (the last byte) and -100 becomes 0, while 100 and
        // -101 are refused.
        long long byte = *damage.flipByte < 0 ? stored + *damage.flipByte : *damage.flipByte;
        if (byte < 0 || byte >= stored) throw std::runtime_error("byte beyond the data of " + name);
        b[data + byte] = static_cast<char>(b[data + byte] ^ 0x55);
      }
      WriteFile(path, b);
      return;
    }
    at = next;
  }
  throw std::runtime_error("no item " + name + " in " + path);
}

}  // namespace testing

}  // namespace xpshost
