/*
 * Keeps growable, zero-terminated text in wide or narrow characters, and builds escaped XML
 * attributes, BSTRs, UTF-8 bytes and number lists with it. A buffer owns one heap block: a 64-bit
 * capacity, then the characters. text_ points past the capacity, so growing or freeing the block
 * steps back by kHeader. Writers that may need more room go through Reserve, then store the length
 * and the terminator; code that fills the storage directly calls PrepareWrite, writes, and then
 * calls CommitLength. The buffers report failure by raising, while the functions that return
 * HRESULT hand it back as a code.
 */
#include "framework/wide_buffer.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/text/code_page.h"
#include "platform/text/wide_number.h"

namespace {

void* DefaultRealloc(void* block, size_t bytes) { return std::realloc(block, bytes); }

// Blocks from this function end up in std::free, in Free and in ~CUtf8Converter, so a substitute
// must return memory that std::free accepts.
std::atomic<BufferReallocFunction> reallocFunction{DefaultRealloc};

void* Reallocate(void* block, size_t bytes) { return reallocFunction.load(std::memory_order_relaxed)(block, bytes); }

constexpr size_t kHeader = sizeof(uint64_t);  // the capacity count before the text
// The capacity counts characters including the terminator, so a first block holds up to 127
// characters of text.
constexpr uint64_t kInitialCapacity = 128;

template <class Char>
size_t TextLength(const Char* text) {
  return std::char_traits<Char>::length(text);
}

}  // namespace

BufferReallocFunction SetBufferReallocForTesting(BufferReallocFunction fn) {
  return reallocFunction.exchange(fn ? fn : DefaultRealloc);
}

// ---------------------------------------------------------------------------
// CTextBuffer
// ---------------------------------------------------------------------------
template <class Char>
CTextBuffer<Char>& CTextBuffer<Char>::operator=(const CTextBuffer& other) {
  if (this != &other) {
    if (other.text_) {
      Assign(other.text_, other.length_);
    } else {
      Free();
    }
  }
  return *this;
}

template <class Char>
CTextBuffer<Char>& CTextBuffer<Char>::operator=(CTextBuffer&& other) noexcept {
  if (this != &other) {
    Free();
    text_ = other.text_;
    length_ = other.length_;
    other.text_ = nullptr;
    other.length_ = 0;
  }
  return *this;
}

template <class Char>
const Char* CTextBuffer<Char>::EmptyText() {
  static const Char empty[1] = {0};
  return empty;
}

// Tests against the whole capacity, not just the current length, so pointers to leftover
// characters behind the terminator count as well.
template <class Char>
bool CTextBuffer<Char>::Aliases(const Char* p) const {
  auto address = reinterpret_cast<uintptr_t>(p), start = reinterpret_cast<uintptr_t>(text_);
  return text_ && address >= start && address < start + Capacity() * sizeof(Char);
}

// Makes room for n characters plus the terminator by doubling, and keeps the text. With no
// storage, n = 127 gives a capacity of 128 and n = 128 gives 256. The block may move, so earlier
// pointers into the text must not be used afterwards.
template <class Char>
void CTextBuffer<Char>::Reserve(size_t n) {
  uint64_t capacity = Capacity();
  if (text_ && n < capacity) return;
  uint64_t grown = text_ ? capacity : kInitialCapacity;
  const uint64_t limit = (SIZE_MAX - kHeader) / sizeof(Char);
  while (grown <= n) {
    // Checked before doubling, so neither grown nor the byte count below, header included, can
    // wrap around.
    if (grown > limit / 2) Raise(E_OUTOFMEMORY);
    grown *= 2;
  }
  char* old = text_ ? reinterpret_cast<char*>(text_) - kHeader : nullptr;
  char* block = static_cast<char*>(Reallocate(old, static_cast<size_t>(grown) * sizeof(Char) + kHeader));
  // text_ has not been changed yet, so after a failed allocation the buffer still owns its old
  // text.
  if (!block) Raise(E_OUTOFMEMORY);
  std::memcpy(block, &grown, sizeof grown);
  text_ = reinterpret_cast<Char*>(block + kHeader);
  if (!old) {
    text_[0] = 0;
    length_ = 0;
  }
}

