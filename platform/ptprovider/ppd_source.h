// A PPD file as written: the main keyword lines whose values the printer
// description is built from, with their line numbers, and the strict reading
// of the numbers in them. libcups keeps no line numbers, keeps some of these
// keywords only as numbers, and reads a malformed number as 0 or as the part
// before the fault; the provider checks the values as written and names the
// line of any it refuses.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace ptprovider {

// One main keyword line: *Keyword Option/Translation: Value.
struct PpdEntry {
  std::string keyword;  // without the '*'
  std::string option;   // empty for "*Keyword: value"
  std::string value;    // without the quotes of a quoted value
  int line = 0;         // 1-based, where the keyword stands
};

// The entries of `keywords` (exact, case-sensitive names) in file order, read
// through libcups's file layer, so that a compressed PPD is read as ppdOpen
// reads it. Line ends as libcups counts them: LF, CR LF or CR. False when the
// file cannot be read.
bool ReadPpdEntries(const std::string& path, std::initializer_list<const char*> keywords,
                    std::vector<PpdEntry>* entries);

// The white-space separated fields of `text`.
std::vector<std::string> PpdFields(const std::string& text);

// A field as a finite decimal number (an optional sign, digits, a decimal
// point, an exponent); false for anything else, "nan" and "inf" included, and
// for a number too large for a double.
bool PpdNumber(const std::string& field, double* value);

// A resolution choice "<x>dpi" or "<x>x<y>dpi".
enum class PpdResolution {
  kNotOne,      // some other name: a choice of the printer's own
  kValid,       // 1 to kMaxPpdDpi each way, in *x and *y
  kOutOfRange,  // the shape of a resolution with a number outside that range
};
constexpr int kMaxPpdDpi = 9600;
PpdResolution ParsePpdResolution(const char* text, int* x, int* y);

// The tray number n of a name "Tray<n>" or "Tray <n>" with 1 <= n <= 6 and
// nothing after it, else 0.
int PpdTrayNumber(const char* text);

}  // namespace ptprovider
