// How the import step treats a model beyond what the operators need.
#pragma once

namespace tavix::detail {

struct ImportOptions {
  // The two activation rewrites of import_rewrites.h; off only to measure or test them.
  bool simplify_activations = true;
};

}  // namespace tavix::detail
