// The optional reading-order net (order.onnx): a small pre-norm transformer
// encoder over the pieces of one image, with bilinear pair heads (comes-before, same-block and
// an optional extra head) and a block-class head. The graph is not interpreted node by node:
// the weights of its MatMuls, LayerNormalizations and two constants are collected in file order
// and checked against the fixed architecture, which Run implements with the lite kernels.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "recognizer/lite/engine/lite_onnx.h"
#include "recognizer/lite/kernels/kernel_table.h"
#include "recognizer/lite/runtime/lite_worker_pool.h"

namespace tavix::vesk {

class OrderNet {
 public:
  struct Lin {
    int in = 0, out = 0, out_padded = 0;
    std::vector<float> packed;  // transposed weight, packed: out_padded x in
    std::vector<float> bias;    // out_padded
    std::vector<float> w;       // in x out as read
  };

  OrderNet(const std::string& path, int threads);
  OrderNet(const LiteModel& model, int threads);

  // features: n rows of feat_count(); mask: n bytes (null: all 1); precede and same_block n x n,
  // block_class n x classes(), pair_extra (extra planes) x n x n or null to skip that head.
  void Run(const float* features, const unsigned char* mask, int n, float* precede,
           float* same_block, float* block_class, float* pair_extra) const;

  int feat_count() const { return feat_count_; }
  int dim() const { return dim_; }
  int classes() const { return classes_; }
  int layers() const { return static_cast<int>(blocks_.size()); }
  float pair_scale() const { return pair_scale_; }
  float eps() const { return eps_; }
  const KernelTable* kernel_table() const { return kernel_table_; }

  void Linear(const Lin& lin, const float* x, int n, int ld_x, float* y, int ld_y, int act) const;
  void Pair(const float* a, int ld_a, const float* b, int ld_b, int n, int d, float* out,
            int mode) const;

 private:
  struct Block {
    std::vector<float> ln1_gamma, ln1_beta, ln2_gamma, ln2_beta;
    Lin qkv, proj, ff1, ff2;
  };
  void Build(const LiteModel& model);
  void LayerNorm(const float* x, int n, int ld, const std::vector<float>& gamma,
                 const std::vector<float>& beta, float* y) const;

  const KernelTable* kernel_table_ = nullptr;
  std::unique_ptr<LiteWorkerPool> pool_;
  int feat_count_ = 16, dim_ = 128, heads_ = 4, classes_ = 0, freq_count_ = 0, coords_ = 4;
  std::vector<float> freqs_;
  Lin embed1_, embed2_;
  Lin precede_query_, precede_key_, same_query_, same_key_, extra_query_, extra_key_, classifier_;
  std::vector<Block> blocks_;
  std::vector<float> final_gamma_, final_beta_;
  float eps_ = 1e-5f;
  float pair_scale_ = 11.3137083f;
};

}  // namespace tavix::vesk
