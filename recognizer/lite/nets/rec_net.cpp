/*
 * Turns a recognition graph into packed weights once, then classifies the time steps of text lines
 * with them. Build walks the Conv nodes by position, checks the weight shapes and stores its own
 * copies, so Forward needs no model and no further shape checks. Run cuts a batch into lines that
 * several threads claim one by one. Forward is const and keeps its scratch in local vectors, so
 * those threads share nothing writable but the line counter, the error slot and separate ranges of
 * the output arrays.
 */
#include "recognizer/lite/nets/rec_net.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "recognizer/lite/lite_switches.h"
#include "recognizer/lite/runtime/lite_tensor.h"

namespace tavix::vesk {
namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("vesk rec: " + what); }
[[noreturn]] void Layout() { Fail("unexpected graph layout"); }

// Bias of the head lanes that only round the class count up to a block. The argmax runs over those
// lanes too, and a value this low keeps them from winning or adding to the probability.
const float kPaddedClassBias = -1e30f;

// Looks an initializer up by its position among the node's inputs. A position past the end has no
// name to report, so that message ends bare.
const LiteOnnxTensor& Init(const LiteModel& model, const LiteNode& node, size_t input) {
  if (input >= node.inputs.size()) Fail("missing initializer ");
  auto it = model.initializers.find(node.inputs[input]);
  if (it == model.initializers.end()) Fail("missing initializer " + node.inputs[input]);
  return it->second;
}

// A weight of the given dims (0 = any positive size) holding exactly that many floats; a model
// file is outside input, so every size the forward pass relies on is checked here.
const LiteOnnxTensor& Weight(const LiteModel& model, const LiteNode& node,
                             std::vector<int64_t> dims) {
  const LiteOnnxTensor& w = Init(model, node, 1);
  // The rank is compared first because the loop below indexes the weight's dims by the expected
  // ones.
  if (w.dims.size() != dims.size()) Layout();
  int64_t count = 1;
  for (size_t k = 0; k < dims.size(); ++k) {
    if (w.dims[k] < 1 || w.dims[k] > (1 << 16) || (dims[k] != 0 && w.dims[k] != dims[k])) Layout();
    count *= w.dims[k];
  }
  if (static_cast<int64_t>(w.float_data.size()) != count) Layout();
  return w;
}

const std::vector<float>& Bias(const LiteModel& model, const LiteNode& node, int64_t size) {
  const LiteOnnxTensor& b = Init(model, node, 2);
  if (static_cast<int64_t>(b.float_data.size()) != size) Layout();
  return b.float_data;
}

// Copies values to the front and leaves fill behind them. The size must be at least that of
// values, which the callers get by rounding up the same count.
std::vector<float> Padded(const std::vector<float>& values, int size, float fill) {
  std::vector<float> out(size, fill);
  std::copy(values.begin(), values.end(), out.begin());
  return out;
}

// The row count is rounded up to a block before the buffer is sized: with a block of 8, 5 rows of
// 3 columns take 24 floats rather than 15.
std::vector<float> Pack(const KernelTable& kt, const float* w, int rows, int cols) {
  std::vector<float> out(static_cast<size_t>(RoundUpToBlock(rows, kt.block)) * cols);
  kt.LitePackWeights(w, rows, cols, out.data());
  return out;
}

}  // namespace

RecNet::RecNet(const std::string& path, int threads) : RecNet(ReadLiteModel(path), threads) {}

// A thread count below 2 becomes 1, which means that the calling thread does all the work.
RecNet::RecNet(const LiteModel& model, int threads)
    : kernel_table_(LiteSelectKernelTable()), threads_(threads < 2 ? 1 : threads) {
  Build(model);
}

