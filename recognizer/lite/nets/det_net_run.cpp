// The detector's forward pass: an interpreter over the node list in file order, with a value
// map from names to tensors, integer lists or scalars. Feature maps come from the scratch
// allocator and go back to it as soon as their last consumer has run (counts per occurrence).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "recognizer/lite/lite_switches.h"
#include "recognizer/lite/nets/det_net.h"
#include "recognizer/lite/nets/det_net_pass.h"
#include "recognizer/lite/nets/lite_lookup.h"
#include "recognizer/lite/runtime/lite_tensor.h"

namespace tavix::vesk {
namespace {

// Per-thread bands of the folded depthwise + pointwise step; they only grow.
thread_local std::vector<float> t_dw_rows;
thread_local std::vector<float> t_narrow_pixels;

// Pixels per pass through t_narrow_pixels. With rows of 8 floats the buffer holds 128 * 8 = 1024
// floats, however large the image is.
constexpr int kNarrowChunk = 128;

}  // namespace

void DetNet::Run(const float* image, int height, int width, std::vector<float>& out,
                 int& out_channels, int& out_height, int& out_width) const {
  if (image == nullptr || height < 1 || width < 1) throw std::invalid_argument("empty image");
  // Held for the whole run, so concurrent calls on one net take turns and free_list_ has one user
  // at a time. The pass is declared after the scope and is therefore destroyed before it, also
  // when Execute throws.
  std::lock_guard<std::mutex> lock(mutex_);
  LiteScratchScope scope(&free_list_);
  Pass pass(*this);
  pass.Execute(image, height, width, out, out_channels, out_height, out_width);
}

void DetNet::Pass::Execute(const float* image, int height, int width, std::vector<float>& out,
                           int& out_channels, int& out_height, int& out_width) {
  DetValue x;
  x.is_tensor = true;
  x.tensor = LiteTensor(1, height, width, 1, false);
  std::copy(image, image + static_cast<size_t>(height) * width, x.tensor.data.begin());
  values_["x"] = std::move(x);
  profile_ = VeskProfileOn();
  last_ = Clock::now();
  const std::vector<LiteNode>& nodes = net_.model_.nodes;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (net_.skip_[i]) continue;
    const LiteNode& node = nodes[i];
    const std::string& op = node.op_type;
    const ConvPlan* plan = nullptr;
    if (op == "Conv") plan = &net_.conv_plans_.at(static_cast<int>(i));
    Lap(plan != nullptr ? ConvLabel(*plan, node) : op);
    DetValue result;
    bool finished = false;
    size_t next = i;
    if (plan != nullptr) {
      result = Conv(i, node, *plan, &finished, &next);
    } else if (op == "HardSwish" || op == "Softplus") {
      result = Elementwise(node, op == "Softplus");
    } else if (op == "Add") {
      result = Add(node);
    } else if (op == "Mul") {
      result = Mul(node);
    } else if (op == "Constant") {
      // Type 1 is FLOAT in ONNX. Only the first element is kept, as a scalar; other types are read
      // as an integer list.
      const LiteAttribute& value = LiteAt(node.attributes, "value");
      if (value.t.data_type == 1) {
        result.scalar = value.t.float_data.at(0);
        result.is_scalar = true;
      } else {
        result.ints = value.t.int64_data;
      }
    } else if (op == "Shape") {
      const LiteTensor& t = Float(node.inputs.at(0));
      // Reported in ONNX order (batch, channels, height, width) with the real channel count, not
      // the padded one. The batch size is fixed at 1.
      result.ints = {1, t.channels, t.height, t.width};
    } else if (op == "Gather") {
      const std::vector<int64_t> data = Ints(node.inputs.at(0));
      for (int64_t index : Ints(node.inputs.at(1))) {
        // Negative indices count from the end: -1 into a shape of four becomes 3. One that is
        // still negative is thrown here, before the cast to size_t; one that is too large is
        // caught by at(), with the same exception type.
        if (index < 0) index += static_cast<int64_t>(data.size());
        if (index < 0) throw std::out_of_range("vector::_M_range_check");
        result.ints.push_back(data.at(static_cast<size_t>(index)));
      }
    } else if (op == "Unsqueeze") {
      auto it = values_.find(node.inputs.at(0));
      if (it == values_.end()) DetFail("Unsqueeze input missing");
      // Unsqueeze of a tensor is taken as the start of a multi-node layout pattern. SpaceToDepth
      // handles it and reports the last node it covered, and the loop resumes after that one. An
      // integer list passes through unchanged, since lists carry no rank.
      if (it->second.is_tensor) {
        SpaceToDepth(i, node, &next);
        i = next;
        continue;
      }
      result.ints = it->second.ints;
    } else if (op == "Cast") {
      result.ints = Ints(node.inputs.at(0));
    } else if (op == "Concat") {
      auto it = values_.find(node.inputs.at(0));
      if (it != values_.end() && it->second.is_tensor) {
        result = Concat(i, node, &finished, &next);
      } else {
        for (const std::string& name : node.inputs) {
          const std::vector<int64_t> part = Ints(name);
          result.ints.insert(result.ints.end(), part.begin(), part.end());
        }
      }
    } else if (op == "Slice") {
      result = Slice(node);
    } else if (op == "Resize") {
      result = Resize(node);
    } else if (op == "DepthToSpace") {
      // A tail fills the caller's output itself and ends the run, so the copy after the loop is
      // bypassed.
      if (IsTail(i)) {
        Tail(i, node, out, out_channels, out_height, out_width);
        return;
      }
      result = DepthToSpace(node);
    } else {
      DetFail("unsupported op " + op);
    }
    if (finished) {
      i = next;
      continue;
    }
    std::string result_name = node.outputs.at(0);
    // The folded HardSwish at i + 1 is skipped by the loop, so the result is stored under that
    // node's output name, which is the one later nodes look up. The convolution's own output name
    // never enters the map.
    if (plan != nullptr && plan->fused_hardswish && i + 1 < nodes.size()) {
      result_name = nodes[i + 1].outputs.at(0);
    }
    if (result.is_tensor && !VeskDumpFolder().empty()) Dump(i, result.tensor);
    values_[result_name] = std::move(result);
    // Inputs are released after the result is stored, since the operator has finished reading them
    // by then. A folded HardSwish is released too, which keeps the counts in step although its
    // input was never stored.
    Release(node);
    if (plan != nullptr && plan->fused_hardswish && i + 1 < nodes.size()) Release(nodes[i + 1]);
  }
  Finish();
  // Must come before nodes.back(), which is undefined on an empty list.
  if (nodes.empty()) DetFail("missing float " + std::string("x"));
  const LiteTensor& t = Float(nodes.back().outputs.at(0));
  const size_t pixels = t.pixels();
  out.resize(static_cast<size_t>(t.channels) * pixels);
  for (int c = 0; c < t.channels; ++c) {
    // Turns interleaved pixels into planes and drops the padding lanes. With 3 channels, 4 pixels
    // and a stride of 8, channel 2 of pixel 1 moves from index 10 to index 2 * 4 + 1 = 9.
    for (size_t p = 0; p < pixels; ++p) out[c * pixels + p] = t.data[p * t.padded_channels + c];
  }
  out_channels = t.channels;
  out_height = t.height;
  out_width = t.width;
}

