// Every rewrite pass, one file each. A pass edits the graph in place, keeps the node list in
// execution order and never changes the graph's input or output lists.
#pragma once

namespace tavix::detail {

// Declared only: most passes are a line until their fusion lands, and need nothing of it.
struct Graph;

// Clean-up: nodes and weights that do no work.
// Removes "Identity" nodes and lets their readers read the source; one whose output is a graph
// output stays (as a copy).
void EliminateIdentities(Graph& graph);
// Replaces two adjacent "Transpose" nodes whose perms cancel by one "Identity".
void FoldInverseTransposes(Graph& graph);
// Erases initializers that no node input, graph input or graph output names.
void DropUnusedInitializers(Graph& graph);

// Fusions, in pipeline order. Each leaves the graph unchanged for now.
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
