// The host-side steps of the GPU-only executor and its batch replays, apart from the model so
// that they can be shown on their own: the CTC marks of a finished batch, the checks of a padded
// batch's answer, and the per-item width map that masks a padded batch.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "recognizer/exec/ctc_output.h"
#include "recognizer/exec/gpu_types.h"
#include "recognizer/exec/onnx_lite.h"
#include "recognizer/model/graph.h"

namespace tavix::detail {

// Probability 0 where a step's class is the blank (0) or repeats the step before it in the same
// item; an item's first step is never a repeat. Classes are kept.
void MarkBlanksAndRepeats(CtcOutput& out);

// The CtcOutput of a recogniser batch's one device output [B, T, C]: from the terminal CTC
// buffers of the replay graph that produced it, else from the device's top-1 dispatch, then
// marked. Every output buffer is released. False (out reset to empty when the dispatch failed)
// for another output count or shape, or a failed download and dispatch.
bool CtcFromDeviceOutput(GpuValueMap& outputs, const std::vector<GpuReplayGraph>& graphs,
                         CtcOutput& out);

// A padded batch's answer: one item per width and every valid output length in 1..steps; then
// the item offsets and lengths are filled in.
bool AcceptBatchReplay(CtcOutput& local, std::vector<int32_t> lengths, size_t widths);

// The width geometry of a pooling or convolution node along the width axis.
struct PoolGeometry {
  int32_t kernel = 0, stride = 0, pad_begin = 0, pad_end = 0;
};
// False when the node's width geometry cannot be read (dilations, automatic padding, no
// kernel size).
bool ReadPoolAttributes(const Graph& graph, const Node& node, PoolGeometry& out);
bool IsSpatialConvOp(const std::string& op_type);
bool IsWidthPreservingOp(const std::string& op_type);

// The item widths of every value from the graph input `input` (of per-item `widths`) on, node
// by node through each node's first input; empty when a node cannot be followed.
std::unordered_map<std::string, std::vector<int32_t>> BuildBatchWidthMap(
    const OnnxLite::Impl& impl, const std::string& input, const std::vector<int32_t>& widths);

// The device-side run of RunGpuOnly, under the model mutex once the device is ready: false for
// any failure, with every buffer the run held released and the output maps untouched.
bool RunGpuOnlyGraph(const OnnxLite::Impl& impl,
                     const std::unordered_map<std::string, Tensor>* host_inputs,
                     GpuValueMap device_inputs,
                     std::unordered_map<std::string, Tensor>* host_outputs,
                     GpuValueMap* device_outputs, bool fuse_ctc, const RgbInputSource* rgb);

// The replay key of an input geometry of the model whose Impl is `model` (OnnxLite::ReplayKey).
uint64_t ReplayKeyOf(const void* model, const std::vector<int64_t>& shape, bool fuse_ctc,
                     int32_t src_width, int32_t src_height);

// The gpu_variant bits of a node for the device, from its family's switches and the geometry of
// its operands (the first input and, for the fused blocks, the weights).
uint32_t GpuOnlyVariants(const Node& node, const std::vector<GpuOperand>& inputs);

// The shape arithmetic a GPU-only run keeps on the host, where the node's first input is a
// dimension list or a constant: Slice (one axis, step 1, bounds clamped, an end before the start
// refused), Identity, Reshape, Squeeze, Unsqueeze, Concat and Cast. False when refused.
bool IsHostShapeOp(const std::string& op_type);
bool HostShapeStep(const Node& node, const std::vector<const Tensor*>& inputs, int opset,
                   Tensor& out);
// A device value's dimensions as a one-dimensional float list.
Tensor DimensionsOf(const std::vector<int64_t>& shape);

// A value downloaded from a transposed view (layout: the stored last dimension; 0: none), its
// data put back in the order of its shape.
void UndoTransposedView(Tensor& t, int32_t layout);

// Nodes per submitted segment: a whole unsigned decimal number above 0, else 20.
uint32_t GpuOnlySegmentNodesFrom(const char* text);

}  // namespace tavix::detail