// The lap is needed even though the run is over: it charges the last operator's time, which would
// otherwise be absent from the printout.
void DetNet::Pass::Finish() {
  Lap("output");
  if (!profile_) return;
  for (const auto& [label, ms] : profile_ms_) {
    std::fprintf(stderr, "  %-14s %8.2f ms\n", label.c_str(), ms);
  }
}

std::string DetNet::Pass::ConvLabel(const ConvPlan& p, const LiteNode& node) const {
  std::string label = "Conv";
  if (p.group <= 1) {
    label += p.kernel == 1 ? "_1x1" : "_stem";
  } else {
    label += "_dw" + std::to_string(p.kernel);
  }
  if (VeskProfileFineOn()) {
    auto it = values_.find(node.inputs.at(0));
    const int h = it != values_.end() && it->second.is_tensor ? it->second.tensor.height : 0;
    label += "_" + std::to_string(p.in_channels) + ">" + std::to_string(p.out_channels) + "@" +
             std::to_string(h);
  }
  return label;
}

void DetNet::Pass::Dump(size_t index, const LiteTensor& t) const {
  const std::string path = VeskDumpFolder() + "/" + std::to_string(index) + ".bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  // The real and the padded channel counts are both written, because the data that follows
  // includes the padding lanes.
  const int32_t header[4] = {t.channels, t.height, t.width, t.padded_channels};
  std::fwrite(header, sizeof(header), 1, f);
  std::fwrite(t.data.data(), sizeof(float), t.pixels() * t.padded_channels, f);
  std::fclose(f);
}

