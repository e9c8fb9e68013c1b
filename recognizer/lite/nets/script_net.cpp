/*
 * Scores text lines with a small convolutional net that ends in one sigmoid value per line. Build
 * accepts a single order of operations and prepares each convolution for a row-by-row path and,
 * within size limits, for a Winograd path. Run hands lines to a worker pool, and Forward takes one
 * line through average pooling, the convolutions with their max pooling, a column average and the
 * final weighted sum. Weights are only read after construction; the stage times are shared under a
 * lock, and the Winograd buffers belong to one thread each.
 */
#include "recognizer/lite/nets/script_net.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "recognizer/lite/lite_switches.h"
#include "recognizer/lite/nets/lite_lookup.h"
#include "recognizer/lite/runtime/lite_tensor.h"

namespace tavix::vesk {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("vesk script: " + what);
}

// The process-wide stage times, printed at exit when DIRUV_VESK_PROFILE is set then.
class StageTable {
 public:
  // Called from all pool threads, hence the lock. The index must stay below 10; the four layers
  // that Build accepts use 0 to 7. Times add up whether or not they will be printed.
  void Add(int index, double ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    ms_[index] += ms;
  }
  ~StageTable() {
    if (!VeskProfileSetNow()) return;
    for (int i = 0; i < 10; ++i) std::fprintf(stderr, "script stage %d %.1f ms\n", i, ms_[i]);
  }

 private:
  std::mutex mutex_;
  double ms_[10] = {};
};

// Created on first use, so a process that never runs a layer prints no table.
StageTable& Stages() {
  static StageTable table;
  return table;
}

// Scratch that keeps its capacity between layers and lines. Resizing does not clear old values, so
// the inputs and products have to be overwritten in full before they are read.
thread_local std::vector<float> t_wino_inputs, t_wino_products, t_wino_bias;

// U = G g Gt for the F(2x2, 3x3) weight transform.
void WeightTransform(const float g[9], float u[16]) {
  const float G[4][3] = {{1, 0, 0}, {0.5f, 0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}, {0, 0, 1}};
  // Applies G to the columns first and then to the rows. For a kernel of nine ones, row 1 of gg is
  // 1.5 throughout and u[5] becomes 3 * 1.5 * 0.5 = 2.25.
  float gg[4][3];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 3; ++c) gg[r][c] = G[r][0] * g[c] + G[r][1] * g[3 + c] + G[r][2] * g[6 + c];
  }
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c)
      u[4 * r + c] = gg[r][0] * G[c][0] + gg[r][1] * G[c][1] + gg[r][2] * G[c][2];
  }
}

std::vector<int64_t> Ints(const LiteNode& node, const char* name) {
  return LiteAt(node.attributes, name).ints;
}

}  // namespace

ScriptNet::ScriptNet(const std::string& path, int threads)
    : ScriptNet(ReadLiteModel(path), threads) {}

ScriptNet::ScriptNet(const LiteModel& model, int threads)
    : kernel_table_(LiteSelectKernelTable()), pool_(std::make_unique<LiteWorkerPool>(threads)) {
  Build(model);
}