template <class Char>
void CTextBuffer<Char>::Assign(const Char* text) {
  if (text) Assign(text, TextLength(text));
}

template <class Char>
void CTextBuffer<Char>::Assign(const Char* text, size_t length) {
  if (!text) return;
  if (Aliases(text)) {
    // The characters already lie within this block, so no growth is needed, and memmove copes with
    // the overlap. Assigning text_ + 2 with length 3 to "abcdef" leaves "cde".
    std::memmove(text_, text, length * sizeof(Char));
  } else {
    Reserve(length);
    std::memcpy(text_, text, length * sizeof(Char));
  }
  text_[length] = 0;
  length_ = length;
}

template <class Char>
void CTextBuffer<Char>::Append(const Char* text) {
  Append(text ? text : EmptyText(), text ? TextLength(text) : 0);
}

template <class Char>
void CTextBuffer<Char>::AppendGrowing(const Char* text, size_t length) {
  if (!text_) Reserve(1);
  if (!text || length == 0) return;
  if (length > SIZE_MAX / 2 - length_) Raise(E_OUTOFMEMORY);
  // A source inside this buffer is remembered as an offset, because Reserve may move the block and
  // leave the pointer dangling; SIZE_MAX marks a source from elsewhere.
  size_t offset = Aliases(text) ? static_cast<size_t>(text - text_) : SIZE_MAX;
  Reserve(length_ + length);
  if (offset != SIZE_MAX) text = text_ + offset;
  std::memmove(text_ + length_, text, length * sizeof(Char));
  length_ += length;
  text_[length_] = 0;
}

template <class Char>
void CTextBuffer<Char>::AssignIfDifferent(const Char* text) {
  if (!text) Raise(E_FAIL);
  if (Equals(text)) return;
  Clear();
  Assign(text);
}

template <class Char>
bool CTextBuffer<Char>::Equals(const Char* text) const {
  if (!text) return false;
  size_t n = TextLength(text);
  return n == length_ && std::memcmp(Get(), text, n * sizeof(Char)) == 0;
}

template <class Char>
void CTextBuffer<Char>::Clear() {
  if (text_) text_[0] = 0;
  length_ = 0;
}

template <class Char>
void CTextBuffer<Char>::Free() {
  if (text_) std::free(reinterpret_cast<char*>(text_) - kHeader);
  text_ = nullptr;
  length_ = 0;
}

