#include "recognizer/ppocr/dictionary.h"

#include <fstream>

#include "recognizer/ppocr/engine_error.h"

namespace tavix::detail {

std::vector<std::string> LoadDictionary(const std::string& path) {
  std::ifstream in(path);
  if (!in) ThrowEngineError("cannot open dictionary " + path);
  std::vector<std::string> vocab;
  vocab.emplace_back();
  std::string line;
  while (std::getline(in, line)) {
    // Files written with CR LF line ends give the same entries as with LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    vocab.push_back(line);
  }
  vocab.emplace_back(" ");
  return vocab;
}

}  // namespace tavix::detail
