/*
 * Stores and reloads, as JSON, the list of detection and recognition jobs for each page.
 * WriteManifest and ReadManifest must agree on the keys page, det, box_count and rec, with id and
 * boxes inside each rec entry. Both throw when the file cannot be used.
 */
#include "recognizer/testing/pipeline_reference.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "testing/support/tree_paths.h"

namespace tavix::detail::pipeline_reference {

std::string DataDir() { return ::norvalet::testsupport::BinaryDir() + "/ppocr-reference"; }

void WriteManifest(const std::string& path, const std::vector<PageJobs>& pages) {
  // Made an array explicitly, because a default json value is null and no pages would then be
  // written as null instead of [].
  nlohmann::json out = nlohmann::json::array();
  for (const PageJobs& p : pages) {
    nlohmann::json rec = nlohmann::json::array();
    // The nested braces of key and value pairs become one JSON object per job.
    for (const RecJob& r : p.rec) rec.push_back({{"id", r.id}, {"boxes", r.boxes}});
    out.push_back({{"page", p.page}, {"det", p.det_id}, {"box_count", p.box_count}, {"rec", rec}});
  }
  std::ofstream file(path, std::ios::trunc);
  file << out.dump(2) << "\n";
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::vector<PageJobs> ReadManifest(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::vector<PageJobs> pages;
  // Malformed JSON throws in parse, and at() and get() throw on a missing key or a wrong type, so
  // no partly filled list is returned.
  for (const auto& p : nlohmann::json::parse(file)) {
    PageJobs jobs;
    jobs.page = p.at("page").get<std::string>();
    jobs.det_id = p.at("det").get<std::string>();
    jobs.box_count = p.at("box_count").get<size_t>();
    for (const auto& r : p.at("rec")) {
      jobs.rec.push_back({r.at("id").get<std::string>(), r.at("boxes").get<std::vector<size_t>>()});
    }
    pages.push_back(std::move(jobs));
  }
  return pages;
}

}  // namespace tavix::detail::pipeline_reference
