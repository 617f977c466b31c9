/*
 * Opens an XPS package stored as a zip archive, checks its whole structure up front and then hands
 * out pages and part content on request. Open first runs Index, which turns zip items into a
 * sorted table of parts, and then ReadStructure, which walks from the package relationships to the
 * sequence, its documents, their pages and the resources these need. A part's id is its position
 * in the sorted table, so no id may be taken before Index has sorted it. Names share one string
 * and pages are small records of ids, from which Page builds a full entry when asked. The first
 * failure ends the walk and leaves a part name and a sentence in the PackageFault.
 */
#include "host/package/package_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>

#include <algorithm>
#include <cstring>

#include "host/package/markup_scan.h"
#include "host/package/package_xml.h"
#include "host/package/part_name.h"

namespace xpshost {
namespace {

// Has no leading slash, unlike the names of ordinary parts, so as a key in Index's map of
// interleaved parts it stays apart from them.
constexpr char kContentTypesItem[] = "[Content_Types].xml";
// Remote resource dictionaries may require further resources; deeper chains
// than this are refused as a loop.
constexpr int kMaxDictionaryDepth = 8;

// Open turns each failure of Index or ReadStructure into this code, even when the fault text says
// that a part is missing.
constexpr HRESULT E_PACKAGE = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
// Returned when the package file itself does not exist, and by ReadPart when the asked part is not
// in the table.
constexpr HRESULT E_MISSING_PART = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// Returns false in every case, so that a bool method can report and leave in one statement.
// Methods that return an HRESULT ignore the result and return their own code.
bool Fail(PackageFault* fault, std::string part, std::string what) {
  fault->part = std::move(part);
  fault->fault = std::move(what);
  return false;
}

// Interleaved pieces: "Documents/1/Pages/1.fpage/[3].last.piece" is piece 3,
// the last, of "Documents/1/Pages/1.fpage" (any ASCII case). Read by hand in
// one pass from the end: an item name may be as long as the zip format
// allows, and is not trusted.
struct PieceName {
  // A view into the string given to ParsePiece, so it must not outlive that string.
  std::string_view part;  // the item name before "/[n]..."
  uint64_t index = 0;     // kBadPieceNumber when it has too many digits
  bool last = false;
};
// Cannot clash with a real number: ParsePiece accepts nothing above 4294967289.
constexpr uint64_t kBadPieceNumber = UINT64_MAX;

// Folds only s, so the suffix must be given in lower case.
bool EndsWithIgnoringCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  std::string_view tail = s.substr(s.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// Strips the name from the right: ".piece", an optional ".last", "]", the digits, "[" and "/".
// "a/[12].last.piece" gives part "a", index 12 and last set. On false, *piece may be half written
// and must not be used.
bool ParsePiece(std::string_view item, PieceName* piece) {
  if (!EndsWithIgnoringCase(item, ".piece")) return false;
  item.remove_suffix(6);
  piece->last = EndsWithIgnoringCase(item, ".last");
  if (piece->last) item.remove_suffix(5);
  if (item.empty() || item.back() != ']') return false;
  item.remove_suffix(1);
  size_t digits = 0;
  while (digits < item.size() && item[item.size() - 1 - digits] >= '0' &&
         item[item.size() - 1 - digits] <= '9')
    ++digits;
  // Leaves room for both "[" and "/", so the two back() calls below cannot meet an empty view.
  // "[3].piece" stops here, with one digit in two characters; "/[3].piece" gets through and is
  // refused further down for its empty part name.
  if (digits == 0 || digits + 2 > item.size()) return false;
  std::string_view number = item.substr(item.size() - digits);
  item.remove_suffix(digits);
  if (item.back() != '[') return false;
  item.remove_suffix(1);
  if (item.back() != '/') return false;
  item.remove_suffix(1);
  if (item.empty()) return false;
  piece->part = item;
  piece->index = 0;
  for (char c : number) {
    // Tested before the multiplication, so a very long number cannot overflow. The limit is
    // 429496728: 4294967289 is accepted, while 4294967290 has 429496729 before its last digit and
    // is marked bad. The result is still true, which lets Index refuse the package instead of
    // taking the item for an ordinary part.
    if (piece->index > (UINT32_MAX - 9) / 10) {
      piece->index = kBadPieceNumber;
      break;
    }
    piece->index = piece->index * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// Orders part names as PartNameKey does, without making the keys.
int CompareKeys(std::string_view a, std::string_view b) {
  // Index sorts with this order and PartId searches with it, so both must keep using the same
  // function. Bytes compare as unsigned, which puts non-ASCII bytes after ASCII ones, and a name
  // sorts before any longer name that it begins.
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) { return CompareKeys(a, b) == 0; }

// The zip items of one interleaved part.
struct PieceSet {
  // The map's order gives the content order, whatever order the pieces have in the archive.
  std::map<uint64_t, uint32_t> pieces;  // piece number -> zip index
  std::vector<uint64_t> lasts;          // numbers of the pieces marked last
};

// The zip indices of a whole set of pieces, in order; false, with *why
// saying which piece is wrong, when one is missing, beyond the last, or the
// last piece is not marked once.
bool AssemblePieces(const PieceSet& set, std::vector<uint32_t>* zips, std::string* why) {
  auto piece = [](uint64_t n) { return "[" + std::to_string(n) + "]"; };
  // A set is never empty here, because Index adds a piece as soon as it creates the set; rbegin()
  // depends on that.
  if (set.lasts.empty()) {
    *why = "interleaved pieces without a last piece (\"" + piece(set.pieces.rbegin()->first) +
           ".last.piece\"): the part is incomplete";
    return false;
  }
  if (set.lasts.size() > 1) {
    *why = "interleaved pieces with two last pieces, " + piece(set.lasts[0]) + " and " + piece(set.lasts[1]);
    return false;
  }
  uint64_t last = set.lasts[0];
  if (set.pieces.rbegin()->first > last) {
    *why = "interleaved piece " + piece(set.pieces.rbegin()->first) + " comes after the last piece " + piece(last);
    return false;
  }
  // Counts up from 0 to the first gap. Pieces 0, 1 and 3 with last piece 3 stop at 2, which is not
  // 4, so piece 2 is reported missing. Pieces 0 to 3 reach 4 and pass.
  uint64_t expected = 0;
  for (const auto& p : set.pieces) {
    if (p.first != expected) break;
    ++expected;
  }
  if (expected != last + 1) {
    *why = "interleaved piece " + piece(expected) + " is missing (the last piece is " + piece(last) + ")";
    return false;
  }
  zips->clear();
  zips->reserve(set.pieces.size());
  for (const auto& p : set.pieces) zips->push_back(p.second);
  return true;
}

// Why content could not be kept in the job's store.
std::string StoreFailure(HRESULT hr) {
  if (hr == E_OUTOFMEMORY) return "cannot be stored: out of memory";
  if (hr == STG_E_MEDIUMFULL) return "cannot be stored: the disk of the temporary files is full";
  return "cannot be stored: the job's temporary file cannot be written";
}

// The roles a part plays in the job.
enum Role : uint8_t {
  // Each role is a bit of its own, since one part may hold several, such as a resource that is
  // also a PrintTicket.
  kSequenceRole = 1,
  kDocumentRole = 2,
  kPageRole = 4,
  kTicketRole = 8,
  kResourceRole = 16,
  kThumbnailRole = 32,
  kLinkedRole = 64,  // the target of some relationship: no role of its own
};
// Roles that exclude all others except the linked mark, and that a part may take only once; Claim
// enforces this.
constexpr uint8_t kStructureRoles = kSequenceRole | kDocumentRole | kPageRole;

// With several bits set only the first match is named, structure roles before the rest. The
// thumbnail is the fallback, so the linked mark must be removed before a part's roles are passed
// in.
std::string RoleName(uint8_t roles) {
  if (roles & kSequenceRole) return "the FixedDocumentSequence";
  if (roles & kDocumentRole) return "a FixedDocument";
  if (roles & kPageRole) return "a page";
  if (roles & kTicketRole) return "a PrintTicket";
  if (roles & kResourceRole) return "a required resource";
  return "the package thumbnail";
}

// zip_open reports a bare code and leaves no archive to ask for a message, so an error object is
// made for the code. The text is copied before zip_error_fini, because it belongs to that object.
std::string ZipErrorText(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

}  // namespace

std::string PackageFault::Describe() const { return part.empty() ? fault : part + ": " + fault; }

// Open also drops its half-built reader here when it fails, and then zip_ may be null. Discarding
// closes the archive without writing anything back.
XpsPackageReader::~XpsPackageReader() {
  if (zip_) zip_discard(zip_);
}

// *out stays empty unless everything succeeds. Until then the local unique_ptr owns the reader, so
// each early return also closes the archive.
HRESULT XpsPackageReader::Open(const std::string& path, std::unique_ptr<XpsPackageReader>* out,
                               PackageFault* fault) {
  out->reset();
  std::unique_ptr<XpsPackageReader> reader(new XpsPackageReader());
  reader->path_ = path;
  // Whether the file is there and readable is asked first: libzip also says
  // "no such file" for a zip directory that points past the end of the file.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because building the message may change errno.
    int e = errno;
    Fail(fault, path, e == ENOENT ? std::string("no such file") : "cannot be opened: " + std::string(std::strerror(e)));
    return e == ENOENT ? E_MISSING_PART : E_ACCESSDENIED;
  }
  struct stat st;
  // Opening a folder for reading can succeed, so the kind of file needs a check of its own.
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  if (!regular) {
    Fail(fault, path, "not a file (a folder or a device)");
    return E_PACKAGE;
  }
  int error = 0;
  // ZIP_CHECKCONS makes libzip run extra consistency checks on the archive, so a mismatch is
  // refused here and not met halfway through a job.
  reader->zip_ = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!reader->zip_) {
    std::string what;
    switch (error) {
      case ZIP_ER_NOENT:
        what = "damaged zip archive: its directory points outside the file (truncated or inconsistent)";
        break;
      case ZIP_ER_NOZIP: what = "not a zip archive (no zip directory found: not a package, or truncated)"; break;
      case ZIP_ER_INCONS: what = "damaged zip archive (truncated or inconsistent): " + ZipErrorText(error); break;
      default: what = "cannot open the zip archive: " + ZipErrorText(error); break;
    }
    Fail(fault, path, what);
    return E_PACKAGE;
  }
  // Index must come first: ReadStructure finds parts through the sorted table and asks for their
  // content types, and Index prepares both.
  if (!reader->Index(fault) || !reader->ReadStructure(fault)) return E_PACKAGE;
  *out = std::move(reader);
  return S_OK;
}

// The meaning of zip depends on pieces. For 1 it is the zip index itself; for more it is the
// position of the first piece in pieceIndices_.
bool XpsPackageReader::AddItem(const std::string& name, uint32_t zip, uint32_t pieces,
                               PackageFault* fault) {
  // Keeps name offsets and lengths below kNoPart, so the casts to 32 bits lose nothing.
  if (names_.size() + name.size() >= kNoPart) return Fail(fault, name, "too many part names");
  items_.push_back(Item{static_cast<uint32_t>(names_.size()), static_cast<uint32_t>(name.size()),
                        zip, pieces});
  names_ += name;
  return true;
}

// The view points into names_, which RefOf may reallocate, so copy the name before any call that
// can reach RefOf. The id must be below items_.size().
std::string_view XpsPackageReader::NameOf(uint32_t id) const {
  const Item& item = items_[id];
  return std::string_view(names_).substr(item.nameOffset, item.nameLength);
}

bool XpsPackageReader::Index(PackageFault* fault) {
  zip_int64_t count = zip_get_num_entries(zip_, 0);
  // Part ids, zip indices and name offsets are 32-bit.
  if (count > 0 && static_cast<uint64_t>(count) >= kNoPart / 2)
    return Fail(fault, path_, "too many zip items");
  // Interleaved parts by normalised part name; the content types, which may
  // be interleaved too, under their item name.
  std::map<std::string, PieceSet> pieced;
  std::vector<uint32_t> types;  // the zip items of the content types
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(zip_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!raw) continue;
    std::string_view itemName = raw;
    if (itemName.empty() || itemName.back() == '/') continue;  // folders
    uint32_t zipIndex = static_cast<uint32_t>(i);
    if (EqualsIgnoringCase(itemName, kContentTypesItem)) {
      if (!types.empty()) return Fail(fault, kContentTypesItem, "appears twice in the package");
      types.push_back(zipIndex);
      continue;
    }
    std::string name, why;
    PieceName piece;
    if (ParsePiece(itemName, &piece)) {
      if (EqualsIgnoringCase(piece.part, kContentTypesItem))
        name = kContentTypesItem;
      else if (!NormalizePartName("/" + std::string(piece.part), &name, &why))
        continue;
      if (piece.index == kBadPieceNumber)
        return Fail(fault, name, "a piece number is out of range (zip item \"" + std::string(itemName) + "\")");
      PieceSet& set = pieced[name];
      // emplace fails when the number is already there. Leading zeros do not count, so "[0]" and
      // "[00]" clash.
      if (!set.pieces.emplace(piece.index, zipIndex).second)
        return Fail(fault, name, "interleaved piece " + std::to_string(piece.index) + " appears twice");
      if (piece.last) set.lasts.push_back(piece.index);
      continue;
    }
    // Items whose names are not part names cannot be referenced: skip them.
    if (!NormalizePartName("/" + std::string(itemName), &name, &why)) continue;
    if (!AddItem(name, zipIndex, 1, fault)) return false;
  }
  // Sets can be judged only after the whole directory has been read, since the pieces of one part
  // may lie anywhere in the archive.
  for (auto& p : pieced) {
    std::vector<uint32_t> zips;
    std::string why;
    if (!AssemblePieces(p.second, &zips, &why)) return Fail(fault, p.first, why);
    if (p.first == kContentTypesItem) {
      if (!types.empty())
        return Fail(fault, kContentTypesItem, "appears twice in the package (whole and in interleaved pieces)");
      types = std::move(zips);
      continue;
    }
    uint32_t first = static_cast<uint32_t>(pieceIndices_.size());
    pieceIndices_.insert(pieceIndices_.end(), zips.begin(), zips.end());
    // A set of one piece is stored like a whole item, with its zip index, because readers decide
    // by pieces == 1. Three pieces with zip indices 7, 9 and 12, added when pieceIndices_ holds
    // four entries, become zip 4 and pieces 3.
    bool added = zips.size() == 1 ? AddItem(p.first, zips[0], 1, fault)
                                  : AddItem(p.first, first, static_cast<uint32_t>(zips.size()), fault);
    if (!added) return false;
  }
  if (types.empty()) return Fail(fault, kContentTypesItem, "missing: the file is not an XPS package");
  {
    std::string xml, why;
    ContentPtr content;
    auto store = std::make_shared<ContentStore>(kMaxStructureXml);
    // Read through ReadItem because the content types never enter items_, so ReadPart could not
    // find them.
    if (FAILED(ReadItem(kContentTypesItem, types.data(), types.size(), store, &content, fault))) return false;
    if (FAILED(ReadWholeContent(content, kMaxStructureXml, &xml)))
      return Fail(fault, kContentTypesItem,
                  "damaged data or too large (at most " + std::to_string(kMaxStructureXml) + " bytes)");
    if (!types_.Parse(xml, &why)) return Fail(fault, kContentTypesItem, why);
  }
  // Sorted by key for lookup; a key twice means two zip items name one part.
  std::stable_sort(items_.begin(), items_.end(), [this](const Item& a, const Item& b) {
    return CompareKeys(std::string_view(names_).substr(a.nameOffset, a.nameLength),
                       std::string_view(names_).substr(b.nameOffset, b.nameLength)) < 0;
  });
  // From here on a part's id is its position in items_, so the table must not be reordered or
  // extended. Equal keys are neighbours after the sort, which makes one pass enough to find
  // duplicates.
  for (size_t i = 1; i < items_.size(); ++i)
    if (CompareKeys(NameOf(static_cast<uint32_t>(i - 1)), NameOf(static_cast<uint32_t>(i))) == 0)
      return Fail(fault, std::string(NameOf(static_cast<uint32_t>(i))), "two zip items name this part");
  items_.shrink_to_fit();
  names_.shrink_to_fit();
  pieceIndices_.shrink_to_fit();
  return true;
}

// Gives the plain id when the name is spelled as in the table, and otherwise records an alias so
// that RefName returns the spelling the reference used. Aliases are numbered after the items: with
// 100 items the first alias is ref 100 and the next 101. A name not in the package gives kNoPart.
uint32_t XpsPackageReader::RefOf(const std::string& name) {
  uint32_t id = PartId(name);
  if (id == kNoPart || NameOf(id) == name) return id;
  // The alias must be recorded before the name is appended, because its offset is the present end
  // of names_.
  aliases_.push_back(Alias{static_cast<uint32_t>(names_.size()), static_cast<uint32_t>(name.size())});
  names_ += name;
  return static_cast<uint32_t>(items_.size() + aliases_.size() - 1);
}

// The reverse of RefOf. It does not accept kNoPart, so callers test for that first. The view is
// subject to the same limit as that of NameOf.
std::string_view XpsPackageReader::RefName(uint32_t ref) const {
  if (ref < items_.size()) return NameOf(ref);
  const Alias& alias = aliases_[ref - items_.size()];
  return std::string_view(names_).substr(alias.nameOffset, alias.nameLength);
}

// A binary search, valid only once Index has sorted items_.
uint32_t XpsPackageReader::PartId(std::string_view name) const {
  auto it = std::lower_bound(items_.begin(), items_.end(), name, [this](const Item& item, std::string_view n) {
    return CompareKeys(std::string_view(names_).substr(item.nameOffset, item.nameLength), n) < 0;
  });
  if (it == items_.end()) return kNoPart;
  uint32_t id = static_cast<uint32_t>(it - items_.begin());
  // lower_bound gives the first item that is not less than the name, which may be a different
  // part, so equality is checked separately.
  return CompareKeys(NameOf(id), name) == 0 ? id : kNoPart;
}

bool XpsPackageReader::Has(const std::string& name) const { return PartId(name) != kNoPart; }

// Runs before an item is opened. ReadItem relies on just two methods getting through, as it treats
// a single item either as a deflate stream to keep or as stored bytes.
bool XpsPackageReader::StatItem(const std::string& name, uint64_t index, zip_stat_t* st,
                                PackageFault* fault) {
  if (zip_stat_index(zip_, index, 0, st) != 0)
    return Fail(fault, name, "cannot be read: " + std::string(zip_strerror(zip_)));
  if (st->valid & ZIP_STAT_ENCRYPTION_METHOD && st->encryption_method != ZIP_EM_NONE)
    return Fail(fault, name, "is encrypted");
  if (st->comp_method != ZIP_CM_STORE && st->comp_method != ZIP_CM_DEFLATE)
    return Fail(fault, name, "uses compression method " + std::to_string(st->comp_method) +
                                 " (only stored and deflated items are allowed)");
  return true;
}

// Copies one item, or the pieces of one part in the order given, into a single content object. The
// compression result, if wanted, is Normal as soon as one piece is deflated. On failure *out is
// empty.
HRESULT XpsPackageReader::ReadItem(const std::string& name, const uint32_t* pieces, size_t count,
                                   const std::shared_ptr<ContentStore>& store, ContentPtr* out,
                                   PackageFault* fault, EXpsCompressionOptions* compression) {
  out->reset();
  if (compression) *compression = Compression_NotCompressed;
  ContentBuilder builder(store);
  bool raw = false;
  uint64_t plainSize = 0;
  uint32_t crc = 0;
  uint64_t expectCrcOf = 0;
  for (size_t p = 0; p < count; ++p) {
    uint64_t index = pieces[p];
    zip_stat_t st;
    if (!StatItem(name, index, &st, fault)) return E_PACKAGE;
    // A single deflated item keeps its deflate stream; pieces are inflated
    // (each piece is a deflate stream of its own).
    raw = count == 1 && st.comp_method == ZIP_CM_DEFLATE;
    if (raw) {
      plainSize = st.size;
      crc = st.crc;
    }
    // Overwritten by each piece, and therefore used below only when there is a single one.
    expectCrcOf = st.crc;
    if (compression && st.comp_method == ZIP_CM_DEFLATE) *compression = Compression_Normal;
    // A single stored item is read as it stands: its CRC-32 is checked once,
    // on the content built from it (below), not a second time by libzip.
    const bool asStored = raw || (count == 1 && st.comp_method == ZIP_CM_STORE);
    zip_file_t* f = zip_fopen_index(zip_, index, asStored ? ZIP_FL_COMPRESSED : 0);
    if (!f) {
      Fail(fault, name, "cannot be read: " + std::string(zip_strerror(zip_)));
      return E_PACKAGE;
    }
    uint64_t before = builder.size();
    char buffer[ContentStore::kChunkBytes];
    HRESULT hr = S_OK;
    for (;;) {
      zip_int64_t n = zip_fread(f, buffer, sizeof buffer);
      if (n < 0) {
        Fail(fault, name, "damaged data: " + std::string(zip_file_strerror(f)));
        hr = E_PACKAGE;
        break;
      }
      if (n == 0) break;
      hr = builder.Append(buffer, static_cast<size_t>(n));
      if (FAILED(hr)) {
        Fail(fault, name, StoreFailure(hr));
        break;
      }
    }
    zip_fclose(f);
    if (FAILED(hr)) return hr;
    // Counts only the bytes this piece added. What is expected depends on how it was read: an item
    // of 1000 bytes deflated to 300 must give 300 when its stream is kept, but 1000 when it is
    // inflated as one of several pieces.
    uint64_t got = builder.size() - before;
    if (got != (raw ? st.comp_size : st.size)) {
      Fail(fault, name, "damaged data: the item is shorter than recorded (truncated)");
      return E_PACKAGE;
    }
  }
  // A kept deflate stream has not been inflated here, so damage inside it has not been noticed
  // yet. Its plain size and CRC-32 are passed on with it.
  HRESULT hr = raw ? builder.FinishDeflated(plainSize, crc, out) : builder.Finish(out);
  if (FAILED(hr)) {
    Fail(fault, name, StoreFailure(hr));
    return hr;
  }
  // Needed only for a single stored item, which was opened with ZIP_FL_COMPRESSED and so skipped
  // libzip's own check. Several pieces are opened without that flag, and libzip checks each one as
  // it is read to its end.
  if (!raw && count == 1 && (*out)->crc32() != expectCrcOf) {
    Fail(fault, name, "damaged data: CRC error");
    out->reset();
    return E_PACKAGE;
  }
  return S_OK;
}

HRESULT XpsPackageReader::ReadPart(const std::string& name,
                                   const std::shared_ptr<ContentStore>& store, ContentPtr* out,
                                   PackageFault* fault, EXpsCompressionOptions* compression) {
  uint32_t id = PartId(name);
  if (id == kNoPart) {
    Fail(fault, name, "missing from the package");
    return E_MISSING_PART;
  }
  const Item& item = items_[id];
  // For a single item its own zip field serves as an array of one. Both tables stay unchanged once
  // Index is done, so the pointer holds during the read.
  const uint32_t* pieces = item.pieces == 1 ? &item.zip : pieceIndices_.data() + item.zip;
  return ReadItem(name, pieces, item.pieces, store, out, fault, compression);
}

// The index counts pages over the whole job, not within a document, and is not range checked.
// Content types and kinds are looked up anew on each call, since the record holds only refs.
PageEntry XpsPackageReader::Page(size_t index) const {
  const PageRecord& record = pages_[index];
  PageEntry page;
  page.name = RefName(record.name);
  if (record.ticket != kNoPart) page.ticket = RefName(record.ticket);
  page.wide = record.wide;
  page.resources.reserve(record.resources);
  for (uint32_t r = 0; r < record.resources; ++r) {
    ResourceEntry res;
    res.name = RefName(resourceIds_[record.firstResource + r]);
    res.contentType = types_.Lookup(res.name);
    res.kind = KindOfResource(res.contentType, res.name);
    page.resources.push_back(std::move(res));
  }
  return page;
}

// Uses capacity and not size, so that memory reserved but not filled is counted too.
size_t XpsPackageReader::IndexBytes() const {
  size_t bytes = names_.capacity() + items_.capacity() * sizeof(Item) +
                 pieceIndices_.capacity() * sizeof(uint32_t) + aliases_.capacity() * sizeof(Alias) + pages_.capacity() * sizeof(PageRecord) +
                 resourceIds_.capacity() * sizeof(uint32_t) +
                 structure_.documents.capacity() * sizeof(DocumentEntry);
  for (const DocumentEntry& d : structure_.documents) bytes += d.name.capacity() + d.ticket.capacity();
  return bytes;
}

// Turns a page number within the document into one within the job: with first_ at 10, element 2 is
// page 12. Each access builds a new entry, so keep the result instead of indexing repeatedly.
PageEntry PageList::operator[](size_t i) const { return reader_->Page(first_ + i); }

PageList::operator std::vector<PageEntry>() const {
  std::vector<PageEntry> pages;
  pages.reserve(count_);
  for (PageEntry page : *this) pages.push_back(std::move(page));
  return pages;
}

// When ReadPart fails it has already filled the fault, so only the failures of ReadWholeContent
// are worded here.
bool XpsPackageReader::ReadXml(const std::string& name, std::string* xml, PackageFault* fault) {
  auto store = std::make_shared<ContentStore>(kMaxStructureXml);
  ContentPtr content;
  if (FAILED(ReadPart(name, store, &content, fault))) return false;
  HRESULT hr = ReadWholeContent(content, kMaxStructureXml, xml);
  if (hr == E_PART_TOO_LARGE)
    return Fail(fault, name, "too large for a structure part (" + std::to_string(content->size()) +
                                 " bytes, at most " + std::to_string(kMaxStructureXml) + ")");
  if (FAILED(hr)) return Fail(fault, name, "damaged data (deflate stream or CRC error)");
  return true;
}

// A source without a relationships part is normal and gives an empty list with success. Targets
// that are external, unresolved or absent are not refused here; each caller decides which of them
// matter.
bool XpsPackageReader::ReadRelationships(const std::string& source, std::vector<Relationship>* out,
                                         PackageFault* fault) {
  out->clear();
  std::string relsName = RelationshipsPartName(source);
  if (!Has(relsName)) return true;
  std::string xml, why;
  if (!ReadXml(relsName, &xml, fault)) return false;
  if (!ParseRelationships(xml, source, out, &why)) return Fail(fault, relsName, why);
  // Whatever a relationship links is part of the package by intent (page
  // thumbnails, document structure, story fragments...), not left over.
  for (const Relationship& r : *out) {
    // The size test keeps the write inside roles_, which has entries only while ReadStructure is
    // running.
    uint32_t id = r.external || r.target.empty() ? kNoPart : PartId(r.target);
    if (id != kNoPart && id < roles_.size()) roles_[id] |= kLinkedRole;
  }
  return true;
}

// The first PrintTicket relationship decides and later ones are not looked at. Without one the
// result is true with an empty ticket, so callers must test the string.
bool XpsPackageReader::FindTicket(const std::string& source, const std::vector<Relationship>& rels,
                                  std::string* ticket, PackageFault* fault) {
  ticket->clear();
  for (const Relationship& r : rels) {
    if (KindOfRelationship(r.type) != RelationshipKind::PrintTicket) continue;
    std::string relsName = RelationshipsPartName(source);
    if (r.external || r.target.empty())
      return Fail(fault, relsName,
                  "PrintTicket target \"" + r.rawTarget + "\": " +
                      (r.external ? "an external target is not allowed" : r.targetFault));
    if (!Has(r.target))
      return Fail(fault, r.target, "missing from the package (the PrintTicket of " + source + ")");
    if (!Claim(r.target, kTicketRole, "the PrintTicket of " + source, fault)) return false;
    *ticket = r.target;
    return true;
  }
  return true;
}

bool XpsPackageReader::ReadStructure(PackageFault* fault) {
  // Must come before the first ReadRelationships or Claim: the former would drop its linked marks,
  // and the latter indexes roles_ without a size test.
  roles_.assign(items_.size(), 0);
  std::vector<Relationship> rels;
  if (!Has("/_rels/.rels"))
    return Fail(fault, "/_rels/.rels", "missing: the package names no start part");
  if (!ReadRelationships("/", &rels, fault)) return false;
  // Points into rels, so that vector must stay unchanged until the start part has been dealt with.
  const Relationship* start = nullptr;
  for (const Relationship& r : rels) {
    XpsFlavour flavour;
    switch (KindOfRelationship(r.type, &flavour)) {
      case RelationshipKind::StartPart:
        // The first start part wins, and the package takes its flavour from that relationship.
        if (!start) {
          start = &r;
          structure_.flavour = flavour;
        }
        break;
      case RelationshipKind::Thumbnail:
        // A thumbnail is optional, so one that is external, unresolved or absent is passed over.
        // Claim can still refuse the package, for instance when the target is a relationships
        // part.
        if (!r.external && !r.target.empty() && Has(r.target)) {
          if (!Claim(r.target, kThumbnailRole, "named by /_rels/.rels", fault)) return false;
          structure_.thumbnail = r.target;
          structure_.thumbnailType = types_.Lookup(r.target);
        }
        break;
      default:
        break;
    }
  }
  if (!start)
    return Fail(fault, "/_rels/.rels",
                "no start part: no FixedDocumentSequence relationship (fixedrepresentation)");
  if (start->external || start->target.empty())
    return Fail(fault, "/_rels/.rels",
                "start part \"" + start->rawTarget + "\": " +
                    (start->external ? "an external target is not allowed" : start->targetFault));
  structure_.sequence = start->target;
  if (!Has(structure_.sequence))
    return Fail(fault, structure_.sequence, "the start part is missing from the package");
  // The order is fixed: ReadSequence creates the page records and sets the linked marks that
  // AddMarkupResources works from.
  if (!Claim(structure_.sequence, kSequenceRole, "the start part", fault) || !ReadSequence(fault) ||
      !AddMarkupResources(fault))
    return false;
  // Any mark at all, the linked one included, counts as reached. This has to follow
  // AddMarkupResources, whose claims mark the parts named only in markup.
  for (uint32_t id = 0; id < items_.size(); ++id) {
    if (roles_[id]) continue;
    std::string name(NameOf(id));
    if (KindOfResource(types_.Lookup(name), name) != PartKind::Other && !IsRelationshipsPartName(name))
      structure_.unreached.push_back(std::move(name));
  }
  roles_.clear();
  roles_.shrink_to_fit();
  return true;
}

// Records that a part plays a role and refuses roles that cannot go together. The context goes
// into the message to say who asked for the role.
bool XpsPackageReader::Claim(const std::string& name, uint8_t role, const std::string& context,
                             PackageFault* fault) {
  if (IsRelationshipsPartName(name))
    return Fail(fault, name, "a relationships part cannot be " + RoleName(role) + " (" + context + ")");
  uint32_t id = PartId(name);
  // An absent part is no error here; callers that need it test for it themselves and word the
  // fault.
  if (id == kNoPart) return true;
  // Being the target of a relationship conflicts with nothing, so that mark is left out of the
  // comparison.
  uint8_t had = roles_[id] & ~kLinkedRole;
  // Catches, for example, a page listed by two documents or twice by the same one.
  if ((role & kStructureRoles) && (had & role))
    return Fail(fault, name, "listed twice as " + RoleName(role) + " (" + context + ")");
  // Other roles may mix: ticket 8 with resource 16 gives 24, which has no structure bit. Page 4
  // with resource 16 gives 20, which has one, and is refused. The order of the claims makes no
  // difference.
  if (had && had != role && ((had | role) & kStructureRoles))
    return Fail(fault, name,
                "is " + RoleName(had) + " and cannot also be " + RoleName(role) + " (" + context + ")");
  roles_[id] = static_cast<uint8_t>(roles_[id] | role);
  return true;
}

// Two refs may name one part in different spellings, so refs must be turned into ids before they
// are compared.
uint32_t XpsPackageReader::IdOfRef(uint32_t ref) const {
  return ref < items_.size() ? ref : PartId(RefName(ref));
}

// Streams a part through the scanner without storing it, and stops as soon as Feed returns false.
bool XpsPackageReader::ScanPart(const std::string& name, MarkupScanner* scanner, PackageFault* fault) {
  uint32_t id = PartId(name);
  if (id == kNoPart) return Fail(fault, name, "missing from the package");
  const Item& item = items_[id];
  const uint32_t* pieces = item.pieces == 1 ? &item.zip : pieceIndices_.data() + item.zip;
  // Small reads first: a root check needs the first few hundred bytes.
  size_t want = 1024;
  char buffer[ContentStore::kChunkBytes];
  bool more = true;
  // All pieces feed the same scanner, so markup may run across the border between two pieces.
  for (uint32_t p = 0; p < item.pieces && more; ++p) {
    zip_stat_t st;
    if (!StatItem(name, pieces[p], &st, fault)) return false;
    zip_file_t* f = zip_fopen_index(zip_, pieces[p], 0);
    if (!f) return Fail(fault, name, "cannot be read: " + std::string(zip_strerror(zip_)));
    while (more) {
      zip_int64_t n = zip_fread(f, buffer, want);
      if (n < 0) {
        // Copied before the file is closed, because libzip's text belongs to the open file.
        std::string why = zip_file_strerror(f);
        zip_fclose(f);
        return Fail(fault, name, "damaged data: " + why);
      }
      if (n == 0) break;
      more = scanner->Feed(buffer, static_cast<size_t>(n));
      want = sizeof buffer;
    }
    zip_fclose(f);
  }
  // Called also when Feed ended the reading early, and after the last piece otherwise.
  scanner->Finish();
  return true;
}

// Reads only as much of the page as the scanner asks for. A page is wide when its width exceeds a
// positive height: 1056 by 816 is wide, while a square page or one with height 0 is not.
bool XpsPackageReader::CheckPageRoot(const std::string& name, bool* wide, PackageFault* fault) {
  MarkupScanner scanner(false);
  if (!ScanPart(name, &scanner, fault)) return false;
  const MarkupFacts& root = scanner.facts();
  XpsFlavour flavour;
  if (root.doctype) return Fail(fault, name, "a DTD (DOCTYPE) is not allowed in a page");
  if (!root.rootSeen) return Fail(fault, name, "not a FixedPage: no root element");
  if (root.rootName != "FixedPage" || !FlavourOfNamespace(root.rootNamespace, &flavour))
    return Fail(fault, name,
                "not a FixedPage (root element " + root.rootName +
                    (root.rootNamespace.empty() ? std::string(" in no namespace")
                                                : " in namespace " + root.rootNamespace) +
                    ")");
  *wide = root.rootWidth > root.rootHeight && root.rootHeight > 0;
  return true;
}

bool XpsPackageReader::AddMarkupResources(PackageFault* fault) {
  // Markup is read only where it may name what the relationships leave out:
  // none when the package holds no font, image, profile or dictionary at
  // all; every page when one of them is linked by no relationship (it would
  // be lost); otherwise the pages that have no relationships part.
  bool haveResources = false, unrequired = false;
  // Ends at the first resource without any mark, since that alone decides that every page must be
  // read.
  for (uint32_t id = 0; id < items_.size() && !unrequired; ++id) {
    std::string name(NameOf(id));
    PartKind kind = KindOfResource(types_.Lookup(name), name);
    if (kind == PartKind::Other || kind == PartKind::PrintTicket || IsRelationshipsPartName(name)) continue;
    haveResources = true;
    unrequired = roles_[id] == 0;
  }
  if (!haveResources) return true;
  // The resource ids each dictionary's markup names, read once.
  std::map<uint32_t, std::vector<uint32_t>> dictionaries;
  // Collects refs, not plain ids, so the spelling used in the markup survives. The return value is
  // false only when a part cannot be scanned or Claim refuses a target; an unresolved reference is
  // skipped.
  auto named = [this, fault](const std::string& source, std::vector<uint32_t>* ids) {
    MarkupScanner scanner(true);
    if (!ScanPart(source, &scanner, fault)) return false;
    for (const std::string& reference : scanner.facts().references) {
      std::string target, why;
      // What cannot be resolved, or is not in the package, a renderer
      // cannot find either: the page stays as it was written.
      if (!ResolvePartName(source, reference, &target, &why) || !Has(target)) continue;
      if (!Claim(target, kResourceRole, "named in the markup of " + source, fault)) return false;
      ids->push_back(RefOf(target));
    }
    return true;
  };
  // The list is rebuilt because each page owns one unbroken range of it. If two pages own ranges
  // starting at 0 and 2 and the first gains one resource, the second must now start at 3.
  std::vector<uint32_t> resources;
  resources.reserve(resourceIds_.size());
  for (PageRecord& page : pages_) {
    size_t first = resources.size();
    // Reads the page's old range, so it has to run before firstResource is overwritten below.
    resources.insert(resources.end(), resourceIds_.begin() + page.firstResource,
                     resourceIds_.begin() + page.firstResource + page.resources);
    auto add = [&](uint32_t ref) {
      uint32_t id = IdOfRef(ref);
      // Searches only this page's range, as pages may share resources. The comparison is by id, so
      // a second spelling of the same part is dropped and the first one stays.
      for (size_t i = first; i < resources.size(); ++i)
        if (IdOfRef(resources[i]) == id) return;
      resources.push_back(ref);
    };
    page.firstResource = static_cast<uint32_t>(first);
    std::string pageName(RefName(page.name));
    // Skipping leaves page.resources as it was, which is still right because the old range was
    // copied unchanged.
    if (!unrequired && Has(RelationshipsPartName(pageName))) continue;
    std::vector<uint32_t> fromPage;
    if (!named(pageName, &fromPage)) return false;
    for (uint32_t ref : fromPage) add(ref);
    // Dictionaries the page uses (found either way) name resources of their own.
    for (size_t i = first; i < resources.size(); ++i) {
      uint32_t id = IdOfRef(resources[i]);
      // A copy and not a view, because named calls RefOf, which may move names_.
      std::string name(NameOf(id));
      if (KindOfResource(types_.Lookup(name), name) != PartKind::ResourceDictionary) continue;
      auto cached = dictionaries.find(id);
      if (cached == dictionaries.end()) {
        std::vector<uint32_t> ids;
        if (!named(name, &ids)) return false;
        cached = dictionaries.emplace(id, std::move(ids)).first;
      }
      for (uint32_t ref : cached->second) add(ref);
    }
    page.resources = static_cast<uint32_t>(resources.size() - first);
  }
  // The page records already hold positions in the new list, so it must take over before anything
  // calls Page.
  resourceIds_ = std::move(resources);
  resourceIds_.shrink_to_fit();
  return true;
}

// Reads a sequence or a document, which have the same form: a root, a PrintTicket relationship and
// references with a Source. The add callback receives each target in markup order, and when it
// returns false it must have filled the fault.
bool XpsPackageReader::ReadListing(const std::string& name, const char* rootName, const char* reference,
                                   const char* listedAs, std::string* ticket,
                                   const std::function<bool(std::string target)>& add,
                                   PackageFault* fault) {
  std::string xml, why;
  if (!ReadXml(name, &xml, fault)) return false;
  XmlDocPtr doc;
  if (!ParsePackageXml(xml, &doc, &why)) return Fail(fault, name, why);
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  XpsFlavour flavour;
  if (!root || LocalName(root) != rootName || !FlavourOfNamespace(NamespaceUri(root), &flavour))
    return Fail(fault, name,
                std::string("not a ") + rootName + " (root element " + std::string(LocalName(root)) + ")");
  std::vector<Relationship> rels;
  if (!ReadRelationships(name, &rels, fault) || !FindTicket(name, rels, ticket, fault)) return false;
  // Only direct children of the root count; elements with other names are passed over.
  for (const xmlNode* n = root->children; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || LocalName(n) != reference) continue;
    std::string source, target;
    if (!GetAttribute(n, "Source", &source))
      return Fail(fault, name, std::string("a ") + reference + " without Source");
    if (!ResolvePartName(name, source, &target, &why))
      return Fail(fault, name, std::string(reference) + " \"" + source + "\": " + why);
    if (!Has(target))
      return Fail(fault, target, "missing from the package (" + std::string(listedAs) + name + ")");
    if (!add(std::move(target))) return false;
  }
  return true;
}

// Collects the documents first and reads their pages afterwards.
bool XpsPackageReader::ReadSequence(PackageFault* fault) {
  const std::string& name = structure_.sequence;
  auto add = [this, &name, fault](std::string target) {
    if (!Claim(target, kDocumentRole, "listed by " + name, fault)) return false;
    DocumentEntry entry;
    entry.name = std::move(target);
    structure_.documents.push_back(std::move(entry));
    return true;
  };
  if (!ReadListing(name, "FixedDocumentSequence", "DocumentReference", "listed by ",
                   &structure_.sequenceTicket, add, fault))
    return false;
  if (structure_.documents.empty())
    return Fail(fault, name, "the sequence lists no FixedDocument");
  // Starts only when the list is complete: ReadDocument holds a pointer to its entry, which a
  // growing vector would invalidate. Reading one document after another also keeps the pages of
  // each together in pages_.
  for (DocumentEntry& d : structure_.documents)
    if (!ReadDocument(&d, fault)) return false;
  // A job without a page would print nothing and be taken as printed.
  if (structure_.pageCount == 0)
    return Fail(fault, name, "the job has no pages (no FixedDocument lists a PageContent)");
  dictionaryRels_.clear();
  pages_.shrink_to_fit();
  resourceIds_.shrink_to_fit();
  aliases_.shrink_to_fit();
  structure_.documents.shrink_to_fit();
  return true;
}

// The document's page list is just a start and a count over pages_, together with a pointer to
// this reader. The reader must therefore stay at the same address and outlive the lists.
bool XpsPackageReader::ReadDocument(DocumentEntry* entry, PackageFault* fault) {
  entry->pages.reader_ = this;
  entry->pages.first_ = pages_.size();
  auto add = [this, entry, fault](std::string target) {
    bool wide = false;
    if (!Claim(target, kPageRole, "listed by " + entry->name, fault) || !CheckPageRoot(target, &wide, fault))
      return false;
    // The resource range starts at the present end of resourceIds_, so the record has to be made
    // before ReadPageRelationships appends to that list.
    PageRecord page{RefOf(target), kNoPart, static_cast<uint32_t>(resourceIds_.size()), 0, wide};
    if (!ReadPageRelationships(target, &page, fault)) return false;
    pages_.push_back(page);
    ++entry->pages.count_;
    ++structure_.pageCount;
    return true;
  };
  return ReadListing(entry->name, "FixedDocument", "PageContent", "a page of ", &entry->ticket, add, fault);
}

bool XpsPackageReader::ReadPageRelationships(const std::string& name, PageRecord* page,
                                             PackageFault* fault) {
  std::vector<Relationship> rels;
  std::string ticket;
  if (!ReadRelationships(name, &rels, fault) || !FindTicket(name, rels, &ticket, fault))
    return false;
  if (!ticket.empty()) page->ticket = RefOf(ticket);
  if (!AddResources(name, rels, resourceIds_.size(), 0, fault)) return false;
  // Everything appended since the record was made belongs to the page, including what its
  // dictionaries require.
  page->resources = static_cast<uint32_t>(resourceIds_.size() - page->firstResource);
  return true;
}

// Appends the required resources of source, following dictionaries depth first. The value of first
// marks where the page's range begins and stays the same through the recursion, so duplicates are
// found across the whole page.
bool XpsPackageReader::AddResources(const std::string& source, const std::vector<Relationship>& rels,
                                    size_t first, int depth, PackageFault* fault) {
  for (const Relationship& r : rels) {
    if (KindOfRelationship(r.type) != RelationshipKind::RequiredResource) continue;
    std::string relsName = RelationshipsPartName(source);
    if (r.external)
      return Fail(fault, relsName, "required resource \"" + r.rawTarget +
                                       "\": absolute URI refused (an external resource)");
    if (r.target.empty())
      return Fail(fault, relsName, "required resource \"" + r.rawTarget + "\": " + r.targetFault);
    uint32_t id = PartId(r.target);
    auto same = [this, id](uint32_t ref) {
      return ref < items_.size() ? ref == id : PartId(RefName(ref)) == id;
    };
    // Skipping a part already listed also ends loops: a dictionary met again on the same page is
    // not entered a second time.
    if (id != kNoPart &&
        std::any_of(resourceIds_.begin() + static_cast<std::ptrdiff_t>(first), resourceIds_.end(), same))
      continue;
    if (id == kNoPart)
      return Fail(fault, r.target, "missing from the package (a resource required by " + source + ")");
    if (!Claim(r.target, kResourceRole, "required by " + source, fault)) return false;
    resourceIds_.push_back(RefOf(r.target));
    if (KindOfResource(types_.Lookup(r.target), r.target) == PartKind::ResourceDictionary) {
      // The page's own resources have depth 0, so a chain of eight dictionaries is followed and
      // the ninth, found at depth 8, is refused.
      if (depth >= kMaxDictionaryDepth)
        return Fail(fault, r.target, "resource dictionaries require each other too deeply");
      // The cache is keyed by the normalised key and not by the spelling, so a dictionary shared
      // by many pages has its relationships read once.
      std::string key = PartNameKey(r.target);
      auto cached = dictionaryRels_.find(key);
      if (cached == dictionaryRels_.end()) {
        std::vector<Relationship> dictRels;
        if (!ReadRelationships(r.target, &dictRels, fault)) return false;
        cached = dictionaryRels_.emplace(key, std::move(dictRels)).first;
      }
      // The cached list is passed by reference while deeper calls may add to the cache, so the
      // container must be one that keeps its elements in place on insertion.
      if (!AddResources(r.target, cached->second, first, depth + 1, fault)) return false;
    }
  }
  return true;
}

}  // namespace xpshost