// Returns the index of the first match at or after from, or -1. An empty text matches at from
// itself, so a caller that loops must reject it first, as ReplaceAll does.
template <class Char>
ptrdiff_t CTextBuffer<Char>::Find(const Char* text, ptrdiff_t from) const {
  if (!text || from < 0 || static_cast<size_t>(from) > length_) return -1;
  size_t m = TextLength(text);
  if (m == 0) return from;
  const Char* s = Get();
  for (size_t i = static_cast<size_t>(from); i + m <= length_; ++i) {
    if (s[i] == text[0] && std::memcmp(s + i, text, m * sizeof(Char)) == 0) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

// Negative arguments count as 0, but a range that runs past the end raises instead of being cut
// short.
template <class Char>
size_t CTextBuffer<Char>::Erase(ptrdiff_t index, ptrdiff_t count) {
  size_t i = index < 0 ? 0 : static_cast<size_t>(index);
  size_t n = count < 0 ? 0 : static_cast<size_t>(count);
  if (i > length_ || n > length_ - i) Raise(E_INVALIDARG);
  if (n == 0) return length_;
  // The extra character is the terminator. Erasing 2 at index 1 of "abcdef" moves 6 - 1 - 2 + 1 =
  // 4 characters, "def" and the zero, and leaves "adef".
  std::memmove(text_ + i, text_ + i + n, (length_ - i - n + 1) * sizeof(Char));
  length_ -= n;
  return length_;
}

// Collects the matches first, then rewrites the text in place. Matches do not overlap and inserted
// text is not searched again, so replacing "a" with "aa" ends. Returns the number of replacements.
template <class Char>
size_t CTextBuffer<Char>::ReplaceAll(const Char* text, const Char* replacement) {
  if (!replacement) Raise(E_INVALIDARG);
  if (!text || !*text) return 0;
  // Private copies when the arguments point into this buffer.
  std::basic_string<Char> textCopy, replacementCopy;
  if (Aliases(text)) text = (textCopy = text).c_str();
  if (Aliases(replacement)) replacement = (replacementCopy = replacement).c_str();
  size_t m = TextLength(text), r = TextLength(replacement);
  std::vector<size_t> at;
  for (ptrdiff_t p = Find(text, 0); p >= 0; p = Find(text, p + static_cast<ptrdiff_t>(m)))
    at.push_back(static_cast<size_t>(p));
  if (at.empty()) return 0;
  size_t newLength = length_ - at.size() * m + at.size() * r;
  Reserve(newLength);
  // With a replacement no longer than the match, write never gets ahead of read, so moving from
  // the front cannot overwrite text still to be read.
  if (r <= m) {
    size_t write = at[0], read = at[0];
    for (size_t k = 0; k < at.size(); ++k) {
      std::memmove(text_ + write, text_ + read, (at[k] - read) * sizeof(Char));
      write += at[k] - read;
      std::memcpy(text_ + write, replacement, r * sizeof(Char));
      write += r;
      read = at[k] + m;
    }
    std::memmove(text_ + write, text_ + read, (length_ - read) * sizeof(Char));
  } else {
    // Growing: move the pieces from the end so nothing is overwritten early.
    size_t read = length_, write = newLength;
    // Replacing X with "YY" in "aXbX" gives the length 4 - 2 + 4 = 6. The last match puts "YY" at
    // 4, then "b" moves from 2 to 3 and "YY" goes to 1: "aYYbYY".
    for (size_t k = at.size(); k-- > 0;) {
      size_t tail = read - (at[k] + m);
      write -= tail;
      std::memmove(text_ + write, text_ + at[k] + m, tail * sizeof(Char));
      write -= r;
      std::memcpy(text_ + write, replacement, r * sizeof(Char));
      read = at[k];
    }
  }
  length_ = newLength;
  text_[length_] = 0;
  return at.size();
}

template <class Char>
void CTextBuffer<Char>::FormatArgs(const Char* format, const xps_format::Arg* args, size_t n) {
  if (!format) Raise(E_INVALIDARG);
  // Most texts are short: one pass into local storage, then a copy. Only
  // longer ones are measured first. Either way a failure leaves the buffer
  // as it was, and arguments may point into it.
  Char local[256];
  int length = xps_format::FormatArgs(local, 256, format, args, n);
  if (length >= 0) {
    Assign(local, TextLength(local));  // a formatted zero character ends the text
    return;
  }
  length = xps_format::MeasureArgs(format, args, n);
  if (length < 0) Raise(E_INVALIDARG);
  // The second pass reads the format and the string arguments while it writes, so when one of them
  // lies in this buffer the result is built apart and moved in at the end.
  bool aliased = Aliases(format);
  for (size_t k = 0; k < n && !aliased; ++k) {
    if (args[k].kind == xps_format::ArgKind::kWide || args[k].kind == xps_format::ArgKind::kNarrow)
      aliased = Aliases(static_cast<const Char*>(args[k].p));
  }
  CTextBuffer result;
  CTextBuffer& target = aliased ? result : *this;
  target.Reserve(static_cast<size_t>(length));
  if (xps_format::FormatArgs(target.text_, static_cast<size_t>(target.Capacity()), format, args, n) != length)
    Raise(E_INVALIDARG);
  target.length_ = TextLength(target.text_);
  if (aliased) *this = std::move(result);
}

// Ends direct writing into the storage. n must be below Capacity(), since the terminator is stored
// at n without a check.
template <class Char>
void CTextBuffer<Char>::CommitLength(size_t n) {
  text_[n] = 0;
  length_ = n;
}

template class CTextBuffer<WCHAR>;
template class CTextBuffer<char>;

// ---------------------------------------------------------------------------
// CWideBuffer, CNarrowBuffer
// ---------------------------------------------------------------------------
CWideBuffer CWideBuffer::Substring(ptrdiff_t index, ptrdiff_t count) const {
  // The index is checked first, so the subtraction cannot wrap. With a length of 5, index 3 and
  // count 3 raise because 3 > 2.
  if (index < 0 || count < 0 || static_cast<size_t>(index) > Length() ||
      static_cast<size_t>(count) > Length() - static_cast<size_t>(index))
    Raise(E_INVALIDARG);
  CWideBuffer result;
  result.Assign(Get() + index, static_cast<size_t>(count));
  return result;
}

// Cuts the token at *position and moves *position behind the delimiter that follows. The delimiter
// is matched as a whole string and runs of it are skipped: "1,,2" gives "1" with position 2, then
// "2" with position 5. The next call finds 5 > 4, sets -1 and returns an empty token. Calling
// again with -1 raises, so a loop has to stop there.
CWideBuffer CWideBuffer::NextToken(const WCHAR* delimiter, ptrdiff_t* position) const {
  if (!position || !delimiter || !*delimiter || *position < 0) Raise(E_INVALIDARG);
  CWideBuffer token;
  size_t length = Length(), d = WcsLen(delimiter);
  if (static_cast<size_t>(*position) > length) {
    *position = -1;
    return token;
  }
  const WCHAR* s = Get();
  size_t start = static_cast<size_t>(*position);
  while (start + d <= length && std::memcmp(s + start, delimiter, d * sizeof(WCHAR)) == 0) start += d;
  ptrdiff_t end = Find(delimiter, static_cast<ptrdiff_t>(start));
  size_t stop = end < 0 ? length : static_cast<size_t>(end);
  token.Assign(s + start, stop - start);
  *position = static_cast<ptrdiff_t>(stop + d);
  return token;
}

BSTR CWideBuffer::AllocBstr() const {
  if (Length() > 0x7FFFFFFE) Raise(E_OUTOFMEMORY);
  BSTR result = SysAllocStringLen(Get(), static_cast<UINT>(Length()));
  if (!result) Raise(E_OUTOFMEMORY);
  return result;
}

// Accepts only text that converts to exactly one byte per character. The first call measures, so
// text of another size raises before storage is prepared. Null or empty text leaves the buffer
// empty.
CNarrowBuffer::CNarrowBuffer(const WCHAR* wide) {
  if (!wide || !*wide) return;
  size_t length = WcsLen(wide);
  if (length > INT_MAX) Raise(E_FAIL);
  int n = static_cast<int>(length);
  if (WideCharToMultiByte(CP_ACP, 0, wide, n, nullptr, 0, nullptr, nullptr) != n) Raise(E_FAIL);
  char* out = PrepareWrite(length);
  if (WideCharToMultiByte(CP_ACP, 0, wide, n, out, n, nullptr, nullptr) != n) Raise(E_FAIL);
  CommitLength(length);
}

// ---------------------------------------------------------------------------
// Escaping, BSTRs, UTF-8, numbers, matrices
// ---------------------------------------------------------------------------
namespace {

// Characters below 64 that attribute values escape: " & ' < >.
constexpr uint64_t kEscapedMask = (uint64_t{1} << '"') | (uint64_t{1} << '&') | (uint64_t{1} << '\'') |
                                  (uint64_t{1} << '<') | (uint64_t{1} << '>');

// The c < 64 test comes first because a shift by 64 or more is undefined. For '&', code 38, bit 38
// of the mask is set.
inline bool NeedsEscape(WCHAR c) { return c < 64 && ((kEscapedMask >> c) & 1); }

// Index of the first character that needs escaping, or length. Eight
// characters are tested at a time; a value's last few go in one block that
// overlaps the ones already tested.
size_t FirstToEscape(const WCHAR* value, size_t length) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi16('"'), amp = _mm_set1_epi16('&'), apos = _mm_set1_epi16('\''),
                lt = _mm_set1_epi16('<'), gt = _mm_set1_epi16('>');
  // Bit 2k set when character k of the block at `at` needs escaping.
  auto hits = [&](size_t at) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value + at));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, amp)),
                               _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, apos), _mm_cmpeq_epi16(v, lt)),
                                            _mm_cmpeq_epi16(v, gt)));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  };
  for (; i + 8 <= length; i += 8) {
    // The mask has two bits per character, hence the division: a hit in the third character sets
    // bits 4 and 5, and 4 / 2 = 2.
    if (unsigned mask = hits(i)) return i + static_cast<size_t>(__builtin_ctz(mask)) / 2;
  }
  // With length 11 the loop has tested 0 to 7, and this block covers 3 to 10. Shorter values than
  // 8 go to the loop below.
  if (i < length && length >= 8) {
    // Characters before i are known clean, so the first hit lies at i or later.
    unsigned mask = hits(length - 8);
    return mask ? length - 8 + static_cast<size_t>(__builtin_ctz(mask)) / 2 : length;
  }
