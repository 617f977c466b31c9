/*
 * Turns the text of a PPD into keyword entries and reads the values in them strictly.
 * ReadPpdEntries cuts the byte stream into numbered lines and hands each to an EntryScanner, which
 * appends the wanted ones to the caller's vector and remembers between lines whether a quoted
 * value is still open. Lines must therefore reach the scanner in file order, blank ones included.
 * The remaining functions keep no state: they split a value into fields, or accept a number,
 * resolution or tray name only when the whole text fits.
 */
#include "platform/ptprovider/ppd_source.h"

#include <cups/file.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

namespace ptprovider {

namespace {

// Longer lines (PostScript code) are counted but not kept whole: the values
// read here are a few numbers long.
constexpr size_t kMaxKeptLine = 64 * 1024;

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

size_t CountQuotes(const std::string& text, size_t from) {
  size_t n = 0;
  for (size_t i = from; i < text.size(); ++i) n += text[i] == '"';
  return n;
}

// Splits main keyword lines into entries; tracks quoted values over lines,
// so that a line inside one is not taken for a keyword.
class EntryScanner {
 public:
  EntryScanner(std::initializer_list<const char*> keywords, std::vector<PpdEntry>* entries)
      : keywords_(keywords), entries_(entries) {}

  void Line(const std::string& text, int number) {
    if (inQuote_) {
      size_t quote = text.find('"');
      // open_ is null while the value of an unwanted keyword goes on: its text is dropped, but its
      // end must still be found. On a line without a quote, find gives npos and substr adds the
      // whole line.
      if (open_) open_->value += "\n" + text.substr(0, quote);
      if (CountQuotes(text, 0) % 2 == 1) {
        inQuote_ = false;
        open_ = nullptr;
      }
      return;
    }
    if (text.size() < 2 || text[0] != '*' || text[1] == '%') return;
    size_t end = 1;
    while (end < text.size() && !IsSpace(text[end]) && text[end] != ':') ++end;
    std::string keyword = text.substr(1, end - 1);
    size_t colon = text.find(':', end);
    if (colon == std::string::npos) return;
    // Must come before the keyword is checked: an unwanted keyword can also open a value over
    // several lines, and a line in it that starts with '*' would otherwise become an entry.
    inQuote_ = CountQuotes(text, colon) % 2 == 1;
    if (!Wanted(keyword)) return;

    PpdEntry entry;
    entry.keyword = std::move(keyword);
    entry.line = number;
    size_t option = end;
    while (option < colon && IsSpace(text[option])) ++option;
    // Stops at '/', so the translation is left out: "*PageSize A4/ISO A4: ..." gives the option
    // "A4".
    size_t optionEnd = option;
    while (optionEnd < colon && text[optionEnd] != '/' && !IsSpace(text[optionEnd])) ++optionEnd;
    entry.option = text.substr(option, optionEnd - option);
    size_t value = colon + 1;
    while (value < text.size() && IsSpace(text[value])) ++value;
    if (value < text.size() && text[value] == '"') {
      size_t close = text.find('"', value + 1);
      entry.value = text.substr(value + 1, close == std::string::npos ? std::string::npos : close - value - 1);
    } else {
      size_t last = text.size();
      while (last > value && IsSpace(text[last - 1])) --last;
      entry.value = text.substr(value, last - value);
    }
    entries_->push_back(std::move(entry));
    // The pointer into the vector stays good because nothing is pushed while inQuote_ is set; the
    // next push_back, which may move the entries, comes only after open_ is reset.
    open_ = inQuote_ ? &entries_->back() : nullptr;
  }

 private:
  bool Wanted(const std::string& keyword) const {
    for (const char* k : keywords_)
      if (keyword == k) return true;
    return false;
  }