void RecNet::Build(const LiteModel& model) {
  const KernelTable& kt = *kernel_table_;
  const int B = kt.block;
  std::vector<const LiteNode*> convs;
  const LiteNode* bn = nullptr;
  for (const LiteNode& node : model.nodes) {
    if (node.op_type == "Conv") convs.push_back(&node);
    if (node.op_type == "BatchNormalization" && bn == nullptr) bn = &node;
  }
  const size_t n = convs.size();
  // One stem, one head and five Convs per block allow 7, 12, 17 and so on; 8 fails because (8 - 2)
  // % 5 is 1. At least one block is required.
  if (n < 7 || (n - 2) % 5 != 0 || bn == nullptr) Layout();
  // Stem, its BatchNormalization folded in.
  const LiteOnnxTensor& stem = Weight(model, *convs[0], {0, 1, 0, 0});
  const int C = static_cast<int>(stem.dims[0]);
  patch_height_ = static_cast<int>(stem.dims[2]);
  patch_width_ = static_cast<int>(stem.dims[3]);
  const int taps = patch_height_ * patch_width_;
  channels_ = C;
  padded_channels_ = RoundUpToBlock(C, B);
  const std::vector<float>& stem_bias = Bias(model, *convs[0], C);
  std::vector<const std::vector<float>*> bn_params;
  // Inputs 1 to 4 of a BatchNormalization are scale, shift, mean and variance, so they land in
  // bn_params 0 to 3 in that order.
  for (size_t k = 1; k <= 4; ++k) {
    const LiteOnnxTensor& t = Init(model, *bn, k);
    if (static_cast<int>(t.float_data.size()) != C) Layout();
    bn_params.push_back(&t.float_data);
  }
  // The attribute is optional in ONNX, and 1e-5 is its default there.
  auto eps_attr = bn->attributes.find("epsilon");
  const float eps = eps_attr != bn->attributes.end() ? eps_attr->second.f : 1e-5f;
  std::vector<float> folded(static_cast<size_t>(C) * taps), folded_bias(C);
  for (int c = 0; c < C; ++c) {
    // Normalising after the stem is linear per channel, so it merges into kernel and bias. With
    // scale 3, variance 4, mean 1, shift 0.5 and stem bias 2, and epsilon ignored, s is 1.5 and
    // the new bias (2 - 1) * 1.5 + 0.5 = 2.
    const float s = (*bn_params[0])[c] / std::sqrt((*bn_params[3])[c] + eps);
    for (int t = 0; t < taps; ++t) folded[c * taps + t] = s * stem.float_data[c * taps + t];
    folded_bias[c] = (stem_bias[c] - (*bn_params[2])[c]) * s + (*bn_params[1])[c];
  }
  stem_weights_ = Pack(kt, folded.data(), C, taps);
  stem_bias_ = Padded(folded_bias, padded_channels_, 0.0f);
  // The switch is looked up while building and not in Run, so a later change does not touch an
  // existing net. Any value other than the three compared here leaves all products in float.
  const std::string int8 = VeskInt8Switch().value_or("");
  const bool all_int8 = int8 == "all" || int8 == "1";
  const bool head_int8 = all_int8 || int8 == "head";
  const size_t block_count = (n - 2) / 5;
  for (size_t b = 0; b < block_count; ++b) {
    // Conv 0 is the stem, so block 0 takes Convs 1 to 5 and block 1 takes 6 to 10; the head is the
    // last one.
    const LiteNode* d = convs[5 * b + 1];
    const LiteNode* x = convs[5 * b + 2];
    const LiteNode* r = convs[5 * b + 3];
    const LiteNode* e = convs[5 * b + 4];
    const LiteNode* p = convs[5 * b + 5];
    const LiteOnnxTensor& dw_raw = Init(model, *d, 1);
    // Tested ahead of the full shape check so that another kernel length gets its own message. The
    // empty test must come first, since back() needs an element.
    if (dw_raw.dims.empty() || dw_raw.dims.back() != 9) Fail("dw kernel != 9");
    const LiteOnnxTensor& dw = Weight(model, *d, {C, 1, 1, 9});
    RecBlock block;
    block.dw_weights.resize(9 * static_cast<size_t>(C));
    for (int c = 0; c < C; ++c) {
      // Reorders from channel by channel to tap by tap, which puts the same tap of all channels
      // side by side. With C = 48, tap 1 of channel 2 moves from index 19 to 50.
      for (int t = 0; t < 9; ++t) block.dw_weights[t * C + c] = dw.float_data[c * 9 + t];
    }
    block.dw_bias = Bias(model, *d, C);
    const LiteOnnxTensor& xw = Weight(model, *x, {0, C, 1, 1});
    const int E = static_cast<int>(xw.dims[0]);
    // Forward allocates its expansion and squeeze buffers once for all blocks, so blocks of
    // differing widths are refused here and below.
    if (b > 0 && E != expand_channels_) Layout();
    expand_channels_ = E;
    padded_expand_ = RoundUpToBlock(E, B);
    block.expand_weights = Pack(kt, xw.float_data.data(), E, C);
    block.expand_bias = Padded(Bias(model, *x, E), padded_expand_, 0.0f);
    const LiteOnnxTensor& rw = Weight(model, *r, {0, E, 1, 1});
    const int S = static_cast<int>(rw.dims[0]);
    if (b > 0 && S != se_channels_) Layout();
    se_channels_ = S;
    // The squeeze-and-excitation weights stay in plain row order because Forward multiplies them
    // with ordinary loops.
    block.se_reduce_weights = rw.float_data;
    block.se_reduce_bias = Bias(model, *r, S);
    block.se_expand_weights = Weight(model, *e, {E, S, 1, 1}).float_data;
    block.se_expand_bias = Bias(model, *e, E);
    const LiteOnnxTensor& pw = Weight(model, *p, {C, E, 1, 1});
    block.proj_weights = Pack(kt, pw.float_data.data(), C, E);
    block.proj_bias = Padded(Bias(model, *p, C), padded_channels_, 0.0f);
    // The int8 weights come on top of the packed float ones. Forward picks the path by whether the
    // int8 data is empty.
    if (all_int8) {
      block.expand_int8 = LiteQuantizeWeights(xw.float_data.data(), E, C);
      block.proj_int8 = LiteQuantizeWeights(pw.float_data.data(), C, E);
    }
    blocks_.push_back(std::move(block));
  }
  const LiteOnnxTensor& hw = Weight(model, *convs[n - 1], {0, C, 1, 1});
  classes_ = static_cast<int>(hw.dims[0]);
  padded_classes_ = RoundUpToBlock(classes_, B);
  head_weights_ = Pack(kt, hw.float_data.data(), classes_, C);
  // The bias has to carry the low fill into the padded lanes, because a zero there could beat real
  // classes with negative logits.
  head_bias_ = Padded(Bias(model, *convs[n - 1], classes_), padded_classes_, kPaddedClassBias);
  backend_label_ = kt.name;
  if (head_int8) {
    head_int8_ = LiteQuantizeWeights(hw.float_data.data(), classes_, C);
    backend_label_ += std::string("+") + LiteInt8IsaName() + (all_int8 ? "(all)" : "(head)");
  }
}

