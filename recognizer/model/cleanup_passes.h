// Passes that keep the graph free of nodes and weights that do no work.
#pragma once

#include "recognizer/model/graph.h"

namespace tavix::detail {

// Removes "Identity" nodes and lets their readers read the source; one whose output is a graph
// output stays (as a copy).
void EliminateIdentities(Graph& graph);
// Replaces two adjacent "Transpose" nodes whose perms cancel by one "Identity".
void FoldInverseTransposes(Graph& graph);
// Erases initializers that no node input, graph input or graph output names.
void DropUnusedInitializers(Graph& graph);

}  // namespace tavix::detail
