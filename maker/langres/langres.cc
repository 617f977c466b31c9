// The driver's language resource module: month, weekday and AM/PM names as
// string resources, one module per language (LANGRES_LANGUAGE "en", "de" or
// "ja"). The identifiers are those of the driver's configuration value
// "DataTimeID" = "1000,1010,1020,1040,1042":
//   1000 + day   weekday abbreviations (Sunday = 0)
//   1010 + day   weekday names
//   1020 + month month names (January = 0)
//   1040, 1041   "am", "pm" (lower-case form)
//   1042, 1043   "AM", "PM" (upper-case form)
#include "platform/system/modules.h"

namespace {

// Builds one constant exported table of identifiers and texts for the language fixed at compile
// time. LANG_IS tests the build's LANGRES_LANGUAGE, kNames refers to the matching Names set, and N
// pairs each text with its group's base plus its index.
#define LANG_IS(x) (__builtin_strcmp(LANGRES_LANGUAGE, x) == 0)

// A text's array position decides its identifier, so each language must keep the same order:
// weekdays from Sunday, months from January, morning before afternoon.
struct Names {
  const char16_t* weekdayShort[7];
  const char16_t* weekday[7];
  const char16_t* month[12];
  const char16_t* ampmLower[2];
  const char16_t* ampmUpper[2];
};

constexpr Names kEnglish = {
    {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"},
    {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"},
    {u"January", u"February", u"March", u"April", u"May", u"June", u"July", u"August", u"September", u"October",
     u"November", u"December"},
    {u"am", u"pm"},
    {u"AM", u"PM"}};

constexpr Names kGerman = {
    {u"So", u"Mo", u"Di", u"Mi", u"Do", u"Fr", u"Sa"},
    {u"Sonntag", u"Montag", u"Dienstag", u"Mittwoch", u"Donnerstag", u"Freitag", u"Samstag"},
    {u"Januar", u"Februar", u"M\u00e4rz", u"April", u"Mai", u"Juni", u"Juli", u"August", u"September", u"Oktober",
     u"November", u"Dezember"},
    {u"vorm.", u"nachm."},
    {u"VORM.", u"NACHM."}};

// The lower-case and upper-case pairs hold the same texts, so 1040 and 1042 give equal strings
// here.
constexpr Names kJapanese = {
    {u"\u65e5", u"\u6708", u"\u706b", u"\u6c34", u"\u6728", u"\u91d1", u"\u571f"},
    {u"\u65e5\u66dc\u65e5", u"\u6708\u66dc\u65e5", u"\u706b\u66dc\u65e5", u"\u6c34\u66dc\u65e5",
     u"\u6728\u66dc\u65e5", u"\u91d1\u66dc\u65e5", u"\u571f\u66dc\u65e5"},
    {u"1\u6708", u"2\u6708", u"3\u6708", u"4\u6708", u"5\u6708", u"6\u6708", u"7\u6708", u"8\u6708", u"9\u6708",
     u"10\u6708", u"11\u6708", u"12\u6708"},
    {u"\u5348\u524d", u"\u5348\u5f8c"},
    {u"\u5348\u524d", u"\u5348\u5f8c"}};

// The builtin comparison folds to a constant, which lets this be constexpr; a language other than
// "de" or "ja" gets the English names.
constexpr const Names& kNames = LANG_IS("de") ? kGerman : LANG_IS("ja") ? kJapanese : kEnglish;

// One index serves both halves: N(1020, month, 11) becomes {1020 + 11, kNames.month[11]}, so
// December is 1031.
#define N(base, field, i) {base + i, kNames.field[i]}

}  // namespace

// A name added to Names needs its own N entry here, before the closing zero and null entry that
// marks the end.
extern "C" __attribute__((visibility("default"))) const STRING_RESOURCE XpsStringResources[] = {
    N(1000, weekdayShort, 0), N(1000, weekdayShort, 1), N(1000, weekdayShort, 2), N(1000, weekdayShort, 3),
    N(1000, weekdayShort, 4), N(1000, weekdayShort, 5), N(1000, weekdayShort, 6),
    N(1010, weekday, 0),      N(1010, weekday, 1),      N(1010, weekday, 2),      N(1010, weekday, 3),
    N(1010, weekday, 4),      N(1010, weekday, 5),      N(1010, weekday, 6),
    N(1020, month, 0),        N(1020, month, 1),        N(1020, month, 2),        N(1020, month, 3),
    N(1020, month, 4),        N(1020, month, 5),        N(1020, month, 6),        N(1020, month, 7),
    N(1020, month, 8),        N(1020, month, 9),        N(1020, month, 10),       N(1020, month, 11),
    N(1040, ampmLower, 0),    N(1040, ampmLower, 1),    N(1042, ampmUpper, 0),    N(1042, ampmUpper, 1),
    {0, nullptr}};
