/*
 * Pairs the pages of a folded set from the outside in, swapping every second pair because it lies
 * on a sheet's back.
 */
#include "filters/order/booklet_order.h"

std::vector<size_t> SaddleStitchOrder(size_t count, bool reverseFlip) {
  std::vector<size_t> order;
  if (count % 2 != 0) return order;
  order.reserve(count);
  for (size_t k = 0; k < count / 2; ++k) {
    size_t first = count - 1 - k, second = k;
    if (k % 2 == 1) std::swap(first, second);
    if (reverseFlip) std::swap(first, second);
    order.push_back(first);
    order.push_back(second);
  }
  return order;
}
