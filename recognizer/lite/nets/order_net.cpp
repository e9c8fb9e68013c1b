/*
 * Reads the weights of one fixed transformer out of a model, then scores which piece of an image
 * comes before which, which pieces share a block and what class each one has. Both constructors
 * end in Build, which gathers MatMul and LayerNormalization weights in node order, hands them to
 * members by position and checks their widths; a mismatch throws. Run goes from the features
 * through the embeddings and attention blocks to the heads, by way of Linear, LayerNorm and Pair.
 * Those three split their rows over the worker pool, and the working buffers are local to a call.
 */
#include "recognizer/lite/nets/order_net.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "recognizer/lite/nets/lite_lookup.h"
#include "recognizer/lite/runtime/lite_tensor.h"

namespace tavix::vesk {
namespace {

// Thrown when the number or kind of weights does not fit the architecture; Dims is for weights
// that are all present but whose widths disagree. Tests compare both texts exactly.
[[noreturn]] void Layout() { throw std::runtime_error("vesk order: unexpected graph layout"); }
[[noreturn]] void Dims() { throw std::runtime_error("vesk order: dims"); }

// A Constant node without a "value" attribute makes LiteAt throw std::out_of_range, which leaves
// the constructor.
const std::vector<float>& ConstantValues(const LiteNode& node) {
  return LiteAt(node.attributes, "value").t.float_data;
}

}  // namespace

OrderNet::OrderNet(const std::string& path, int threads) : OrderNet(ReadLiteModel(path), threads) {}

// A thread count below 1 is raised to 1, so the pool is never asked for zero workers.
OrderNet::OrderNet(const LiteModel& model, int threads)
    : kernel_table_(LiteSelectKernelTable()),
      pool_(std::make_unique<LiteWorkerPool>(std::max(1, threads))) {
  Build(model);
}

// Position is the sole link between a weight and its role: names are ignored, so a model whose
// nodes come in another order could be wired wrongly if the shapes happen to agree. The expected
// order is two embeddings, four layers per block (qkv, proj, ff1, ff2), then seven heads.
void OrderNet::Build(const LiteModel& model) {
  const int block = kernel_table_->block;
  std::unordered_map<std::string, const LiteNode*> producer;
  for (const LiteNode& node : model.nodes) {
    // Maps a value name to the node that makes it, by first output; on a duplicate name emplace
    // keeps the earlier node.
    if (!node.outputs.empty()) producer.emplace(node.outputs[0], &node);
  }
  // Looks at the second operand alone, so a constant written as the first operand of a Mul or Div
  // is not found.
  auto constant_of = [&](const LiteNode& node) -> const LiteNode* {
    if (node.inputs.size() < 2) return nullptr;
    auto it = producer.find(node.inputs[1]);
    return it != producer.end() && it->second->op_type == "Constant" ? it->second : nullptr;
  };
  std::vector<Lin> lins;
  std::vector<std::pair<std::vector<float>, std::vector<float>>> norms;
  const std::vector<LiteNode>& nodes = model.nodes;
  for (size_t k = 0; k < nodes.size(); ++k) {
    const LiteNode& node = nodes[k];
    if (node.op_type == "MatMul") {
      if (node.inputs.size() < 2 || node.outputs.empty()) continue;
      auto w = model.initializers.find(node.inputs[1]);
      // A product of two computed values, such as queries by keys inside attention, has no
      // initializer and must not count as a layer.
      if (w == model.initializers.end()) continue;
      const LiteOnnxTensor& t = w->second;
      // The caps on both sizes keep the product at or below 2^40, so it cannot overflow 64 bits
      // before it is compared with the number of values really read.
      if (t.dims.size() != 2 || t.dims[0] < 1 || t.dims[1] < 1 || t.dims[0] > (1 << 20) ||
          t.dims[1] > (1 << 20) ||
          t.float_data.size() != static_cast<size_t>(t.dims[0] * t.dims[1])) {
        Layout();
      }
      Lin lin;
      lin.in = static_cast<int>(t.dims[0]);
      lin.out = static_cast<int>(t.dims[1]);
      lin.out_padded = RoundUpToBlock(lin.out, block);
      lin.w = t.float_data;
      // The model stores weights as in x out, for y = x * W, while the packer takes one row per
      // output, hence the transpose.
      std::vector<float> transposed(static_cast<size_t>(lin.out) * lin.in);
      for (int i = 0; i < lin.in; ++i) {
        for (int o = 0; o < lin.out; ++o) {
          transposed[static_cast<size_t>(o) * lin.in + i] =
              lin.w[static_cast<size_t>(i) * lin.out + o];
        }
      }
      lin.packed.assign(static_cast<size_t>(lin.out_padded) * lin.in, 0.0f);
      kernel_table_->LitePackWeights(transposed.data(), lin.out, lin.in, lin.packed.data());
      // A layer without a bias keeps these zeros, and the padding lanes need entries too because
      // the kernel works on out_padded outputs.
      lin.bias.assign(lin.out_padded, 0.0f);
      const std::string& y = node.outputs[0];
      // The bias is an Add within the next two nodes that consumes this product, on either side.
      // If its other operand is no initializer, the search still stops and the bias stays zero.
      for (size_t a = k + 1; a <= k + 2 && a < nodes.size(); ++a) {
        const LiteNode& add = nodes[a];
        if (add.op_type != "Add" || add.inputs.size() < 2) continue;
        if (add.inputs[0] != y && add.inputs[1] != y) continue;
        const std::string& other = add.inputs[0] == y ? add.inputs[1] : add.inputs[0];
        auto b = model.initializers.find(other);
        if (b != model.initializers.end()) {
          // A bias longer than the padded width is cut there.
          const size_t count = std::min(b->second.float_data.size(), lin.bias.size());
          std::copy_n(b->second.float_data.begin(), count, lin.bias.begin());
        }
        break;
      }
      lins.push_back(std::move(lin));
    } else if (node.op_type == "LayerNormalization") {
      if (node.inputs.size() < 3) Layout();
      auto g = model.initializers.find(node.inputs[1]);
      auto b = model.initializers.find(node.inputs[2]);
      if (g == model.initializers.end() || b == model.initializers.end()) Layout();
      norms.emplace_back(g->second.float_data, b->second.float_data);
      auto eps = node.attributes.find("epsilon");
      // One epsilon serves every norm: the last LayerNormalization that carries the attribute
      // decides it, and without any the default stays.
      if (eps != node.attributes.end()) eps_ = eps->second.f;
    } else if (node.op_type == "Mul" && freqs_.empty()) {
      if (const LiteNode* c = constant_of(node)) {
        const std::vector<float>& values = ConstantValues(*c);
        // The frequencies are the first constant multiplier with two or more values; scalar
        // multipliers are passed over and the search goes on.
        if (values.size() >= 2) freqs_ = values;
      }
    } else if (node.op_type == "Div") {
      if (const LiteNode* c = constant_of(node)) {
        const std::vector<float>& values = ConstantValues(*c);
        // The last single-valued divisor above 2 wins. A divisor of 8 replaces the default scale,
        // while one of exactly 2 leaves it alone.
        if (values.size() == 1 && values[0] > 2.0f) pair_scale_ = values[0];
      }
    }
  }
  const int nl = static_cast<int>(lins.size());
  // Two embeddings and seven heads make 9, and each block adds 4, so one block gives 13 and two
  // give 17. A count of 14 leaves a remainder of 1 and is refused.
  if (nl < 13 || (nl - 9) % 4 != 0) Layout();
  const int L = (nl - 9) / 4;
  // Two norms per block plus the final one. This check must come before the moves below, which
  // index norms up to 2 * L.
  if (static_cast<int>(norms.size()) != 2 * L + 1 || freqs_.empty()) Layout();
  embed1_ = std::move(lins[0]);
  embed2_ = std::move(lins[1]);
  blocks_.resize(L);
  for (int l = 0; l < L; ++l) {
    Block& b = blocks_[l];
    b.qkv = std::move(lins[2 + 4 * l]);
    b.proj = std::move(lins[3 + 4 * l]);
    b.ff1 = std::move(lins[4 + 4 * l]);
    b.ff2 = std::move(lins[5 + 4 * l]);
    b.ln1_gamma = std::move(norms[2 * l].first);
    b.ln1_beta = std::move(norms[2 * l].second);
    b.ln2_gamma = std::move(norms[2 * l + 1].first);
    b.ln2_beta = std::move(norms[2 * l + 1].second);
  }
  final_gamma_ = std::move(norms[2 * L].first);
  final_beta_ = std::move(norms[2 * L].second);
  // The order of this array is the order of the heads in the model, so it cannot be rearranged
  // freely.
  Lin* heads[7] = {&precede_query_, &precede_key_, &same_query_, &same_key_,
                   &extra_query_,   &extra_key_,   &classifier_};
  for (int k = 0; k < 7; ++k) *heads[k] = std::move(lins[2 + 4 * L + k]);
  dim_ = embed2_.out;
  freq_count_ = static_cast<int>(freqs_.size());
  classes_ = classifier_.out;
  coords_ = 4;
  // Each of the four coordinates is expanded into a sine and a cosine per frequency, which takes 8
  // * freq_count_ inputs. With 32 inputs and 2 frequencies, 32 - 16 leaves 16 plain features.
  feat_count_ = embed1_.in - 8 * freq_count_;
  // The layout's own checks, then every width the forward pass relies on (mends: a mismatch would
  // read or write past a buffer), and the four positional coordinates among the features.
  if (feat_count_ <= 0 || blocks_[0].qkv.out != 3 * dim_ || dim_ % heads_ != 0) Dims();
  const size_t D = static_cast<size_t>(dim_);
  bool sound = feat_count_ >= coords_ && embed2_.in == embed1_.out && final_gamma_.size() == D &&
               final_beta_.size() == D;
  for (const Block& b : blocks_) {
    sound = sound && b.qkv.in == dim_ && b.qkv.out == 3 * dim_ && b.proj.in == dim_ &&
            b.proj.out == dim_ && b.ff1.in == dim_ && b.ff2.in == b.ff1.out && b.ff2.out == dim_ &&
            b.ln1_gamma.size() == D && b.ln1_beta.size() == D && b.ln2_gamma.size() == D &&
            b.ln2_beta.size() == D;
  }
  // All seven heads read the same normalised state, so their input width must be dim_; the
  // classifier's output width is free.
  for (const Lin* h : heads) sound = sound && h->in == dim_;
  for (const Lin* h : {&precede_query_, &precede_key_, &same_query_, &same_key_}) {
    sound = sound && h->out == dim_;
  }
  // The extra head may hold several planes side by side, each dim_ wide, and its query and key
  // must agree on how many.
  sound = sound && extra_query_.out == extra_key_.out && extra_query_.out % dim_ == 0;
  if (!sound) Dims();
}

// Computes y = x * W + bias for n rows, with GELU on top when act is 3 and nothing on top for
// other values. The kernel is given the padded width, so ld_y has to be at least lin.out_padded;
// GELU then touches just the real outputs.
void OrderNet::Linear(const Lin& lin, const float* x, int n, int ld_x, float* y, int ld_y,
                      int act) const {
  pool_->Run(n, 32, [&](int first, int end) {
    kernel_table_->LiteGemmPacked(x + static_cast<size_t>(first) * ld_x, end - first, lin.in, ld_x,
                                  lin.packed.data(), lin.bias.data(), lin.out_padded,
                                  y + static_cast<size_t>(first) * ld_y, ld_y, 0);
    if (act == 3) {
      for (int i = first; i < end; ++i)
        kernel_table_->LiteGelu(y + static_cast<size_t>(i) * ld_y, lin.out);
    }
  });
}

// Normalises the first dim_ columns of each row and leaves the padding columns of y as they were.
// The variance divides by D, not D - 1, and eps_ under the root keeps the factor finite for a
// constant row, whose result is then beta.
void OrderNet::LayerNorm(const float* x, int n, int ld, const std::vector<float>& gamma,
                         const std::vector<float>& beta, float* y) const {
  const int D = dim_;
  pool_->Run(n, 64, [&](int first, int end) {
    for (int i = first; i < end; ++i) {
      const float* row = x + static_cast<size_t>(i) * ld;
      float* out = y + static_cast<size_t>(i) * ld;
      float sum = 0.0f;
      for (int k = 0; k < D; ++k) sum += row[k];
      const float mean = sum / static_cast<float>(D);
      float sq = 0.0f;
      for (int k = 0; k < D; ++k) sq += (row[k] - mean) * (row[k] - mean);
      const float var = sq / static_cast<float>(D);
      const float r = 1.0f / sqrtf(var + eps_);
      for (int k = 0; k < D; ++k) out[k] = ((row[k] - mean) * r) * gamma[k] + beta[k];
    }
  });
}

// Fills out (n x n) from s[i][j] = dot(a[i], b[j]) / pair_scale_. Mode <= 0 gives s[i][j] -
// s[j][i], antisymmetric with a zero diagonal for finite scores; a positive mode gives the
// symmetric sum.
void OrderNet::Pair(const float* a, int ld_a, const float* b, int ld_b, int n, int d, float* out,
                    int mode) const {
  const int block = kernel_table_->block;
  const int np = RoundUpToBlock(n, block);
  // The packer is given no row stride, so the d wanted columns of b are first copied together. The
  // rows of b then act as the weights of n outputs, which turns all the dot products into one
  // matrix product.
  std::vector<float> dense(static_cast<size_t>(n) * d);
  for (int i = 0; i < n; ++i) {
    std::copy_n(b + static_cast<size_t>(i) * ld_b, d, dense.data() + static_cast<size_t>(i) * d);
  }
  std::vector<float> packed(static_cast<size_t>(np) * d, 0.0f);
  kernel_table_->LitePackWeights(dense.data(), n, d, packed.data());
  const std::vector<float> zero(np, 0.0f);
  std::vector<float> s(static_cast<size_t>(n) * np);
  pool_->Run(n, 16, [&](int first, int end) {
    kernel_table_->LiteGemmPacked(a + static_cast<size_t>(first) * ld_a, end - first, d, ld_a,
                                  packed.data(), zero.data(), np,
                                  s.data() + static_cast<size_t>(first) * np, np, 0);
    for (int i = first; i < end; ++i) {
      for (int j = 0; j < n; ++j) s[static_cast<size_t>(i) * np + j] /= pair_scale_;
    }
  });
  // The second pass starts after the first has returned, since entry (i, j) also needs row j of s,
  // which another worker may have filled. Tiles of 32 x 32 keep the column-wise reads of s[j][i]
  // close together; n = 40 gives two row tiles, 0..31 and 32..39.
  const int tiles = (n + 31) / 32;
  pool_->Run(tiles, 1, [&](int first, int end) {
    for (int tile = first; tile < end; ++tile) {
      const int i0 = tile * 32, i1 = std::min(n, i0 + 32);
      for (int j0 = 0; j0 < n; j0 += 32) {
        const int j1 = std::min(n, j0 + 32);
        for (int i = i0; i < i1; ++i) {
          for (int j = j0; j < j1; ++j) {
            const float sij = s[static_cast<size_t>(i) * np + j];
            const float sji = s[static_cast<size_t>(j) * np + i];
            out[static_cast<size_t>(i) * n + j] = mode <= 0 ? sij - sji : sji + sij;
          }
        }
      }
    }
  });
}

void OrderNet::Run(const float* features, const unsigned char* mask, int n, float* precede,
                   float* same_block, float* block_class, float* pair_extra) const {
  if (n <= 0) return;
  const int block = kernel_table_->block;
  const int F = feat_count_, P = freq_count_, D = dim_, in0 = embed1_.in;
  const int Dp = RoundUpToBlock(D, block), np = RoundUpToBlock(n, block);
  const int hd = D / heads_, hdp = RoundUpToBlock(hd, block);
  const size_t rows = static_cast<size_t>(n);
  std::vector<float> x0(rows * in0, 0.0f);
  for (int i = 0; i < n; ++i) {
    float* row = x0.data() + static_cast<size_t>(i) * in0;
    const float* f = features + static_cast<size_t>(i) * F;
    std::copy_n(f, F, row);
    for (int j = 0; j < coords_; ++j) {
      for (int k = 0; k < P; ++k) {
        // The product is taken in float and widened afterwards; multiplying in double would give
        // slightly different angles.
        const double angle = static_cast<double>(freqs_[k] * f[j]);
        // Behind the F features each coordinate has P sines and then P cosines. With F = 16 and P
        // = 2, coordinate 1 puts its sines in columns 20 and 21 and its cosines in 22 and 23.
        row[F + 2 * j * P + k] = static_cast<float>(std::sin(angle));
        row[F + (2 * j + 1) * P + k] = static_cast<float>(std::cos(angle));
      }
    }
  }
  // One scratch buffer serves the first embedding, qkv and ff1 in turn, each with its own row
  // stride, so it needs the widest of them. Every result is consumed before the next one
  // overwrites it.
  int scratch_width = std::max({embed1_.out_padded, RoundUpToBlock(3 * D, block), 2 * Dp});
  for (const Block& b : blocks_) scratch_width = std::max(scratch_width, b.ff1.out_padded);
  std::vector<float> scratch(rows * scratch_width, 0.0f);
  std::vector<float> h(rows * Dp, 0.0f), t(rows * Dp, 0.0f), p(rows * Dp, 0.0f),
      attn(rows * Dp, 0.0f);
  Linear(embed1_, x0.data(), n, in0, scratch.data(), embed1_.out_padded, 3);
  Linear(embed2_, scratch.data(), n, embed1_.out_padded, h.data(), Dp, 0);
  // Queries and keys are both scaled by hd^(-1/4), so their product carries the usual 1 /
  // sqrt(hd). For hd = 32, s is about 0.42 and s * s about 0.177.
  const float s = std::sqrt(1.0f / std::sqrt(static_cast<float>(hd)));
  const std::vector<float> zero(std::max(np, hdp), 0.0f);
  std::vector<float> q(rows * hd), k(rows * hd), vt(static_cast<size_t>(hd) * n);
  std::vector<float> kp(static_cast<size_t>(np) * hd), vp(static_cast<size_t>(hdp) * n);
  for (const Block& b : blocks_) {
    LayerNorm(h.data(), n, Dp, b.ln1_gamma, b.ln1_beta, t.data());
    const int ldq = b.qkv.out_padded;
    Linear(b.qkv, t.data(), n, Dp, scratch.data(), ldq, 0);
    for (int e = 0; e < heads_; ++e) {
      const int c = e * hd;
      for (int i = 0; i < n; ++i) {
        const float* row = scratch.data() + static_cast<size_t>(i) * ldq;
        for (int j = 0; j < hd; ++j) {
          q[static_cast<size_t>(i) * hd + j] = s * row[c + j];
          k[static_cast<size_t>(i) * hd + j] = s * row[D + c + j];
          // Values are stored transposed, one row per channel, because they act as packed weights
          // with hd outputs and n inputs when the attention weights are multiplied in.
          vt[static_cast<size_t>(j) * n + i] = row[2 * D + c + j];
        }
      }
      std::fill(kp.begin(), kp.end(), 0.0f);
      std::fill(vp.begin(), vp.end(), 0.0f);
      kernel_table_->LitePackWeights(k.data(), n, hd, kp.data());
      kernel_table_->LitePackWeights(vt.data(), hd, n, vp.data());
      pool_->Run(n, 16, [&](int first, int end) {
        // These buffers belong to one chunk of rows. Workers share attn, but each writes its own
        // rows, and in them just this head's columns from c to c + hd.
        std::vector<float> scores(np), o(hdp);
        for (int i = first; i < end; ++i) {
          kernel_table_->LiteGemmPacked(q.data() + static_cast<size_t>(i) * hd, 1, hd, hd,
                                        kp.data(), zero.data(), np, scores.data(), np, 0);
          if (mask != nullptr) {
            for (int j = 0; j < n; ++j) {
              // The mask hides a piece as a key: minus infinity becomes weight 0 in the softmax,
              // so no piece draws from it. Its own row is still computed and still gets scores in
              // the outputs.
              if (mask[j] == 0) scores[j] = -std::numeric_limits<float>::infinity();
            }
          }
          kernel_table_->LiteSoftmaxRow(scores.data(), n);
          std::fill(scores.begin() + n, scores.end(), 0.0f);
          kernel_table_->LiteGemmPacked(scores.data(), 1, n, np, vp.data(), zero.data(), hdp,
                                        o.data(), hdp, 0);
          std::copy_n(o.data(), hd, attn.data() + static_cast<size_t>(i) * Dp + c);
        }
      });
    }
    Linear(b.proj, attn.data(), n, Dp, p.data(), Dp, 0);
    // The residual is added to the state before normalisation. Padding columns are summed along
    // with the rest, which does no harm as LayerNorm reads h just up to D.
    for (size_t v = 0; v < h.size(); ++v) h[v] += p[v];
    LayerNorm(h.data(), n, Dp, b.ln2_gamma, b.ln2_beta, t.data());
    Linear(b.ff1, t.data(), n, Dp, scratch.data(), b.ff1.out_padded, 3);
    Linear(b.ff2, scratch.data(), n, b.ff1.out_padded, p.data(), Dp, 0);
    for (size_t v = 0; v < h.size(); ++v) h[v] += p[v];
  }
  LayerNorm(h.data(), n, Dp, final_gamma_, final_beta_, t.data());
  std::vector<float> qa(rows * Dp), kb(rows * Dp);
  Linear(precede_query_, t.data(), n, Dp, qa.data(), Dp, 0);
  Linear(precede_key_, t.data(), n, Dp, kb.data(), Dp, 0);
  // Pair has to finish here, because qa and kb are refilled for the same-block head next.
  Pair(qa.data(), Dp, kb.data(), Dp, n, D, precede, -1);
  Linear(same_query_, t.data(), n, Dp, qa.data(), Dp, 0);
  Linear(same_key_, t.data(), n, Dp, kb.data(), Dp, 0);
  Pair(qa.data(), Dp, kb.data(), Dp, n, D, same_block, +1);
  if (pair_extra != nullptr) {
    const int lq = extra_query_.out_padded, lk = extra_key_.out_padded;
    std::vector<float> ea(rows * lq), eb(rows * lk);
    Linear(extra_query_, t.data(), n, Dp, ea.data(), lq, 0);
    Linear(extra_key_, t.data(), n, Dp, eb.data(), lk, 0);
    const int planes = extra_query_.out / D;
    for (int plane = 0; plane < planes; ++plane) {
      // A plane is a slice of D columns in each padded row, so the stride stays lq or lk while the
      // start moves by D. Plane p fills the n x n values from p * n * n on.
      Pair(ea.data() + plane * D, lq, eb.data() + plane * D, lk, n, D,
           pair_extra + static_cast<size_t>(plane) * n * n, +1);
    }
  }
  const int lc = classifier_.out_padded;
  std::vector<float> z(rows * lc);
  Linear(classifier_, t.data(), n, Dp, z.data(), lc, 0);
  for (int i = 0; i < n; ++i) {
    // Drops the padding lanes, since callers expect rows of exactly classes_ values.
    std::copy_n(z.data() + static_cast<size_t>(i) * lc, classes_,
                block_class + static_cast<size_t>(i) * classes_);
  }
}

}  // namespace tavix::vesk
