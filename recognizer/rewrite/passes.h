// Every rewrite pass, one file each. A pass edits the graph in place, keeps the node list in
// execution order and never changes the graph's input or output lists.
#pragma once

#include <cstdint>

namespace tavix::detail {

struct Graph;
struct Node;

// Clean-up: nodes and weights that do no work.
// Removes "Identity" nodes and lets their readers read the source; one whose output is a graph
// output stays (as a copy).
void EliminateIdentities(Graph& graph);
// Replaces two adjacent "Transpose" nodes whose perms cancel by one "Identity".
void FoldInverseTransposes(Graph& graph);
// Erases initializers that no node input, graph input or graph output names.
void DropUnusedInitializers(Graph& graph);

// Fusions, in pipeline order (FuseOperatorChains runs twice). Each reads its switches when it
// runs; the opt-in ones (pointwise-depthwise, Concat with two Transposes, the transposed-
// convolution chain) leave the graph unchanged unless enabled.
void FuseQkvSlices(Graph& graph);
void FuseOperatorChains(Graph& graph);
void FusePointwiseDepthwise(Graph& graph);
void FuseConcatDualTranspose(Graph& graph);
void FuseConvTransposeChain(Graph& graph);
void FoldConvBnHardSwish(Graph& graph);
void FuseSeGateOnFusedConvs(Graph& graph);
void FuseConvGelu(Graph& graph);
void FuseExpandGeluProject(Graph& graph);
void FuseDepthwiseExpandGelu(Graph& graph);
void FuseDepthwisePointwiseActivation(Graph& graph);

// A 1x1 convolution with group 1, unit strides and dilations and no padding whose weight is an
// initializer: then its output and input channel counts go to `out` and `in` (either may be null).
bool IsPlainPointwiseConv(const Graph& graph, const Node& node, int64_t* out, int64_t* in);

}  // namespace tavix::detail
