// The fixed sequence of rewrite passes run once on every loaded graph, after the import and
// before the load-time analysis.
#pragma once

#include "recognizer/model/graph.h"

namespace tavix::detail {

void RewriteGraph(Graph& graph);

}  // namespace tavix::detail
