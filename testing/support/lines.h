// The lines in text handed to a writer of frames: one or more whole lines per call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvalet::testsupport {

// Each line without its line feed. Text after the last line feed, which a writer of whole
// frames never hands over, comes back as a last line of its own so that the caller's checks of
// each frame see it.
inline std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    lines.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace norvalet::testsupport
