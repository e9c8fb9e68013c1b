// The recogniser vocabulary: entry 0 the CTC blank (empty), then the dictionary file's lines in
// order, then a single space.
#pragma once

#include <string>
#include <vector>

namespace tavix::detail {

std::vector<std::string> LoadDictionary(const std::string& path);

}  // namespace tavix::detail
