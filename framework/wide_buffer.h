// Growable zero-terminated text buffers (UTF-16 and 8-bit) in which markup,
// queries and names are built, and the text helpers around them: attribute
// escaping, BSTR concatenation, UTF-8 output, number parsing, matrix text.
//
// Storage is one malloc block: a 64-bit capacity (in characters) followed by
// the characters; the buffer points just past the count. A buffer that was
// never given storage reads as the empty text. The capacity starts at 128 and
// doubles until it exceeds the request. Operations raise CXDException:
// E_OUTOFMEMORY when memory is refused (the buffer keeps its old block and
// text), E_INVALIDARG for bad indexes or formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/xd_exception.h"
#include "platform/com/com.h"
#include "platform/graphics/gdiplus.h"
#include "platform/text/wide_format.h"

template <class Char>
class CTextBuffer {
 public:
  CTextBuffer() = default;
  // A copy of text (null: no storage).
  explicit CTextBuffer(const Char* text) { Assign(text); }
  CTextBuffer(const CTextBuffer& other) { Assign(other.text_ ? other.text_ : nullptr); }
  CTextBuffer(CTextBuffer&& other) noexcept : text_(other.text_), length_(other.length_) {
    other.text_ = nullptr;
    other.length_ = 0;
  }
  CTextBuffer& operator=(const CTextBuffer& other);
  CTextBuffer& operator=(CTextBuffer&& other) noexcept;
  ~CTextBuffer() { Free(); }

  // The text; "" when there is no storage. Valid until the next change.
  const Char* Get() const { return text_ ? text_ : EmptyText(); }
  operator const Char*() const { return Get(); }  // NOLINT: reads like the text it holds
  // Characters before the terminator.
  size_t Length() const { return length_; }
  bool IsEmpty() const { return length_ == 0; }
  // Characters the block holds including the terminator (0 without storage).
  uint64_t Capacity() const {
    if (!text_) return 0;
    uint64_t capacity;
    std::memcpy(&capacity, reinterpret_cast<const char*>(text_) - sizeof capacity, sizeof capacity);
    return capacity;
  }
  bool HasStorage() const { return text_ != nullptr; }

  // Makes the capacity greater than n characters; the text survives.
  void Reserve(size_t n);
  // Replaces the text with a copy of text; null leaves the buffer unchanged.
  // The counted forms copy text[0..length), which holds no zero character.
  void Assign(const Char* text);
  void Assign(const Char* text, size_t length);
  // Appends text (null: nothing) behind the current text; the text may point
  // into this buffer.
  void Append(const Char* text);
  void Append(const Char* text, size_t length) {
    // Most appends fit the storage at hand: no reservation, and a source
    // inside the buffer stays valid.
    if (text_ && text && length < Capacity() - length_) {
      std::memmove(text_ + length_, text, length * sizeof(Char));
      length_ += length;
      text_[length_] = 0;
      return;
    }
    AppendGrowing(text, length);
  }
  void Append(Char c) {
    if (text_ && Capacity() - length_ > 1) {
      text_[length_++] = c;
      text_[length_] = 0;
      return;
    }
    AppendGrowing(&c, 1);
  }
  // Replaces the text unless it already equals text; null raises E_FAIL.
  void AssignIfDifferent(const Char* text);
  // Empties the text, keeping the storage.
  void Clear();
  // Releases the storage.
  void Free();

  // Index of the first occurrence of text at or after from, or -1 (also for
  // a null text or a from outside 0..Length()).
  ptrdiff_t Find(const Char* text, ptrdiff_t from = 0) const;
  // Removes count characters at index (negative values count as 0) and
  // returns the new length; index + count beyond the length raises
  // E_INVALIDARG.
  size_t Erase(ptrdiff_t index, ptrdiff_t count);
  // Replaces every non-overlapping occurrence of text, left to right, and
  // returns how many there were. An empty or null text replaces nothing; a
  // null replacement raises E_INVALIDARG.
  size_t ReplaceAll(const Char* text, const Char* replacement);
  bool Equals(const Char* text) const;

  // Replaces the text with the checked printf formatting of the arguments
  // (wide_format.h). A null format or arguments that do not fit it raise
  // E_INVALIDARG. Arguments may point into this buffer.
  template <class... A>
  void Format(const Char* format, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
      FormatArgs(format, nullptr, 0);
    } else {
      using xps_format::MakeArg;
      const xps_format::Arg packed[] = {MakeArg(args)...};
      FormatArgs(format, packed, sizeof...(A));
    }
  }
  // Appends the formatted text instead of replacing.
  template <class... A>
  void AppendFormat(const Char* format, const A&... args) {
    CTextBuffer piece;
    piece.Format(format, args...);
    Append(piece.Get(), piece.Length());
  }

 protected:
  void FormatArgs(const Char* format, const xps_format::Arg* args, size_t n);
  // Storage for n characters and a terminator, to be filled by the caller and
  // then committed with the number of characters written.
  Char* PrepareWrite(size_t n) {
    if (!text_ || n >= Capacity()) Reserve(n);
    return text_;
  }
  void CommitLength(size_t n);
  static const Char* EmptyText();

 private:
  bool Aliases(const Char* p) const;
  void AppendGrowing(const Char* text, size_t length);

  Char* text_ = nullptr;
  size_t length_ = 0;
};