#endif
  while (i < length && !NeedsEscape(value[i])) ++i;
  return i;
}

// The entity of a character that NeedsEscape.
const WCHAR* EntityOf(WCHAR c) {
  switch (c) {
    case u'&':
      return u"&amp;";
    case u'<':
      return u"&lt;";
    case u'>':
      return u"&gt;";
    case u'"':
      return u"&quot;";
    default:
      return u"&apos;";
  }
}

// Characters the escaped text adds, and the index of the first character to
// escape (length when there is none).
size_t EscapeGrowth(const WCHAR* value, size_t length, size_t* first) {
  size_t i = FirstToEscape(value, length);
  *first = i;
  size_t growth = 0;
  for (; i < length; ++i) {
    // An entity takes the place of one character: "a<b" grows by 4 - 1 = 3.
    if (NeedsEscape(value[i])) growth += WcsLen(EntityOf(value[i])) - 1;
  }
  return growth;
}

}  // namespace

// Replaces *value by its escaped form and frees the old BSTR, so other copies of the pointer
// become invalid. On failure *value stays as it was. Entities are not recognised: a second call
// turns "&amp;" into "&amp;amp;".
HRESULT EscapeAttributeValue(BSTR* value) {
  if (!value) return E_POINTER;
  UINT length = SysStringLen(*value);
  if (length == 0) return S_OK;
  size_t first;
  size_t growth = EscapeGrowth(*value, length, &first);
  if (growth == 0) return S_OK;
  if (growth > 0x7FFFFFFEu - length) return E_OUTOFMEMORY;
  BSTR escaped = SysAllocStringLen(nullptr, static_cast<UINT>(length + growth));
  if (!escaped) return E_OUTOFMEMORY;
  std::memcpy(escaped, *value, first * sizeof(WCHAR));
  WCHAR* out = escaped + first;
  for (size_t i = first; i < length; ++i) {
    if (NeedsEscape((*value)[i])) {
      const WCHAR* entity = EntityOf((*value)[i]);
      size_t n = WcsLen(entity);
      std::memcpy(out, entity, n * sizeof(WCHAR));
      out += n;
    } else {
      *out++ = (*value)[i];
    }
  }
  SysFreeString(*value);
  *value = escaped;
  return S_OK;
}