void RecNet::Run(const float* lines, int count, int height, int width, const int64_t* widths,
                 int64_t* out_class, float* out_prob, int64_t* out_steps) const {
  // The depthwise call gets C and no separate row stride, while the matrix products step rows by
  // the padded width, so the layouts agree when C fills whole blocks. This check precedes the one
  // on count, so even an empty batch can throw.
  if (height != patch_height_ || channels_ % kernel_table_->block != 0) {
    Fail("unsupported input height/channels");
  }
  if (count <= 0) return;
  const int T = width / patch_width_;
  std::fill(out_class, out_class + static_cast<size_t>(count) * T, 0);
  std::fill(out_prob, out_prob + static_cast<size_t>(count) * T, 0.0f);
  for (int i = 0; i < count; ++i) {
    // Rounds up so that a partly filled patch still counts, then clamps to 0..T. With patches 4
    // wide, 13 pixels give 4 steps.
    const int64_t steps = (widths[i] + patch_width_ - 1) / patch_width_;
    out_steps[i] = std::min<int64_t>(T, std::max<int64_t>(0, steps));
  }
  std::atomic<int> next{0};
  std::exception_ptr error;
  std::mutex error_mutex;
  auto worker = [&] {
    // The atomic increment gives each index to one worker, and a worker that drew a short line
    // simply takes the next. Outputs of different lines do not overlap and need no lock.
    for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        Forward(lines + static_cast<size_t>(i) * height * width, width, out_steps[i],
                out_class + static_cast<size_t>(i) * T, out_prob + static_cast<size_t>(i) * T);
      } catch (...) {
        // An exception leaving a thread function would end the process, so the first one is kept
        // for the caller. The remaining lines are still processed.
        std::lock_guard<std::mutex> lock(error_mutex);
        if (!error) error = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  // The caller is one of the workers: 3 lines with 8 threads allowed make 3 workers, of which 2
  // are started.
  const int workers = std::min(count, threads_);
  try {
    for (int w = 1; w < workers; ++w) threads.emplace_back(worker);
  } catch (...) {
    // The running workers use this frame: they finish before the error leaves it.
    for (std::thread& t : threads) t.join();
    throw;
  }
  worker();
  for (std::thread& t : threads) t.join();
  // Rethrown only after the joins, when no worker can still touch the locals of this frame.
  if (error) std::rethrow_exception(error);
}

void RecNet::Forward(const float* line, int width, int64_t steps, int64_t* out_class,
                     float* out_prob) const {
  if (steps <= 0) return;
  const KernelTable& kt = *kernel_table_;
  // Only the steps with content are computed, which keeps the blank tail of a short line out of
  // the squeeze mean below.
  const int n = static_cast<int>(steps);
  const int kh = patch_height_, kw = patch_width_, taps = kh * kw;
  const int C = channels_, Cp = padded_channels_, E = expand_channels_, Ep = padded_expand_;
  const int S = se_channels_, Kp = padded_classes_;
  std::vector<float> patches(static_cast<size_t>(n) * taps);
  for (int t = 0; t < n; ++t) {
    for (int j = 0; j < kh; ++j) {
      // Flattens patch t into one row, turning the stem into a plain matrix product. With width 32
      // and 4 x 4 patches, row 1 of step 2 is read at 32 + 8 = 40 and stored at 2 * 16 + 4 = 36.
      std::copy_n(line + static_cast<size_t>(j) * width + t * kw, kw,
                  patches.data() + static_cast<size_t>(t) * taps + j * kw);
    }
  }
  std::vector<float> X(static_cast<size_t>(n) * Cp, 0.0f), Y(X.size(), 0.0f), P(X.size(), 0.0f);
  std::vector<float> Z(static_cast<size_t>(n) * Ep, 0.0f);
  kt.LiteGemmPacked(patches.data(), n, taps, taps, stem_weights_.data(), stem_bias_.data(), Cp,
                    X.data(), Cp, kLiteActHardSwish);
  std::vector<float> m(E), r(S), g(E);
  for (const RecBlock& block : blocks_) {
    kt.LiteDepthwiseConv1d(X.data(), n, C, block.dw_weights.data(), block.dw_bias.data(), Y.data());
    if (!block.expand_int8.data.empty()) {
      LiteInt8Gemm(Y.data(), n, C, Cp, block.expand_int8, block.expand_bias.data(), Z.data(), Ep,
                   kLiteActHardSwish);
    } else {
      kt.LiteGemmPacked(Y.data(), n, C, Cp, block.expand_weights.data(), block.expand_bias.data(),
                        Ep, Z.data(), Ep, kLiteActHardSwish);
    }
    const float inv = 1.0f / std::max(static_cast<float>(n), 1.0f);
    // Averages a channel over the computed steps. The loop stops at E, leaving the padding lanes
    // out.
    for (int k = 0; k < E; ++k) {
      float sum = 0.0f;
      for (int t = 0; t < n; ++t) sum = sum + Z[static_cast<size_t>(t) * Ep + k];
      m[k] = inv * sum;
    }
    for (int j = 0; j < S; ++j) {
      float acc = block.se_reduce_bias[j];
      for (int k = 0; k < E; ++k)
        acc = acc + m[k] * block.se_reduce_weights[static_cast<size_t>(j) * E + k];
      r[j] = std::max(0.0f, acc);
    }
    for (int k = 0; k < E; ++k) {
      float a = block.se_expand_bias[k];
      for (int j = 0; j < S; ++j)
        a = a + r[j] * block.se_expand_weights[static_cast<size_t>(k) * S + j];
      // A sigmoid gate between 0 and 1; a = 0 gives 0.5. The exponential is taken in double and
      // narrowed before the addition.
      g[k] = 1.0f / (static_cast<float>(std::exp(static_cast<double>(-a))) + 1.0f);
    }
    for (int t = 0; t < n; ++t) {
      for (int k = 0; k < E; ++k)
        Z[static_cast<size_t>(t) * Ep + k] = g[k] * Z[static_cast<size_t>(t) * Ep + k];
    }
    if (!block.proj_int8.data.empty()) {
      LiteInt8Gemm(Z.data(), n, E, Ep, block.proj_int8, block.proj_bias.data(), P.data(), Cp, 0);
    } else {
      kt.LiteGemmPacked(Z.data(), n, E, Ep, block.proj_weights.data(), block.proj_bias.data(), Cp,
                        P.data(), Cp, 0);
    }
    // The residual sum covers whole padded rows, so X, Y and P must keep one size.
    for (size_t k = 0; k < X.size(); ++k) X[k] = X[k] + P[k];
  }
  const bool int8 = !head_int8_.data.empty();
  // Working in chunks bounds the logits to chunk * Kp floats however long the line is.
  const int chunk = int8 ? 64 : 32;
  std::vector<float> logits(static_cast<size_t>(chunk) * Kp);
  for (int t0 = 0; t0 < n; t0 += chunk) {
    const int rows = std::min(chunk, n - t0);
    // On the int8 path the buffer starts at the low value, so a padding lane that the product
    // might leave unwritten still loses the argmax.
    std::fill(logits.begin(), logits.end(), int8 ? kPaddedClassBias : 0.0f);
    const float* x = X.data() + static_cast<size_t>(t0) * Cp;
    if (int8) {
      LiteInt8Gemm(x, rows, C, Cp, head_int8_, head_bias_.data(), logits.data(), Kp, 0);
    } else {
      kt.LiteGemmPacked(x, rows, C, Cp, head_weights_.data(), head_bias_.data(), Kp, logits.data(),
                        Kp, 0);
    }
    for (int t = 0; t < rows; ++t) {
      int index = 0;
      float prob = 0.0f;
      kt.LiteArgmaxProb(logits.data() + static_cast<size_t>(t) * Kp, Kp, &index, &prob);
      out_class[t0 + t] = index;
      out_prob[t0 + t] = prob;
    }
  }
}

}  // namespace tavix::vesk
