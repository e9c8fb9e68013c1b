// The pipeline against the reference runtime: which fixture pages are compared, and the manifest
// that the input tool writes for the comparing test (which tensors belong to which page, and
// which box each recogniser sample is).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tavix::detail::pipeline_reference {

// Pages of recognizer/testdata: tight lines, a turned page, a screenshot with several widths.
inline const std::vector<std::string> kPages = {"paragraph.png", "rotated_page.png",
                                                "page_1280x720.png"};

struct RecJob {
  std::string id;
  std::vector<size_t> boxes;  // the box of each sample, in the tensor's order
};

struct PageJobs {
  std::string page;
  std::string det_id;
  size_t box_count = 0;
  std::vector<RecJob> rec;
};

std::string DataDir();  // under the build tree
void WriteManifest(const std::string& path, const std::vector<PageJobs>& pages);
std::vector<PageJobs> ReadManifest(const std::string& path);

}  // namespace tavix::detail::pipeline_reference