namespace {

// Copies value[0..length) to o until the first character that needs escaping,
// eight characters at a time while it can; returns how many were copied.
size_t CopyUntilEscape(const WCHAR* value, size_t length, WCHAR* o) {
  size_t done = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi16('"'), amp = _mm_set1_epi16('&'), apos = _mm_set1_epi16('\''),
                lt = _mm_set1_epi16('<'), gt = _mm_set1_epi16('>');
  while (done + 8 <= length) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value + done));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, amp)),
                               _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, apos), _mm_cmpeq_epi16(v, lt)),
                                            _mm_cmpeq_epi16(v, gt)));
    // A block with a hit is not stored; the loop below copies what precedes the hit. With '<' at
    // index 9 of 16, the first block takes 0 to 7, the loop takes 8, and the result is 9.
    if (_mm_movemask_epi8(hit)) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + done), v);
    done += 8;
  }
#endif
  while (done < length && !NeedsEscape(value[done])) {
    o[done] = value[done];
    ++done;
  }
  return done;
}

// Appends value[0..length), whose first character needs escaping, escaped;
// value does not point into out.
void AppendEscapedRest(CWideBuffer& out, const WCHAR* value, size_t length) {
  size_t first;
  size_t growth = EscapeGrowth(value, length, &first);
  out.Reserve(out.Length() + length + growth);
  size_t run = 0;  // start of the pending run of plain characters
  for (size_t i = first; i < length; ++i) {
    if (NeedsEscape(value[i])) {
      out.Append(value + run, i - run);
      out.Append(EntityOf(value[i]));
      run = i + 1;
    }
  }
  // What follows the last escaped character is still pending: "<b>c" arrives here with run = 3,
  // and "c" completes the text.
  out.Append(value + run, length - run);
}