void ScriptNet::Build(const LiteModel& model) {
  const KernelTable& kt = *kernel_table_;
  // Convolved rows are padded to half a block, panels and biases to a whole one. With B = 16, 24
  // channels keep a row stride of 24 but get panels for 32.
  const int B = kt.block, half = std::max(1, B / 2);
  const bool wino = VeskWinogradOn();
  std::vector<std::string> ops;
  int previous = 1;  // the average-pooled line has one channel
  bool widths_ok = true;
  for (const LiteNode& node : model.nodes) {
    const std::string& op = node.op_type;
    // Nodes of other kinds are passed over and take no part in the order check at the end.
    if (op != "AveragePool" && op != "Conv" && op != "MaxPool" && op != "Relu" && op != "Gemm")
      continue;
    ops.push_back(op);
    if (op == "AveragePool" || op == "MaxPool") {
      // Forward halves both sides in fixed code, so any other pool shape has to be refused here.
      if (Ints(node, "kernel_shape") != std::vector<int64_t>{2, 2} ||
          Ints(node, "strides") != std::vector<int64_t>{2, 2}) {
        Fail("pool");
      }
    } else if (op == "Conv") {
      if (node.inputs.size() < 3) throw std::out_of_range("invalid unordered_map<K, T> key");
      const LiteOnnxTensor& w = LiteAt(model.initializers, node.inputs[1]);
      const LiteOnnxTensor& b = LiteAt(model.initializers, node.inputs[2]);
      auto group = node.attributes.find("group");
      const std::vector<int64_t> pads = Ints(node, "pads");
      // A missing group attribute passes because ONNX defaults it to 1.
      if (w.dims.size() != 4 || w.dims[2] != 3 || w.dims[3] != 3 || pads.empty() || pads[0] != 1 ||
          (group != node.attributes.end() && group->second.i != 1)) {
        Fail("conv");
      }
      const int64_t co = w.dims[0], ci = w.dims[1];
      // The limit of 4096 keeps co * ci * 9 at 150,994,944 or less, so neither this product nor
      // the narrowing to int below can overflow.
      if (co < 1 || ci < 1 || co > 4096 || ci > 4096 ||
          static_cast<int64_t>(w.float_data.size()) != co * ci * 9 ||
          static_cast<int64_t>(b.float_data.size()) != co) {
        Fail("unexpected graph layout");
      }
      // A convolution must take as many channels as the one before it gave, starting from 1. The
      // result is judged after the loop, together with the order of operations.
      widths_ok = widths_ok && ci == previous;
      previous = static_cast<int>(co);
      ScriptConv L;
      L.in_channels = static_cast<int>(ci);
      L.out_channels = static_cast<int>(co);
      L.row_stride = RoundUpToBlock(L.out_channels, half);
      const int Ci = L.in_channels, Co = L.out_channels, R = RoundUpToBlock(Co, B);
      // Makes one matrix per kernel row, with the channels of a tap adjacent like those of a pixel
      // in the plane. With Ci = 2, the weight at o = 0, c = 1, ky = 2, kx = 0 moves from index 15
      // to index 1 of panel 2.
      for (int ky = 0; ky < 3; ++ky) {
        std::vector<float> matrix(static_cast<size_t>(Co) * 3 * Ci);
        for (int o = 0; o < Co; ++o) {
          for (int kx = 0; kx < 3; ++kx) {
            for (int c = 0; c < Ci; ++c) {
              matrix[static_cast<size_t>(o) * 3 * Ci + kx * Ci + c] =
                  w.float_data[((static_cast<size_t>(o) * Ci + c) * 3 + ky) * 3 + kx];
            }
          }
        }
        L.row_panels[ky].resize(static_cast<size_t>(R) * 3 * Ci);
        kt.LitePackWeights(matrix.data(), Co, 3 * Ci, L.row_panels[ky].data());
      }
      L.bias.assign(R, 0.0f);
      std::copy(b.float_data.begin(), b.float_data.end(), L.bias.begin());
      // A single-channel layer goes through the stem kernel, which gets its taps tap by tap,
      // padded to the row stride.
      if (Ci == 1) {
        L.stem_taps.assign(9 * static_cast<size_t>(L.row_stride), 0.0f);
        for (int o = 0; o < Co; ++o) {
          for (int t = 0; t < 9; ++t) L.stem_taps[t * L.row_stride + o] = w.float_data[o * 9 + t];
        }
      }
      // Layers outside these bounds get no Winograd panels. The row panels above are filled in
      // either case.
      if (wino && Ci >= 2 && Ci <= 64 && Co <= 64) {
        std::array<std::vector<float>, 16> matrices;
        for (auto& m : matrices) m.resize(static_cast<size_t>(Co) * Ci);
        for (int o = 0; o < Co; ++o) {
          for (int c = 0; c < Ci; ++c) {
            float u[16];
            WeightTransform(w.float_data.data() + (static_cast<size_t>(o) * Ci + c) * 9, u);
            // Element e of all transformed kernels is gathered into matrix e, so the elementwise
            // products of the transform become 16 independent matrix products.
            for (int e = 0; e < 16; ++e) matrices[e][static_cast<size_t>(o) * Ci + c] = u[e];
          }
        }
        for (int e = 0; e < 16; ++e) {
          L.wino_panels[e].resize(static_cast<size_t>(R) * Ci);
          kt.LitePackWeights(matrices[e].data(), Co, Ci, L.wino_panels[e].data());
        }
      }
      layers_.push_back(std::move(L));
    } else if (op == "Gemm") {
      if (node.inputs.size() < 3) throw std::out_of_range("invalid unordered_map<K, T> key");
      const LiteOnnxTensor& w = LiteAt(model.initializers, node.inputs[1]);
      const LiteOnnxTensor& b = LiteAt(model.initializers, node.inputs[2]);
      // A single row of weights means a single output, the logit of the line.
      if (w.dims.empty() || w.dims[0] != 1) Fail("gemm");
      gemm_weights_ = w.float_data;
      if (b.float_data.empty()) Fail("unexpected graph layout");
      gemm_bias_ = b.float_data[0];
    }
  }
  std::vector<std::string> expected = {"AveragePool"};
  for (int k = 0; k < 4; ++k) expected.insert(expected.end(), {"Conv", "Relu", "MaxPool"});
  expected.push_back("Gemm");
  // The expected list holds 14 operations with four convolutions. The test for empty layers stands
  // before back(), which needs one.
  if (ops != expected || layers_.empty() || !widths_ok ||
      gemm_weights_.size() != static_cast<size_t>(layers_.back().out_channels)) {
    Fail("unexpected graph layout");
  }
}

