/*
 * Keeps the plain heights beside a Fenwick tree of their sums, so that a changed row, an offset
 * and a lookup by offset each touch only O(log n) nodes.
 */
#include "ui/chat/row_heights.h"

namespace norvalet::ui {

void RowHeights::reset(int count, int estimate) {
  reset(std::vector<int>(static_cast<size_t>(count), estimate));
}

void RowHeights::reset(std::vector<int> heights) {
  m_heights = std::move(heights);
  const int count = this->count();
  m_tree.assign(static_cast<size_t>(count) + 1, 0);
  // Linear build: each node adds itself to its parent once.
  for (int i = 1; i <= count; ++i) {
    m_tree[static_cast<size_t>(i)] += m_heights[static_cast<size_t>(i) - 1];
    const int parent = i + (i & -i);
    if (parent <= count) m_tree[static_cast<size_t>(parent)] += m_tree[static_cast<size_t>(i)];
  }
  // The first stride of rowAt: 4 for five rows, and 1 for an empty list.
  m_step = 1;
  while (m_step * 2 <= count) m_step *= 2;
}

void RowHeights::setHeight(int row, int height) {
  const int delta = height - m_heights[static_cast<size_t>(row)];
  if (delta == 0) return;
  m_heights[static_cast<size_t>(row)] = height;
  for (int i = row + 1; i <= count(); i += i & -i) m_tree[static_cast<size_t>(i)] += delta;
}

long long RowHeights::offsetOf(int row) const {
  long long sum = 0;
  for (int i = row; i > 0; i -= i & -i) sum += m_tree[static_cast<size_t>(i)];
  return sum;
}

long long RowHeights::total() const { return offsetOf(count()); }

// Walks down the tree in halving strides, which needs heights that are not negative. With 10, 20,
// 30, 40, 50 and offset 99, node 4 (100) is too much, node 2 (30) leaves 69 and node 3 (30) leaves
// 39, so the answer is row 3.
int RowHeights::rowAt(long long offset) const {
  if (offset <= 0 || count() == 0) return 0;
  // The number of whole rows whose summed height stays at or below offset.
  int position = 0;
  long long remaining = offset;
  for (int step = m_step; step > 0; step /= 2) {
    const int next = position + step;
    if (next <= count() && m_tree[static_cast<size_t>(next)] <= remaining) {
      position = next;
      remaining -= m_tree[static_cast<size_t>(next)];
    }
  }
  return position;
}

}  // namespace norvalet::ui