// A 1x1 convolution of n pixels, by the layout its plan prepared.
void DetNet::Pass::Pointwise(const float* in, int in_stride, const ConvPlan& q, float* o,
                             int out_stride, int n) const {
  const KernelTable& kt = *net_.kernel_table_;
  const int B = kt.block, O = q.out_channels, I = q.in_channels;
  // The choice depends on output width against the main block. With B = 16, 9 or more outputs use
  // the main kernel, 1 to 4 the narrow pointwise kernel and 5 to 8 the narrow table. Conv uses the
  // same 2 * O test to pick the output stride, so the two must change together.
  if (2 * O > B) {
    kt.LiteGemmPacked(in, n, I, in_stride, q.weights.data(), q.bias.data(), out_stride, o,
                      out_stride, q.fused_hardswish);
  } else if (O <= 4) {
    kt.LiteNarrowPointwiseConv(in, n, I, in_stride, q.weights_tiny.data(), q.bias_tiny.data(), O, o,
                               out_stride, q.fused_hardswish);
  } else {
    const KernelTable& nt = *net_.narrow_table_;
    const int width = RoundUpToBlock(O, nt.block);
    if (t_narrow_pixels.size() < static_cast<size_t>(kNarrowChunk) * width) {
      t_narrow_pixels.resize(static_cast<size_t>(kNarrowChunk) * width);
    }
    // The narrow table's rows are width floats apart while the output may be packed at O: 5
    // outputs with a block of 8 give width 8. Each chunk is therefore computed aside and the first
    // O floats of each pixel are copied. For n = 300 the chunks are 128, 128 and 44 pixels.
    for (int p0 = 0; p0 < n; p0 += kNarrowChunk) {
      const int m = std::min(kNarrowChunk, n - p0);
      nt.LiteGemmPacked(in + static_cast<size_t>(p0) * in_stride, m, I, in_stride,
                        q.weights_narrow.data(), q.bias.data(), width, t_narrow_pixels.data(),
                        width, q.fused_hardswish);
      for (int p = 0; p < m; ++p) {
        std::copy_n(t_narrow_pixels.data() + static_cast<size_t>(p) * width, O,
                    o + static_cast<size_t>(p0 + p) * out_stride);
      }
    }
  }
}

