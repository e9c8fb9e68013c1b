// The detector's layout operators: the space-to-depth chain, channel concatenation (folded into
// the next 1x1 convolution where it can be), Slice, nearest Resize, DepthToSpace and the output
// tail that writes the planar maps straight into the caller's vector.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "recognizer/lite/lite_switches.h"
#include "recognizer/lite/nets/det_net_pass.h"
#include "recognizer/lite/nets/lite_lookup.h"

namespace tavix::vesk {
namespace {

int64_t First(const std::vector<int64_t>& list) { return list.at(0); }

// Padding lanes are zeroed so that dumps and later steps see the same bytes every run.
void ZeroPadding(LiteTensor& t) {
  if (t.padded_channels == t.channels) return;
  for (size_t p = 0; p < t.pixels(); ++p) {
    std::fill(t.data.begin() + p * t.padded_channels + t.channels,
              t.data.begin() + (p + 1) * t.padded_channels, 0.0f);
  }
}

constexpr int kConcatTile = 96;
constexpr size_t kSoftplusChunk = 65536;

}  // namespace

void DetNet::Pass::SpaceToDepth(size_t i, const LiteNode& node, size_t* next) {
  const std::vector<LiteNode>& nodes = net_.model_.nodes;
  size_t squeeze = i + 1;
  for (; squeeze < nodes.size() && nodes[squeeze].op_type != "Squeeze"; ++squeeze) {
    const LiteNode& n = nodes[squeeze];
    if (n.op_type == "Transpose") {
      auto perm = n.attributes.find("perm");
      if (perm == n.attributes.end() ||
          perm->second.ints != std::vector<int64_t>{0, 1, 3, 5, 2, 4}) {
        DetFail("unexpected s2d perm");
      }
    } else if (n.op_type != "Reshape" && n.op_type != "Constant") {
      DetFail("unexpected s2d op " + n.op_type);
    }
  }
  if (squeeze >= nodes.size()) DetFail("s2d without Squeeze");
  const LiteTensor& x = Float(node.inputs.at(0));
  if (x.height % 2 != 0 || x.width % 2 != 0) DetFail("s2d odd size");
  DetValue result;
  result.is_tensor = true;
  LiteTensor& y = result.tensor =
      LiteTensor(4 * x.channels, x.height / 2, x.width / 2, net_.kernel_table_->block, false);
  net_.pool_->Run(y.height, 16, [&](int r0, int r1) {
    for (int oy = r0; oy < r1; ++oy) {
      for (int ox = 0; ox < y.width; ++ox) {
        float* o = y.at(oy, ox);
        for (int c = 0; c < x.channels; ++c) {
          for (int d = 0; d < 4; ++d) o[4 * c + d] = x.at(2 * oy + d / 2, 2 * ox + d % 2)[c];
        }
        std::fill(o + y.channels, o + y.padded_channels, 0.0f);
      }
    }
  });
  Release(node);
  Store(nodes[squeeze].outputs.at(0), std::move(result));
  *next = squeeze;
}

DetValue DetNet::Pass::Concat(size_t i, const LiteNode& node, bool* finished, size_t* next) {
  const KernelTable& kt = *net_.kernel_table_;
  const int B = kt.block;
  const std::vector<LiteNode>& nodes = net_.model_.nodes;
  std::vector<const LiteTensor*> parts;
  for (const std::string& name : node.inputs) parts.push_back(&Float(name));
  const LiteTensor& first = *parts[0];
  bool same_size = true;
  int channels = 0;
  for (const LiteTensor* t : parts) {
    same_size = same_size && t->height == first.height && t->width == first.width;
    channels += t->channels;
  }
  size_t n = i + 1;
  while (n < nodes.size() && (net_.skip_[n] || nodes[n].op_type == "Constant")) ++n;
  const ConvPlan* q = nullptr;
  if (!VeskNoFuseOn() && n < nodes.size() && nodes[n].op_type == "Conv" && same_size) {
    auto plan = net_.conv_plans_.find(static_cast<int>(n));
    auto uses = net_.use_counts_.find(node.outputs.at(0));
    if (plan != net_.conv_plans_.end() && uses != net_.use_counts_.end() && uses->second == 1 &&
        !nodes[n].inputs.empty() && nodes[n].inputs[0] == node.outputs.at(0) &&
        plan->second.pointwise() && 2 * plan->second.out_channels > B &&
        plan->second.in_channels == channels) {
      q = &plan->second;
    }
  }
  DetValue result;
  result.is_tensor = true;
  if (q == nullptr) {
    if (!same_size) DetFail("Concat shape");
    LiteTensor& y = result.tensor = LiteTensor(channels, first.height, first.width, B, false);
    int offset = 0;
    for (const LiteTensor* t : parts) {
      net_.pool_->Run(y.height, 16, [&](int r0, int r1) {
        for (int yy = r0; yy < r1; ++yy) {
          for (int xx = 0; xx < y.width; ++xx)
            std::copy_n(t->at(yy, xx), t->channels, y.at(yy, xx) + offset);
        }
      });
      offset += t->channels;
    }
    ZeroPadding(y);
    return result;
  }
  const LiteOnnxTensor& w = LiteAt(net_.model_.initializers, nodes[n].inputs.at(1));
  const int O = q->out_channels, I = q->in_channels, R = RoundUpToBlock(O, B);
  std::vector<std::vector<float>>& slices = net_.concat_weights_[static_cast<int>(i)];
  if (slices.size() != parts.size()) {
    slices.clear();
    int offset = 0;
    for (const LiteTensor* t : parts) {
      std::vector<float> columns(static_cast<size_t>(O) * t->channels);
      for (int o = 0; o < O; ++o) {
        std::copy_n(w.float_data.data() + static_cast<size_t>(o) * I + offset, t->channels,
                    columns.data() + static_cast<size_t>(o) * t->channels);
      }
      slices.emplace_back(static_cast<size_t>(t->channels) * R);
      kt.LitePackWeights(columns.data(), O, t->channels, slices.back().data());
      offset += t->channels;
    }
  }
  LiteTensor& y = result.tensor = LiteTensor(O, first.height, first.width, B, false);
  net_.pool_->Run(static_cast<int>(y.pixels()), 256, [&](int b, int e) {
    for (int p0 = b; p0 < e; p0 += kConcatTile) {
      const int m = std::min(kConcatTile, e - p0);
      float* out = y.data.data() + static_cast<size_t>(p0) * R;
      for (size_t j = 0; j < parts.size(); ++j) {
        const LiteTensor& t = *parts[j];
        const float* in = t.data.data() + static_cast<size_t>(p0) * t.padded_channels;
        const int act = j + 1 == parts.size() ? q->fused_hardswish : 0;
        if (j == 0) {
          kt.LiteGemmPacked(in, m, t.channels, t.padded_channels, slices[j].data(), q->bias.data(),
                            R, out, R, act);
        } else {
          kt.LiteGemmPackedAccumulate(in, m, t.channels, t.padded_channels, slices[j].data(), R,
                                      out, R, act);
        }
      }
    }
  });
  Release(node);
  std::string name = nodes[n].outputs.at(0);
  if (q->fused_hardswish && n + 1 < nodes.size()) name = nodes[n + 1].outputs.at(0);
  Store(name, std::move(result));
  Release(nodes[n]);
  *finished = true;
  *next = n;
  return DetValue();
}

DetValue DetNet::Pass::Slice(const LiteNode& node) const {
  const int64_t starts = First(Ints(node.inputs.at(1)));
  const int64_t ends = First(Ints(node.inputs.at(2)));
  const int64_t axis = node.inputs.size() >= 4 ? First(Ints(node.inputs[3])) : 0;
  if (node.inputs.size() >= 5 && First(Ints(node.inputs[4])) != 1) DetFail("Slice step");
  auto clamp = [](int64_t v, int64_t size) {
    if (v < 0) v += size;
    return std::clamp<int64_t>(v, 0, size);
  };
  DetValue result;
  auto it = values_.find(node.inputs.at(0));
  if (it != values_.end() && it->second.is_tensor) {
    if (axis != 1) DetFail("float Slice axis");
    const LiteTensor& x = it->second.tensor;
    const int s = static_cast<int>(clamp(starts, x.channels));
    const int e = std::max(s, static_cast<int>(clamp(ends, x.channels)));
    result.is_tensor = true;
    LiteTensor& y = result.tensor =
        LiteTensor(e - s, x.height, x.width, net_.kernel_table_->block, true);
    for (size_t p = 0; p < x.pixels(); ++p) {
      std::copy_n(x.data.data() + p * x.padded_channels + s, e - s,
                  y.data.data() + p * y.padded_channels);
    }
    return result;
  }
  const std::vector<int64_t> list = Ints(node.inputs.at(0));
  const int64_t L = static_cast<int64_t>(list.size());
  const int64_t s = clamp(starts, L), e = std::max(s, clamp(ends, L));
  result.ints.assign(list.begin() + s, list.begin() + e);
  return result;
}

DetValue DetNet::Pass::Resize(const LiteNode& node) const {
  const LiteTensor& x = Float(node.inputs.at(0));
  const std::vector<int64_t> sizes = Ints(node.inputs.at(3));
  const int64_t ho = sizes.at(2), wo = sizes.at(3);
  // The sizes come from the model: refuse what no feature map could be.
  if (ho < 1 || wo < 1 || ho > 65536 || wo > 65536) DetFail("Resize size");
  DetValue result;
  result.is_tensor = true;
  LiteTensor& y = result.tensor = LiteTensor(x.channels, static_cast<int>(ho), static_cast<int>(wo),
                                             net_.kernel_table_->block, false);
  std::vector<int> x_src(y.width);
  const double column_scale =
      static_cast<double>(static_cast<float>(wo) / static_cast<float>(x.width));
  for (int j = 0; j < y.width; ++j) {
    x_src[j] = std::min(static_cast<int>(std::floor(j / column_scale)), x.width - 1);
  }
  const float row_scale = static_cast<float>(ho) / static_cast<float>(x.height);
  const int copy = std::min(x.padded_channels, y.padded_channels);
  net_.pool_->Run(y.height, 16, [&](int r0, int r1) {
    for (int i = r0; i < r1; ++i) {
      const int ys =
          std::min(static_cast<int>(std::floor(static_cast<double>(i) / row_scale)), x.height - 1);
      for (int j = 0; j < y.width; ++j) std::copy_n(x.at(ys, x_src[j]), copy, y.at(i, j));
    }
  });
  return result;
}

DetValue DetNet::Pass::DepthToSpace(const LiteNode& node) const {
  const LiteTensor& x = Float(node.inputs.at(0));
  auto block = node.attributes.find("blocksize");
  if (block == node.attributes.end() || block->second.i != 2 || x.channels % 4 != 0) {
    DetFail("DepthToSpace");
  }
  DetValue result;
  result.is_tensor = true;
  LiteTensor& y = result.tensor =
      LiteTensor(x.channels / 4, 2 * x.height, 2 * x.width, net_.kernel_table_->block, true);
  for (int yy = 0; yy < x.height; ++yy) {
    for (int xx = 0; xx < x.width; ++xx) {
      for (int c = 0; c < y.channels; ++c) {
        for (int d = 0; d < 4; ++d)
          y.at(2 * yy + d / 2, 2 * xx + d % 2)[c] = x.at(yy, xx)[4 * c + d];
      }
    }
  }
  return result;
}

bool DetNet::Pass::IsTail(size_t i) const {
  const std::vector<LiteNode>& nodes = net_.model_.nodes;
  auto block = nodes[i].attributes.find("blocksize");
  return block != nodes[i].attributes.end() && block->second.i == 2 && i + 1 < nodes.size();
}

void DetNet::Pass::Tail(size_t i, const LiteNode& node, std::vector<float>& out, int& out_channels,
                        int& out_height, int& out_width) {
  const std::vector<LiteNode>& nodes = net_.model_.nodes;
  float scale = 1.0f;
  const LiteNode* first_slice = nullptr;
  for (size_t k = i + 1; k < nodes.size(); ++k) {
    const LiteNode& n = nodes[k];
    if (n.op_type == "Constant") {
      auto value = n.attributes.find("value");
      if (value != n.attributes.end() && value->second.t.data_type == 1 &&
          !value->second.t.float_data.empty()) {
        scale = value->second.t.float_data[0];
      }
    } else if (n.op_type == "Slice") {
      if (first_slice == nullptr) first_slice = &n;
    } else if (n.op_type != "Softplus" && n.op_type != "Mul" &&
               !(n.op_type == "Concat" && k + 1 == nodes.size())) {
      DetFail("unexpected tail op " + n.op_type);
    }
  }
  int64_t split = -1;
  if (first_slice != nullptr && first_slice->inputs.size() >= 3) {
    for (size_t k = i + 1; k < nodes.size(); ++k) {
      const LiteNode& n = nodes[k];
      if (n.op_type != "Constant" || n.outputs.empty() || n.outputs[0] != first_slice->inputs[2])
        continue;
      auto value = n.attributes.find("value");
      if (value == n.attributes.end()) break;
      const LiteOnnxTensor& t = value->second.t;
      if (t.data_type == 1 && !t.float_data.empty()) split = static_cast<int64_t>(t.float_data[0]);
      if (t.data_type != 1 && !t.int64_data.empty()) split = t.int64_data[0];
      break;
    }
  }
  const LiteTensor& x = Float(node.inputs.at(0));
  if (x.channels % 4 != 0 || split < 0) DetFail("tail");
  const int planes = x.channels / 4, H2 = 2 * x.height, W2 = 2 * x.width;
  split = std::min<int64_t>(split, planes);
  out_channels = planes;
  out_height = H2;
  out_width = W2;
  out.assign(static_cast<size_t>(planes) * H2 * W2, 0.0f);
  net_.pool_->Run(x.height, 8, [&](int r0, int r1) {
    for (int yy = r0; yy < r1; ++yy) {
      for (int xx = 0; xx < x.width; ++xx) {
        const float* in = x.at(yy, xx);
        for (int c = 0; c < planes; ++c) {
          for (int d = 0; d < 4; ++d) {
            out[(static_cast<size_t>(c) * H2 + 2 * yy + d / 2) * W2 + 2 * xx + d % 2] =
                in[4 * c + d];
          }
        }
      }
    }
  });
  float* scaled = out.data() + static_cast<size_t>(split) * H2 * W2;
  const size_t total = static_cast<size_t>(planes - split) * H2 * W2;
  const int chunks = static_cast<int>((total + kSoftplusChunk - 1) / kSoftplusChunk);
  net_.pool_->Run(chunks, 1, [&](int b, int e) {
    const size_t begin = static_cast<size_t>(b) * kSoftplusChunk;
    const size_t end = std::min(static_cast<size_t>(e) * kSoftplusChunk, total);
    net_.kernel_table_->LiteSoftplusScale(scaled + begin, end - begin, scale);
  });
  Finish();
  for (auto& [name, value] : values_) {
    if (value.is_tensor) LiteScratchAllocator::Release(value.tensor.data);
  }
  values_.clear();
}

}  // namespace tavix::vesk
