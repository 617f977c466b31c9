/*
 * Turns the URIs on a page into usable fonts, images and sRGB colours, caching the results in
 * Impl. A URI is first resolved to a part name, which forms the cache key; a lookup then tries the
 * cache, next the failures remembered for this page, and only then the source. BeginPage has to
 * come before the getters, because it sets the source and the page name that relative URIs resolve
 * against. Fonts, profiles and colour transforms stay until the object goes, while images are
 * trimmed to the budget at each BeginPage.
 */
#include "maker/draw/resources.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include <lcms2.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "maker/draw/image.h"
#include "maker/draw/markup.h"

namespace xpsdraw {
namespace {

// `tail` must be given in lower case, as only the text is lowered. The cast keeps bytes above 127
// from reaching tolower as negative values, which is undefined.
bool EndsWithNoCase(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != tail[i]) return false;
  return true;
}

// Whether the bytes start like a font file FreeType knows.
bool LooksLikeFont(const std::vector<uint8_t>& b) {
  // memcmp below reads four bytes. Only this signature is checked, so a match does not promise
  // that FreeType can open the font.
  if (b.size() < 4) return false;
  static const uint8_t kTags[][4] = {{0, 1, 0, 0}, {'O', 'T', 'T', 'O'}, {'t', 'r', 'u', 'e'}, {'t', 't', 'c', 'f'},
                                     {'t', 'y', 'p', '1'}, {'w', 'O', 'F', 'F'}, {'w', 'O', 'F', '2'}};
  for (const auto& t : kTags)
    if (std::memcmp(b.data(), t, 4) == 0) return true;
  return false;
}

// Measures glyphs in fractions of the em, so callers multiply by the font size. It borrows the
// face, which Impl::faces owns.
class FtMetrics final : public GlyphMetrics {
 public:
  explicit FtMetrics(FT_Face face) : face_(face) {
    // A face without an em size would otherwise cause a division by zero.
    em_ = face->units_per_EM ? face->units_per_EM : 1000;
    symbol_ = face->charmap == nullptr || face->charmap->encoding != FT_ENCODING_UNICODE;
    // A Unicode charmap wins if the face has one; failing that, the Microsoft symbol charmap is
    // selected. symbol_ stays true only when no Unicode charmap was found, and that enables the
    // second lookup in GlyphIndex.
    if (symbol_) {
      for (int i = 0; i < face->num_charmaps; ++i)
        if (face->charmaps[i]->encoding == FT_ENCODING_UNICODE) {
          FT_Set_Charmap(face, face->charmaps[i]);
          symbol_ = false;
        }
      if (symbol_)
        for (int i = 0; i < face->num_charmaps; ++i)
          if (face->charmaps[i]->encoding == FT_ENCODING_MS_SYMBOL) FT_Set_Charmap(face, face->charmaps[i]);
    }
  }
  uint32_t GlyphIndex(char32_t c) override {
    // Index 0 means there is no glyph for the character. In a symbol font 'A' (0x41) is then tried
    // as 0xF041.
    FT_UInt g = FT_Get_Char_Index(face_, c);
    // Symbol fonts map their characters at U+F000 and up.
    if (g == 0 && symbol_ && c < 0x100) g = FT_Get_Char_Index(face_, 0xF000 | c);
    return g;
  }
  // NO_SCALE gives the advance in font units, so 1229 units in an em of 2048 come out as about
  // 0.6. If FreeType reports an error, a vertical advance falls back to the height from descender
  // to ascender, and a horizontal one to 0.
  double Advance(uint32_t glyph, bool vertical) override {
    FT_Fixed a = 0;
    if (FT_Get_Advance(face_, glyph, FT_LOAD_NO_SCALE | (vertical ? FT_LOAD_VERTICAL_LAYOUT : 0), &a) != 0) {
      if (vertical) return (face_->ascender - face_->descender) / em_;
      return 0;
    }
    return a / em_;
  }
  double Ascent() override { return face_->ascender / em_; }

 private:
  FT_Face face_;
  double em_;
  bool symbol_;
};

struct FontEntry {
  Font font;
  std::unique_ptr<FtMetrics> metrics;
};

struct ImageEntry {
  std::unique_ptr<Image> image;
  uint64_t lastPage = 0;
};

}  // namespace

