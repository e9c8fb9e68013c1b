/*
 * Turns the boxes of line pieces into a list of piece indexes in reading order. Without a net, or
 * with fewer than two pieces, XYCutOrder splits at the widest empty gap and recurses, handing
 * groups without a gap to RowOrder. With a net, OrderFeatures supplies its input, and its pair
 * scores go straight to RankByPairs or, when the net has classes, through OrderByBlocks, which
 * clusters the pieces, orders each cluster by geometry and ranks the clusters. The n x n matrices
 * are stored row by row, piece a's row holding its scores against each piece b.
 */
#include "recognizer/lite/engine/reading_order.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "recognizer/lite/engine/order_features.h"
#include "recognizer/lite/engine/pairwise_sum.h"
#include "recognizer/lite/nets/order_net.h"

namespace tavix::vesk {
namespace {

// Logarithm of 1 / (1 + e^-s). Splitting by sign means exp gets -|s| and cannot overflow: s = 100
// gives about 0 and s = -100 gives about -100.
float LogSigmoid(float s) {
  if (s == 0.0f) return -0.693147182f;
  if (s > 0.0f) return -static_cast<float>(std::log1p(static_cast<float>(std::exp(-s))));
  return -(static_cast<float>(std::log1p(static_cast<float>(std::exp(s)))) - s);
}

std::vector<int> Iota(int n) {
  std::vector<int> v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

}  // namespace

// The comparison is strict, so the first of equal maxima wins. For n = 0 it still returns 0, which
// is then no valid index.
int ArgMax(const double* values, int n) {
  int best = 0;
  for (int k = 1; k < n; ++k) {
    if (values[k] > values[best]) best = k;
  }
  return best;
}

// Sweeps the pieces by start coordinate and keeps the widest empty stretch. Spans 0-10, 15-20 and
// 30-40 have gaps of 5 and 10, so cut is 2: two sorted pieces lie before it. The gap starts at 0
// and must be exceeded, so touching pieces give no cut and cut stays -1.
Cut BestCut(const std::vector<PieceBox>& boxes, const std::vector<int>& pieces, int axis) {
  Cut c;
  c.sorted = Iota(static_cast<int>(pieces.size()));
  const int start = axis == 0 ? 0 : 1, end = axis == 0 ? 2 : 3;
  std::stable_sort(c.sorted.begin(), c.sorted.end(),
                   [&](int a, int b) { return boxes[pieces[a]][start] < boxes[pieces[b]][start]; });
  if (pieces.empty()) return c;
  float e = boxes[pieces[c.sorted[0]]][end];
  for (size_t i = 1; i < c.sorted.size(); ++i) {
    const PieceBox& box = boxes[pieces[c.sorted[i]]];
    const float diff = box[start] - e;
    if (diff > c.gap) {
      c.gap = diff;
      c.cut = static_cast<int>(i);
    }
    // The furthest end so far, not the previous piece's end: a long piece may reach past several
    // later ones.
    e = std::max(e, box[end]);
  }
  return c;
}

// Sorts by row band, then by left edge. With heights of 10 the unit is 5, so centres 5, 6 and 13
// get keys 1, 1 and 3; the first two share a row and go left to right.
std::vector<int> RowOrder(const std::vector<PieceBox>& boxes, const std::vector<int>& pieces) {
  if (pieces.empty()) return {};
  std::vector<float> heights;
  for (int p : pieces) heights.push_back(boxes[p][3] - boxes[p][1]);
  std::sort(heights.begin(), heights.end());
  const size_t n = heights.size();
  const float median = n % 2 == 1 ? heights[n / 2] : (heights[n / 2 - 1] + heights[n / 2]) * 0.5f;
  const float half = median * 0.5f;
  // The floor avoids a division by zero for flat boxes. std::max would replace a NaN by 0.001, so
  // NaN is passed on separately.
  const float unit = std::isnan(half) ? half : std::max(0.001f, half);
  std::vector<int> keys;
  for (int p : pieces) {
    keys.push_back(static_cast<int>(
        std::nearbyint(static_cast<double>((boxes[p][3] + boxes[p][1]) * 0.5f / unit))));
  }
  std::vector<int> order = Iota(static_cast<int>(pieces.size()));
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    if (keys[a] != keys[b]) return keys[a] < keys[b];
    return boxes[pieces[a]][0] < boxes[pieces[b]][0];
  });
  std::vector<int> out;
  for (int k : order) out.push_back(pieces[k]);
  return out;
}

