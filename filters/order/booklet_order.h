// Saddle-stitch order: the order in which the pages of a set go to the Layout
// filter so that, two pages on each side of a sheet, printed on both sides
// and folded, the sheets read as a booklet. Pure arithmetic.
#pragma once

#include <cstddef>
#include <vector>

// Positions (0-based, in arrival order) of a set of `count` pages in sending
// order: pairs (n-1, 0), (1, n-2), (n-3, 2), ... for a booklet; each pair
// swapped for a booklet that opens the other way. `count` is a multiple of 4
// (blanks fill a set up to one); an odd count has a middle page that no pair
// holds, so it is refused with an empty order.
std::vector<size_t> SaddleStitchOrder(size_t count, bool reverseFlip);

// Blank pages that fill a set of `count` pages up to a multiple of four.
inline size_t BlanksFor(size_t count) { return (4 - count % 4) % 4; }