bool PointsInto(const CWideBuffer& out, const WCHAR* p) {
  const WCHAR* storage = out.Get();
  return out.HasStorage() && p >= storage && p < storage + out.Capacity();
}

}  // namespace

void AppendEscapedAttribute(CWideBuffer& out, const WCHAR* value, size_t length) {
  if (!value) return;
  // A value inside out would move when out grows: it is copied first.
  std::u16string copy;
  if (PointsInto(out, value)) {
    copy.assign(value, length);
    value = copy.data();
  }
  // Most values have nothing to escape: they are copied while they are
  // scanned, until the first character that needs it.
  size_t at = out.Length();
  WCHAR* base = out.PrepareWrite(at + length);
  size_t done = CopyUntilEscape(value, length, base + at);
  // Commits the plain part before AppendEscapedRest, which appends at out.Length() and would
  // otherwise overwrite it.
  out.CommitLength(at + done);
  if (done < length) AppendEscapedRest(out, value + done, length - done);
}

// Appends a space, the name, an equals sign and the quoted, escaped value. The name is copied
// unescaped. A null value still writes the attribute, with nothing between the quotes.
void AppendAttribute(CWideBuffer& out, const WCHAR* name, size_t nameLength, const WCHAR* value,
                     size_t valueLength) {
  if (!value || PointsInto(out, name) || PointsInto(out, value)) {
    out.Append(u' ');
    out.Append(name, nameLength);
    out.Append(u"=\"", 2);
    AppendEscapedAttribute(out, value, valueLength);
    out.Append(u'"');
    return;
  }
  // One reservation for the attribute as it stands; a value with characters
  // to escape grows it further.
  size_t at = out.Length();
  // The 4 are the space, the equals sign and two quotes: name "Id" with value "a" takes 2 + 1 + 4
  // = 7 characters.
  WCHAR* o = out.PrepareWrite(at + nameLength + valueLength + 4) + at;
  *o++ = u' ';
  if (nameLength > 0) std::memcpy(o, name, nameLength * sizeof(WCHAR));
  o += nameLength;
  *o++ = u'=';
  *o++ = u'"';
  size_t done = CopyUntilEscape(value, valueLength, o);
  o += done;
  if (done == valueLength) {
    *o++ = u'"';
    out.CommitLength(static_cast<size_t>(o - out.Get()));
    return;
  }
  out.CommitLength(static_cast<size_t>(o - out.Get()));
  AppendEscapedRest(out, value + done, valueLength - done);
  out.Append(u'"');
}