DetValue DetNet::Pass::Conv(size_t i, const LiteNode& node, const ConvPlan& p, bool* finished,
                            size_t* next) {
  const KernelTable& kt = *net_.kernel_table_;
  const int B = kt.block;
  const LiteTensor& x = Float(node.inputs.at(0));
  const int O = p.out_channels, K = p.kernel;
  // A height of 37 with kernel 3, padding 1 and stride 2 gives (37 + 2 - 3) / 2 + 1 = 19 rows.
  const int64_t ho = (static_cast<int64_t>(x.height) + 2 * p.pad - K) / p.stride + 1;
  const int64_t wo = (static_cast<int64_t>(x.width) + 2 * p.pad - K) / p.stride + 1;
  // The padded size is compared with the kernel directly because integer division rounds toward
  // zero: height 5, kernel 7 and stride 4 give -2 / 4 + 1 = 1, which would pass the ho < 1 test.
  if (x.height + 2 * p.pad < K || x.width + 2 * p.pad < K || ho < 1 || wo < 1) {
    DetFail("Conv output below one pixel");
  }
  const int Ho = static_cast<int>(ho), Wo = static_cast<int>(wo);
  const bool depthwise = p.group == O && !p.pointwise();
  if (p.pointwise() && x.channels != p.in_channels) DetFail("Conv input channels");
  if (depthwise && x.channels != O) DetFail("Conv input channels");
  // What is neither pointwise nor depthwise is a stem, which reads a single unpadded channel, as
  // the input image is stored.
  if (!p.pointwise() && !depthwise && (x.channels != 1 || x.padded_channels != 1)) {
    DetFail("Conv input channels");
  }
  DetValue result;
  result.is_tensor = true;
  LiteWorkerPool& pool = *net_.pool_;
  if (p.pointwise()) {
    LiteTensor& y = result.tensor = LiteTensor(O, Ho, Wo, B, false);
    // Results of at most half a block are packed without padding, so a pixel takes O floats.
    // Resizing without updating padded_channels, or the reverse, would break the indexing of each
    // later reader.
    if (2 * O <= B) {
      y.padded_channels = O;
      y.data.resize(y.pixels() * O);
    }
    pool.Run(static_cast<int>(y.pixels()), 256, [&](int b, int e) {
      Pointwise(x.data.data() + static_cast<size_t>(b) * x.padded_channels, x.padded_channels, p,
                y.data.data() + static_cast<size_t>(b) * y.padded_channels, y.padded_channels,
                e - b);
    });
    return result;
  }
  if (depthwise) {
    // The input's stride decides which weight layout fits. With B = 16 and 20 channels the full
    // stride is 32 and the half-block stride 24; a stem produces the latter. Other strides, such
    // as a packed narrow result, are rejected.
    const int R = RoundUpToBlock(O, B), Rh = RoundUpToBlock(O, std::max(1, B / 2));
    if (x.padded_channels != R && x.padded_channels != Rh) DetFail("dw channel stride");
    const float* weights = x.padded_channels == R ? p.weights.data() : p.weights_half.data();
    const int cp = x.padded_channels;
    // Fold with the next 1x1 convolution when it is the depthwise result's only consumer; the
    // depthwise output then never exists beyond a band of rows per thread.
    size_t n = i + 1;
    while (n < net_.skip_.size() && net_.skip_[n]) ++n;
    const std::vector<LiteNode>& nodes = net_.model_.nodes;
    // The name under which consumers see the depthwise result: the HardSwish output if that was
    // folded in, else the convolution's own.
    const std::string dw_name =
        p.fused_hardswish && i + 1 < nodes.size() ? nodes[i + 1].outputs.at(0) : node.outputs.at(0);
    const ConvPlan* q = nullptr;
    if (!VeskNoFuseOn() && n < nodes.size() && nodes[n].op_type == "Conv") {
      // The single use must be input 0 of the 1x1 convolution. A second reader would need the
      // depthwise result in values_, where a folded one is never stored.
      auto plan = net_.conv_plans_.find(static_cast<int>(n));
      auto uses = net_.use_counts_.find(dw_name);
      if (plan != net_.conv_plans_.end() && uses != net_.use_counts_.end() && uses->second == 1 &&
          !nodes[n].inputs.empty() && nodes[n].inputs[0] == dw_name && plan->second.pointwise() &&
          plan->second.in_channels == O) {
        q = &plan->second;
      }
    }
    if (q == nullptr) {
      LiteTensor& y = result.tensor = LiteTensor(O, Ho, Wo, B, false);
      // The kernel takes one channel stride for input and output, so the result keeps the input's
      // stride instead of the full block.
      y.padded_channels = cp;
      y.data.resize(y.pixels() * cp);
      pool.Run(Ho, 4, [&](int b, int e) {
        kt.LiteDepthwiseConv(x.data.data(), x.height, x.width, cp, weights, p.bias.data(), K,
                             p.stride, p.pad, y.data.data(), Wo, b, e, p.fused_hardswish);
      });
      return result;
    }
    const int O2 = q->out_channels;
    LiteTensor& y = result.tensor = LiteTensor(O2, Ho, Wo, B, false);
    if (2 * O2 <= B) {
      y.padded_channels = O2;
      y.data.resize(y.pixels() * O2);
    }
    // Keeps a band near 16384 floats. With a stride of 16 and 160 columns this is 16384 / 2561 = 6
    // rows, or 15360 floats. A row wider than the limit still gets a band of one.
    const int rows = std::max(1, 16384 / (cp * Wo + 1));
    pool.Run(Ho, rows, [&](int b, int e) {
      for (int r0 = b; r0 < e; r0 += rows) {
        const int r1 = std::min(e, r0 + rows);
        const size_t band = static_cast<size_t>(Wo) * cp * (r1 - r0);
        if (t_dw_rows.size() < band) t_dw_rows.resize(band);
        // The kernel addresses output rows by their absolute number, so the base is shifted back
        // by r0 rows and row r0 lands at the start of the band buffer.
        kt.LiteDepthwiseConv(
            x.data.data(), x.height, x.width, cp, weights, p.bias.data(), K, p.stride, p.pad,
            t_dw_rows.data() - static_cast<ptrdiff_t>(r0) * Wo * cp, Wo, r0, r1, p.fused_hardswish);
        Pointwise(t_dw_rows.data(), cp, *q,
                  y.data.data() + static_cast<size_t>(r0) * Wo * y.padded_channels,
                  y.padded_channels, (r1 - r0) * Wo);
      }
    });
    // This may erase x, so it has to wait until the pool has finished reading it. The bookkeeping
    // is done here because Execute skips its own store and release when finished is set.
    Release(node);
    std::string name = nodes[n].outputs.at(0);
    if (q->fused_hardswish && n + 1 < nodes.size()) name = nodes[n + 1].outputs.at(0);
    values_[name] = std::move(result);
    Release(nodes[n]);
    *finished = true;
    *next = n;
    return DetValue();
  }
  // Stem output is padded to half a block, which is why depthwise plans also carry weights_half.
  // With B = 16 and 5 channels the stride is 8.
  LiteTensor& y = result.tensor = LiteTensor(O, Ho, Wo, std::max(1, B / 2), false);
  pool.Run(Ho, 4, [&](int b, int e) {
    kt.LiteStemConv(x.data.data(), x.height, x.width, y.padded_channels, p.weights_half.data(),
                    p.bias.data(), K, p.stride, p.pad, y.data.data(), Wo, b, e, p.fused_hardswish);
  });
  return result;
}

