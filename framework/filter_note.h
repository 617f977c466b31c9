// Notes a filter leaves about what it left out and why (a stamp whose
// pattern does not fit, a picture that cannot be read). The module entry
// sends them as trace messages; tests may take them themselves.
#pragma once

#include <string>

typedef void (*FilterNoteSink)(const std::u16string& text);

// Replaces the sink (null: notes are dropped). Not thread-safe: set it
// before filters run.
void SetFilterNoteSink(FilterNoteSink sink);
void FilterNote(const std::u16string& text);