std::vector<int> XYCutOrder(const std::vector<PieceBox>& boxes, const std::vector<int>& pieces) {
  if (pieces.size() < 2) return pieces;
  const Cut y = BestCut(boxes, pieces, 1);
  const Cut x = BestCut(boxes, pieces, 0);
  if (y.cut < 0 && x.cut < 0) return RowOrder(boxes, pieces);
  // An axis without a cut has gap 0 and loses to one that has a cut; equal gaps go to the vertical
  // split.
  const Cut& use = y.gap >= x.gap ? y : x;
  std::vector<int> first, second;
  for (size_t k = 0; k < use.sorted.size(); ++k) {
    (static_cast<int>(k) < use.cut ? first : second).push_back(pieces[use.sorted[k]]);
  }
  std::vector<int> out = XYCutOrder(boxes, first);
  const std::vector<int> rest = XYCutOrder(boxes, second);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// pairs[a * n + b] is large when a should come before b. A first order comes from sorting by
// score; then each piece in turn is taken out and put back where the summed log-probabilities are
// highest, until a pass moves nothing or pass_limit is reached.
std::vector<int> RankByPairs(const float* pairs, int n, int pass_limit) {
  std::vector<int> order = Iota(n);
  if (n <= 1) return order;
  const size_t nn = static_cast<size_t>(n);
  std::vector<float> g(nn * nn);
  for (size_t k = 0; k < g.size(); ++k) g[k] = LogSigmoid(pairs[k]);
  std::vector<float> col(nn, 0.0f), score(nn);
  for (size_t i = 0; i < nn; ++i) {
    for (size_t j = 0; j < nn; ++j) col[j] += g[i * nn + j];
  }
  // Column sum (others before i) minus row sum (i before others). A piece that should come first
  // has a very negative column sum and a row sum near 0, hence the ascending sort.
  for (size_t i = 0; i < nn; ++i) score[i] = col[i] - (PairwiseSum(g.data() + i * nn, nn) + 0.0f);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return score[a] < score[b]; });
  auto G = [&](int a, int b) { return g[static_cast<size_t>(a) * nn + b]; };
  std::vector<double> before(nn), after(nn), r(nn);
  for (int pass = 0; pass < pass_limit; ++pass) {
    bool moved = false;
    // The pass walks a copy because order is replaced inside the loop.
    const std::vector<int> snapshot = order;
    for (int p : snapshot) {
      const int q = static_cast<int>(std::find(order.begin(), order.end(), p) - order.begin());
      std::vector<int> others = order;
      others.erase(others.begin() + q);
      double run = 0.0;
      // before[j] sums the scores of others[0..j] standing ahead of p, after[j] those of p
      // standing ahead of others[j..]. r[i] joins the two for p inserted at i, and r[q] is the
      // value of its present place.
      for (int j = 0; j < n - 1; ++j) before[j] = run += G(others[j], p);
      run = 0.0;
      for (int j = n - 2; j >= 0; --j) after[j] = run += G(p, others[j]);
      for (int i = 0; i < n; ++i)
        r[i] = (i > 0 ? before[i - 1] : 0.0) + (i < n - 1 ? after[i] : 0.0);
      const int b = ArgMax(r.data(), n);
      // The margin keeps ties and rounding noise from moving pieces back and forth.
      if (r[b] > r[q] + 1e-6) {
        others.insert(others.begin() + b, p);
        order = std::move(others);
        moved = true;
      }
    }
    if (!moved) break;
  }
  return order;
}

// Average-link clustering: merges the two clusters with the highest mean score while that mean is
// above 0. s holds score sums between clusters, a their means, and best and bestval each cluster's
// strongest partner. If 0-2 and 1-3 score 5 and all other pairs -5, two merges happen; the
// remaining mean is -20 / 4 = -5, so it stops.
std::vector<std::vector<int>> ClusterBlocks(const float* same_block, int n) {
  const double kNegInf = -std::numeric_limits<double>::infinity();
  const size_t nn = static_cast<size_t>(n);
  std::vector<double> s(nn * nn), a(nn * nn);
  for (size_t i = 0; i < nn; ++i) {
    for (size_t j = 0; j < nn; ++j) {
      s[i * nn + j] = i == j ? 0.0 : same_block[i * nn + j];
      a[i * nn + j] = i == j ? kNegInf : s[i * nn + j];
    }
  }
  std::vector<double> size(nn, 1.0), bestval(nn), link(nn);
  std::vector<int> best(nn);
  std::vector<char> active(nn, 1);
  std::vector<std::vector<int>> members(nn);
  for (int i = 0; i < n; ++i) {
    members[i] = {i};
    best[i] = ArgMax(a.data() + i * nn, n);
    bestval[i] = a[i * nn + best[i]];
  }
  for (int round = 0; round + 1 < n; ++round) {
    const int g = ArgMax(bestval.data(), n);
    if (!(bestval[g] > 0.0)) break;
    // The lower index survives, so a cluster is named by its smallest piece and the blocks come
    // out in that order.
    const int lo = std::min(g, best[g]), hi = std::max(g, best[g]);
    for (size_t m = 0; m < nn; ++m) s[lo * nn + m] += s[hi * nn + m];
    for (size_t m = 0; m < nn; ++m) s[m * nn + lo] += s[m * nn + hi];
    s[lo * nn + lo] = 0.0;
    size[lo] += size[hi];
    active[hi] = 0;
    members[lo].insert(members[lo].end(), members[hi].begin(), members[hi].end());
    for (int m = 0; m < n; ++m) {
      link[m] = (!active[m] || m == lo) ? kNegInf : s[lo * nn + m] / (size[m] * size[lo]);
    }
    for (size_t m = 0; m < nn; ++m) {
      a[lo * nn + m] = a[m * nn + lo] = link[m];
      a[hi * nn + m] = a[m * nn + hi] = kNegInf;
    }
    bestval[hi] = kNegInf;
    best[lo] = ArgMax(link.data(), n);
    bestval[lo] = link[best[lo]];
    for (int m = 0; m < n; ++m) {
      // Clusters that pointed at lo or hi need a full rescan, as that link has changed and may be
      // weaker. For the others, comparing with the new link to lo in the next loop is enough.
      if (!active[m] || m == lo || (best[m] != lo && best[m] != hi)) continue;
      best[m] = ArgMax(a.data() + m * nn, n);
      bestval[m] = a[m * nn + best[m]];
    }
    for (int m = 0; m < n; ++m) {
      if (active[m] && m != lo && link[m] > bestval[m]) {
        best[m] = lo;
        bestval[m] = link[m];
      }
    }
  }
  std::vector<std::vector<int>> blocks;
  for (int i = 0; i < n; ++i) {
    if (!active[i]) continue;
    std::sort(members[i].begin(), members[i].end());
    blocks.push_back(members[i]);
  }
  return blocks;
}