// A name without a leading slash is put behind the page's folder: "../../../Resources/f.ttf" on
// "/Documents/1/Pages/1.fpage" climbs three folders and gives "/Resources/f.ttf". The fragment is
// cut off first, so a slash or dots inside it do not count as path segments.
std::string ResolvePartName(const std::string& pageUri, const std::string& uri, std::string* fragment) {
  std::string name = uri;
  const size_t hash = name.find('#');
  if (fragment) *fragment = hash == std::string::npos ? std::string() : name.substr(hash + 1);
  if (hash != std::string::npos) name.resize(hash);
  if (name.empty() || name[0] != '/') {
    const size_t slash = pageUri.rfind('/');
    name = (slash == std::string::npos ? std::string("/") : pageUri.substr(0, slash + 1)) + name;
  }
  // Segments, with "." dropped and ".." taking the one before it.
  std::vector<std::string> parts;
  // Starts after the leading slash. Empty segments are dropped, so "a//b" equals "a/b", and a ".."
  // at the root has nothing left to take and is ignored.
  size_t at = 1;
  while (at <= name.size()) {
    size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// The key is the GUID's 32 hex digits in written order, two to a byte, with or without braces
// around the GUID. Keys apply backwards: font byte 0 is XORed with key[15], byte 15 with key[0],
// and byte 16 starts again at key[15]. XOR undoes itself, so a second call would scramble the font
// again. When the result is false the bytes are untouched.
bool DeobfuscateFont(const std::string& partName, std::vector<uint8_t>* bytes) {
  std::string stem = partName.substr(partName.rfind('/') == std::string::npos ? 0 : partName.rfind('/') + 1);
  stem = stem.substr(0, stem.find('.'));
  if (stem.size() == 38 && stem.front() == '{' && stem.back() == '}') stem = stem.substr(1, 36);
  if (stem.size() != 36) return false;
  uint8_t key[16];
  int digits = 0;
  for (size_t i = 0; i < stem.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (stem[i] != '-') return false;
      continue;
    }
    const int v = HexDigit(stem[i]);
    if (v < 0) return false;
    key[digits / 2] = digits % 2 == 0 ? static_cast<uint8_t>(v << 4) : static_cast<uint8_t>(key[digits / 2] | v);
    ++digits;
  }
  if (digits != 32) return false;
  for (size_t i = 0; i < std::min<size_t>(32, bytes->size()); ++i) (*bytes)[i] ^= key[15 - i % 16];
  return true;
}

struct JobResources::Impl {
  explicit Impl(size_t budget) : imageBudget(budget) {}
  ~Impl() {
    fonts.clear();
    for (auto& f : faces) FT_Done_Face(f);
    if (ft) FT_Done_FreeType(ft);
    for (auto& t : transforms)
      if (t.second.transform) cmsDeleteTransform(t.second.transform);
  }

  bool Fetch(ResourceKind kind, const std::string& part, std::vector<uint8_t>* bytes, std::string* why) {
    if (!source) {
      *why = "no resources are available to the converter";
      return false;
    }
    return source->Fetch(kind, part, bytes, why);
  }

  // A failure remembered for the page: the part is not fetched again.
  bool Failed(const std::string& key, std::string* why) {
    auto it = failures.find(key);
    if (it == failures.end()) return false;
    *why = it->second;
    return true;
  }
  void Remember(const std::string& key, const std::string& why) { failures[key] = why; }

  const std::vector<uint8_t>* Profile(const std::string& uri, std::string* why) {
    const std::string key = ResolvePartName(pageUri, uri);
    auto it = profiles.find(key);
    if (it != profiles.end()) return &it->second;
    if (Failed(key, why)) return nullptr;
    std::vector<uint8_t> bytes;
    if (!Fetch(ResourceKind::kProfile, key, &bytes, why)) {
      *why = "the colour profile " + key + ": " + *why;
      Remember(key, *why);
      return nullptr;
    }
    // Adding other entries to an unordered_map does not move this one, so the pointer stays usable
    // as more profiles come in.
    return &(profiles[key] = std::move(bytes));
  }

  ResourceSource* source = nullptr;
  std::string pageUri;
  // Counts BeginPage calls; ImageEntry::lastPage is compared with it.
  uint64_t page = 0;
  FT_Library ft = nullptr;
  std::vector<FT_Face> faces;
  std::unordered_map<std::string, std::unique_ptr<FontEntry>> fonts;
  std::unordered_map<std::string, ImageEntry> images;
  // The sum of pixels.size() over `images`. GetImage adds and BeginPage subtracts, so a cached
  // image's pixels must not change size.
  size_t imageBytes = 0;
  // Checked only in BeginPage, so a single page may go over it while its images are in use.
  size_t imageBudget;
  std::unordered_map<std::string, std::vector<uint8_t>> profiles;
  // The outcome for a profile that was fetched, good or bad. It lasts for the job, unlike an entry
  // in `failures`.
  struct Transform {
    cmsHTRANSFORM transform = nullptr;  // null: the profile cannot serve (why)
    std::string why;
  };
  std::unordered_map<std::string, Transform> transforms;
  std::unordered_map<std::string, std::string> failures;
  // Shared by fonts and images, so the two never have an id in common. An image loaded again after
  // being dropped gets a new one.
  uint64_t nextId = 1;
};

JobResources::JobResources(size_t imageBudgetBytes) : impl_(new Impl(imageBudgetBytes)) {}
JobResources::~JobResources() = default;

void JobResources::BeginPage(ResourceSource* source, const std::string& pageUri) {
  Impl& m = *impl_;
  m.source = source;
  m.pageUri = pageUri;
  m.failures.clear();
  ++m.page;
  // Images of earlier pages go, the least recently used first, while the
  // cache is over its budget.
  while (m.imageBytes > m.imageBudget) {
    // Finds the entry with the lowest lastPage. Entries last used on the same page tie, and the
    // map's order decides between them.
    auto oldest = m.images.end();
    for (auto it = m.images.begin(); it != m.images.end(); ++it)
      if (oldest == m.images.end() || it->second.lastPage < oldest->second.lastPage) oldest = it;
    if (oldest == m.images.end() || oldest->second.lastPage >= m.page) break;
    m.imageBytes -= oldest->second.image->pixels.size();
    m.images.erase(oldest);
  }
}

const Font* JobResources::GetFont(const std::string& uri, std::string* why) {
  Impl& m = *impl_;
  std::string fragment;
  const std::string part = ResolvePartName(m.pageUri, uri, &fragment);
  // The face of a collection by its index ("#1"); "#01" is the same face.
  int faceIndex = 0;
  // "f.ttc" and "f.ttc#0" both mean face 0. Trailing text such as "1x" is refused, and so is an
  // index above 65535, because FreeType gives the upper bits of a face index another meaning.
  bool indexOk = true;
  if (!fragment.empty()) {
    char* end = nullptr;
    const long v = std::strtol(fragment.c_str(), &end, 10);
    indexOk = *end == 0 && v >= 0 && v <= 65535;
    if (indexOk) faceIndex = static_cast<int>(v);
  }
  // The parsed number goes into the key, so "#1" and "#01" share an entry; a bad fragment is kept
  // as written so that its failure has a key of its own.
  const std::string key = part + "#" + (indexOk ? std::to_string(faceIndex) : fragment);
  auto it = m.fonts.find(key);
  if (it != m.fonts.end()) return &it->second->font;
  if (m.Failed(key, why)) return nullptr;
  auto fail = [&](const std::string& what) -> const Font* {
    *why = "the font " + part + ": " + what;
    m.Remember(key, *why);
    return nullptr;
  };
  if (!indexOk) return fail("the face index \"" + fragment + "\" is not a number");
  auto entry = std::make_unique<FontEntry>();
  Font& font = entry->font;
  std::string fetchWhy;
  if (!m.Fetch(ResourceKind::kFont, part, &font.bytes, &fetchWhy)) return fail(fetchWhy);
  if (!m.ft && FT_Init_FreeType(&m.ft) != 0) {
    m.ft = nullptr;
    return fail("the font library cannot start");
  }
  // Obfuscated fonts (.odttf, or a part whose bytes are no font but whose
  // name holds the key) are restored first.
  if (EndsWithNoCase(part, ".odttf") || !LooksLikeFont(font.bytes)) {
    std::vector<uint8_t> restored = font.bytes;
    if (DeobfuscateFont(part, &restored) && LooksLikeFont(restored)) font.bytes = std::move(restored);
  }
  // FreeType reads from this buffer without copying it, so the restoring above has to come first.
  FT_Face face = nullptr;
  const FT_Error error = FT_New_Memory_Face(m.ft, font.bytes.data(), static_cast<FT_Long>(font.bytes.size()),
                                            faceIndex, &face);
  if (error != 0 || !face) return fail("the part is not a font that can be read");
  if (!FT_IS_SCALABLE(face)) {
    // The face is not in `faces` yet, so it has to be released here.
    FT_Done_Face(face);
    return fail("the font has no outlines");
  }
  m.faces.push_back(face);
  font.id = m.nextId++;
  font.partName = part;
  font.faceIndex = faceIndex;
  font.ftFace = face;
  entry->metrics.reset(new FtMetrics(face));
  // Taken before the move; the FontEntry stays at its place on the heap and only its owner
  // changes.
  const Font* out = &entry->font;
  m.fonts[key] = std::move(entry);
  return out;
}

// Matches by address, so a copy of a Font finds nothing and gives null.
GlyphMetrics* JobResources::Metrics(const Font* font) {
  for (auto& f : impl_->fonts)
    if (&f.second->font == font) return f.second->metrics.get();
  return nullptr;
}

const Image* JobResources::GetImage(const std::string& uri, const std::string& profileUri, std::string* why) {
  Impl& m = *impl_;
  const std::string part = ResolvePartName(m.pageUri, uri);
  // The same picture with another profile has other pixels, so the profile is part of the key:
  // "/a.png|/p.icc".
  const std::string key = profileUri.empty() ? part : part + "|" + ResolvePartName(m.pageUri, profileUri);
  auto it = m.images.find(key);
  if (it != m.images.end()) {
    // Marks the image as used on this page, which puts it behind older ones when BeginPage trims.
    it->second.lastPage = m.page;
    return it->second.image.get();
  }
  if (m.Failed(key, why)) return nullptr;
  std::vector<uint8_t> profile;
  if (!profileUri.empty()) {
    const std::vector<uint8_t>* p = m.Profile(profileUri, why);
    if (!p) {
      // Also remembered under the image's own key, so the next request stops at the check above.
      m.Remember(key, *why);
      return nullptr;
    }
    profile = *p;
  }
  std::vector<uint8_t> block;
  std::string what;
  auto image = std::make_unique<Image>();
  if (!m.Fetch(ResourceKind::kImage, part, &block, &what) ||
      !ImageFromBlock(block.data(), block.size(), profile, image.get(), &what)) {
    *why = "the image " + part + ": " + what;
    m.Remember(key, *why);
    return nullptr;
  }
  image->id = m.nextId++;
  m.imageBytes += image->pixels.size();
  ImageEntry& entry = m.images[key];
  entry.image = std::move(image);
  entry.lastPage = m.page;
  return entry.image.get();
}

bool JobResources::ContextColor(const ContextColorValue& value, Color* out, std::string* why) {
  Impl& m = *impl_;
  const std::string key = ResolvePartName(m.pageUri, value.profile);
  auto it = m.transforms.find(key);
  if (it == m.transforms.end()) {
    Impl::Transform t;
    const std::vector<uint8_t>* bytes = m.Profile(value.profile, why);
    if (!bytes) return false;  // fetched again on a later page
    {
      if (cmsHPROFILE in = cmsOpenProfileFromMem(bytes->data(), static_cast<cmsUInt32Number>(bytes->size()))) {
        // Two bytes per channel, as integers. A result of 0 means there is no format for the
        // colour space, and the transform stays null.
        const cmsUInt32Number format = cmsFormatterForColorspaceOfProfile(in, 2, FALSE);
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        if (format) t.transform = cmsCreateTransform(in, format, srgb, TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
        // A finished transform no longer needs its profiles.
        cmsCloseProfile(srgb);
        cmsCloseProfile(in);
      }
      if (!t.transform) t.why = "the colour profile " + key + " is not a profile that can be used";
    }
    // Stored even when the transform is null, so an unusable profile is not parsed again on later
    // pages.
    it = m.transforms.emplace(key, std::move(t)).first;
  }
  if (!it->second.transform) {
    *why = it->second.why;
    return false;
  }
  const cmsUInt32Number format = cmsGetTransformInputFormat(it->second.transform);
  // cmsDoTransform reads as many channels as the format states, so the counts must agree. The
  // format holds the count in four bits, so `in` is large enough for every match.
  if (T_CHANNELS(format) != value.channels.size()) {
    *why = "a ContextColor has " + std::to_string(value.channels.size()) + " channels where its profile " + key +
           " has " + std::to_string(T_CHANNELS(format));
    return false;
  }
  uint16_t in[16] = {}, rgb[3] = {};
  // Clamped, scaled and rounded to 16 bits: 0.5 becomes 32768. Alpha bypasses the profile and is
  // passed on as given.
  for (size_t i = 0; i < value.channels.size(); ++i)
    in[i] = static_cast<uint16_t>(std::clamp(value.channels[i], 0.0f, 1.0f) * 65535 + 0.5f);
  cmsDoTransform(it->second.transform, in, rgb, 1);
  *out = {rgb[0] / 65535.0f, rgb[1] / 65535.0f, rgb[2] / 65535.0f, value.alpha};
  return true;
}

}  // namespace xpsdraw