HRESULT BstrAppend(BSTR* target, const WCHAR* text) {
  if (!target) return E_POINTER;
  if (!text) return S_OK;
  size_t add = WcsLen(text);
  // Empty text changes nothing in an existing BSTR, but a null target goes on and becomes an
  // allocated empty string.
  if (add == 0 && *target) return S_OK;
  size_t old = SysStringLen(*target);
  if (add > 0x7FFFFFFEu - old) return E_OUTOFMEMORY;
  BSTR joined = SysAllocStringLen(nullptr, static_cast<UINT>(old + add));
  if (!joined) return E_OUTOFMEMORY;
  if (old) std::memcpy(joined, *target, old * sizeof(WCHAR));
  std::memcpy(joined + old, text, add * sizeof(WCHAR));
  joined[old + add] = 0;
  // Freed only after both copies are made, so text may point into the old string.
  SysFreeString(*target);
  *target = joined;
  return S_OK;
}

CUtf8Converter::~CUtf8Converter() { std::free(bytes_); }

// Converts to UTF-8 in storage that this object owns and reuses, so *bytes is valid until the next
// call or the end of the converter. No terminator is added; the caller goes by *count. Empty text
// fails.
HRESULT CUtf8Converter::Convert(const WCHAR* text, size_t length, const char** bytes, size_t* count) {
  if (!bytes || !count) return E_POINTER;
  *bytes = nullptr;
  *count = 0;
  // The limit keeps length * 3 within the int that WideCharToMultiByte takes.
  if (!text || length == 0 || length > INT_MAX / 3) return E_FAIL;
  // Room for the worst case (three bytes per unit) lets the conversion run in
  // one pass; the storage is kept for the next call.
  size_t needed = length * 3;
  if (needed > capacity_) {
    // Kept in a local first, so a failed call does not lose bytes_, which the destructor still has
    // to free.
    char* grown = static_cast<char*>(Reallocate(bytes_, needed));
    if (!grown) return E_OUTOFMEMORY;
    bytes_ = grown;
    capacity_ = needed;
  }
  int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), bytes_, static_cast<int>(capacity_),
                              nullptr, nullptr);
  if (n <= 0) return E_FAIL;
  *bytes = bytes_;
  *count = static_cast<size_t>(n);
  return S_OK;
}

float TextToFloat(const WCHAR* text) { return static_cast<float>(_wtof(text)); }

int TextToInt(const WCHAR* text) { return _wtoi(text); }

// Stops at the first missing token, so the remaining entries keep what the caller put there: "1,2"
// with delimiter "," and count 6 sets two. Doubled delimiters leave no gap, and a null or empty
// delimiter makes NextToken raise.
void TextToFloats(const WCHAR* text, const WCHAR* delimiter, float* values, size_t count) {
  if (!text || !values) return;
  CWideBuffer all(text);
  ptrdiff_t position = 0;
  for (size_t k = 0; k < count && position >= 0; ++k) {
    CWideBuffer token = all.NextToken(delimiter, &position);
    if (token.IsEmpty()) break;
    values[k] = TextToFloat(token);
  }
}

// Writes the first four elements with six decimals and the two offsets with two; the identity
// gives "1.000000,0.000000,0.000000,1.000000,0.00,0.00". The caller frees *out.
HRESULT MatrixText(Gdiplus::Matrix* matrix, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!matrix) return E_POINTER;
  Gdiplus::REAL e[6];
  if (matrix->GetElements(e) != Gdiplus::Ok) return E_FAIL;
  return CatchHresult([&] {
    CWideBuffer text;
    text.Format(u"%.6f,%.6f,%.6f,%.6f,%.2f,%.2f", e[0], e[1], e[2], e[3], e[4], e[5]);
    *out = text.AllocBstr();
  });
}