DetValue DetNet::Pass::Elementwise(const LiteNode& node, bool softplus) const {
  DetValue result;
  result.is_tensor = true;
  const LiteTensor& x = Float(node.inputs.at(0));
  result.tensor.channels = x.channels;
  result.tensor.height = x.height;
  result.tensor.width = x.width;
  result.tensor.padded_channels = x.padded_channels;
  result.tensor.data = x.data;
  for (float& v : result.tensor.data) {
    if (softplus) {
      // Above 20 the value is returned as it is. The negated test sends NaN through the formula.
      // The exponential is rounded to float before the logarithm, and the test's reference repeats
      // that rounding to compare exactly.
      if (!(v > 20.0f)) {
        const float e = static_cast<float>(std::exp(static_cast<double>(v)));
        v = static_cast<float>(std::log(1.0 + static_cast<double>(e)));
      }
    } else {
      // The factor is clamped to 0..1: -3 gives 0, 1 gives about 0.667, and 3 and above stay
      // unchanged.
      v = v * std::min(std::max(v / 6.0f + 0.5f, 0.0f), 1.0f);
    }
  }
  // The loop above also ran over the padding lanes, where softplus turns a 0 into ln 2, about
  // 0.693. They are set back to zero. HardSwish needs no such step because it maps 0 to 0.
  if (softplus) {
    LiteTensor& t = result.tensor;
    for (size_t p = 0; p < t.pixels(); ++p) {
      std::fill(t.data.begin() + p * t.padded_channels + t.channels,
                t.data.begin() + (p + 1) * t.padded_channels, 0.0f);
    }
  }
  return result;
}

DetValue DetNet::Pass::Add(const LiteNode& node) {
  const std::string& a_name = node.inputs.at(0);
  const std::string& b_name = node.inputs.at(1);
  const LiteTensor& a = Float(a_name);
  const LiteTensor& b = Float(b_name);
  if (a.channels != b.channels || a.height != b.height || a.width != b.width ||
      a.padded_channels != b.padded_channels) {
    DetFail("Add shape");
  }
  DetValue result;
  result.is_tensor = true;
  LiteTensor& y = result.tensor;
  auto left = remaining_.find(a_name);
  // The left operand's buffer is reused when this node is its last reader. The names must differ,
  // since erasing a would otherwise leave b dangling.
  const bool in_place = left != remaining_.end() && left->second == 1 && a_name != b_name;
  if (in_place) {
    y = std::move(values_[a_name].tensor);
    values_.erase(a_name);
  } else {
    y.channels = a.channels;
    y.height = a.height;
    y.width = a.width;
    y.padded_channels = a.padded_channels;
    // Asks for the block-rounded size, then cuts the vector to the length of a. With 3 packed
    // channels and a block of 16 that is room for 16 floats per pixel, of which 3 are used.
    y.data = LiteScratchAllocator::Acquire(
        std::max<size_t>(a.pixels() * RoundUpToBlock(a.channels, net_.kernel_table_->block),
                         a.data.size()),
        false);
    y.data.resize(a.data.size());
  }
  // After an in-place move the reference a is dead, so the data is read through y. The reference b
  // survives, because erasing one unordered_map entry leaves the others in place.
  const float* pa = in_place ? y.data.data() : a.data.data();
  const float* pb = b.data.data();
  // A row includes its padding lanes. The earlier check on padded_channels makes index k mean the
  // same pixel and lane in both operands.
  const size_t row = static_cast<size_t>(y.width) * y.padded_channels;
  net_.pool_->Run(y.height, 16, [&](int r0, int r1) {
    for (size_t k = r0 * row; k < r1 * row; ++k) y.data[k] = pa[k] + pb[k];
  });
  return result;
}

DetValue DetNet::Pass::Mul(const LiteNode& node) const {
  // The scalar has to be the second input and to come from a float Constant node, the one place in
  // the interpreter loop that sets is_scalar.
  auto it = values_.find(node.inputs.at(1));
  if (it == values_.end() || !it->second.is_scalar) DetFail("Mul expects scalar");
  const float s = it->second.scalar;
  const LiteTensor& x = Float(node.inputs.at(0));
  DetValue result;
  result.is_tensor = true;
  result.tensor = x;
  for (float& v : result.tensor.data) v = v * s;
  return result;
}

}  // namespace tavix::vesk
