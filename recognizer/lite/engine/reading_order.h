// Reading order of the line pieces of one image: the geometric recursive XY-cut
// with its row-band fall-back, and the pairwise ranking and block clustering that turn a
// reading-order net's outputs into an order.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace tavix::vesk {

using PieceBox = std::array<float, 4>;  // x0, y0, x1, y1

struct Cut {
  float gap = 0.0f;
  int cut = -1;
  std::vector<int> sorted;  // positions in L, stably sorted by start coordinate
};

class OrderNet;

// Boxes rounded to whole pixels first when box_round is set; then, for two or more pieces, the
// reading-order net's pairs (and blocks when it has classes) or, without a net, the XY-cut.
std::vector<int> ReadingOrder(std::vector<PieceBox> boxes, const std::vector<std::string>& texts,
                              int width, int height, bool box_round, const OrderNet* order);

int ArgMax(const double* values, int n);
Cut BestCut(const std::vector<PieceBox>& boxes, const std::vector<int>& pieces, int axis);
std::vector<int> RowOrder(const std::vector<PieceBox>& boxes, const std::vector<int>& pieces);
std::vector<int> XYCutOrder(const std::vector<PieceBox>& boxes, const std::vector<int>& pieces);
std::vector<int> RankByPairs(const float* pairs, int n, int pass_limit);
std::vector<std::vector<int>> ClusterBlocks(const float* same_block, int n);
std::vector<int> OrderByBlocks(const float* precede, const float* same_block,
                               const std::vector<PieceBox>& boxes, const float* block_class, int d,
                               int n);

}  // namespace tavix::vesk