  std::initializer_list<const char*> keywords_;
  std::vector<PpdEntry>* entries_;
  bool inQuote_ = false;
  PpdEntry* open_ = nullptr;  // the entry whose quoted value goes on
};

struct CupsFileCloser {
  void operator()(cups_file_t* f) const { cupsFileClose(f); }
};

}  // namespace

bool ReadPpdEntries(const std::string& path, std::initializer_list<const char*> keywords,
                    std::vector<PpdEntry>* entries) {
  entries->clear();
  std::unique_ptr<cups_file_t, CupsFileCloser> file(cupsFileOpen(path.c_str(), "r"));
  if (!file) return false;
  EntryScanner scanner(keywords, entries);
  std::string line;
  int number = 1;
  // Lives outside the read loop, so that a CR at the end of one buffer and the LF at the start of
  // the next still count as one line end.
  bool afterCr = false;
  char buffer[16384];
  for (;;) {
    ssize_t n = cupsFileRead(file.get(), buffer, sizeof buffer);
    if (n <= 0) {
      // A read that yields nothing is either the end of the file or an error. On an error the
      // entries found so far stay in the vector, so callers must go by the result.
      if (!cupsFileEOF(file.get())) return false;
      break;
    }
    for (ssize_t i = 0; i < n; ++i) {
      char c = buffer[i];
      if (afterCr && c == '\n') {
        afterCr = false;
        continue;
      }
      afterCr = c == '\r';
      if (c == '\n' || c == '\r') {
        scanner.Line(line, number++);
        line.clear();
      } else if (line.size() < kMaxKeptLine) {
        line.push_back(c);
      }
    }
  }
  // The last line may lack a line end.
  if (!line.empty()) scanner.Line(line, number);
  return true;
}

// Leading, trailing and repeated white space makes no empty fields, and blank text gives an empty
// vector. Newlines separate too, so values joined over lines split correctly.
std::vector<std::string> PpdFields(const std::string& text) {
  std::vector<std::string> fields;
  size_t i = 0;
  for (;;) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size()) return fields;
    size_t end = i;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    fields.push_back(text.substr(i, end - i));
    i = end;
  }
}

bool PpdNumber(const std::string& field, double* value) {
  const char* begin = field.data();
  const char* end = begin + field.size();
  // std::from_chars does not accept a leading '+'.
  if (begin != end && *begin == '+') ++begin;
  // Only digits, a point, a sign and an exponent: from_chars would also take
  // "nan", "inf" and "infinity".
  if (begin == end || std::strspn(begin, "0123456789.eE+-") < static_cast<size_t>(end - begin)) return false;
  double v = 0;
  std::from_chars_result r = std::from_chars(begin, end, v);
  // r.ptr shows where parsing stopped: "1.2.3" is read as 1.2 with ".3" left over, and so refused.
  // *value is written only on success.
  if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

namespace {

// Reads an optionally signed decimal integer at *text; false without digits.
// Values past kMaxPpdDpi are kept as kMaxPpdDpi + 1 (out of range either way).
bool ReadInteger(const char** text, long* value) {
  const char* p = *text;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return false;
  long v = 0;
  // Capping at each digit keeps v from overflowing however long the number is: "12000" goes 1, 12,
  // 120, 1200, 9601, and further digits leave it at 9601.
  for (; *p >= '0' && *p <= '9'; ++p) v = std::min<long>(v * 10 + (*p - '0'), kMaxPpdDpi + 1);
  *value = negative ? -v : v;
  *text = p;
  return true;
}

}  // namespace

PpdResolution ParsePpdResolution(const char* text, int* x, int* y) {
  long a = 0, b = 0;
  const char* p = text;
  if (!ReadInteger(&p, &a)) return PpdResolution::kNotOne;
  // "600dpi" means 600 both ways; for "600x1200dpi" b is then replaced by 1200.
  b = a;
  if (*p == 'x') {
    ++p;
    if (!ReadInteger(&p, &b)) return PpdResolution::kNotOne;
  }
  if (std::strcmp(p, "dpi") != 0) return PpdResolution::kNotOne;
  if (a < 1 || b < 1 || a > kMaxPpdDpi || b > kMaxPpdDpi) return PpdResolution::kOutOfRange;
  *x = static_cast<int>(a);
  *y = static_cast<int>(b);
  return PpdResolution::kValid;
}

int PpdTrayNumber(const char* text) {
  if (std::strncmp(text, "Tray", 4) != 0) return 0;
  const char* p = text + 4;
  while (IsSpace(*p)) ++p;
  if (*p == '+') ++p;
  int n = 0;
  const char* digits = p;
  // Capped at 7, the first number out of range, so a long number cannot overflow: "Tray 12" goes
  // 1, then 7, and gives 0.
  for (; *p >= '0' && *p <= '9'; ++p) n = std::min(n * 10 + (*p - '0'), 7);
  return p != digits && *p == 0 && n >= 1 && n <= 6 ? n : 0;
}

}  // namespace ptprovider