void ScriptNet::Run(const float* lines, int count, int height, int width, const int64_t* widths,
                    float* out) const {
  if (height % 32 != 0) Fail("height must be a multiple of 32");
  if (height < 32 || width < 1) throw std::invalid_argument("empty image");
  pool_->Run(count, 1, [&](int b, int e) {
    for (int i = b; i < e; ++i) {
      out[i] = Forward(lines + static_cast<size_t>(i) * height * width, height, width, widths[i]);
    }
  });
}

float ScriptNet::Forward(const float* line, int H, int W, int64_t text_width) const {
  using Clock = std::chrono::steady_clock;
  const KernelTable& kt = *kernel_table_;
  // Counts the final columns that the text fills, each 32 pixels wide, and takes at least one. The
  // crop keeps four columns more as context: text 100 wide gives c = 3 and Wp = 224, unless the
  // line is narrower.
  const int64_t c = std::max<int64_t>(1, text_width / 32);
  const int Wp = static_cast<int>(std::min<int64_t>(32 * c + 128, W));
  int h = H / 2, w = Wp / 2, channels = 1;
  // A border of zeros, one cell wide, surrounds the plane so that the 3x3 windows need no edge
  // cases. Pixel (y, x) therefore sits at (y + 1, x + 1).
  std::vector<float> plane(static_cast<size_t>(h + 2) * (w + 2), 0.0f), next;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float* r0 = line + static_cast<size_t>(2 * y) * W + 2 * x;
      // The step to the next row is the full W, since the crop to Wp does not move the pixels.
      const float* r1 = r0 + W;
      plane[static_cast<size_t>(y + 1) * (w + 2) + x + 1] =
          (((r0[0] + r0[1]) + r1[0]) + r1[1]) * 0.25f;
    }
  }
  std::vector<float> rows;
  for (size_t li = 0; li < layers_.size(); ++li) {
    const ScriptConv& L = layers_[li];
    const Clock::time_point t0 = Clock::now();
    const int Co = L.out_channels, Ci = L.in_channels, hq = h / 2, wq = w / 2;
    const size_t pw = static_cast<size_t>(w + 2), qw = static_cast<size_t>(wq + 2);
    // The output is already the pooled size. Clearing all of it also gives the next layer its zero
    // border.
    next.assign(static_cast<size_t>(hq + 2) * qw * Co, 0.0f);
    if (!L.winograd()) {
      // Only two convolved rows exist at a time, just enough for one row of max pooling.
      rows.resize(static_cast<size_t>(2) * w * L.row_stride);
      for (int q = 0; q < hq; ++q) {
        if (Ci > 1) {
          for (int r = 0; r < 2; ++r) {
            const int row = 2 * q + r;
            // Because of the border, plane rows row to row + 2 are centred on image row row.
            const float* in[3] = {plane.data() + row * pw * Ci, plane.data() + (row + 1) * pw * Ci,
                                  plane.data() + (row + 2) * pw * Ci};
            const float* panels[3] = {L.row_panels[0].data(), L.row_panels[1].data(),
                                      L.row_panels[2].data()};
            kt.LiteConv3x3Row(in, w, 3 * Ci, Ci, panels, L.bias.data(), L.row_stride,
                              rows.data() + static_cast<size_t>(r) * w * L.row_stride, L.row_stride,
                              kLiteActRelu);
          }
        } else {
          kt.LiteStemConv(plane.data(), h + 2, w + 2, L.row_stride, L.stem_taps.data(),
                          L.bias.data(), 3, 1, 0,
                          rows.data() - static_cast<ptrdiff_t>(2 * q) * w * L.row_stride, w, 2 * q,
                          2 * q + 2, kLiteActRelu);
        }
        const float* r0 = rows.data();
        const float* r1 = rows.data() + static_cast<size_t>(w) * L.row_stride;
        for (int x = 0; x < wq; ++x) {
          float* o = next.data() + ((q + 1) * qw + x + 1) * Co;
          for (int k = 0; k < Co; ++k) {
            // Points a and b are horizontal neighbours: with a row stride of 8, x = 3 and k = 2
            // give 50 and 58. The loop ends at Co, so the padding lanes are dropped here.
            const size_t a = static_cast<size_t>(2 * x) * L.row_stride + k, b = a + L.row_stride;
            o[k] = std::max(std::max(r0[a], r0[b]), std::max(r1[a], r1[b]));
          }
        }
      }
    } else {
      // One tile yields 2 x 2 convolved values, exactly one max-pool cell, so there are as many
      // tiles as output pixels.
      const int tiles = hq * wq, R = RoundUpToBlock(Co, kt.block);
      t_wino_inputs.resize(static_cast<size_t>(16) * tiles * Ci);
      t_wino_products.resize(static_cast<size_t>(16) * tiles * R);
      // The products run with a zero bias because they are still in the transformed domain; the
      // real bias is added after the way back.
      t_wino_bias.assign(R, 0.0f);
      for (int q = 0; q < hq; ++q) {
        for (int x = 0; x < wq; ++x) {
          const size_t tile = static_cast<size_t>(q) * wq + x;
          for (int ch = 0; ch < Ci; ++ch) {
            float d[4][4], t[4][4];
            for (int r = 0; r < 4; ++r) {
              // Windows of 4 x 4 start every 2 cells, so neighbours overlap by 2. The border
              // covers the reads at the edges.
              for (int s = 0; s < 4; ++s) d[r][s] = plane[((2 * q + r) * pw + 2 * x + s) * Ci + ch];
            }
            for (int s = 0; s < 4; ++s) {  // Bt d
              t[0][s] = d[0][s] - d[2][s];
              t[1][s] = d[1][s] + d[2][s];
              t[2][s] = d[2][s] - d[1][s];
              t[3][s] = d[1][s] - d[3][s];
            }
            for (int r = 0; r < 4; ++r) {  // (Bt d) B
              const float v[4] = {t[r][0] - t[r][2], t[r][1] + t[r][2], t[r][2] - t[r][1],
                                  t[r][1] - t[r][3]};
              for (int s = 0; s < 4; ++s) {
                // Ordered by element, then tile, then channel, which makes each element a
                // contiguous matrix of tiles by Ci. With 6 tiles and Ci = 2, element 6 of tile 3,
                // channel 1, lands at (36 + 3) * 2 + 1 = 79.
                t_wino_inputs[(static_cast<size_t>(4 * r + s) * tiles + tile) * Ci + ch] = v[s];
              }
            }
          }
        }
      }
      for (int e = 0; e < 16; ++e) {
        kt.LiteGemmPacked(t_wino_inputs.data() + static_cast<size_t>(e) * tiles * Ci, tiles, Ci, Ci,
                          L.wino_panels[e].data(), t_wino_bias.data(), R,
                          t_wino_products.data() + static_cast<size_t>(e) * tiles * R, R, 0);
      }
      for (int q = 0; q < hq; ++q) {
        for (int x = 0; x < wq; ++x) {
          const size_t tile = static_cast<size_t>(q) * wq + x;
          float* o = next.data() + ((q + 1) * qw + x + 1) * Co;
          for (int k = 0; k < Co; ++k) {
            float m[4][4], t[2][4];
            for (int e = 0; e < 16; ++e)
              m[e / 4][e % 4] = t_wino_products[(static_cast<size_t>(e) * tiles + tile) * R + k];
            for (int s = 0; s < 4; ++s) {  // At m
              t[0][s] = m[0][s] + m[1][s] + m[2][s];
              t[1][s] = m[1][s] - m[2][s] - m[3][s];
            }
            float y[2][2];
            for (int r = 0; r < 2; ++r) {  // (At m) A
              y[r][0] = t[r][0] + t[r][1] + t[r][2];
              y[r][1] = t[r][1] - t[r][2] - t[r][3];
            }
            const float top = std::max(std::max(y[0][0], y[0][1]), std::max(y[1][0], y[1][1]));
            // Adding the bias and clamping at 0 both preserve order, so doing them once on the
            // maximum equals doing them on all four values. A maximum of 2 with bias -0.5 gives
            // 1.5, and with bias -3 gives 0.
            o[k] = std::max(0.0f, top + L.bias[k]);
          }
        }
      }
    }
    const Clock::time_point t1 = Clock::now();
    plane.swap(next);
    h = hq;
    w = wq;
    channels = Co;
    // Even entries hold convolution and pooling together, odd ones the little that follows; layer
    // 3 writes to 6 and 7.
    Stages().Add(2 * static_cast<int>(li),
                 std::chrono::duration<double, std::milli>(t1 - t0).count());
    Stages().Add(2 * static_cast<int>(li) + 1,
                 std::chrono::duration<double, std::milli>(Clock::now() - t1).count());
  }
  std::vector<double> acc(channels, 0.0);
  std::vector<float> s(channels);
  int counted = 0;
  const size_t pw = static_cast<size_t>(w + 2);
  for (int x = 0; x < w; ++x) {
    std::fill(s.begin(), s.end(), 0.0f);
    for (int y = 0; y < h; ++y) {
      const float* p = plane.data() + ((y + 1) * pw + x + 1) * channels;
      for (int k = 0; k < channels; ++k) s[k] = s[k] + p[k];
    }
    // Columns past the text only lent context to the convolutions and stay out of the average.
    if (x < c) {
      for (int k = 0; k < channels; ++k) acc[k] += s[k] / static_cast<float>(h);
      ++counted;
    }
  }
  float z = gemm_bias_;
  for (int k = 0; k < channels; ++k) {
    // The divisor is at least 1 because a very narrow line can lose all its columns: a width of 20
    // shrinks to 10, 5, 2, 1 and 0. The sums are then 0 and the bias alone decides.
    z = z + static_cast<float>(acc[k] / std::max(counted, 1)) * gemm_weights_[k];
  }
  // Sigmoid of the logit, with the exponential taken in double; z = 0 gives 0.5.
  return 1.0f / (static_cast<float>(std::exp(static_cast<double>(-z))) + 1.0f);
}

}  // namespace tavix::vesk
