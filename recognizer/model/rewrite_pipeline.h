// The fixed sequence of rewrite passes run once on every loaded graph. The clean-up passes work
// now; the fusion steps keep their places in the order and change nothing yet.
#pragma once

#include "recognizer/model/graph.h"

namespace tavix::detail {

void RewriteGraph(Graph& graph);

// Fusion steps, in pipeline order. Each leaves the graph unchanged for now.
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

}  // namespace tavix::detail