extern template class CTextBuffer<WCHAR>;
extern template class CTextBuffer<char>;

// A buffer passed to Format is passed as its text (found by argument-dependent
// lookup from the formatter).
inline xps_format::Arg MakeArg(const CTextBuffer<WCHAR>& text) { return xps_format::MakeArg(text.Get()); }
inline xps_format::Arg MakeArg(const CTextBuffer<char>& text) { return xps_format::MakeArg(text.Get()); }

// UTF-16 text buffer.
class CWideBuffer : public CTextBuffer<WCHAR> {
 public:
  using CTextBuffer<WCHAR>::CTextBuffer;
  CWideBuffer() = default;

  // A new buffer with count characters at index; negative values or a range
  // beyond the length raise E_INVALIDARG.
  CWideBuffer Substring(ptrdiff_t index, ptrdiff_t count) const;
  // The text from *position up to the next delimiter, skipping delimiters at
  // *position. *position moves past the delimiter; after the last token it is
  // Length() + the delimiter's length, and a call at a position beyond the
  // length yields an empty token and sets *position to -1. A negative
  // *position or an empty delimiter raises E_INVALIDARG.
  CWideBuffer NextToken(const WCHAR* delimiter, ptrdiff_t* position) const;
  // A new BSTR with the text (owned by the caller); E_OUTOFMEMORY raised.
  BSTR AllocBstr() const;

 private:
  // Writes straight into the storage while it scans for characters to escape.
  friend void AppendEscapedAttribute(CWideBuffer& out, const WCHAR* value, size_t length);
  friend void AppendAttribute(CWideBuffer& out, const WCHAR* name, size_t nameLength, const WCHAR* value,
                              size_t valueLength);
};

// Appends ` name="escaped value"` (name[0..nameLength) as it stands) in one
// pass; either text may point into out (raises).
void AppendAttribute(CWideBuffer& out, const WCHAR* name, size_t nameLength, const WCHAR* value,
                     size_t valueLength);

// 8-bit text buffer.
class CNarrowBuffer : public CTextBuffer<char> {
 public:
  using CTextBuffer<char>::CTextBuffer;
  CNarrowBuffer() = default;
  // The wide text in the ANSI code page (UTF-8). Null or empty text gives a
  // buffer without storage; text whose byte count differs from its character
  // count (anything outside ASCII) raises E_FAIL.
  explicit CNarrowBuffer(const WCHAR* wide);
};

// XML-escapes an attribute value in place: & < > " ' become &amp; &lt; &gt;
// &quot; &apos;. A value with nothing to escape (and a null or empty one) is
// left untouched. E_POINTER for a null argument, E_OUTOFMEMORY.
HRESULT EscapeAttributeValue(BSTR* value);
// Appends value[0..length) to out with the same escaping (raises).
void AppendEscapedAttribute(CWideBuffer& out, const WCHAR* value, size_t length);

// Appends text to *target, replacing it by a new BSTR. A null text, or an
// empty text on an existing BSTR, changes nothing. E_POINTER for a null
// target, E_OUTOFMEMORY when the sum overflows or memory is refused (the old
// BSTR is then kept).
HRESULT BstrAppend(BSTR* target, const WCHAR* text);

// Converts a wide buffer to UTF-8 for output. The bytes are owned by the
// converter and valid until its next Convert or its destruction; the storage
// is reused across calls.
class CUtf8Converter {
 public:
  CUtf8Converter() = default;
  CUtf8Converter(const CUtf8Converter&) = delete;
  CUtf8Converter& operator=(const CUtf8Converter&) = delete;
  ~CUtf8Converter();
  // The UTF-8 of text[0..length) (no terminator, no byte order mark):
  // E_FAIL when it yields nothing (empty text), E_OUTOFMEMORY.
  HRESULT Convert(const WCHAR* text, size_t length, const char** bytes, size_t* count);
  HRESULT Convert(const CWideBuffer& text, const char** bytes, size_t* count) {
    return Convert(text.Get(), text.Length(), bytes, count);
  }

 private:
  char* bytes_ = nullptr;
  size_t capacity_ = 0;
};

// A number at the start of the text as the C runtime reads it (white space
// skipped, stops at the first character that cannot continue it, 0 when there
// is none); null text gives 0.
float TextToFloat(const WCHAR* text);
int TextToInt(const WCHAR* text);
// Reads up to count numbers separated by delimiter (for boxes "x,y,w,h");
// numbers that are missing leave their values unchanged.
void TextToFloats(const WCHAR* text, const WCHAR* delimiter, float* values, size_t count);

// The RenderTransform text of a matrix, "%.6f,%.6f,%.6f,%.6f,%.2f,%.2f" of
// m11, m12, m21, m22, dx, dy, as a new BSTR in *out (caller frees). E_POINTER
// for a null out or matrix; when the elements cannot be read the matrix
// records the status (GetLastStatus) and the result is E_FAIL with *out null.
HRESULT MatrixText(Gdiplus::Matrix* matrix, BSTR* out);

// Test support: replaces the function the buffers allocate with
// (realloc-like; null restores realloc). Returns the previous one.
typedef void* (*BufferReallocFunction)(void* block, size_t bytes);
BufferReallocFunction SetBufferReallocForTesting(BufferReallocFunction fn);
