// The heights of a long list's rows, counted from the bottom: row 0 is the newest message and its
// offset is 0. A row that was never measured holds an estimate. Each change and each lookup costs
// O(log n) (a Fenwick tree), so measuring the rows that come into view never walks the list.
#pragma once

#include <vector>

namespace norvalet::ui {

class RowHeights {
 public:
  // `count` rows, each holding `estimate`.
  void reset(int count, int estimate);
  // One row per entry, in row order.
  void reset(std::vector<int> heights);
  int count() const { return static_cast<int>(m_heights.size()); }
  int height(int row) const { return m_heights[static_cast<size_t>(row)]; }
  void setHeight(int row, int height);
  // The summed height of the rows below `row` (rows 0 to row - 1): the offset of row's bottom edge.
  long long offsetOf(int row) const;
  long long total() const;
  // The row that covers `offset` (its bottom edge at or below it); count() when above every row,
  // 0 when offset is at or below 0.
  int rowAt(long long offset) const;

 private:
  std::vector<int> m_heights;
  std::vector<long long> m_tree;  // 1-based Fenwick sums
  int m_step = 1;                 // the highest power of two not above count
};

}  // namespace norvalet::ui