std::vector<int> OrderByBlocks(const float* precede, const float* same_block,
                               const std::vector<PieceBox>& boxes, const float* block_class, int d,
                               int n) {
  std::vector<std::vector<int>> blocks = ClusterBlocks(same_block, n);
  std::vector<std::vector<int>> ordered;
  for (const std::vector<int>& block : blocks) {
    std::vector<float> c(d, 0.0f);
    for (int u : block) {
      for (int k = 0; k < d; ++k) c[k] += block_class[static_cast<size_t>(u) * d + k];
    }
    // The members' class scores are summed and the highest total decides, the lowest class winning
    // a tie. Classes 5, 8 and 9 are read in rows, the rest by XY-cut.
    const int cls = static_cast<int>(std::max_element(c.begin(), c.end()) - c.begin());
    ordered.push_back(cls == 5 || cls == 8 || cls == 9 ? RowOrder(boxes, block)
                                                       : XYCutOrder(boxes, block));
  }
  const size_t B = blocks.size(), nn = static_cast<size_t>(n);
  std::vector<double> mean(B * nn, 0.0), link(B * B, 0.0);
  for (size_t b = 0; b < B; ++b) {
    const double inv = 1.0 / static_cast<double>(blocks[b].size());
    for (int u : blocks[b]) {
      for (size_t j = 0; j < nn; ++j) mean[b * nn + j] += precede[u * nn + j] * inv;
    }
  }
  for (size_t a = 0; a < B; ++a) {
    for (size_t b = a + 1; b < B; ++b) {
      const double inv = 1.0 / static_cast<double>(blocks[b].size());
      for (int v : blocks[b]) link[a * B + b] += inv * mean[a * nn + v];
    }
  }
  std::vector<float> pair(B * B);
  for (size_t a = 0; a < B; ++a) {
    for (size_t b = 0; b < B; ++b)
      pair[a * B + b] = static_cast<float>(link[a * B + b] - link[b * B + a]);
  }
  std::vector<int> out;
  for (int b : RankByPairs(pair.data(), static_cast<int>(B), 4)) {
    out.insert(out.end(), ordered[b].begin(), ordered[b].end());
  }
  return out;
}

std::vector<int> ReadingOrder(std::vector<PieceBox> boxes, const std::vector<std::string>& texts,
                              int width, int height, bool box_round, const OrderNet* order) {
  if (box_round) {
    for (PieceBox& box : boxes) {
      for (float& v : box) v = std::nearbyint(v);
    }
  }
  const int n = static_cast<int>(boxes.size());
  if (n < 2 || order == nullptr) return XYCutOrder(boxes, Iota(n));
  const std::vector<float> features = OrderFeatures(boxes, width, height, texts);
  const std::vector<unsigned char> mask(n, 1);
  const size_t nn = static_cast<size_t>(n) * n;
  const int d = order->classes();
  std::vector<float> precede(nn, 0.0f), same_block(nn, 0.0f);
  // Keeps at least one column so that the pointer passed to Run refers to real storage even when
  // the net has no classes.
  std::vector<float> block_class(static_cast<size_t>(n) * std::max(d, 1), 0.0f);
  order->Run(features.data(), mask.data(), n, precede.data(), same_block.data(), block_class.data(),
             nullptr);
  if (d > 0) {
    return OrderByBlocks(precede.data(), same_block.data(), boxes, block_class.data(), d, n);
  }
  return RankByPairs(precede.data(), n, 4);
}

}  // namespace tavix::vesk
